// The host program's own services on POSIX: its entry point, its string table (compiled in, as
// a POSIX program has no resources) and wide console text written as UTF-8.
#include <cstdio>
#include <cstring>
#include <string>

#include "bridge/host/host_strings.h"
#include "bridge/platform/platform.h"

namespace talvex {
namespace platform {

bool load_string(uint32_t id, char* out, size_t size) {
    const char* text = nullptr;
    switch (id) {
        case HOST_STRING_PUBID_BLOCK: text = HOST_TEXT_PUBID_BLOCK; break;
        case HOST_STRING_BLOCK: text = HOST_TEXT_BLOCK; break;
        case HOST_STRING_READY_EVENT: text = HOST_TEXT_READY_EVENT; break;
        default: return false;
    }
    const size_t len = std::strlen(text);
    if (len >= size) return false;
    std::memcpy(out, text, len + 1);
    return true;
}

void print_wide(const wchar_t* text) {
    std::string utf8;
    for (; *text; ++text) {
        const uint32_t c = static_cast<uint32_t>(*text);
        if (c < 0x80) {
            utf8 += static_cast<char>(c);
        } else if (c < 0x800) {
            utf8 += static_cast<char>(0xC0 | (c >> 6));
            utf8 += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            utf8 += static_cast<char>(0xE0 | (c >> 12));
            utf8 += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            utf8 += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            utf8 += static_cast<char>(0xF0 | (c >> 18));
            utf8 += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            utf8 += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            utf8 += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    std::fputs(utf8.c_str(), stdout);
}

}  // namespace platform
}  // namespace talvex

int main(int argc, char** argv) { return talvex::platform::host_main(argc, argv); }
