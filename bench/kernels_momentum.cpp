// Kernel timings of the momentum, volume, directional and range indicators, SAR and RSRS, with the
// default periods.
#include <algorithm>
#include <cmath>
#include <random>

#include "bench/kernel_timer.h"
#include "indicators/directional_kernels.h"
#include "indicators/momentum_kernels.h"
#include "indicators/sar_rsrs_kernels.h"
#include "primitives/dispatch.h"
#include "primitives/kernels.h"
#include "primitives/recurrences.h"
#include "primitives/vectors.h"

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

// bound_sums_divisions_P_D: a fused kernel's fresh sums and divisions in one loop: for every bar a
// window sum of P terms from 0.0 (eight vectors of four bars in flight, as bound_sums_1_P) and D
// divisions of it, four bars a vector division, their quotients added into the one output. The
// additions and the divisions share the vector ports, so together they take more than the slower
// of the two alone.
namespace {

TV_INLINE void sums_divisions_body(const double* x, double* out, int32_t n, int32_t P, int32_t D) noexcept {
    constexpr int G = 8;
    int32_t i = P - 1;  // the first bar with a whole window
    for (; i + 4 * G <= n; i += 4 * G) {
        const double* w = x + i - (P - 1);
        Double4 a[G];
        #pragma GCC unroll 8
        for (int g = 0; g < G; ++g) a[g] = Double4{};
        for (int32_t k = 0; k < P; ++k, ++w)
            #pragma GCC unroll 8
            for (int g = 0; g < G; ++g) a[g] += load4(w + 4 * g);
        #pragma GCC unroll 8
        for (int g = 0; g < G; ++g) {
            // Divisors that are not powers of two, so that no division becomes a multiplication.
            Double4 r = a[g] / splat4(1.5);
            for (int32_t d = 1; d < D; ++d) r += a[g] / splat4(1.5 + d);
            store(out + i + 4 * g, r);
        }
    }
    for (; i < n; ++i) {
        double a = 0.0;
        for (int32_t k = i - P + 1; k <= i; ++k) a += x[k];
        double r = a / 1.5;
        for (int32_t d = 1; d < D; ++d) r += a / (1.5 + d);
        out[i] = r;
    }
}
const auto sums_divisions_form = dispatch::choose<sums_divisions_body>();

}  // namespace

TV_BENCH_FAMILY(bound_sums_divisions) {
    if (s.size() != 2 || s[0] < 1 || s[1] < 1) return bench::Timed();
    const int32_t P = s[0], D = s[1];
    auto v = bench::prices(n), out = bench::buffer(n);
    return [=] { sums_divisions_form(v->data(), out->data(), n, P, D); };
}

// bound_asi_N: ASI's two passes one after the other, as defined (its average runs with the
// interpreter lock held, after the loop that releases it): the swing index's four inputs read, its
// two divisions a bar four bars a vector (the comparisons and selects that form R and K are left
// out) and its one addition a bar on a chain; then the recursive average's chain over it, as
// bound_sma_nested_1_N_1.
namespace {

TV_INLINE void asi_bound_body(const double* O, const double* C, const double* H, const double* L, double* asi,
                              double* asima, int32_t n, int32_t N) noexcept {
    if (n < 1) return;
    const Double4 vN = splat4(static_cast<double>(N));
    double prev = asi[0] = 0.0;
    int32_t i = 1;
    for (; i + 4 <= n; i += 4) {
        const Double4 h = load4(H + i);
        const Double4 t = (load4(C + i) - load4(O + i)) * 50.0 / (h - load4(L + i)) * h / vN;
        const double s0 = t[0] + prev, s1 = t[1] + s0, s2 = t[2] + s1, s3 = t[3] + s2;
        store(asi + i, Double4{s0, s1, s2, s3});
        prev = s3;
    }
    for (; i < n; ++i) asi[i] = prev = (C[i] - O[i]) * 50.0 / (H[i] - L[i]) * H[i] / N + prev;
    const SmaStep step(N, 1);
    double a = asima[0] = asi[0];
    for (int32_t k = 1; k < n; ++k) asima[k] = a = step(a, asi[k]);
}
const auto asi_bound_form = dispatch::choose<asi_bound_body>();

}  // namespace

TV_BENCH_FAMILY(bound_asi) {
    if (s.size() != 1 || s[0] < 1) return bench::Timed();
    const int32_t N = s[0];
    auto b = bars(n);
    auto x = bench::buffer(n), y = bench::buffer(n);
    return [=] { asi_bound_form(b.O->data(), b.C->data(), b.H->data(), b.L->data(), x->data(), y->data(), n, N); };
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
