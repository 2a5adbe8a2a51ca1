// Kernel timings of MA.
#include "bench/kernel_timer.h"
#include "primitives/kernels.h"

TV_BENCH(ma_kernel_20) {
    auto v = bench::prices(n);
    auto out = bench::buffer(n);
    return [=] { talvex::ma_kernel(v->data(), out->data(), n, 20); };
}

// Shared kernels that other functions build on.
TV_BENCH(hhv_kernel_20) {
    auto v = bench::prices(n);
    auto out = bench::buffer(n);
    return [=] { talvex::hhv_kernel(v->data(), out->data(), n, 20); };
}

TV_BENCH(hhv_kernel_250) {
    auto v = bench::prices(n);
    auto out = bench::buffer(n);
    return [=] { talvex::hhv_kernel(v->data(), out->data(), n, 250); };
}

TV_BENCH(sum_kernel_20) {
    auto v = bench::prices(n);
    auto out = bench::buffer(n);
    return [=] { talvex::sum_kernel(v->data(), out->data(), n, 20); };
}
