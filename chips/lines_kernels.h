// Turning points (positions that no value within n positions on either side strictly exceeds, or
// undercuts) and least-squares lines through them. l is the full length of the series.
#pragma once
#include <cstdint>

namespace talvex {

void high_points_kernel(uint64_t l, const double* s, uint8_t* out, uint16_t n) noexcept;
void low_points_kernel(uint64_t l, const double* s, uint8_t* out, uint16_t n) noexcept;

// Fits the line through the points of half-width n, writes it at every position into out[0..l-1]
// (nothing when there is no point) and its slope into *slope (NaN unless two points or more);
// returns its R² (0.0 for fewer than two points). Allocates its scratch memory.
double high_line_kernel(uint64_t l, const double* s, double* out, uint16_t n, double* slope);
double low_line_kernel(uint64_t l, const double* s, double* out, uint16_t n, double* slope);

// The best of the lines of half-widths first .. max_n - 1: the first of the highest R² above 0
// (a NaN R² never wins), its line written into out[0..l-1], which is left as it was when none
// wins (R² 0.0, slope NaN, n 0). Allocates its scratch memory once for all of them.
struct BestLine {
    double r2, slope;
    uint16_t n;
};
BestLine best_high_line(uint64_t l, const double* s, double* out, uint16_t first, uint16_t max_n);
BestLine best_low_line(uint64_t l, const double* s, double* out, uint16_t first, uint16_t max_n);

}  // namespace talvex
