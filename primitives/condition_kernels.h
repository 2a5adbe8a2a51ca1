// Kernels of the condition windows, the bar counts and the crosses: plain loops over raw buffers.
// Conditions are numpy bools (one byte, 0 or 1). No Python, no errors; a bar count of 0 or less
// writes nothing. None touches the interpreter lock. llvbars_kernel and hhvbars_kernel may throw
// std::bad_alloc for their scratch deque before writing anything.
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

// ---- condition windows -------------------------------------------------------------------------

// Each true bar i marks itself and the lengths[i] - 1 bars before it (clipped at bar 0).
void backset_kernel(const uint8_t* cond, uint8_t* out, int32_t n, const int32_t* lengths) noexcept;
// The same with one length for every bar.
void backset_kernel_fixed(const uint8_t* cond, uint8_t* out, int32_t n, int32_t length) noexcept;
// a lies between b and c, bounds in either order, both included; NaN gives false.
void between_kernel(const double* a, const double* b, const double* c, uint8_t* out, int32_t n) noexcept;
// Number of bars neither NaN nor 0 among the last N bars; N <= 0: since bar 0.
void count_kernel(const double* x, double* out, int32_t n, int32_t N) noexcept;
// The same with a per-bar count, truncated toward zero; NaN, <= 0 or out of range: since bar 0.
void count_series_kernel(const double* x, double* out, int32_t n, const double* counts) noexcept;
// Keeps a true bar and clears the counts[i] bars after it; cleared bars are never examined.
void filter_kernel(const uint8_t* cond, uint8_t* out, int32_t n, const int32_t* counts) noexcept;
void filter_kernel_fixed(const uint8_t* cond, uint8_t* out, int32_t n, int32_t count) noexcept;
// The condition held on at least one of the last N bars; N <= 0 writes nothing.
void exist_kernel(const uint8_t* cond, uint8_t* out, int32_t n, int16_t N) noexcept;
// The condition held on every one of the last counts[i] bars; a count <= 0 gives false.
void every_kernel(const uint8_t* cond, uint8_t* out, int32_t n, const int16_t* counts) noexcept;
void every_kernel_fixed(const uint8_t* cond, uint8_t* out, int32_t n, int16_t count) noexcept;
// The condition held on every bar from t - A (0 when A is 0 or t < A) to t - B.
void last_kernel(const uint8_t* cond, uint8_t* out, int32_t n, uint16_t A, uint16_t B) noexcept;
// values[i] at true bars, carried forward; NaN before the first true bar.
void valuewhen_kernel(const uint8_t* cond, const double* values, double* out, int32_t n) noexcept;
void valuewhen_kernel_fixed(const uint8_t* cond, double value, double* out, int32_t n) noexcept;

// ---- bar counting --------------------------------------------------------------------------------

// Bars since the condition was last true; NaN before the first true bar.
void barslast_kernel(const uint8_t* cond, double* out, int32_t n) noexcept;
// Length of the run of true bars that ends at each bar.
void barslastcount_kernel(const uint8_t* cond, double* out, int32_t n) noexcept;
// Distance back to the earliest true bar among the last N bars; NaN when there is none.
void barssincen_kernel(const uint8_t* cond, double* out, int32_t n, uint16_t N) noexcept;
// Bars since the lowest (highest) value of the last N bars, the earliest of equal extremes winning;
// N <= 0: the whole history. The values hold no NaN.
void llvbars_kernel(const double* x, double* out, int32_t n, int16_t N);
void hhvbars_kernel(const double* x, double* out, int32_t n, int16_t N);
// Bars summed backwards from each bar until the sum reaches targets[i], as min(c, i).
void sumbars_kernel(const double* x, int32_t* out, int32_t n, const double* targets);
void sumbars_kernel_fixed(const double* x, int32_t* out, int32_t n, double target);

// ---- crosses -------------------------------------------------------------------------------------

// a rises above b at bar i after N[i] bars (at least 1) on which a was a number not above b.
void longcross_kernel(const double* a, const double* b, uint8_t* out, int32_t n, const int16_t* N);
// The same with one count for every bar; a step of 0 reads a[0] (b[0]) as the value of every bar.
void longcross_kernel_fixed(const double* a, int32_t a_step, const double* b, int32_t b_step, uint8_t* out,
                            int32_t n, int16_t N);

}  // namespace talvex
