// Kernels of SLOPE, HHV, LLV, AVEDEV, STD and FORCAST beyond the shared ones: least-squares slopes
// and line values of each window, per-bar-period extremes and mean deviations, and the STD loop.
//
// Each walks its bars run by run of equal window lengths (primitives/period_runs.h) and computes a
// run's full windows side by side in vector lanes, each lane with the arithmetic of one window.
#include <cmath>

#include "primitives/window_stats_kernels.h"
#include "primitives/bar_math.h"
#include "primitives/vectors.h"
#include "primitives/window_sums.h"
#include "primitives/kernels.h"
#include "primitives/period_runs.h"
#include "primitives/window_extremes.h"

namespace talvex {

namespace {

// Vectors of four windows per group: enough independent sums in flight to hide the latency of
// addition, few enough that the sums and their operands stay in the sixteen AVX2 registers.
constexpr int G_one_sum = 6;   // one running value per window (the window extremes)
constexpr int G_two_sums = 8;  // two sums over one pass (the slope's sums)
constexpr int G_line = 4;      // the line's sums, with the previous group's divisions among them
constexpr int G_two_passes = 2;  // a sum, then a second pass with the mean of the first

// A period rounded half away from zero to 32 bits (NaN and out of range: INT32_MIN); a whole number,
// the usual period, is its own rounding and skips the call to round.
TV_INLINE int32_t rounded_period(double q) {
    if (q > -2147483649.0 && q < 2147483648.0) {
        const int32_t t = static_cast<int32_t>(q);
        if (static_cast<double>(t) == q) return t;
    }
    return barmath::round_i32(q);
}

// The period of a FORCAST bar: rounded half away from zero to 32 bits, then its low 16 bits.
TV_INLINE int32_t forcast_period(double q) {
    return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(rounded_period(q))));
}

// ---- SLOPE -----------------------------------------------------------------------------------------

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

// The full windows of one period: Sy and Sxy summed from the newest value back to the oldest.
struct SlopeWindows {
    const double* v;
    double* out;
    int32_t p;
    SlopeConsts c;
    template <int G>
    TV_INLINE void group(int32_t i) const {
        const double* w = v + (i - p + 1);
        Double4 sy[G] = {}, sxy[G] = {};
        for (int32_t k = p - 1; k >= 0; --k) {
            const Double4 x = splat4(static_cast<double>(k));
            #pragma GCC unroll 8
            for (int j = 0; j < G; ++j) {
                const Double4 y = load4(w + k + 4 * j);
                sy[j] += y;
                sxy[j] += x * y;
            }
        }
        #pragma GCC unroll 8
        for (int j = 0; j < G; ++j) store(out + i + 4 * j, (c.P * sxy[j] - c.Sx * sy[j]) / c.D);
    }
    TV_INLINE void one(int32_t i) const {
        const double* w = v + (i - p + 1);
        double sy = 0.0, sxy = 0.0;
        for (int32_t k = p - 1; k >= 0; --k) {
            sy += w[k];
            sxy += static_cast<double>(k) * w[k];
        }
        out[i] = (c.P * sxy - c.Sx * sy) / c.D;
    }
};

// Bars [i, end) with the period p >= 2: NaN while the window reaches before bar 0, then the slopes.
TV_INLINE void slope_run(const double* v, double* out, int32_t i, int32_t end, int32_t p) {
    for (; i < end && i < p - 1; ++i) out[i] = nan;
    runs::full_windows<G_two_sums>(SlopeWindows{v, out, p, SlopeConsts(p)}, i, end);
}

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
    slope_run(v, out, 0, n, P);
}

TV_INLINE void slope_series_body(const double* v, double* out, int32_t n, const int32_t* N) noexcept {
    for (int32_t i = 0; i < n;) {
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
        const int32_t end = runs::run_end(N, i, n, p, runs::same_length);
        slope_run(v, out, i, end, p);
        i = end;
    }
}

