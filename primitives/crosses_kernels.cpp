// Crosses: bars on which a first series rises above a second one after having stayed a number not
// above it for a given number of bars.
#include <cmath>

#include "primitives/conditions_kernels.h"
#include "primitives/crosses_kernels.h"
#include "primitives/vectors.h"
#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace talvex {

namespace {

template <class A, class B, class K>
void longcross_impl(A a, B b, uint8_t* out, int32_t n, K count) {
    // last_bad: the last bar before i on which a was NaN or above b; bar i is marked when a rises
    // above b and none of its k preceding bars (all present) is bad. A NaN in b does not make a bar
    // bad: the function's defined behaviour, which callers rely on.
    int64_t last_bad = -1;
    for (int32_t i = 0; i < n; ++i) {
        const int64_t c = count(i);
        const int64_t k = c >= 1 ? c : 1;
        const double ai = a(i), bi = b(i);
        const bool up = ai > bi;
        out[i] = up & (i - k >= 0) & (last_bad < i - k);
        // Branch-free: the comparisons flip at random from bar to bar.
        const int64_t m = -static_cast<int64_t>(up | std::isnan(ai));
        last_bad = (i & m) | (last_bad & ~m);
    }
}

}  // namespace

void longcross_kernel(const double* a, const double* b, uint8_t* out, int32_t n, const int16_t* N) {
    longcross_impl([a](int32_t i) { return a[i]; }, [b](int32_t i) { return b[i]; }, out, n,
                   [N](int32_t i) { return N[i]; });
}

