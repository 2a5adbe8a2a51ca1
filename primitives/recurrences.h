// One step of the exponential and recursive averages, carried in a register so that a kernel can
// run several of them in one loop and overlap their divisions. ema_kernel and sma_kernel are built
// from these steps, and so is every other kernel that advances one of these averages: each gets
// the same arithmetic, in the same order, by construction.
#pragma once
#include <cmath>
#include <cstdint>

#include "primitives/bar_math.h"
#include "primitives/vectors.h"

namespace talvex {

// ((P-1) * prev + (x + x)) / (P+1); P-1 and P+1 wrap at 32 bits. operator() restarts at x after a
// NaN, next() does not.
struct EmaStep {
    double a, b;
    explicit EmaStep(int32_t P)
        : a(static_cast<double>(barmath::wrap_sub(P, 1))), b(static_cast<double>(barmath::wrap_add(P, 1))) {}
    double next(double prev, double x) const noexcept { return (a * prev + (x + x)) / b; }
    double operator()(double prev, double x) const noexcept { return std::isnan(prev) ? x : next(prev, x); }
};

// ((N-M) * prev + M * x) / N; N-M wraps at 32 bits. operator() restarts at x after a NaN, next()
// does not.
struct SmaStep {
    double w, m, d;
    SmaStep(int32_t N, int32_t M)
        : w(static_cast<double>(barmath::wrap_sub(N, M))),
          m(static_cast<double>(M)),
          d(static_cast<double>(N)) {}
    double next(double prev, double x) const noexcept { return (w * prev + m * x) / d; }
    double operator()(double prev, double x) const noexcept { return std::isnan(prev) ? x : next(prev, x); }
};

// SmaStep on two series at once (same N and M), each lane the scalar step's arithmetic.
struct SmaPair {
    Double2 w, m, d;
    SmaPair(int32_t N, int32_t M) {
        const SmaStep s(N, M);
        w = splat2(s.w);
        m = splat2(s.m);
        d = splat2(s.d);
    }
    Double2 operator()(Double2 prev, Double2 x) const noexcept {
        const Double2 next = (w * prev + m * x) / d;
        return prev != prev ? x : next;  // per lane: restart after a NaN
    }
};

}  // namespace talvex
