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
        for (; i + 4 <= e; i += 4) group(i);
        for (; i < e; ++i) out[i] = step(i) / dP;
    }

    // Bars i .. i+3 of a full window after the first mean (P >= 2, i >= P): four steps of
    // the running sum, their divisions as one vector.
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

// out = ma_kernel's mean of v with period P while fill(i) writes v[i .. min(i + 4, n) - 1], for
// i = 0, 4, 8, ...: each group is formed one group ahead of the mean, so its arithmetic overlaps
// the running sum's chain.
template <class Fill>
TV_INLINE void mean_of_filled(double* v, double* out, int32_t n, int32_t P, Fill fill) {
    RunningMean mean(v, out, P);
    int32_t i = 0;
    for (; i < n; i += 4) {
        fill(i);
        mean.to(i);
    }
    mean.to(n);
}

}  // namespace talvex