const auto slope_form = dispatch::choose<slope_body>();
const auto slope_series_form = dispatch::choose<slope_series_body>();

// ---- HHV, LLV with a per-bar period ----------------------------------------------------------------

// The strict comparisons of the scan, as selects on vectors and on doubles: the later value replaces
// the current extreme only when strictly better, so NaN never does and ties keep the earlier value.
struct Higher {
    static constexpr double start = -inf;
    TV_INLINE static Double4 keep(Double4 later, Double4 cur) { return later > cur ? later : cur; }
    TV_INLINE static double keep(double later, double cur) { return later > cur ? later : cur; }
};
struct Lower {
    static constexpr double start = inf;
    TV_INLINE static Double4 keep(Double4 later, Double4 cur) { return later < cur ? later : cur; }
    TV_INLINE static double keep(double later, double cur) { return later < cur ? later : cur; }
};

// The full windows of one period, each scanned oldest first from the start value.
template <class Better>
struct ExtremeWindows {
    const double* v;
    double* out;
    int32_t p;
    template <int G>
    TV_INLINE void group(int32_t i) const {
        const double* w = v + (i - p + 1);
        Double4 m[G];
        #pragma GCC unroll 8
        for (int j = 0; j < G; ++j) m[j] = splat4(Better::start);
        for (int32_t k = 0; k < p; ++k)
            #pragma GCC unroll 8
            for (int j = 0; j < G; ++j) m[j] = Better::keep(load4(w + k + 4 * j), m[j]);
        #pragma GCC unroll 8
        for (int j = 0; j < G; ++j) store(out + i + 4 * j, m[j]);
    }
    TV_INLINE void one(int32_t i) const {
        double m = Better::start;
        for (int32_t k = i - p + 1; k <= i; ++k) m = Better::keep(v[k], m);
        out[i] = m;
    }
};

// The same keep as the pieces of primitives/window_extremes.h take it: of the earlier and the later.
template <class Better>
struct EarlierFirst {
    template <class T>
    TV_INLINE T operator()(T earlier, T later) const {
        return Better::keep(later, earlier);
    }
};
constexpr int32_t pieces_below = 36;  // windows this short take their pieces without scratch

template <class Better>
TV_INLINE void extreme_series(const double* v, double* out, int32_t n, const int32_t* N) {
    // The extreme of bars 0..i, brought up to a bar only where one needs it (the same scan).
    double run = Better::start;
    int32_t seen = 0;  // bars scanned into `run`
    auto run_to = [&](int32_t i) {
        for (; seen <= i; ++seen) run = Better::keep(v[seen], run);
        return run;
    };
    for (int32_t i = 0; i < n;) {
        const int32_t p = N[i];
        const int32_t end = runs::run_end(N, i, n, p, runs::same_length);
        if (p == 1) {
            for (; i < end; ++i) out[i] = v[i];
        } else {
            // p <= 0, or a window that reaches bar 0: the extreme of the whole history so far
            const int32_t partial = p <= 0 ? end : (p - 1 < end ? p : end);
            for (; i < partial; ++i) out[i] = run_to(i);
            // A run of one short period: its windows as the pieces that cover them, which give the
            // scan's bits (primitives/window_extremes.h); otherwise each window afresh.
            if (p < pieces_below && end > i)
                window_extremes::windows(v + (i - p + 1), end - i, p, out + i, Better::start, EarlierFirst<Better>{},
                                         nullptr, nullptr, nullptr);
            else
                runs::full_windows<G_one_sum>(ExtremeWindows<Better>{v, out, p}, i, end);
        }
        i = end;
    }
}

TV_INLINE void hhv_series_body(const double* v, double* out, int32_t n, const int32_t* N) noexcept {
    extreme_series<Higher>(v, out, n, N);
}
TV_INLINE void llv_series_body(const double* v, double* out, int32_t n, const int32_t* N) noexcept {
    extreme_series<Lower>(v, out, n, N);
}
const auto hhv_series_form = dispatch::choose<hhv_series_body>();
const auto llv_series_form = dispatch::choose<llv_series_body>();

