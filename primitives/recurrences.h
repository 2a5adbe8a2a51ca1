// One step of the shared exponential and recursive averages (ema_kernel, sma_kernel), carried in a
// register so that a kernel can run several of them in one loop and overlap their divisions. Each
// step is the shared kernel's arithmetic exactly; the tests compare the results bit for bit.
#pragma once
#include <cmath>
#include <cstdint>
#include <cstring>

#include "primitives/vectors.h"

namespace talvex {

// ((P-1) * prev + (x + x)) / (P+1), restarting at x after a NaN; P-1 and P+1 wrap at 32 bits.
struct EmaStep {
    double a, b;
    explicit EmaStep(int32_t P)
        : a(static_cast<double>(static_cast<int32_t>(static_cast<uint32_t>(P) - 1u))),
          b(static_cast<double>(static_cast<int32_t>(static_cast<uint32_t>(P) + 1u))) {}
    double operator()(double prev, double x) const noexcept {
        return std::isnan(prev) ? x : (a * prev + (x + x)) / b;
    }
};

// ((N-M) * prev + M * x) / N, restarting at x after a NaN; N-M wraps at 32 bits.
struct SmaStep {
    double w, m, d;
    SmaStep(int32_t N, int32_t M)
        : w(static_cast<double>(static_cast<int32_t>(static_cast<uint32_t>(N) - static_cast<uint32_t>(M)))),
          m(static_cast<double>(M)),
          d(static_cast<double>(N)) {}
    double operator()(double prev, double x) const noexcept {
        return std::isnan(prev) ? x : (w * prev + m * x) / d;
    }
};

// SmaStep on two series at once (same N and M).
struct SmaPair {
    Double2 w, m, d;
    SmaPair(int32_t N, int32_t M) {
        const SmaStep s(N, M);
        w = Double2{s.w, s.w};
        m = Double2{s.m, s.m};
        d = Double2{s.d, s.d};
    }
    Double2 operator()(Double2 prev, Double2 x) const noexcept {
        const Double2 next = (w * prev + m * x) / d;
        return prev != prev ? x : next;  // per lane: restart after a NaN
    }
};

}  // namespace talvex
