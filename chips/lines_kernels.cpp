// Turning points of a series and the least-squares lines through them, with the lines' R² and slope.
#include "chips/lines_kernels.h"

#include <cmath>

#include "primitives/kernels.h"
#include "primitives/vectors.h"

namespace talvex {

namespace {

// Position c is a turning point when no position of its window [c-n, c+n] (clipped to the series)
// beats it; `beats` is strict and false with a NaN on either side, so ties and NaN neighbours never
// disqualify, and a NaN at c is always a point. The scan stops at the first position that beats c.
template <class Beats>
void points(uint64_t l, const double* s, uint8_t* out, uint16_t n, Beats beats) noexcept {
    for (uint64_t c = 0; c < l; ++c) {
        const uint64_t first = c > n ? c - n : 0;
        const uint64_t last = l - 1 - c > n ? c + n : l - 1;
        const double v = s[c];
        uint8_t point = 1;
        for (uint64_t j = first; j <= last; ++j) {
            if (beats(s[j], v)) { point = 0; break; }
        }
        out[c] = point;
    }
}

struct Higher { bool operator()(double a, double b) const noexcept { return a > b; } };
struct Lower { bool operator()(double a, double b) const noexcept { return a < b; } };

template <class Beats>
double line(uint64_t l, const double* s, double* out, uint16_t n, double* slope, LineScratch& scratch,
            Beats beats) noexcept {
    *slope = nan;
    points(l, s, scratch.mask.get(), n, beats);
    double* x = scratch.x.get();
    double* y = scratch.y.get();
    uint64_t j = 0;
    for (uint64_t k = 0; k < l; ++k) {
        if (scratch.mask[k]) {
            x[j] = static_cast<double>(k);
            y[j] = s[k];
            ++j;
        }
    }
    if (j == 0) return 0.0;  // only for an empty series
    if (j == 1) {
        for (uint64_t k = 0; k < l; ++k) out[k] = y[0];
        return 0.0;
    }
    // The callers keep l within the signed 32-bit count that the shared fit takes.
    const int32_t count = static_cast<int32_t>(j);
    double coefficients[2];
    fit_line(x, y, count, coefficients);
    const double intercept = coefficients[0], b = coefficients[1];
    *slope = b;
    // The line over the whole series, not only between the points.
    for (uint64_t k = 0; k < l; ++k) out[k] = static_cast<double>(k) * b + intercept;
    return r_squared_kernel(x, y, count, intercept, b);
}

}  // namespace

void high_points_kernel(uint64_t l, const double* s, uint8_t* out, uint16_t n) noexcept {
    points(l, s, out, n, Higher{});
}

void low_points_kernel(uint64_t l, const double* s, uint8_t* out, uint16_t n) noexcept {
    points(l, s, out, n, Lower{});
}

double high_line(uint64_t l, const double* s, double* out, uint16_t n, double* slope, LineScratch& scratch) noexcept {
    return line(l, s, out, n, slope, scratch, Higher{});
}

double low_line(uint64_t l, const double* s, double* out, uint16_t n, double* slope, LineScratch& scratch) noexcept {
    return line(l, s, out, n, slope, scratch, Lower{});
}

double high_line_kernel(uint64_t l, const double* s, double* out, uint16_t n, double* slope) {
    LineScratch scratch(l);
    return high_line(l, s, out, n, slope, scratch);
}

double low_line_kernel(uint64_t l, const double* s, double* out, uint16_t n, double* slope) {
    LineScratch scratch(l);
    return low_line(l, s, out, n, slope, scratch);
}

}  // namespace talvex
