// Taking the interpreter lock back after a lock-free loop, without sleeping where another of our own
// calls is about to let go of it.
//
// A thread that finds the lock held sleeps inside CPython until it is signalled, and on a machine with
// idle cores (a virtual one above all) waking it costs tens of microseconds, during which nobody runs
// Python. With many threads calling talvex on short series the lock then passes from thread to thread
// no faster than those wake-ups. Our own calls hold the lock only for a few microseconds between two
// loops, so a thread coming back from its loop first waits, spinning, for the thread of ours that holds
// the lock to release it, and only then asks CPython for it: the lock is free by then and is taken at
// once. The baton below names that thread and when it took the lock back; a baton held much longer
// than our calls' holders typically hold it is taken over, since its thread may have gone on to
// other Python work, be waiting in CPython itself (a queue, the end of a task) or have ended, and a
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

// Time-stamp ticks, at 1 to 4 per nanosecond on the processors this runs on. A baton is stale after
// `patience` times the typical hold (a moving mean over the holds that ended by a release of ours),
// but never before `stale_least` nor after `stale_most`: a fixed limit far above the typical hold
// made every thread that came back while the holder had gone elsewhere spin that long for nothing
// (measured with 8 threads on 5,000 bars: the calls took 1.3 to 2 times as long).
constexpr uint64_t patience = 8;
constexpr uint64_t stale_least = 50000;    // 12 to 50 us
constexpr uint64_t stale_most = 1000000;   // 0.25 to 1 ms
constexpr uint64_t longest = 2000000;      // 0.5 to 2 ms

// The thread (by its thread state) of ours that took the lock back last and has not let go of it
// since, or none; and when it took it.
std::atomic<PyThreadState*> holder{nullptr};
std::atomic<uint64_t> held_since{0};
// The moving mean of the holds, each weighing 1/16 (updated without a lock: a lost update only
// delays the mean).
std::atomic<uint64_t> typical_hold{stale_least / patience};

uint64_t stale_after() {
    const uint64_t t = patience * typical_hold.load(std::memory_order_relaxed);
    return t < stale_least ? stale_least : t > stale_most ? stale_most : t;
}

}  // namespace

PyThreadState* release_lock() {
    PyThreadState* s = PyEval_SaveThread();
    PyThreadState* expected = s;
    if (holder.load(std::memory_order_relaxed) == s) {
        const uint64_t held = TV_TICKS() - held_since.load(std::memory_order_relaxed);
        if (holder.compare_exchange_strong(expected, nullptr, std::memory_order_release, std::memory_order_relaxed)) {
            const uint64_t t = typical_hold.load(std::memory_order_relaxed);
            const uint64_t h = held < stale_most ? held : stale_most;
            typical_hold.store(t - t / 16 + h / 16, std::memory_order_relaxed);
        }
    }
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
        if (now - held_since.load(std::memory_order_relaxed) > stale_after()) {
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
