// Kernel timings of the bands and channels, oscillators and trend indicators, default periods.
#include <cstring>
#include <memory>
#include <vector>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "bench/kernel_timer.h"
#include "indicators/bands_kernels.h"
#include "indicators/oscillators_kernels.h"
#include "indicators/trend_kernels.h"
#include "primitives/kernels.h"
#include "primitives/vectors.h"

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
        talvex::atr_kernel(D(b.close), D(b.high), D(b.low), D(o3), D(o1), n, 10, true);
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
TV_BENCH(macd_kernel_bit0) {
    Bars b = bars(n); OUT(o1); OUT(o2); OUT(o3);
    return [=] { talvex::macd_kernel(D(b.close), D(o1), D(o2), D(o3), n, 12, 26, 9, 0); };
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

// Bounds of the rolling-mean indicators: the running sums of the periods advancing together (one
// addition each per bar on their chains), their divisions four bars at a time, no NaN tests.
namespace {
using talvex::Double4;
using talvex::splat4;

// The sum of the P bars before `top`, where every running sum starts.
double first_sum(const double* x, int32_t top, int32_t P) {
    double s = 0.0;
    for (int32_t t = top - P; t < top; ++t) s += x[t];
    return s;
}

// Four bars of a running sum of period P after bar i-1, in registers.
TV_INLINE Double4 four(const double* x, int32_t i, int32_t P, double& s) noexcept {
    const double s0 = s + (x[i] - x[i - P]), s1 = s0 + (x[i + 1] - x[i + 1 - P]);
    const double s2 = s1 + (x[i + 2] - x[i + 2 - P]);
    s = s2 + (x[i + 3] - x[i + 3 - P]);
    return Double4{s0, s1, s2, s};
}

// The four sums of each block are divided one block later, as a kernel would schedule them.
TV_INLINE void bbi_bound_body(const double* x, double* out, int32_t n) noexcept {
    double s1 = first_sum(x, 24, 3), s2 = first_sum(x, 24, 6), s3 = first_sum(x, 24, 12), s4 = first_sum(x, 24, 24);
    Double4 S1 = {}, S2 = {}, S3 = {}, S4 = {};
    for (int32_t i = 24; i + 4 <= n; i += 4) {
        const Double4 T1 = four(x, i, 3, s1), T2 = four(x, i, 6, s2), T3 = four(x, i, 12, s3), T4 = four(x, i, 24, s4);
        talvex::store(out + i - 4, (((S1 / 3.0 + S2 / 6.0) + S3 / 12.0) + S4 / 24.0) * 0.25);
        S1 = T1, S2 = T2, S3 = T3, S4 = T4;
    }
}
const auto bbi_bound_form = talvex::dispatch::choose<bbi_bound_body>();

// With the fresh 10-bar window sums of the difference and their division, two blocks behind.
TV_INLINE void dfma_bound_body(const double* x, double* dif, double* difma, int32_t n) noexcept {
    double s1 = first_sum(x, 64, 10), s2 = first_sum(x, 64, 50);
    Double4 S1 = {}, S2 = {};
    for (int32_t i = 64; i + 4 <= n; i += 4) {
        const Double4 T1 = four(x, i, 10, s1), T2 = four(x, i, 50, s2);
        talvex::store(dif + i - 4, S1 / 10.0 - S2 / 50.0);
        const double* w = dif + (i - 8 - 9);
        Double4 a = {};
        for (int t = 0; t < 10; ++t) a += talvex::load4(w + t);
        talvex::store(difma + i - 8, a / 10.0);
        S1 = T1, S2 = T2;
    }
}
const auto dfma_bound_form = talvex::dispatch::choose<dfma_bound_body>();
}  // namespace

TV_BENCH(bbi_bound) {
    Bars b = bars(n); OUT(o1);
    return [=] { bbi_bound_form(D(b.close), D(o1), n); };
}
TV_BENCH(dfma_bound) {
    Bars b = bars(n); OUT(o1); OUT(o2);
    return [=] { dfma_bound_form(D(b.close), D(o1), D(o2), n); };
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

// bound_divisions_K: K independent divisions a bar. RSI has nine (six averages, three ratios), EMV
// seven (five in its raw value, one in each mean), BIAS six (each period's mean and ratio), CCI four
// (typical price, mean, mean deviation, index), BIAS_QL three (its mean of the ratio), MFI three
// (typical price, the flows' ratio, the index), DPO two.
TV_BENCH_FAMILY(bound_divisions) {
    if (s.size() != 1 || s[0] < 1) return bench::Timed();
    const int per_bar = s[0];
    Bars b = bars(n); OUT(o1);
    return [=] { bare_divisions(D(b.close), D(b.high), D(o1), n, per_bar); };
}

// ATR's least memory traffic on a long series: its three inputs read, their sum written into two
// outputs around the cache (16-byte streaming stores, as atr_kernel makes them there), 4 bars a step.
#if defined(__SSE2__)
namespace {
TV_INLINE void stream_pass_body(const double* a, const double* b, const double* c, double* x, double* y,
                                int32_t n) noexcept {
    int32_t i = 0;
    for (; i < n && reinterpret_cast<uintptr_t>(x + i) % 16 != 0; ++i) x[i] = y[i] = a[i] + b[i] + c[i];
    for (; i + 4 <= n; i += 4) {
        const talvex::Double4 s = talvex::load4(a + i) + talvex::load4(b + i) + talvex::load4(c + i);
        _mm_stream_pd(x + i, __m128d{s[0], s[1]});
        _mm_stream_pd(x + i + 2, __m128d{s[2], s[3]});
        _mm_stream_pd(y + i, __m128d{s[0], s[1]});
        _mm_stream_pd(y + i + 2, __m128d{s[2], s[3]});
    }
    for (; i < n; ++i) x[i] = y[i] = a[i] + b[i] + c[i];
    _mm_sfence();
}
const auto stream_pass_form = talvex::dispatch::choose<stream_pass_body>();
}  // namespace
TV_BENCH(bound_stream_3_8_2_8) {
    Bars b = bars(n); OUT(o1); OUT(o2);
    if ((reinterpret_cast<uintptr_t>(D(o1)) - reinterpret_cast<uintptr_t>(D(o2))) % 16) return bench::Timed();
    return [=] { stream_pass_form(D(b.close), D(b.high), D(b.low), D(o1), D(o2), n); };
}
#endif
