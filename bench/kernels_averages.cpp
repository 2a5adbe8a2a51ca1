// Kernel timings of the moving averages, reference and element-wise loops and window statistics,
// plus the bare recurrence of the exponential average (the latency bound of its division chain) and
// the bare loops of the window statistics' fresh sums (their bounds).
// hhv_kernel_20, hhv_kernel_250 and sum_kernel_20 are registered with the shared kernels (kernels_ma.cpp).
#include <immintrin.h>
#include <vector>

#include "bench/kernel_timer.h"
#include "primitives/moving_averages_kernels.h"
#include "primitives/reference_kernels.h"
#include "primitives/window_stats_kernels.h"
#include "primitives/kernels.h"
#include "primitives/vectors.h"

namespace {
std::shared_ptr<std::vector<int32_t>> ints(int32_t n, int32_t x) {
    return std::make_shared<std::vector<int32_t>>(static_cast<size_t>(n), x);
}
}  // namespace

TV_BENCH(ema_kernel_20) {
    auto v = bench::prices(n);
    auto out = bench::buffer(n);
    return [=] { talvex::ema_kernel(v->data(), out->data(), n, 20); };
}

// One division per bar on the critical path, nothing else: what no exact EMA can beat.
TV_BENCH(ema_bare_recurrence_20) {
    auto v = bench::prices(n);
    auto out = bench::buffer(n);
    return [=] {
        const double* x = v->data();
        double* o = out->data();
        double e = x[0];
        o[0] = e;
        for (int32_t i = 1; i < n; ++i) o[i] = e = (19.0 * e + (x[i] + x[i])) / 21.0;
    };
}

TV_BENCH(expma_kernel_12_50) {
    auto v = bench::prices(n);
    auto a = bench::buffer(n), b = bench::buffer(n);
    return [=] { talvex::expma_kernel(v->data(), a->data(), b->data(), n, 12, 50); };
}

TV_BENCH(sma_kernel_20_2) {
    auto v = bench::prices(n);
    auto out = bench::buffer(n);
    return [=] { talvex::sma_kernel(v->data(), out->data(), n, 20, 2); };
}

TV_BENCH(dma_scalar_kernel) {
    auto v = bench::prices(n);
    auto out = bench::buffer(n);
    return [=] { talvex::dma_scalar_kernel(v->data(), out->data(), n, 0.1); };
}

TV_BENCH(sum_series_kernel_20) {
    auto v = bench::prices(n);
    auto out = bench::buffer(n);
    auto p = ints(n, 20);
    return [=] { talvex::sum_series_kernel(v->data(), out->data(), n, p->data()); };
}

TV_BENCH(wma_kernel_20) {
    auto v = bench::prices(n);
    auto out = bench::buffer(n);
    return [=] { talvex::wma_const_kernel(v->data(), out->data(), n, 20.0); };
}

TV_BENCH(ref_kernel_1) {
    auto v = bench::prices(n);
    auto out = bench::buffer(n);
    return [=] { talvex::ref_kernel(v->data(), out->data(), n, 1); };
}

TV_BENCH(rd_kernel_2) {
    auto v = bench::prices(n);
    auto out = bench::buffer(n);
    return [=] { talvex::rd_kernel(v->data(), out->data(), n, 2); };
}

TV_BENCH(pow_kernel_2) {
    auto v = bench::prices(n);
    auto out = bench::buffer(n);
    return [=] { talvex::pow_kernel(v->data(), out->data(), n, 2.0); };
}

TV_BENCH(intpart_kernel) {
    auto v = bench::prices(n);
    auto out = ints(n, 0);
    return [=] { talvex::intpart_kernel(v->data(), out->data(), n); };
}

TV_BENCH(llv_kernel_20) {
    auto v = bench::prices(n);
    auto out = bench::buffer(n);
    return [=] { talvex::llv_kernel(v->data(), out->data(), n, 20); };
}

TV_BENCH(std_kernel_20) {
    auto v = bench::prices(n);
    auto out = bench::buffer(n);
    return [=] { talvex::std_const_kernel(v->data(), out->data(), n, 20.0); };
}

TV_BENCH(avedev_kernel_20) {
    auto v = bench::prices(n);
    auto out = bench::buffer(n);
    return [=] { talvex::avedev_kernel(v->data(), out->data(), n, 20); };
}

TV_BENCH(slope_kernel_20) {
    auto v = bench::prices(n);
    auto out = bench::buffer(n);
    return [=] { talvex::slope_kernel(v->data(), out->data(), n, 20); };
}

TV_BENCH(forcast_kernel_20) {
    auto v = bench::prices(n);
    auto out = bench::buffer(n);
    return [=] { talvex::forcast_const_kernel(v->data(), out->data(), n, 20.0); };
}