// ---- AVEDEV with a per-bar period ------------------------------------------------------------------

// The full windows of one period: the mean summed afresh, then the absolute deviations from it.
struct DeviationWindows {
    const double* v;
    double* out;
    int32_t p;
    double dp;
    template <int G>
    TV_INLINE void first(int32_t i, Double4 (&mean)[G]) const {
        Double4 s[G];
        window_sum_vectors(v + (i - p + 1), p, s);
        #pragma GCC unroll 8
        for (int j = 0; j < G; ++j) mean[j] = s[j] / dp;
    }
    template <int G>
    TV_INLINE void second(int32_t i, const Double4 (&mean)[G]) const {
        const double* w = v + (i - p + 1);
        Double4 d[G] = {};
        for (int32_t k = 0; k < p; ++k)
            #pragma GCC unroll 8
            for (int j = 0; j < G; ++j) d[j] += runs::abs4(load4(w + k + 4 * j) - mean[j]);
        #pragma GCC unroll 8
        for (int j = 0; j < G; ++j) store(out + i + 4 * j, d[j] / dp);
    }
    template <int G>
    TV_INLINE void group(int32_t i) const {
        Double4 mean[G];
        first(i, mean);
        second(i, mean);
    }
    TV_INLINE void one(int32_t i) const {
        const double* w = v + (i - p + 1);
        const double mean = window_sum(w, p) / dp;
        double d = 0.0;
        for (int32_t k = 0; k < p; ++k) d += std::fabs(w[k] - mean);
        out[i] = d / dp;
    }
};

TV_INLINE void avedev_series_body(const double* v, double* out, int32_t n, const int32_t* N) noexcept {
    for (int32_t i = 0; i < n;) {
        const int32_t p = N[i];
        const int32_t end = runs::run_end(N, i, n, p, runs::same_length);
        if (p <= 0) {
            for (; i < end; ++i) out[i] = nan;
        } else if (p == 1) {
            for (; i < end; ++i) out[i] = 0.0;
        } else {
            for (; i < end && i < p - 1; ++i) out[i] = nan;
            runs::two_pass_windows<G_two_passes>(DeviationWindows{v, out, p, static_cast<double>(p)}, i, end);
        }
        i = end;
    }
}
const auto avedev_series_form = dispatch::choose<avedev_series_body>();

// ---- STD -------------------------------------------------------------------------------------------

// The full windows of one period: the arithmetic of window_stddev in each lane.
struct StdWindows {
    const double* v;
    double* out;
    int32_t p;
    double c, c1;
    // The means of the 4G windows of bars i .. i+4G-1.
    template <int G>
    TV_INLINE void first(int32_t i, Double4 (&mean)[G]) const {
        Double4 s[G];
        window_sum_vectors(v + (i - p + 1), p, s);
        #pragma GCC unroll 8
        for (int j = 0; j < G; ++j) mean[j] = s[j] / c;
    }
    // Their squared deviations from the means, and the results.
    template <int G>
    TV_INLINE void second(int32_t i, const Double4 (&mean)[G]) const {
        const double* w = v + (i - p + 1);
        Double4 ss[G] = {};
        for (int32_t k = 0; k < p; ++k)
            #pragma GCC unroll 8
            for (int j = 0; j < G; ++j) {
                const Double4 d = load4(w + k + 4 * j) - mean[j];
                ss[j] += d * d;
            }
        #pragma GCC unroll 8
        for (int j = 0; j < G; ++j) store(out + i + 4 * j, runs::sqrt4(ss[j] / c1));
    }
    template <int G>
    TV_INLINE void group(int32_t i) const {
        Double4 mean[G];
        first(i, mean);
        second(i, mean);
    }
    TV_INLINE void one(int32_t i) const { out[i] = window_stddev(v + (i - p + 1), p); }
};

