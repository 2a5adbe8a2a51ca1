// Kernels of ATR, BOLL, BOLL_M, KTN and TAQ: the true range and its mean, standard-deviation bands
// around a rolling mean, a channel around the average typical price and the high-low channel.
#include <cmath>
#include <cstring>
#include <memory>

#include "indicators/bands_kernels.h"
#include "indicators/window_sums.h"
#include "primitives/dispatch.h"
#include "primitives/kernels.h"
#include "primitives/vectors.h"

namespace talvex {

void atr_kernel(const double* close, const double* high, const double* low, double* tr, double* atr,
                int32_t count, int32_t period) {
    for (int32_t i = 0; i < count; ++i) {
        // Bar 0 has no previous close: its NaN loses every comparison, leaving high - low.
        const double pc = i >= 1 ? close[i - 1] : nan;
        const double a = std::fabs(pc - high[i]);
        const double b = high[i] - low[i];
        const double u = a > b ? a : b;
        const double c = std::fabs(pc - low[i]);
        tr[i] = c > u ? c : u;
    }
    ma_kernel(tr, atr, count, period);
}

namespace {

// Square roots of two lanes, each correctly rounded as std::sqrt is.
TV_INLINE Double2 sqrt2(Double2 v) noexcept {
#if defined(__SSE2__)
    return __builtin_ia32_sqrtpd(v);
#else
    return Double2{std::sqrt(v[0]), std::sqrt(v[1])};
#endif
}

constexpr int32_t boll_lanes = 16;  // bars side by side
constexpr int32_t boll_vecs = boll_lanes / 4;

// BOLL from bar P-1 on, P >= 2 and P - 1 < count, in one pass: each group of bars gets its windows'
// two fresh sums (window_stddev's arithmetic, one bar per lane), and the running sum of ma_kernel
// follows bar by bar, taking the window's fresh sum where ma_kernel sums afresh (while its sum is
// NaN, and at the first window): that sum is the same additions from 0.0 in the same order.
TV_INLINE void boll_body(const double* close, double* mid, double* ub, double* lb, int32_t count,
                         int32_t P) noexcept {
    const double p = static_cast<double>(P), c = static_cast<double>(P - 1);
    double run = nan;  // ma_kernel's running sum; NaN before the first window
    auto bar = [&](int32_t i, double sum, double sd) {
        run = std::isnan(run) ? sum : run + (close[i] - close[i - P]);
        mid[i] = run / p;
        ub[i] = (sd + sd) + mid[i];
        lb[i] = mid[i] - (sd + sd);
    };
    // Pipelined: the loop over a window's bars forms the squared deviations of one group and the
    // sums of the next, so the divisions of the means are long done when they are needed.
    auto sums = [&](int32_t i, Double4* s) {
        const double* w = close + (i - P + 1);
        #pragma GCC unroll 8
        for (int32_t j = 0; j < boll_vecs; ++j) s[j] = splat4(0.0);
        for (int32_t k = 0; k < P; ++k)
            #pragma GCC unroll 8
            for (int32_t j = 0; j < boll_vecs; ++j) s[j] += load4(w + k + 4 * j);
    };
    int32_t i = P - 1;
    Double4 s[boll_vecs], m[boll_vecs];  // the group's window sums and their means
    if (i + boll_lanes <= count) {
        sums(i, s);
        #pragma GCC unroll 8
        for (int32_t j = 0; j < boll_vecs; ++j) m[j] = s[j] / p;
    }
    for (; i + boll_lanes <= count; i += boll_lanes) {
        const double* w = close + (i - P + 1);
        double fresh[boll_lanes];  // this group's window sums
        Double4 q[boll_vecs], next[boll_vecs];
        #pragma GCC unroll 8
        for (int32_t j = 0; j < boll_vecs; ++j) {
            store(fresh + 4 * j, s[j]);
            q[j] = next[j] = splat4(0.0);
        }
        if (i + 2 * boll_lanes <= count) {
            const double* wn = w + boll_lanes;
            for (int32_t k = 0; k < P; ++k)
                #pragma GCC unroll 8
                for (int32_t j = 0; j < boll_vecs; ++j) {
                    next[j] += load4(wn + k + 4 * j);
                    const Double4 d = load4(w + k + 4 * j) - m[j];
                    q[j] += d * d;
                }
        } else {
            for (int32_t k = 0; k < P; ++k)
                #pragma GCC unroll 8
                for (int32_t j = 0; j < boll_vecs; ++j) {
                    const Double4 d = load4(w + k + 4 * j) - m[j];
                    q[j] += d * d;
                }
        }
        #pragma GCC unroll 8
        for (int32_t j = 0; j < boll_vecs; ++j) {
            s[j] = next[j];
            m[j] = next[j] / p;
        }
        // A NaN sum stays NaN under the updates, so the plain updates are the rule until a sum is
        // NaN, and a group where one is gets the rule bar by bar.
        double runs[boll_lanes];
        const double before = run;
        #pragma GCC unroll 32
        for (int32_t l = 0; l < boll_lanes; ++l) runs[l] = run = run + (close[i + l] - close[i + l - P]);
        if (std::isnan(run)) {
            run = before;
            for (int32_t l = 0; l < boll_lanes; ++l)
                runs[l] = run = std::isnan(run) ? fresh[l] : run + (close[i + l] - close[i + l - P]);
        }
        // The square roots two lanes at a time (as wide as the baseline's instruction, and as fast
        // per lane), so the bands too: a wide load of narrow stores would stall.
        double var[boll_lanes];
        #pragma GCC unroll 8
        for (int32_t j = 0; j < boll_vecs; ++j) store(var + 4 * j, q[j] / splat4(c));
        #pragma GCC unroll 8
        for (int32_t k = 0; k < boll_lanes; k += 2) {
            const Double2 sd = sqrt2(load2(var + k)), mean = Double2{runs[k], runs[k + 1]} / splat2(p);
            store(mid + i + k, mean);
            store(ub + i + k, (sd + sd) + mean);
            store(lb + i + k, mean - (sd + sd));
        }
    }
    for (; i < count; ++i) {
        const double* w = close + (i - P + 1);
        double sum = 0.0;
        for (int32_t k = 0; k < P; ++k) sum += w[k];
        bar(i, sum, window_stddev(w, P));
    }
}
const auto boll_form = dispatch::choose<boll_body>();

}  // namespace

void boll_kernel(const double* close, double* mid, double* ub, double* lb, int32_t count,
                 int32_t period) noexcept {
    if (period < 2 || period - 1 >= count) {
        ma_kernel(close, mid, count, period);
        const double sd = period == 1 ? 0.0 : nan;
        for (int32_t i = 0; i < count; ++i) {
            ub[i] = (sd + sd) + mid[i];
            lb[i] = mid[i] - (sd + sd);
        }
        return;
    }
    for (int32_t i = 0; i < period - 1; ++i) mid[i] = ub[i] = lb[i] = nan;
    boll_form(close, mid, ub, lb, count, period);
}

void boll_m_kernel(const double* close, double* mid, double* ub, double* lb, int32_t count,
                   int32_t period) {
    auto m = scratch(count), d2 = scratch(count), v = scratch(count);
    fresh_window_mean(close, m.get(), count, period);
    for (int32_t k = 0; k < count; ++k) d2[k] = (close[k] - m[k]) * (close[k] - m[k]);
    // The variance averages each bar's deviation from that bar's own mean, divisor period.
    fresh_window_mean(d2.get(), v.get(), count, period);
    if (count < 1) return;
    // Each output bar shows the window that ends at the previous bar: the function's defined
    // behaviour.
    mid[0] = ub[0] = lb[0] = nan;
    for (int32_t k = 1; k < count; ++k) {
        const double sd = std::sqrt(v[k - 1]);
        mid[k] = m[k - 1];
        ub[k] = (sd + sd) + m[k - 1];
        lb[k] = m[k - 1] - (sd + sd);
    }
}

void ktn_typical_kernel(const double* close, const double* high, const double* low, double* typ,
                        int32_t count) noexcept {
    for (int32_t i = 0; i < count; ++i) typ[i] = ((high[i] + low[i]) + close[i]) / 3;
}

void ktn_band_kernel(const double* mid, const double* width, double* upper, double* lower,
                     int32_t count) noexcept {
    for (int32_t i = 0; i < count; ++i) {
        const double a = width[i];  // width may be lower itself
        upper[i] = (a + a) + mid[i];
        lower[i] = mid[i] - (a + a);
    }
}

namespace {

// TAQ's window extremes. The defined scan "x = x > v ? x : v" from -inf over the window keeps, among
// the elements after the window's last NaN, the greatest, the latest of equal ones (which decides
// the sign of a zero); the window's newest element being NaN gives NaN. `x > v ? x : v` is one
// max instruction, and without NaN it is associative and idempotent, so a window may be taken as
// the max of any pieces that cover it, older piece first: every step then takes the later operand
// on ties and the result has the bits of the scan. Short windows are groups of four bars kept in
// registers; longer ones the max of two overlapping windows of K bars, K the largest power of two
// <= N, made by doubling in buffers of one chunk of bars. The bars whose window holds a NaN are
// then rewritten by the scan itself, run from the chunk's first window: it restarts at each NaN by
// its own rule.
template <bool Highest, class T>
TV_INLINE T keep_later(T earlier, T later) {
    if constexpr (Highest) return earlier > later ? earlier : later;
    else return earlier < later ? earlier : later;
}

constexpr int32_t taq_chunk = 512;  // bars per chunk, sized with its window for the first cache

// Lanes of all-ones where a NaN was seen.
using NanLanes = decltype(splat4(0.0) != splat4(0.0));

// The windows of 4Q <= N < 4Q + 4 bars without buffers: four bars at a time, the extreme of each
// lane's four newest values is kept for the Q - 1 following steps, and a window is its N - 4Q
// oldest values, then those Q groups of four. Writes out[0 .. c) rounded down to fours; returns
// how many.
template <bool Highest, int Q>
TV_INLINE int32_t taq_short(const double* x, int32_t c, int32_t N, double* out, NanLanes& nans) {
    auto keep = [](auto earlier, auto later) { return keep_later<Highest>(earlier, later); };
    auto four = [&](int32_t j) {  // lanes j .. j+3: the extreme of x[j-3 .. j] and so on
        return keep(keep(load4(x + j - 3), load4(x + j - 2)), keep(load4(x + j - 1), load4(x + j)));
    };
    const int32_t R = N - 4 * Q;
    Double4 h[Q];  // h[k]: the group that ends 4(Q-1-k) bars before the newest
    #pragma GCC unroll 8
    for (int k = 0; k < Q - 1; ++k) h[k] = four(N - 1 - 4 * (Q - 1 - k));
    int32_t t = 0;
    for (; t + 4 <= c; t += 4) {
        const int32_t j = N - 1 + t;
        const Double4 q = load4(x + j);
        nans |= q != q;
        h[Q - 1] = keep(keep(load4(x + j - 3), load4(x + j - 2)), keep(load4(x + j - 1), q));
        Double4 r = h[0];
        if (R > 0) {
            const double* w = x + (j - N + 1);
            Double4 s = load4(w);
            for (int32_t u = 1; u < R; ++u) s = keep(s, load4(w + u));
            r = keep(s, r);
        }
        #pragma GCC unroll 8
        for (int k = 1; k < Q; ++k) r = keep(r, h[k]);
        store(out + t, r);
        #pragma GCC unroll 8
        for (int k = 0; k + 1 < Q; ++k) h[k] = h[k + 1];
    }
    return t;
}

// out[t] for the c bars whose windows of N >= 2 bars start at x[t]; a and b hold c + N - 1 doubles.
template <bool Highest>
TV_INLINE void taq_extremes(const double* x, int32_t c, int32_t N, double* out, double* a, double* b) {
    auto keep = [](auto earlier, auto later) { return keep_later<Highest>(earlier, later); };
    const int32_t len = c + N - 1;
    int32_t K = 2;  // the largest power of two <= N
    while (2 * K <= N) K *= 2;
    // Whether the span holds a NaN: lanes of all-ones where one was seen.
    NanLanes nans = {};
    bool any_nan = false;
    int32_t j = 0, t = 0;
    if (N >= 4 && N < 36) {
        NanLanes seen = {};
        switch (N / 4) {
            case 1: t = taq_short<Highest, 1>(x, c, N, out, seen); break;
            case 2: t = taq_short<Highest, 2>(x, c, N, out, seen); break;
            case 3: t = taq_short<Highest, 3>(x, c, N, out, seen); break;
            case 4: t = taq_short<Highest, 4>(x, c, N, out, seen); break;
            case 5: t = taq_short<Highest, 5>(x, c, N, out, seen); break;
            case 6: t = taq_short<Highest, 6>(x, c, N, out, seen); break;
            case 7: t = taq_short<Highest, 7>(x, c, N, out, seen); break;
            default: t = taq_short<Highest, 8>(x, c, N, out, seen); break;
        }
        nans |= seen;
        // The values the steps did not check, and the bars they left.
        const int32_t checked_from = t > 0 ? N - 1 : len, checked_to = t > 0 ? N - 1 + t : len;
        for (j = 0; j + 4 <= checked_from; j += 4) {
            const Double4 q = load4(x + j);
            nans |= q != q;
        }
        for (; j < checked_from; ++j) any_nan |= x[j] != x[j];
        for (j = checked_to; j < len; ++j) any_nan |= x[j] != x[j];
        for (; t < c; ++t) {
            double r = Highest ? -inf : inf;
            for (int32_t k = t; k < t + N; ++k) r = keep(r, x[k]);
            out[t] = r;
        }
    } else if (K == 2) {  // N = 2 or 3: from the values themselves
        for (; j + 4 <= len; j += 4) {
            const Double4 q = load4(x + j);
            nans |= q != q;
        }
        for (; j < len; ++j) any_nan |= x[j] != x[j];
        for (; t + 4 <= c; t += 4)
            store(out + t, keep(keep(load4(x + t), load4(x + t + 1)),
                                keep(load4(x + N - 2 + t), load4(x + N - 1 + t))));
        for (; t < c; ++t) out[t] = keep(keep(x[t], x[t + 1]), keep(x[N - 2 + t], x[N - 1 + t]));
    } else {
        // a[j] = the extreme of the H bars that end at j, H = 2 or 4 to begin with, doubled up to K / 2.
        int32_t H = K == 4 ? 2 : 4;
        if (H == 2) {
            for (j = 1; j + 4 <= len; j += 4) {
                const Double4 q = load4(x + j);
                nans |= q != q;
                store(a + j, keep(load4(x + j - 1), q));
            }
            any_nan = x[0] != x[0];
            for (; j < len; ++j) {
                any_nan |= x[j] != x[j];
                a[j] = keep(x[j - 1], x[j]);
            }
        } else {
            for (j = 3; j + 4 <= len; j += 4) {
                const Double4 q = load4(x + j);
                nans |= q != q;
                store(a + j, keep(keep(load4(x + j - 3), load4(x + j - 2)), keep(load4(x + j - 1), q)));
            }
            any_nan = x[0] != x[0] || x[1] != x[1] || x[2] != x[2];
            for (; j < len; ++j) {
                any_nan |= x[j] != x[j];
                a[j] = keep(keep(x[j - 3], x[j - 2]), keep(x[j - 1], x[j]));
            }
        }
        for (; 2 * H < K; H *= 2) {
            for (j = 2 * H - 1; j + 4 <= len; j += 4) store(b + j, keep(load4(a + j - H), load4(a + j)));
            for (; j < len; ++j) b[j] = keep(a[j - H], a[j]);
            double* s = a;
            a = b;
            b = s;
        }
        // The window ending at N-1+t: the K bars ending at K-1+t, then the K bars ending at N-1+t,
        // each the two halves of H bars.
        const double* e = a + (K - 1);
        const double* l = a + (N - 1);
        for (; t + 4 <= c; t += 4)
            store(out + t, keep(keep(load4(e + t - H), load4(e + t)), keep(load4(l + t - H), load4(l + t))));
        for (; t < c; ++t) out[t] = keep(keep(e[t - H], e[t]), keep(l[t - H], l[t]));
    }
    any_nan |= (nans[0] | nans[1] | nans[2] | nans[3]) != 0;
    if (!any_nan) return;
    double run = Highest ? -inf : inf;
    int32_t last = -N;  // the latest NaN so far
    for (j = 0; j < len; ++j) {
        run = keep(run, x[j]);
        if (x[j] != x[j]) last = j;
        if (j >= N - 1 && j - last < N) out[j - (N - 1)] = run;
    }
}

TV_INLINE void taq_body(const double* high, const double* low, double* up, double* mid, double* down,
                        int32_t count, int32_t N, double* a, double* b) noexcept {
    for (int32_t i = 0; i < count && i < N - 1; ++i) up[i] = mid[i] = down[i] = nan;
    for (int64_t c0 = N - 1; c0 < count; c0 += taq_chunk) {
        const int32_t i = static_cast<int32_t>(c0);
        const int32_t c = count - i < taq_chunk ? count - i : taq_chunk;
        taq_extremes<true>(high + (i - N + 1), c, N, up + i, a, b);
        taq_extremes<false>(low + (i - N + 1), c, N, down + i, a, b);
        int32_t t = i;
        for (; t + 4 <= i + c; t += 4) store(mid + t, (load4(down + t) + load4(up + t)) * splat4(0.5));
        for (; t < i + c; ++t) mid[t] = (down[t] + up[t]) * 0.5;
    }
}
const auto taq_form = dispatch::choose<taq_body>();

}  // namespace

void taq_kernel(const double* high, const double* low, double* up, double* mid, double* down,
                int32_t count, uint16_t N) {
    if (N == 0) {
        // Every window is empty: the scan's starting values stay.
        for (int32_t i = 0; i < count; ++i) {
            up[i] = -inf;
            down[i] = inf;
            mid[i] = (inf + -inf) * 0.5;
        }
        return;
    }
    if (N == 1) {
        for (int32_t i = 0; i < count; ++i) {
            up[i] = high[i];
            down[i] = low[i];
            mid[i] = (low[i] + high[i]) * 0.5;
        }
        return;
    }
    // Two level buffers of a chunk and its window: on the stack for the usual periods.
    const size_t len = static_cast<size_t>(taq_chunk) + N;
    constexpr size_t on_stack = taq_chunk + 512;
    double stack[2 * on_stack];
    std::unique_ptr<double[]> heap;
    double* a = stack;
    if (len > on_stack) {
        heap.reset(new double[2 * len]);
        a = heap.get();
    }
    taq_form(high, low, up, mid, down, count, N, a, a + len);
}

}  // namespace talvex
