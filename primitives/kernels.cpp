// The shared numeric kernels: rolling mean, exponential and recursive averages, window extremes,
// mean deviation, window sums, bars since the first valid value, the least-squares line and its R²,
// and the sample standard deviation. Each follows its defined arithmetic to the last bit.
#include "primitives/kernels.h"
#include "primitives/vectors.h"
#include "primitives/period_runs.h"

#include <cmath>
#include <limits>
#include <memory>
#include <new>
#include <utility>

namespace talvex {

namespace {

// P - 1 and P + 1 as signed 32-bit integers that wrap at the ends of the range, as defined.
inline int32_t wrap_add(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
}  // namespace

void ma_kernel(const double* v, double* out, int32_t n, int32_t P) noexcept {
    if (n <= 0) return;
    if (P < 1) {
        for (int32_t i = 0; i < n; ++i) out[i] = nan;
        return;
    }
    if (P == 1) {
        for (int32_t i = 0; i < n; ++i) out[i] = v[i];
        return;
    }
    const double dp = static_cast<double>(P);
    // Window not yet full.
    int32_t warm = P - 1 < n ? P - 1 : n;
    for (int32_t i = 0; i < warm; ++i) out[i] = nan;
    if (P - 1 >= n) return;
    // First full window, summed left to right.
    double sum = 0.0;
    for (int32_t k = 0; k < P; ++k) sum += v[k];
    out[P - 1] = sum / dp;
    // Window full: one update per bar, a fresh sum while the running one is NaN.
    for (int32_t i = P; i < n; ++i) {
        if (std::isnan(sum)) {
            sum = 0.0;
            for (int32_t k = i - P + 1; k <= i; ++k) sum += v[k];
        } else {
            sum = sum + (v[i] - v[i - P]);
        }
        out[i] = sum / dp;
    }
}

namespace {

// The full windows of one period of the per-bar MA: each summed afresh from 0.0, oldest first.
struct MeanWindows {
    const double* v;
    double* out;
    int32_t p;
    double dp;
    template <int G>
    TV_INLINE void group(int32_t i) const {
        const double* w = v + (i - p + 1);
        Double4 s[G];
        runs::fresh_sums(w, p, s);
        #pragma GCC unroll 8
        for (int j = 0; j < G; ++j) store(out + i + 4 * j, s[j] / dp);
    }
    TV_INLINE void one(int32_t i) const { out[i] = runs::fresh_sum(v + (i - p + 1), p) / dp; }
};

TV_INLINE void ma_series_body(const double* v, double* out, int32_t n, const int32_t* p) noexcept {
    for (int32_t i = 0; i < n;) {
        const int32_t P = p[i];
        const int32_t end = runs::run_end(p, i, n, P, runs::same_length);
        if (P <= 0) {
            for (; i < end; ++i) out[i] = nan;
        } else if (P == 1) {
            for (; i < end; ++i) out[i] = v[i];
        } else {
            for (; i < end && i < P - 1; ++i) out[i] = nan;  // the window reaches before bar 0
            runs::full_windows<6>(MeanWindows{v, out, P, static_cast<double>(P)}, i, end);
        }
        i = end;
    }
}
const auto ma_series_form = dispatch::choose<ma_series_body>();

}  // namespace

void ma_series_kernel(const double* v, double* out, int32_t n, const int32_t* p) noexcept {
    ma_series_form(v, out, n, p);
}

void ema_kernel(const double* v, double* out, int32_t n, int32_t P) noexcept {
    if (n < 1) return;
    const double a = static_cast<double>(wrap_add(P, -1));
    const double b = static_cast<double>(wrap_add(P, 1));
    // The previous result stays in a register: reading it back from `out` would lengthen the chain.
    double prev = out[0] = v[0];
    for (int32_t i = 1; i < n; ++i) {
        prev = std::isnan(prev) ? v[i] : (a * prev + (v[i] + v[i])) / b;
        out[i] = prev;
    }
}

void sma_kernel(const double* v, double* out, int32_t n, int32_t N, int32_t M) noexcept {
    if (n < 1) return;
    const double w = static_cast<double>(wrap_add(N, static_cast<int32_t>(0u - static_cast<uint32_t>(M))));
    const double m = static_cast<double>(M), d = static_cast<double>(N);
    double prev = out[0] = v[0];
    for (int32_t i = 1; i < n; ++i) {
        prev = std::isnan(prev) ? v[i] : (w * prev + m * v[i]) / d;
        out[i] = prev;
    }
}

namespace {

// Window extremes: the value that a scan of the window, oldest first, keeps when each value replaces
// the current one only when strictly better (NaN never does; an empty or all-NaN window gives
// `start`). Ties keep the earliest value, which matters for the sign of zero.
//
// Computed in O(n) by the van Herk/Gil-Werman method over blocks of P bars: a window spans the tail
// of one block and the head of the next, so its extreme is the better of the block tail's suffix
// extreme and the head's prefix extreme. Every step keeps the earlier value on ties, so the result is
// the same value, to the bit, as the scan.
template <class Better>
void extreme_kernel(const double* v, double* out, int32_t n, int32_t P, double start, Better better) {
    if (n <= 0) return;
    if (P <= 0) {
        double run = start;
        for (int32_t i = 0; i < n; ++i) {
            if (better(v[i], run)) run = v[i];
            out[i] = run;
        }
        return;
    }
    if (P == 1) {
        for (int32_t i = 0; i < n; ++i) out[i] = v[i];
        return;
    }
    const int32_t B = P < n ? P : n;
    std::unique_ptr<double[]> scratch(new (std::nothrow) double[3 * static_cast<size_t>(B)]);
    if (!scratch) {  // no scratch memory: rescan each window, same answers
        for (int32_t i = 0; i < n; ++i) {
            double best = start;
            for (int32_t k = i - P + 1 > 0 ? i - P + 1 : 0; k <= i; ++k)
                if (better(v[k], best)) best = v[k];
            out[i] = best;
        }
        return;
    }
    // Each step below is a single max (min) whose operand order keeps the earlier value on ties and
    // drops NaN, so the compiler emits maxsd/minsd without branches.
    auto keep = [&](double later, double earlier) { return better(later, earlier) ? later : earlier; };
    double* prev_suffix = scratch.get();  // suffix extremes of the previous block
    double* suffix = prev_suffix + B;      // of the current block
    double* prefix = suffix + B;
    // Prefix and suffix of the block at s, as two independent chains in one loop.
    auto scan_block = [&](int32_t s, int32_t len, bool need_suffix) {
        double g = start, t = start;
        if (need_suffix) {
            for (int32_t k = 0; k < len; ++k) {
                g = keep(v[s + k], g);
                prefix[k] = g;
                const double x = keep(v[s + len - 1 - k], start);  // NaN becomes start
                t = keep(t, x);                                   // x is earlier: wins ties
                suffix[len - 1 - k] = t;
            }
        } else {
            for (int32_t k = 0; k < len; ++k) prefix[k] = g = keep(v[s + k], g);
        }
    };
    // Block 0 holds the partial windows: their extreme is the running prefix extreme.
    scan_block(0, B, n > P);
    for (int32_t k = 0; k < B; ++k) out[k] = prefix[k];
    for (int64_t s64 = P; s64 < n; s64 += P) {
        const int32_t s = static_cast<int32_t>(s64);
        std::swap(prev_suffix, suffix);
        const int32_t len = n - s < P ? n - s : P;
        scan_block(s, len, len == P && s64 + P < n);
        // window [s+k-P+1, s+k]: the previous block's suffix from k+1 (empty at k = P-1), then the prefix
        const int32_t with_tail = len < P - 1 ? len : P - 1;
        for (int32_t k = 0; k < with_tail; ++k) out[s + k] = keep(prefix[k], prev_suffix[k + 1]);
        if (len == P) out[s + P - 1] = keep(prefix[P - 1], start);
    }
}

}  // namespace

void hhv_kernel(const double* v, double* out, int32_t n, int32_t P) noexcept {
    extreme_kernel(v, out, n, P, -inf, [](double a, double b) { return a > b; });
}

void llv_kernel(const double* v, double* out, int32_t n, int32_t P) noexcept {
    extreme_kernel(v, out, n, P, inf, [](double a, double b) { return a < b; });
}

namespace {

// The full windows of AVEDEV: the absolute deviations from the bar's own rolling mean, which `out`
// holds until the bar's result replaces it (the windows read only `v`).
struct MeanDeviationWindows {
    const double* v;
    double* out;
    int32_t p;
    double dp;
    template <int G>
    TV_INLINE void group(int32_t i) const {
        const double* w = v + (i - p + 1);
        Double4 s[G] = {}, mean[G];
        #pragma GCC unroll 8
        for (int j = 0; j < G; ++j) mean[j] = load4(out + i + 4 * j);
        for (int32_t k = 0; k < p; ++k)
            #pragma GCC unroll 8
            for (int j = 0; j < G; ++j) s[j] += runs::abs4(load4(w + k + 4 * j) - mean[j]);
        #pragma GCC unroll 8
        for (int j = 0; j < G; ++j) store(out + i + 4 * j, s[j] / dp);
    }
    TV_INLINE void one(int32_t i) const {
        const double mean = out[i];
        double s = 0.0;
        for (int32_t k = i - p + 1; k <= i; ++k) s += std::fabs(v[k] - mean);
        out[i] = s / dp;
    }
};

TV_INLINE void avedev_body(const double* v, double* out, int32_t n, int32_t P) noexcept {
    if (n <= 0) return;
    if (P <= 0) {
        for (int32_t i = 0; i < n; ++i) out[i] = nan;
        return;
    }
    if (P == 1) {
        for (int32_t i = 0; i < n; ++i) out[i] = 0.0;
        return;
    }
    // The rolling means go into `out` (NaN while the window is not full, as the results are), so
    // no scratch buffer is needed.
    ma_kernel(v, out, n, P);
    if (P - 1 >= n) return;
    runs::full_windows<6>(MeanDeviationWindows{v, out, P, static_cast<double>(P)}, P - 1, n);
}
const auto avedev_form = dispatch::choose<avedev_body>();

}  // namespace

void avedev_kernel(const double* v, double* out, int32_t n, int32_t P) { avedev_form(v, out, n, P); }

void sum_kernel(const double* v, double* out, int32_t n, int32_t P) noexcept {
    if (n <= 0) return;
    if (P == 1) {
        for (int32_t i = 0; i < n; ++i) out[i] = v[i];
        return;
    }
    if (P <= 0) {
        // The whole history: the scan for bar i repeats the scan for bar i-1 and takes one more
        // step, so one running accumulator gives the same bits in one pass.
        double acc = nan;
        for (int32_t i = 0; i < n; ++i) {
            const double x = v[i];
            if (!std::isnan(x)) acc = std::isnan(acc) ? x : acc + x;
            out[i] = acc;
        }
        return;
    }
    // A window's sum depends on its own order of additions, so each window is summed afresh; four
    // neighbouring windows are summed side by side so their additions overlap.
    auto step = [](double acc, double x) {
        const double t = std::isnan(acc) ? x : acc + x;  // the first valid value starts the sum
        return std::isnan(x) ? acc : t;                  // NaNs are skipped
    };
    auto one = [&](int32_t i) {
        double acc = nan;
        for (int32_t k = i - P + 1 > 0 ? i - P + 1 : 0; k <= i; ++k) acc = step(acc, v[k]);
        out[i] = acc;
    };
    int32_t i = 0;
    for (; i < n && i < P - 1; ++i) one(i);  // partial windows
    // Without NaN (given or made by inf - inf) the rule is a plain sum that starts at the window's
    // first value; NaN propagates through a plain sum, so a NaN result marks the windows to redo.
    constexpr int L = 8;
    for (; i + L - 1 < n; i += L) {
        const double* w = v + (i - P + 1);
        double acc[L];
        for (int l = 0; l < L; ++l) acc[l] = w[l];
        for (int32_t k = 1; k < P; ++k)
            for (int l = 0; l < L; ++l) acc[l] += w[k + l];
        for (int l = 0; l < L; ++l) {
            if (std::isnan(acc[l])) one(i + l);
            else out[i + l] = acc[l];
        }
    }
    for (; i < n; ++i) one(i);
}

void barscount_kernel(const double* v, double* out, int32_t n) noexcept {
    int32_t a = 0;
    while (a < n && std::isnan(v[a])) out[a++] = nan;
    for (int32_t j = a; j < n; ++j) out[j] = static_cast<double>(j - a);
}

void fit_line(const double* x, const double* y, int32_t c, double* coefficients) noexcept {
    // The 2x2 normal equations live on the stack: same arithmetic, nothing to allocate.
    double A[2][2] = {{0.0, 0.0}, {0.0, 0.0}};
    double b[2] = {0.0, 0.0};
    for (int r = 0; r < 2; ++r)
        for (int k = 0; k < 2; ++k) {
            double s = 0.0;
            const double e = static_cast<double>(r + k);
            for (int32_t j = 0; j < c; ++j) s += std::pow(x[j], e);
            A[r][k] = s;
        }
    for (int r = 0; r < 2; ++r) {
        double s = 0.0;
        const double e = static_cast<double>(r);
        for (int32_t j = 0; j < c; ++j) s += std::pow(x[j], e) * y[j];
        b[r] = s;
    }
    A[1][1] = A[1][1] - (A[0][1] * A[1][0]) / A[0][0];
    b[1] = b[1] - (A[1][0] * b[0]) / A[0][0];
    const double slope = b[1] / A[1][1];
    const double intercept = (b[0] - A[0][1] * slope) / A[0][0];
    coefficients[0] = intercept;
    coefficients[1] = slope;
}

double r_squared_kernel(const double* x, const double* y, int32_t c, double intercept, double slope) noexcept {
    double sy = 0.0;
    for (int32_t j = 0; j < c; ++j) sy += y[j];
    const double mean = sy / static_cast<double>(c);
    double ssres = 0.0, sstot = 0.0;
    for (int32_t j = 0; j < c; ++j) {
        ssres += std::pow(y[j] - (slope * x[j] + intercept), 2.0);
        sstot += std::pow(y[j] - mean, 2.0);
    }
    return 1.0 - ssres / sstot;
}

double window_stddev(const double* v, int32_t c) noexcept {
    double s = 0.0;
    for (int32_t k = 0; k < c; ++k) s += v[k];
    const double mean = s / static_cast<double>(c);
    double ss = 0.0;
    for (int32_t k = 0; k < c; ++k) ss += (v[k] - mean) * (v[k] - mean);
    return std::sqrt(ss / static_cast<double>(c - 1));
}

}  // namespace talvex
