// Kernels of the reference and element-wise bar loops: plain loops over raw buffers with a signed
// 32-bit bar count. A bar count of 0 or less writes nothing. None touches the interpreter lock.
#pragma once
#include <cstdint>

namespace talvex {

// out[i] = v[i-k] inside the series, NaN outside.
void ref_kernel(const double* v, double* out, int32_t n, int32_t k) noexcept;
// The same with a per-bar shift truncated toward zero (NaN shift: NaN).
void ref_series_kernel(const double* v, double* out, int32_t n, const double* shift) noexcept;
// out[i] = NaN for a NaN base, else pow(v[i], x).
void pow_kernel(const double* v, double* out, int32_t n, double x) noexcept;
void pow_series_kernel(const double* v, double* out, int32_t n, const double* exponent) noexcept;
// Truncation toward zero to int32: NaN gives 0, out of range and infinities give INT32_MIN.
void intpart_kernel(const double* v, int32_t* out, int32_t n) noexcept;
// Rounding to N decimals, halves away from zero, by scaling with 10^N.
void rd_kernel(const double* v, double* out, int32_t n, uint16_t N) noexcept;

}  // namespace talvex
