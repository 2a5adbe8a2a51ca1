// Kernels of the parabolic SAR and RSRS. Raw float64 buffers of n bars;
// periods widened from unsigned 16 bits. Each kernel writes every element of its results; none
// touches the interpreter lock.
#pragma once
#include <cstdint>

namespace talvex {

// Parabolic stop-and-reverse from bar start-1 on; factors are the parameters / 100.
void sar_kernel(const double* H, const double* L, double* out, int32_t n, uint16_t start, uint16_t stepstart,
                uint16_t step, uint16_t maxstep);
// Slope of HIGH on LOW over N bars, standardised over the last M slopes, weighted by R².
// Its scratch is allocated before anything is written (std::bad_alloc leaves out untouched).
void rsrs_kernel(int32_t n, double* out, const double* low, const double* high, uint16_t N, uint16_t M);

}  // namespace talvex
