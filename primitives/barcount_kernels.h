// Kernels of the bar counts: plain loops over raw buffers. Conditions are read as the condition
// windows read them (primitives/conditions_kernels.h). No Python, no errors; a bar count of 0 or less writes nothing. None touches the
// interpreter lock. llvbars_kernel and hhvbars_kernel may throw std::bad_alloc for their scratch
// deque before writing anything.
#pragma once
#include <cstdint>

#include "primitives/conditions_kernels.h"

namespace talvex {

// Bars since the condition was last true; NaN before the first true bar.
void barslast_kernel(Condition cond, double* out, int32_t n) noexcept;
// Length of the run of true bars that ends at each bar.
void barslastcount_kernel(Condition cond, double* out, int32_t n) noexcept;
// Distance back to the earliest true bar among the last N bars; NaN when there is none.
void barssincen_kernel(Condition cond, double* out, int32_t n, uint16_t N) noexcept;
// Bars since the lowest (highest) value of the last N bars, the earliest of equal extremes winning;
// N <= 0: the whole history. Each value is cleaned as numpy's nan_to_num does as it is read (NaN
// is 0.0, the infinities the largest finite values), so cleaned values may be given as well.
void llvbars_kernel(const double* x, double* out, int32_t n, int16_t N);
void hhvbars_kernel(const double* x, double* out, int32_t n, int16_t N);
// Bars summed backwards from each bar until the sum reaches targets[i], as min(c, i).
void sumbars_kernel(const double* x, int32_t* out, int32_t n, const double* targets);
void sumbars_kernel_fixed(const double* x, int32_t* out, int32_t n, double target);

}  // namespace talvex
