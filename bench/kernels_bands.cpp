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

// The bounds of the oscillators' exact arithmetic, bare loops of their defining operations.
namespace {

typedef double V4 __attribute__((vector_size(32)));

// Fresh window sums of P terms for every bar, four bars per AVX2 vector, eight vectors side by side:
// the additions alone, with nothing formed or divided, on windows that stay in the first-level cache.
__attribute__((target("avx2"))) inline V4 at(const double* p) {
    V4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
__attribute__((target("avx2"))) void bare_fresh_sums(const double* x, double* out, int32_t n, int32_t P) {
    int32_t i = P - 1;
    for (; i + 32 <= n; i += 32) {
        V4 a0 = {}, a1 = {}, a2 = {}, a3 = {}, a4 = {}, a5 = {}, a6 = {}, a7 = {};
        const double* w = x + ((i - P + 1) & 2047);  // the same first 2 K bars over again: no memory
        for (int32_t t = 0; t < P; ++t, ++w) {
            a0 += at(w), a1 += at(w + 4), a2 += at(w + 8), a3 += at(w + 12);
            a4 += at(w + 16), a5 += at(w + 20), a6 += at(w + 24), a7 += at(w + 28);
        }
        const V4* a[8] = {&a0, &a1, &a2, &a3, &a4, &a5, &a6, &a7};
        for (int l = 0; l < 8; ++l) std::memcpy(out + i + 4 * l, a[l], sizeof(V4));
    }
}

// Independent divisions at AVX2 width, `per_bar` of them for each bar.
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

// One step of sma_kernel (N = 6, M = 1) per bar, its division on the critical path: the latency bound
// of RSI's six averages and of KDJ's two.
TV_BENCH(sma_bare_recurrence_6) {
    auto v = bench::prices(n); OUT(o1);
    return [=] {
        const double* x = v->data();
        double* o = D(o1);
        double s = x[0];
        o[0] = s;
        for (int32_t i = 1; i < n; ++i) o[i] = s = (5.0 * s + 1.0 * x[i]) / 6.0;
    };
}
// RSI's nine divisions per bar (six averages, three ratios) at AVX2 width, without their chains.
TV_BENCH(rsi_bare_divisions) {
    Bars b = bars(n); OUT(o1);
    return [=] { bare_divisions(D(b.close), D(b.high), D(o1), n, 9); };
}
// CCI's fresh sums of |tp - mean| (14 additions per bar) and MFI's two (2 x 14), additions alone.
TV_BENCH(fresh_sums_14) {
    Bars b = bars(n); OUT(o1);
    return [=] { bare_fresh_sums(D(b.close), D(o1), n, 14); };
}
TV_BENCH(fresh_sums_2x14) {
    Bars b = bars(n); OUT(o1);
    return [=] { bare_fresh_sums(D(b.close), D(o1), n, 14); bare_fresh_sums(D(b.high), D(o1), n, 14); };
}
// CCI's four divisions per bar (typical price, mean, mean deviation, index) at AVX2 width.
TV_BENCH(cci_bare_divisions) {
    Bars b = bars(n); OUT(o1);
    return [=] { bare_divisions(D(b.close), D(b.high), D(o1), n, 4); };
}
