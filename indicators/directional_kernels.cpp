// Directional and range kernels: BRAR (BR and AR ratios), DMI (PDI, MDI, ADX, ADXR), MASS (mass
// index) and ASI (accumulated swing index), following the defined arithmetic bit for bit.
#include <cmath>
#include <limits>

#include "indicators/directional_kernels.h"
#include "primitives/window_sums.h"
#include "primitives/kernels.h"
#include "primitives/vectors.h"

namespace talvex {

namespace {
}

void brar_kernel(const double* O, const double* C, const double* H, const double* L, double* br, double* ar,
                 int32_t n, int32_t N) {
    if (n == 0) return;
    br[0] = nan;
    ar[0] = nan;
    // A window that reaches bar 0 makes the BR denominator NaN; AR sums from bar 0, each window
    // extending the one before, so one running pair gives its bits.
    double an = 0.0, ad = 0.0;
    if (N >= 1) {
        an += H[0] - O[0];
        ad += O[0] - L[0];
    }
    for (int32_t i = 1; i < N && i < n; ++i) {
        an += H[i] - O[i];
        ad += O[i] - L[i];
        ar[i] = (an / ad) * 100.0;
        br[i] = nan;
    }
    const int32_t full = N > 1 ? N : 1;
    lane_sums<4>(
        full < n ? full : n, n, N,
        [&](int32_t k, double* t) {
            const double d = H[k] - C[k - 1], e = C[k - 1] - L[k];
            t[0] = keep_if(gt(d, 0.0), d);  // only rises above the previous close count
            t[1] = keep_if(gt(e, 0.0), e);
            t[2] = H[k] - O[k];
            t[3] = O[k] - L[k];
        },
        [&](int32_t i, const double* s) {
            ar[i] = (s[2] / s[3]) * 100.0;
            br[i] = (s[0] / s[1]) * 100.0;
        });
}

void dmi_kernel(const double* C, const double* H, const double* L, double* pdi, double* mdi, double* adx,
                double* adxr, int32_t n, int32_t N, int32_t M) {
    if (n == 0) return;
    auto move = [&](int32_t t, double* v) {  // true range, +DM, -DM of bar t
        double a = H[t] - L[t];
        const double h = std::fabs(H[t] - C[t - 1]);
        a = h > a ? h : a;  // compiles to maxsd, which is exactly this choice
        const double b = std::fabs(C[t - 1] - L[t]);
        const double hd = H[t] - H[t - 1], ld = L[t - 1] - L[t];
        v[0] = b > a ? b : a;
        v[1] = keep_if(gt(hd, 0.0) & gt(hd, ld), hd);
        v[2] = keep_if(gt(ld, 0.0) & gt(ld, hd), ld);
    };
    auto lines = [&](int32_t i, const double* s) {
        // product first, then the quotient; the two quotients share one two-lane division
        const Double2 q = Double2{s[1] * 100.0, s[2] * 100.0} / Double2{s[0], s[0]};
        pdi[i] = q[0];
        mdi[i] = q[1];
    };
    pdi[0] = nan;
    mdi[0] = nan;
    // No warm-up: bars 1 .. N-1 sum from bar 1, each window extending the one before.
    double s[3] = {0.0, 0.0, 0.0};
    for (int32_t i = 1; i < N && i < n; ++i) {
        double v[3];
        move(i, v);
        for (int j = 0; j < 3; ++j) s[j] += v[j];
        lines(i, s);
    }
    const int32_t full = N > 1 ? N : 1;
    lane_sums<3>(full < n ? full : n, n, N, move, lines);

    const double dM = static_cast<double>(M);
    const int32_t first = M - 1 > 0 ? M - 1 : 0;
    for (int32_t j = 0; j < first && j < n; ++j) adx[j] = nan;
    lane_sums<1>(
        first < n ? first : n, n, M,
        [&](int32_t t, double* v) {
            const double sum = pdi[t] + mdi[t];
            v[0] = sum == 0.0 ? 100.0 : (std::fabs(mdi[t] - pdi[t]) / sum) * 100.0;
        },
        [&](int32_t j, const double* sum) { adx[j] = sum[0] / dM; });
    for (int32_t j = 0; j < n; ++j) {
        const int32_t s0 = j - M + 1;
        adxr[j] = s0 <= 0 ? nan : (adx[j] + adx[j - M]) * 0.5;
    }
}

void mass_kernel(const double* H, const double* L, double* mass, double* mamass, int32_t n, int32_t N1,
                 int32_t N2, int32_t M) {
    // The two working series live in the results: mamass holds the range, then the mean of its
    // mean, then the ratio; mass holds the mean of the range until the ratio's sums replace it.
    double* A = mass;
    double* B = mamass;
    for (int32_t i = 0; i < n; ++i) B[i] = H[i] - L[i];
    ma_kernel(B, A, n, N1);
    ma_kernel(A, B, n, N1);
    for (int32_t i = 0; i < n; ++i) B[i] = A[i] / B[i];
    sum_kernel(B, mass, n, N2);
    ma_kernel(mass, mamass, n, M);
}

void asi_kernel(const double* O, const double* C, const double* H, const double* L, double* asi, int32_t n,
                int32_t N) noexcept {
    if (n == 0) return;
    asi[0] = 0.0;
    const double dN = static_cast<double>(N);
    for (int32_t i = 1; i < n; ++i) {
        const double LC = C[i - 1];
        const double aa = std::fabs(H[i] - LC), bb = std::fabs(L[i] - LC), cc = std::fabs(H[i] - L[i - 1]);
        const double dd = LC - O[i - 1];
        // The three forms are all formed and one chosen: no branch on the price pattern.
        const double q = std::fabs(dd) * 0.25;
        const double ra = (bb * 0.5 + aa) + q, rb = (aa * 0.5 + bb) + q, rc = q + cc;
        const Mask a_top = ge(aa, bb) & ge(aa, cc), b_top = ge(bb, aa) & ge(bb, cc);
        const double R = choose(a_top, ra, choose(b_top, rb, rc));  // rc also for NaN among aa, bb, cc
        const double X = ((C[i] - O[i]) * 0.5 + (C[i] - LC)) + dd;
        const double K = aa > bb ? aa : bb;
        asi[i] = X * 50.0 / R * K / dN + asi[i - 1];
    }
}

}  // namespace talvex
