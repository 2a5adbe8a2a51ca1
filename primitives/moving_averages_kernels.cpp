// Kernels of EMA, SMA, SUM, WMA, DMA and EXPMA beyond the shared ones: the per-bar-period forms,
// the weighted window mean, the dynamic average and the paired exponential averages.
#include <cmath>

#include "primitives/moving_averages_kernels.h"
#include "primitives/bar_math.h"
#include "primitives/period_runs.h"
#include "primitives/recurrences.h"
#include "primitives/vectors.h"
#include "primitives/window_sums.h"

namespace talvex {

namespace {

// The exponential or recursive average of bars 0..last with one period, from v[0] with no restart.
template <class Step>
double prefix_average(const double* v, int32_t last, const Step& step) {
    double e = v[0];
    for (int32_t k = 1; k <= last; ++k) e = step.next(e, v[k]);
    return e;
}

// Per bar i: the average with bar i's period applied from bar 0. The average through bar i-1 with
// that period is the previous bar's result when the previous bar had the same period, so a run of
// equal periods costs one step per bar; any other bar recomputes its prefix, as defined.
template <class MakeStep>
void per_bar_average(const double* v, double* out, int32_t n, const double* q, MakeStep make_step) {
    if (n < 1) return;
    out[0] = v[0];  // q[0] is never read
    bool cached = false;
    int32_t cached_p = 0;
    for (int32_t i = 1; i < n; ++i) {
        if (std::isnan(q[i])) {
            out[i] = nan;
            cached = false;
            continue;
        }
        const int32_t p = barmath::trunc_i32(q[i]);
        const auto step = make_step(p);
        const double e = cached && cached_p == p ? out[i - 1] : prefix_average(v, i - 1, step);
        out[i] = step.next(e, v[i]);
        cached = true;
        cached_p = p;
    }
}

}  // namespace

void ema_series_kernel(const double* v, double* out, int32_t n, const double* periods) {
    per_bar_average(v, out, n, periods, [](int32_t p) { return EmaStep(p); });
}

void sma_series_kernel(const double* v, double* out, int32_t n, const double* periods, int32_t M) {
    per_bar_average(v, out, n, periods, [M](int32_t p) { return SmaStep(p, M); });
}

namespace {

// The full windows of one period of the per-bar SUM: each summed afresh from 0.0, oldest first.
struct SumWindows {
    const double* v;
    double* out;
    int32_t p;
    template <int G>
    TV_INLINE void group(int32_t i) const {
        const double* w = v + (i - p + 1);
        Double4 acc[G];
        window_sum_vectors(w, p, acc);
        #pragma GCC unroll 8
        for (int j = 0; j < G; ++j) store(out + i + 4 * j, acc[j]);
    }
    TV_INLINE void one(int32_t i) const { out[i] = window_sum(v + (i - p + 1), p); }
};

TV_INLINE void sum_series_body(const double* v, double* out, int32_t n, const int32_t* p) noexcept {
    // 0.0 + v[0] + ... + v[i] left to right is a prefix recurrence, so windows that start at bar 0
    // (p <= 0, or p above i) read the running total with the same bits; it is brought up to a bar
    // only where one needs it.
    double total = 0.0;
    int32_t seen = 0;  // bars added into `total`
    auto total_to = [&](int32_t i) {
        for (; seen <= i; ++seen) total += v[seen];
        return total;
    };
    for (int32_t i = 0; i < n;) {
        const int32_t P = p[i];
        const int32_t end = runs::run_end(p, i, n, P, runs::same_length);
        const int32_t from_start = P <= 0 ? end : (P < end ? P : end);  // windows that reach bar 0
        for (; i < from_start; ++i) out[i] = total_to(i);
        runs::full_windows<6>(SumWindows{v, out, P}, i, end);
        i = end;
    }
}
const auto sum_series_form = dispatch::choose<sum_series_body>();

}  // namespace

void sum_series_kernel(const double* v, double* out, int32_t n, const int32_t* p) {
    sum_series_form(v, out, n, p);
}

namespace {

// The full windows of one WMA period: weight times value, oldest (weight 1) first, from 0.0; then
// divided by the weight total.
struct WeightedWindows {
    const double* v;
    double* out;
    int32_t p;
    double div;
    template <int G>
    TV_INLINE void group(int32_t i) const {
        const double* w = v + (i - p + 1);
        Double4 acc[G] = {};
        for (int32_t k = 0; k < p; ++k) {
            const Double4 wk = splat4(static_cast<double>(k + 1));
            #pragma GCC unroll 8
            for (int j = 0; j < G; ++j) acc[j] += wk * load4(w + k + 4 * j);
        }
        #pragma GCC unroll 8
        for (int j = 0; j < G; ++j) store(out + i + 4 * j, acc[j] / div);
    }
    TV_INLINE void one(int32_t i) const {
        const double* w = v + (i - p + 1);
        double s = 0.0;
        for (int32_t k = 0; k < p; ++k) s += static_cast<double>(k + 1) * w[k];
        out[i] = s / div;
    }
};

// `q`: the periods of the bars, or null with `q0` the period of every bar.
TV_INLINE void wma_loop(const double* v, double* out, int32_t n, const double* q, double q0) {
    const bool constant = q == nullptr;
    for (int32_t i = 0; i < n;) {
        const int32_t P = barmath::trunc_i32(constant ? q0 : q[i]);
        const int32_t end = constant ? n : runs::run_end(q, i, n, P, barmath::trunc_i32);
        if (P <= 0) {
            for (; i < end; ++i) out[i] = nan;
        } else if (P == 1) {
            for (; i < end; ++i) out[i] = v[i];
        } else {
            for (; i < end && i < P - 1; ++i) out[i] = nan;  // the window reaches before bar 0
            // The exact sum of the weights 1..P (below 2^62), converted once.
            const double div = static_cast<double>(static_cast<int64_t>(P) * (static_cast<int64_t>(P) + 1) / 2);
            runs::full_windows<8>(WeightedWindows{v, out, P, div}, i, end);
        }
        i = end;
    }
}

TV_INLINE void wma_body(const double* v, double* out, int32_t n, const double* q) noexcept {
    wma_loop(v, out, n, q, 0.0);
}
TV_INLINE void wma_const_body(const double* v, double* out, int32_t n, double q) noexcept {
    wma_loop(v, out, n, nullptr, q);
}
const auto wma_form = dispatch::choose<wma_body>();
const auto wma_const_form = dispatch::choose<wma_const_body>();

}  // namespace

void wma_kernel(const double* v, double* out, int32_t n, const double* q) {
    wma_form(v, out, n, q);
}

void wma_const_kernel(const double* v, double* out, int32_t n, double q) {
    wma_const_form(v, out, n, q);
}

void dma_kernel(const double* v, double* out, int32_t n, const double* a) {
    if (n < 1) return;
    out[0] = v[0];  // a[0] is never read
    for (int32_t i = 1; i < n; ++i) {
        double f = a[i];
        if (f < 0.0) f = 0.0;
        else if (f > 1.0) f = 1.0;
        out[i] = (1.0 - f) * out[i - 1] + f * v[i];
    }
}

void dma_scalar_kernel(const double* v, double* out, int32_t n, double A) noexcept {
    if (n < 1) return;
    if (A >= 1.0) {
        for (int32_t i = 0; i < n; ++i) out[i] = v[i];
        return;
    }
    const double f = A < 0.0 ? 0.0 : A;
    const double g = 1.0 - f;
    out[0] = v[0];
    for (int32_t i = 1; i < n; ++i) out[i] = g * out[i - 1] + f * v[i];
}

void expma_kernel(const double* v, double* out1, double* out2, int32_t n, int32_t P1, int32_t P2) noexcept {
    if (n < 1) return;
    // Two independent recurrences in one loop, so their divisions overlap.
    const EmaStep step1(P1), step2(P2);
    double e1 = v[0], e2 = v[0];
    out1[0] = e1;
    out2[0] = e2;
    for (int32_t i = 1; i < n; ++i) {
        out1[i] = e1 = step1(e1, v[i]);
        out2[i] = e2 = step2(e2, v[i]);
    }
}

}  // namespace talvex
