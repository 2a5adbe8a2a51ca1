// Small exact helpers shared by the bar-loop kernels: the defined conversions of a double period
// to an integer, and the 32-bit wrapping sum.
#pragma once
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "primitives/vectors.h"

namespace talvex {
namespace barmath {

// Truncation toward zero to int32; NaN, infinities and values outside the range give INT32_MIN.
inline int32_t trunc_i32(double q) noexcept {
    if (q > -2147483649.0 && q < 2147483648.0) return static_cast<int32_t>(q);
    return INT32_MIN;
}

// Rounding half away from zero to int32; NaN and values whose rounding is outside give INT32_MIN.
inline int32_t round_i32(double q) noexcept {
    const double r = std::round(q);
    if (r >= -2147483648.0 && r <= 2147483647.0) return static_cast<int32_t>(r);
    return INT32_MIN;
}

// a + b as signed 32-bit integers that wrap at the ends of the range.
inline int32_t wrap_add(int32_t a, int32_t b) noexcept {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
inline int32_t wrap_sub(int32_t a, int32_t b) noexcept {
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

// The running sums across the four lanes of d (lane l: d[0] + ... + d[l]), by two shifted
// additions. Their grouping differs from a one-by-one sum, so only for whole numbers whose sums
// stay exact.
TV_INLINE Double4 lane_prefix(Double4 d) noexcept {
    const Double4 zero = splat4(0.0);
    const Double4 p = d + __builtin_shufflevector(zero, d, 0, 4, 5, 6);
    return p + __builtin_shufflevector(zero, p, 0, 1, 4, 5);
}
// Lane 3 of x in every lane.
TV_INLINE Double4 last_lane(Double4 x) noexcept { return __builtin_shufflevector(x, x, 3, 3, 3, 3); }

}  // namespace barmath
}  // namespace talvex
