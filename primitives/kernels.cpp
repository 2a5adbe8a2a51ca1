// The shared numeric kernels: rolling mean, exponential and recursive averages, window extremes,
// mean deviation, window sums, bars since the first valid value, the least-squares line and its R²,
// and the sample standard deviation. Each follows its defined arithmetic to the last bit.
#include "primitives/kernels.h"
#include "primitives/recurrences.h"
#include "primitives/vectors.h"
#include "primitives/bar_math.h"
#include "primitives/period_runs.h"
#include "primitives/window_sums.h"
#include "primitives/window_extremes.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <utility>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace talvex {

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
    double sum = window_sum(v, P);
    out[P - 1] = sum / dp;
    // Window full: one update per bar, a fresh sum while the running one is NaN.
    for (int32_t i = P; i < n; ++i) {
        if (std::isnan(sum)) {
            sum = window_sum(v + (i - P + 1), P);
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
        window_sum_vectors(w, p, s);
        #pragma GCC unroll 8
        for (int j = 0; j < G; ++j) store(out + i + 4 * j, s[j] / dp);
    }
    TV_INLINE void one(int32_t i) const { out[i] = window_sum(v + (i - p + 1), p) / dp; }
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
    const EmaStep step(P);
    // The previous result stays in a register: reading it back from `out` would lengthen the chain.
    double prev = out[0] = v[0];
    for (int32_t i = 1; i < n; ++i) out[i] = prev = step(prev, v[i]);
}

void sma_kernel(const double* v, double* out, int32_t n, int32_t N, int32_t M) noexcept {
    if (n < 1) return;
    const SmaStep step(N, M);
    double prev = out[0] = v[0];
    for (int32_t i = 1; i < n; ++i) out[i] = prev = step(prev, v[i]);
}

