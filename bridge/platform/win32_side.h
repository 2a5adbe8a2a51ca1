// Internals of the Windows layer shared by its files: names as Windows sees them, and what differs
// between the module's side (win32_client.cpp) and the host's (win32_host.cpp).
#pragma once
#include <windows.h>

#include "bridge/platform/platform.h"

namespace talvex {
namespace platform {

// A name handed to the layer (narrow, the system's code page) as the wide string Windows sees;
// false when it does not fit `chars` wide characters.
bool wide_name(const char* name, wchar_t* out, int chars);

// The access with which this side opens and views a block it writes: FILE_MAP_WRITE on the
// module's side, FILE_MAP_READ | FILE_MAP_WRITE on the host's.
extern const DWORD mapping_write_access;

}  // namespace platform
}  // namespace talvex
