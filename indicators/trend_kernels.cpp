// Kernels of MACD, TRIX, BIAS, BIAS_QL, BBI, DFMA and DPO: exponential and rolling means of the
// close, their differences and fresh window means of the results.
#include <cmath>
#include <limits>

#include "indicators/trend_kernels.h"
#include "primitives/recurrences.h"
#include "primitives/window_sums.h"
#include "primitives/kernels.h"
#include "primitives/vectors.h"

namespace talvex {

namespace {


// std::round (halves away from zero, the sign of zero kept) without its library call: the part
// below 2^52 truncates exactly through a 64-bit integer, and the dropped fraction is exact.
inline double round_half_away(double x) noexcept {
    if (!(std::fabs(x) < 4503599627370496.0)) return x;  // whole already, infinite or NaN
    const double t = static_cast<double>(static_cast<int64_t>(x));
    const double f = x - t;
    // Without branches (the halves fall at random); a nonzero result has the sign of x anyway.
    const double step = static_cast<double>(static_cast<int>(f >= 0.5) - static_cast<int>(f <= -0.5));
    return std::copysign(t + step, x);
}

// Rounds to the nearest whole number of 1/h, halves away from zero, on the double product.
inline double round_to(double x, double h) noexcept { return round_half_away(h * x) / h; }

}  // namespace

void macd_kernel(const double* C, double* dif, double* dea, double* macd, int32_t n, int32_t SHORT,
                 int32_t LONG, int32_t MID, int32_t bit) noexcept {
    if (n < 1) return;
    // The fast, slow and signal averages advance together, each seeded with its first input.
    const EmaStep fast_step(SHORT), slow_step(LONG), mid_step(MID);
    const bool rounded = bit == 2 || bit == 3;
    const double h = bit == 2 ? 100.0 : 1000.0;
    double fast = C[0], slow = C[0], d = fast - slow, e = d;
    for (int32_t i = 0;;) {
        const double twice = (d - e) + (d - e);
        if (rounded) {
            // Doubled before rounding, so the rounded macd need not be twice the rounded
            // difference: the function's defined behaviour.
            macd[i] = round_to(twice, h);
            dif[i] = round_to(d, h);
            dea[i] = round_to(e, h);
        } else {
            macd[i] = twice;
            dif[i] = d;
            dea[i] = e;
        }
        if (++i == n) break;
        fast = fast_step(fast, C[i]);
        slow = slow_step(slow, C[i]);
        d = fast - slow;
        e = mid_step(e, d);
    }
}

void trix_kernel(const double* C, double* trix, double* matrix, int32_t n, int32_t N,
                 int32_t M) noexcept {
    if (n < 1) return;
    // The three averages of the triple average advance together.
    const EmaStep step(N);
    double t1 = C[0], t2 = t1, t3 = t2;
    trix[0] = nan;
    for (int32_t i = 1; i < n; ++i) {
        const double prev = t3;
        t1 = step(t1, C[i]);
        t2 = step(t2, t1);
        t3 = step(t3, t2);
        trix[i] = ((t3 - prev) / prev) * 100;
    }
    fresh_window_mean(trix, matrix, n, M);
}

namespace {

// b[i] = ((C[i] - m) / m) * 100 with m the fresh window mean of P bars; NaN before the window is
// full. Eight bars at a time go through two-lane vector divisions (element-wise IEEE arithmetic).
void bias_of(const double* C, double* b, int32_t n, int32_t P) noexcept {
    const double p = static_cast<double>(P);
    auto bias = [&](int32_t i, double s) {
        const double m = s / p;
        b[i] = ((C[i] - m) / m) * 100;
    };
    if (P < 1) {  // an empty window
        for (int32_t i = 0; i < n; ++i) bias(i, 0.0);
        return;
    }
    const int32_t first = P - 1 < n ? P - 1 : n;
    for (int32_t i = 0; i < first; ++i) b[i] = nan;
    const Double2 p2 = {p, p}, hundred = {100.0, 100.0};
    window_sums_each(C, first, n, P, [&](int32_t i, const double* s, int k) {
        if (k == 1) return bias(i, s[0]);
        for (int l = 0; l < 8; l += 2) {
            const Double2 m = Double2{s[l], s[l + 1]} / p2;
            const Double2 c = {C[i + l], C[i + l + 1]};
            const Double2 r = ((c - m) / m) * hundred;
            b[i + l] = r[0];
            b[i + l + 1] = r[1];
        }
    });
}

}  // namespace

void bias_kernel(const double* C, double* b1, double* b2, double* b3, int32_t n, int32_t N1,
                 int32_t N2, int32_t N3) noexcept {
    bias_of(C, b1, n, N1);
    bias_of(C, b2, n, N2);
    bias_of(C, b3, n, N3);
}

void bias_ql_kernel(const double* C, double* bias, double* mabias, int32_t n, int32_t N,
                    int32_t M) noexcept {
    bias_of(C, bias, n, N);
    // A NaN first element of the window gives NaN, as the fresh sum does anyway.
    fresh_window_mean(bias, mabias, n, M);
}

void bbi_kernel(const double* C, double* outnp, int32_t n, int32_t M1, int32_t M2, int32_t M3,
                int32_t M4) {
    auto m = scratch(n);
    // outnp accumulates ((m1 + m2) + m3) + m4 one mean at a time, in that order.
    ma_kernel(C, outnp, n, M1);
    ma_kernel(C, m.get(), n, M2);
    for (int32_t i = 0; i < n; ++i) outnp[i] = outnp[i] + m[i];
    ma_kernel(C, m.get(), n, M3);
    for (int32_t i = 0; i < n; ++i) outnp[i] = outnp[i] + m[i];
    ma_kernel(C, m.get(), n, M4);
    for (int32_t i = 0; i < n; ++i) outnp[i] = (outnp[i] + m[i]) * 0.25;
}

void dfma_kernel(const double* C, double* dif, double* difma, int32_t n, int32_t N1, int32_t N2,
                 int32_t M) noexcept {
    // The second mean is built in difma before difma gets its own values.
    ma_kernel(C, dif, n, N1);
    ma_kernel(C, difma, n, N2);
    for (int32_t i = 0; i < n; ++i) dif[i] = dif[i] - difma[i];
    fresh_window_mean(dif, difma, n, M);
}

void dpo_kernel(const double* C, double* dpo, double* madpo, int32_t n, int32_t N,
                int32_t M) noexcept {
    // The mean of the close is built in madpo, which gets the mean of dpo afterwards.
    double* a = madpo;
    ma_kernel(C, a, n, N);
    const int32_t d = N / 2 + 1;
    for (int32_t i = 0; i < n; ++i) dpo[i] = i < d ? nan : C[i] - a[i - d];
    ma_kernel(dpo, madpo, n, M);
}

}  // namespace talvex