// ---- Per-bar-period forms, each with the period 20 at every bar ------------------------------------

TV_BENCH(ma_series_kernel_20) {
    auto v = bench::prices(n);
    auto out = bench::buffer(n);
    auto p = ints(n, 20);
    return [=] { talvex::ma_series_kernel(v->data(), out->data(), n, p->data()); };
}

TV_BENCH(wma_series_kernel_20) {
    auto v = bench::prices(n);
    auto out = bench::buffer(n);
    auto q = std::make_shared<std::vector<double>>(static_cast<size_t>(n), 20.0);
    return [=] { talvex::wma_kernel(v->data(), out->data(), n, q->data()); };
}

TV_BENCH(std_series_kernel_20) {
    auto v = bench::prices(n);
    auto out = bench::buffer(n);
    auto q = std::make_shared<std::vector<double>>(static_cast<size_t>(n), 20.0);
    return [=] { talvex::std_kernel(v->data(), out->data(), n, q->data()); };
}

TV_BENCH(forcast_series_kernel_20) {
    auto v = bench::prices(n);
    auto out = bench::buffer(n);
    auto q = std::make_shared<std::vector<double>>(static_cast<size_t>(n), 20.0);
    return [=] { talvex::forcast_kernel(v->data(), out->data(), n, q->data()); };
}

TV_BENCH(slope_series_kernel_20) {
    auto v = bench::prices(n);
    auto out = bench::buffer(n);
    auto p = ints(n, 20);
    return [=] { talvex::slope_series_kernel(v->data(), out->data(), n, p->data()); };
}

TV_BENCH(avedev_series_kernel_20) {
    auto v = bench::prices(n);
    auto out = bench::buffer(n);
    auto p = ints(n, 20);
    return [=] { talvex::avedev_series_kernel(v->data(), out->data(), n, p->data()); };
}

TV_BENCH(hhv_series_kernel_20) {
    auto v = bench::prices(n);
    auto out = bench::buffer(n);
    auto p = ints(n, 20);
    return [=] { talvex::hhv_series_kernel(v->data(), out->data(), n, p->data()); };
}

TV_BENCH(llv_series_kernel_20) {
    auto v = bench::prices(n);
    auto out = bench::buffer(n);
    auto p = ints(n, 20);
    return [=] { talvex::llv_series_kernel(v->data(), out->data(), n, p->data()); };
}

// ---- Bounds: the defining arithmetic of each window statistic and nothing else --------------------
// Each is a bare loop over the full windows of P = 20, G vectors of four windows side by side (no
// lambda: a vector body inlines as plain code only), with no period, NaN or tail handling: the
// additions and multiplications of the fresh window sums (with the subtractions and absolute values
// of the deviation passes), no division. STD and FORCAST also do two or three divisions (and STD a
// square root) per bar, which take the divider about as long as the sums take the adders: their
// divider bounds are bare loops of those operations alone.

