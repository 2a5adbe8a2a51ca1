// Condition windows: signal stretches (BACKSET), bounds (BETWEEN), counts over windows (COUNT),
// signal suppression (FILTER), any / all / stretch tests over windows (EXIST, EVERY, LAST), and the
// value carried from the last true bar (VALUEWHEN).
#include "primitives/conditions_kernels.h"
#include "primitives/vectors.h"
#include "primitives/bar_math.h"

#include <cmath>
#include <limits>

namespace talvex {

namespace {

// Neither NaN nor zero (either sign): one comparison, false for NaN.
inline int counted(double v) { return std::fabs(v) > 0.0; }
inline double counted_f(double v) { return std::fabs(v) > 0.0 ? 1.0 : 0.0; }
// `flag ? a : b` by masks, without a branch (conditions flip at random: a branch would mispredict).
// Where the compiler makes a plain `?:` a conditional move, which is faster still, the loops use it.
inline int64_t pick(bool flag, int64_t a, int64_t b) {
    const int64_t m = -static_cast<int64_t>(flag);
    return (a & m) | (b & ~m);
}

// The windows of these functions only ever ask whether a true (or a false) bar lies at or after the
// window's first bar, so the index of the last such bar answers each bar in O(1), exactly as the
// rescan of the window would.

template <class Length>
void backset_impl(const uint8_t* cond, uint8_t* out, int32_t n, Length length) {
    // A bar is marked when some true bar j at or after it reaches back to it: j - length(j) + 1 <= i.
    // Walking backwards, the lowest reach so far decides.
    int64_t reach = INT64_MAX;
    for (int32_t i = n - 1; i >= 0; --i) {
        const int64_t L = length(i);
        int64_t a = static_cast<int64_t>(i) - L + 1;
        a = a < 0 ? 0 : a;
        a = pick(cond[i] & (L >= 1), a, INT64_MAX);
        reach = a < reach ? a : reach;
        out[i] = reach <= i;
    }
}

template <class Count>
void filter_impl(const uint8_t* cond, uint8_t* out, int32_t n, Count count) {
    for (int32_t k = 0; k < n; ++k) out[k] = cond[k];
    int64_t i = 0;
    while (i < n) {
        const int64_t c = count(static_cast<int32_t>(i));
        if (c > 0 && cond[i]) {
            int64_t end = i + c;
            if (end > n - 1) end = n - 1;
            for (int64_t k = i + 1; k <= end; ++k) out[k] = 0;
            i = i + c + 1;
        } else {
            ++i;
        }
    }
}

template <class Count>
void every_impl(const uint8_t* cond, uint8_t* out, int32_t n, Count count) {
    int64_t last_false = -1;
    for (int32_t i = 0; i < n; ++i) {
        last_false = cond[i] ? last_false : i;  // a conditional move
        const int64_t k = count(i);
        int64_t start = static_cast<int64_t>(i) - k + 1;
        start = start < 0 ? 0 : start;
        out[i] = (k > 0) & (last_false < start);
    }
}

template <class Value>
void valuewhen_impl(const uint8_t* cond, Value value, double* out, int32_t n) {
    double carried = nan;
    for (int32_t i = 0; i < n; ++i) out[i] = carried = choose(cond[i], value(i), carried);
}

}  // namespace

void backset_kernel(const uint8_t* cond, uint8_t* out, int32_t n, const int32_t* lengths) noexcept {
    backset_impl(cond, out, n, [lengths](int32_t i) { return lengths[i]; });
}

void backset_kernel_fixed(const uint8_t* cond, uint8_t* out, int32_t n, int32_t length) noexcept {
    backset_impl(cond, out, n, [length](int32_t) { return length; });
}

void between_kernel(const double* a, const double* b, const double* c, uint8_t* out, int32_t n) noexcept {
    for (int32_t i = 0; i < n; ++i)
        out[i] = ((b[i] <= a[i]) & (a[i] <= c[i])) | ((c[i] <= a[i]) & (a[i] <= b[i]));
}

namespace {

// 1.0 for the lanes neither NaN nor zero (either sign), else 0.0.
TV_INLINE Double4 counted4(Double4 v) noexcept {
    const Double4 zero = splat4(0.0);
    return (v < zero) | (v > zero) ? splat4(1.0) : zero;
}

// A running count of the window: whole numbers, so adding and dropping bars is exact in any
// grouping. Four bars at a time: the lanes' running sums of the changes, carried from group to
// group by one addition.
TV_INLINE void count_body(const double* x, double* out, int32_t n, int32_t N) noexcept {
    const int32_t warm = N > 0 && N < n ? N : n;  // partial windows, and the whole history for N <= 0
    Double4 carry = splat4(0.0);
    int32_t i = 0;
    for (; i + 4 <= warm; i += 4) {
        const Double4 p = barmath::lane_prefix(counted4(load4(x + i)));
        store(out + i, carry + p);
        carry += barmath::last_lane(p);
    }
    double c = carry[0];
    for (; i < warm; ++i) out[i] = c = c + counted_f(x[i]);
    carry = splat4(c);
    for (; i + 4 <= n; i += 4) {
        const Double4 p = barmath::lane_prefix(counted4(load4(x + i)) - counted4(load4(x + i - N)));
        store(out + i, carry + p);
        carry += barmath::last_lane(p);
    }
    c = carry[0];
    for (; i < n; ++i) out[i] = c = c + (counted_f(x[i]) - counted_f(x[i - N]));
}
const auto count_form = dispatch::choose<count_body>();

}  // namespace

void count_kernel(const double* x, double* out, int32_t n, int32_t N) noexcept { count_form(x, out, n, N); }

void count_series_kernel(const double* x, double* out, int32_t n, const double* counts) noexcept {
    // First the running counts (out[i]: counted bars among 0..i), then, backwards so that the
    // running count before each window is still in place, each window's count as a difference.
    int64_t c = 0;
    for (int32_t i = 0; i < n; ++i) {
        c += counted(x[i]);
        out[i] = static_cast<double>(c);
    }
    for (int32_t i = n - 1; i >= 0; --i) {
        const double s = counts[i];
        // NaN, below 1 after truncation, or beyond the signed 32-bit range: the running count.
        if (!(s >= 1.0 && s < 2147483648.0)) continue;
        const int64_t a = static_cast<int64_t>(i) - static_cast<int32_t>(s) + 1;
        if (a > 0) out[i] = out[i] - out[a - 1];
    }
}

void filter_kernel(const uint8_t* cond, uint8_t* out, int32_t n, const int32_t* counts) noexcept {
    filter_impl(cond, out, n, [counts](int32_t i) { return counts[i]; });
}

void filter_kernel_fixed(const uint8_t* cond, uint8_t* out, int32_t n, int32_t count) noexcept {
    filter_impl(cond, out, n, [count](int32_t) { return count; });
}

void exist_kernel(const uint8_t* cond, uint8_t* out, int32_t n, int16_t N) noexcept {
    if (N <= 0) return;
    int64_t last_true = -1;
    for (int32_t j = 0; j < n; ++j) {
        last_true = cond[j] ? j : last_true;  // a conditional move
        out[j] = (last_true >= 0) & (last_true > static_cast<int64_t>(j) - N);
    }
}

void every_kernel(const uint8_t* cond, uint8_t* out, int32_t n, const int16_t* counts) noexcept {
    every_impl(cond, out, n, [counts](int32_t i) { return counts[i]; });
}

void every_kernel_fixed(const uint8_t* cond, uint8_t* out, int32_t n, int16_t count) noexcept {
    every_impl(cond, out, n, [count](int32_t) { return count; });
}

void last_kernel(const uint8_t* cond, uint8_t* out, int32_t n, uint16_t A, uint16_t B) noexcept {
    // last_false: the last false bar up to the stretch's end t - B, which moves one bar per bar.
    int64_t last_false = -1;
    for (int32_t t = 0; t < n; ++t) {
        const int64_t end = static_cast<int64_t>(t) - B;
        if (end >= 0) last_false = pick(!cond[end], end, last_false);
        const int64_t start = (A != 0 && t >= A) ? static_cast<int64_t>(t) - A : 0;
        out[t] = (end < start) | (last_false < start);
    }
}

void valuewhen_kernel(const uint8_t* cond, const double* values, double* out, int32_t n) noexcept {
    valuewhen_impl(cond, [values](int32_t i) { return values[i]; }, out, n);
}

void valuewhen_kernel_fixed(const uint8_t* cond, double value, double* out, int32_t n) noexcept {
    valuewhen_impl(cond, [value](int32_t) { return value; }, out, n);
}

}  // namespace talvex
