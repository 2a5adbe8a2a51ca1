// Kernel timings of the moving averages, reference and element-wise loops and window statistics.
// hhv_kernel_20, hhv_kernel_250 and sum_kernel_20 are registered with the shared kernels (kernels_ma.cpp).
#include <vector>

#include "bench/kernel_timer.h"
#include "primitives/moving_averages_kernels.h"
#include "primitives/reference_kernels.h"
#include "primitives/window_stats_kernels.h"
#include "primitives/kernels.h"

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
