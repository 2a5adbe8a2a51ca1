// Kernel timings of the moving averages, reference and element-wise loops and window statistics,
// plus the bare recurrences of the recursive averages (the latency bounds of their chains).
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

// A bare first-order recurrence e = step(e, x[i]) seeded with x[0], every value stored: the latency
// bound of a recursive average's chain. The step is inlined.
template <class Step>
bench::Timed bare_recurrence(int32_t n, Step step) {
    auto v = bench::prices(n);
    auto out = bench::buffer(n);
    return [=] {
        const double* x = v->data();
        double* o = out->data();
        double e = x[0];
        o[0] = e;
        for (int32_t i = 1; i < n; ++i) o[i] = e = step(e, x[i]);
    };
}

// One division per bar on the critical path, nothing else: what no exact EMA can beat.
TV_BENCH(ema_bare_recurrence_20) {
    return bare_recurrence(n, [](double e, double x) { return (19.0 * e + (x + x)) / 21.0; });
}

// The recursive average's chain: a multiply, an add and a division per bar.
TV_BENCH(sma_bare_recurrence_20_2) {
    return bare_recurrence(n, [](double e, double x) { return (18.0 * e + 2.0 * x) / 20.0; });
}

// The dynamic average's chain: a multiply and an add per bar.
TV_BENCH(dma_bare_recurrence) {
    return bare_recurrence(n, [](double e, double x) { return 0.9 * e + 0.1 * x; });
}

TV_BENCH(dma_kernel_01) {
    auto v = bench::prices(n);
    auto out = bench::buffer(n);
    auto f = std::make_shared<std::vector<double>>(static_cast<size_t>(n), 0.1);
    return [=] { talvex::dma_kernel(v->data(), out->data(), n, f->data()); };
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
