// Bar loops of REF, POW, INTPART and RD: shifting a series by a number of bars, the power function
// with a NaN base kept NaN, truncation to 32-bit integers and rounding to N decimals.
#include <cmath>
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "primitives/reference_kernels.h"
#include "primitives/bar_math.h"
#include "primitives/vectors.h"
#include "primitives/dispatch.h"
#if TV_DISPATCH_AVX2
#include <immintrin.h>
#endif

namespace talvex {


void ref_kernel(const double* v, double* out, int32_t n, int32_t k) noexcept {
    // out[i] = v[i - k] where that bar exists, else NaN: a copy between two runs of NaN.
    const int64_t lo = k > 0 ? (k < n ? k : n) : 0;  // the first bar copied
    const int64_t end = static_cast<int64_t>(n) + k;
    const int64_t hi = k < 0 ? (end > 0 ? end : 0) : n;  // past the last one
    for (int64_t i = 0; i < lo; ++i) out[i] = nan;
    if (hi > lo) std::memcpy(out + lo, v + (lo - k), static_cast<size_t>(hi - lo) * sizeof(double));
    for (int64_t i = hi > lo ? hi : lo; i < n; ++i) out[i] = nan;
}

void ref_series_kernel(const double* v, double* out, int32_t n, const double* shift) noexcept {
    for (int32_t i = 0; i < n; ++i) {
        const double k = shift[i];
        if (std::isnan(k)) {
            out[i] = nan;
            continue;
        }
        // Exact in doubles: a shift whose truncation lies beyond 32 bits (or is infinite) lands
        // outside 0..n-1 here as well.
        const double j = static_cast<double>(i) - std::trunc(k);
        out[i] = j >= 0.0 && j < static_cast<double>(n) ? v[static_cast<int32_t>(j)] : nan;
    }
}

void pow_kernel(const double* v, double* out, int32_t n, double x) noexcept {
    for (int32_t i = 0; i < n; ++i) out[i] = std::isnan(v[i]) ? nan : std::pow(v[i], x);
}

void pow_series_kernel(const double* v, double* out, int32_t n, const double* exponent) noexcept {
    for (int32_t i = 0; i < n; ++i) out[i] = std::isnan(v[i]) ? nan : std::pow(v[i], exponent[i]);
}

void intpart_kernel(const double* v, int32_t* out, int32_t n) noexcept {
    int32_t i = 0;
#ifdef __SSE2__
    // The processor's truncating conversion gives INT32_MIN for infinities, NaN and values out of
    // range, exactly the defined answer but for NaN, which is masked to 0.
    for (; i + 2 <= n; i += 2) {
        const __m128d x = _mm_loadu_pd(v + i);
        const __m128i t = _mm_cvttpd_epi32(x);
        const __m128i keep = _mm_shuffle_epi32(_mm_castpd_si128(_mm_cmpeq_pd(x, x)), _MM_SHUFFLE(3, 1, 2, 0));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), _mm_and_si128(t, keep));
    }
#endif
    for (; i < n; ++i) out[i] = std::isnan(v[i]) ? 0 : barmath::trunc_i32(v[i]);
}

namespace {

// From 2^52 on every double is an integer: the scaled value has no fraction left to round.
constexpr double whole = 4503599627370496.0;

inline double rd_one(double x, double f) {
    const double s = x * f;
    if (std::fabs(s) < whole) {
        const double r = s < 0.0 ? s - 0.5 : s + 0.5;
        // Truncation as the 32-bit conversion does it, without its range limit; + 0.0 turns the
        // -0.0 of a small negative value into the +0.0 an integer zero gives.
        return (std::trunc(r) + 0.0) / f;
    }
    // NaN stays NaN, an infinity stays itself, and a value too large to have digits below 10^-N
    // (or any value once 10^N is infinite) is already rounded.
    return x + 0.0;
}

// The bars before the first one left to rd_one: none in the baseline form.
int32_t rd_head_base(const double*, double*, int32_t, double) noexcept { return 0; }

#if TV_DISPATCH_AVX2
// Four bars at a time with rd_one's operations; the divisions overlap.
TV_AVX2 int32_t rd_head_avx2(const double* v, double* out, int32_t n, double f) noexcept {
    const __m256d F = _mm256_set1_pd(f), half = _mm256_set1_pd(0.5), zero = _mm256_setzero_pd();
    const __m256d big = _mm256_set1_pd(whole);
    const __m256d magnitude = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7fffffffffffffffLL));
    int32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m256d x = _mm256_loadu_pd(v + i);
        const __m256d s = _mm256_mul_pd(x, F);
        const __m256d small = _mm256_cmp_pd(_mm256_and_pd(s, magnitude), big, _CMP_LT_OQ);  // NaN: false
        const __m256d negative = _mm256_cmp_pd(s, zero, _CMP_LT_OQ);
        const __m256d r = _mm256_blendv_pd(_mm256_add_pd(s, half), _mm256_sub_pd(s, half), negative);
        const __m256d t = _mm256_add_pd(_mm256_round_pd(r, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC), zero);
        const __m256d q = _mm256_div_pd(t, F);
        _mm256_storeu_pd(out + i, _mm256_blendv_pd(_mm256_add_pd(x, zero), q, small));
    }
    return i;
}
const auto rd_head = dispatch::choose(rd_head_avx2, rd_head_base);
#else
const auto rd_head = rd_head_base;
#endif

}  // namespace

void rd_kernel(const double* v, double* out, int32_t n, uint16_t N) noexcept {
    const double f = std::pow(10.0, static_cast<double>(N));
    for (int32_t i = rd_head(v, out, n, f); i < n; ++i) out[i] = rd_one(v[i], f);
}

}  // namespace talvex