namespace {

// The bits of bars from .. from + count - 1 (a word per 64 bars, the bits past count 0): up, a
// above b; bad, a NaN or above b. A step of 0 reads element 0 for every bar.
template <class Word>
inline void cross_loop(const double* a, int32_t a_step, const double* b, int32_t b_step, int32_t from, int32_t count,
                       uint64_t* up, uint64_t* bad, Word word) {
    int32_t j = 0;
    for (; j + 64 <= count; j += 64) word(from + j, *up++, *bad++);
    if (j < count) {
        uint64_t u = 0, d = 0;
        for (int32_t k = 0; j + k < count; ++k) {
            const double x = a[a_step ? from + j + k : 0], y = b[b_step ? from + j + k : 0];
            u |= static_cast<uint64_t>(x > y) << k;
            d |= static_cast<uint64_t>((x > y) | std::isnan(x)) << k;
        }
        *up = u;
        *bad = d;
    }
}

// One word's bits, with a step of 1 (A, B) or 0 for each series. a is seldom NaN: the word's NaN
// test is or-ed across it, and its bits made only when one is.
using CrossWord = void (*)(const double* a, const double* b, int32_t at, uint64_t& up, uint64_t& bad);

#if defined(__SSE2__)
template <bool A, bool B>
void cross_word_base(const double* a, const double* b, int32_t at, uint64_t& up, uint64_t& bad) {
    uint64_t u = 0;
    __m128d nan_any = _mm_setzero_pd();
#pragma GCC unroll 32  // immediate shifts: a shift by a register is three operations
    for (int k = 0; k < 32; ++k) {
        const __m128d x = A ? _mm_loadu_pd(a + at + 2 * k) : _mm_set1_pd(a[0]);
        const __m128d y = B ? _mm_loadu_pd(b + at + 2 * k) : _mm_set1_pd(b[0]);
        u |= static_cast<uint64_t>(_mm_movemask_pd(_mm_cmpgt_pd(x, y))) << (2 * k);
        nan_any = _mm_or_pd(nan_any, _mm_cmpunord_pd(x, x));
    }
    uint64_t d = u;
    if (_mm_movemask_pd(nan_any)) {
#pragma GCC unroll 32
        for (int k = 0; k < 32; ++k) {
            const __m128d x = A ? _mm_loadu_pd(a + at + 2 * k) : _mm_set1_pd(a[0]);
            d |= static_cast<uint64_t>(_mm_movemask_pd(_mm_cmpunord_pd(x, x))) << (2 * k);
        }
    }
    up = u;
    bad = d;
}
#else
template <bool A, bool B>
void cross_word_base(const double* a, const double* b, int32_t at, uint64_t& up, uint64_t& bad) {
    uint64_t u = 0, d = 0;
    for (int k = 0; k < 64; ++k) {
        const double x = a[A ? at + k : 0], y = b[B ? at + k : 0];
        u |= static_cast<uint64_t>(x > y) << k;
        d |= static_cast<uint64_t>((x > y) | std::isnan(x)) << k;
    }
    up = u;
    bad = d;
}
#endif

#if TV_DISPATCH_AVX2
template <bool A, bool B>
TV_AVX2 void cross_word_avx2(const double* a, const double* b, int32_t at, uint64_t& up, uint64_t& bad) {
    uint64_t u = 0;
    __m256d nan_any = _mm256_setzero_pd();
#pragma GCC unroll 32
    for (int k = 0; k < 16; ++k) {
        const __m256d x = A ? _mm256_loadu_pd(a + at + 4 * k) : _mm256_set1_pd(a[0]);
        const __m256d y = B ? _mm256_loadu_pd(b + at + 4 * k) : _mm256_set1_pd(b[0]);
        u |= static_cast<uint64_t>(_mm256_movemask_pd(_mm256_cmp_pd(x, y, _CMP_GT_OQ))) << (4 * k);
        nan_any = _mm256_or_pd(nan_any, _mm256_cmp_pd(x, x, _CMP_UNORD_Q));
    }
    uint64_t d = u;
    if (_mm256_movemask_pd(nan_any)) {
#pragma GCC unroll 32
        for (int k = 0; k < 16; ++k) {
            const __m256d x = A ? _mm256_loadu_pd(a + at + 4 * k) : _mm256_set1_pd(a[0]);
            d |= static_cast<uint64_t>(_mm256_movemask_pd(_mm256_cmp_pd(x, x, _CMP_UNORD_Q))) << (4 * k);
        }
    }
    up = u;
    bad = d;
}
#endif

// The form of each word for the two steps (index: a_step != 0, then b_step != 0).
#if TV_DISPATCH_AVX2
const CrossWord cross_words[4] = {
    dispatch::choose<CrossWord>(cross_word_avx2<false, false>, cross_word_base<false, false>),
    dispatch::choose<CrossWord>(cross_word_avx2<false, true>, cross_word_base<false, true>),
    dispatch::choose<CrossWord>(cross_word_avx2<true, false>, cross_word_base<true, false>),
    dispatch::choose<CrossWord>(cross_word_avx2<true, true>, cross_word_base<true, true>),
};
#else
const CrossWord cross_words[4] = {cross_word_base<false, false>, cross_word_base<false, true>,
                                  cross_word_base<true, false>, cross_word_base<true, true>};
#endif

void cross_bits(const double* a, int32_t a_step, const double* b, int32_t b_step, int32_t from, int32_t count,
                uint64_t* up, uint64_t* bad) noexcept {
    const CrossWord word = cross_words[2 * (a_step != 0) + (b_step != 0)];
    cross_loop(a, a_step, b, b_step, from, count, up, bad,
               [=](int32_t at, uint64_t& u, uint64_t& d) { word(a, b, at, u, d); });
}

}  // namespace

// One count for every bar, a word of 64 bars at a time: bar i is marked when a is above b there,
// i >= k, and no bad bar (a NaN or above b) lies among the k bars before it, that is, the window of
// k bars that ends at bar i - 1 holds none.
void longcross_kernel_fixed(const double* a, int32_t a_step, const double* b, int32_t b_step, uint8_t* out,
                            int32_t n, int16_t N) {
    const int64_t k = N >= 1 ? N : 1;
    bits::AnyBehind any_bad(k);
    uint64_t up[bits::chunk_words], bad[bits::chunk_words];
    uint64_t carried = 0;  // the window of bar base - 1, in bit 0
    for (int32_t c0 = 0; c0 < n; c0 += bits::chunk_bars) {
        const int32_t cn = n - c0 < bits::chunk_bars ? n - c0 : bits::chunk_bars;
        cross_bits(a, a_step, b, b_step, c0, cn, up, bad);
        for (int32_t j = 0; j < cn; j += 64) {
            const int64_t base = static_cast<int64_t>(c0) + j;
            const uint64_t w = any_bad.next(bad[j >> 6], base);
            uint64_t marked = up[j >> 6] & ~((w << 1) | carried);
            carried = w >> 63;
            const int64_t early = k - base;  // the bars below k have fewer than k bars before them
            if (early > 0) marked &= early >= 64 ? 0 : ~uint64_t{0} << early;
            put_bits(marked, out + base, cn - j < 64 ? cn - j : 64);
        }
    }
}

}  // namespace talvex
