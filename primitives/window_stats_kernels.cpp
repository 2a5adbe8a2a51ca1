// Kernels of SLOPE, HHV, LLV, AVEDEV, STD and FORCAST beyond the shared ones: least-squares slopes
// and line values of each window, per-bar-period extremes and mean deviations, and the STD loop.
#include <cmath>

#include "primitives/window_stats_kernels.h"
#include "primitives/bar_math.h"
#include "primitives/vectors.h"
#include "primitives/window_sums.h"
#include "primitives/kernels.h"

namespace talvex {

namespace {

// The constants of the slope of a window of P points at x = 0..P-1: Sx = P(P-1)/2 and
// D = P*Sxx - Sx^2 formed exactly in 128-bit integers (P^4 stays below 2^124), then as doubles.
struct SlopeConsts {
    double P, Sx, D;
    explicit SlopeConsts(int32_t p) {
        const __int128 q = p;
        const __int128 sx = q * (q - 1) / 2;
        const __int128 sxx = (q - 1) * q * (2 * q - 1) / 6;
        P = static_cast<double>(p);
        Sx = static_cast<double>(sx);
        D = static_cast<double>(q * sxx - sx * sx);
    }
};

// Slope of the window w[0..P-1]: Sy and Sxy summed from the newest value back to the oldest.
inline double slope_of(const double* w, int32_t P, const SlopeConsts& c) {
    double sy = 0.0, sxy = 0.0;
    for (int32_t k = P - 1; k >= 0; --k) {
        sy += w[k];
        sxy += static_cast<double>(k) * w[k];
    }
    return (c.P * sxy - c.Sx * sy) / c.D;
}

// The same for the `lane::bars` windows starting at w, w+1, ..., side by side.
TV_INLINE void slope_lanes(const double* w, int32_t P, const SlopeConsts& c, double* out) {
    Double4 sy[lane::vecs] = {}, sxy[lane::vecs] = {};
    for (int32_t k = P - 1; k >= 0; --k) {
        const Double4 x = splat4(static_cast<double>(k));
        #pragma GCC unroll 8
        for (int32_t j = 0; j < lane::vecs; ++j) {
            const Double4 y = load4(w + k + lane::width * j);
            sy[j] += y;
            sxy[j] += x * y;
        }
    }
    #pragma GCC unroll 8
    for (int32_t j = 0; j < lane::vecs; ++j) store(out + lane::width * j, (c.P * sxy[j] - c.Sx * sy[j]) / c.D);
}

template <class Better>
void extreme_series(const double* v, double* out, int32_t n, const int32_t* N, double start, Better better) {
    double run = start;  // extreme of bars 0..i
    for (int32_t i = 0; i < n; ++i) {
        if (better(v[i], run)) run = v[i];
        const int32_t p = N[i];
        if (p <= 0) {
            out[i] = run;
        } else if (p == 1) {
            out[i] = v[i];
        } else if (i - p + 1 <= 0) {
            out[i] = run;  // the partial window is the whole history, scanned by the same rule
        } else {
            double best = start;
            for (int32_t k = i - p + 1; k <= i; ++k)
                if (better(v[k], best)) best = v[k];
            out[i] = best;
        }
    }
}

// The normal equations of fit_line for x = 0..p-1, formed once per period. Every sum of powers is
// a sum of small integers (below 2^53 for p < 2^15), so it is exact, and pow(k, 0) * y = y,
// pow(k, 1) * y = k * y: the per-bar work is the two sums over y and the elimination.
struct LineConsts {
    double A00, A01, A11;  // A11 after elimination
    explicit LineConsts(int32_t p) {
        const int64_t q = p;
        A00 = static_cast<double>(q);
        A01 = static_cast<double>(q * (q - 1) / 2);
        const double sxx = static_cast<double>((q - 1) * q * (2 * q - 1) / 6);
        A11 = sxx - (A01 * A01) / A00;
    }
    // The line's value at x = p-1, given b0 = sum of y and b1 = sum of x*y (a double or a Double4).
    template <class T>
    TV_INLINE T at_end(T b0, T b1, double pm1) const {
        const T b1e = b1 - (A01 * b0) / A00;
        const T slope = b1e / A11;
        const T intercept = (b0 - A01 * slope) / A00;
        return pm1 * slope + intercept;
    }
};

// The period of a FORCAST bar: rounded half away from zero to 32 bits, then its low 16 bits.
inline int32_t forcast_period(double q) {
    return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(barmath::round_i32(q))));
}

}  // namespace

