// Kernel timings of the momentum, volume, directional and range indicators, SAR and RSRS, with the
// default periods.
#include <algorithm>
#include <cmath>
#include <random>

#include "bench/kernel_timer.h"
#include "indicators/directional_kernels.h"
#include "indicators/momentum_kernels.h"
#include "indicators/sar_rsrs_kernels.h"
#include "primitives/kernels.h"

namespace {

// Bars shaped like bench/common.py's ohlcv: open near the close, high and low a random spread
// outside them, clustered whole volumes.
struct Bars {
    bench::Buffer O, C, H, L, V;
};

Bars bars(int32_t n) {
    Bars b{bench::buffer(n), bench::prices(n, 1), bench::buffer(n), bench::buffer(n), bench::volumes(n)};
    std::mt19937_64 g(5);
    std::normal_distribution<double> gap(0.0, 0.003), spread(0.0, 0.01);
    const auto& c = *b.C;
    for (int32_t i = 0; i < n; ++i) {
        const double o = c[i] * std::exp(gap(g)), s = std::fabs(spread(g)) * c[i];
        (*b.O)[i] = o;
        (*b.H)[i] = std::max(o, c[i]) + s;
        (*b.L)[i] = std::min(o, c[i]) - s;
    }
    return b;
}

}  // namespace

using namespace talvex;

TV_BENCH(mtm_kernel) {
    auto b = bars(n);
    auto x = bench::buffer(n), y = bench::buffer(n);
    return [=] { mtm_kernel(b.C->data(), x->data(), y->data(), n, 12, 6); };
}

TV_BENCH(roc_kernel) {
    auto b = bars(n);
    auto x = bench::buffer(n), y = bench::buffer(n);
    return [=] { roc_kernel(b.C->data(), x->data(), y->data(), n, 12, 6); };
}

TV_BENCH(psy_kernel) {
    auto b = bars(n);
    auto x = bench::buffer(n), y = bench::buffer(n);
    return [=] { psy_kernel(b.C->data(), x->data(), y->data(), n, 12, 6); };
}

TV_BENCH(vr_kernel) {
    auto b = bars(n);
    auto x = bench::buffer(n), y = bench::buffer(n);
    return [=] { vr_kernel(b.C->data(), b.V->data(), x->data(), y->data(), n, 26, 6); };
}

TV_BENCH(obv_kernel) {
    auto b = bars(n);
    auto x = bench::buffer(n), y = bench::buffer(n);
    return [=] { obv_kernel(b.C->data(), b.V->data(), x->data(), y->data(), n, 30); };
}

TV_BENCH(emv_kernel) {
    auto b = bars(n);
    auto x = bench::buffer(n), y = bench::buffer(n);
    return [=] { emv_kernel(b.H->data(), b.L->data(), b.V->data(), x->data(), y->data(), n, 14, 9); };
}

TV_BENCH(brar_kernel) {
    auto b = bars(n);
    auto x = bench::buffer(n), y = bench::buffer(n);
    return [=] { brar_kernel(b.O->data(), b.C->data(), b.H->data(), b.L->data(), x->data(), y->data(), n, 26); };
}

TV_BENCH(dmi_kernel) {
    auto b = bars(n);
    auto w = bench::buffer(n), x = bench::buffer(n), y = bench::buffer(n), z = bench::buffer(n);
    return [=] {
        dmi_kernel(b.C->data(), b.H->data(), b.L->data(), w->data(), x->data(), y->data(), z->data(), n, 14, 6);
    };
}

TV_BENCH(mass_kernel) {
    auto b = bars(n);
    auto x = bench::buffer(n), y = bench::buffer(n);
    return [=] { mass_kernel(b.H->data(), b.L->data(), x->data(), y->data(), n, 9, 25, 6); };
}

// ASI's two steps: the swing index and its recursive average.
TV_BENCH(asi_steps) {
    auto b = bars(n);
    auto x = bench::buffer(n), y = bench::buffer(n);
    return [=] {
        asi_kernel(b.O->data(), b.C->data(), b.H->data(), b.L->data(), x->data(), n, 6);
        sma_kernel(x->data(), y->data(), n, 6, 1);
    };
}

TV_BENCH(sar_kernel) {
    auto b = bars(n);
    auto x = bench::buffer(n);
    return [=] { sar_kernel(b.H->data(), b.L->data(), x->data(), n, 4, 2, 2, 20); };
}

TV_BENCH(rsrs_kernel) {
    auto b = bars(n);
    auto x = bench::buffer(n);
    return [=] { rsrs_kernel(n, x->data(), b.L->data(), b.H->data(), 18, 600); };
}
