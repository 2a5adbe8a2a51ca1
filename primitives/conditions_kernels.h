// Kernels of the condition windows: plain loops over raw buffers. Conditions are numpy bools (one
// byte, 0 or 1). No Python, no errors; a bar count of 0 or less writes nothing. None touches the
// interpreter lock.
#pragma once
#include <cstdint>

namespace talvex {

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

}  // namespace talvex
