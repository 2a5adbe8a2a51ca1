// Kernels of the moving averages, the reference and element-wise bar loops and the window
// statistics: plain loops over raw buffers with a signed 32-bit bar count. A bar count of 0 or less
// writes nothing. None touches the interpreter lock.
#pragma once
#include <cstdint>

namespace talvex {

// ---- moving averages ---------------------------------------------------------------------------

// Per bar, the exponential average with that bar's period used from bar 0 (no restart after NaN).
void ema_series_kernel(const double* v, double* out, int32_t n, const double* periods);
// The same with the recursive-average recurrence ((p-M)*e + M*v) / p.
void sma_series_kernel(const double* v, double* out, int32_t n, const double* periods, int32_t M);
// Per bar, 0.0 plus the window's values oldest first (NaN propagates); p <= 0: whole history.
void sum_series_kernel(const double* v, double* out, int32_t n, const int32_t* periods);
// Linearly weighted mean of each full window (weights 1 oldest .. p newest).
void wma_kernel(const double* v, double* out, int32_t n, const double* periods);
// The same with one period for every bar, as a per-bar series filled with it would give.
void wma_const_kernel(const double* v, double* out, int32_t n, double period);
// out[i] = (1-f)*out[i-1] + f*v[i] with a per-bar factor clamped to [0, 1].
void dma_kernel(const double* v, double* out, int32_t n, const double* factors);
// The same with one factor A (A >= 1 copies, A < 0 acts as 0).
void dma_scalar_kernel(const double* v, double* out, int32_t n, double A) noexcept;
// Two exponential averages in one loop: the bits of ema_kernel with P1 and with P2.
void expma_kernel(const double* v, double* out1, double* out2, int32_t n, int32_t P1, int32_t P2) noexcept;

// ---- reference and element-wise bar loops ------------------------------------------------------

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

// ---- window statistics -------------------------------------------------------------------------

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
