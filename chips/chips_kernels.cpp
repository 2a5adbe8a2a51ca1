// Chip distribution kernels: WINNER's profit share at a price (one price, or one per bar) and COST's
// price at a profit share, by bisection on that share, rounded to the tick.
#include "chips/chips_kernels.h"
#include "primitives/dispatch.h"
#include "primitives/vectors.h"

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
inline double below_share(double h, double lo, double a, double p) noexcept {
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

// Bars i .. i+3 of winner_series_kernel side by side, one lane each. Their sums are independent
// chains that run together, where one bar's ascending sums would wait on each addition. Each weight
// goes through the same multiplications in the same order as bar by bar: lane g of a bar's vector is
// its weight decayed by the keeps of bars i .. i+g one after another (a lane multiplied by 1 is
// unchanged), and lane 3, its weight at bar i+3, is kept. Each lane's sums add the weights of bars
// 0 .. i-1 in ascending order; the group's own bars follow one lane at a time.
void winner_series_four(const double* H, const double* L, const double* AVG, const double* TR,
                                  const double* PRICE, double* w, uint32_t i, double* W,
                                  double* below) noexcept {
    const double k0 = TR[i], k1 = TR[i + 1], k2 = TR[i + 2], k3 = TR[i + 3];
    const Double4 keep0 = splat4(1.0 - k0), keep1 = {1.0, 1.0 - k1, 1.0 - k1, 1.0 - k1};
    const Double4 keep2 = {1.0, 1.0, 1.0 - k2, 1.0 - k2}, keep3 = {1.0, 1.0, 1.0, 1.0 - k3};
    const Double4 p = load4(PRICE + i);
    Double4 sum = splat4(0.0), sum_below = sum;
    for (uint32_t k = 0; k < i; ++k) {
        const Double4 wk = ((splat4(w[k]) * keep0) * keep1 * keep2) * keep3;
        w[k] = wk[3];
        sum += wk;
        sum_below += wk * below_shares(H[k], L[k], AVG[k], p);
    }
    store(W, sum);
    store(below, sum_below);
}

#if TV_DISPATCH_AVX2
// The same by hand for AVX2: the bar's values broadcast from memory, and the test for a price inside
// its range a movemask.
TV_AVX2 void winner_series_four_avx2(const double* H, const double* L, const double* AVG, const double* TR,
                                     const double* PRICE, double* w, uint32_t i, double* W,
                                     double* below) noexcept {
    const double k1 = 1.0 - TR[i + 1], k2 = 1.0 - TR[i + 2], k3 = 1.0 - TR[i + 3];
    const __m256d keep0 = _mm256_set1_pd(1.0 - TR[i]), keep1 = _mm256_setr_pd(1.0, k1, k1, k1);
    const __m256d keep2 = _mm256_setr_pd(1.0, 1.0, k2, k2), keep3 = _mm256_setr_pd(1.0, 1.0, 1.0, k3);
    const __m256d one = _mm256_set1_pd(1.0), zero = _mm256_setzero_pd();
    const __m256d p = _mm256_loadu_pd(PRICE + i);
    __m256d sum = zero, sum_below = zero;
    for (uint32_t k = 0; k < i; ++k) {
        __m256d wk = _mm256_mul_pd(_mm256_broadcast_sd(w + k), keep0);
        wk = _mm256_mul_pd(_mm256_mul_pd(_mm256_mul_pd(wk, keep1), keep2), keep3);
        _mm_storeh_pd(w + k, _mm256_extractf128_pd(wk, 1));
        sum = _mm256_add_pd(sum, wk);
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
    _mm256_storeu_pd(W, sum);
    _mm256_storeu_pd(below, sum_below);
}
#endif

using SeriesFour = void (*)(const double*, const double*, const double*, const double*, const double*, double*,
                            uint32_t, double*, double*) noexcept;
#if TV_DISPATCH_AVX2
const SeriesFour winner_series_four_form = dispatch::choose<SeriesFour>(winner_series_four_avx2, winner_series_four);
#else
const SeriesFour winner_series_four_form = winner_series_four;
#endif

}  // namespace

void winner_series_kernel(const double* H, const double* L, const int64_t* V, const double* TR,
                          const double* AVG, const double* PRICE, double* out, uint32_t l) {
    std::unique_ptr<double[]> w(new double[l]);
    uint32_t i = 0;
    for (; i + 4 <= l; i += 4) {
        double W[4], below[4];
        winner_series_four_form(H, L, AVG, TR, PRICE, w.get(), i, W, below);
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

void cost_kernel(const double* H, const double* L, const int64_t* V, const double* TR, const double* AVG,
                 const double* WINPER, double* out, uint32_t l, double radio) {
    const double scale = radio == 0.01 ? 100.0 : 1000.0;
    std::unique_ptr<double[]> w(new double[l]);
    double top = -inf, bottom = inf;
    for (uint32_t i = 0; i < l; ++i) {
        const double W = decay_weights(w.get(), V, TR, i);
        if (H[i] > top) top = H[i];
        if (L[i] < bottom) bottom = L[i];
        const double g = WINPER[i];
        double x;
        if (g >= 1.0) {
            x = top;
        } else if (g <= 0.0) {
            x = nan;
        } else {
            double lo = bottom, hi = top;
            if (hi - lo <= radio) {
                x = (lo + hi) * 0.5;
            } else {
                // Halve until the interval is no wider than a tick; the answer is the last midpoint.
                // Where adjacent doubles lie more than a tick apart (or the sum overflows) the
                // interval stops shrinking: a midpoint equal to the one before ends the search.
                double mid = nan;
                for (;;) {
                    const double next = (lo + hi) * 0.5;
                    if (next == mid) break;
                    mid = next;
                    // A NaN g or share compares false and keeps the lower half.
                    if (g >= winner_ratio_kernel(H, L, w.get(), W, AVG, mid, i + 1)) lo = mid;
                    else hi = mid;
                    if (hi - lo <= radio) break;
                }
                x = mid;
            }
        }
        out[i] = std::round(x * scale) / scale;
    }
}

}  // namespace talvex
