// Kernels of the moving averages beyond the shared ones in kernels.h: plain loops over raw buffers
// with a signed 32-bit bar count. A bar count of 0 or less writes nothing. None touches the
// interpreter lock.
#pragma once
#include <cstdint>

namespace talvex {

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

}  // namespace talvex
