// Runs of bars that share one window length, and the lane groups that compute a run's full windows
// side by side. A window statistic with a per-bar period walks its bars run by run; with one period
// for every bar the whole series is one run.
//
// A lane computes exactly what the one-window loop computes (vector arithmetic is the same IEEE
// operation on each element), so a run gives the same bits however it is split into groups.
#pragma once
#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "primitives/vectors.h"
#include "primitives/window_sums.h"

namespace talvex {
namespace runs {

// The end of the run of bars from `first` whose period q[i] (a double or an integer) gives the same
// window length p = length(q[first]), looked at no further than `chunk` bars ahead so that the
// periods read stay in cache for the windows computed next. Equal bits give an equal length without
// converting them again; eight such periods are tested at a time.
constexpr int32_t chunk = 960;  // a whole number of lane groups of 16, 24 or 32 bars
template <class T, class Length>
TV_INLINE int32_t run_end(const T* q, int32_t first, int32_t n, int32_t p, Length length) {
    using Bits = typename std::conditional<sizeof(T) == 8, uint64_t, uint32_t>::type;
    static_assert(sizeof(T) == sizeof(Bits), "periods are 32-bit integers or doubles");
    auto bits = [q](int32_t i) {
        Bits b;
        std::memcpy(&b, q + i, sizeof b);
        return b;
    };
    const int32_t stop = n - first > chunk ? first + chunk : n;
    const Bits r = bits(first);
    int32_t i = first + 1;
    for (; stop - i >= 8; i += 8) {
        Bits d = 0;
        for (int k = 0; k < 8; ++k) d |= bits(i + k) ^ r;
        if (d != 0) break;
    }
    while (i < stop && (bits(i) == r || length(q[i]) == p)) ++i;
    return i;
}

// Bars [first, last), every one with a full window: groups of G vectors of four bars, then single
// vectors, then single bars. `w` gives `template <int G> void group(int32_t i)` for the bars
// i .. i + 4G - 1 and `void one(int32_t i)` for bar i, both always inlined.
template <int G, class Windows>
TV_INLINE void full_windows(const Windows& w, int32_t first, int32_t last) {
    int32_t i = first;
    for (; last - i >= 4 * G; i += 4 * G) w.template group<G>(i);
    if (G > 2 && last - i >= 8) {
        w.template group<2>(i);
        i += 8;
    }
    for (; last - i >= 4; i += 4) w.template group<1>(i);
    for (; i < last; ++i) w.one(i);
}

// The same for windows of two passes, the second taking a quotient of the first (a mean): `w` also
// gives `template <int G> void first(int32_t i, Double4 (&q)[G])` and `second(int32_t i, const
// Double4 (&q)[G])`, with group(i) = first then second. Each group's first pass is done one group
// ahead: the divisions that end it then overlap the previous group's second pass instead of holding
// up its own, and each lane's operations keep their order.
template <int G, class Windows>
TV_INLINE void two_pass_windows(const Windows& w, int32_t first, int32_t last) {
    const int32_t count = (last - first) / (4 * G);
    if (count > 0) {
        Double4 next[G];
        w.template first<G>(first, next);
        for (int32_t g = 0; g < count; ++g) {
            Double4 cur[G];
            #pragma GCC unroll 8
            for (int j = 0; j < G; ++j) cur[j] = next[j];
            if (g + 1 < count) w.template first<G>(first + 4 * G * (g + 1), next);
            w.template second<G>(first + 4 * G * g, cur);
        }
    }
    full_windows<G>(w, first + count * 4 * G, last);
}

// An integer period is its own window length.
TV_INLINE int32_t same_length(int32_t p) { return p; }

// sqrt and |x| on each element: the same correctly rounded square root and the same cleared sign
// bit as the one-value functions, on the two halves (SSE2 is part of x86-64's baseline).
TV_INLINE Double4 sqrt4(Double4 x) {
#if defined(__SSE2__)
    const __m128d lo = _mm_sqrt_pd(__m128d{x[0], x[1]}), hi = _mm_sqrt_pd(__m128d{x[2], x[3]});
    return Double4{lo[0], lo[1], hi[0], hi[1]};
#else
    return Double4{__builtin_sqrt(x[0]), __builtin_sqrt(x[1]), __builtin_sqrt(x[2]), __builtin_sqrt(x[3])};
#endif
}
TV_INLINE Double4 abs4(Double4 x) {
#if defined(__x86_64__)
    return (Double4)((__m256i)x & ~(__m256i)splat4(-0.0));
#else
    return Double4{std::fabs(x[0]), std::fabs(x[1]), std::fabs(x[2]), std::fabs(x[3])};
#endif
}

}  // namespace runs
}  // namespace talvex