namespace {

TV_INLINE void slope_body(const double* v, double* out, int32_t n, int32_t P) noexcept {
    if (n <= 0) return;
    // The defined stop rules of a period of 1 or less: only bar 0 is written.
    if (P == 1) {
        out[0] = -inf;
        return;
    }
    if (P <= 0) {
        out[0] = nan;
        return;
    }
    const int32_t warm = P - 1 < n ? P - 1 : n;
    for (int32_t i = 0; i < warm; ++i) out[i] = nan;
    if (P - 1 >= n) return;
    const SlopeConsts c(P);
    int32_t i = P - 1;
    for (; i + lane::bars <= n; i += lane::bars) slope_lanes(v + (i - P + 1), P, c, out + i);
    for (; i < n; ++i) out[i] = slope_of(v + (i - P + 1), P, c);
}
const auto slope_form = dispatch::choose<slope_body>();

}  // namespace

void slope_kernel(const double* v, double* out, int32_t n, int32_t P) noexcept { slope_form(v, out, n, P); }

void slope_series_kernel(const double* v, double* out, int32_t n, const int32_t* N) {
    for (int32_t i = 0; i < n; ++i) {
        const int32_t p = N[i];
        // The defined stop rules: later bars keep their zeros.
        if (p == 1) {
            out[i] = -inf;
            return;
        }
        if (p <= 0) {
            out[i] = nan;
            return;
        }
        if (i - p + 1 < 0) {
            out[i] = nan;
            continue;
        }
        out[i] = slope_of(v + (i - p + 1), p, SlopeConsts(p));
    }
}

void hhv_series_kernel(const double* v, double* out, int32_t n, const int32_t* N) noexcept {
    extreme_series(v, out, n, N, -inf, [](double a, double b) { return a > b; });
}

void llv_series_kernel(const double* v, double* out, int32_t n, const int32_t* N) noexcept {
    extreme_series(v, out, n, N, inf, [](double a, double b) { return a < b; });
}

void avedev_series_kernel(const double* v, double* out, int32_t n, const int32_t* N) {
    for (int32_t i = 0; i < n; ++i) {
        const int32_t p = N[i];
        if (p <= 0) {
            out[i] = nan;
        } else if (p == 1) {
            out[i] = 0.0;
        } else if (i - p + 1 < 0) {
            out[i] = nan;
        } else {
            const double* w = v + (i - p + 1);
            const double dp = static_cast<double>(p);
            const double mean = window_sum(w, p) / dp;
            double d = 0.0;
            for (int32_t k = 0; k < p; ++k) d += std::fabs(w[k] - mean);
            out[i] = d / dp;
        }
    }
}

namespace {

// The STD loop; `q(i)` is the period of bar i. Runs of `lane::bars` bars with one full-window period are
// computed side by side with the arithmetic of window_stddev in each lane.
template <class Q>
TV_INLINE void std_loop(const double* v, double* out, int32_t n, Q q) {
    int32_t i = 0;
    while (i < n) {
        const int32_t p = barmath::round_i32(q(i));  // NaN and out of range: INT32_MIN, below 1
        if (p < 1) {
            out[i++] = nan;
            continue;
        }
        if (p == 1) {
            out[i++] = 0.0;  // the defined result of a one-bar window, whatever the value
            continue;
        }
        if (i - p + 1 < 0) {
            out[i++] = nan;
            continue;
        }
        int32_t run = 1;
        while (run < lane::bars && i + run < n && barmath::round_i32(q(i + run)) == p) ++run;
        const double* w = v + (i - p + 1);
        if (run < lane::bars) {
            out[i++] = window_stddev(w, p);
            continue;
        }
        const double c = static_cast<double>(p), c1 = static_cast<double>(p - 1);
        Double4 s[lane::vecs] = {}, mean[lane::vecs], ss[lane::vecs] = {};
        for (int32_t k = 0; k < p; ++k)
            #pragma GCC unroll 8
            for (int32_t j = 0; j < lane::vecs; ++j) s[j] += load4(w + k + lane::width * j);
        #pragma GCC unroll 8
        for (int32_t j = 0; j < lane::vecs; ++j) mean[j] = s[j] / c;
        for (int32_t k = 0; k < p; ++k)
            #pragma GCC unroll 8
            for (int32_t j = 0; j < lane::vecs; ++j) {
                const Double4 d = load4(w + k + lane::width * j) - mean[j];
                ss[j] += d * d;
            }
        #pragma GCC unroll 8
        for (int32_t j = 0; j < lane::vecs; ++j) {
            const Double4 r = ss[j] / c1;
            for (int32_t e = 0; e < lane::width; ++e) out[i + lane::width * j + e] = std::sqrt(r[e]);
        }
        i += lane::bars;
    }
}

TV_INLINE void std_body(const double* v, double* out, int32_t n, const double* q) noexcept {
    std_loop(v, out, n, [q](int32_t i) { return q[i]; });
}
TV_INLINE void std_const_body(const double* v, double* out, int32_t n, double q) noexcept {
    std_loop(v, out, n, [q](int32_t) { return q; });
}
const auto std_form = dispatch::choose<std_body>();
const auto std_const_form = dispatch::choose<std_const_body>();

}  // namespace

