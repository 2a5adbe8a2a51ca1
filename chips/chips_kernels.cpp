// Chip distribution kernels: WINNER's profit share at a price (one price, or one per bar) and COST's
// price at a profit share, by bisection on that share, rounded to the tick.
#include "chips/chips_kernels.h"
#include "primitives/dispatch.h"
#include "primitives/vectors.h"

#include <cfloat>
#include <cmath>
#if defined(__x86_64__)
#include <immintrin.h>
#endif
#include <memory>


namespace talvex {

namespace {

// F_k(p): the fraction of a bar's chips costing less than p, the distribution function of a
// triangle on [lo, h] peaking at a. The cases are exclusive in the order written; comparisons with
// a NaN price are false, so it falls to 0. (Branches beat selects here: a price mostly lies above
// or below whole runs of bars, so they predict well and skip the division.)
TV_INLINE double below_share(double h, double lo, double a, double p) noexcept {
    if (p >= h) return 1.0;
    if (a >= p && p > lo) {
        const double d = p - lo;
        return (d * d) / ((h - lo) * (a - lo));
    }
    if (p > a && p < h) {
        const double d = h - p;
        return 1.0 - (d * d) / ((h - lo) * (h - a));
    }
    return 0.0;
}

// Decays the weights of bars 0..i-1 by bar i's turnover, sets bar i's own weight to its volume and
// returns the sum of the weights 0..i, added in ascending order.
inline double decay_weights(double* w, const int64_t* V, const double* TR, uint32_t i) noexcept {
    const double keep = 1.0 - TR[i];
    double W = 0.0;
    for (uint32_t k = 0; k < i; ++k) {
        w[k] *= keep;
        W += w[k];
    }
    w[i] = static_cast<double>(V[i]);
    return W + w[i];
}

}  // namespace

double winner_ratio_kernel(const double* H, const double* L, const double* w, double W, const double* AVG,
                           double p, uint32_t m) noexcept {
    double below = 0.0;
    for (uint32_t k = 0; k < m; ++k) below += w[k] * below_share(H[k], L[k], AVG[k], p);
    return below / W;
}

void winner_kernel(const double* H, const double* L, const int64_t* V, const double* TR, const double* AVG,
                   double p, double* out, uint32_t l) noexcept {
    if (l == 0) return;
    // held is the weight of all chips, below that of the chips costing less than p; both decay by
    // each later bar's turnover, so one pass carries them.
    double held = static_cast<double>(V[0]);
    double below = static_cast<double>(V[0]) * below_share(H[0], L[0], AVG[0], p);
    out[0] = below / held;
    for (uint32_t i = 1; i < l; ++i) {
        const double keep = 1.0 - TR[i];
        const double v = static_cast<double>(V[i]);
        held = held * keep + v;
        below = below * keep + v * below_share(H[i], L[i], AVG[i], p);
        out[i] = below / held;
    }
}

namespace {

// winner_checked_kernel. The checks take four bars a vector, in the slack of the totals' chains,
// whose latency sets the pace; what they pass is narrower than what the call's steps pass (a NaN
// turnover, a sum of 0 or below: left to the steps).
TV_INLINE void winner_checked_body(const double* H, const double* L, const int64_t* V, const double* TR, double p,
                                   double* out, uint32_t l, bool* clean) noexcept {
    const Double4 zero = splat4(0.0), one = splat4(1.0), half = splat4(0.5);
    const Double4 big = splat4(DBL_MAX), tiny = splat4(4 * DBL_MIN);
    auto good = zero == zero;
    if (l == 0) {
        *clean = true;
        return;
    }
    // Bar 0 starts the totals, the others decay them; the average halved as numpy's (H + L) / 2 is.
    const auto look = [&](uint32_t i) TV_INLINE_LAMBDA {
        const double h = H[i], lo = L[i], t = TR[i], sum = h + lo, m = sum * 0.5;
        return t >= 0.0 && t <= 1.0 && sum >= 4 * DBL_MIN && sum <= DBL_MAX && m <= h && m >= lo;
    };
    bool ok = look(0);
    uint64_t signs = static_cast<uint64_t>(V[0]);
    double held = static_cast<double>(V[0]);
    double below = held * below_share(H[0], L[0], (H[0] + L[0]) * 0.5, p);
    out[0] = below / held;
    const auto step = [&](uint32_t i) TV_INLINE_LAMBDA {
        const double h = H[i], lo = L[i], keep = 1.0 - TR[i], v = static_cast<double>(V[i]);
        signs |= static_cast<uint64_t>(V[i]);
        held = held * keep + v;
        below = below * keep + v * below_share(h, lo, (h + lo) * 0.5, p);
        out[i] = below / held;
    };
    uint32_t i = 1;
    for (; i + 4 <= l; i += 4) {
        const Double4 h = load4(H + i), lo = load4(L + i), t = load4(TR + i);
        const Double4 sum = h + lo, m = sum * half;
        // Turnovers in [0, 1]; sums finite, positive and large enough to halve exactly; the average
        // inside the bar's range.
        good &= (t >= zero) & (t <= one) & (sum >= tiny) & (sum <= big) & (m <= h) & (m >= lo);
        step(i), step(i + 1), step(i + 2), step(i + 3);
    }
    ok &= (good[0] & good[1] & good[2] & good[3]) != 0;
    for (; i < l; ++i) ok &= look(i), step(i);
    *clean = ok && (signs >> 63) == 0;
}
const auto winner_checked_form = dispatch::choose<winner_checked_body>();

}  // namespace

bool winner_checked_kernel(const double* H, const double* L, const int64_t* V, const double* TR, double p,
                           double* out, uint32_t l) noexcept {
    bool clean;
    winner_checked_form(H, L, V, TR, p, out, l, &clean);
    return clean;
}

namespace {

// The share of each lane's price below bar k's chips, four prices at once, by below_share's cases
// and arithmetic lane by lane. Only where some price lies inside the bar's range are the middle
// cases and their division worked out (rarely: a price mostly lies above or below whole runs of bars).
TV_INLINE Double4 below_shares(double h, double lo, double a, Double4 p) noexcept {
    const Double4 H4 = splat4(h), L4 = splat4(lo), A4 = splat4(a);
    const Double4 one = splat4(1.0), zero = splat4(0.0);
    const auto above = p >= H4;
    const auto inside = (p > L4) & (p < H4);
    if (!(inside[0] | inside[1] | inside[2] | inside[3])) return above ? one : zero;
    const auto rising = (A4 >= p) & (p > L4);
    const auto falling = (p > A4) & (p < H4);
    const Double4 d = rising ? p - L4 : H4 - p;
    const Double4 den = rising ? splat4((h - lo) * (a - lo)) : splat4((h - lo) * (h - a));
    const Double4 q = (d * d) / den;
    return above ? one : rising ? q : falling ? one - q : zero;
}

// Bars i .. i+3 side by side, one lane each, over the weights of bars 0 .. i-1: the sum of the chips
// below the lane's price p[g] and (Series) the sum of all chips, with the weights then stored as
// they stand at bar i+3. The bars' sums are independent chains that run together, where one bar's
// ascending sums would wait on each addition. Each weight goes through the same multiplications in
// the same order as bar by bar: lane g of a bar's vector is its weight at bar i-1 decayed by the
// keeps of bars i .. i+g one after another (a lane multiplied by 1 is unchanged), so lane 3 is its
// weight at bar i+3. Each lane adds the weights of bars 0 .. i-1 in ascending order; the callers add
// the group's own bars after them.
// The keeps (1 - turnover) of bars i .. i+3 as lane factors: lane g is decayed by those of bars
// i .. i+g, one after another, and multiplied by 1 (unchanged) for the others.
struct FourKeeps {
    Double4 k0, k1, k2, k3;
    TV_INLINE explicit FourKeeps(const double* TR, uint32_t i) noexcept {
        const double a = 1.0 - TR[i], b = 1.0 - TR[i + 1], c = 1.0 - TR[i + 2], d = 1.0 - TR[i + 3];
        k0 = splat4(a), k1 = Double4{1.0, b, b, b}, k2 = Double4{1.0, 1.0, c, c}, k3 = Double4{1.0, 1.0, 1.0, d};
    }
    // A weight at bar i-1 as it stands at bars i .. i+3.
    TV_INLINE Double4 decay(double w) const noexcept { return ((splat4(w) * k0) * k1 * k2) * k3; }
};

template <bool Series>
void four_bars(const double* H, const double* L, const double* AVG, const double* TR, const double* p4, double* w,
               uint32_t i, double* W, double* below) noexcept {
    const FourKeeps keep(TR, i);
    const Double4 p = load4(p4);
    Double4 sum = splat4(0.0), sum_below = sum;
    for (uint32_t k = 0; k < i; ++k) {
        const Double4 wk = keep.decay(w[k]);
        if (Series) {
            w[k] = wk[3];
            sum += wk;
        }
        sum_below += wk * below_shares(H[k], L[k], AVG[k], p);
    }
    if (Series) store(W, sum);
    store(below, sum_below);
}

#if TV_DISPATCH_AVX2
// The same by hand for AVX2: the bar's values broadcast from memory, and the test for a price inside
// its range a movemask.
template <bool Series>
TV_AVX2 void four_bars_avx2(const double* H, const double* L, const double* AVG, const double* TR,
                            const double* p4, double* w, uint32_t i, double* W, double* below) noexcept {
    const double k1 = 1.0 - TR[i + 1], k2 = 1.0 - TR[i + 2], k3 = 1.0 - TR[i + 3];
    const __m256d keep0 = _mm256_set1_pd(1.0 - TR[i]), keep1 = _mm256_setr_pd(1.0, k1, k1, k1);
    const __m256d keep2 = _mm256_setr_pd(1.0, 1.0, k2, k2), keep3 = _mm256_setr_pd(1.0, 1.0, 1.0, k3);
    const __m256d one = _mm256_set1_pd(1.0), zero = _mm256_setzero_pd();
    const __m256d p = _mm256_loadu_pd(p4);
    __m256d sum = zero, sum_below = zero;
    for (uint32_t k = 0; k < i; ++k) {
        __m256d wk = _mm256_mul_pd(_mm256_broadcast_sd(w + k), keep0);
        wk = _mm256_mul_pd(_mm256_mul_pd(_mm256_mul_pd(wk, keep1), keep2), keep3);
        if (Series) {
            _mm_storeh_pd(w + k, _mm256_extractf128_pd(wk, 1));
            sum = _mm256_add_pd(sum, wk);
        }
        const __m256d h = _mm256_broadcast_sd(H + k), lo = _mm256_broadcast_sd(L + k);
        const __m256d above = _mm256_cmp_pd(p, h, _CMP_GE_OQ);
        const __m256d over_low = _mm256_cmp_pd(p, lo, _CMP_GT_OQ), under_high = _mm256_cmp_pd(p, h, _CMP_LT_OQ);
        __m256d share;
        if (_mm256_movemask_pd(_mm256_and_pd(over_low, under_high))) {
            const __m256d a = _mm256_broadcast_sd(AVG + k);
            const __m256d rising = _mm256_and_pd(_mm256_cmp_pd(a, p, _CMP_GE_OQ), over_low);
            const __m256d falling = _mm256_and_pd(_mm256_cmp_pd(p, a, _CMP_GT_OQ), under_high);
            const __m256d range = _mm256_sub_pd(h, lo);
            const __m256d d = _mm256_blendv_pd(_mm256_sub_pd(h, p), _mm256_sub_pd(p, lo), rising);
            const __m256d den = _mm256_blendv_pd(_mm256_mul_pd(range, _mm256_sub_pd(h, a)),
                                                 _mm256_mul_pd(range, _mm256_sub_pd(a, lo)), rising);
            const __m256d q = _mm256_div_pd(_mm256_mul_pd(d, d), den);
            share = _mm256_and_pd(falling, _mm256_sub_pd(one, q));
            share = _mm256_blendv_pd(_mm256_blendv_pd(share, q, rising), one, above);
        } else {
            share = _mm256_and_pd(above, one);
        }
        sum_below = _mm256_add_pd(sum_below, _mm256_mul_pd(wk, share));
    }
    if (Series) _mm256_storeu_pd(W, sum);
    _mm256_storeu_pd(below, sum_below);
}
#endif

using FourBars = void (*)(const double*, const double*, const double*, const double*, const double*, double*,
                          uint32_t, double*, double*) noexcept;
template <bool Series>
FourBars four_bars_form() noexcept {
#if TV_DISPATCH_AVX2
    return dispatch::choose<FourBars>(four_bars_avx2<Series>, four_bars<Series>);
#else
    return four_bars<Series>;
#endif
}
const FourBars series_four = four_bars_form<true>();
const FourBars below_four = four_bars_form<false>();

// The sums of all chips at bars i .. i+3 over the weights of bars 0 .. i-1, lanes as in four_bars.
TV_INLINE void weight_sums_four(const double* TR, const double* w, uint32_t i, double* W) noexcept {
    const FourKeeps keep(TR, i);
    Double4 sum = splat4(0.0);
    for (uint32_t k = 0; k < i; ++k) sum += keep.decay(w[k]);
    store(W, sum);
}
const auto weight_sums_four_form = dispatch::choose<weight_sums_four>();

}  // namespace

void winner_series_kernel(const double* H, const double* L, const int64_t* V, const double* TR,
                          const double* AVG, const double* PRICE, double* out, uint32_t l) {
    std::unique_ptr<double[]> w(new double[l]);
    uint32_t i = 0;
    for (; i + 4 <= l; i += 4) {
        double W[4], below[4];
        series_four(H, L, AVG, TR, PRICE + i, w.get(), i, W, below);
        // The group's own bars: bar i+j's chips count from bar i+j on, at first with its volume.
        for (uint32_t j = 0; j < 4; ++j) {
            const uint32_t k = i + j;
            double wk = static_cast<double>(V[k]);
            for (uint32_t g = j; g < 4; ++g) {
                if (g > j) wk *= 1.0 - TR[i + g];
                W[g] += wk;
                below[g] += wk * below_share(H[k], L[k], AVG[k], PRICE[i + g]);
            }
            w[k] = wk;
        }
        for (uint32_t g = 0; g < 4; ++g) out[i + g] = below[g] / W[g];
    }
    for (; i < l; ++i) {
        // The decay, the weight sum and the share's numerator in one sweep: each bar's weight is
        // final for bar i once decayed, and the two sums run left to right as in the separate steps.
        const double keep = 1.0 - TR[i];
        const double p = PRICE[i];
        double W = 0.0, below = 0.0;
        for (uint32_t k = 0; k < i; ++k) {
            const double wk = w[k] * keep;
            w[k] = wk;
            W += wk;
            below += wk * below_share(H[k], L[k], AVG[k], p);
        }
        const double wi = static_cast<double>(V[i]);
        w[i] = wi;
        W += wi;
        below += wi * below_share(H[i], L[i], AVG[i], p);
        out[i] = below / W;
    }
}

namespace {

// COST's bisection of one bar, a step at a time, so that four bars can take their steps together.
struct Bisection {
    double g, lo, hi, mid = nan, x = nan;
    bool open = false;

