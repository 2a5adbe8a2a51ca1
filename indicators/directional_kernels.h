// Kernels of the directional and range indicators (BRAR, DMI, MASS, ASI). Raw float64 buffers of n bars;
// periods widened from unsigned 16 bits. Each kernel writes every element of its results; none
// touches the interpreter lock.
#pragma once
#include <cstdint>

namespace talvex {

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

}  // namespace talvex
