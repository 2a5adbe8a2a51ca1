// Kernel timings of MA.
#include "bench/kernel_timer.h"
#include "primitives/kernels.h"

TV_BENCH(ma_kernel_20) {
    auto v = bench::prices(n);
    auto out = bench::buffer(n);
    return [=] { talvex::ma_kernel(v->data(), out->data(), n, 20); };
}