// The STD loop, run by run of equal periods.
// `q`: the periods of the bars, or null with `q0` the period of every bar.
TV_INLINE void std_loop(const double* v, double* out, int32_t n, const double* q, double q0) {
    const bool constant = q == nullptr;
    for (int32_t i = 0; i < n;) {
        const int32_t p = rounded_period(constant ? q0 : q[i]);  // NaN, out of range: below 1
        const int32_t end = constant ? n : runs::run_end(q, i, n, p, rounded_period);
        if (p < 1) {
            for (; i < end; ++i) out[i] = nan;
        } else if (p == 1) {
            for (; i < end; ++i) out[i] = 0.0;  // the defined result of a one-bar window, whatever the value
        } else {
            for (; i < end && i < p - 1; ++i) out[i] = nan;  // fewer than p bars so far
            const StdWindows w{v, out, p, static_cast<double>(p), static_cast<double>(p - 1)};
            runs::two_pass_windows<G_two_passes>(w, i, end);
        }
        i = end;
    }
}

TV_INLINE void std_body(const double* v, double* out, int32_t n, const double* q) noexcept {
    std_loop(v, out, n, q, 0.0);
}
TV_INLINE void std_const_body(const double* v, double* out, int32_t n, double q) noexcept {
    std_loop(v, out, n, nullptr, q);
}
const auto std_form = dispatch::choose<std_body>();
const auto std_const_form = dispatch::choose<std_const_body>();

// ---- FORCAST ---------------------------------------------------------------------------------------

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

// The full windows of one period: b0 and b1 summed oldest first.
struct LineWindows {
    const double* v;
    double* out;
    int32_t p;
    LineConsts c;
    double pm1;
    template <int G>
    TV_INLINE void group(int32_t i) const {
        const double* w = v + (i - p + 1);
        Double4 b0[G] = {}, b1[G] = {};
        for (int32_t k = 0; k < p; ++k) {
            const Double4 x = splat4(static_cast<double>(k));
            #pragma GCC unroll 8
            for (int j = 0; j < G; ++j) {
                const Double4 y = load4(w + k + 4 * j);
                b0[j] += y;
                b1[j] += x * y;
            }
        }
        #pragma GCC unroll 8
        for (int j = 0; j < G; ++j) store(out + i + 4 * j, c.at_end(b0[j], b1[j], pm1));
    }
    TV_INLINE void one(int32_t i) const {
        const double* w = v + (i - p + 1);
        double b0 = 0.0, b1 = 0.0;
        for (int32_t k = 0; k < p; ++k) {
            b0 += w[k];
            b1 += static_cast<double>(k) * w[k];
        }
        out[i] = c.at_end(b0, b1, pm1);
    }
    // `count` groups of 4G bars from bar i (p >= 3). The three divisions that end a group's values
    // depend on one another and keep the divider about as busy as the sums keep the adders, so each
    // group's are spread over the next group's sums, one step at each third of its window: the
    // divider then works beside the adders. Every value has the operations of at_end, in order.
    template <int G>
    TV_INLINE void groups(int32_t i, int32_t count) const {
        if (count <= 0) return;
        const int32_t k2 = p / 3, k3 = 2 * p / 3;  // 0 < k2 < k3 < p
        Double4 b0[G] = {}, b1[G] = {}, pb0[G], t[G];
        for (int32_t g = 0; g <= count; ++g) {
            const bool finish = g > 0, more = g < count;
            #pragma GCC unroll 8
            for (int j = 0; j < G; ++j) {
                pb0[j] = b0[j];
                t[j] = b1[j];
                b0[j] = b1[j] = Double4{};
            }
            const int32_t at = i + 4 * G * g;  // the bars of this group's sums
            double* done = out + (at - 4 * G);  // the previous group's results
            const double* w = v + (at - p + 1);
            for (int32_t k = 0; k < p; ++k) {
                if (finish) {
                    if (k == 0) {
                        #pragma GCC unroll 8
                        for (int j = 0; j < G; ++j) t[j] = t[j] - (c.A01 * pb0[j]) / c.A00;
                    } else if (k == k2) {
                        #pragma GCC unroll 8
                        for (int j = 0; j < G; ++j) t[j] = t[j] / c.A11;
                    } else if (k == k3) {
                        #pragma GCC unroll 8
                        for (int j = 0; j < G; ++j) store(done + 4 * j, pm1 * t[j] + (pb0[j] - c.A01 * t[j]) / c.A00);
                    }
                }
                if (!more) {
                    if (k >= k3) break;
                    continue;
                }
                const Double4 x = splat4(static_cast<double>(k));
                #pragma GCC unroll 8
                for (int j = 0; j < G; ++j) {
                    const Double4 y = load4(w + k + 4 * j);
                    b0[j] += y;
                    b1[j] += x * y;
                }
            }
        }
    }
};