namespace {

using talvex::Double4;
using talvex::load4;
using talvex::splat4;
using talvex::store;

constexpr int32_t kP = 20;

TV_INLINE Double4 sqrt4(Double4 x) {
    const __m128d lo = _mm_sqrt_pd(__m128d{x[0], x[1]}), hi = _mm_sqrt_pd(__m128d{x[2], x[3]});
    return Double4{lo[0], lo[1], hi[0], hi[1]};
}

// Sum, then the sum of squared deviations from the mean (taken by a multiplication here).
template <int G>
TV_INLINE void std_bound(const double* v, double* out, int32_t n) {
    for (int32_t i = kP - 1; i + 4 * G <= n; i += 4 * G) {
        const double* w = v + (i - kP + 1);
        double* o = out + i;
        Double4 s[G] = {}, ss[G] = {}, m[G];
        for (int32_t k = 0; k < kP; ++k)
            #pragma GCC unroll 8
            for (int j = 0; j < G; ++j) s[j] += load4(w + k + 4 * j);
        #pragma GCC unroll 8
        for (int j = 0; j < G; ++j) m[j] = s[j] * 0.05;
        for (int32_t k = 0; k < kP; ++k)
            #pragma GCC unroll 8
            for (int j = 0; j < G; ++j) {
                const Double4 d = load4(w + k + 4 * j) - m[j];
                ss[j] += d * d;
            }
        #pragma GCC unroll 8
        for (int j = 0; j < G; ++j) store(o + 4 * j, ss[j]);
    }
}

// Sum of weight times value.
template <int G>
TV_INLINE void wma_bound(const double* v, double* out, int32_t n) {
    for (int32_t i = kP - 1; i + 4 * G <= n; i += 4 * G) {
        const double* w = v + (i - kP + 1);
        double* o = out + i;
        Double4 s[G] = {};
        for (int32_t k = 0; k < kP; ++k) {
            const Double4 x = splat4(static_cast<double>(k + 1));
            #pragma GCC unroll 8
            for (int j = 0; j < G; ++j) s[j] += x * load4(w + k + 4 * j);
        }
        #pragma GCC unroll 8
        for (int j = 0; j < G; ++j) store(o + 4 * j, s[j]);
    }
}

// Sum of values and of position times value, newest first (both kept by adding them).
template <int G>
TV_INLINE void slope_bound(const double* v, double* out, int32_t n) {
    for (int32_t i = kP - 1; i + 4 * G <= n; i += 4 * G) {
        const double* w = v + (i - kP + 1);
        double* o = out + i;
        Double4 sy[G] = {}, sxy[G] = {};
        for (int32_t k = 0; k < kP; ++k) {
            const Double4 x = splat4(static_cast<double>(k));
            #pragma GCC unroll 8
            for (int j = 0; j < G; ++j) {
                const Double4 y = load4(w + k + 4 * j);
                sy[j] += y;
                sxy[j] += x * y;
            }
        }
        #pragma GCC unroll 8
        for (int j = 0; j < G; ++j) store(o + 4 * j, sxy[j] + sy[j]);
    }
}

// The same two sums, oldest first.
template <int G>
TV_INLINE void forcast_bound(const double* v, double* out, int32_t n) {
    for (int32_t i = kP - 1; i + 4 * G <= n; i += 4 * G) {
        const double* w = v + (i - kP + 1);
        double* o = out + i;
        Double4 b0[G] = {}, b1[G] = {};
        for (int32_t k = 0; k < kP; ++k) {
            const Double4 x = splat4(static_cast<double>(k));
            #pragma GCC unroll 8
            for (int j = 0; j < G; ++j) {
                const Double4 y = load4(w + k + 4 * j);
                b0[j] += y;
                b1[j] += x * y;
            }
        }
        #pragma GCC unroll 8
        for (int j = 0; j < G; ++j) store(o + 4 * j, b1[j] + b0[j]);
    }
}

// Sum of absolute deviations from a mean already computed (the rolling mean's own pass is timed
// with it, as ma_kernel).
template <int G>
TV_INLINE void avedev_bound(const double* v, const double* mean, double* out, int32_t n) {
    const Double4 sign = splat4(-0.0);
    for (int32_t i = kP - 1; i + 4 * G <= n; i += 4 * G) {
        const double* w = v + (i - kP + 1);
        Double4 s[G] = {}, m[G];
        #pragma GCC unroll 8
        for (int j = 0; j < G; ++j) m[j] = load4(mean + i + 4 * j);
        for (int32_t k = 0; k < kP; ++k)
            #pragma GCC unroll 8
            for (int j = 0; j < G; ++j) {
                const Double4 d = load4(w + k + 4 * j) - m[j];
                s[j] += (Double4)(~(__m256i)sign & (__m256i)d);
            }
        #pragma GCC unroll 8
        for (int j = 0; j < G; ++j) store(out + i + 4 * j, s[j]);
    }
}

// Plain fresh window sums (the per-bar SUM; the per-bar MA without its division).
template <int G>
TV_INLINE void mean_bound(const double* v, double* out, int32_t n) {
    for (int32_t i = kP - 1; i + 4 * G <= n; i += 4 * G) {
        const double* w = v + (i - kP + 1);
        double* o = out + i;
        Double4 s[G] = {};
        for (int32_t k = 0; k < kP; ++k)
            #pragma GCC unroll 8
            for (int j = 0; j < G; ++j) s[j] += load4(w + k + 4 * j);
        #pragma GCC unroll 8
        for (int j = 0; j < G; ++j) store(o + 4 * j, s[j]);
    }
}

// The window maximum by strict comparisons, oldest first, from -infinity.
template <int G>
TV_INLINE void max_bound(const double* v, double* out, int32_t n) {
    for (int32_t i = kP - 1; i + 4 * G <= n; i += 4 * G) {
        const double* w = v + (i - kP + 1);
        double* o = out + i;
        Double4 m[G];
        #pragma GCC unroll 8
        for (int j = 0; j < G; ++j) m[j] = splat4(-talvex::inf);
        for (int32_t k = 0; k < kP; ++k)
            #pragma GCC unroll 8
            for (int j = 0; j < G; ++j) {
                const Double4 x = load4(w + k + 4 * j);
                m[j] = x > m[j] ? x : m[j];
            }
        #pragma GCC unroll 8
        for (int j = 0; j < G; ++j) store(o + 4 * j, m[j]);
    }
}

// The running mean's chain: one update per bar, one division.
TV_INLINE void running_mean_bound(const double* v, double* out, int32_t n) noexcept {
    double s = 0.0;
    for (int32_t k = 0; k < kP; ++k) s += v[k];
    out[kP - 1] = s / 20.0;
    for (int32_t i = kP; i < n; ++i) {
        s = s + (v[i] - v[i - kP]);
        out[i] = s / 20.0;
    }
}

// Sum, then the absolute deviations from the mean it gives (the per-bar AVEDEV's two passes).
template <int G>
TV_INLINE void fresh_deviation_bound(const double* v, double* out, int32_t n) {
    const Double4 sign = splat4(-0.0);
    for (int32_t i = kP - 1; i + 4 * G <= n; i += 4 * G) {
        const double* w = v + (i - kP + 1);
        Double4 s[G] = {}, m[G], d[G] = {};
        for (int32_t k = 0; k < kP; ++k)
            #pragma GCC unroll 8
            for (int j = 0; j < G; ++j) s[j] += load4(w + k + 4 * j);
        #pragma GCC unroll 8
        for (int j = 0; j < G; ++j) m[j] = s[j] * 0.05;
        for (int32_t k = 0; k < kP; ++k)
            #pragma GCC unroll 8
            for (int j = 0; j < G; ++j) d[j] += (Double4)(~(__m256i)sign & (__m256i)(load4(w + k + 4 * j) - m[j]));
        #pragma GCC unroll 8
        for (int j = 0; j < G; ++j) store(out + i + 4 * j, d[j]);
    }
}

// The divider's work per bar alone, four bars a vector: STD's two divisions and square root, and
// FORCAST's three divisions with the elimination around them.
TV_INLINE void std_divider_bound(const double* v, double* out, int32_t n) noexcept {
    for (int32_t i = 0; i + 4 <= n; i += 4) {
        const Double4 x = load4(v + i);
        store(out + i, sqrt4(x / 19.0) - x / 20.0);
    }
}
TV_INLINE void forcast_divider_bound(const double* v, double* out, int32_t n) noexcept {
    for (int32_t i = 0; i + 4 <= n; i += 4) {
        const Double4 x = load4(v + i);
        const Double4 slope = (x - (190.0 * x) / 20.0) / 665.0;
        store(out + i, 19.0 * slope + (x - 190.0 * slope) / 20.0);
    }
}
const auto std_divider_bound_form = talvex::dispatch::choose<std_divider_bound>();
const auto forcast_divider_bound_form = talvex::dispatch::choose<forcast_divider_bound>();

// The group size of each bound is the fastest of 4, 6 and 8 vectors on the development machine.
#define TV_BOUND(name, G)                                                                      \
    TV_INLINE void name##_g(const double* v, double* o, int32_t n) noexcept { name<G>(v, o, n); } \
    const auto name##_form = talvex::dispatch::choose<name##_g>();
TV_BOUND(std_bound, 8)
TV_BOUND(wma_bound, 8)
TV_BOUND(slope_bound, 8)
TV_BOUND(forcast_bound, 8)
TV_BOUND(mean_bound, 8)
TV_BOUND(max_bound, 8)
TV_BOUND(fresh_deviation_bound, 4)
#undef TV_BOUND
TV_INLINE void avedev_bound_g(const double* v, const double* m, double* o, int32_t n) noexcept {
    avedev_bound<4>(v, m, o, n);
}
const auto avedev_bound_form = talvex::dispatch::choose<avedev_bound_g>();

}  // namespace