    // Bar's share g, the lowest LOW and highest HIGH so far, and the tick.
    Bisection(double share, double bottom, double top, double radio) : g(share), lo(bottom), hi(top) {
        if (g >= 1.0) {
            x = top;
        } else if (g <= 0.0) {
            x = nan;
        } else if (hi - lo <= radio) {
            x = (lo + hi) * 0.5;
        } else {
            open = true;
        }
    }
    // The next price whose share is wanted, or false when the search is over. Where adjacent doubles
    // lie more than a tick apart (or the sum overflows) the interval stops shrinking: a midpoint
    // equal to the one before ends the search.
    bool next() {
        if (!open) return false;
        const double m = (lo + hi) * 0.5;
        if (m == mid) {
            open = false;
            x = mid;
            return false;
        }
        mid = m;
        return true;
    }
    // Halve by the share r at mid (a NaN g or share compares false and keeps the lower half); the
    // answer is the last midpoint once the interval is no wider than a tick.
    void take(double r, double radio) {
        if (g >= r) lo = mid;
        else hi = mid;
        if (hi - lo <= radio) {
            open = false;
            x = mid;
        }
    }
};

// The lowest LOW and highest HIGH so far taken on by one bar (a tie keeps the one before).
inline void extend(double& bottom, double& top, double lo, double h) noexcept {
    if (h > top) top = h;
    if (lo < bottom) bottom = lo;
}

}  // namespace

void cost_kernel(const double* H, const double* L, const int64_t* V, const double* TR, const double* AVG,
                 const double* WINPER, double* out, uint32_t l, double radio) {
    const double scale = radio == 0.01 ? 100.0 : 1000.0;
    std::unique_ptr<double[]> w(new double[l]);
    double top = -inf, bottom = inf;
    uint32_t i = 0;
    // Four bars at a time: their weight sums, then their bisections step by step together, each
    // share over the weights as they stand at its bar (four_bars), then the weights moved on to the
    // group's last bar.
    for (; i + 4 <= l; i += 4) {
        double keep[4], W[4], own[4][4];  // own[j][g]: the weight of bar i+j at bar i+g, g >= j
        for (int g = 0; g < 4; ++g) keep[g] = 1.0 - TR[i + g];
        weight_sums_four_form(TR, w.get(), i, W);
        for (int j = 0; j < 4; ++j) {
            double wk = static_cast<double>(V[i + j]);
            for (int g = j; g < 4; ++g) {
                if (g > j) wk *= keep[g];
                own[j][g] = wk;
                W[g] += wk;
            }
        }
        double bottoms[4], tops[4];
        for (int g = 0; g < 4; ++g) {
            extend(bottom, top, L[i + g], H[i + g]);
            bottoms[g] = bottom, tops[g] = top;
        }
        Bisection b[4] = {{WINPER[i], bottoms[0], tops[0], radio}, {WINPER[i + 1], bottoms[1], tops[1], radio},
                          {WINPER[i + 2], bottoms[2], tops[2], radio}, {WINPER[i + 3], bottoms[3], tops[3], radio}};
        for (;;) {
            double p[4], below[4];
            bool on[4], any = false;
            for (int g = 0; g < 4; ++g) {
                on[g] = b[g].next();
                p[g] = on[g] ? b[g].mid : nan;  // a finished bar's lane: a NaN price, all shares 0
                any |= on[g];
            }
            if (!any) break;
            below_four(H, L, AVG, TR, p, w.get(), i, nullptr, below);
            for (int j = 0; j < 4; ++j)
                for (int g = j; g < 4; ++g)
                    below[g] += own[j][g] * below_share(H[i + j], L[i + j], AVG[i + j], p[g]);
            for (int g = 0; g < 4; ++g)
                if (on[g]) b[g].take(below[g] / W[g], radio);
        }
        for (int g = 0; g < 4; ++g) out[i + g] = std::round(b[g].x * scale) / scale;
        for (uint32_t k = 0; k < i; ++k) w[k] = ((w[k] * keep[0]) * keep[1]) * keep[2] * keep[3];
        for (int j = 0; j < 4; ++j) w[i + j] = own[j][3];
    }
    for (; i < l; ++i) {
        const double W = decay_weights(w.get(), V, TR, i);
        extend(bottom, top, L[i], H[i]);
        Bisection b(WINPER[i], bottom, top, radio);
        while (b.next()) b.take(winner_ratio_kernel(H, L, w.get(), W, AVG, b.mid, i + 1), radio);
        out[i] = std::round(b.x * scale) / scale;
    }
}

}  // namespace talvex
