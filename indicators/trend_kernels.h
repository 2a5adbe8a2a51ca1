// Kernels of the average-based trend indicators: plain loops over the call's own float64 buffers,
// a signed 32-bit bar count and the periods.
// Kernels that allocate scratch memory may throw std::bad_alloc before writing any output. None
// touches the interpreter lock.
#pragma once
#include <cstdint>

namespace talvex {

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
