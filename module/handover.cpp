// Taking the interpreter lock back after a lock-free loop, without sleeping where another of our own
// calls is about to let go of it.
//
// A thread that finds the lock held sleeps inside CPython until it is signalled, and on a machine with
// idle cores (a virtual one above all) waking it costs tens of microseconds, during which nobody runs
// Python. With many threads calling talvex on short series the lock then passes from thread to thread
// no faster than those wake-ups. Our own calls hold the lock only for a few microseconds between two
// loops, so a thread coming back from its loop first waits, spinning, for the thread of ours that holds
// the lock to release it, and only then asks CPython for it: the lock is free by then and is taken at
// once. The baton below names that thread and when it took the lock back; a baton older than
// `stale` is taken over, since its thread may have gone on to other Python work (or ended), and a
// wait never outlasts `longest`. Either way the lock itself is then taken as before, so nothing but
// the timing depends on the baton.
#include "module/api.h"

#include <atomic>
#include <cstdint>

#if defined(__x86_64__) || defined(_M_X64) || defined(__i386__) || defined(_M_IX86)
#include <immintrin.h>
#include <x86intrin.h>
#define TV_TICKS() __rdtsc()
#define TV_PAUSE() _mm_pause()
#else
#include <chrono>
#define TV_TICKS() static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count())
#define TV_PAUSE() ((void)0)
#endif

namespace talvex {
namespace {

// Time-stamp ticks, at 1 to 4 per nanosecond on the processors this runs on.
constexpr uint64_t stale = 1000000;   // 0.25 to 1 ms: far longer than our calls hold the lock
constexpr uint64_t longest = 2000000;  // 0.5 to 2 ms

// The thread (by its thread state) of ours that took the lock back last and has not let go of it
// since, or none; and when it took it.
std::atomic<PyThreadState*> holder{nullptr};
std::atomic<uint64_t> held_since{0};

}  // namespace

PyThreadState* release_lock() {
    PyThreadState* s = PyEval_SaveThread();
    PyThreadState* expected = s;
    if (holder.load(std::memory_order_relaxed) == s)
        holder.compare_exchange_strong(expected, nullptr, std::memory_order_release, std::memory_order_relaxed);
    return s;
}

void take_lock_back(PyThreadState* s) {
    PyThreadState* h = holder.load(std::memory_order_acquire);
    uint64_t start = 0;
    for (;;) {
        if (h == nullptr) {
            if (holder.compare_exchange_weak(h, s, std::memory_order_acq_rel, std::memory_order_acquire)) {
                held_since.store(TV_TICKS(), std::memory_order_relaxed);
                break;
            }
            continue;  // h now holds the winner
        }
        const uint64_t now = TV_TICKS();
        if (start == 0) start = now;
        if (now - held_since.load(std::memory_order_relaxed) > stale) {
            // Its thread went on to other work: take the baton over.
            if (holder.compare_exchange_weak(h, s, std::memory_order_acq_rel, std::memory_order_acquire)) {
                held_since.store(now, std::memory_order_relaxed);
                break;
            }
            continue;
        }
        if (now - start > longest) break;
        TV_PAUSE();
        h = holder.load(std::memory_order_acquire);
    }
    PyEval_RestoreThread(s);
}

}  // namespace talvex