namespace {

// Window extremes: the value that a scan of the window, oldest first, keeps when each value replaces
// the current one only when strictly better (NaN never does; an empty or all-NaN window gives
// `start`). Ties keep the earliest value, which matters for the sign of zero: the rule of
// window_extremes::KeepEarlier.
using window_extremes::KeepEarlier;

// Bars per chunk, a multiple of four, so that the groups of a chunk and its window stay in the first
// caches while a long window's groups are formed at most about 1.25 times.
TV_INLINE int32_t extreme_chunk(int32_t P) { return P <= 256 ? 1024 : 4 * P; }
constexpr int32_t pieces_max = 4096;  // longer windows take the blocked method below

// The partial windows by the running extreme, then chunks of full windows; for windows of 36 bars
// or more, g holds the groups of a chunk and its window, ps and cs P doubles each.
template <bool Highest>
TV_INLINE void extreme_pieces_body(const double* v, double* out, int32_t n, int32_t P, double* g,
                                   double* ps, double* cs) noexcept {
    const KeepEarlier<Highest> keep;
    const double start = Highest ? -inf : inf;
    double run = start;
    for (int32_t i = 0; i < n && i < P - 1; ++i) out[i] = run = keep(run, v[i]);
    const int32_t chunk = extreme_chunk(P);
    for (int64_t c0 = P - 1; c0 < n; c0 += chunk) {
        const int32_t i = static_cast<int32_t>(c0);
        const int32_t c = n - i < chunk ? n - i : chunk;
        window_extremes::windows(v + (i - P + 1), c, P, out + i, start, keep, g, ps, cs);
    }
}
const auto hhv_pieces = dispatch::choose<extreme_pieces_body<true>>();
const auto llv_pieces = dispatch::choose<extreme_pieces_body<false>>();
// The same scan, each window afresh: where no scratch memory is to be had.
template <class Better>
void extreme_rescan(const double* v, double* out, int32_t n, int32_t P, double start, Better better) noexcept {
    for (int32_t i = 0; i < n; ++i) {
        double best = start;
        for (int32_t k = i - P + 1 > 0 ? i - P + 1 : 0; k <= i; ++k)
            if (better(v[k], best)) best = v[k];
        out[i] = best;
    }
}

// Windows of more than pieces_max bars, in O(n) by the van Herk/Gil-Werman method over blocks of P
// bars: a window spans the tail of one block and the head of the next, so its extreme is the better
// of the block tail's suffix extreme and the head's prefix extreme. Every step keeps the earlier
// value on ties, so the result is the same value, to the bit, as the scan.
template <class Better>
void extreme_blocks(const double* v, double* out, int32_t n, int32_t P, double start, Better better) noexcept {
    const int32_t B = P < n ? P : n;
    std::unique_ptr<double[]> scratch(new (std::nothrow) double[3 * static_cast<size_t>(B)]);
    if (!scratch) return extreme_rescan(v, out, n, P, start, better);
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

template <bool Highest>
void extreme_kernel(const double* v, double* out, int32_t n, int32_t P) noexcept {
    if (n <= 0) return;
    const double start = Highest ? -inf : inf;
    const auto better = [](double a, double b) { return Highest ? a > b : a < b; };
    if (P == 1) {
        for (int32_t i = 0; i < n; ++i) out[i] = v[i];
        return;
    }
    if (P <= 0) {  // the whole history: the running extreme
        double run = start;
        for (int32_t i = 0; i < n; ++i) out[i] = run = better(v[i], run) ? v[i] : run;
        return;
    }
    if (P > pieces_max) return extreme_blocks(v, out, n, P, start, better);
    // A window that never fills: every bar is a partial window.
    if (P > n || P < 36) return (Highest ? hhv_pieces : llv_pieces)(v, out, n, P, nullptr, nullptr, nullptr);
    const int32_t c = n - P + 1 < extreme_chunk(P) ? n - P + 1 : extreme_chunk(P);
    const size_t len = static_cast<size_t>(c) + P - 1;
    std::unique_ptr<double[]> scratch(new (std::nothrow) double[len + 2 * static_cast<size_t>(P)]);
    if (!scratch) return extreme_rescan(v, out, n, P, start, better);
    double* g = scratch.get();
    (Highest ? hhv_pieces : llv_pieces)(v, out, n, P, g, g + len, g + len + P);
}

}  // namespace

void hhv_kernel(const double* v, double* out, int32_t n, int32_t P) noexcept { extreme_kernel<true>(v, out, n, P); }

void llv_kernel(const double* v, double* out, int32_t n, int32_t P) noexcept { extreme_kernel<false>(v, out, n, P); }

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

namespace {

// One window of the defined NaN-skipping sum: NaNs are passed over and the first valid value
// starts the sum, so a window without one gives NaN and a sum made NaN (inf - inf) restarts.
double skipping_sum(const double* w, int32_t P) noexcept {
    double acc = nan;
    for (int32_t k = 0; k < P; ++k) {
        const double x = w[k];
        const double t = std::isnan(acc) ? x : acc + x;
        acc = std::isnan(x) ? acc : t;
    }
    return acc;
}

constexpr int32_t sum_width = 4;
constexpr int32_t sum_vecs = 8;  // enough independent sums to hide the latency of addition
constexpr int32_t sum_lanes = sum_width * sum_vecs;  // windows summed side by side

// The windows of bars i .. i + sum_lanes - 1 (all full, w = v + i - P + 1), each summed oldest
// first; vector arithmetic is the same IEEE operation in every lane. Without NaN in a window its
// defined sum is the plain sum from its first value. With one, a NaN counts as -0.0 and the sum
// starts from -0.0: x + -0.0 is x and -0.0 + x is x for every x, so the lane has the defined bits
// unless it ends NaN (inf - inf, after which the defined sum restarts) or -0.0 (every value -0.0
// or NaN: -0.0, or NaN when no value is valid); those windows are summed one by one.
TV_INLINE void sum_lanes_group(const double* w, double* out, int32_t P) noexcept {
    Double4 acc[sum_vecs];
    #pragma GCC unroll 8
    for (int32_t j = 0; j < sum_vecs; ++j) acc[j] = load4(w + sum_width * j);
    for (int32_t k = 1; k < P; ++k)
        #pragma GCC unroll 8
        for (int32_t j = 0; j < sum_vecs; ++j) acc[j] += load4(w + k + sum_width * j);
    auto bad = acc[0] != acc[0];
    #pragma GCC unroll 8
    for (int32_t j = 1; j < sum_vecs; ++j) bad = bad | (acc[j] != acc[j]);
    if (!(bad[0] | bad[1] | bad[2] | bad[3])) {
        #pragma GCC unroll 8
        for (int32_t j = 0; j < sum_vecs; ++j) store(out + sum_width * j, acc[j]);
        return;
    }
    const Double4 nz = splat4(-0.0);
    #pragma GCC unroll 8
    for (int32_t j = 0; j < sum_vecs; ++j) acc[j] = nz;
    for (int32_t k = 0; k < P; ++k)
        #pragma GCC unroll 8
        for (int32_t j = 0; j < sum_vecs; ++j) {
            const Double4 x = load4(w + k + sum_width * j);
            acc[j] += x == x ? x : nz;
        }
    #pragma GCC unroll 8
    for (int32_t j = 0; j < sum_vecs; ++j) store(out + sum_width * j, acc[j]);
    for (int32_t l = 0; l < sum_lanes; ++l) {
        const double r = out[l];
        if (std::isnan(r)) {
            out[l] = skipping_sum(w + l, P);
        } else if (r == 0.0 && std::signbit(r)) {
            bool valid = false;
            for (int32_t k = 0; k < P && !valid; ++k) valid = !std::isnan(w[l + k]);
            out[l] = valid ? -0.0 : nan;
        }
    }
}

// Whole numbers within the bound (whole_within) other than -0.0, four values at a time. x + 1.5 * 2^52
// rounds to a whole number u + 1.5 * 2^52 for |x| <= 2^51, so x - u is +0.0, all bits clear, only
// for a whole x that is not -0.0 (-0.0 - +0.0 is -0.0), NaN or infinite (inf - inf is NaN): `rest`
// gathers the bits of x - u. x + 1.5 * 2^52 lies within 1.5 * 2^52 -+ the whole part of the bound
// only for |x| within it: `hi` and `lo` gather its extremes.
struct WholeTest {
    Double4 mid = splat4(0x1.8p52), hi = mid, lo = mid, rest = splat4(0.0);
    TV_INLINE void add(Double4 x) noexcept {
        const Double4 t = x + mid, r = x - (t - mid);
#if defined(__x86_64__)
        rest = (Double4)((__m256i)rest | (__m256i)r);
#else
        uint64_t a[4], b[4];
        std::memcpy(a, &rest, sizeof a);
        std::memcpy(b, &r, sizeof b);
        for (int l = 0; l < 4; ++l) a[l] |= b[l];
        std::memcpy(&rest, a, sizeof a);
#endif
        hi = t > hi ? t : hi;
        lo = t < lo ? t : lo;
    }
    TV_INLINE bool whole() const noexcept {
        uint64_t a[4];
        std::memcpy(a, &rest, sizeof a);
        return (a[0] | a[1] | a[2] | a[3]) == 0;
    }
    TV_INLINE bool passed(double bound) const noexcept {
        const double b = std::floor(bound);
        const auto in = (hi <= splat4(0x1.8p52 + b)) & (lo >= splat4(0x1.8p52 - b));
        return whole() & in[0] & in[1] & in[2] & in[3];
    }
};
TV_INLINE bool whole_not_negative_zero(double x, double bound) noexcept {
    return whole_within(x, bound) & !(x == 0.0 && std::signbit(x));
}
TV_INLINE bool exact_start(const double* x, int32_t c, double bound) noexcept {
    WholeTest test;
    int32_t k = 0;
    for (; k + 4 <= c; k += 4) {
        test.add(load4(x + k));
        if (!test.whole()) return false;  // prices fail at once
    }
    bool ok = test.passed(bound);
    for (; k < c; ++k) ok &= whole_not_negative_zero(x[k], bound);
    return ok;
}

// Windows of whole numbers: S(i) = S(i-1) + (v[i] - v[i-P]), every operation exact, so any grouping
// gives the same numbers. Four bars a vector, the differences summed across it; two vectors a step,
// so that one addition per eight bars carries the sum. An operation is exact when its exact result
// is a whole number of magnitude at most 2^53: the sums of eight differences reach 16 times the
// largest value, so the values are held to 2^49 as well as to exact_bound(P). Without -0.0 among
// the values no sum is -0.0, in the definition as here (x + y is -0.0 only when both are), so zero
// sums need no care.
//
// Entered at bar i with out[i - 1] the sum of its window and v[i - P .. i) passing exact_start;
// each new value is tested as it is read, block by block: a block that reads a value which fails is
// left for the caller to sum afresh. Returns the first bar not written.
TV_INLINE int32_t running_sums(const double* v, double* out, int32_t i, int32_t n, int32_t P,
                               double bound) noexcept {
    constexpr int32_t block = 256;  // bars; a multiple of 8
    double s = out[i - 1];
    while (n - i >= 8) {
        const int32_t e = i + ((n - i < block ? n - i : block) & ~7);
        Double4 carry = splat4(s);
        WholeTest test;
        for (int32_t j = i; j < e; j += 8) {
            const Double4 a0 = load4(v + j), a1 = load4(v + j + 4);
            test.add(a0);
            test.add(a1);
            const Double4 p0 = barmath::lane_prefix(a0 - load4(v + j - P));
            const Double4 p1 = barmath::lane_prefix(a1 - load4(v + j + 4 - P));
            const Double4 l0 = barmath::last_lane(p0);
            store(out + j, carry + p0);
            store(out + j + 4, (carry + l0) + p1);
            carry += l0 + barmath::last_lane(p1);
        }
        if (!test.passed(bound)) return i;
        s = carry[0];
        i = e;
    }
    for (; i < n; ++i) {
        if (!whole_not_negative_zero(v[i], bound)) return i;
        s = s + (v[i] - v[i - P]);
        out[i] = s;
    }
    return n;
}

TV_INLINE void sum_body(const double* v, double* out, int32_t n, int32_t P) noexcept {
    // Bars 0 to P - 1: every window starts at bar 0, so the scan for bar i repeats the scan for
    // bar i - 1 and takes one more step; one running accumulator gives the same bits.
    double acc = nan;
    int32_t i = 0;
    for (; i < n && i < P; ++i) {
        const double x = v[i];
        if (!std::isnan(x)) acc = std::isnan(acc) ? x : acc + x;
        out[i] = acc;
    }
    // Full windows: a running sum while the windows hold only whole numbers within the exact
    // bound, fresh sums for a chunk of bars from the first that does not.
    const double bound = exact_bound(P) < 0x1p49 ? exact_bound(P) : 0x1p49;  // see running_sums
    const int64_t chunk = P < 2048 ? 4096 : 2 * static_cast<int64_t>(P);
    while (i < n) {
        if (exact_start(v + (i - P), P, bound)) {
            i = running_sums(v, out, i, n, P, bound);
            if (i == n) break;
        }
        const int32_t hi = static_cast<int32_t>(n - i <= chunk ? n : i + chunk);
        for (; i + sum_lanes <= hi; i += sum_lanes) sum_lanes_group(v + (i - P + 1), out + i, P);
        for (; i < hi; ++i) {
            const double* w = v + (i - P + 1);
            double s = w[0];
            for (int32_t k = 1; k < P; ++k) s += w[k];
            out[i] = std::isnan(s) ? skipping_sum(w, P) : s;
        }
    }
}
const auto sum_form = dispatch::choose<sum_body>();

}  // namespace

void sum_kernel(const double* v, double* out, int32_t n, int32_t P) noexcept {
    if (n <= 0) return;
    if (P == 1) {
        for (int32_t i = 0; i < n; ++i) out[i] = v[i];
        return;
    }
    if (P <= 0) P = n;  // the whole history: every window starts at bar 0
    sum_form(v, out, n, P);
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
    const double mean = window_sum(v, c) / static_cast<double>(c);
    double ss = 0.0;
    for (int32_t k = 0; k < c; ++k) ss += (v[k] - mean) * (v[k] - mean);
    return std::sqrt(ss / static_cast<double>(c - 1));
}

}  // namespace talvex
