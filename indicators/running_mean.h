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
        for (; i + 4 <= e; i += 4) {
            const double s0 = step(i), s1 = step(i + 1), s2 = step(i + 2), s3 = step(i + 3);
            store(out + i, Double4{s0, s1, s2, s3} / splat4(dP));
        }
        for (; i < e; ++i) out[i] = step(i) / dP;
    }

    TV_INLINE double step(int32_t k) noexcept {
        if (std::isnan(sum))
            sum = window_sum(v + (k - P + 1), P);
        else
            sum = sum + (v[k] - v[k - P]);
        return sum;
    }
};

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
