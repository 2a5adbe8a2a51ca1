// Kernel timings of the moving averages, reference and element-wise loops and window statistics,
// with the per-bar forms, and the divider bounds of STD and FORCAST.
// hhv_kernel_20, hhv_kernel_250 and sum_kernel_20 are registered with the shared kernels (kernels_ma.cpp).
#include <emmintrin.h>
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

TV_BENCH(dma_kernel_01) {
    auto v = bench::prices(n);
    auto out = bench::buffer(n);
    auto f = std::make_shared<std::vector<double>>(static_cast<size_t>(n), 0.1);
    return [=] { talvex::dma_kernel(v->data(), out->data(), n, f->data()); };
}

TV_BENCH(dma_scalar_kernel) {
    auto v = bench::prices(n);
    auto out = bench::buffer(n);
    return [=] { talvex::dma_scalar_kernel(v->data(), out->data(), n, 0.1); };
}

// SUM of whole volumes, where a running sum is exact.
TV_BENCH(sum_kernel_vol_20) {
    auto v = bench::volumes(n);
    auto out = bench::buffer(n);
    return [=] { talvex::sum_kernel(v->data(), out->data(), n, 20); };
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

// ---- The divider's bounds ---------------------------------------------------------------------------
// STD's two divisions and square root a bar, and FORCAST's three divisions with the elimination
// around them, four bars a vector and nothing else: on this core the divider takes about as long for
// them as the adders take for the fresh sums, so either may bind.

namespace {

using talvex::Double4;
using talvex::load4;
using talvex::store;

TV_INLINE Double4 sqrt4(Double4 x) {
    const __m128d lo = _mm_sqrt_pd(__m128d{x[0], x[1]}), hi = _mm_sqrt_pd(__m128d{x[2], x[3]});
    return Double4{lo[0], lo[1], hi[0], hi[1]};
}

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

}  // namespace

TV_BENCH(std_divider_bound_20) {
    auto v = bench::prices(n);
    auto out = bench::buffer(n);
    return [=] { std_divider_bound_form(v->data(), out->data(), n); };
}

TV_BENCH(forcast_divider_bound_20) {
    auto v = bench::prices(n);
    auto out = bench::buffer(n);
    return [=] { forcast_divider_bound_form(v->data(), out->data(), n); };
}

// ---- SUM of whole volumes: its exactness test alone -------------------------------------------------
// What sum_kernel does to prove that a running sum is exact, without the sum: per four values an
// addition and two subtractions, an or of the remainder's bits, and a maximum and a minimum, over one
// pass of the values. Not a bound of the definition (it has no such test): it shows how much of
// sum_kernel_vol_20 the test takes beside the pass.

namespace {

TV_INLINE void whole_test_loop(const double* v, double* out, int32_t n) noexcept {
    const Double4 mid = talvex::splat4(0x1.8p52);
    Double4 hi = mid, lo = mid, rest = talvex::splat4(0.0);
    for (int32_t i = 0; i + 4 <= n; i += 4) {
        const Double4 x = load4(v + i), t = x + mid, r = x - (t - mid);
        rest = (Double4)((__m256i)rest | (__m256i)r);
        hi = t > hi ? t : hi;
        lo = t < lo ? t : lo;
    }
    store(out, rest + (hi - lo));
}
const auto whole_test_form = talvex::dispatch::choose<whole_test_loop>();

}  // namespace

TV_BENCH(sum_whole_test_vol) {
    auto v = bench::volumes(n);
    auto out = bench::buffer(n > 4 ? n : 4);
    return [=] { whole_test_form(v->data(), out->data(), n); };
}
