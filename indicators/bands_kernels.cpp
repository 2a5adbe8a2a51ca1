// Kernels of ATR, BOLL, BOLL_M, KTN and TAQ: the true range and its mean, standard-deviation bands
// around a rolling mean, a channel around the average typical price and the high-low channel.
#include <cmath>
#include <cstring>
#include <memory>

#include "indicators/bands_kernels.h"
#include "primitives/window_sums.h"
#include "primitives/dispatch.h"
#include "primitives/kernels.h"
#include "primitives/vectors.h"
#include "primitives/window_extremes.h"

namespace talvex {

namespace {

constexpr int32_t atr_chunk = 256;  // bars whose true ranges, then means, one step forms

// The true range of a bar from its previous close pc (a NaN pc loses every comparison, leaving
// high - low).
TV_INLINE double true_range(double pc, double high, double low) noexcept {
    const double a = std::fabs(pc - high), b = high - low;
    const double u = a > b ? a : b, c = std::fabs(pc - low);
    return c > u ? c : u;
}

// The true range of bars i .. i+3, i >= 1, by the same operations.
TV_INLINE Double4 true_range4(const double* close, const double* high, const double* low, int32_t i) noexcept {
    auto fabs4 = [](Double4 x) {
        using Bits = decltype(x != x);
        return reinterpret_cast<Double4>(reinterpret_cast<Bits>(x) & ~reinterpret_cast<Bits>(splat4(-0.0)));
    };
    const Double4 pc = load4(close + i - 1), h = load4(high + i), l = load4(low + i);
    const Double4 a = fabs4(pc - h), b = h - l, c = fabs4(pc - l);
    const Double4 u = a > b ? a : b;
    return c > u ? c : u;
}

// The sum of the true ranges of bars i - P + 1 .. i, formed afresh.
TV_INLINE double window_total(const double* tr, int32_t i, int32_t P) noexcept {
    double sum = 0.0;
    for (int32_t k = i - P + 1; k <= i; ++k) sum += tr[k];
    return sum;
}

// ATR for P >= 2 and P - 1 < count. ma_kernel's running sum is one addition per bar in a chain; the
// true ranges of the next chunk of bars and the divisions of the previous one, four bars at a
// time, are interleaved with it so that they take none of its time.
TV_INLINE void atr_body(const double* close, const double* high, const double* low, double* tr, double* atr,
                        int32_t count, int32_t P) noexcept {
    const double p = static_cast<double>(P);
    auto fresh = [&](int32_t i) { return window_total(tr, i, P); };
    tr[0] = true_range(nan, high[0], low[0]);  // bar 0 has no previous close
    int32_t ranged = 1;  // true ranges formed for bars before this one
    auto ranges_to = [&](int32_t to) {
        for (; ranged + 4 <= to; ranged += 4) store(tr + ranged, true_range4(close, high, low, ranged));
        for (; ranged < to; ++ranged) tr[ranged] = true_range(close[ranged - 1], high[ranged], low[ranged]);
    };
    auto chunk_end = [&](int32_t i) { return count - i < atr_chunk ? count : i + atr_chunk; };
    ranges_to(chunk_end(P));
    for (int32_t i = 0; i < P - 1; ++i) atr[i] = nan;
    double run = atr[P - 1] = fresh(P - 1);
    int32_t divided = P - 1;  // atr holds the means before this bar, the running sums from it
    for (int32_t i = P; i < count;) {
        const int32_t end = chunk_end(i), next_end = chunk_end(end);
        const double before = run;
        int32_t j = i;
        for (; j + 4 <= end; j += 4) {
            prefetch_for_write(atr + j);
            prefetch_for_write(tr + ranged);
            if (ranged + 4 <= next_end) {
                store(tr + ranged, true_range4(close, high, low, ranged));
                ranged += 4;
            }
            if (divided + 4 <= i) {
                store(atr + divided, load4(atr + divided) / splat4(p));
                divided += 4;
            }
            #pragma GCC unroll 4
            for (int32_t k = j; k < j + 4; ++k) atr[k] = run = run + (tr[k] - tr[k - P]);
        }
        for (; j < end; ++j) atr[j] = run = run + (tr[j] - tr[j - P]);
        // A NaN sum stays NaN under the updates, so the plain updates are the rule until the sum
        // is NaN; a chunk where it is gets the rule bar by bar.
        if (std::isnan(run)) {
            run = before;
            for (j = i; j < end; ++j) atr[j] = run = std::isnan(run) ? fresh(j) : run + (tr[j] - tr[j - P]);
        }
        ranges_to(next_end);
        i = end;
    }
    for (; divided + 4 <= count; divided += 4) store(atr + divided, load4(atr + divided) / splat4(p));
    for (; divided < count; ++divided) atr[divided] = atr[divided] / p;
}
const auto atr_form = dispatch::choose<atr_body>();

#if defined(__SSE2__)
// From this many bars on (five arrays of 6 MiB), ATR's two results cannot stay in cache for whoever
// reads them next, and writing them around the cache (no read of their lines before the write) saves
// memory traffic; on shorter series the cached stores were as fast or faster (measured from 2^17).
constexpr int32_t atr_stream_from = 3 << 18;

// Asks for the cache line 4 KiB past p for reading (an integer address: it may lie past the end).
TV_INLINE void prefetch_ahead(const double* p) noexcept {
    __builtin_prefetch(reinterpret_cast<const void*>(reinterpret_cast<uintptr_t>(p) + 512 * sizeof(double)), 0);
}

// Writes four doubles at p, 16-byte aligned, around the cache.
TV_INLINE void stream4(double* p, Double4 x) noexcept {
    _mm_stream_pd(p, __m128d{x[0], x[1]});
    _mm_stream_pd(p + 2, __m128d{x[2], x[3]});
}

// ATR for P >= 2 and a long series whose results are 16-byte aligned alike: atr_body's steps, each
// mean divided as its sum is formed and both results streamed out of registers. The true range
// leaving the window is formed again from the inputs (still in cache) rather than read back from
// tr, which the streaming stores left only in memory.
TV_INLINE void atr_stream_body(const double* close, const double* high, const double* low, double* tr, double* atr,
                               int32_t count, int32_t P) noexcept {
    const double p = static_cast<double>(P);
    auto fresh = [&](int32_t i) { return window_total(tr, i, P); };
    tr[0] = true_range(nan, high[0], low[0]);  // bar 0 has no previous close
    for (int32_t i = 1; i < P; ++i) tr[i] = true_range(close[i - 1], high[i], low[i]);
    for (int32_t i = 0; i < P - 1; ++i) atr[i] = nan;
    double run = fresh(P - 1);
    atr[P - 1] = run / p;
    // One bar by the rule: a NaN sum is summed afresh, any other is updated.
    auto step = [&](int32_t j) {
        tr[j] = true_range(close[j - 1], high[j], low[j]);
        run = std::isnan(run) ? fresh(j) : run + (tr[j] - tr[j - P]);
        atr[j] = run / p;
    };
    int32_t j = P;
    // Bar j - P must have a previous close for true_range4, and the stores must be aligned.
    for (; j < count && (j <= P || reinterpret_cast<uintptr_t>(atr + j) % 16 != 0); ++j) step(j);
    for (; j + atr_chunk <= count; j += atr_chunk) {
        const double before = run;
        for (int32_t k = j; k < j + atr_chunk; k += 4) {
            prefetch_ahead(close + k), prefetch_ahead(high + k), prefetch_ahead(low + k);
            const Double4 t = true_range4(close, high, low, k);
            const Double4 d = t - true_range4(close, high, low, k - P);
            const double r0 = run + d[0], r1 = r0 + d[1], r2 = r1 + d[2];
            run = r2 + d[3];
            stream4(tr + k, t);
            stream4(atr + k, Double4{r0, r1, r2, run} / splat4(p));
        }
        // A NaN sum stays NaN under the updates, so the plain updates are the rule until the sum
        // is NaN; a chunk where it is gets the rule bar by bar, over what was streamed.
        if (std::isnan(run)) {
            run = before;
            for (int32_t k = j; k < j + atr_chunk; ++k) {
                run = std::isnan(run) ? fresh(k) : run + (tr[k] - tr[k - P]);
                atr[k] = run / p;
            }
        }
    }
    for (; j < count; ++j) step(j);
    _mm_sfence();  // the streamed stores reach memory before another thread reads the results
}
const auto atr_stream_form = dispatch::choose<atr_stream_body>();
#endif

}  // namespace

void atr_kernel(const double* close, const double* high, const double* low, double* tr, double* atr,
                int32_t count, int32_t period, bool read_back) {
#if defined(__SSE2__)
    const bool aligned_alike = (reinterpret_cast<uintptr_t>(tr) - reinterpret_cast<uintptr_t>(atr)) % 16 == 0;
    if (period >= 2 && count >= atr_stream_from && aligned_alike && !read_back) {
        atr_stream_form(close, high, low, tr, atr, count, period);
        return;
    }
#endif
    if (period >= 2 && period - 1 < count) {
        atr_form(close, high, low, tr, atr, count, period);
        return;
    }
    for (int32_t i = 0; i < count; ++i) tr[i] = true_range(i >= 1 ? close[i - 1] : nan, high[i], low[i]);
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

// s[j] lane e = 0.0 + w[4j+e] + w[4j+e+1] + ... + w[4j+e+P-1]: the fresh sums of the windows of P
// bars that start at w[0] .. w[boll_lanes-1], each added oldest first.
TV_INLINE void group_sums(const double* w, int32_t P, Double4* s) noexcept {
    #pragma GCC unroll 8
    for (int32_t j = 0; j < boll_vecs; ++j) s[j] = splat4(0.0);
    for (int32_t k = 0; k < P; ++k)
        #pragma GCC unroll 8
        for (int32_t j = 0; j < boll_vecs; ++j) s[j] += load4(w + k + 4 * j);
}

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
    int32_t i = P - 1;
    Double4 s[boll_vecs], m[boll_vecs];  // the group's window sums and their means
    if (i + boll_lanes <= count) {
        group_sums(close + (i - P + 1), P, s);
        #pragma GCC unroll 8
        for (int32_t j = 0; j < boll_vecs; ++j) m[j] = s[j] / p;
    }
    // The previous group's square roots and divisions are placed in two parts between the thirds of
    // this group's loop, so that the divider works while the additions go on.
    double var[boll_lanes], runs[boll_lanes];
    int32_t pending = -1;  // the first bar of the group whose bands are still to be formed
    auto finish = [&](int32_t from, int32_t to) {
        if (pending < 0) return;
        #pragma GCC unroll 8
        for (int32_t k = from; k < to; k += 2) {
            const Double2 sd = sqrt2(load2(var + k)), mean = Double2{runs[k], runs[k + 1]} / splat2(p);
            store(mid + pending + k, mean);
            store(ub + pending + k, (sd + sd) + mean);
            store(lb + pending + k, mean - (sd + sd));
        }
    };
    for (; i + boll_lanes <= count; i += boll_lanes) {
        for (int32_t k = 0; k < boll_lanes; k += 8) {
            prefetch_for_write(mid + i + k);
            prefetch_for_write(ub + i + k);
            prefetch_for_write(lb + i + k);
        }
        const double* w = close + (i - P + 1);
        double fresh[boll_lanes];  // this group's window sums
        Double4 q[boll_vecs], next[boll_vecs];
        #pragma GCC unroll 8
        for (int32_t j = 0; j < boll_vecs; ++j) {
            store(fresh + 4 * j, s[j]);
            q[j] = next[j] = splat4(0.0);
        }
        const bool ahead = i + 2 * boll_lanes <= count;
        const double* wn = w + boll_lanes;
        auto steps = [&](int32_t from, int32_t to) {
            if (ahead) {
                for (int32_t k = from; k < to; ++k)
                    #pragma GCC unroll 8
                    for (int32_t j = 0; j < boll_vecs; ++j) {
                        next[j] += load4(wn + k + 4 * j);
                        const Double4 d = load4(w + k + 4 * j) - m[j];
                        q[j] += d * d;
                    }
            } else {
                for (int32_t k = from; k < to; ++k)
                    #pragma GCC unroll 8
                    for (int32_t j = 0; j < boll_vecs; ++j) {
                        const Double4 d = load4(w + k + 4 * j) - m[j];
                        q[j] += d * d;
                    }
            }
        };
        steps(0, P / 3);
        finish(0, boll_lanes / 2);
        steps(P / 3, 2 * P / 3);
        finish(boll_lanes / 2, boll_lanes);
        steps(2 * P / 3, P);
        #pragma GCC unroll 8
        for (int32_t j = 0; j < boll_vecs; ++j) {
            s[j] = next[j];
            m[j] = next[j] / p;
            store(var + 4 * j, q[j] / splat4(c));
        }
        // A NaN sum stays NaN under the updates, so the plain updates are the rule until a sum is
        // NaN, and a group where one is gets the rule bar by bar.
        int32_t l0 = 0;
        if (i == P - 1) {  // the first window: its sum is formed from 0.0
            runs[0] = run = fresh[0];
            l0 = 1;
        }
        const double before = run;
        #pragma GCC unroll 32
        for (int32_t l = l0; l < boll_lanes; ++l) runs[l] = run = run + (close[i + l] - close[i + l - P]);
        if (std::isnan(run)) {
            run = before;
            for (int32_t l = l0; l < boll_lanes; ++l)
                runs[l] = run = std::isnan(run) ? fresh[l] : run + (close[i + l] - close[i + l - P]);
        }
        pending = i;
    }
    finish(0, boll_lanes);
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

namespace {

constexpr int32_t boll_m_chunk = 256;       // bars whose deviations one pass forms, then averages
constexpr int32_t boll_m_max_period = 999;  // the periods BOLL_M passes: its buffer fits the stack

// BOLL_M for 2 <= P <= boll_m_max_period, chunk by chunk: the window means and squared deviations
// of a chunk's bars, then the means of those deviations, with the deviations of the P-1 bars
// before the chunk kept in front of its own (NaN before bar P-1, as the definition's windows that
// reach before bar 0 make them).
TV_INLINE void boll_m_body(const double* close, double* mid, double* ub, double* lb, int32_t count,
                           int32_t P) noexcept {
    const double p = static_cast<double>(P);
    mid[0] = ub[0] = lb[0] = nan;
    for (int32_t k = 1; k < count && k < P; ++k) mid[k] = ub[k] = lb[k] = nan;
    double d2[boll_m_max_period - 1 + boll_m_chunk];  // d2[t]: the deviation of bar k0 - (P-1) + t
    double m[boll_m_chunk];
    for (int32_t t = 0; t < P - 1; ++t) d2[t] = nan;
    // Output bar k+1 shows the window that ends at bar k.
    auto bands = [&](int32_t k, double mean, double v) {
        if (k + 1 >= count) return;
        const double sd = std::sqrt(v);
        mid[k + 1] = mean;
        ub[k + 1] = (sd + sd) + mean;
        lb[k + 1] = mean - (sd + sd);
    };
    for (int64_t c0 = P - 1; c0 < count; c0 += boll_m_chunk) {
        const int32_t k0 = static_cast<int32_t>(c0);
        const int32_t len = count - k0 < boll_m_chunk ? count - k0 : boll_m_chunk;
        double* dev = d2 + (P - 1);  // the chunk's own
        int32_t t = 0;
        for (; t + boll_lanes <= len; t += boll_lanes) {
            Double4 s[boll_vecs];
            group_sums(close + (k0 + t - P + 1), P, s);
            #pragma GCC unroll 8
            for (int32_t j = 0; j < boll_vecs; ++j) {
                const Double4 mean = s[j] / splat4(p), d = load4(close + k0 + t + 4 * j) - mean;
                store(m + t + 4 * j, mean);
                store(dev + t + 4 * j, d * d);
            }
        }
        for (; t < len; ++t) {
            const double* w = close + (k0 + t - P + 1);
            double sum = 0.0;
            for (int32_t k = 0; k < P; ++k) sum += w[k];
            m[t] = sum / p;
            dev[t] = (close[k0 + t] - m[t]) * (close[k0 + t] - m[t]);
        }
        for (t = 0; t + boll_lanes <= len; t += boll_lanes) {
            Double4 s[boll_vecs];
            group_sums(d2 + t, P, s);
            double v[boll_lanes];
            #pragma GCC unroll 8
            for (int32_t j = 0; j < boll_vecs; ++j) store(v + 4 * j, s[j] / splat4(p));
            const int32_t k = k0 + t;
            if (k + boll_lanes < count) {
                #pragma GCC unroll 8
                for (int32_t e = 0; e < boll_lanes; e += 2) {
                    const Double2 sd = sqrt2(load2(v + e)), mean = load2(m + t + e);
                    store(mid + k + 1 + e, mean);
                    store(ub + k + 1 + e, (sd + sd) + mean);
                    store(lb + k + 1 + e, mean - (sd + sd));
                }
            } else {
                for (int32_t e = 0; e < boll_lanes; ++e) bands(k + e, m[t + e], v[e]);
            }
        }
        for (; t < len; ++t) {
            double sum = 0.0;
            for (int32_t k = 0; k < P; ++k) sum += d2[t + k];
            bands(k0 + t, m[t], sum / p);
        }
        for (int32_t u = 0; u < P - 1; ++u) d2[u] = d2[len + u];
    }
}
const auto boll_m_form = dispatch::choose<boll_m_body>();

}  // namespace

void boll_m_kernel(const double* close, double* mid, double* ub, double* lb, int32_t count,
                   int32_t period) {
    if (count < 1) return;
    if (2 <= period && period <= boll_m_max_period) {
        boll_m_form(close, mid, ub, lb, count, period);
        return;
    }
    auto m = scratch(count), d2 = scratch(count), v = scratch(count);
    fresh_window_mean(close, m.get(), count, period);
    for (int32_t k = 0; k < count; ++k) d2[k] = (close[k] - m[k]) * (close[k] - m[k]);
    // The variance averages each bar's deviation from that bar's own mean, divisor period.
    fresh_window_mean(d2.get(), v.get(), count, period);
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
// max instruction, and without NaN it is associative and idempotent, so a window is the extreme of
// pieces that cover it (primitives/window_extremes.h), each step taking the later operand on ties.
// The bars whose window holds a NaN are then rewritten by the scan itself, run from the chunk's
// first window: it restarts at each NaN by its own rule.
template <bool Highest, class T>
TV_INLINE T keep_later(T earlier, T later) {
    if constexpr (Highest) return earlier > later ? earlier : later;
    else return earlier < later ? earlier : later;
}

// Bars per chunk. Small chunks keep the five streams (two inputs, three outputs) moving together
// through memory on long series; 512 and more were measurably slower at a million bars.
constexpr int32_t taq_chunk = 192;

// Whether high[0 .. len) or low[0 .. len) holds a NaN, both in one pass.
TV_INLINE bool has_nan(const double* high, const double* low, int32_t len) {
    auto nans = splat4(0.0) != splat4(0.0);
    int32_t j = 0;
    for (; j + 4 <= len; j += 4) {
        const Double4 h = load4(high + j), l = load4(low + j);
        nans |= (h != h) | (l != l);
    }
    bool any = (nans[0] | nans[1] | nans[2] | nans[3]) != 0;
    for (; j < len; ++j) any |= (high[j] != high[j]) | (low[j] != low[j]);
    return any;
}

// out[t] for the c bars whose windows of N >= 2 bars start at x[t]; a holds c + N - 1 doubles, b 2N.
// With `nans`, the windows that hold a NaN are then rewritten by the scan itself.
template <bool Highest>
TV_INLINE void taq_extremes(const double* x, int32_t c, int32_t N, double* out, double* a, double* b, bool nans) {
    auto keep = [](auto earlier, auto later) { return keep_later<Highest>(earlier, later); };
    const int32_t len = c + N - 1;
    window_extremes::windows(x, c, N, out, Highest ? -inf : inf, keep, a, b, b + N);
    if (!nans) return;
    double run = Highest ? -inf : inf;
    int32_t last = -N;  // the latest NaN so far
    for (int32_t j = 0; j < len; ++j) {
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
        const bool nans = has_nan(high + (i - N + 1), low + (i - N + 1), c + N - 1);
        taq_extremes<true>(high + (i - N + 1), c, N, up + i, a, b, nans);
        taq_extremes<false>(low + (i - N + 1), c, N, down + i, a, b, nans);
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
    // The groups of a chunk and its window, and two rows of N: on the stack for the usual periods.
    const size_t len = static_cast<size_t>(taq_chunk) + N;
    constexpr size_t on_stack = taq_chunk + 512;
    double stack[2 * on_stack];
    std::unique_ptr<double[]> heap;
    double* a = stack;
    if (len > on_stack) {
        heap.reset(new double[len + 2 * static_cast<size_t>(N)]);
        a = heap.get();
    }
    taq_form(high, low, up, mid, down, count, N, a, a + len);
}

}  // namespace talvex
