// Kernels of CCI, KDJ, WR, MFI and RSI: the typical price against its mean deviation, the close
// within the window's high-low range, the money flow ratio and the ratio of averaged moves.
#include <cmath>
#include <limits>

#include "indicators/bands_kernels.h"
#include "indicators/window_sums.h"
#include "primitives/kernels.h"
#include "primitives/lock.h"

namespace talvex {

namespace {
constexpr double nan_v = std::numeric_limits<double>::quiet_NaN();
}  // namespace

void cci_kernel(const double* close, const double* high, const double* low, double* out,
                int32_t count, int32_t N) {
    LockRelease unlocked;
    auto tp = scratch(count), ad = scratch(count);
    for (int32_t i = 0; i < count; ++i) tp[i] = ((close[i] + high[i]) + low[i]) / 3;
    // The mean is built in out.
    ma_kernel(tp.get(), out, count, N);
    avedev_kernel(tp.get(), ad.get(), count, N);
    for (int32_t i = 0; i < count; ++i)
        out[i] = i < N - 1 ? nan_v : ((tp[i] - out[i]) * 1000) / (ad[i] * 15);
}

void kdj_kernel(const double* close, const double* high, const double* low, double* k, double* d,
                double* j, int32_t count, int32_t N, int32_t M1, int32_t M2) noexcept {
    LockRelease unlocked;
    // The lowest low and then the raw value are built in j, the highest high in d.
    llv_kernel(low, j, count, N);
    hhv_kernel(high, d, count, N);
    for (int32_t i = 0; i < count; ++i) j[i] = ((close[i] - j[i]) / (d[i] - j[i])) * 100;
    sma_kernel(j, k, count, M1, 1);
    sma_kernel(k, d, count, M2, 1);
    for (int32_t i = 0; i < count; ++i) j[i] = k[i] * 3 - (d[i] + d[i]);
}

void wr_kernel(const double* close, const double* high, const double* low, double* wr1,
               double* wr2, int32_t count, int32_t N, int32_t N1) {
    LockRelease unlocked;
    auto ll = scratch(count);
    // Each highest high is built in its result; one buffer serves both lowest lows in turn.
    const int32_t periods[2] = {N, N1};
    double* outs[2] = {wr1, wr2};
    for (int r = 0; r < 2; ++r) {
        double* w = outs[r];
        hhv_kernel(high, w, count, periods[r]);
        llv_kernel(low, ll.get(), count, periods[r]);
        for (int32_t i = 0; i < count; ++i) w[i] = ((w[i] - close[i]) * 100) / (w[i] - ll[i]);
    }
}

void mfi_kernel(const double* close, const double* high, const double* low, const double* vol,
                double* out, int32_t count, int32_t N) {
    LockRelease unlocked;
    if (count < 1) return;
    out[0] = nan_v;
    if (N < 1) {
        // Every window is empty: 0 / 0.
        for (int32_t i = 1; i < count; ++i) out[i] = 100 - 100 / ((0.0 / 0.0) + 1);
        return;
    }
    // Each bar's flow as it enters the positive or the negative sum, 0.0 where it enters neither
    // (adding 0.0 to a sum that starts at +0.0 leaves its bits unchanged, as skipping does).
    auto pf = scratch(count), nf = scratch(count), neg = scratch(count);
    double prev = ((close[0] + high[0]) + low[0]) / 3;
    pf[0] = nf[0] = 0.0;
    for (int32_t t = 1; t < count; ++t) {
        const double tp = ((close[t] + high[t]) + low[t]) / 3;
        const double f = tp * vol[t];
        pf[t] = tp > prev ? f : 0.0;
        nf[t] = tp < prev ? f : 0.0;
        prev = tp;
    }
    // Bars 1 to N-1: the window is cut at bar 1, so the sums grow from the left.
    const int32_t partial = N < count ? N : count;
    double pos = 0.0, ng = 0.0;
    for (int32_t i = 1; i < partial; ++i) {
        pos = pf[i] + pos;
        ng = ng + nf[i];
        out[i] = pos;
        neg[i] = ng;
    }
    window_sums(pf.get(), out, partial, count, N);
    window_sums(nf.get(), neg.get(), partial, count, N);
    for (int32_t i = 1; i < count; ++i) out[i] = 100 - 100 / ((out[i] / neg[i]) + 1);
}

void rsi_kernel(const double* close, double* r1, double* r2, double* r3, int32_t count,
                uint16_t N1, uint16_t N2, uint16_t N3) {
    if (count == 0) return;
    auto up = scratch(count), ab = scratch(count), sa = scratch(count);
    {
        LockRelease unlocked;
        // Bar 0 has no move. Its upward and absolute moves are NaN so that both averages start
        // from the moves of bar 1, as the formula language starts an average at its first valid
        // value.
        up[0] = ab[0] = nan_v;
        for (int32_t i = 1; i < count; ++i) {
            const double d = close[i] - close[i - 1];
            up[i] = d > 0 ? d : 0;
            ab[i] = std::fabs(d);
        }
    }
    const int32_t periods[3] = {N1, N2, N3};
    double* outs[3] = {r1, r2, r3};
    for (int r = 0; r < 3; ++r) {
        double* out = outs[r];
        // The average of the upward moves is built in the result.
        sma_kernel(up.get(), out, count, periods[r], 1);
        sma_kernel(ab.get(), sa.get(), count, periods[r], 1);
        LockRelease unlocked;
        out[0] = nan_v;
        for (int32_t i = 1; i < count; ++i) out[i] = (out[i] / sa[i]) * 100;
    }
}

}  // namespace talvex
