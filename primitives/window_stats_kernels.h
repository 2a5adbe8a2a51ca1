// Kernels of the window statistics beyond the shared ones in kernels.h: plain loops over raw
// buffers with a signed 32-bit bar count. A bar count of 0 or less writes nothing. None touches the
// interpreter lock.
#pragma once
#include <cstdint>

namespace talvex {

// Least-squares slope of each full window of P (P = 1: out[0] = -inf; P <= 0: out[0] = NaN).
void slope_kernel(const double* v, double* out, int32_t n, int32_t P) noexcept;
// The same with a per-bar period; stops at the first period of 1 or less.
void slope_series_kernel(const double* v, double* out, int32_t n, const int32_t* periods);
// Highest (lowest) of the partial window with a per-bar period; p <= 0: whole history.
void hhv_series_kernel(const double* v, double* out, int32_t n, const int32_t* periods) noexcept;
void llv_series_kernel(const double* v, double* out, int32_t n, const int32_t* periods) noexcept;
// Mean absolute deviation of each full window from its freshly summed mean.
void avedev_series_kernel(const double* v, double* out, int32_t n, const int32_t* periods);
// Sample standard deviation of each full window, the period of each bar rounded half away from zero.
void std_kernel(const double* v, double* out, int32_t n, const double* periods) noexcept;
void std_const_kernel(const double* v, double* out, int32_t n, double period) noexcept;
// The least-squares line of each full window taken at its newest bar; periods rounded half away from
// zero and wrapped to 16 bits.
void forcast_kernel(const double* v, double* out, int32_t n, const double* periods) noexcept;
void forcast_const_kernel(const double* v, double* out, int32_t n, double period) noexcept;

}  // namespace talvex
