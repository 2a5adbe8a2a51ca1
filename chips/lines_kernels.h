// Turning points (positions that no value within n positions on either side strictly exceeds, or
// undercuts) and least-squares lines through them. l is the full length of the series.
#pragma once
#include <cstdint>
#include <memory>

namespace talvex {

void high_points_kernel(uint64_t l, const double* s, uint8_t* out, uint16_t n) noexcept;
void low_points_kernel(uint64_t l, const double* s, uint8_t* out, uint16_t n) noexcept;

// Fits the line through the points of half-width n, writes it at every position into out[0..l-1]
// (nothing when there is no point) and its slope into *slope (NaN unless two points or more);
// returns its R² (0.0 for fewer than two points). Allocates its scratch memory.
double high_line_kernel(uint64_t l, const double* s, double* out, uint16_t n, double* slope);
double low_line_kernel(uint64_t l, const double* s, double* out, uint16_t n, double* slope);

// The scratch memory of one line fit over l positions, for callers that fit many lines.
struct LineScratch {
    explicit LineScratch(uint64_t l) : mask(new uint8_t[l]), x(new double[l]), y(new double[l]) {}
    std::unique_ptr<uint8_t[]> mask;
    std::unique_ptr<double[]> x, y;
};

// The line kernels over a caller's scratch memory.
double high_line(uint64_t l, const double* s, double* out, uint16_t n, double* slope, LineScratch& scratch) noexcept;
double low_line(uint64_t l, const double* s, double* out, uint16_t n, double* slope, LineScratch& scratch) noexcept;

}  // namespace talvex
