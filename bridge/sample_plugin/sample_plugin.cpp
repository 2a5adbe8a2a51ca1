// A 32-bit formula plug-in of our own for the tests and the demo. Its numbered functions:
//   1  out = a + b + c, element by element
//   2  running mean of a over the last b[i] values (at least 1, at most i+1), summed in order in double
//   3  a recognisable pattern: out[i] = n * 1000 + i
//   4  sleeps a[0] milliseconds (when n > 0), then out = 2a: a slow call
//   5  crashes the host
//   6  leaves out as it finds it (the host's block: zero-filled by the client)
// Built a second time with TALVEX_SAMPLE_NO_EXPORT, without RegisterTdxFunc. A 32-bit DLL on
// Windows (exports cdecl), a 32-bit shared object on POSIX; both with SSE2 arithmetic, so the float
// sums are float32 sums (x87 would keep them in extended precision).
#include <cstdint>
#include <csignal>
#include <ctime>

#ifdef _WIN32
#include <windows.h>
#define TALVEX_EXPORT extern "C" __declspec(dllexport)
#define TALVEX_CDECL __cdecl
#else
#define TALVEX_EXPORT extern "C" __attribute__((visibility("default")))
#define TALVEX_CDECL
#endif

namespace {

[[maybe_unused]] void add3(int32_t n, float* out, float* a, float* b, float* c) {
    for (int32_t i = 0; i < n; ++i) out[i] = a[i] + b[i] + c[i];
}

[[maybe_unused]] void running_mean(int32_t n, float* out, float* a, float* b, float*) {
    for (int32_t i = 0; i < n; ++i) {
        int32_t p = b[i] >= 1.0f && b[i] < 1e9f ? static_cast<int32_t>(b[i]) : 1;
        if (p > i + 1) p = i + 1;
        double s = 0.0;
        for (int32_t k = i - p + 1; k <= i; ++k) s += a[k];
        out[i] = static_cast<float>(s / p);
    }
}

[[maybe_unused]] void pattern(int32_t n, float* out, float*, float*, float*) {
    for (int32_t i = 0; i < n; ++i) out[i] = static_cast<float>(n) * 1000.0f + static_cast<float>(i);
}

[[maybe_unused]] void slow_double(int32_t n, float* out, float* a, float*, float*) {
    if (n > 0 && a[0] > 0.0f && a[0] < 60000.0f) {
        long ms = static_cast<long>(a[0]);
#ifdef _WIN32
        Sleep(static_cast<DWORD>(ms));
#else
        timespec ts{ms / 1000, (ms % 1000) * 1000000L};
        nanosleep(&ts, nullptr);
#endif
    }
    for (int32_t i = 0; i < n; ++i) out[i] = a[i] * 2.0f;
}

[[maybe_unused]] void untouched(int32_t, float*, float*, float*, float*) {}

[[maybe_unused]] void crash(int32_t, float*, float*, float*, float*) {
#ifdef _WIN32
    RaiseException(EXCEPTION_ACCESS_VIOLATION, EXCEPTION_NONCONTINUABLE, 0, nullptr);  // unhandled
#else
    std::raise(SIGSEGV);
#endif
}

#pragma pack(push, 1)
struct Entry {
    uint16_t number;
    uint32_t address;
};
#pragma pack(pop)

Entry table[7];

}  // namespace

#ifndef TALVEX_SAMPLE_NO_EXPORT
TALVEX_EXPORT int TALVEX_CDECL RegisterTdxFunc(Entry** out) {
    using F = void (*)(int32_t, float*, float*, float*, float*);
    const F fns[] = {add3, running_mean, pattern, slow_double, crash, untouched};
    const int count = sizeof fns / sizeof fns[0];
    for (int i = 0; i < count; ++i)
        table[i] = Entry{static_cast<uint16_t>(i + 1), static_cast<uint32_t>(reinterpret_cast<uintptr_t>(fns[i]))};
    table[count] = Entry{0, 0};
    *out = table;
    return 1;
}
#else
TALVEX_EXPORT int TALVEX_CDECL TdxSampleWithoutInterface() { return static_cast<int>(table[0].number); }
#endif
