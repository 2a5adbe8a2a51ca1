// Named file mappings on the paging file, the named manual-reset event and the named mutex on the
// Windows services themselves; also ids, libraries and sleeping. Kernel objects already have the
// lifetimes the protocol relies on: a name exists while some process holds a handle to it.
#include <process.h>

#include <new>

#include "bridge/platform/win32_side.h"

namespace talvex {
namespace platform {

uint32_t current_process_id() { return GetCurrentProcessId(); }
uint32_t current_thread_id() { return GetCurrentThreadId(); }
void sleep_ms(uint32_t ms) { Sleep(ms); }

// ---- threads ------------------------------------------------------------------------------------

namespace {
struct ThreadStart {
    void (*body)(void*);
    void* arg;
};
unsigned __stdcall thread_main(void* p) {
    ThreadStart s = *static_cast<ThreadStart*>(p);
    delete static_cast<ThreadStart*>(p);
    s.body(s.arg);
    return 0;
}
}  // namespace

bool start_thread(void (*body)(void*), void* arg, size_t stack_bytes) {
    ThreadStart* s = new (std::nothrow) ThreadStart{body, arg};
    if (!s) return false;
    const uintptr_t h = _beginthreadex(nullptr, static_cast<unsigned>(stack_bytes), thread_main, s,
                                       STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (!h) {
        delete s;
        return false;
    }
    CloseHandle(reinterpret_cast<HANDLE>(h));
    return true;
}

bool wide_name(const char* name, wchar_t* out, int chars) {
    if (!name || !*name) return false;
    const int n = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, name, -1, out, chars);
    return n > 0;
}

// ---- file mappings --------------------------------------------------------------------------------

struct Mapping {
    HANDLE handle;
    DWORD access;  // of its views: FILE_MAP_READ, or this side's write access
    size_t size;  // 0 while unknown: a block opened or found existing, until its first view
};

namespace {

constexpr int wide_chars = 261;  // the protocol's 260-character names and their terminator

// The handle that `make` returns for the wide form of `name` (null when it has none), with
// *existed telling whether the object was there already.
template <class Make>
HANDLE named_handle(const char* name, bool* existed, Make make) {
    wchar_t wname[wide_chars];
    if (!wide_name(name, wname, wide_chars)) return nullptr;
    HANDLE h = make(wname);
    if (h && existed) *existed = GetLastError() == ERROR_ALREADY_EXISTS;
    return h;
}

// The layer's record of handle `h`; the handle is closed when there is no memory for it.
template <class T, class... More>
T* hold(HANDLE h, More... more) {
    if (!h) return nullptr;
    T* t = new (std::nothrow) T{h, more...};
    if (!t) CloseHandle(h);
    return t;
}

}  // namespace

Mapping* create_mapping(const char* name, uint32_t size, bool* existed) {
    if (size == 0) return nullptr;
    bool found = false;
    HANDLE h = named_handle(name, &found, [&](const wchar_t* w) {
        return CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, size, w);
    });
    if (h && existed) *existed = found;
    return hold<Mapping>(h, mapping_write_access, found ? 0 : size);  // an existing one keeps its size
}

Mapping* open_mapping(const char* name, bool writable) {
    const DWORD access = writable ? mapping_write_access : FILE_MAP_READ;
    HANDLE h = named_handle(name, nullptr, [&](const wchar_t* w) { return OpenFileMappingW(access, FALSE, w); });
    return hold<Mapping>(h, access, size_t{0});
}

void* map_view(Mapping* m, bool writable) {
    if (!m) return nullptr;
    const DWORD access = writable ? mapping_write_access : FILE_MAP_READ;
    if (writable && m->access == FILE_MAP_READ) return nullptr;  // opened for reading
    void* view = MapViewOfFile(m->handle, access, 0, 0, 0);
    if (view && m->size == 0) {
        // A view of the whole block spans its size rounded up to whole pages: all of it is the
        // block's own memory.
        MEMORY_BASIC_INFORMATION info;
        if (VirtualQuery(view, &info, sizeof info) == sizeof info) m->size = info.RegionSize;
    }
    return view;
}

size_t mapping_size(const Mapping* m) { return m ? m->size : 0; }

void unmap_view(Mapping*, void* view) {
    if (view) UnmapViewOfFile(view);
}

void close_mapping(Mapping* m) {
    if (!m) return;
    CloseHandle(m->handle);
    delete m;
}

// ---- manual-reset event -------------------------------------------------------------------------

struct Event {
    HANDLE handle;
};

Event* create_event(const char* name, bool* existed) {
    return hold<Event>(named_handle(name, existed, [](const wchar_t* w) { return CreateEventW(nullptr, TRUE, FALSE, w); }));
}

Event* open_event(const char* name) {
    return hold<Event>(named_handle(name, nullptr, [](const wchar_t* w) { return OpenEventW(EVENT_ALL_ACCESS, TRUE, w); }));
}

bool set_event(Event* e) { return e && SetEvent(e->handle); }
bool reset_event(Event* e) { return e && ResetEvent(e->handle); }

Wait wait_event(Event* e, uint32_t timeout_ms) {
    if (!e) return Wait::failed;
    switch (WaitForSingleObject(e->handle, timeout_ms)) {
        case WAIT_OBJECT_0: return Wait::signalled;
        case WAIT_TIMEOUT: return Wait::timeout;
        default: return Wait::failed;
    }
}

void close_event(Event* e) {
    if (!e) return;
    CloseHandle(e->handle);
    delete e;
}

// ---- named mutex ----------------------------------------------------------------------------------

struct NamedMutex {
    HANDLE handle;
};

NamedMutex* create_named_mutex(const char* name, bool* existed) {
    return hold<NamedMutex>(named_handle(name, existed, [](const wchar_t* w) { return CreateMutexW(nullptr, TRUE, w); }));
}

void close_named_mutex(NamedMutex* m) {
    if (!m) return;
    CloseHandle(m->handle);
    delete m;
}

// ---- libraries ---------------------------------------------------------------------------------

void* load_library(const char* path) { return path ? static_cast<void*>(LoadLibraryA(path)) : nullptr; }

void* get_proc_address(void* lib, const char* name) {
    return lib ? reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(lib), name)) : nullptr;
}

void free_library(void* lib) {
    if (lib) FreeLibrary(static_cast<HMODULE>(lib));
}

}  // namespace platform
}  // namespace talvex
