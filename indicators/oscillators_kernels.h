// Kernels of the oscillators: plain loops over the call's own float64 buffers, a signed 32-bit bar
// count and the periods.
// Kernels that allocate scratch memory may throw std::bad_alloc before writing any output. None
// touches the interpreter lock.
#pragma once
#include <cstdint>

namespace talvex {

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

}  // namespace talvex