#define TV_BOUND_BENCH(name)                                    \
    TV_BENCH(name##_20) {                                       \
        auto v = bench::prices(n);                              \
        auto out = bench::buffer(n);                            \
        return [=] { name##_form(v->data(), out->data(), n); }; \
    }
TV_BOUND_BENCH(std_bound)
TV_BOUND_BENCH(wma_bound)
TV_BOUND_BENCH(slope_bound)
TV_BOUND_BENCH(forcast_bound)
TV_BOUND_BENCH(mean_bound)
TV_BOUND_BENCH(max_bound)
TV_BOUND_BENCH(fresh_deviation_bound)
TV_BOUND_BENCH(std_divider_bound)
TV_BOUND_BENCH(forcast_divider_bound)
#undef TV_BOUND_BENCH

// The rolling mean's pass, then the deviations from it.
TV_BENCH(avedev_bound_20) {
    auto v = bench::prices(n);
    auto m = bench::buffer(n);
    auto out = bench::buffer(n);
    return [=] {
        running_mean_bound(v->data(), m->data(), n);
        avedev_bound_form(v->data(), m->data(), out->data(), n);
    };
}

TV_BENCH(running_mean_bound_20) {
    auto v = bench::prices(n);
    auto out = bench::buffer(n);
    return [=] { running_mean_bound(v->data(), out->data(), n); };
}
