// The rolling mean of ma_kernel (one running sum, summed afresh while it is NaN, divided by P),
// stepped four bars at a time, for the kernels that form its values on the fly or run two of them
// side by side: each bar has the bits ma_kernel gives it. A group's four divisions go to the divider
// together, off the running sum's chain, so they overlap the next group's additions.
#pragma once
#include <cmath>
#include <cstdint>

#include "primitives/vectors.h"
#include "primitives/window_sums.h"

namespace talvex {

// A hint to bring x[i + 512] (4 KiB ahead) into the cache, for the passes over long series whose
// streams the processor's own prefetching does not bring in early enough; never past x[n - 1].
constexpr int32_t fetch_distance = 512;
TV_INLINE void fetch_ahead(const double* x, int32_t i, int32_t n) noexcept {
    if (n - i > fetch_distance) __builtin_prefetch(x + i + fetch_distance);
}

struct RunningMean {
    const double* v;
    double* out;
    int32_t P;
    double sum = 0.0;
    int32_t next = 0;  // the first bar not yet written

    RunningMean(const double* values, double* result, int32_t period) noexcept
        : v(values), out(result), P(period) {}

    // Writes out[next .. e-1]; reads v[0 .. e-1] (and no further).
    TV_INLINE void to(int32_t e) noexcept {
        int32_t i = next;
        next = e;
        if (P < 1) {
            for (; i < e; ++i) out[i] = nan;
            return;
        }
        if (P == 1) {
            for (; i < e; ++i) out[i] = v[i];
            return;
        }
        const double dP = static_cast<double>(P);
        for (; i < e && i < P - 1; ++i) out[i] = nan;
        if (i < e && i == P - 1) {
            sum = window_sum(v, P);
            out[i] = sum / dP;
            ++i;
        }
        for (; i < e && (i & 3) != 0; ++i) out[i] = step(i) / dP;
        // Bar by bar here: a caller that forms v just ahead (mean_of_filled) would have the vector
        // loads of group() wait on stores still in flight.
        for (; i + 4 <= e; i += 4) {
            const double s0 = step(i), s1 = step(i + 1), s2 = step(i + 2), s3 = step(i + 3);
            store(out + i, Double4{s0, s1, s2, s3} / splat4(dP));
        }
        for (; i < e; ++i) out[i] = step(i) / dP;
    }

    // Bars i .. i+3 of a full window after the first mean (P >= 2, i >= P), for callers whose
    // v[i - P ..] was stored well before: four steps of the running sum, their divisions as one
    // vector.
    // The four differences are formed as one vector; a sum that is not NaN after the fourth step
    // was not NaN after any (NaN stays NaN), so one test tells whether any step had to sum afresh.
    TV_INLINE void group(int32_t i) noexcept {
        const Double4 dP = splat4(static_cast<double>(P));
        const double s = sum;
        if (!std::isnan(s)) {
            const Double4 d = load4(v + i) - load4(v + i - P);
            const double s0 = s + d[0], s1 = s0 + d[1], s2 = s1 + d[2], s3 = s2 + d[3];
            if (!std::isnan(s3)) {
                sum = s3;
                store(out + i, Double4{s0, s1, s2, s3} / dP);
                next = i + 4;
                return;
            }
        }
        const double s0 = step(i), s1 = step(i + 1), s2 = step(i + 2), s3 = step(i + 3);
        store(out + i, Double4{s0, s1, s2, s3} / dP);
        next = i + 4;
    }

    // The same as to(i + 4) when next is i, without to()'s tests once the window runs.
    TV_INLINE void to_group(int32_t i) noexcept {
        if (next == i && i >= P && P >= 2) group(i);
        else if (i + 4 > next) to(i + 4);
    }

    TV_INLINE double step(int32_t k) noexcept {
        if (std::isnan(sum))
            sum = window_sum(v + (k - P + 1), P);
        else
            sum = sum + (v[k] - v[k - P]);
        return sum;
    }
};

// out[j] = (0.0 + x[j-P+1] + ... + x[j]) / dP for lo <= j < hi (lo - P + 1 >= 0, P >= 1): each
// window summed afresh, 32 bars side by side; the last group taken again ending at hi when at
// least `floor` bars lie below it (so that its windows start at bar 0 or later: the bars it
// shares with the group before get the same bits again), single windows otherwise.
template <bool Mean>
TV_INLINE void fresh_windows(const double* x, double* out, int32_t lo, int32_t hi, int32_t P, double dP,
                             int32_t floor) noexcept {
    constexpr int G = 8;
    auto group = [&](int32_t j) TV_INLINE_LAMBDA {
        Double4 s[G];
        window_sum_vectors<G>(x + (j - P + 1), P, s);
        #pragma GCC unroll 8
        for (int g = 0; g < G; ++g) store(out + j + 4 * g, Mean ? s[g] / dP : s[g]);
    };
    int32_t j = lo;
    for (; hi - j >= 4 * G; j += 4 * G) group(j);
    if (j < hi && hi - 4 * G >= floor) {
        group(hi - 4 * G);
        return;
    }
    for (; j < hi; ++j) {
        const double s = window_sum(x + (j - P + 1), P);
        out[j] = Mean ? s / dP : s;
    }
}
TV_INLINE void fresh_means(const double* x, double* out, int32_t lo, int32_t hi, int32_t P, double dP,
                           int32_t floor) noexcept {
    fresh_windows<true>(x, out, lo, hi, P, dP, floor);
}
// The same sums, not divided.
TV_INLINE void fresh_sums(const double* x, double* out, int32_t lo, int32_t hi, int32_t P, int32_t floor) noexcept {
    fresh_windows<false>(x, out, lo, hi, P, 1.0, floor);
}

// out = ma_kernel's mean of v with period P while fill(i) writes v[i .. min(i + 4, n) - 1], for
// i = 0, 4, 8, ...: the values are formed sixteen bars ahead of the mean, so that their arithmetic
// overlaps the running sum's chain (four bars ahead, the bookkeeping of each short stretch of the
// mean held the chain back).
template <class Fill>
TV_INLINE void mean_of_filled(double* v, double* out, int32_t n, int32_t P, Fill fill) {
    RunningMean mean(v, out, P);
    constexpr int32_t ahead = 16;  // bars, a multiple of 4
    int32_t i = 0;
    for (; i < n; i += ahead) {
        for (int32_t j = i; j < i + ahead && j < n; j += 4) fill(j);
        mean.to(i);
    }
    mean.to(n);
}

}  // namespace talvex