void std_kernel(const double* v, double* out, int32_t n, const double* q) noexcept { std_form(v, out, n, q); }

void std_const_kernel(const double* v, double* out, int32_t n, double q) noexcept { std_const_form(v, out, n, q); }

namespace {

template <class Q>
TV_INLINE void forcast_loop(const double* v, double* out, int32_t n, Q q) {
    int32_t have = 0;  // period of `c`, 0 before the first full window
    LineConsts c(2);
    int32_t i = 0;
    while (i < n) {
        const int32_t p = forcast_period(q(i));
        if (p < 2) {
            out[i] = nan;
            ++i;
            continue;
        }
        if (p == 2 && i >= 1) {
            out[i] = v[i];  // the line through two points passes through the newer one
            ++i;
            continue;
        }
        if (i - p + 1 < 0) {
            out[i] = nan;
            ++i;
            continue;
        }
        if (have != p) {
            c = LineConsts(p);
            have = p;
        }
        const double pm1 = static_cast<double>(p - 1);
        const double* w = v + (i - p + 1);
        int32_t run = 1;
        while (run < lane::bars && i + run < n && forcast_period(q(i + run)) == p) ++run;
        if (run == lane::bars) {
                    Double4 b0[lane::vecs] = {}, b1[lane::vecs] = {};
            for (int32_t k = 0; k < p; ++k) {
                const Double4 x = splat4(static_cast<double>(k));
                #pragma GCC unroll 8
                for (int32_t j = 0; j < lane::vecs; ++j) {
                    const Double4 y = load4(w + k + lane::width * j);
                    b0[j] += y;
                    b1[j] += x * y;
                }
            }
            #pragma GCC unroll 8
            for (int32_t j = 0; j < lane::vecs; ++j) store(out + i + lane::width * j, c.at_end(b0[j], b1[j], pm1));
            i += lane::bars;
        } else {
            double b0 = 0.0, b1 = 0.0;
            for (int32_t k = 0; k < p; ++k) {
                b0 += w[k];
                b1 += static_cast<double>(k) * w[k];
            }
            out[i] = c.at_end(b0, b1, pm1);
            ++i;
        }
    }
}

TV_INLINE void forcast_body(const double* v, double* out, int32_t n, const double* q) noexcept {
    forcast_loop(v, out, n, [q](int32_t i) { return q[i]; });
}
TV_INLINE void forcast_const_body(const double* v, double* out, int32_t n, double q) noexcept {
    forcast_loop(v, out, n, [q](int32_t) { return q; });
}
const auto forcast_form = dispatch::choose<forcast_body>();
const auto forcast_const_form = dispatch::choose<forcast_const_body>();

}  // namespace

void forcast_kernel(const double* v, double* out, int32_t n, const double* q) noexcept { forcast_form(v, out, n, q); }

void forcast_const_kernel(const double* v, double* out, int32_t n, double q) noexcept {
    forcast_const_form(v, out, n, q);
}

}  // namespace talvex
