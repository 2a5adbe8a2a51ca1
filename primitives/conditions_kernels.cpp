// Condition windows: signal stretches (BACKSET), bounds (BETWEEN), counts over windows (COUNT),
// signal suppression (FILTER), any / all / stretch tests over windows (EXIST, EVERY, LAST), and the
// value carried from the last true bar (VALUEWHEN).
#include "primitives/conditions_kernels.h"
#include "primitives/vectors.h"
#include "primitives/bar_math.h"

#include <cmath>
#include <cstring>
#include <limits>
#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace talvex {

// ---- the condition's bits ---------------------------------------------------------------------

namespace {

using Form = Condition::Form;

// One bar's test, as the conversion of its form would give it.
template <Form F>
inline uint64_t test(const void* data, int64_t k) {
    if constexpr (F == Condition::bools) {
        return static_cast<const uint8_t*>(data)[k] != 0;
    } else {
        const double v = static_cast<const double*>(data)[k];
        return F == Condition::values ? std::fabs(v) > 0.0 : v != 0.0;
    }
}

// The cache lines of the `count` (1 to 64) bars from bar `at` on, fetched ahead into the
// second-level cache.
template <Form F>
inline void fetch(const void* data, int64_t at, int32_t count) {
    if constexpr (F == Condition::bools) {
        __builtin_prefetch(static_cast<const uint8_t*>(data) + at, 0, 2);
    } else {
        for (int32_t k = 0; k < count; k += 8) __builtin_prefetch(static_cast<const double*>(data) + at + k, 0, 2);
    }
}

// Whole words by the Word loop (64 bars from a pointer), the last bars of a short word G at a time
// by the Group loop (the bits of G bars from a pointer), then one by one; with each word, the same
// word of the next chunk is fetched ahead.
template <Form F, int G, class Word, class Group>
inline void bits_loop(const void* data, int32_t from, int32_t count, uint64_t* words, int32_t next,
                      int32_t next_count, Word word, Group group) {
    int32_t j = 0;
    for (; j + 64 <= count; j += 64) {
        if (j < next_count) fetch<F>(data, static_cast<int64_t>(next) + j, next_count - j < 64 ? next_count - j : 64);
        *words++ = word(static_cast<int64_t>(from) + j);
    }
    if (j < count) {
        uint64_t w = 0;
        int32_t k = 0;
        for (; j + k + G <= count; k += G) w |= group(static_cast<int64_t>(from) + j + k) << k;
        for (; j + k < count; ++k) w |= test<F>(data, static_cast<int64_t>(from) + j + k) << k;
        *words = w;
    }
}

template <Form F>
void bits_base(const void* data, int32_t from, int32_t count, uint64_t* words, int32_t next, int32_t next_count) noexcept {
#if defined(__SSE2__)
    // The bits of one vector of bars: 16 bools or 2 doubles.
    auto group = [data](int64_t at) {
        if constexpr (F == Condition::bools) {
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(static_cast<const uint8_t*>(data) + at));
            return static_cast<uint64_t>(~_mm_movemask_epi8(_mm_cmpeq_epi8(b, _mm_setzero_si128())) & 0xffff);
        } else {
            const __m128d x = _mm_loadu_pd(static_cast<const double*>(data) + at), zero = _mm_setzero_pd();
            const __m128d magnitude = _mm_castsi128_pd(_mm_set1_epi64x(0x7fffffffffffffffLL));
            const __m128d c = F == Condition::values ? _mm_cmpgt_pd(_mm_and_pd(x, magnitude), zero)
                                                     : _mm_cmpneq_pd(x, zero);
            return static_cast<uint64_t>(_mm_movemask_pd(c));
        }
    };
    constexpr int G = F == Condition::bools ? 16 : 2;
    bits_loop<F, G>(data, from, count, words, next, next_count, [group](int64_t at) {
        uint64_t w = 0;
        #pragma GCC unroll 32  // immediate shifts: a shift by a register is three operations
        for (int k = 0; k < 64 / G; ++k) w |= group(at + G * k) << (G * k);
        return w;
    }, group);
#else
    auto one = [data](int64_t at) { return test<F>(data, at); };
    bits_loop<F, 1>(data, from, count, words, next, next_count, [one](int64_t at) {
        uint64_t w = 0;
        for (int k = 0; k < 64; ++k) w |= one(at + k) << k;
        return w;
    }, one);
#endif
}

