// Kernel timings of the bands and channels, oscillators and trend indicators, default periods.
#include <cstring>
#include <memory>
#include <vector>

#include "bench/kernel_timer.h"
#include "indicators/bands_kernels.h"
#include "indicators/oscillators_kernels.h"
#include "indicators/trend_kernels.h"
#include "primitives/kernels.h"

namespace {

struct Bars {
    bench::Buffer close, high, low, vol;
};

Bars bars(int32_t n) {
    Bars b{bench::prices(n), bench::buffer(n), bench::buffer(n), bench::volumes(n)};
    for (int32_t i = 0; i < n; ++i) {
        (*b.high)[i] = (*b.close)[i] * 1.01;
        (*b.low)[i] = (*b.close)[i] * 0.99;
    }
    return b;
}

}  // namespace

#define OUT(x) auto x = bench::buffer(n)
#define D(b) (b)->data()

TV_BENCH(atr_kernel) {
    Bars b = bars(n); OUT(o1); OUT(o2);
    return [=] { talvex::atr_kernel(D(b.close), D(b.high), D(b.low), D(o1), D(o2), n, 20); };
}
TV_BENCH(boll_kernel) {
    Bars b = bars(n); OUT(o1); OUT(o2); OUT(o3);
    return [=] { talvex::boll_kernel(D(b.close), D(o1), D(o2), D(o3), n, 20); };
}
TV_BENCH(boll_m_kernel) {
    Bars b = bars(n); OUT(o1); OUT(o2); OUT(o3);
    return [=] { talvex::boll_m_kernel(D(b.close), D(o1), D(o2), D(o3), n, 20); };
}
// KTN's four steps, into lower (o1), mid (o2) and upper (o3).
TV_BENCH(ktn_steps) {
    Bars b = bars(n); OUT(o1); OUT(o2); OUT(o3);
    return [=] {
        talvex::ktn_typical_kernel(D(b.close), D(b.high), D(b.low), D(o1), n);
        talvex::ema_kernel(D(o1), D(o2), n, 20);
        talvex::atr_kernel(D(b.close), D(b.high), D(b.low), D(o3), D(o1), n, 10);
        talvex::ktn_band_kernel(D(o2), D(o1), D(o3), D(o1), n);
    };
}
TV_BENCH(taq_kernel) {
    Bars b = bars(n); OUT(o1); OUT(o2); OUT(o3);
    return [=] { talvex::taq_kernel(D(b.high), D(b.low), D(o1), D(o2), D(o3), n, 20); };
}
TV_BENCH(cci_kernel) {
    Bars b = bars(n); OUT(o1);
    return [=] { talvex::cci_kernel(D(b.close), D(b.high), D(b.low), D(o1), n, 14); };
}
TV_BENCH(kdj_kernel) {
    Bars b = bars(n); OUT(o1); OUT(o2); OUT(o3);
    return [=] { talvex::kdj_kernel(D(b.close), D(b.high), D(b.low), D(o1), D(o2), D(o3), n, 9, 3, 3); };
}
TV_BENCH(wr_kernel) {
    Bars b = bars(n); OUT(o1); OUT(o2);
    return [=] { talvex::wr_kernel(D(b.close), D(b.high), D(b.low), D(o1), D(o2), n, 10, 6); };
}
TV_BENCH(mfi_kernel) {
    Bars b = bars(n); OUT(o1);
    return [=] { talvex::mfi_kernel(D(b.close), D(b.high), D(b.low), D(b.vol), D(o1), n, 14); };
}
TV_BENCH(rsi_kernel) {
    Bars b = bars(n); OUT(o1); OUT(o2); OUT(o3);
    return [=] { talvex::rsi_kernel(D(b.close), D(o1), D(o2), D(o3), n, 6, 12, 24); };
}
TV_BENCH(macd_kernel) {
    Bars b = bars(n); OUT(o1); OUT(o2); OUT(o3);
    return [=] { talvex::macd_kernel(D(b.close), D(o1), D(o2), D(o3), n, 12, 26, 9, 2); };
}
TV_BENCH(trix_kernel) {
    Bars b = bars(n); OUT(o1); OUT(o2);
    return [=] { talvex::trix_kernel(D(b.close), D(o1), D(o2), n, 12, 9); };
}
TV_BENCH(bias_kernel) {
    Bars b = bars(n); OUT(o1); OUT(o2); OUT(o3);
    return [=] { talvex::bias_kernel(D(b.close), D(o1), D(o2), D(o3), n, 6, 12, 24); };
}
TV_BENCH(bias_ql_kernel) {
    Bars b = bars(n); OUT(o1); OUT(o2);
    return [=] { talvex::bias_ql_kernel(D(b.close), D(o1), D(o2), n, 6, 6); };
}
TV_BENCH(bbi_kernel) {
    Bars b = bars(n); OUT(o1);
    return [=] { talvex::bbi_kernel(D(b.close), D(o1), n, 3, 6, 12, 24); };
}
TV_BENCH(dfma_kernel) {
    Bars b = bars(n); OUT(o1); OUT(o2);
    return [=] { talvex::dfma_kernel(D(b.close), D(o1), D(o2), n, 10, 50, 10); };
}
TV_BENCH(dpo_kernel) {
    Bars b = bars(n); OUT(o1); OUT(o2);
    return [=] { talvex::dpo_kernel(D(b.close), D(o1), D(o2), n, 20, 6); };
}

// The divider bounds of RSI and CCI, whose divisions per bar take the divider longer than their
// chains or sums take (bench/bounds.cpp has those): independent divisions at AVX2 width.
namespace {

typedef double V4 __attribute__((vector_size(32)));

__attribute__((target("avx2"))) void bare_divisions(const double* x, const double* y, double* out, int32_t n,
                                                    int per_bar) {
    for (int r = 0; r < per_bar; ++r)
        for (int32_t i = 0; i + 4 <= n; i += 4) {
            V4 a, b;
            std::memcpy(&a, x + i, sizeof a);
            std::memcpy(&b, y + i, sizeof b);
            a = a / b;
            std::memcpy(out + i, &a, sizeof a);
        }
}

}  // namespace

// RSI's nine divisions per bar: six averages, three ratios.
TV_BENCH(bound_divisions_9) {
    Bars b = bars(n); OUT(o1);
    return [=] { bare_divisions(D(b.close), D(b.high), D(o1), n, 9); };
}
// CCI's four: typical price, mean, mean deviation, index.
TV_BENCH(bound_divisions_4) {
    Bars b = bars(n); OUT(o1);
    return [=] { bare_divisions(D(b.close), D(b.high), D(o1), n, 4); };
}
