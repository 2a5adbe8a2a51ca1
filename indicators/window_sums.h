// Fresh window sums for the indicator kernels: each bar's window summed from 0.0, oldest value
// first, with eight bars computed side by side in separate vector lanes (each one still adds left
// to right, so every sum has the bits of a plain loop).
#pragma once
#include <cstdint>
#include <limits>
#include <memory>

#include "indicators/recurrences.h"

namespace talvex {

// For first <= i < last, hands emit(i, sums, k) the sums 0.0 + x[j-P+1] + ... + x[j] of the k bars
// j = i .. i+k-1 (k is 8, or 1 at the end); the caller guarantees i-P+1 >= 0 and P >= 1.
template <class Emit>
inline void window_sums_each(const double* x, int32_t first, int32_t last, int32_t P, Emit&& emit) {
    int32_t i = first;
    for (; i + 8 <= last; i += 8) {
        const double* w = x + (i - P + 1);
        const Double2 zero = {0.0, 0.0};
        Double2 a0 = zero, a1 = zero, a2 = zero, a3 = zero;
        for (int32_t t = 0; t < P; ++t) {
            a0 += load2(w + t);
            a1 += load2(w + t + 2);
            a2 += load2(w + t + 4);
            a3 += load2(w + t + 6);
        }
        const double sums[8] = {a0[0], a0[1], a1[0], a1[1], a2[0], a2[1], a3[0], a3[1]};
        emit(i, sums, 8);
    }
    for (; i < last; ++i) {
        const double* w = x + (i - P + 1);
        double a = 0.0;
        for (int32_t t = 0; t < P; ++t) a += w[t];
        emit(i, &a, 1);
    }
}

// out[i] = 0.0 + x[i-P+1] + ... + x[i] for first <= i < last (same conditions).
inline void window_sums(const double* x, double* out, int32_t first, int32_t last,
                        int32_t P) noexcept {
    window_sums_each(x, first, last, P, [out](int32_t i, const double* s, int k) {
        for (int l = 0; l < k; ++l) out[i + l] = s[l];
    });
}

// out[i] = (x[i-P+1] + ... + x[i]) / P, summed afresh; NaN where the window reaches before bar 0;
// an empty window (P < 1) gives 0.0 / P.
inline void fresh_window_mean(const double* x, double* out, int32_t n, int32_t P) noexcept {
    const double p = static_cast<double>(P);
    if (P < 1) {
        for (int32_t i = 0; i < n; ++i) out[i] = 0.0 / p;
        return;
    }
    const int32_t first = P - 1 < n ? P - 1 : n;
    for (int32_t i = 0; i < first; ++i) out[i] = std::numeric_limits<double>::quiet_NaN();
    window_sums(x, out, first, n, P);
    for (int32_t i = first; i < n; ++i) out[i] = out[i] / p;
}

// An uninitialised scratch buffer of n doubles (every element is written before it is read).
inline std::unique_ptr<double[]> scratch(int32_t n) {
    return std::unique_ptr<double[]>(new double[n > 0 ? static_cast<size_t>(n) : 1]);
}

}  // namespace talvex