#if TV_DISPATCH_AVX2
template <Form F>
TV_AVX2 void bits_avx2(const void* data, int32_t from, int32_t count, uint64_t* words, int32_t next, int32_t next_count) noexcept {
    // The bits of one vector of bars: 32 bools or 4 doubles.
    auto group = [data](int64_t at) __attribute__((target("avx2"))) {
        if constexpr (F == Condition::bools) {
            const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(static_cast<const uint8_t*>(data) + at));
            return static_cast<uint64_t>(
                ~static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(b, _mm256_setzero_si256()))));
        } else {
            const __m256d x = _mm256_loadu_pd(static_cast<const double*>(data) + at), zero = _mm256_setzero_pd();
            // Ordered: NaN is false for the values' form; unordered: NaN is true for the cast.
            const __m256d c = F == Condition::values ? _mm256_cmp_pd(x, zero, _CMP_NEQ_OQ)
                                                     : _mm256_cmp_pd(x, zero, _CMP_NEQ_UQ);
            return static_cast<uint64_t>(_mm256_movemask_pd(c));
        }
    };
    constexpr int G = F == Condition::bools ? 32 : 4;
    bits_loop<F, G>(data, from, count, words, next, next_count, [group](int64_t at) __attribute__((target("avx2"))) {
        uint64_t w = 0;
        #pragma GCC unroll 32  // immediate shifts: a shift by a register is three operations
        for (int k = 0; k < 64 / G; ++k) w |= group(at + G * k) << (G * k);
        return w;
    }, group);
}
#endif

using BitsLoop = void (*)(const void*, int32_t, int32_t, uint64_t*, int32_t, int32_t) noexcept;
#if TV_DISPATCH_AVX2
const BitsLoop bits_loops[3] = {
    dispatch::choose<BitsLoop>(bits_avx2<Condition::bools>, bits_base<Condition::bools>),
    dispatch::choose<BitsLoop>(bits_avx2<Condition::values>, bits_base<Condition::values>),
    dispatch::choose<BitsLoop>(bits_avx2<Condition::cast>, bits_base<Condition::cast>),
};
#else
const BitsLoop bits_loops[3] = {bits_base<Condition::bools>, bits_base<Condition::values>,
                                bits_base<Condition::cast>};
#endif

// The bytes 0 or 1 for the 8 bits of a byte, lowest bit first.
struct Spread {
    uint64_t of[256];
    constexpr Spread() : of() {
        for (int m = 0; m < 256; ++m)
            for (int j = 0; j < 8; ++j) of[m] |= static_cast<uint64_t>(m >> j & 1) << (8 * j);
    }
};
constexpr Spread spread{};

}  // namespace

void condition_bits(Condition c, int32_t from, int32_t count, uint64_t* words, int32_t next,
                    int32_t next_count) noexcept {
    bits_loops[c.form](c.data, from, count, words, next, next_count);
}

void put_bits(uint64_t w, uint8_t* out, int32_t count) noexcept {
    int32_t j = 0;
    for (; j + 8 <= count; j += 8) std::memcpy(out + j, &spread.of[(w >> j) & 255], 8);
    for (; j < count; ++j) out[j] = (w >> j) & 1;
}

