// Kernel timings of MA.
#include "bench/kernel_timer.h"
#include "primitives/kernels.h"

TV_BENCH(ma_kernel_20) {
    auto v = bench::prices(n);
    auto out = bench::buffer(n);
    return [=] { talvex::ma_kernel(v->data(), out->data(), n, 20); };
}

// The rolling mean's defining operations without its NaN test: a difference, the running sum's
// addition (the chain) and a division per bar.
TV_BENCH(ma_bare_running_sum_20) {
    auto v = bench::prices(n);
    auto out = bench::buffer(n);
    return [=] {
        const double* x = v->data();
        double* o = out->data();
        double s = 0.0;
        for (int32_t i = 0; i < 20 && i < n; ++i) {
            s += x[i];
            o[i] = s;
        }
        for (int32_t i = 20; i < n; ++i) o[i] = (s = s + (x[i] - x[i - 20])) / 20.0;
    };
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
