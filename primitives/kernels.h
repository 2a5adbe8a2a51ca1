// The shared numeric kernels: plain loops over raw buffers, a signed 32-bit bar count and numbers.
// No Python, no errors: every input has a defined answer. Kernels that allocate scratch memory may
// throw std::bad_alloc before writing any output; the call boundary turns it into MemoryError.
// No kernel touches the interpreter lock: the bodies release it around the calls where that is
// defined, so any kernel may also run inside another kernel.
#pragma once
#include <cstdint>

namespace talvex {

// Rolling mean over P bars with one running sum, re-summed afresh while the sum is NaN.
void ma_kernel(const double* v, double* out, int32_t n, int32_t P) noexcept;
// Mean over a per-bar period, each window summed afresh.
void ma_series_kernel(const double* v, double* out, int32_t n, const int32_t* periods) noexcept;

// Exponential average with smoothing 2/(P+1), seeded with v[0], restarted after a NaN output.
void ema_kernel(const double* v, double* out, int32_t n, int32_t P) noexcept;
// Recursive average ((N-M)*prev + M*v) / N, seeded with v[0], restarted after a NaN output.
void sma_kernel(const double* v, double* out, int32_t n, int32_t N, int32_t M) noexcept;
// Highest (lowest) of the partial window of P bars, NaNs skipped; P <= 0: whole history; P = 1: copy.
void hhv_kernel(const double* v, double* out, int32_t n, int32_t P) noexcept;
void llv_kernel(const double* v, double* out, int32_t n, int32_t P) noexcept;
// Mean absolute deviation of each full window from that bar's rolling mean.
void avedev_kernel(const double* v, double* out, int32_t n, int32_t P);
// Sum of the partial window of P bars skipping NaNs (NaN when none is valid); P <= 0: whole history.
void sum_kernel(const double* v, double* out, int32_t n, int32_t P) noexcept;
// Bars since the first non-NaN value (NaN before it).
void barscount_kernel(const double* v, double* out, int32_t n) noexcept;
// Least-squares line through (x[j], y[j]), j < c, by the normal equations:
// coefficients[0] = intercept, coefficients[1] = slope.
void fit_line(const double* x, const double* y, int32_t c, double* coefficients) noexcept;
// R² of the line intercept + slope*x over the same points.
double r_squared_kernel(const double* x, const double* y, int32_t c, double intercept, double slope) noexcept;
// Sample standard deviation of v[0..c-1].
double window_stddev(const double* v, int32_t c) noexcept;

}  // namespace talvex
