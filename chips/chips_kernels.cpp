// Chip distribution kernels: WINNER's profit share at a price (one price, or one per bar) and COST's
// price at a profit share, by bisection on that share, rounded to the tick.
#include "chips/chips_kernels.h"
#include "primitives/vectors.h"

#include <cmath>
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

void winner_series_kernel(const double* H, const double* L, const int64_t* V, const double* TR,
                          const double* AVG, const double* PRICE, double* out, uint32_t l) {
    std::unique_ptr<double[]> w(new double[l]);
    for (uint32_t i = 0; i < l; ++i) {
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
