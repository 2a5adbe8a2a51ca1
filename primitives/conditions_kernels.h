// Kernels of the condition windows: plain loops over raw buffers. No Python, no errors; a bar count
// of 0 or less writes nothing. None touches the interpreter lock.
//
// A kernel reads its condition either as numpy bools (one byte, 0 or 1) or straight from the
// doubles of a float64 series, testing each value as it reads it, so that no converted copy of the
// condition is made first. Either way it sees the condition 64 bars to a word (bar b + j at bit j)
// for a chunk of bars at a time, and answers a window by a few operations on the words.
#pragma once
#include <cstdint>

#include "primitives/dispatch.h"

namespace talvex {

// A condition as a kernel reads it.
struct Condition {
    enum Form : uint8_t {
        bools,   // numpy bools: a byte that is not 0 is true
        values,  // doubles: true when neither NaN nor 0 (either sign), as nan_to_num then bool give
        cast,    // doubles: true when not 0, NaN included, as numpy's cast to bool gives
    };
    const void* data;
    Form form;
    static Condition of(const uint8_t* b) { return {b, bools}; }
    static Condition of_values(const double* x) { return {x, values}; }
    static Condition of_cast(const double* x) { return {x, cast}; }
};

// The bits of bars from .. from + count - 1 (count <= 64 * words.size) into words, bar from + 64w + j
// at bit j of words[w]; the bits past count are 0. Meanwhile the values of the chunk read next, bars
// next .. next + next_count - 1 of the series (none by default), are fetched into the cache, so that
// reading them overlaps the kernel's writing of this chunk's results.
void condition_bits(Condition c, int32_t from, int32_t count, uint64_t* words, int32_t next = 0,
                    int32_t next_count = 0) noexcept;
// The bytes 0 or 1 of the count (<= 64) lowest bits of w.
void put_bits(uint64_t w, uint8_t* out, int32_t count) noexcept;

namespace bits {

constexpr int32_t chunk_words = 16, chunk_bars = 64 * chunk_words;  // a chunk's words stay in L1
constexpr int64_t far = int64_t{1} << 40;                             // beyond any bar

// How many bars of the chunk at `next` to fetch ahead while a chunk is read, for a series of n
// bars: none while the whole series stays in the cache anyway (the fetches would only cost).
inline int32_t fetch_count(int32_t n, int32_t next) {
    constexpr int32_t cached = 1 << 16;
    return n < cached || next < 0 || next >= n ? 0 : n - next < chunk_bars ? n - next : chunk_bars;
}

// The bit of bar j of a chunk.
inline bool bit(const uint64_t* words, int32_t j) { return (words[j >> 6] >> (j & 63)) & 1; }

// Writes `none` for the bars of a chunk from j up to its first true bar, a word at a time while
// the words are empty, and gives that bar (cn when the chunk has none from j on).
inline int32_t fill_until_true(const uint64_t* words, int32_t j, int32_t cn, double* out, double none) {
    while (j < cn) {
        const uint64_t w = words[j >> 6] >> (j & 63);
        const int32_t end = w ? j + __builtin_ctzll(w) : ((j | 63) + 1 < cn ? (j | 63) + 1 : cn);
        for (; j < end; ++j) out[j] = none;
        if (w) break;
    }
    return j;
}

// The condition a chunk at a time, in order: body(c0, cn, words) with the bits of bars c0 ..
// c0 + cn - 1. The body is inlined (a lambda marked TV_INLINE_LAMBDA), so it keeps the caller's
// instruction set.
template <class Body>
TV_INLINE void each_chunk(Condition cond, int32_t n, Body body) {
    uint64_t words[chunk_words];
    for (int32_t c0 = 0; c0 < n; c0 += chunk_bars) {
        const int32_t cn = n - c0 < chunk_bars ? n - c0 : chunk_bars;
        const int32_t c1 = c0 + cn;
        condition_bits(cond, c0, cn, words, c1, fetch_count(n, c1));
        body(c0, cn, words);
    }
}

// The shifts that smear each bit of a word over N bits (N < 64), doubling the reach each time.
struct Smear {
    int steps[8] = {}, count = 0;
    explicit Smear(int64_t N) {
        for (int64_t covered = 1; N < 64 && covered < N; covered += steps[count++])
            steps[count] = static_cast<int>(covered < N - covered ? covered : N - covered);
    }
};

// Bars whose window of the last N bars (N >= 1) holds a set bar, a word at a time in order: the
// word's own bits smeared N - 1 bars upwards, and the bars that still reach the last set bar of
// the words before.
class AnyBehind {
public:
    explicit AnyBehind(int64_t N) : N_(N), smear_(N) {}
    uint64_t next(uint64_t m, int64_t base) {
        uint64_t in = m;
        if (N_ >= 64) {
            in = m | (0 - m);  // every bit from the lowest set one up
        } else {
            for (int k = 0; k < smear_.count; ++k) in |= in << smear_.steps[k];
        }
        const int64_t r = last_ + N_ - 1 - base;  // the bits up to r reach the last set bar before
        in |= r >= 63 ? ~uint64_t{0} : r < 0 ? 0 : (uint64_t{2} << r) - 1;
        if (m) last_ = base + 63 - __builtin_clzll(m);
        return in;
    }

private:
    int64_t N_, last_ = -far;
    Smear smear_;
};

// The same looking ahead: bars with a set bar among themselves and the N - 1 bars after them, the
// words taken from the last one back.
class AnyAhead {
public:
    explicit AnyAhead(int64_t N) : N_(N), smear_(N) {}
    uint64_t next(uint64_t m, int64_t base) {
        uint64_t in = m;
        if (N_ >= 64) {
            in = m ? ~uint64_t{0} >> __builtin_clzll(m) : 0;  // every bit up to the highest set one
        } else {
            for (int k = 0; k < smear_.count; ++k) in |= in >> smear_.steps[k];
        }
        const int64_t r = next_ - N_ + 1 - base;  // the bits from r on reach the first set bar after
        in |= r <= 0 ? ~uint64_t{0} : r > 63 ? 0 : ~((uint64_t{1} << r) - 1);
        if (m) next_ = base + __builtin_ctzll(m);
        return in;
    }

private:
    int64_t N_, next_ = far;
    Smear smear_;
};

}  // namespace bits

// Each true bar i marks itself and the lengths[i] - 1 bars before it (clipped at bar 0).
void backset_kernel(const uint8_t* cond, uint8_t* out, int32_t n, const int32_t* lengths) noexcept;
// The same with one length for every bar.
void backset_kernel_fixed(Condition cond, uint8_t* out, int32_t n, int32_t length) noexcept;
// a lies between b and c, bounds in either order, both included; NaN gives false.
void between_kernel(const double* a, const double* b, const double* c, uint8_t* out, int32_t n) noexcept;
// Number of bars neither NaN nor 0 among the last N bars; N <= 0: since bar 0.
void count_kernel(const double* x, double* out, int32_t n, int32_t N) noexcept;
// The same with a per-bar count, truncated toward zero; NaN, <= 0 or out of range: since bar 0.
void count_series_kernel(const double* x, double* out, int32_t n, const double* counts) noexcept;
// Keeps a true bar and clears the counts[i] bars after it; cleared bars are never examined.
void filter_kernel(const uint8_t* cond, uint8_t* out, int32_t n, const int32_t* counts) noexcept;
void filter_kernel_fixed(Condition cond, uint8_t* out, int32_t n, int32_t count) noexcept;
// The condition held on at least one of the last N bars; N <= 0 writes nothing.
void exist_kernel(Condition cond, uint8_t* out, int32_t n, int16_t N) noexcept;
// The condition held on every one of the last counts[i] bars; a count <= 0 gives false.
void every_kernel(const uint8_t* cond, uint8_t* out, int32_t n, const int16_t* counts) noexcept;
void every_kernel_fixed(Condition cond, uint8_t* out, int32_t n, int16_t count) noexcept;
// The condition held on every bar from t - A (0 when A is 0 or t < A) to t - B.
void last_kernel(Condition cond, uint8_t* out, int32_t n, uint16_t A, uint16_t B) noexcept;
// values[i] at true bars, carried forward; NaN before the first true bar.
void valuewhen_kernel(Condition cond, const double* values, double* out, int32_t n) noexcept;
void valuewhen_kernel_fixed(Condition cond, double value, double* out, int32_t n) noexcept;

}  // namespace talvex
