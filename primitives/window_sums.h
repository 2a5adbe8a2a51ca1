// Fresh window sums, several windows side by side: over a stored series (window_sums_each), and
// over terms formed on the fly (lane_sums). Each window's sum starts at 0.0 and adds its values
// oldest first, exactly as one window summed alone, while neighbouring windows' additions overlap.
// Also the test for exact running sums, and the scratch buffers of the kernels that use them.
#pragma once
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>

#include "primitives/vectors.h"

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

// True when x[0..c) are all integers of magnitude at most exact_bound(P). Sums of up to P + 1 such
// values and their differences stay integers below 2^52, so every addition is exact whatever the
// order: a running window sum then has the very bits of a fresh one.
inline double exact_bound(int32_t P) { return 0x1p52 / (static_cast<double>(P) + 2.0); }
inline bool integral(const double* x, int32_t c, double bound) noexcept {
    bool ok = true;
    for (int32_t k = 0; k < c; ++k) {
        const double a = std::fabs(x[k]);
        ok &= (a <= bound) & ((a + 0x1p52) - 0x1p52 == a);  // false for NaN and infinities too
    }
    return ok;
}

// For each bar i in [lo, hi), the S sums over the window [i - P + 1, i] (P >= 0; P = 0 is an empty
// window, all sums 0.0). term(k, t) writes the S terms of bar k; it is called for k from lo - P + 1
// to hi - 1 only. emit(i, sums) receives bar i's sums, in ascending order of i.
template <int S, class Term, class Emit>
inline void lane_sums(int32_t lo, int32_t hi, int32_t P, Term term, Emit emit) {
    constexpr int L = 8;          // windows summed side by side
    constexpr int32_t B = 256;    // bars per chunk
    constexpr int32_t PMAX = 1024;
    if (P >= 1 && P <= PMAX) {
        // The terms of a chunk's windows are formed once into a buffer on the stack; then each of
        // eight windows adds its own run of the buffer, so the additions are plain loads and adds.
        double buf[S][PMAX + B];
        double sums[S][B];
        int32_t m;
        for (int32_t i0 = lo; i0 < hi; i0 += m) {
            m = hi - i0 < B ? hi - i0 : B;
            const int32_t first = i0 - P + 1;
            const int32_t span = m + P - 1;
            for (int32_t j = 0; j < span; ++j) {
                double t[S];
                term(first + j, t);
                for (int s = 0; s < S; ++s) buf[s][j] = t[s];
            }
            for (int s = 0; s < S; ++s) {
                const double* b = buf[s];
                int32_t j = 0;
                for (; j + L <= m; j += L) {
                    // Four pairs of lanes held in registers; each lane adds in its own order.
                    Double2 a0 = {0.0, 0.0}, a1 = a0, a2 = a0, a3 = a0;
                    const double* w = b + j;
                    for (int32_t k = 0; k < P; ++k, ++w) {
                        a0 += load2(w);
                        a1 += load2(w + 2);
                        a2 += load2(w + 4);
                        a3 += load2(w + 6);
                    }
                    std::memcpy(&sums[s][j], &a0, sizeof a0);
                    std::memcpy(&sums[s][j + 2], &a1, sizeof a1);
                    std::memcpy(&sums[s][j + 4], &a2, sizeof a2);
                    std::memcpy(&sums[s][j + 6], &a3, sizeof a3);
                }
                for (; j < m; ++j) {
                    double a = 0.0;
                    for (int32_t k = 0; k < P; ++k) a += b[j + k];
                    sums[s][j] = a;
                }
            }
            for (int32_t j = 0; j < m; ++j) {
                double r[S];
                for (int s = 0; s < S; ++s) r[s] = sums[s][j];
                emit(i0 + j, r);
            }
        }
        return;
    }
    // Long windows (and the empty one): eight windows run side by side over one pass of the terms,
    // each adding +0.0 for the terms outside it. A sum that starts at +0.0 never becomes -0.0 (x + y
    // is -0.0 only when both are), so adding +0.0 leaves it unchanged, NaN and infinities included.
    int32_t i = lo;
    for (; hi - i >= L; i += L) {
        double acc[S][L] = {};
        const int32_t first = i - P + 1;
        for (int32_t k = first; k < i + L; ++k) {
            double t[S];
            term(k, t);
            const uint32_t d = static_cast<uint32_t>(k - first);
            for (int l = 0; l < L; ++l) {
                const bool in = d - static_cast<uint32_t>(l) < static_cast<uint32_t>(P);
                for (int s = 0; s < S; ++s) acc[s][l] += in ? t[s] : 0.0;
            }
        }
        for (int l = 0; l < L; ++l) {
            double r[S];
            for (int s = 0; s < S; ++s) r[s] = acc[s][l];
            emit(i + l, r);
        }
    }
    for (; i < hi; ++i) {
        double acc[S] = {};
        for (int32_t k = i - P + 1; k <= i; ++k) {
            double t[S];
            term(k, t);
            for (int s = 0; s < S; ++s) acc[s] += t[s];
        }
        emit(i, acc);
    }
}

}  // namespace talvex
