// Kernels of CCI, KDJ, WR, MFI and RSI: the typical price against its mean deviation, the close
// within the window's high-low range, the money flow ratio and the ratio of averaged moves.
#include <cmath>
#include <limits>

#include "indicators/oscillators_kernels.h"
#include "primitives/recurrences.h"
#include "primitives/window_sums.h"
#include "primitives/kernels.h"
#include "primitives/vectors.h"

namespace talvex {

namespace {
}  // namespace

void cci_kernel(const double* close, const double* high, const double* low, double* out,
                int32_t count, int32_t N) {
    auto tp = scratch(count), ad = scratch(count);
    // Two bars at a time in vector lanes (element-wise IEEE arithmetic), for the divisions.
    const Double2 three = {3.0, 3.0};
    int32_t i = 0;
    for (; i + 2 <= count; i += 2) {
        const Double2 v = ((load2(close + i) + load2(high + i)) + load2(low + i)) / three;
        tp[i] = v[0];
        tp[i + 1] = v[1];
    }
    for (; i < count; ++i) tp[i] = ((close[i] + high[i]) + low[i]) / 3;
    // The mean is built in out.
    ma_kernel(tp.get(), out, count, N);
    avedev_kernel(tp.get(), ad.get(), count, N);
    i = 0;
    for (; i < count && i < N - 1; ++i) out[i] = nan;
    const Double2 thousand = {1000.0, 1000.0}, fifteen = {15.0, 15.0};
    for (; i + 2 <= count; i += 2) {
        const Double2 v = ((load2(tp.get() + i) - load2(out + i)) * thousand) / (load2(ad.get() + i) * fifteen);
        out[i] = v[0];
        out[i + 1] = v[1];
    }
    for (; i < count; ++i) out[i] = ((tp[i] - out[i]) * 1000) / (ad[i] * 15);
}

void kdj_kernel(const double* close, const double* high, const double* low, double* k, double* d,
                double* j, int32_t count, int32_t N, int32_t M1, int32_t M2) noexcept {
    if (count < 1) return;
    // The lowest low is built in j, the highest high in d; each bar reads them before it
    // overwrites them. The two averages advance together, each seeded with its first input.
    llv_kernel(low, j, count, N);
    hhv_kernel(high, d, count, N);
    const SmaStep k_step(M1, 1), d_step(M2, 1);
    double kv = 0.0, dv = 0.0;
    for (int32_t i = 0; i < count; ++i) {
        const double rsv = ((close[i] - j[i]) / (d[i] - j[i])) * 100;
        kv = i == 0 ? rsv : k_step(kv, rsv);
        dv = i == 0 ? kv : d_step(dv, kv);
        k[i] = kv;
        d[i] = dv;
        j[i] = kv * 3 - (dv + dv);
    }
}

void wr_kernel(const double* close, const double* high, const double* low, double* wr1,
               double* wr2, int32_t count, int32_t N, int32_t N1) {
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
    if (count < 1) return;
    out[0] = nan;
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
                uint16_t N1, uint16_t N2, uint16_t N3) noexcept {
    if (count == 0) return;
    // The six averages advance together, the upward and the absolute average of one period side
    // by side in one vector: element-wise IEEE arithmetic, so each lane has the bits of its own
    // scalar recurrence, and the divisions of two lanes share one instruction.
    const SmaPair s1(N1, 1), s2(N2, 1), s3(N3, 1);
    // Bar 0 has no move. Its upward and absolute moves are NaN so that both averages start from
    // the moves of bar 1, as the formula language starts an average at its first valid value.
    Double2 p1 = {nan, nan}, p2 = p1, p3 = p1;
    r1[0] = r2[0] = r3[0] = nan;
    for (int32_t i = 1; i < count; ++i) {
        const double mv = close[i] - close[i - 1];
        const Double2 x = {mv > 0 ? mv : 0, std::fabs(mv)};  // a NaN move is no upward move
        p1 = s1(p1, x);
        p2 = s2(p2, x);
        p3 = s3(p3, x);
        const Double2 up = {p1[0], p2[0]}, ab = {p1[1], p2[1]};
        const Double2 r = (up / ab) * 100.0;
        r1[i] = r[0];
        r2[i] = r[1];
        r3[i] = (p3[0] / p3[1]) * 100;
    }
}

}  // namespace talvex
