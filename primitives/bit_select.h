// Shared by the kernels of the condition windows and the bar counts.
#pragma once
#include <cstdint>

namespace talvex {

// `flag ? a : b` for doubles without a branch (conditions flip at random from bar to bar), by the
// bits, so NaN payloads and signed zeros pass unchanged.
inline double select(bool flag, double a, double b) noexcept {
    uint64_t ua, ub;
    __builtin_memcpy(&ua, &a, 8);
    __builtin_memcpy(&ub, &b, 8);
    const uint64_t m = -static_cast<uint64_t>(flag);
    const uint64_t r = (ua & m) | (ub & ~m);
    double d;
    __builtin_memcpy(&d, &r, 8);
    return d;
}

}  // namespace talvex
