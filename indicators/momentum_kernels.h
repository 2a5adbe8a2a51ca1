// Kernels of the momentum and volume indicators (MTM, ROC, PSY, VR, OBV, EMV). Raw float64 buffers of n bars;
// periods widened from unsigned 16 bits. Each kernel writes every element of its results; none
// touches the interpreter lock.
#pragma once
#include <cstdint>

namespace talvex {

// Momentum with the lag counted from the first close that is a number, and its MA.
void mtm_kernel(const double* C, double* mom, double* mean, int32_t n, int32_t N, int32_t M);
// Percent change against the close N bars back (clipped at bar 0), and its MA.
void roc_kernel(const double* C, double* roc, double* maroc, int32_t n, int32_t N, int32_t M) noexcept;
// Share of rising closes among the last N changes, and its MA.
void psy_kernel(const double* C, double* psy, double* psyma, int32_t n, int32_t N, int32_t M);
// Volume ratio of rising to falling bars, unchanged bars half on each side, and its mean.
void vr_kernel(const double* C, const double* V, double* vr, double* mavr, int32_t n, int32_t N, int32_t M);
// On-balance volume and its N-bar mean.
void obv_kernel(const double* C, const double* V, double* obv, double* maobv, int32_t n, int32_t N) noexcept;
// Ease of movement, smoothed over N bars, and its M-bar MA.
void emv_kernel(const double* H, const double* L, const double* V, double* emv, double* maemv, int32_t n,
                int32_t N, int32_t M);

}  // namespace talvex
