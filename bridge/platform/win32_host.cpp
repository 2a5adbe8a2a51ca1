// The host's side of the Windows layer: its wide entry point, its posts (PostThreadMessageW), its
// string table (resources, LoadStringW) and wide console text through the runtime library.
#include <cstdio>
#include <cwchar>
#include <vector>

#include "bridge/platform/win32_side.h"

namespace talvex {
namespace platform {

const DWORD mapping_write_access = FILE_MAP_READ | FILE_MAP_WRITE;

bool post_thread_message(uint32_t thread_id, uint32_t message, uint64_t wparam, uint64_t lparam) {
    if (thread_id == 0) return false;  // no thread has id 0; Windows refuses it, wine 8 takes the post
    return PostThreadMessageW(thread_id, message, static_cast<WPARAM>(wparam), static_cast<LPARAM>(lparam)) != 0;
}

bool load_string(uint32_t id, char* out, size_t size) {
    wchar_t text[1024];
    const int n = LoadStringW(GetModuleHandleW(nullptr), id, text, sizeof text / sizeof text[0]);
    if (n <= 0 || size == 0) return false;
    const int bytes = WideCharToMultiByte(CP_ACP, 0, text, n, out, static_cast<int>(size) - 1, nullptr, nullptr);
    if (bytes <= 0) return false;
    out[bytes] = 0;
    return true;
}

void print_wide(const wchar_t* text) { std::fputws(text, stdout); }

}  // namespace platform
}  // namespace talvex

namespace {

// The arguments as narrow text in the system's code page.
std::vector<char> narrow(const wchar_t* arg) {
    const int n = WideCharToMultiByte(CP_ACP, 0, arg, -1, nullptr, 0, nullptr, nullptr);
    std::vector<char> out(n > 0 ? static_cast<size_t>(n) : 1, 0);
    if (n > 0) WideCharToMultiByte(CP_ACP, 0, arg, -1, out.data(), n, nullptr, nullptr);
    return out;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    std::vector<std::vector<char>> args;
    std::vector<char*> argp;
    for (int i = 0; i < argc; ++i) args.push_back(narrow(argv[i]));
    for (auto& a : args) argp.push_back(a.data());
    argp.push_back(nullptr);
    return talvex::platform::host_main(argc, argp.data());
}