// `q`: the periods of the bars, or null with `q0` the period of every bar.
TV_INLINE void forcast_loop(const double* v, double* out, int32_t n, const double* q, double q0) {
    const bool constant = q == nullptr;
    for (int32_t i = 0; i < n;) {
        const int32_t p = forcast_period(constant ? q0 : q[i]);
        const int32_t end = constant ? n : runs::run_end(q, i, n, p, forcast_period);
        if (p < 2) {
            for (; i < end; ++i) out[i] = nan;
        } else if (p == 2) {
            if (i == 0) out[i++] = nan;  // no window yet
            for (; i < end; ++i) out[i] = v[i];  // the line through two points passes through the newer one
        } else {
            for (; i < end && i < p - 1; ++i) out[i] = nan;
            const LineWindows w{v, out, p, LineConsts(p), static_cast<double>(p - 1)};
            constexpr int32_t bars = 4 * G_line;
            const int32_t count = (end - i) / bars;
            w.groups<G_line>(i, count);
            runs::full_windows<G_two_sums>(w, i + count * bars, end);
        }
        i = end;
    }
}

TV_INLINE void forcast_body(const double* v, double* out, int32_t n, const double* q) noexcept {
    forcast_loop(v, out, n, q, 0.0);
}
TV_INLINE void forcast_const_body(const double* v, double* out, int32_t n, double q) noexcept {
    forcast_loop(v, out, n, nullptr, q);
}
const auto forcast_form = dispatch::choose<forcast_body>();
const auto forcast_const_form = dispatch::choose<forcast_const_body>();

}  // namespace

void slope_kernel(const double* v, double* out, int32_t n, int32_t P) noexcept { slope_form(v, out, n, P); }

void slope_series_kernel(const double* v, double* out, int32_t n, const int32_t* N) {
    slope_series_form(v, out, n, N);
}

void hhv_series_kernel(const double* v, double* out, int32_t n, const int32_t* N) noexcept {
    hhv_series_form(v, out, n, N);
}

void llv_series_kernel(const double* v, double* out, int32_t n, const int32_t* N) noexcept {
    llv_series_form(v, out, n, N);
}

void avedev_series_kernel(const double* v, double* out, int32_t n, const int32_t* N) {
    avedev_series_form(v, out, n, N);
}

void std_kernel(const double* v, double* out, int32_t n, const double* q) noexcept { std_form(v, out, n, q); }

void std_const_kernel(const double* v, double* out, int32_t n, double q) noexcept { std_const_form(v, out, n, q); }

void forcast_kernel(const double* v, double* out, int32_t n, const double* q) noexcept { forcast_form(v, out, n, q); }

void forcast_const_kernel(const double* v, double* out, int32_t n, double q) noexcept {
    forcast_const_form(v, out, n, q);
}

}  // namespace talvex
