// Parabolic SAR (a rising/falling state machine with an accelerating factor) and RSRS (the least-
// squares slope of HIGH on LOW, standardised over the last M slopes and weighted by its R²).
#include <cmath>
#include <limits>
#include <memory>

#include "indicators/sar_rsrs_kernels.h"
#include "primitives/window_sums.h"
#include "primitives/kernels.h"
#include "primitives/vectors.h"

namespace talvex {

namespace {
inline double min2(double a, double b) { return a < b ? a : b; }  // a NaN in either gives b
inline double max2(double a, double b) { return a > b ? a : b; }
}  // namespace

void sar_kernel(const double* H, const double* L, double* out, int32_t n, uint16_t start, uint16_t stepstart,
                uint16_t step, uint16_t maxstep) {
    const int32_t f = start ? start : 1;
    const double af0 = stepstart / 100.0, afstep = step / 100.0, afmax = maxstep / 100.0;
    if (n < f) {
        for (int32_t i = 0; i < n; ++i) out[i] = nan;
        return;
    }
    for (int32_t i = 0; i < f - 1; ++i) out[i] = nan;
    out[f - 1] = L[0];
    bool rising = true;
    double ep = H[0], af = af0, prev = L[0];
    for (int32_t i = f; i < n; ++i) {
        // A new extreme is chosen without a branch (it comes at random); the trend's direction and
        // the reversals are rare turns, left as branches.
        const double hi = H[i], lo = L[i];
        double sar;
        if (rising) {
            const Mask extreme = gt(hi, ep);
            af = choose(extreme, min2(af + afstep, afmax), af);
            ep = choose(extreme, hi, ep);
            const double u = (ep - prev) * af + prev;
            // With both lows numbers, min2(L[i-1], min2(lo, u)) equals min2(min2(L[i-1], lo), u)
            // operand for operand (ties and zeros included), and the inner minimum waits for no u.
            const double w = L[i - 1] == L[i - 1] && lo == lo ? min2(min2(L[i - 1], lo), u)
                                                              : min2(L[i - 1], min2(lo, u));
            sar = prev > w ? prev : w;
            if (sar > lo) {
                // A broken rise restarts from its old extreme, moved toward the low unless the
                // previous high was that extreme: the defined, asymmetric reversal.
                const double old = ep;
                sar = H[i - 1] == old ? old : old + (lo - old) * af0;
                rising = false;
                ep = lo;
                af = af0;
            }
        } else {
            const Mask extreme = gt(ep, lo);
            af = choose(extreme, min2(af + afstep, afmax), af);
            ep = choose(extreme, lo, ep);
            const double u = (ep - prev) * af + prev;
            const double x = H[i - 1] == H[i - 1] && hi == hi ? max2(max2(H[i - 1], hi), u)  // as above
                                                              : max2(H[i - 1], max2(hi, u));
            sar = x > prev ? prev : x;
            if (hi > sar) {
                sar = min2(lo, L[i - 1]);
                rising = true;
                ep = hi;
                af = af0;
            }
        }
        out[i] = sar;
        prev = sar;
    }
}

void rsrs_kernel(int32_t n, double* out, const double* low, const double* high, uint16_t N, uint16_t M) {
    const int32_t c = N ? N : 1;
    // A value needs M >= 1 slopes and c + M - 1 bars. With M = 0 every bar is NaN and nothing is
    // fitted: the standardisation's windows would be empty, and the first one would end before bar 0.
    const bool scores = M >= 1 && n - M >= c - 1;
    std::unique_ptr<double[]> beta(scores ? new double[static_cast<size_t>(n)] : nullptr);
    if (!scores) {
        for (int32_t i = 0; i < n; ++i) out[i] = nan;
        return;
    }
    // The windows are read straight from LOW (x) and HIGH (y); the R² of bar e waits in out[e].
    for (int32_t e = c - 1; e < n; ++e) {
        const double* x = low + (e - c + 1);
        const double* y = high + (e - c + 1);
        double coef[2];
        fit_line(x, y, c, coef);
        beta[e] = coef[1];
        out[e] = r_squared_kernel(x, y, c, coef[0], coef[1]);
    }
    const int32_t first = c + M - 2;  // the first bar with M slopes behind it
    for (int32_t i = 0; i < first; ++i) out[i] = nan;
    const double dM = static_cast<double>(M);
    const double* b = beta.get();
    lane_sums<1>(
        first, n, M, [&](int32_t t, double* v) { v[0] = b[t]; },
        [&](int32_t k, const double* sum) {
            const double mean = sum[0] / dM;
            double tot = 0.0;
            for (int32_t t = k - M + 1; t <= k; ++t) tot += std::pow(b[t] - mean, 2.0);
            const double sd = std::pow(tot / dM, 0.5);
            out[k] = ((b[k] - mean) / sd) * out[k];
        });
}

}  // namespace talvex