namespace {

// A bool result a word at a time, in order: step(bits, base) gives the word of bars base ..
// base + 63 from the condition's word of the same bars.
template <class Step>
inline void forward_words(Condition cond, uint8_t* out, int32_t n, Step step) {
    bits::each_chunk(cond, n, [&](int32_t c0, int32_t cn, const uint64_t* words) {
        for (int32_t j = 0; j < cn; j += 64)
            put_bits(step(words[j >> 6], static_cast<int64_t>(c0) + j), out + c0 + j, cn - j < 64 ? cn - j : 64);
    });
}

// The same from the last word back.
template <class Step>
inline void backward_words(Condition cond, uint8_t* out, int32_t n, Step step) {
    uint64_t words[bits::chunk_words];
    for (int32_t c0 = (n - 1) / bits::chunk_bars * bits::chunk_bars; c0 >= 0; c0 -= bits::chunk_bars) {
        const int32_t cn = n - c0 < bits::chunk_bars ? n - c0 : bits::chunk_bars;
        condition_bits(cond, c0, cn, words, c0 - bits::chunk_bars, bits::fetch_count(n, c0 - bits::chunk_bars));
        for (int32_t j = (cn - 1) / 64 * 64; j >= 0; j -= 64)
            put_bits(step(words[j >> 6], static_cast<int64_t>(c0) + j), out + c0 + j, cn - j < 64 ? cn - j : 64);
    }
}

// Bars on which the condition held on every one of the last N bars (N >= 1; the bars before bar
// 0 do not count against it): no false bar in the window.
void every_words(Condition cond, uint8_t* out, int32_t n, int64_t N) {
    bits::AnyBehind any_false(N);
    forward_words(cond, out, n, [&](uint64_t m, int64_t base) { return ~any_false.next(~m, base); });
}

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

}  // namespace

void backset_kernel(const uint8_t* cond, uint8_t* out, int32_t n, const int32_t* lengths) noexcept {
    backset_impl(cond, out, n, [lengths](int32_t i) { return lengths[i]; });
}

void backset_kernel_fixed(Condition cond, uint8_t* out, int32_t n, int32_t length) noexcept {
    if (n <= 0) return;
    if (length < 1) {  // marks nothing, not even the true bars
        std::memset(out, 0, static_cast<size_t>(n));
        return;
    }
    // A bar is marked when a true bar lies among it and the length - 1 bars after it.
    bits::AnyAhead ahead(length);
    backward_words(cond, out, n, [&](uint64_t m, int64_t base) { return ahead.next(m, base); });
}

namespace {

inline uint8_t between_one(double a, double b, double c) { return ((b <= a) & (a <= c)) | ((c <= a) & (a <= b)); }

// Eight bars at a time: their answers as the bits of a byte (ordered comparisons, false for NaN,
// as the one-bar test), spread to eight bytes.
template <class Byte>
inline void between_loop(const double* a, const double* b, const double* c, uint8_t* out, int32_t n, Byte byte) {
    int32_t i = 0;
    for (; i + 8 <= n; i += 8) std::memcpy(out + i, &spread.of[byte(a + i, b + i, c + i)], 8);
    for (; i < n; ++i) out[i] = between_one(a[i], b[i], c[i]);
}

void between_base(const double* a, const double* b, const double* c, uint8_t* out, int32_t n) noexcept {
#if defined(__SSE2__)
    between_loop(a, b, c, out, n, [](const double* x, const double* lo, const double* hi) {
        unsigned r = 0;
        for (int k = 0; k < 4; ++k) {
            const __m128d v = _mm_loadu_pd(x + 2 * k), p = _mm_loadu_pd(lo + 2 * k), q = _mm_loadu_pd(hi + 2 * k);
            const __m128d up = _mm_and_pd(_mm_cmple_pd(p, v), _mm_cmple_pd(v, q));
            const __m128d down = _mm_and_pd(_mm_cmple_pd(q, v), _mm_cmple_pd(v, p));
            r |= static_cast<unsigned>(_mm_movemask_pd(_mm_or_pd(up, down))) << (2 * k);
        }
        return r;
    });
#else
    for (int32_t i = 0; i < n; ++i) out[i] = between_one(a[i], b[i], c[i]);
#endif
}

#if TV_DISPATCH_AVX2
TV_AVX2 void between_avx2(const double* a, const double* b, const double* c, uint8_t* out, int32_t n) noexcept {
    between_loop(a, b, c, out, n, [](const double* x, const double* lo, const double* hi) __attribute__((target("avx2"))) {
        unsigned r = 0;
        for (int k = 0; k < 2; ++k) {
            const __m256d v = _mm256_loadu_pd(x + 4 * k), p = _mm256_loadu_pd(lo + 4 * k),
                          q = _mm256_loadu_pd(hi + 4 * k);
            const __m256d up = _mm256_and_pd(_mm256_cmp_pd(p, v, _CMP_LE_OQ), _mm256_cmp_pd(v, q, _CMP_LE_OQ));
            const __m256d down = _mm256_and_pd(_mm256_cmp_pd(q, v, _CMP_LE_OQ), _mm256_cmp_pd(v, p, _CMP_LE_OQ));
            r |= static_cast<unsigned>(_mm256_movemask_pd(_mm256_or_pd(up, down))) << (4 * k);
        }
        return r;
    });
}
#endif

using BetweenLoop = void (*)(const double*, const double*, const double*, uint8_t*, int32_t) noexcept;
#if TV_DISPATCH_AVX2
const BetweenLoop between_form = dispatch::choose<BetweenLoop>(between_avx2, between_base);
#else
const BetweenLoop between_form = between_base;
#endif

}  // namespace

