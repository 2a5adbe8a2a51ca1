// Kernels of the bands and channels: plain loops over the call's own float64 buffers, a signed
// 32-bit bar count and the periods.
// Kernels that allocate scratch memory may throw std::bad_alloc before writing any output. None
// touches the interpreter lock.
#pragma once
#include <cstdint>

namespace talvex {

// True range and its rolling mean by the ma_kernel rule. A long series' results are written around
// the cache unless the caller reads them back at once (read_back).
void atr_kernel(const double* close, const double* high, const double* low, double* tr, double* atr,
                int32_t count, int32_t period, bool read_back = false);
// Rolling mean plus and minus two sample standard deviations of the window.
void boll_kernel(const double* close, double* mid, double* ub, double* lb, int32_t count,
                 int32_t period) noexcept;
// The previous bar's window mean plus and minus two roots of a moving mean of squared deviations.
void boll_m_kernel(const double* close, double* mid, double* ub, double* lb, int32_t count,
                   int32_t period);
// The steps of KTN around ema_kernel and atr_kernel: the typical price ((high + low) + close) / 3,
// and the band mid plus and minus twice the width (width may be lower itself).
void ktn_typical_kernel(const double* close, const double* high, const double* low, double* typ,
                        int32_t count) noexcept;
void ktn_band_kernel(const double* mid, const double* width, double* upper, double* lower,
                     int32_t count) noexcept;
// Highest high, lowest low and their midpoint over the last N bars.
void taq_kernel(const double* high, const double* low, double* up, double* mid, double* down,
                int32_t count, uint16_t N);

}  // namespace talvex
