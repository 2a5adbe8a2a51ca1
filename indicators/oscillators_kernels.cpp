// Kernels of CCI, KDJ, WR, MFI and RSI: the typical price against its mean deviation, the close
// within the window's high-low range, the money flow ratio and the ratio of averaged moves.
#include <cmath>
#include <limits>
#include <memory>

#include "indicators/oscillators_kernels.h"
#include "indicators/running_mean.h"
#include "primitives/dispatch.h"
#include "primitives/kernels.h"
#include "primitives/period_runs.h"
#include "primitives/recurrences.h"
#include "primitives/vectors.h"
#include "primitives/window_sums.h"

namespace talvex {

namespace {

// ---- window extremes inside a kernel's own pass -------------------------------------------------

// Windows of up to this many bars take their extremes by the defined scan itself, four bars side by
// side in vector lanes, inside the kernel's one pass: P - 1 comparisons per bar, fewer than a
// separate blocked pass plus the memory of its results while P is small. Longer windows use
// hhv_kernel and llv_kernel.
constexpr int32_t scan_max = 24;

// Of two window extremes, the later one only when strictly higher (lower): ties keep the earlier.
template <bool Highest>
TV_INLINE Double4 later_if_better(Double4 later, Double4 earlier) noexcept {
    if (Highest) return later > earlier ? later : earlier;
    return later < earlier ? later : earlier;
}

// The highest (lowest) value of the windows of P bars ending at bars i .. i+3, i >= P - 1, lane by
// lane, as the defined scan: from -inf (+inf), each value oldest first replaces the current one
// only when strictly greater (less), so NaN never does and ties keep the earliest value. The window
// is cut into four consecutive stretches, each scanned oldest first in its own chain so that their
// comparisons overlap; joining them oldest first, each later stretch's extreme replacing the
// earlier ones' only when strictly better, gives the very value of one scan, ties included.
template <bool Highest>
TV_INLINE Double4 extreme4(const double* v, int32_t i, int32_t P) noexcept {
    const double* w = v + (i - P + 1);
    const int32_t q = P / 4, r = P % 4;  // the last r stretches hold q + 1 values, the others q
    const double *s0 = w, *s1 = w + q, *s2 = w + 2 * q + (r > 2), *s3 = w + 3 * q + (r > 1) + (r > 2);
    Double4 a0 = splat4(Highest ? -inf : inf), a1 = a0, a2 = a0, a3 = a0;
    for (int32_t t = 0; t < q; ++t) {
        a0 = later_if_better<Highest>(load4(s0 + t), a0);
        a1 = later_if_better<Highest>(load4(s1 + t), a1);
        a2 = later_if_better<Highest>(load4(s2 + t), a2);
        a3 = later_if_better<Highest>(load4(s3 + t), a3);
    }
    if (r > 2) a1 = later_if_better<Highest>(load4(s1 + q), a1);
    if (r > 1) a2 = later_if_better<Highest>(load4(s2 + q), a2);
    if (r > 0) a3 = later_if_better<Highest>(load4(s3 + q), a3);
    return later_if_better<Highest>(later_if_better<Highest>(a3, a2), later_if_better<Highest>(a1, a0));
}
TV_INLINE Double4 highest4(const double* v, int32_t i, int32_t P) noexcept { return extreme4<true>(v, i, P); }
TV_INLINE Double4 lowest4(const double* v, int32_t i, int32_t P) noexcept { return extreme4<false>(v, i, P); }
// The same scan over the partial window of bar i (the window is cut at bar 0).
TV_INLINE double highest1(const double* v, int32_t i, int32_t P) noexcept {
    double best = -inf;
    for (int32_t t = i - P + 1 > 0 ? i - P + 1 : 0; t <= i; ++t) best = v[t] > best ? v[t] : best;
    return best;
}
TV_INLINE double lowest1(const double* v, int32_t i, int32_t P) noexcept {
    double best = inf;
    for (int32_t t = i - P + 1 > 0 ? i - P + 1 : 0; t <= i; ++t) best = v[t] < best ? v[t] : best;
    return best;
}

// ---- KDJ ----------------------------------------------------------------------------------------

// The two averages of KDJ, advanced one bar: sma_kernel's steps with weight 1, both seeded with NaN
// so that bar 0 takes k = rsv and d = k, as defined. With a weight of 2 on the previous value
// (M1 = M2 = 3, the defaults) prev + prev is the product 2 * prev to the bit and one step quicker
// on the division chain, which bounds this kernel.
template <bool Doubled>
struct KdjChain {
    SmaStep ks, ds;
    double kv = nan, dv = nan;
    KdjChain(int32_t M1, int32_t M2) : ks(M1, 1), ds(M2, 1) {}
    static TV_INLINE double next(const SmaStep& s, double prev, double x) noexcept {
        if (Doubled) return std::isnan(prev) ? x : ((prev + prev) + s.m * x) / s.d;
        return s(prev, x);
    }
    TV_INLINE void step(int32_t i, double rsv, double* k, double* d, double* j) noexcept {
        kv = next(ks, kv, rsv);
        dv = next(ds, dv, kv);
        k[i] = kv;
        d[i] = dv;
        j[i] = kv * 3 - (dv + dv);
    }
};

TV_INLINE double rsv_of(double c, double ll, double hh) noexcept { return ((c - ll) / (hh - ll)) * 100; }

// One pass for 2 <= N <= scan_max: the extremes of four bars in lanes and their raw values, then
// the four steps of the averages; the lanes of the next four bars overlap the division chain.
template <bool Doubled>
TV_INLINE void kdj_scan_body(const double* close, const double* high, const double* low, double* k,
                             double* d, double* j, int32_t count, int32_t N, int32_t M1,
                             int32_t M2) noexcept {
    KdjChain<Doubled> c(M1, M2);
    int32_t i = 0;
    for (; i < count && i < N - 1; ++i)
        c.step(i, rsv_of(close[i], lowest1(low, i, N), highest1(high, i, N)), k, d, j);
    const Double4 hundred = splat4(100.0);
    for (; i + 4 <= count; i += 4) {
        const Double4 ll = lowest4(low, i, N), hh = highest4(high, i, N);
        const Double4 r = ((load4(close + i) - ll) / (hh - ll)) * hundred;
        c.step(i, r[0], k, d, j);
        c.step(i + 1, r[1], k, d, j);
        c.step(i + 2, r[2], k, d, j);
        c.step(i + 3, r[3], k, d, j);
    }
    for (; i < count; ++i) c.step(i, rsv_of(close[i], lowest1(low, i, N), highest1(high, i, N)), k, d, j);
}
const auto kdj_scan_doubled = dispatch::choose<kdj_scan_body<true>>();
const auto kdj_scan_plain = dispatch::choose<kdj_scan_body<false>>();

// Other periods: the shared extremes first, the lowest low built in j and the highest high in d;
// each bar reads them before it overwrites them.
template <bool Doubled>
void kdj_shared(const double* close, const double* high, const double* low, double* k, double* d,
                double* j, int32_t count, int32_t N, int32_t M1, int32_t M2) noexcept {
    llv_kernel(low, j, count, N);
    hhv_kernel(high, d, count, N);
    KdjChain<Doubled> c(M1, M2);
    for (int32_t i = 0; i < count; ++i) c.step(i, rsv_of(close[i], j[i], d[i]), k, d, j);
}

// ---- WR -----------------------------------------------------------------------------------------

TV_INLINE double wr_of(double c, double hh, double ll) noexcept { return ((hh - c) * 100) / (hh - ll); }

// One period in one pass for 2 <= P <= scan_max.
TV_INLINE void wr_scan_body(const double* close, const double* high, const double* low, double* w,
                            int32_t count, int32_t P) noexcept {
    int32_t i = 0;
    for (; i < count && i < P - 1; ++i) w[i] = wr_of(close[i], highest1(high, i, P), lowest1(low, i, P));
    const Double4 hundred = splat4(100.0);
    for (; i + 4 <= count; i += 4) {
        const Double4 hh = highest4(high, i, P), ll = lowest4(low, i, P);
        store(w + i, ((hh - load4(close + i)) * hundred) / (hh - ll));
    }
    for (; i < count; ++i) w[i] = wr_of(close[i], highest1(high, i, P), lowest1(low, i, P));
}
const auto wr_scan = dispatch::choose<wr_scan_body>();

// ---- MFI ----------------------------------------------------------------------------------------

TV_INLINE double typical(double c, double h, double l) noexcept { return ((c + h) + l) / 3; }
TV_INLINE double mfi_of(double pos, double neg) noexcept { return 100 - 100 / ((pos / neg) + 1); }

// The typical prices of CCI and MFI, four bars at a time.
TV_INLINE void typical_prices_body(const double* close, const double* high, const double* low, double* tp,
                                   int32_t count) noexcept {
    const Double4 three = splat4(3.0);
    int32_t i = 0;
    for (; i + 4 <= count; i += 4) store(tp + i, ((load4(close + i) + load4(high + i)) + load4(low + i)) / three);
    for (; i < count; ++i) tp[i] = typical(close[i], high[i], low[i]);
}
const auto typical_prices = dispatch::choose<typical_prices_body>();

constexpr int32_t mfi_block = 1024;  // bars whose flows one block keeps
constexpr int32_t mfi_lead = 128;      // bars of flows formed ahead of the windows that sum them

// The bars [first, count) whose windows are full (first >= N >= 1), in blocks of B bars: the flows
// of a block's windows go into pf and nf (B + N doubles each), each window is summed afresh in
// lanes, sixteen bars at a time, and the flows are formed a stretch ahead of the sums, a group at a
// time between them, so that the divisions of the typical prices overlap the sums' additions. A
// flow enters the positive or the negative sum, 0.0 where it enters neither: adding 0.0 to a sum
// that starts at +0.0 leaves its bits unchanged (it never becomes -0.0), as skipping does.
TV_INLINE void mfi_full_body(const double* close, const double* high, const double* low,
                             const double* vol, double* out, int32_t first, int32_t count, int32_t N,
                             int32_t B, double* pf, double* nf) noexcept {
    const Double4 hundred = splat4(100.0), one = splat4(1.0), zero = splat4(0.0), three = splat4(3.0);
    for (int32_t s = first; s < count; s += B) {
        const int32_t e = count - s < B ? count : s + B;
        const int32_t lo = s - N + 1;  // first bar of the first window, >= 1
        // pf[q] and nf[q] are bar lo + q; bar i's window is pf[i - s .. i - s + N - 1].
        const int32_t span = e - lo;
        int32_t q = 0;  // flows formed for [0, q)
        double before = typical(close[lo - 1], high[lo - 1], low[lo - 1]);  // the bar before q
        Double4 prior = splat4(before);
        auto flows_to = [&](int32_t to) TV_INLINE_LAMBDA {
            to = to < span ? to : span;
            for (; q + 4 <= to; q += 4) {
                const int32_t t = lo + q;
                const Double4 now = ((load4(close + t) + load4(high + t)) + load4(low + t)) / three;
                const Double4 prev = __builtin_shufflevector(prior, now, 3, 4, 5, 6);
                const Double4 f = now * load4(vol + t);
                store(pf + q, now > prev ? f : zero);
                store(nf + q, now < prev ? f : zero);
                prior = now;
            }
            if (to < span) return;
            before = prior[3];
            for (; q < span; ++q) {
                const int32_t t = lo + q;
                const double now = typical(close[t], high[t], low[t]), f = now * vol[t];
                pf[q] = now > before ? f : 0.0;
                nf[q] = now < before ? f : 0.0;
                before = now;
            }
        };
        flows_to(N + 16 + mfi_lead);
        int32_t i = s;
        for (; i + 16 <= e; i += 16) {
            flows_to(i - s + N + 16 + mfi_lead);
            prefetch_for_write(out + i);
            prefetch_for_write(out + i + 8);
            const double *a = pf + (i - s), *b = nf + (i - s);
            Double4 p0 = zero, p1 = zero, p2 = zero, p3 = zero, n0 = zero, n1 = zero, n2 = zero, n3 = zero;
            for (int32_t t = 0; t < N; ++t) {
                p0 += load4(a + t);
                p1 += load4(a + t + 4);
                p2 += load4(a + t + 8);
                p3 += load4(a + t + 12);
                n0 += load4(b + t);
                n1 += load4(b + t + 4);
                n2 += load4(b + t + 8);
                n3 += load4(b + t + 12);
            }
            store(out + i, hundred - hundred / ((p0 / n0) + one));
            store(out + i + 4, hundred - hundred / ((p1 / n1) + one));
            store(out + i + 8, hundred - hundred / ((p2 / n2) + one));
            store(out + i + 12, hundred - hundred / ((p3 / n3) + one));
        }
        flows_to(span);
        for (; i + 4 <= e; i += 4) {
            const double *a = pf + (i - s), *b = nf + (i - s);
            Double4 p = zero, n = zero;
            for (int32_t t = 0; t < N; ++t) {
                p += load4(a + t);
                n += load4(b + t);
            }
            store(out + i, hundred - hundred / ((p / n) + one));
        }
        for (; i < e; ++i) {
            const double *a = pf + (i - s), *b = nf + (i - s);
            double p = 0.0, n = 0.0;
            for (int32_t t = 0; t < N; ++t) {
                p += a[t];
                n += b[t];
            }
            out[i] = mfi_of(p, n);
        }
    }
}
const auto mfi_full = dispatch::choose<mfi_full_body>();

// ---- CCI ----------------------------------------------------------------------------------------

constexpr int32_t cci_vecs = 4;              // vectors of four bars whose windows are summed side by side
constexpr int32_t cci_group = 4 * cci_vecs;  // bars per group
constexpr int32_t cci_lead = 256;            // bars of typical prices formed at a time, ahead of their use

// CCI for 2 <= N <= count in one pass over groups of bars: the rolling mean (ma_kernel's running sum,
// built in out) runs one group ahead of the mean deviations, so that the running sum's chain
// overlaps the deviations' additions; each group then sums the absolute deviations of its windows
// from their own bar's mean in vector lanes, oldest first from 0.0, as avedev_kernel does, and forms
// the index from them. The groups start at a multiple of four bars, where the mean stores its
// vectors, and the typical prices are formed a stretch ahead: a group's loads then never straddle
// stores still on their way to the cache. tp holds count doubles.
TV_INLINE void cci_body(const double* close, const double* high, const double* low, double* out,
                        int32_t count, int32_t N, double* tp) noexcept {
    const double p = static_cast<double>(N);
    const Double4 thousand = splat4(1000.0), fifteen = splat4(15.0);
    RunningMean mean(tp, out, N);  // NaN before bar N-1, as the index is there
    int32_t typed = 0;             // tp holds bars [0, typed)
    auto type_to = [&](int32_t e) TV_INLINE_LAMBDA {
        e = e < count ? e : count;
        if (typed >= e) return;
        typical_prices_body(close + typed, high + typed, low + typed, tp + typed, e - typed);
        typed = e;
    };
    auto one = [&](int32_t i) TV_INLINE_LAMBDA {
        const double mi = out[i];
        double sd = 0.0;
        for (int32_t k = i - N + 1; k <= i; ++k) sd += std::fabs(tp[k] - mi);
        out[i] = ((tp[i] - mi) * 1000) / ((sd / p) * 15);
    };
    int32_t i = N - 1;
    const int32_t aligned = (i + 3) & ~3;
    type_to(aligned + 2 * cci_group + cci_lead);
    mean.to(aligned < count ? aligned : count);
    for (; i < aligned && i < count; ++i) one(i);
    for (; i + cci_group <= count; i += cci_group) {
        if (typed < i + 2 * cci_group + cci_lead / 2) type_to(typed + cci_lead);
        prefetch_for_write(out + i);
        prefetch_for_write(out + i + 8);
        mean.to(i + 2 * cci_group < count ? i + 2 * cci_group : count);
        const double* w = tp + (i - N + 1);
        Double4 m[cci_vecs], sum[cci_vecs];
        #pragma GCC unroll 8
        for (int j = 0; j < cci_vecs; ++j) {
            m[j] = load4(out + i + 4 * j);
            sum[j] = splat4(0.0);
        }
        for (int32_t k = 0; k < N; ++k)
            #pragma GCC unroll 8
            for (int j = 0; j < cci_vecs; ++j) sum[j] += runs::abs4(load4(w + k + 4 * j) - m[j]);
        #pragma GCC unroll 8
        for (int j = 0; j < cci_vecs; ++j) {
            const Double4 ad = sum[j] / p;
            store(out + i + 4 * j, ((load4(tp + i + 4 * j) - m[j]) * thousand) / (ad * fifteen));
        }
    }
    type_to(count);
    mean.to(count);
    for (; i < count; ++i) one(i);
}
const auto cci_form = dispatch::choose<cci_body>();

// out[i] = ((tp[i] - m[i]) * 1000) / (ad[i] * 15) for from <= i < count, the mean m read from out.
TV_INLINE void cci_index_body(const double* tp, const double* ad, double* out, int32_t from,
                              int32_t count) noexcept {
    const Double4 thousand = splat4(1000.0), fifteen = splat4(15.0);
    int32_t i = from;
    for (; i + 4 <= count; i += 4)
        store(out + i, ((load4(tp + i) - load4(out + i)) * thousand) / (load4(ad + i) * fifteen));
    for (; i < count; ++i) out[i] = ((tp[i] - out[i]) * 1000) / (ad[i] * 15);
}
const auto cci_index = dispatch::choose<cci_index_body>();

// ---- RSI ----------------------------------------------------------------------------------------

// The six averages advance together: the upward and the absolute average of N1 and N2 side by side
// in one four-lane vector, those of N3 in a two-lane one (element-wise IEEE arithmetic, so each lane
// has the bits of its own sma_kernel), so the divisions of the chains share two instructions. The
// restart after a NaN is taken only on a bar that needs it, off the division chain. The divider
// bounds this kernel: the ratios of a group of four bars are divided four lanes at a time, one
// period per bar during the next group, so that they fill the divider's gaps between the chains'
// divisions instead of holding up the chains.
TV_INLINE void rsi_body(const double* close, double* r1, double* r2, double* r3, int32_t count,
                        int32_t N1, int32_t N2, int32_t N3) noexcept {
    const SmaStep s1(N1, 1), s2(N2, 1), s3(N3, 1);
    const Double4 wa = {s1.w, s1.w, s2.w, s2.w}, ma = {s1.m, s1.m, s2.m, s2.m}, da = {s1.d, s1.d, s2.d, s2.d};
    const Double2 wb = splat2(s3.w), mb = splat2(s3.m), db = splat2(s3.d);
    // Bar 0 has no move. Its upward and absolute moves are NaN so that both averages start from
    // the moves of bar 1, as the formula language starts an average at its first valid value.
    Double4 pa = splat4(nan);
    Double2 pb = splat2(nan);
    r1[0] = r2[0] = r3[0] = nan;
    auto advance = [&](int32_t i) {
        const double mv = close[i] - close[i - 1];
        const double up = mv > 0 ? mv : 0, ab = std::fabs(mv);  // a NaN move is no upward move
        const Double4 xa = {up, ab, up, ab};
        const Double2 xb = {up, ab};
        Double4 na = (wa * pa + ma * xa) / da;
        Double2 nb = (wb * pb + mb * xb) / db;
        if (__builtin_expect(std::isnan(((pa[0] + pa[1]) + (pa[2] + pa[3])) + (pb[0] + pb[1])), 0)) {
            na = pa != pa ? xa : na;  // per lane: restart after a NaN
            nb = pb != pb ? xb : nb;
        }
        pa = na;
        pb = nb;
    };
    // up[g][p][q] and ab[g][p][q]: the averages of period p at bar q of group g (two groups in turn).
    double up[2][3][4], ab[2][3][4];
    double* const rs[3] = {r1, r2, r3};
    const Double4 hundred = splat4(100.0);
    auto ratios = [&](int g, int p, int32_t at) {
        store(rs[p] + at, (load4(up[g][p]) / load4(ab[g][p])) * hundred);
    };
    int32_t i = 1, last = -1;  // last: the first bar of the group whose ratios are pending
    int g = 0;
    for (; i + 4 <= count; i += 4, g ^= 1) {
        for (int q = 0; q < 4; ++q) {
            advance(i + q);
            up[g][0][q] = pa[0], ab[g][0][q] = pa[1];
            up[g][1][q] = pa[2], ab[g][1][q] = pa[3];
            up[g][2][q] = pb[0], ab[g][2][q] = pb[1];
            if (q < 3 && last >= 0) ratios(g ^ 1, q, last);
        }
        last = i;
    }
    if (last >= 0)
        for (int p = 0; p < 3; ++p) ratios(g ^ 1, p, last);
    for (; i < count; ++i) {
        advance(i);
        r1[i] = (pa[0] / pa[1]) * 100;
        r2[i] = (pa[2] / pa[3]) * 100;
        r3[i] = (pb[0] / pb[1]) * 100;
    }
}
const auto rsi_form = dispatch::choose<rsi_body>();

}  // namespace

void cci_kernel(const double* close, const double* high, const double* low, double* out,
                int32_t count, int32_t N) {
    auto tp = scratch(count);
    if (N >= 2 && N <= count) return cci_form(close, high, low, out, count, N, tp.get());
    auto ad = scratch(count);
    typical_prices(close, high, low, tp.get(), count);
    // The mean is built in out; avedev_kernel forms the same mean again for its deviations.
    ma_kernel(tp.get(), out, count, N);
    avedev_kernel(tp.get(), ad.get(), count, N);
    int32_t i = 0;
    for (; i < count && i < N - 1; ++i) out[i] = nan;
    cci_index(tp.get(), ad.get(), out, i, count);
}

void kdj_kernel(const double* close, const double* high, const double* low, double* k, double* d,
                double* j, int32_t count, int32_t N, int32_t M1, int32_t M2) noexcept {
    if (count < 1) return;
    const bool doubled = M1 == 3 && M2 == 3;
    if (N >= 2 && N <= scan_max)
        (doubled ? kdj_scan_doubled : kdj_scan_plain)(close, high, low, k, d, j, count, N, M1, M2);
    else
        (doubled ? kdj_shared<true> : kdj_shared<false>)(close, high, low, k, d, j, count, N, M1, M2);
}

void wr_kernel(const double* close, const double* high, const double* low, double* wr1,
               double* wr2, int32_t count, int32_t N, int32_t N1) {
    const int32_t periods[2] = {N, N1};
    double* outs[2] = {wr1, wr2};
    std::unique_ptr<double[]> ll;
    for (int r = 0; r < 2; ++r) {
        double* w = outs[r];
        const int32_t P = periods[r];
        if (P >= 2 && P <= scan_max) {
            wr_scan(close, high, low, w, count, P);
            continue;
        }
        // The highest high is built in the result, the lowest low in one scratch buffer.
        if (!ll) ll = scratch(count);
        hhv_kernel(high, w, count, P);
        llv_kernel(low, ll.get(), count, P);
        for (int32_t i = 0; i < count; ++i) w[i] = wr_of(close[i], w[i], ll[i]);
    }
}

void mfi_kernel(const double* close, const double* high, const double* low, const double* vol,
                double* out, int32_t count, int32_t N) {
    if (count < 1) return;
    out[0] = nan;
    if (N < 1) {
        // Every window is empty: 0 / 0.
        for (int32_t i = 1; i < count; ++i) out[i] = mfi_of(0.0, 0.0);
        return;
    }
    // Bars 1 to N-1: the window is cut at bar 1, so the sums grow from the left.
    const int32_t partial = N < count ? N : count;
    double pos = 0.0, neg = 0.0, prev = typical(close[0], high[0], low[0]);
    for (int32_t i = 1; i < partial; ++i) {
        const double tp = typical(close[i], high[i], low[i]);
        const double f = tp * vol[i];
        if (tp > prev) pos = f + pos;
        if (tp < prev) neg = neg + f;
        prev = tp;
        out[i] = mfi_of(pos, neg);
    }
    if (partial == count) return;
    // Blocks of at least N bars, so that forming a block's flows costs at most twice their number.
    const int64_t want = N > mfi_block ? N : mfi_block;
    const int32_t B = static_cast<int32_t>(want < count - N ? want : count - N);
    auto pf = scratch(B + N), nf = scratch(B + N);
    mfi_full(close, high, low, vol, out, N, count, N, B, pf.get(), nf.get());
}

void rsi_kernel(const double* close, double* r1, double* r2, double* r3, int32_t count,
                uint16_t N1, uint16_t N2, uint16_t N3) noexcept {
    if (count == 0) return;
    rsi_form(close, r1, r2, r3, count, N1, N2, N3);
}

}  // namespace talvex