void between_kernel(const double* a, const double* b, const double* c, uint8_t* out, int32_t n) noexcept {
    between_form(a, b, c, out, n);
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

// The counted bars of a byte of condition bits up to each of its bars, lane l holding bits 0 .. l.
struct PrefixCounts {
    double of[256][8];
    constexpr PrefixCounts() : of() {
        for (int m = 0; m < 256; ++m)
            for (int l = 0, c = 0; l < 8; ++l) of[m][l] = c += m >> l & 1;
    }
};
constexpr PrefixCounts prefix_counts{};

// The condition's words of the last ring_words * 64 bars: the bars leaving the windows are read
// from here, N bars behind those entering.
constexpr int32_t ring_words = 256;

// The same count from the condition's bits, eight bars a byte: each bar's count is the count before
// the byte plus the prefix count of the byte's entering bars less that of the bars N back that
// leave (a table of each byte), so that neither the comparisons nor the lanes' prefix sums run per
// bar. The words N bars back are the ring's words shifted into line once a word. Every term is a
// whole number, exact, as in count_body. Windows of N up to the ring's reach, or of the whole
// history; false when N is beyond the reach.
TV_INLINE bool count_bits_body(const double* x, double* out, int32_t n, int32_t N) noexcept {
    const bool leaving = N > 0 && N < n;  // else no bar ever leaves the window
    const int32_t q = leaving ? N >> 6 : 0, r = N & 63;
    if (q > ring_words - bits::chunk_words - 1) return false;
    const Condition cond = Condition::of_values(x);
    uint64_t ring[ring_words], behind[bits::chunk_words];
    Double4 count = splat4(0.0);
    for (int32_t c0 = 0; c0 < n; c0 += bits::chunk_bars) {
        const int32_t cn = n - c0 < bits::chunk_bars ? n - c0 : bits::chunk_bars, c1 = c0 + cn;
        const int32_t w0 = c0 >> 6;
        uint64_t* words = ring + (w0 & (ring_words - 1));  // chunks start on whole chunks of the ring
        condition_bits(cond, c0, cn, words, c1, bits::fetch_count(n, c1));
        for (int32_t k = 0; k < (cn + 63) >> 6; ++k) {
            // Bar 64 (w0 + k) + j - N is bit j + 64 - r of word w0 + k - q - 1, or bit j - r of the next.
            const int32_t g = w0 + k - q;
            const uint64_t hi = leaving && g >= 0 ? ring[g & (ring_words - 1)] : 0;
            const uint64_t lo = leaving && g >= 1 ? ring[(g - 1) & (ring_words - 1)] : 0;
            behind[k] = hi << r | lo >> 1 >> (63 - r);
        }
        const auto* in = reinterpret_cast<const uint8_t*>(words);
        const auto* old = reinterpret_cast<const uint8_t*>(behind);
        int32_t j = 0;
        for (; j + 8 <= cn; j += 8) {
            const double* a = prefix_counts.of[in[j >> 3]];
            const double* b = prefix_counts.of[old[j >> 3]];
            const Double4 lo = load4(a) - load4(b), hi = load4(a + 4) - load4(b + 4);
            store(out + c0 + j, count + lo);
            store(out + c0 + j + 4, count + hi);
            count += barmath::last_lane(hi);
        }
        if (j < cn) {  // the last bars of the series
            const double* a = prefix_counts.of[in[j >> 3]];
            const double* b = prefix_counts.of[old[j >> 3]];
            for (int32_t l = 0; j + l < cn; ++l) out[c0 + j + l] = count[0] + (a[l] - b[l]);
        }
    }
    return true;
}

// A series beyond the cache runs at the speed of memory either way, and there the running count's
// reads and writes interleave better than the bits' reading a chunk and then writing it (measured:
// 5 to 15 % faster at 1,000,000 bars).
TV_INLINE void count_window_body(const double* x, double* out, int32_t n, int32_t N) noexcept {
    if (n >= 1 << 16 || !count_bits_body(x, out, n, N)) count_body(x, out, n, N);
}
const auto count_form = dispatch::choose<count_window_body>();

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

namespace {

// FILTER with a count of 1 to 7, by an automaton over the bytes of the condition's bits: its state
// is how many bars at the start of a byte the last kept bar still clears (0 to the count), so that
// a byte's kept bars and the next state are looked up, not scanned for bar by bar.
struct FilterTables {
    uint8_t next[7][256][16];  // [count - 1][byte][state]: the state at the next byte
    uint8_t kept[7][8][256];   // [count - 1][state][byte]: the byte's kept bars
    constexpr FilterTables() : next(), kept() {
        for (int c = 1; c <= 7; ++c)
            for (int s = 0; s <= c; ++s)
                for (int b = 0; b < 256; ++b) {
                    int free = s, k = 0;
                    for (int p = 0; p < 8; ++p)
                        if (p >= free && (b >> p & 1)) k |= 1 << p, free = p + c + 1;
                    next[c - 1][b][s] = static_cast<uint8_t>(free > 8 ? free - 8 : 0);
                    kept[c - 1][s][b] = static_cast<uint8_t>(k);
                }
    }
};
constexpr FilterTables filter_tables{};

// The bytes of the words in order; word(w) gives the kept bars of a word and moves the state on.
template <class Word>
TV_INLINE void filter_bytes(Condition cond, uint8_t* out, int32_t n, Word word) {
    uint64_t words[bits::chunk_words];
    for (int32_t c0 = 0; c0 < n; c0 += bits::chunk_bars) {
        const int32_t cn = n - c0 < bits::chunk_bars ? n - c0 : bits::chunk_bars, c1 = c0 + cn;
        condition_bits(cond, c0, cn, words, c1, bits::fetch_count(n, c1));
        for (int32_t j = 0; j < cn; j += 64) put_bits(word(words[j >> 6]), out + c0 + j, cn - j < 64 ? cn - j : 64);
    }
}

// The state as a number: each byte's next state waits on the load of the one before.
void filter_small_base(Condition cond, uint8_t* out, int32_t n, int32_t count) noexcept {
    const auto& next = filter_tables.next[count - 1];
    const auto& kept = filter_tables.kept[count - 1];
    unsigned state = 0;
    filter_bytes(cond, out, n, [&](uint64_t w) {
        uint64_t r = 0;
        for (int k = 0; k < 64; k += 8) {
            const unsigned b = (w >> k) & 255;
            r |= static_cast<uint64_t>(kept[state][b]) << k;
            state = next[b][state];
        }
        return r;
    });
}

#if TV_DISPATCH_AVX2
// The state in every byte of a vector: a byte shuffle by the byte's row of next states moves it on
// in one operation, and the row is loaded ahead, since it depends only on the condition.
TV_AVX2 void filter_small_avx2(Condition cond, uint8_t* out, int32_t n, int32_t count) noexcept {
    const auto& next = filter_tables.next[count - 1];
    const auto& kept = filter_tables.kept[count - 1];
    __m128i state = _mm_setzero_si128();
    uint64_t words[bits::chunk_words];
    for (int32_t c0 = 0; c0 < n; c0 += bits::chunk_bars) {
        const int32_t cn = n - c0 < bits::chunk_bars ? n - c0 : bits::chunk_bars, c1 = c0 + cn;
        condition_bits(cond, c0, cn, words, c1, bits::fetch_count(n, c1));
        for (int32_t j = 0; j < cn; j += 64) {
            const uint64_t w = words[j >> 6];
            uint64_t r = 0;
#pragma GCC unroll 8
            for (int k = 0; k < 64; k += 8) {
                const unsigned b = (w >> k) & 255;
                r |= static_cast<uint64_t>(kept[_mm_cvtsi128_si32(state) & 255][b]) << k;
                state = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(next[b])), state);
            }
            put_bits(r, out + c0 + j, cn - j < 64 ? cn - j : 64);
        }
    }
}
#endif

