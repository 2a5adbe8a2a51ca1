// Kernels of the bands and channels, the oscillators and the average-based trend indicators: plain
// loops over the call's own float64 buffers, a signed 32-bit bar count and the periods.
// Kernels that allocate scratch memory may throw std::bad_alloc before writing any output. None
// touches the interpreter lock.
#pragma once
#include <cstdint>

namespace talvex {

// ---- bands and channels ------------------------------------------------------------------------

// True range and its rolling mean by the ma_kernel rule.
void atr_kernel(const double* close, const double* high, const double* low, double* tr, double* atr,
                int32_t count, int32_t period);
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

// ---- oscillators ---------------------------------------------------------------------------

void cci_kernel(const double* close, const double* high, const double* low, double* out,
                int32_t count, int32_t N);
void kdj_kernel(const double* close, const double* high, const double* low, double* k, double* d,
                double* j, int32_t count, int32_t N, int32_t M1, int32_t M2) noexcept;
void wr_kernel(const double* close, const double* high, const double* low, double* wr1,
               double* wr2, int32_t count, int32_t N, int32_t N1);
void mfi_kernel(const double* close, const double* high, const double* low, const double* vol,
                double* out, int32_t count, int32_t N);
void rsi_kernel(const double* close, double* r1, double* r2, double* r3, int32_t count,
                uint16_t N1, uint16_t N2, uint16_t N3) noexcept;

// ---- average-based trend indicators ----------------------------------------------------------

void macd_kernel(const double* C, double* dif, double* dea, double* macd, int32_t n, int32_t SHORT,
                 int32_t LONG, int32_t MID, int32_t bit) noexcept;
void trix_kernel(const double* C, double* trix, double* matrix, int32_t n, int32_t N,
                 int32_t M) noexcept;
void bias_kernel(const double* C, double* b1, double* b2, double* b3, int32_t n, int32_t N1,
                 int32_t N2, int32_t N3) noexcept;
void bias_ql_kernel(const double* C, double* bias, double* mabias, int32_t n, int32_t N,
                    int32_t M) noexcept;
void bbi_kernel(const double* C, double* outnp, int32_t n, int32_t M1, int32_t M2, int32_t M3,
                int32_t M4);
void dfma_kernel(const double* C, double* dif, double* difma, int32_t n, int32_t N1, int32_t N2,
                 int32_t M) noexcept;
void dpo_kernel(const double* C, double* dpo, double* madpo, int32_t n, int32_t N,
                int32_t M) noexcept;

}  // namespace talvex
