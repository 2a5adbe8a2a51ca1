// Fresh window sums for the indicator kernels: each bar's window summed from 0.0, oldest value
// first, with eight bars computed side by side in separate accumulators (each one still adds left
// to right, so every sum has the bits of a plain loop).
#pragma once
#include <cstdint>
#include <limits>
#include <memory>

namespace talvex {

// out[i] = 0.0 + x[i-P+1] + ... + x[i] for first <= i < last; the caller guarantees i-P+1 >= 0
// for every such i and P >= 1.
inline void window_sums(const double* x, double* out, int32_t first, int32_t last,
                        int32_t P) noexcept {
    int32_t i = first;
    for (; i + 8 <= last; i += 8) {
        const double* w = x + (i - P + 1);
        double a0 = 0.0, a1 = 0.0, a2 = 0.0, a3 = 0.0, a4 = 0.0, a5 = 0.0, a6 = 0.0, a7 = 0.0;
        for (int32_t t = 0; t < P; ++t) {
            a0 += w[t];
            a1 += w[t + 1];
            a2 += w[t + 2];
            a3 += w[t + 3];
            a4 += w[t + 4];
            a5 += w[t + 5];
            a6 += w[t + 6];
            a7 += w[t + 7];
        }
        out[i] = a0;
        out[i + 1] = a1;
        out[i + 2] = a2;
        out[i + 3] = a3;
        out[i + 4] = a4;
        out[i + 5] = a5;
        out[i + 6] = a6;
        out[i + 7] = a7;
    }
    for (; i < last; ++i) {
        const double* w = x + (i - P + 1);
        double a = 0.0;
        for (int32_t t = 0; t < P; ++t) a += w[t];
        out[i] = a;
    }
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