using FilterLoop = void (*)(Condition, uint8_t*, int32_t, int32_t) noexcept;
#if TV_DISPATCH_AVX2
const FilterLoop filter_small = dispatch::choose<FilterLoop>(filter_small_avx2, filter_small_base);
#else
const FilterLoop filter_small = filter_small_base;
#endif

}  // namespace

void filter_kernel_fixed(Condition cond, uint8_t* out, int32_t n, int32_t count) noexcept {
    if (count <= 0) {  // every true bar stays and suppresses nothing
        forward_words(cond, out, n, [](uint64_t m, int64_t) { return m; });
        return;
    }
    if (count <= 7) return filter_small(cond, out, n, count);
    // The bits of a word from the first bar not suppressed: each true one is kept and clears the
    // count bars after it, so the scan jumps from kept bar to kept bar.
    int64_t free_from = 0;
    forward_words(cond, out, n, [&](uint64_t m, int64_t base) {
        int64_t s = free_from - base;
        if (s >= 64) return uint64_t{0};
        if (s > 0) m &= ~uint64_t{0} << s;
        uint64_t kept = 0;
        while (m) {
            const int j = __builtin_ctzll(m);
            kept |= uint64_t{1} << j;
            free_from = base + j + count + 1;
            s = free_from - base;
            if (s >= 64) break;
            m &= ~uint64_t{0} << s;
        }
        return kept;
    });
}

