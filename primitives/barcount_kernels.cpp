// Bar counts: bars since the last true bar, length of the current true run, bars since the earliest
// true bar of a window, bars since a window's lowest or highest value, and bars summed back to a target.
#include <cfloat>
#include <cmath>
#include <limits>
#include <memory>

#include "primitives/barcount_kernels.h"
#include "primitives/vectors.h"

namespace talvex {

namespace {

// numpy's nan_to_num of a value: NaN is 0.0, the infinities the largest finite values; a value
// already cleaned stays as it is.
TV_INLINE double clean(double v) {
    const double c = v == v ? v : 0.0;
    const double lo = c < -DBL_MAX ? -DBL_MAX : c;
    return lo > DBL_MAX ? DBL_MAX : lo;
}

// `flag ? a : b` for bars, by masks (a plain ?: on a comparison of random prices becomes a jump).
TV_INLINE int32_t pick(bool flag, int32_t a, int32_t b) {
    const int32_t m = -static_cast<int32_t>(flag);
    return (a & m) | (b & ~m);
}

// Bars since the extreme of each window; `better(u, v)` is the strict comparison, so the earliest
// of equal extremes wins. The rescan's answer in O(n) whatever N, by blocks of N bars: a window of
// N bars covers the end of one block and the start of the next, so the earliest extreme of the
// block's end part (kept from a backward pass over that block) and of the next block's start part
// (kept while walking forward) decide it, the earlier part winning ties. Block by block, the
// backward pass of the next block shares a loop with the forward pass of this one, so that their
// two chains of comparisons overlap; the tails of three blocks are kept. Branch-free: prices go
// up and down at random. Values are cleaned as they are read.
template <class Better, class Clean>
void extreme_bars_as(const double* x, double* out, int32_t n, int16_t N, Better better, Clean clean) {
    if (N <= 0 || N >= n) {  // the whole history up to each bar (N >= n: no window ever drops a bar)
        int32_t at = 0;
        double best = clean(x[0]);
        for (int32_t j = 0; j < n; ++j) {
            const double xj = clean(x[j]);
            at = better(xj, best) ? j : at;
            best = better(xj, best) ? xj : best;
            out[j] = static_cast<double>(j - at);
        }
        return;
    }
    // Slot b % 3 of the ring: for each bar k of block b, the earliest extreme of bars k up to the
    // block's end, as its value and its bar.
    std::unique_ptr<double[]> values(new double[3 * static_cast<size_t>(N)]);
    std::unique_ptr<int32_t[]> bars(new int32_t[3 * static_cast<size_t>(N)]);
    const int32_t blocks = (n - 1) / N + 1;
    int32_t next_end = N < n ? N : n;
    {
        double best = clean(x[next_end - 1]);
        int32_t at = next_end - 1;
        for (int32_t k = next_end - 1; k >= 0; --k) {
            const double xk = clean(x[k]);
            at = better(best, xk) ? at : k;  // ties go to the earlier bar k
            best = better(best, xk) ? best : xk;
            values[k] = best;
            bars[k] = at;
        }
    }
    for (int32_t b = 0; b < blocks; ++b) {
        const int32_t b0 = b * N, b1 = next_end;
        // Block b - 1's tails (slot (b - 1) % 3), and the slot for block b + 1's.
        const double* pv = values.get() + static_cast<size_t>((b + 2) % 3) * N;
        const int32_t* pb = bars.get() + static_cast<size_t>((b + 2) % 3) * N;
        double* nv = values.get() + static_cast<size_t>((b + 1) % 3) * N;
        int32_t* nb = bars.get() + static_cast<size_t>((b + 1) % 3) * N;
        const int32_t c0 = b1, c1 = c0 + N < n ? c0 + N : n;  // block b + 1 (empty after the last)
        next_end = c1;
        double head_value = clean(x[b0]);  // the earliest extreme from b0 up to j
        int32_t head = b0;
        double best = c1 > c0 ? clean(x[c1 - 1]) : 0.0;
        int32_t at = c1 - 1;
        // The window [j - N + 1, j] starts at offset j - b0 + 1 of block b - 1, unless it is the
        // whole of block b (offset N) or block b is the first: then it starts at b0.
        const int32_t last = b > 0 ? N - 1 : 0;  // the offsets up to it read block b - 1
        int32_t j = b0, k = c1 - 1;
        for (; j < b1; ++j, --k) {
            if (k >= c0) {  // block b + 1 is never longer than block b
                const double xk = clean(x[k]);
                at = better(best, xk) ? at : k;
                best = better(best, xk) ? best : xk;
                nv[k - c0] = best;
                nb[k - c0] = at;
            }
            const double xj = clean(x[j]);
            head = better(xj, head_value) ? j : head;
            head_value = better(xj, head_value) ? xj : head_value;
            const int32_t o = j - b0 + 1 <= last ? j - b0 + 1 : 0;
            const int32_t early = o > 0 ? pb[o] : head;
            const double early_value = o > 0 ? pv[o] : head_value;
            out[j] = static_cast<double>(j - pick(better(head_value, early_value), head, early));
        }
    }
}

// Only NaN and the infinities change when cleaned: a series without them (the usual one) is read
// as it is.
inline bool all_finite(const double* x, int32_t n) {
    const Double2 zero = splat2(0.0);
    auto ok = zero == zero;
    int32_t k = 0;
    for (; k + 2 <= n; k += 2) {
        const Double2 v = load2(x + k);
        ok &= (v - v) == zero;  // NaN for NaN and the infinities
    }
    bool r = ok[0] & ok[1];
    for (; k < n; ++k) r &= (x[k] - x[k]) == 0.0;
    return r;
}

template <class Better>
void extreme_bars(const double* x, double* out, int32_t n, int16_t N, Better better) {
    if (n <= 0) return;
    if (all_finite(x, n))
        extreme_bars_as(x, out, n, N, better, [](double v) { return v; });
    else
        extreme_bars_as(x, out, n, N, better, [](double v) { return clean(v); });
}

// The backward sum of bar b, defined from bar b down to bar 0, is taken no further than bar 1: a
// target reached only when bar 0 is added gives b, as one never reached does (min(c, b) is the
// defined result). Once the sum is NaN (a NaN value, inf - inf) or the target is NaN, neither
// sum >= t nor sum < t holds again, and the answer is b: the scan ends there.
TV_INLINE int32_t sumbars_from(const double* x, int32_t b, int32_t k, double sum, double t) noexcept {
    for (; k >= 1; --k) {
        sum = sum + x[k];
        if (sum >= t) return b - k + 1;
        if (!(sum < t)) break;
    }
    return b;
}

template <class V>
TV_INLINE V load_as(const double* p) noexcept {
    if constexpr (sizeof(V) == sizeof(Double2)) return load2(p);
    else return load4(p);
}

// Two vectors of neighbouring bars at a time (eight bars with AVX2, four in the baseline form, whose
// 128-bit registers hold two): each lane adds its own bar's values newest first, the lanes of a
// vector reading one load, while any lane is still below its target. `live`: still summing; `hit`:
// reached its target; `steps`: values a live lane has added past its first. A lane keeps its own
// order of additions, so it has the bits of its bar summed alone. `targets` null: the one target
// `target` for every bar.
template <class V>
TV_INLINE void sumbars_body(const double* x, int32_t* out, int32_t n, const double* targets,
                            double target) noexcept {
    constexpr int32_t W = static_cast<int32_t>(sizeof(V) / sizeof(double));
    V all;
    if constexpr (W == 2) all = splat2(target);
    else all = splat4(target);
    auto at = [&](int32_t i) { return targets ? targets[i] : target; };
    int32_t i = 0;
    for (; i < n && i < 2 * W; ++i) out[i] = sumbars_from(x, i, i, 0.0, at(i));
    for (; i + 2 * W <= n; i += 2 * W) {
        const V t0 = targets ? load_as<V>(targets + i) : all;
        const V t1 = targets ? load_as<V>(targets + i + W) : all;
        V s0 = V{}, s1 = s0;
        auto live0 = s0 == s0, live1 = live0, hit0 = s0 != s0, hit1 = hit0, steps0 = hit0, steps1 = hit0;
        int32_t k = 0;  // values added by every lane
        while (k < i) {
            s0 += load_as<V>(x + (i - k));
            s1 += load_as<V>(x + (i + W - k));
            ++k;
            hit0 |= live0 & (s0 >= t0);
            hit1 |= live1 & (s1 >= t1);
            live0 &= s0 < t0;
            live1 &= s1 < t1;
            const auto any = live0 | live1;
            if constexpr (W == 2) {
                if (!(any[0] | any[1])) break;
            } else {
                if (!(any[0] | any[1] | any[2] | any[3])) break;
            }
            steps0 -= live0;
            steps1 -= live1;
        }
        for (int m = 0; m < W; ++m) {
            const int32_t b0 = i + m, b1 = i + W + m;
            out[b0] = hit0[m] ? static_cast<int32_t>(steps0[m]) + 1
                              : live0[m] ? sumbars_from(x, b0, b0 - k, s0[m], t0[m]) : b0;
            out[b1] = hit1[m] ? static_cast<int32_t>(steps1[m]) + 1
                              : live1[m] ? sumbars_from(x, b1, b1 - k, s1[m], t1[m]) : b1;
        }
    }
    for (; i < n; ++i) out[i] = sumbars_from(x, i, i, 0.0, at(i));
}
#if TV_DISPATCH_AVX2
const auto sumbars_form = dispatch::choose(&dispatch::Forms<sumbars_body<Double4>>::avx2,
                                           &dispatch::Forms<sumbars_body<Double2>>::base);
#else
const auto sumbars_form = &dispatch::Forms<sumbars_body<Double2>>::base;
#endif

}  // namespace

namespace {

// Both counts are whole numbers below 2**31, so i minus the index of the last true (false) bar
// gives the bits of a counter stepped by 1.0 from bar to bar. Four bars at a time: each lane takes
// the last marked bar among the lanes up to it (a table of the group's four bits) or the one
// before the group, carried as an integer.
template <bool Runs>
TV_INLINE void since_body(Condition cond, double* out, int32_t n) noexcept {
    // Before the first true bar the counter is NaN (NaN + 1 stays NaN); a run starts at 0 + 1.
    int64_t last = Runs ? -1 : -bits::far;
    const Double4 iota = {0.0, 1.0, 2.0, 3.0}, zero = splat4(0.0), none = splat4(nan);
    bits::each_chunk(cond, n, [&](int32_t c0, int32_t cn, const uint64_t* words) __attribute__((always_inline)) {
        int32_t j = 0;
        for (; j + 4 <= cn; j += 4) {
            const int32_t i = c0 + j;
            const unsigned m = (Runs ? ~bits::nibble(words, j) : bits::nibble(words, j)) & 15;
            const Double4 base = splat4(static_cast<double>(i));
            const Double4 at = base + load4(bits::nibbles.last_at[m]), before = splat4(static_cast<double>(last));
            const Double4 marked = at > before ? at : before;
            const Double4 d = (base + iota) - marked;
            store(out + i, Runs ? d : marked >= zero ? d : none);
            last = m ? i + 31 - __builtin_clz(m) : last;
        }
        for (; j < cn; ++j) {
            const int32_t i = c0 + j;
            last = bits::bit(words, j) != Runs ? i : last;
            out[i] = Runs || last >= 0 ? static_cast<double>(i - last) : nan;
        }
    });
}

TV_INLINE void barslast_body(Condition cond, double* out, int32_t n) noexcept { since_body<false>(cond, out, n); }
TV_INLINE void barslastcount_body(Condition cond, double* out, int32_t n) noexcept {
    since_body<true>(cond, out, n);
}
const auto barslast_form = dispatch::choose<barslast_body>();
const auto barslastcount_form = dispatch::choose<barslastcount_body>();

}  // namespace

void barslast_kernel(Condition cond, double* out, int32_t n) noexcept { barslast_form(cond, out, n); }

void barslastcount_kernel(Condition cond, double* out, int32_t n) noexcept { barslastcount_form(cond, out, n); }

namespace {

// Backwards in chunks: first, within the chunk, f[k] = the first true bar at or after k (n when
// there is none); then each bar whose window starts in the chunk, i = s + N - 1, takes the
// earliest true bar of its window, f[s], which lies past i when the window holds none. The bars
// before N - 1 (windows that start at bar 0) take f[0] at the end. One pass, no branch on the
// condition, O(n) whatever N.
template <class Cond>
TV_INLINE void barssincen_loop(Cond cond, double* out, int32_t n, uint16_t N) noexcept {
    if (n <= 0) return;
    if (N == 0) {  // empty windows
        for (int32_t i = 0; i < n; ++i) out[i] = nan;
        return;
    }
    constexpr int32_t C = 1024;
    double f[C];  // bars as doubles (exact), so that the windows are answered four at a time
    int32_t next = n;
    const int32_t last_start = n - N;  // the last window start of a full window (may be < 0)
    const Double4 iota = {0.0, 1.0, 2.0, 3.0}, none = splat4(nan), zero = splat4(0.0);
    for (int32_t c1 = n; c1 > 0; c1 -= C) {
        const int32_t c0 = c1 - C > 0 ? c1 - C : 0;
        for (int32_t k = c1 - 1; k >= c0; --k) {
            next = cond(k) ? k : next;  // a conditional move
            f[k - c0] = static_cast<double>(next);
        }
        const int32_t s1 = c1 - 1 < last_start ? c1 - 1 : last_start;
        int32_t s = c0;
        for (; s + 4 <= s1 + 1; s += 4) {
            const Double4 d = (splat4(static_cast<double>(s + N - 1)) + iota) - load4(f + (s - c0));
            store(out + (s + N - 1), d >= zero ? d : none);
        }
        for (; s <= s1; ++s) {
            const double d = static_cast<double>(s + N - 1) - f[s - c0];
            out[s + N - 1] = d >= 0.0 ? d : nan;
        }
    }
    const int32_t first = next;  // f[0]
    const int32_t partial = N - 1 < n ? N - 1 : n;
    for (int32_t i = 0; i < partial; ++i) out[i] = i >= first ? static_cast<double>(i - first) : nan;
}

// The condition tested as it is read, in its form.
TV_INLINE void barssincen_body(Condition cond, double* out, int32_t n, uint16_t N) noexcept {
    const void* d = cond.data;
    switch (cond.form) {
        case Condition::bools:
            return barssincen_loop([d](int32_t k) { return static_cast<const uint8_t*>(d)[k] != 0; }, out, n, N);
        case Condition::values:
            return barssincen_loop([d](int32_t k) { return std::fabs(static_cast<const double*>(d)[k]) > 0.0; }, out,
                                   n, N);
        case Condition::cast:
            return barssincen_loop([d](int32_t k) { return static_cast<const double*>(d)[k] != 0.0; }, out, n, N);
    }
}
const auto barssincen_form = dispatch::choose<barssincen_body>();

}  // namespace

void barssincen_kernel(Condition cond, double* out, int32_t n, uint16_t N) noexcept {
    barssincen_form(cond, out, n, N);
}

void llvbars_kernel(const double* x, double* out, int32_t n, int16_t N) {
    extreme_bars(x, out, n, N, [](double u, double v) { return u < v; });
}

void hhvbars_kernel(const double* x, double* out, int32_t n, int16_t N) {
    extreme_bars(x, out, n, N, [](double u, double v) { return u > v; });
}

void sumbars_kernel(const double* x, int32_t* out, int32_t n, const double* targets) {
    sumbars_form(x, out, n, targets, 0.0);
}

void sumbars_kernel_fixed(const double* x, int32_t* out, int32_t n, double target) {
    sumbars_form(x, out, n, nullptr, target);
}

}  // namespace talvex
