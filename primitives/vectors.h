// The numeric vocabulary every kernel shares: NaN, vectors of doubles and branch-free choices.
//
// Vector arithmetic is the same IEEE operation on each element whatever the register width, so a
// lane computes exactly what the one-value loop computes; with -ffp-contract=off no multiply-add is
// ever fused. A kernel whose loops gain from wide registers compiles its body once per instruction
// set through primitives/dispatch.h.
#pragma once
#include <cstdint>
#include <cstring>
#include <limits>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "primitives/dispatch.h"

namespace talvex {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

typedef double Double2 __attribute__((vector_size(16)));
typedef double Double4 __attribute__((vector_size(32)));

// The helpers that take or give vectors are always inlined, so no vector crosses a call and the
// warning on their calling convention is moot (for the files that include this header).
#pragma GCC diagnostic ignored "-Wpsabi"

// Unaligned loads and stores of consecutive doubles.
TV_INLINE Double2 load2(const double* p) noexcept {
    Double2 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
TV_INLINE Double4 load4(const double* p) noexcept {
    Double4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
TV_INLINE void store(double* p, Double2 x) noexcept { std::memcpy(p, &x, sizeof x); }
TV_INLINE void store(double* p, Double4 x) noexcept { std::memcpy(p, &x, sizeof x); }
TV_INLINE Double2 splat2(double x) noexcept { return Double2{x, x}; }
TV_INLINE Double4 splat4(double x) noexcept { return Double4{x, x, x, x}; }

// Asks for the cache line 4 KiB past p for writing (p[512]), a stretch ahead of a loop's stores to
// p: on a long series a result's lines then arrive before its stores wait on them. The address is
// formed as an integer, since it may lie past the end of the array (a prefetch never faults).
TV_INLINE void prefetch_for_write(const double* p) noexcept {
    __builtin_prefetch(reinterpret_cast<const void*>(reinterpret_cast<uintptr_t>(p) + 512 * sizeof(double)), 1);
}

// Choices without a branch (conditions and prices flip at random from bar to bar, and a plain ?: on
// doubles becomes a jump that they mispredict half of the time), by the bits, so NaN payloads and
// signed zeros pass unchanged. One family, two forms of the test: choose(bool, ...) for a test that
// is already a bool, in general-purpose registers (moving the bool into a vector register first
// takes 1.14 times the time of BARSSINCEN's loops and 1.28 times VALUEWHEN's), and choose(Mask, ...)
// for a comparison of doubles, which stays in the vector register it is made in.
//
// flag ? a : b
TV_INLINE double choose(bool flag, double a, double b) noexcept {
    uint64_t ua, ub;
    std::memcpy(&ua, &a, 8);
    std::memcpy(&ub, &b, 8);
    const uint64_t m = -static_cast<uint64_t>(flag);
    const uint64_t r = (ua & m) | (ub & ~m);
    double d;
    std::memcpy(&d, &r, 8);
    return d;
}

// A Mask is an ordered comparison's outcome (false when either side is NaN), held as all-ones or
// all-zero bits.
#if defined(__SSE2__)
struct Mask {
    __m128d m;
};
TV_INLINE Mask gt(double a, double b) { return {_mm_cmpgt_sd(_mm_set_sd(a), _mm_set_sd(b))}; }
TV_INLINE Mask lt(double a, double b) { return {_mm_cmplt_sd(_mm_set_sd(a), _mm_set_sd(b))}; }
TV_INLINE Mask ge(double a, double b) { return {_mm_cmpge_sd(_mm_set_sd(a), _mm_set_sd(b))}; }
TV_INLINE Mask eq(double a, double b) { return {_mm_cmpeq_sd(_mm_set_sd(a), _mm_set_sd(b))}; }
TV_INLINE Mask operator&(Mask a, Mask b) { return {_mm_and_pd(a.m, b.m)}; }
TV_INLINE Mask operator|(Mask a, Mask b) { return {_mm_or_pd(a.m, b.m)}; }
TV_INLINE Mask operator~(Mask a) { return {_mm_xor_pd(a.m, _mm_castsi128_pd(_mm_set1_epi32(-1)))}; }
// c ? a : b
TV_INLINE double choose(Mask c, double a, double b) {
    return _mm_cvtsd_f64(_mm_or_pd(_mm_and_pd(c.m, _mm_set_sd(a)), _mm_andnot_pd(c.m, _mm_set_sd(b))));
}
// c ? x : +0.0
TV_INLINE double keep_if(Mask c, double x) { return _mm_cvtsd_f64(_mm_and_pd(c.m, _mm_set_sd(x))); }
#else
struct Mask {
    bool b;
};
TV_INLINE Mask gt(double a, double b) { return {a > b}; }
TV_INLINE Mask lt(double a, double b) { return {a < b}; }
TV_INLINE Mask ge(double a, double b) { return {a >= b}; }
TV_INLINE Mask eq(double a, double b) { return {a == b}; }
TV_INLINE Mask operator&(Mask a, Mask b) { return {a.b && b.b}; }
TV_INLINE Mask operator|(Mask a, Mask b) { return {a.b || b.b}; }
TV_INLINE Mask operator~(Mask a) { return {!a.b}; }
TV_INLINE double choose(Mask c, double a, double b) { return choose(c.b, a, b); }
TV_INLINE double keep_if(Mask c, double x) { return choose(c.b, x, 0.0); }
#endif

}  // namespace talvex