void exist_kernel(Condition cond, uint8_t* out, int32_t n, int16_t N) noexcept {
    if (N <= 0) return;
    bits::AnyBehind any(N);
    forward_words(cond, out, n, [&](uint64_t m, int64_t base) { return any.next(m, base); });
}

void every_kernel(const uint8_t* cond, uint8_t* out, int32_t n, const int16_t* counts) noexcept {
    every_impl(cond, out, n, [counts](int32_t i) { return counts[i]; });
}

void every_kernel_fixed(Condition cond, uint8_t* out, int32_t n, int16_t count) noexcept {
    if (n <= 0) return;
    if (count <= 0)
        std::memset(out, 0, static_cast<size_t>(n));
    else
        every_words(cond, out, n, count);
}

void last_kernel(Condition cond, uint8_t* out, int32_t n, uint16_t A, uint16_t B) noexcept {
    if (n <= 0) return;
    // Every bar t < B has an empty stretch, and so has every bar when 0 < A < B. From bar B on, the
    // stretch is the window of A - B + 1 bars (all bars for A = 0) that ends at bar t - B: EVERY
    // of the condition, written B bars later.
    if (A != 0 && A < B) {
        std::memset(out, 1, static_cast<size_t>(n));
        return;
    }
    std::memset(out, 1, static_cast<size_t>(B < n ? B : n));
    if (n > B) every_words(cond, out + B, n - B, A != 0 ? A - B + 1 : static_cast<int64_t>(n) + 1);
}

