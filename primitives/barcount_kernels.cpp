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

template <class Target>
void sumbars_impl(const double* x, int32_t* out, int32_t n, Target target) {
    // last_nan: the last NaN value up to the bar. Once the backward sum meets it the sum stays NaN and
    // never reaches the target, so the scan ends there with the same answer as the full scan.
    // A sum that reaches the target only when bar 0 is added gives i, as one that never does:
    // min(c, i) is the function's defined result, so bar 0 is never summed.
    // Four bars at a time: four independent backward sums, each added in its own order, share the
    // loop so that one sum's additions wait less on the one before.
    constexpr int lanes = 4;
    int64_t last_nan = -1;
    int32_t i = 0;
    for (; i + lanes <= n; i += lanes) {
        double sum[lanes], t[lanes];
        int64_t stop[lanes];
        int32_t r[lanes];
        bool open[lanes];
        for (int m = 0; m < lanes; ++m) {
            if (std::isnan(x[i + m])) last_nan = i + m;
            stop[m] = last_nan > 0 ? last_nan : 0;
            t[m] = target(i + m);
            sum[m] = 0.0;
            r[m] = i + m;
            open[m] = true;
        }
        bool any = true;
        for (int64_t step = 0; any; ++step) {
            any = false;
            for (int m = 0; m < lanes; ++m) {
                if (!open[m]) continue;
                const int64_t k = i + m - step;
                if (k <= stop[m]) { open[m] = false; continue; }
                sum[m] = sum[m] + x[k];
                if (sum[m] >= t[m]) {
                    r[m] = static_cast<int32_t>(step + 1);
                    open[m] = false;
                    continue;
                }
                any = true;
            }
        }
        for (int m = 0; m < lanes; ++m) out[i + m] = r[m];
    }
    for (; i < n; ++i) {
        if (std::isnan(x[i])) last_nan = i;
        const double t = target(i);
        int32_t r = i;
        const int64_t stop = last_nan > 0 ? last_nan : 0;
        double sum = 0.0;
        for (int64_t k = i; k > stop; --k) {
            sum = sum + x[k];
            if (sum >= t) {
                r = static_cast<int32_t>(i - k + 1);
                break;
            }
        }
        out[i] = r;
    }
}

}  // namespace

