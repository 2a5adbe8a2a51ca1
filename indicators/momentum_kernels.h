// Kernels of the momentum and volume indicators (MTM, ROC, PSY, VR, OBV, EMV), the directional and
// range indicators (BRAR, DMI, MASS, ASI), the parabolic SAR and RSRS. Raw float64 buffers of n bars;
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

// BR and AR sentiment ratios over N bars.
void brar_kernel(const double* O, const double* C, const double* H, const double* L, double* br, double* ar,
                 int32_t n, int32_t N);
// Directional movement: PDI and MDI over N bars, ADX over M bars, ADXR.
void dmi_kernel(const double* C, const double* H, const double* L, double* pdi, double* mdi, double* adx,
                double* adxr, int32_t n, int32_t N, int32_t M);
// Mass index: N2-bar sum of the ratio of the N1-bar mean of the range to its own N1-bar mean, and
// its M-bar MA.
void mass_kernel(const double* H, const double* L, double* mass, double* mamass, int32_t n, int32_t N1,
                 int32_t N2, int32_t M);
// Accumulated swing index, 0 at bar 0 (ASI smooths it with sma_kernel).
void asi_kernel(const double* O, const double* C, const double* H, const double* L, double* asi, int32_t n,
                int32_t N) noexcept;

// Parabolic stop-and-reverse from bar start-1 on; factors are the parameters / 100.
void sar_kernel(const double* H, const double* L, double* out, int32_t n, uint16_t start, uint16_t stepstart,
                uint16_t step, uint16_t maxstep);
// Slope of HIGH on LOW over N bars, standardised over the last M slopes, weighted by R².
// Its scratch is allocated before anything is written (std::bad_alloc leaves out untouched).
void rsrs_kernel(int32_t n, double* out, const double* low, const double* high, uint16_t N, uint16_t M);

}  // namespace talvex