namespace {

// The value of the last true bar, carried; the condition tested bar by bar as it is read.
template <Condition::Form F, class Value>
TV_INLINE void valuewhen_loop(const void* cond, Value value, double* out, int32_t n) noexcept {
    double carried = nan;
    for (int32_t i = 0; i < n; ++i) out[i] = carried = choose(test<F>(cond, i) != 0, value(i), carried);
}

template <bool Fixed>
TV_INLINE void valuewhen_body(Condition cond, const double* values, double value, double* out, int32_t n) noexcept {
    auto v = [values, value](int32_t i) { return Fixed ? value : values[i]; };
    switch (cond.form) {
        case Condition::bools: return valuewhen_loop<Condition::bools>(cond.data, v, out, n);
        case Condition::values: return valuewhen_loop<Condition::values>(cond.data, v, out, n);
        case Condition::cast: return valuewhen_loop<Condition::cast>(cond.data, v, out, n);
    }
}

TV_INLINE void valuewhen_series_body(Condition cond, const double* values, double* out, int32_t n) noexcept {
    valuewhen_body<false>(cond, values, 0.0, out, n);
}
TV_INLINE void valuewhen_fixed_body(Condition cond, double value, double* out, int32_t n) noexcept {
    valuewhen_body<true>(cond, nullptr, value, out, n);
}
#if TV_DISPATCH_AVX2
// For each nibble of condition bits, lane l: the two 32-bit halves of the lane of the highest set
// bit at or below l (of lane l when there is none) and whether there is one (all ones); the
// nibble's highest set bit (-far when there is none).
struct FillTables {
    int32_t from[16][8];
    int64_t has[16][4], high[16];
    constexpr FillTables() : from(), has(), high() {
        for (int m = 0; m < 16; ++m) {
            high[m] = -bits::far;
            for (int l = 0; l < 4; ++l) {
                int k = l;
                for (int b = 0; b <= l; ++b)
                    if (m >> b & 1) k = b, has[m][l] = -1;
                from[m][2 * l] = 2 * k;
                from[m][2 * l + 1] = 2 * k + 1;
                if (m >> l & 1) high[m] = l;
            }
        }
    }
};
constexpr FillTables fill{};

// Four bars at a time: each lane takes the value of the last true bar among the lanes up to it (a
// permutation of the four values by a table of their bits) or, when there is none, the carried
// value of the last true bar before them. The values are moved, never computed: NaN payloads and
// signed zeros pass unchanged.
TV_AVX2 void valuewhen_series_avx2(Condition cond, const double* values, double* out, int32_t n) noexcept {
    int64_t last = -1;  // the last true bar so far
    uint64_t words[bits::chunk_words];
    for (int32_t c0 = 0; c0 < n; c0 += bits::chunk_bars) {
        const int32_t cn = n - c0 < bits::chunk_bars ? n - c0 : bits::chunk_bars, c1 = c0 + cn;
        condition_bits(cond, c0, cn, words, c1, bits::fetch_count(n, c1));
        int32_t j = 0;
        if (last < 0) {  // NaN up to the first true bar
            j = bits::fill_until_true(words, 0, cn, out + c0, nan);
            if (j < cn) last = c0 + j;
        }
        auto one = [&](int32_t j) __attribute__((always_inline, target("avx2"))) {
            const int32_t i = c0 + j;
            last = bits::bit(words, j) ? i : last;
            out[i] = values[last];
        };
        if (last < 0) continue;
        for (; (j & 3) && j < cn; ++j) one(j);
        while (j + 4 <= cn) {  // the nibbles of a word, its bits shifted down four at a time
            const int32_t end = (j | 63) + 1 < (cn & ~3) ? (j | 63) + 1 : cn & ~3;
            uint64_t w = words[j >> 6] >> (j & 63);
            for (; j < end; j += 4, w >>= 4) {
                const int32_t i = c0 + j;
                const unsigned m = w & 15;
                const __m256d carried = _mm256_broadcast_sd(values + last);
                const __m256 v = _mm256_castpd_ps(_mm256_loadu_pd(values + i));
                const __m256i from = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(fill.from[m]));
                const __m256d within = _mm256_castps_pd(_mm256_permutevar8x32_ps(v, from));
                const __m256d has = _mm256_castsi256_pd(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(fill.has[m])));
                _mm256_storeu_pd(out + i, _mm256_blendv_pd(carried, within, has));
                const int64_t at = i + fill.high[m];  // -far when m is 0
                last = at > last ? at : last;
            }
        }
        for (; j < cn; ++j) one(j);
    }
}
#endif

using ValuewhenSeries = void (*)(Condition, const double*, double*, int32_t) noexcept;
#if TV_DISPATCH_AVX2
const ValuewhenSeries valuewhen_series_form =
    dispatch::choose<ValuewhenSeries>(valuewhen_series_avx2, dispatch::Forms<valuewhen_series_body>::base);
#else
const ValuewhenSeries valuewhen_series_form = dispatch::Forms<valuewhen_series_body>::base;
#endif
const auto valuewhen_fixed_form = dispatch::choose<valuewhen_fixed_body>();

}  // namespace

void valuewhen_kernel(Condition cond, const double* values, double* out, int32_t n) noexcept {
    valuewhen_series_form(cond, values, out, n);
}

void valuewhen_kernel_fixed(Condition cond, double value, double* out, int32_t n) noexcept {
    valuewhen_fixed_form(cond, value, out, n);
}

}  // namespace talvex
