// Chip distribution kernels: the profit share at a price (WINNER) and the price at a profit share
// (COST) from volume spread as a triangle over each bar's range, decayed by later bars' turnover.
// l is an unsigned 32-bit bar count; every array holds at least l elements.
#pragma once
#include <cstdint>

namespace talvex {

// Share of the chips below p, given the weights w[0..m-1] of bars 0..m-1 as they stand at bar m-1
// and their sum W.
double winner_ratio_kernel(const double* H, const double* L, const double* w, double W, const double* AVG,
                           double p, uint32_t m) noexcept;

// One price for every bar, one pass.
void winner_kernel(const double* H, const double* L, const int64_t* V, const double* TR, const double* AVG,
                   double p, double* out, uint32_t l) noexcept;

// winner_kernel with the default average, (H[i] + L[i]) / 2, made bar by bar, and the call's checks
// of its inputs made on the same pass: true when every turnover lies in [0, 1] or some turnover is
// NaN, every sum H[i] + L[i] is finite and halves exactly (neither 0 nor below 4 DBL_MIN in size
// unless 0) with its half inside [L[i], H[i]], and no volume is negative. out is written either way.
bool winner_checked_kernel(const double* H, const double* L, const int64_t* V, const double* TR, double p,
                           double* out, uint32_t l) noexcept;

// One price per bar; quadratic, one scratch array of l weights.
void winner_series_kernel(const double* H, const double* L, const int64_t* V, const double* TR,
                          const double* AVG, const double* PRICE, double* out, uint32_t l);

// The price at which the share WINPER[i] of the chips is in profit, by bisection on the share,
// rounded to the tick `radio` (0.01 or 0.001).
void cost_kernel(const double* H, const double* L, const int64_t* V, const double* TR, const double* AVG,
                 const double* WINPER, double* out, uint32_t l, double radio);

}  // namespace talvex