namespace {

// For each byte of a condition's bits, lane l: the bars back from bar l to the highest set bit at
// or below it, and the bars ahead to the lowest set bit at or above it (far when there is none),
// as doubles for the vector lanes; and the byte's highest and lowest set bit (-far and far when
// there is none), so that a carried bar moves by a max or a min rather than by a branch.
struct ByteTables {
    double back[256][8], ahead[256][8];
    int64_t high[256], low[256];
    constexpr ByteTables() : back(), ahead(), high(), low() {
        for (int m = 0; m < 256; ++m) {
            high[m] = -bits::far;
            low[m] = bits::far;
            for (int l = 0; l < 8; ++l) {
                back[m][l] = ahead[m][l] = static_cast<double>(bits::far);
                if (m >> l & 1) high[m] = l;
                if (m >> (7 - l) & 1) low[m] = 7 - l;
            }
            for (int l = 0; l < 8; ++l) {
                for (int k = 0; k <= l; ++k)
                    if (m >> k & 1) back[m][l] = l - k;
                for (int k = 7; k >= l; --k)
                    if (m >> k & 1) ahead[m][l] = k - l;
            }
        }
    }
};
constexpr ByteTables bytes{};

// Both counts are whole numbers below 2**31, so i minus the index of the last true (false) bar
// gives the bits of a counter stepped by 1.0 from bar to bar. Eight bars at a time: each lane
// takes the smaller of its distance to the last marked bar within the eight (a table of their
// bits) and its distance to the last one before them, carried as an integer.
template <bool Runs>
TV_INLINE void since_body(Condition cond, double* out, int32_t n) noexcept {
    // Before the first true bar BARSLAST is NaN; a run's count starts as if bar -1 were false.
    int64_t last = -1;
    bool seen = Runs;
    const Double4 iota = {0.0, 1.0, 2.0, 3.0}, iota4 = {4.0, 5.0, 6.0, 7.0};
    bits::each_chunk(cond, n, [&](int32_t c0, int32_t cn, const uint64_t* words) __attribute__((always_inline)) {
        int32_t j = 0;
        if (!seen) {  // NaN up to the first true bar
            j = bits::fill_until_true(words, 0, cn, out + c0, nan);
            seen = j < cn;
        }
        auto one = [&](int32_t j) __attribute__((always_inline)) {
            const int32_t i = c0 + j;
            last = bits::bit(words, j) != Runs ? i : last;
            out[i] = static_cast<double>(i - last);
        };
        for (; (j & 7) && j < cn; ++j) one(j);
        while (j + 8 <= cn) {  // the bytes of a word, its bits shifted down eight at a time
            const int32_t end = (j | 63) + 1 < (cn & ~7) ? (j | 63) + 1 : cn & ~7;
            uint64_t w = (Runs ? ~words[j >> 6] : words[j >> 6]) >> (j & 63);
            for (; j < end; j += 8, w >>= 8) {
                const int32_t i = c0 + j;
                const unsigned m = w & 255;
                const double before = static_cast<double>(i - last);
                const Double4 lo = load4(bytes.back[m]), hi = load4(bytes.back[m] + 4);
                const Double4 b0 = before + iota, b1 = before + iota4;
                store(out + i, lo < b0 ? lo : b0);
                store(out + i + 4, hi < b1 ? hi : b1);
                const int64_t at = i + bytes.high[m];  // -far when m is 0
                last = at > last ? at : last;
            }
        }
        for (; j < cn; ++j) one(j);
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

// Backwards, a chunk of the condition's bits at a time: each bar s that starts a full window, from
// the last one back, takes its distance to the first true bar at or after it (a table of the bits
// of its eight bars, or the first true bar after them, carried), and writes the window that ends at
// bar s + N - 1: N - 1 minus that distance, NaN when the true bar lies past the window. The bars
// before N - 1 (windows that start at bar 0) take the first true bar of all at the end. One pass,
// no branch on the condition, O(n) whatever N.
TV_INLINE void barssincen_body(Condition cond, double* out, int32_t n, uint16_t N) noexcept {
    if (n <= 0) return;
    if (N == 0) {  // empty windows
        for (int32_t i = 0; i < n; ++i) out[i] = nan;
        return;
    }
    int64_t next = bits::far;
    const int64_t last_start = static_cast<int64_t>(n) - N;  // the last start of a full window (may be < 0)
    const double span = N - 1;
    const Double4 iota = {0.0, 1.0, 2.0, 3.0}, iota4 = {4.0, 5.0, 6.0, 7.0}, none = splat4(nan), zero = splat4(0.0);
    uint64_t words[bits::chunk_words];
    for (int32_t c0 = (n - 1) / bits::chunk_bars * bits::chunk_bars; c0 >= 0; c0 -= bits::chunk_bars) {
        const int32_t cn = n - c0 < bits::chunk_bars ? n - c0 : bits::chunk_bars;
        condition_bits(cond, c0, cn, words, c0 - bits::chunk_bars, bits::fetch_count(n, c0 - bits::chunk_bars));
        int32_t j = cn - 1;
        if (c0 + j > last_start) {  // bars whose windows would end past the last bar: only their first true one counts
            const int32_t from = last_start - c0 + 1 > 0 ? static_cast<int32_t>(last_start - c0 + 1) : 0;
            for (int32_t k = from >> 6; k <= j >> 6; ++k) {
                const uint64_t w = k == from >> 6 ? words[k] & (~uint64_t{0} << (from & 63)) : words[k];
                if (w) {
                    next = c0 + 64 * k + __builtin_ctzll(w);
                    break;
                }
            }
            j = from - 1;
        }
        // One by one down to the last bar of a byte, then whole bytes, each word's bits shifted up
        // eight at a time.
        for (; j >= 0 && (j & 7) != 7; --j) {
            const int32_t s = c0 + j;
            next = bits::bit(words, j) ? s : next;
            const double d = span - static_cast<double>(next - s);
            out[s + N - 1] = d >= 0.0 ? d : nan;
        }
        while (j >= 0) {  // j is the last bar of a byte
            const int32_t word0 = j & ~63;
            uint64_t w = words[j >> 6] << (63 - (j & 63));  // bar j at bit 63
            for (; j > word0; j -= 8, w <<= 8) {
                const int32_t s = c0 + j - 7;
                const unsigned m = w >> 56;
                const double after = static_cast<double>(next - s);
                const Double4 lo = load4(bytes.ahead[m]), hi = load4(bytes.ahead[m] + 4);
                const Double4 a0 = after - iota, a1 = after - iota4;
                const Double4 d0 = span - (lo < a0 ? lo : a0), d1 = span - (hi < a1 ? hi : a1);
                store(out + s + N - 1, d0 >= zero ? d0 : none);
                store(out + s + N + 3, d1 >= zero ? d1 : none);
                const int64_t at = s + bytes.low[m];  // far when m is 0
                next = at < next ? at : next;
            }
        }
    }
    const int64_t first = next;  // the first true bar of all
    const int32_t partial = N - 1 < n ? N - 1 : n;
    for (int32_t i = 0; i < partial; ++i) out[i] = i >= first ? static_cast<double>(i - first) : nan;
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
    sumbars_impl(x, out, n, [targets](int32_t i) { return targets[i]; });
}

void sumbars_kernel_fixed(const double* x, int32_t* out, int32_t n, double target) {
    sumbars_impl(x, out, n, [target](int32_t) { return target; });
}

}  // namespace talvex
