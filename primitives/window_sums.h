// Fresh window sums, many windows side by side so that their additions overlap: over a stored
// series (lane_window_sums, window_sums_each) and over terms formed on the fly (lane_sums). Also
// the test for exact running sums, and the scratch buffers of the kernels that use them.
#pragma once
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>

#include "primitives/vectors.h"

namespace talvex {

// The layout of windows summed side by side: four vectors of V, so 4 * width<V> neighbouring
// windows at a time; four independent vector additions hide the latency of addition, and more
// would not fit the registers beside the loads. V is Double2, or Double4 in a kernel with an AVX2
// form (its baseline form does each as two halves); `lane` names the Double4 layout.
template <class V>
constexpr int32_t width = static_cast<int32_t>(sizeof(V) / sizeof(double));
template <class V>
constexpr int32_t lane_bars = 4 * width<V>;
namespace lane {
constexpr int32_t width = talvex::width<Double4>;
constexpr int32_t vecs = 4;
constexpr int32_t bars = lane_bars<Double4>;
}  // namespace lane

// Window sums over a stored series. sums[l] = 0.0 + w[l] + w[l + 1] + ... + w[l + P - 1] for
// l < lane_bars<V> (P >= 0; reads w[0 .. P + lane_bars<V> - 2]); Seeded: w[l] + w[l + 1] + ...
// without the 0.0 (P >= 1). Lane l holds window l's own sum from its own start, adding its values
// oldest first; vector addition is the same IEEE operation in each lane, so every lane has the bits
// of its window summed alone, whatever its neighbours hold.
template <bool Seeded = false, class V = Double2>
TV_INLINE void lane_window_sums(const double* w, int32_t P, double* sums) noexcept {
    constexpr int32_t W = width<V>;
    auto load = [](const double* p) {
        if constexpr (W == 2) return load2(p);
        else return load4(p);
    };
    V a0, a1, a2, a3;
    int32_t k = 0;
    if constexpr (Seeded) {
        a0 = load(w), a1 = load(w + W), a2 = load(w + 2 * W), a3 = load(w + 3 * W);
        k = 1;
    } else {
        a0 = a1 = a2 = a3 = V{};
    }
    for (; k < P; ++k) {
        const double* p = w + k;
        a0 += load(p);
        a1 += load(p + W);
        a2 += load(p + 2 * W);
        a3 += load(p + 3 * W);
    }
    // Element by element: a vector copied whole into an array on the stack keeps GCC from
    // holding it in a register through the loop.
    for (int32_t e = 0; e < W; ++e) {
        sums[e] = a0[e];
        sums[W + e] = a1[e];
        sums[2 * W + e] = a2[e];
        sums[3 * W + e] = a3[e];
    }
}

// The same sums left in vectors, for a kernel that goes on computing with them: lane e of s[j] is
// window 4j + e, 0.0 + w[4j + e] + ... + w[4j + e + P - 1], oldest first (reads w[0 .. P + 4G - 2]).
template <int G>
TV_INLINE void window_sum_vectors(const double* w, int32_t P, Double4 (&s)[G]) noexcept {
    #pragma GCC unroll 8
    for (int j = 0; j < G; ++j) s[j] = Double4{};
    for (int32_t k = 0; k < P; ++k)
        #pragma GCC unroll 8
        for (int j = 0; j < G; ++j) s[j] += load4(w + k + 4 * j);
}

// The same sum of one window alone.
template <bool Seeded = false>
TV_INLINE double window_sum(const double* w, int32_t P) noexcept {
    double a = Seeded ? w[0] : 0.0;
    for (int32_t t = Seeded ? 1 : 0; t < P; ++t) a += w[t];
    return a;
}

// For first <= i < last, hands emit(i, sums, k) the sums of lane_window_sums of the k bars
// j = i .. i+k-1 (1 <= k <= lane_bars<Double2>), whose windows are x[j-P+1 .. j], in ascending
// order of i;
// the caller guarantees first-P+1 >= 0 and P >= 1. Where the bars do not fill a last group, the
// group is taken again ending at `last`: the bars it shares with the previous one come out with
// the same bits, and only the new ones are handed on.
template <bool Seeded = false, class Emit>
inline void window_sums_each(const double* x, int32_t first, int32_t last, int32_t P, Emit&& emit) {
    constexpr int32_t L = lane_bars<Double2>;
    double sums[L];
    int32_t i = first;
    for (; i + L <= last; i += L) {
        lane_window_sums<Seeded>(x + (i - P + 1), P, sums);
        emit(i, static_cast<const double*>(sums), static_cast<int>(L));
    }
    if (i == last) return;
    if (last - first >= L) {
        const int32_t j = last - L;
        lane_window_sums<Seeded>(x + (j - P + 1), P, sums);
        emit(i, static_cast<const double*>(sums + (i - j)), static_cast<int>(last - i));
        return;
    }
    for (; i < last; ++i) {
        const double a = window_sum<Seeded>(x + (i - P + 1), P);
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
    for (int32_t i = 0; i < first; ++i) out[i] = nan;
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
inline bool whole_within(double x, double bound) noexcept {
    const double a = std::fabs(x);
    return (a <= bound) & ((a + 0x1p52) - 0x1p52 == a);  // false for NaN and infinities too
}
inline bool integral(const double* x, int32_t c, double bound) noexcept {
    bool ok = true;
    for (int32_t k = 0; k < c; ++k) ok &= whole_within(x[k], bound);
    return ok;
}

// Window sums over terms formed on the fly. For each bar i in [lo, hi), the S sums over the
// window [i - P + 1, i] (P >= 0; P = 0 is an empty window, all sums 0.0). term(k, t) writes the S
// terms of bar k; it is called for k from lo - P + 1 to hi - 1 only. emit(i, sums) receives bar i's
// sums, in ascending order of i. The terms of a chunk of bars are formed once into a buffer, which
// lane_window_sums then sums as a stored series: each sum is its window's own, from 0.0, oldest
// term first, so it has the bits of that window summed alone (and so has the long-window form).
template <int S, class Term, class Emit>
inline void lane_sums(int32_t lo, int32_t hi, int32_t P, Term term, Emit emit) {
    constexpr int32_t B = 256;    // bars per chunk
    constexpr int32_t PMAX = 1024;
    if (P >= 1 && P <= PMAX) {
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
            constexpr int32_t L = lane_bars<Double2>;
            for (int s = 0; s < S; ++s) {
                const double* b = buf[s];
                int32_t j = 0;
                for (; j + L <= m; j += L) lane_window_sums(b + j, P, &sums[s][j]);
                if (j < m && m >= L) {  // the last group again, ending at m
                    lane_window_sums(b + (m - L), P, &sums[s][m - L]);
                    j = m;
                }
                for (; j < m; ++j) sums[s][j] = window_sum(b + j, P);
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
    constexpr int L = 8;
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
