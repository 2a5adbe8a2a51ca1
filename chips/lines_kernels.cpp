// Turning points of a series and the least-squares lines through them, with the lines' R² and slope.
#include "chips/lines_kernels.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>
#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "primitives/conditions_kernels.h"
#include "primitives/kernels.h"
#include "primitives/vectors.h"
#include "primitives/window_extremes.h"

namespace talvex {

namespace {

// The scratch memory of one line fit over l positions: the points' x and y.
struct LineScratch {
    explicit LineScratch(uint64_t l) : x(new double[l]), y(new double[l]) {}
    std::unique_ptr<double[]> x, y;
};

// A line fit: count points; for two or more the line intercept + slope * x and its R², for one
// point its value in intercept (slope NaN, R² 0.0), for none NaN and 0.0.
struct LineFit {
    int32_t count;
    double intercept, slope, r2;
};

// Position c is a turning point when no position j of its window [c-n, c+n] (clipped to the series)
// has s[j] beating s[c], `beats` being > (high points) or < (low points): strict and false with a
// NaN on either side, so ties and NaN neighbours never disqualify, and a NaN at c is always a point.
// So c is a point exactly when the extreme of the window's values other than NaN (the start value
// -inf or +inf when there are none) does not beat s[c]: which of equal values the extreme is, or
// which zero, changes no comparison, so any order of finding it gives the scan's answer.
template <bool Highest>
TV_INLINE bool beats(double a, double b) {
    return Highest ? a > b : a < b;
}

// Of two candidates the later one only when it beats the earlier: a NaN offered later is dropped,
// and as every piece is scanned from the start value no extreme is ever NaN.
template <bool Highest>
using Keep = window_extremes::KeepEarlier<Highest>;

template <bool Highest>
constexpr double start = Highest ? -inf : inf;

// out[t] = the extreme of x[t .. t+N-1] for the c windows t = 0 .. c-1 (window_extremes.h).
template <bool Highest>
TV_INLINE void window_body(const double* x, int32_t c, int32_t N, double* out, double* g, double* ps,
                           double* cs) noexcept {
    window_extremes::windows(x, c, N, out, start<Highest>, Keep<Highest>{}, g, ps, cs);
}
using WindowForm = void (*)(const double*, int32_t, int32_t, double*, double*, double*, double*) noexcept;
const WindowForm high_windows = dispatch::choose<window_body<true>>();
const WindowForm low_windows = dispatch::choose<window_body<false>>();

// The lanes where r beats v, as 4 bits (lane k at bit k), by SSE2 halves (the AVX2 forms compare
// the four lanes at once).
template <bool Highest>
struct BeatenBase {
    TV_INLINE unsigned operator()(Double4 r, Double4 v) const {
#if defined(__SSE2__)
        const __m128d r0 = {r[0], r[1]}, r1 = {r[2], r[3]}, v0 = {v[0], v[1]}, v1 = {v[2], v[3]};
        const int lo = _mm_movemask_pd(Highest ? _mm_cmpgt_pd(r0, v0) : _mm_cmplt_pd(r0, v0));
        const int hi = _mm_movemask_pd(Highest ? _mm_cmpgt_pd(r1, v1) : _mm_cmplt_pd(r1, v1));
        return static_cast<unsigned>(lo | hi << 2);
#else
        unsigned b = 0;
        for (int k = 0; k < 4; ++k) b |= static_cast<unsigned>(beats<Highest>(r[k], v[k])) << k;
        return b;
#endif
    }
};

// The point bits of count positions, 64 to a word (position k at bit k % 64 of words[k / 64], the
// bits past count 0): set where m[k], the extreme of position k's window, does not beat s[k].
template <bool Highest, class Beaten>
TV_INLINE void point_words(const double* m, const double* s, int32_t count, uint64_t* words, Beaten beaten) {
    for (int32_t w = 0; 64 * w < count; ++w) {
        const int32_t from = 64 * w, c = count - from < 64 ? count - from : 64;
        uint64_t beat = 0;
        int32_t k = 0;
        for (; k + 4 <= c; k += 4)
            beat |= static_cast<uint64_t>(beaten(load4(m + from + k), load4(s + from + k))) << k;
        for (; k < c; ++k) beat |= static_cast<uint64_t>(beats<Highest>(m[from + k], s[from + k])) << k;
        words[w] = ~beat & (c == 64 ? ~uint64_t{0} : (uint64_t{1} << c) - 1);
    }
}

// The point bits of whole windows of N = 4Q + R < 36 positions (N odd, so R = 1 or 3), 64 positions
// to a word: each window's extreme stays in registers and is compared at once. The extreme is
// window_extremes.h's windows without buffers: the Q groups of four that end every 4th position
// back from the window's end, each group kept for the Q - 1 steps after it, then its R oldest
// values (the order of the pieces changes no comparison).
// x is the first window's first value, v the first position's value; writes the words of c rounded
// down to 64 positions and returns that many. beaten(r, v): the lanes where r beats v, as 4 bits.
template <int N, bool Highest, bool Unrolled, class Beaten>
TV_INLINE int32_t short_point_words(const double* x, const double* v, int32_t c, uint64_t* words, Beaten beaten) {
    constexpr int Q = N / 4, R = N % 4;
    const Keep<Highest> keep;
    const Double4 s0 = splat4(start<Highest>);
    Double4 h[Q > 0 ? Q : 1];  // h[k]: the group that ends 4(Q-1-k) positions before the newest
    #pragma GCC unroll 8
    for (int k = 0; k + 1 < Q; ++k) h[k] = window_extremes::four(x, N - 1 - 4 * (Q - 1 - k), s0, keep);
    // The beaten bits of positions j .. j + 3.
    const auto step = [&](int32_t j) TV_INLINE_LAMBDA {
        Double4 r;
        if constexpr (Q > 0) {
            h[Q - 1] = window_extremes::four(x, N - 1 + j, s0, keep);
            r = h[0];
            #pragma GCC unroll 8
            for (int k = 1; k < Q; ++k) r = keep(r, h[k]);
            #pragma GCC unroll 8
            for (int k = 0; k + 1 < Q; ++k) h[k] = h[k + 1];
        } else {
            r = s0;
        }
        // The oldest values last: offered later, a NaN among them is dropped.
        #pragma GCC unroll 4
        for (int k = 0; k < R; ++k) r = keep(r, load4(x + j + k));
        return static_cast<uint64_t>(beaten(r, load4(v + j)));
    };
    int32_t t = 0;
    for (; t + 64 <= c; t += 64) {
        uint64_t beat = 0;  // filled from the top, four positions a step
        if constexpr (Unrolled) {
            // Unrolled, the groups move between registers by renaming alone.
            #pragma GCC unroll 16
            for (int32_t j = t; j < t + 64; j += 4) beat = beat >> 4 | step(j) << 60;
        } else {
            for (int32_t j = t; j < t + 64; j += 4) beat = beat >> 4 | step(j) << 60;
        }
        words[t / 64] = ~beat;
    }
    return t;
}

template <bool Highest, bool Unrolled, class Beaten>
TV_INLINE int32_t short_points(const double* x, const double* v, int32_t c, int32_t N, uint64_t* words,
                               Beaten beaten) {
    switch (N) {
#define TV_POINTS_N(k) \
    case k: return short_point_words<k, Highest, Unrolled>(x, v, c, words, beaten);
        TV_POINTS_N(3) TV_POINTS_N(5) TV_POINTS_N(7) TV_POINTS_N(9) TV_POINTS_N(11) TV_POINTS_N(13)
        TV_POINTS_N(15) TV_POINTS_N(17) TV_POINTS_N(19) TV_POINTS_N(21) TV_POINTS_N(23) TV_POINTS_N(25)
        TV_POINTS_N(27) TV_POINTS_N(29) TV_POINTS_N(31) TV_POINTS_N(33) TV_POINTS_N(35)
#undef TV_POINTS_N
        default: return 0;
    }
}

template <bool Highest>
void point_words_base(const double* m, const double* s, int32_t count, uint64_t* words) noexcept {
    point_words<Highest>(m, s, count, words, BeatenBase<Highest>{});
}
template <bool Highest>
int32_t short_points_base(const double* x, const double* v, int32_t c, int32_t N, uint64_t* words) noexcept {
    return short_points<Highest, false>(x, v, c, N, words, BeatenBase<Highest>{});
}
#if TV_DISPATCH_AVX2
template <bool Highest>
TV_AVX2 unsigned beaten_avx2(Double4 r, Double4 v) {
    return static_cast<unsigned>(_mm256_movemask_pd(_mm256_cmp_pd(r, v, Highest ? _CMP_GT_OQ : _CMP_LT_OQ)));
}
template <bool Highest>
TV_AVX2 void point_words_avx2(const double* m, const double* s, int32_t count, uint64_t* words) noexcept {
    point_words<Highest>(m, s, count, words, [](Double4 r, Double4 v) TV_AVX2 { return beaten_avx2<Highest>(r, v); });
}
template <bool Highest>
TV_AVX2 int32_t short_points_avx2(const double* x, const double* v, int32_t c, int32_t N, uint64_t* words) noexcept {
    return short_points<Highest, true>(x, v, c, N, words,
                                       [](Double4 r, Double4 s) TV_AVX2 { return beaten_avx2<Highest>(r, s); });
}
#endif

using WordsForm = void (*)(const double*, const double*, int32_t, uint64_t*) noexcept;
using ShortForm = int32_t (*)(const double*, const double*, int32_t, int32_t, uint64_t*) noexcept;
#if TV_DISPATCH_AVX2
const WordsForm high_words = dispatch::choose<WordsForm>(point_words_avx2<true>, point_words_base<true>);
const WordsForm low_words = dispatch::choose<WordsForm>(point_words_avx2<false>, point_words_base<false>);
const ShortForm high_short = dispatch::choose<ShortForm>(short_points_avx2<true>, short_points_base<true>);
const ShortForm low_short = dispatch::choose<ShortForm>(short_points_avx2<false>, short_points_base<false>);
#else
const WordsForm high_words = point_words_base<true>;
const WordsForm low_words = point_words_base<false>;
const ShortForm high_short = short_points_base<true>;
const ShortForm low_short = short_points_base<false>;
#endif

// Point bits in ascending order, handed on 64 at a time.
template <class Emit>
struct Bits {
    Emit& emit;
    uint64_t from;
    uint64_t word = 0;
    int32_t k = 0;
    void push(bool point) {
        word |= static_cast<uint64_t>(point) << k;
        if (++k == 64) flush();
    }
    void flush() {
        if (k > 0) emit(from, word, k);
        from += static_cast<uint64_t>(k);
        word = 0;
        k = 0;
    }
};

// The point test of position c by the defined scan, stopping at the first value that beats s[c].
template <bool Highest>
bool point_by_scan(uint64_t l, const double* s, uint16_t n, uint64_t c) noexcept {
    const uint64_t first = c > n ? c - n : 0;
    const uint64_t last = l - 1 - c > n ? c + n : l - 1;
    const double v = s[c];
    for (uint64_t j = first; j <= last; ++j)
        if (beats<Highest>(s[j], v)) return false;
    return true;
}

// Positions per chunk of whole windows, a multiple of 64, so that a chunk's extremes, its groups and its
// window stay in the first caches while a long window's groups are formed at most about 1.25 times.
constexpr int32_t short_chunk = 1024;
TV_INLINE int32_t point_chunk(int32_t N) { return N <= 256 ? short_chunk : (4 * N + 63) / 64 * 64; }

// Calls emit(from, word, count) with the point bits of every position in ascending order (count
// <= 64 positions from `from`, at the low bits of word). The windows clipped by the series' start
// take the extreme of its first values, growing one value a position; those clipped by its end the
// extreme of its last values, from the end back; the whole windows the extremes of window_extremes.h.
template <bool Highest, class Emit>
void each_point_word(uint64_t l, const double* s, uint16_t n, Emit emit) noexcept {
    if (n == 0) {  // every window is its own position, which never beats itself
        for (uint64_t k = 0; k < l; k += 64) {
            const int32_t count = static_cast<int32_t>(l - k < 64 ? l - k : 64);
            emit(k, count == 64 ? ~uint64_t{0} : (uint64_t{1} << count) - 1, count);
        }
        return;
    }
    const Keep<Highest> keep;
    const uint64_t left_end = l < n ? l : n;
    const uint64_t right_begin = l > 2 * static_cast<uint64_t>(n) ? l - n : (l > n ? n : l);
    Bits<Emit> edge{emit, 0};
    double run = start<Highest>;
    uint64_t e = 0;  // the first value not yet in run
    for (uint64_t c = 0; c < left_end; ++c) {
        const uint64_t last = l - 1 - c > n ? c + n : l - 1;
        for (; e <= last; ++e) run = keep(run, s[e]);
        edge.push(!beats<Highest>(run, s[c]));
    }
    edge.flush();
    // The whole windows of N = 2n + 1 >= 3 positions, a chunk at a time: m their extremes, words
    // their point bits, g, ps and cs window_extremes.h's scratch for N >= 36. Below 36 positions
    // the whole words of a chunk come from short_points, its last positions from m.
    const auto whole = [&](int32_t N, int32_t chunk, double* m, uint64_t* words, double* g, double* ps, double* cs) {
        const WindowForm windows = Highest ? high_windows : low_windows;
        const WordsForm point_words = Highest ? high_words : low_words;
        const ShortForm short_words = Highest ? high_short : low_short;
        for (uint64_t c0 = left_end; c0 < right_begin; c0 += static_cast<uint64_t>(chunk)) {
            const int32_t c = right_begin - c0 < static_cast<uint64_t>(chunk) ? static_cast<int32_t>(right_begin - c0) : chunk;
            const int32_t done = N < 36 ? short_words(s + (c0 - n), s + c0, c, N, words) : 0;
            if (done < c) {
                windows(s + (c0 - n + done), c - done, N, m, g, ps, cs);
                point_words(m, s + c0 + done, c - done, words + done / 64);
            }
            for (int32_t w = 0; 64 * w < c; ++w)
                emit(c0 + 64 * static_cast<uint64_t>(w), words[w], c - 64 * w < 64 ? c - 64 * w : 64);
        }
    };
    if (right_begin > left_end) {
        const int32_t N = 2 * static_cast<int32_t>(n) + 1;
        if (N < 36) {
            double m[64];
            uint64_t words[short_chunk / 64];
            whole(N, short_chunk, m, words, nullptr, nullptr, nullptr);
        } else {
            const int32_t chunk = point_chunk(N);
            const uint64_t positions = right_begin - left_end;
            const size_t c = positions < static_cast<uint64_t>(chunk) ? static_cast<size_t>(positions) : chunk;
            std::unique_ptr<double[]> scratch(new (std::nothrow) double[2 * c + 3 * static_cast<size_t>(N)]);
            std::unique_ptr<uint64_t[]> words(new (std::nothrow) uint64_t[(c + 63) / 64]);
            if (scratch && words) {
                double* m = scratch.get();
                whole(N, chunk, m, words.get(), m + c, m + 2 * c + N, m + 2 * c + 2 * N);
            } else {  // no scratch memory: the defined scan, position by position
                Bits<Emit> scanned{emit, left_end};
                for (uint64_t k = left_end; k < right_begin; ++k) scanned.push(point_by_scan<Highest>(l, s, n, k));
                scanned.flush();
            }
        }
    }
    if (l > right_begin) {
        // At most n positions, from the end back into their words, then handed on in order.
        uint64_t words[(65535 + 63) / 64];
        const uint64_t count = l - right_begin;
        std::fill(words, words + (count + 63) / 64, uint64_t{0});
        run = start<Highest>;
        uint64_t b = l;  // the first value in run
        for (uint64_t c = l; c-- > right_begin;) {
            for (; b > c - n; --b) run = keep(run, s[b - 1]);
            const uint64_t k = c - right_begin;
            words[k / 64] |= static_cast<uint64_t>(!beats<Highest>(run, s[c])) << (k % 64);
        }
        for (uint64_t k = 0; k < count; k += 64)
            emit(right_begin + k, words[k / 64], static_cast<int32_t>(count - k < 64 ? count - k : 64));
    }
}

template <bool Highest>
void points(uint64_t l, const double* s, uint8_t* out, uint16_t n) noexcept {
    each_point_word<Highest>(l, s, n, [out](uint64_t from, uint64_t word, int32_t count) {
        put_bits(word, out + from, count);
    });
}

// out[k] = k * b + a for every position k, four positions a vector.
TV_INLINE void line_values_body(uint64_t l, double* out, double b, double a) noexcept {
    const Double4 bv = splat4(b), av = splat4(a), step = splat4(4.0);
    Double4 k4 = {0.0, 1.0, 2.0, 3.0};  // whole numbers, exact
    uint64_t k = 0;
    for (; k + 4 <= l; k += 4) {
        store(out + k, k4 * bv + av);
        k4 += step;
    }
    for (; k < l; ++k) out[k] = static_cast<double>(k) * b + a;
}
const auto line_values = dispatch::choose<line_values_body>();

template <bool Highest>
LineFit fit(uint64_t l, const double* s, uint16_t n, LineScratch& scratch) noexcept {
    LineFit f{0, nan, nan, 0.0};
    double* x = scratch.x.get();
    double* y = scratch.y.get();
    uint64_t j = 0;
    const auto gather = [&](uint64_t from, uint64_t word, int32_t) {
        for (; word != 0; word &= word - 1) {
            const uint64_t k = from + static_cast<uint64_t>(__builtin_ctzll(word));
            x[j] = static_cast<double>(k);
            y[j] = s[k];
            ++j;
        }
    };
    each_point_word<Highest>(l, s, n, gather);
    // The callers keep l within the signed 32-bit count that the fit takes.
    f.count = static_cast<int32_t>(j);
    if (j == 0) return f;  // only for an empty series
    if (j == 1) {
        f.intercept = y[0];
        return f;
    }
    // fit_line's normal equations, each sum over the points in ascending order from 0.0; its two
    // sums of pow(x, 1) (A[0][1] and A[1][0]) and its two uses of pow(x, 0) are one call each.
    const int32_t c = f.count;
    double a00 = 0.0, a01 = 0.0, a11 = 0.0, b0 = 0.0, b1 = 0.0;
    for (int32_t i = 0; i < c; ++i) {
        const double p0 = std::pow(x[i], 0.0), p1 = std::pow(x[i], 1.0), p2 = std::pow(x[i], 2.0);
        a00 += p0;
        a01 += p1;
        a11 += p2;
        b0 += p0 * y[i];
        b1 += p1 * y[i];
    }
    a11 = a11 - (a01 * a01) / a00;
    b1 = b1 - (a01 * b0) / a00;
    f.slope = b1 / a11;
    f.intercept = (b0 - a01 * f.slope) / a00;
    f.r2 = r_squared_kernel(x, y, c, f.intercept, f.slope);
    return f;
}

// The line of a fit at every position (nothing for no point).
void write_line(uint64_t l, double* out, const LineFit& f) noexcept {
    if (f.count == 1) std::fill(out, out + l, f.intercept);
    else if (f.count >= 2) line_values(l, out, f.slope, f.intercept);
}

template <bool Highest>
double line_kernel(uint64_t l, const double* s, double* out, uint16_t n, double* slope) {
    LineScratch scratch(l);
    const LineFit f = fit<Highest>(l, s, n, scratch);
    write_line(l, out, f);
    *slope = f.slope;
    return f.r2;
}

// Each half-width's fit, and its line written only when it is the best so far: the line the
// definition copies from its scratch line.
template <bool Highest>
BestLine best_line(uint64_t l, const double* s, double* out, uint16_t first, uint16_t max_n) {
    LineScratch scratch(l);
    BestLine best{0.0, nan, 0};
    for (uint32_t n = first; n < max_n; ++n) {
        const LineFit f = fit<Highest>(l, s, static_cast<uint16_t>(n), scratch);
        // Strict: of equal R² the smaller half-width stays, and a NaN or non-positive R² never wins
        // (so the winner has two points or more, and its line covers every position).
        if (f.r2 > best.r2) {
            write_line(l, out, f);
            best = {f.r2, f.slope, static_cast<uint16_t>(n)};
        }
    }
    return best;
}

}  // namespace

void high_points_kernel(uint64_t l, const double* s, uint8_t* out, uint16_t n) noexcept {
    points<true>(l, s, out, n);
}

void low_points_kernel(uint64_t l, const double* s, uint8_t* out, uint16_t n) noexcept {
    points<false>(l, s, out, n);
}

double high_line_kernel(uint64_t l, const double* s, double* out, uint16_t n, double* slope) {
    return line_kernel<true>(l, s, out, n, slope);
}

double low_line_kernel(uint64_t l, const double* s, double* out, uint16_t n, double* slope) {
    return line_kernel<false>(l, s, out, n, slope);
}

BestLine best_high_line(uint64_t l, const double* s, double* out, uint16_t first, uint16_t max_n) {
    return best_line<true>(l, s, out, first, max_n);
}

BestLine best_low_line(uint64_t l, const double* s, double* out, uint16_t first, uint16_t max_n) {
    return best_line<false>(l, s, out, first, max_n);
}

}  // namespace talvex
