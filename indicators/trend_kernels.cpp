// Kernels of MACD, TRIX, BIAS, BIAS_QL, BBI, DFMA and DPO: exponential and rolling means of the
// close, their differences and fresh window means of the results.
#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>

#include "indicators/trend_kernels.h"
#include "primitives/dispatch.h"
#include "primitives/recurrences.h"
#include "primitives/window_sums.h"
#include "primitives/kernels.h"
#include "primitives/vectors.h"

namespace talvex {

namespace {

typedef int64_t Int4 __attribute__((vector_size(32)));

constexpr double two52 = 4503599627370496.0;  // from here on every double is whole

// std::round (halves away from zero, the sign kept, a zero included) of four values: below 2^52 the
// magnitude is rounded to the nearest whole number, ties to even, by adding and taking away 2^52
// (both exact); a tie that went down is moved up one. Whole already, infinite or NaN: unchanged.
TV_INLINE Double4 round_half_away(Double4 x) noexcept {
    const Double4 big = splat4(two52), half = splat4(0.5), one = splat4(1.0);
    const Int4 sign = Int4{} + INT64_MIN, bits = (Int4)x;
    const Double4 a = (Double4)(bits & ~sign);
    Double4 r = (a + big) - big;
    r = r + (Double4)((Int4)one & ((a - r) == half));
    const Int4 small = a < big;  // false for NaN
    return (Double4)(((((Int4)r) | (bits & sign)) & small) | (bits & ~small));
}

// a - H * q, exact when q is within a few units in the last place of a / H: H * q is taken away as
// powers of two times q, each difference within a factor of two of what it subtracts (so exact),
// none of the multiples above a.
template <int H>
TV_INLINE Double4 remainder_of(Double4 a, Double4 q) noexcept {
    if (H == 100) return ((a - q * 64.0) - q * 32.0) - q * 4.0;
    return (((((a - q * 512.0) - q * 256.0) - q * 128.0) - q * 64.0) - q * 32.0) - q * 8.0;
}

// x / H correctly rounded, the division's bits, for x whole, at least 2^52 in magnitude, infinite
// or NaN (what round_half_away gives), without the divider, which the averages' chain needs: the
// product with 1/H is within one unit in the last place of the quotient (1.5 units of the spacing
// below a power of two), so the quotient is that product or its neighbour on the side of the exact
// remainder, the neighbour when the remainder exceeds half of H times their distance. No quotient
// of a whole number by 100 or 1000 lies halfway between two doubles. An infinity or NaN gives NaN
// remainders, so the product itself: the division's infinity or NaN.
template <int H>
TV_INLINE Double4 divide_whole(Double4 x) noexcept {
    const Int4 sign = Int4{} + INT64_MIN, bits = (Int4)x;
    const Double4 a = (Double4)(bits & ~sign);
    const Double4 q0 = a * (1.0 / H);
    const Double4 r = remainder_of<H>(a, q0);
    const Double4 zero = {};
    const Int4 q1_bits = (Int4)q0 - (r > zero) + (r < zero);  // the next double up or down
    const Double4 q1 = (Double4)q1_bits;
    const Double4 gap = (Double4)((Int4)(q1 - q0) & ~sign);
    const Double4 r2 = (Double4)((Int4)(r + r) & ~sign);
    const Int4 use_q1 = r2 > gap * (double)H;
    return (Double4)((((Int4)q1 & use_q1) | ((Int4)q0 & ~use_q1)) | (bits & sign));
}

// Four bars of the three results from the unrounded difference d and signal e: macd is doubled
// before it is rounded, so the rounded macd need not be twice the rounded difference. H > 0 rounds
// to whole numbers of 1/H on the double product. The k <= 4 first lanes are stored.
template <int H>
TV_INLINE void macd_store(double* dif, double* dea, double* macd, int32_t i, int k, Double4 d,
                          Double4 e) noexcept {
    Double4 twice = (d - e) + (d - e);
    if (H > 0) {
        const Double4 h = splat4(H);
        twice = divide_whole<H>(round_half_away(h * twice));
        d = divide_whole<H>(round_half_away(h * d));
        e = divide_whole<H>(round_half_away(h * e));
    }
    if (k == 4) {
        store(macd + i, twice);
        store(dif + i, d);
        store(dea + i, e);
        return;
    }
    for (int l = 0; l < k; ++l) {
        macd[i + l] = twice[l];
        dif[i + l] = d[l];
        dea[i + l] = e[l];
    }
}

template <int H>
TV_INLINE void macd_loop(const double* C, double* dif, double* dea, double* macd, int32_t n,
                         int32_t SHORT, int32_t LONG, int32_t MID) noexcept {
    // The fast, slow and signal averages advance together, each seeded with its first input; four
    // bars of results are rounded at a time.
    const EmaStep fast_step(SHORT), slow_step(LONG), mid_step(MID);
    double fast = C[0], slow = C[0], d = fast - slow, e = d;
    auto advance = [&](int32_t j) {
        fast = fast_step(fast, C[j]);
        slow = slow_step(slow, C[j]);
        d = fast - slow;
        e = mid_step(e, d);
    };
    // (d, e) are bar i's values at the top of each step. The results of each four bars are stored
    // one block later, so that their rounding overlaps the averages of the next four bars.
    int32_t i = 0;
    Double4 D0 = {}, E0 = {};
    for (; i + 4 <= n; i += 4) {
        const double d0 = d, e0 = e;
        advance(i + 1);
        const double d1 = d, e1 = e;
        advance(i + 2);
        const double d2 = d, e2 = e;
        advance(i + 3);
        const Double4 D = {d0, d1, d2, d}, E = {e0, e1, e2, e};
        if (i + 4 < n) advance(i + 4);
        if (i > 0) macd_store<H>(dif, dea, macd, i - 4, 4, D0, E0);
        D0 = D;
        E0 = E;
    }
    if (i > 0) macd_store<H>(dif, dea, macd, i - 4, 4, D0, E0);
    if (i < n) {
        const int k = n - i;
        Double4 D = {}, E = {};
        for (int l = 0; l < k; ++l) {
            if (l > 0) advance(i + l);
            D[l] = d;
            E[l] = e;
        }
        macd_store<H>(dif, dea, macd, i, k, D, E);
    }
}

TV_INLINE void macd_body(const double* C, double* dif, double* dea, double* macd, int32_t n, int32_t SHORT,
                         int32_t LONG, int32_t MID, int32_t bit) noexcept {
    if (n < 1) return;
    if (bit == 2) return macd_loop<100>(C, dif, dea, macd, n, SHORT, LONG, MID);
    if (bit == 3) return macd_loop<1000>(C, dif, dea, macd, n, SHORT, LONG, MID);
    macd_loop<0>(C, dif, dea, macd, n, SHORT, LONG, MID);
}

const auto macd_form = dispatch::choose<macd_body>();

}  // namespace

void macd_kernel(const double* C, double* dif, double* dea, double* macd, int32_t n, int32_t SHORT,
                 int32_t LONG, int32_t MID, int32_t bit) noexcept {
    macd_form(C, dif, dea, macd, n, SHORT, LONG, MID, bit);
}

namespace {

// matrix[j] for first <= j < last: NaN where the window of M bars reaches before bar 0, else the
// fresh window sum of trix (from 0.0, oldest first) over M; four bars side by side in vector lanes
// once every lane's window is whole. Serves every fresh window mean of these kernels.
TV_INLINE void window_means(const double* trix, double* matrix, int32_t first, int32_t last, int32_t M) noexcept {
    const double p = static_cast<double>(M);
    int32_t j = first;
    for (; j < last && (j - M + 1 < 0 || j + 4 > last); ++j) {
        if (j - M + 1 < 0) {
            matrix[j] = nan;
            continue;
        }
        double a = 0.0;
        for (int32_t t = j - M + 1; t <= j; ++t) a += trix[t];
        matrix[j] = a / p;
    }
    for (; j + 4 <= last; j += 4) {
        const double* w = trix + (j - M + 1);
        Double4 a = {};
        for (int32_t t = 0; t < M; ++t) a += load4(w + t);
        store(matrix + j, a / p);
    }
    for (; j < last; ++j) {
        double a = 0.0;
        for (int32_t t = j - M + 1; t <= j; ++t) a += trix[t];
        matrix[j] = a / p;
    }
}

// The first and second averages of the triple average, bar j of the first beside bar j-2 of the
// second, so that they share one two-lane division: the second takes the first's value of two steps
// earlier, which keeps the lane shuffle off the chain of each. The third follows one bar behind.
struct TripleAverage {
    EmaStep step;
    Double2 a, b, v, v1;  // v: (t1, t2) of bars (j-1, j-3); v1: of bars (j-2, j-4)
    double t3;            // bar j-5
    double t2_last = 0.0;  // t2 of bar n-2, once the close is used up

    // Seeded from bars 0 to 4, so that the next bar j is 5 (n >= 5).
    TripleAverage(const double* C, int32_t N) : step(N), a(splat2(step.a)), b(splat2(step.b)) {
        double t1[5];
        t1[0] = C[0];
        for (int k = 1; k < 5; ++k) t1[k] = step(t1[k - 1], C[k]);
        const double t2_1 = step(t1[0], t1[1]), t2_2 = step(t2_1, t1[2]);
        v = Double2{t1[4], t2_2};
        v1 = Double2{t1[3], t2_1};
        t3 = t1[0];
    }
    // Takes bar j of the close and gives t3 of bar j-4.
    double next(double x) noexcept {
        const Double2 in = {x, v1[0]};
        Double2 e = (a * v + (in + in)) / b;
        if (std::isnan(v[0]) || std::isnan(v[1])) {  // a restart at the raw value
            e = Double2{std::isnan(v[0]) ? in[0] : e[0], std::isnan(v[1]) ? in[1] : e[1]};
        }
        t3 = step(t3, v1[1]);
        v1 = v;
        v = e;
        return t3;
    }
    // Once the close is used up (j = n): t3 of bars n-4 to n-1, one per call k = 0..3.
    double finish(int k) noexcept {
        if (k == 0) return t3 = step(t3, v1[1]);
        if (k == 1) return t3 = step(t3, v[1]);
        if (k == 2) return t3 = step(t3, t2_last = step(v[1], v1[0]));  // t2 of bar n-2
        return t3 = step(t3, step(t2_last, v[0]));
    }
};

TV_INLINE void trix_body(const double* C, double* trix, double* matrix, int32_t n, int32_t N,
                         int32_t M) noexcept {
    if (n < 1) return;
    trix[0] = nan;
    window_means(trix, matrix, 0, 1, M);
    auto change = [](Double4 t, Double4 prev) { return ((t - prev) / prev) * 100.0; };
    // Bars from `from` on, one value of t3 at a time from `t3_of`, after the bar before with `prev`.
    auto rest = [&](int32_t from, double prev, auto t3_of) {
        for (int32_t i = from; i < n; i += 4) {
            const int k = n - i < 4 ? n - i : 4;
            Double4 T = splat4(1.0), P = splat4(1.0);
            for (int l = 0; l < k; ++l) {
                P[l] = prev;
                T[l] = prev = t3_of(i + l);
            }
            const Double4 r = change(T, P);
            for (int l = 0; l < k; ++l) trix[i + l] = r[l];
        }
    };
    if (n < 9) {
        const EmaStep step(N);
        double t1 = C[0], t2 = t1, t3 = t2;
        rest(1, t3, [&](int32_t i) {
            t1 = step(t1, C[i]);
            t2 = step(t2, t1);
            return t3 = step(t3, t2);
        });
        window_means(trix, matrix, 1, n, M);
        return;
    }
    // The percent changes of four bars are divided at once, one block behind the averages, and
    // their window means two blocks behind, when those bars of trix are long stored.
    TripleAverage avg(C, N);
    double prev = avg.t3;
    int32_t j = 5, means_from = 1;  // j: the next bar of the close; bars j-4 on lack trix
    Double4 T0 = {}, P0 = {};
    for (; j + 4 <= n; j += 4) {
        const double p0 = prev, p1 = avg.next(C[j]), p2 = avg.next(C[j + 1]), p3 = avg.next(C[j + 2]);
        prev = avg.next(C[j + 3]);
        const int32_t i = j - 4;  // this block's first bar
        if (i > 1) store(trix + i - 4, change(T0, P0));
        if (i > 5) {
            window_means(trix, matrix, i - 8, i - 4, M);
            means_from = i - 4;
        }
        T0 = Double4{p1, p2, p3, prev};
        P0 = Double4{p0, p1, p2, p3};
    }
    if (j > 5) store(trix + j - 8, change(T0, P0));
    rest(j - 4, prev, [&](int32_t i) { return i + 4 < n ? avg.next(C[i + 4]) : avg.finish(i + 4 - n); });
    window_means(trix, matrix, means_from, n, M);
}

const auto trix_form = dispatch::choose<trix_body>();

}  // namespace

void trix_kernel(const double* C, double* trix, double* matrix, int32_t n, int32_t N,
                 int32_t M) noexcept {
    trix_form(C, trix, matrix, n, N, M);
}

namespace {

// Bars per chunk of the fused passes: a chunk's close and results stay in the first-level cache
// while every result of the chunk is formed from them.
constexpr int32_t trend_chunk = 1024;

// out[i] = value(m, i) for lo <= i < hi, with m the fresh window mean of x over P bars (P >= 1,
// lo >= P - 1): sixteen windows side by side in vector lanes, each summed from 0.0 oldest first, and
// `value` four bars at a time (element-wise IEEE arithmetic, so each bar has its own bits); `value`
// takes a Double4 of means for bars i..i+3 or one double for bar i.
template <class Value>
TV_INLINE void mean_span(const double* x, double* out, int32_t lo, int32_t hi, int32_t P, Value value) noexcept {
    const double p = static_cast<double>(P);
    int32_t i = lo;
    for (; i + 16 <= hi; i += 16) {
        prefetch_for_write(out + i);
        prefetch_for_write(out + i + 8);
        Double4 s[4];
        window_sum_vectors<4>(x + (i - P + 1), P, s);
        #pragma GCC unroll 4
        for (int j = 0; j < 4; ++j) store(out + i + 4 * j, value(s[j] / p, i + 4 * j));
    }
    for (; i + 4 <= hi; i += 4) {
        Double4 s[1];
        window_sum_vectors<1>(x + (i - P + 1), P, s);
        store(out + i, value(s[0] / p, i));
    }
    for (; i < hi; ++i) out[i] = value(window_sum(x + (i - P + 1), P) / p, i);
}

// The mean itself.
struct MeanValue {
    TV_INLINE Double4 operator()(Double4 m, int32_t) const noexcept { return m; }
    TV_INLINE double operator()(double m, int32_t) const noexcept { return m; }
};

// The bias of the close from its mean: ((C[i] - m) / m) * 100.
struct BiasValue {
    const double* C;
    TV_INLINE Double4 operator()(Double4 m, int32_t i) const noexcept {
        return ((load4(C + i) - m) / m) * splat4(100.0);
    }
    TV_INLINE double operator()(double m, int32_t i) const noexcept { return ((C[i] - m) / m) * 100; }
};

// One period's bias for the bars [c, e) of a chunk: NaN while the window reaches before bar 0; a
// period below 1 makes an empty window, its sum 0.0 and the mean 0.0 / P.
TV_INLINE void bias_chunk(const double* C, double* b, int32_t c, int32_t e, int32_t P) noexcept {
    if (P < 1) {
        const double m = 0.0 / static_cast<double>(P);
        for (int32_t i = c; i < e; ++i) b[i] = ((C[i] - m) / m) * 100;
        return;
    }
    int32_t i = c;
    for (; i < e && i < P - 1; ++i) b[i] = nan;
    mean_span(C, b, i, e, P, BiasValue{C});
}

// The same for the fresh window means of BIAS_QL's mean of the bias.
TV_INLINE void mean_chunk(const double* x, double* out, int32_t c, int32_t e, int32_t P) noexcept {
    if (P < 1) {
        for (int32_t i = c; i < e; ++i) out[i] = 0.0 / static_cast<double>(P);
        return;
    }
    int32_t i = c;
    for (; i < e && i < P - 1; ++i) out[i] = nan;
    mean_span(x, out, i, e, P, MeanValue{});
}

// The three periods of BIAS chunk by chunk, so that the close is read from memory once.
TV_INLINE void bias_body(const double* C, double* b1, double* b2, double* b3, int32_t n, int32_t N1, int32_t N2,
                         int32_t N3) noexcept {
    for (int32_t c = 0; c < n; c += trend_chunk) {
        const int32_t e = n - c < trend_chunk ? n : c + trend_chunk;
        bias_chunk(C, b1, c, e, N1);
        bias_chunk(C, b2, c, e, N2);
        bias_chunk(C, b3, c, e, N3);
    }
}
const auto bias_form = dispatch::choose<bias_body>();

// BIAS_QL chunk by chunk: the chunk's bias, then the mean of the bias over the chunk's windows,
// whose older terms the chunks before wrote. A NaN first element of the window gives NaN, as the
// fresh sum does anyway.
TV_INLINE void bias_ql_body(const double* C, double* bias, double* mabias, int32_t n, int32_t N,
                            int32_t M) noexcept {
    for (int32_t c = 0; c < n; c += trend_chunk) {
        const int32_t e = n - c < trend_chunk ? n : c + trend_chunk;
        bias_chunk(C, bias, c, e, N);
        mean_chunk(bias, mabias, c, e, M);
    }
}
const auto bias_ql_form = dispatch::choose<bias_ql_body>();

}  // namespace

void bias_kernel(const double* C, double* b1, double* b2, double* b3, int32_t n, int32_t N1,
                 int32_t N2, int32_t N3) noexcept {
    bias_form(C, b1, b2, b3, n, N1, N2, N3);
}

void bias_ql_kernel(const double* C, double* bias, double* mabias, int32_t n, int32_t N,
                    int32_t M) noexcept {
    bias_ql_form(C, bias, mabias, n, N, M);
}

namespace {

// The running sum of the rolling mean (ma_kernel's rule) for a period P >= 2, one bar at a time in
// ascending order: NaN before the window is full, then the sum whose division by P is the mean,
// summed afresh at the first full window and while it is NaN, else updated by the difference.
// take<true> is for the bars from P on, where only the NaN test is left.
struct RunningSum {
    const double* v;
    int32_t P;
    double sum = 0.0;
    template <bool past_first = false>
    double take(int32_t i) noexcept {
        if (!past_first && i < P - 1) return nan;
        if ((!past_first && i == P - 1) || std::isnan(sum)) {
            sum = 0.0;
            for (int32_t k = i - P + 1; k <= i; ++k) sum += v[k];
        } else {
            sum = sum + (v[i] - v[i - P]);
        }
        return sum;
    }
    double at(int32_t i) noexcept { return take(i); }
    // Bars i to i+3 from P on by the difference alone: the defined sums unless a lane is NaN, which
    // the caller tests for the block (before it, the sum was not NaN either).
    Double4 four_updates(int32_t i) noexcept {
        const double s0 = sum + (v[i] - v[i - P]), s1 = s0 + (v[i + 1] - v[i + 1 - P]);
        const double s2 = s1 + (v[i + 2] - v[i + 2 - P]);
        sum = s2 + (v[i + 3] - v[i + 3 - P]);
        return Double4{s0, s1, s2, sum};  // built in registers: a vector read back from four
                                          // stores would wait for them to retire
    }
};

// Whether some lane of x may be NaN (an infinity may answer yes as well).
TV_INLINE bool maybe_nan(Double4 x) noexcept { return std::isnan((x[0] + x[1]) + (x[2] + x[3])); }

// Four sums of bar i on: the k <= 4 lanes that exist.
template <class Sum>
TV_INLINE Double4 four_sums(Sum& r, int32_t i, int k) noexcept {
    Double4 s = {};
    for (int l = 0; l < k; ++l) s[l] = r.at(i + l);
    return s;
}

// Stores the first k lanes of x at p.
TV_INLINE void store_lanes(double* p, Double4 x, int k) noexcept {
    if (k == 4) return store(p, x);
    for (int l = 0; l < k; ++l) p[l] = x[l];
}

// The means of BBI's four periods advance together in one loop; their divisions and the sum of the
// means go four bars at a time, one block behind.
TV_INLINE void bbi_body(const double* C, double* outnp, int32_t n, int32_t M1, int32_t M2, int32_t M3,
                        int32_t M4) noexcept {
    RunningSum r1{C, M1}, r2{C, M2}, r3{C, M3}, r4{C, M4};
    const Double4 p1 = splat4(M1), p2 = splat4(M2), p3 = splat4(M3), p4 = splat4(M4);
    Double4 S1 = {}, S2 = {}, S3 = {}, S4 = {};
    auto mean = [&](int32_t i, int k) {
        store_lanes(outnp + i, (((S1 / p1 + S2 / p2) + S3 / p3) + S4 / p4) * 0.25, k);
    };
    const int32_t top = std::max(std::max(M1, M2), std::max(M3, M4));  // every window past its first
    auto block = [&](int32_t i, auto past_first) TV_INLINE_LAMBDA {
        Double4 T1, T2, T3, T4;
        // Past every first window, the four sums go by their differences, and only a NaN among
        // them sends the block through the NaN rule again from the sums before it.
        const RunningSum q1 = r1, q2 = r2, q3 = r3, q4 = r4;
        if (past_first()) {
            T1 = r1.four_updates(i), T2 = r2.four_updates(i), T3 = r3.four_updates(i), T4 = r4.four_updates(i);
        }
        if (!past_first() || maybe_nan((T1 + T2) + (T3 + T4))) {
            r1 = q1, r2 = q2, r3 = q3, r4 = q4;
            for (int l = 0; l < 4; ++l) {
                T1[l] = r1.take<past_first()>(i + l);
                T2[l] = r2.take<past_first()>(i + l);
                T3[l] = r3.take<past_first()>(i + l);
                T4[l] = r4.take<past_first()>(i + l);
            }
        }
        if (i > 0) mean(i - 4, 4);
        S1 = T1, S2 = T2, S3 = T3, S4 = T4;
    };
    int32_t i = 0;
    for (; i + 4 <= n && i < top; i += 4) block(i, std::false_type());
    for (; i + 4 <= n; i += 4) block(i, std::true_type());
    if (i > 0) mean(i - 4, 4);
    if (i < n) {
        const int k = n - i;
        S1 = four_sums(r1, i, k), S2 = four_sums(r2, i, k), S3 = four_sums(r3, i, k), S4 = four_sums(r4, i, k);
        mean(i, k);
    }
}

const auto bbi_form = dispatch::choose<bbi_body>();

// DFMA's two means advance together; their divisions and difference go four bars at a time, one
// block behind, and the window means of the difference two blocks behind.
TV_INLINE void dfma_body(const double* C, double* dif, double* difma, int32_t n, int32_t N1, int32_t N2,
                         int32_t M) noexcept {
    RunningSum ra{C, N1}, rb{C, N2};
    const Double4 pa = splat4(N1), pb = splat4(N2);
    Double4 A = {}, B = {};
    const int32_t top = N1 > N2 ? N1 : N2;  // from here on both windows are past their first
    int32_t i = 0, means_from = 0;
    auto block = [&](int32_t i, auto past_first) TV_INLINE_LAMBDA {
        Double4 TA, TB;
        const RunningSum qa = ra, qb = rb;  // as in bbi_body
        if (past_first()) TA = ra.four_updates(i), TB = rb.four_updates(i);
        if (!past_first() || maybe_nan(TA + TB)) {
            ra = qa, rb = qb;
            for (int l = 0; l < 4; ++l) {
                TA[l] = ra.take<past_first()>(i + l);
                TB[l] = rb.take<past_first()>(i + l);
            }
        }
        if (i > 0) store(dif + i - 4, A / pa - B / pb);
        if (i > 4) {
            window_means(dif, difma, i - 8, i - 4, M);
            means_from = i - 4;
        }
        A = TA, B = TB;
    };
    for (; i + 4 <= n && i < top; i += 4) block(i, std::false_type());
    for (; i + 4 <= n; i += 4) block(i, std::true_type());
    if (i > 0) store(dif + i - 4, A / pa - B / pb);
    if (i < n) {
        const int k = n - i;
        store_lanes(dif + i, four_sums(ra, i, k) / pa - four_sums(rb, i, k) / pb, k);
    }
    window_means(dif, difma, means_from, n, M);
}

const auto dfma_form = dispatch::choose<dfma_body>();

}  // namespace

void bbi_kernel(const double* C, double* outnp, int32_t n, int32_t M1, int32_t M2, int32_t M3,
                int32_t M4) {
    if (M1 >= 2 && M2 >= 2 && M3 >= 2 && M4 >= 2) return bbi_form(C, outnp, n, M1, M2, M3, M4);
    // Periods below 2 (which BBI itself refuses) have rules of their own: the shared mean.
    auto m = scratch(n);
    // outnp accumulates ((m1 + m2) + m3) + m4 one mean at a time, in that order.
    ma_kernel(C, outnp, n, M1);
    ma_kernel(C, m.get(), n, M2);
    for (int32_t i = 0; i < n; ++i) outnp[i] = outnp[i] + m[i];
    ma_kernel(C, m.get(), n, M3);
    for (int32_t i = 0; i < n; ++i) outnp[i] = outnp[i] + m[i];
    ma_kernel(C, m.get(), n, M4);
    for (int32_t i = 0; i < n; ++i) outnp[i] = (outnp[i] + m[i]) * 0.25;
}

void dfma_kernel(const double* C, double* dif, double* difma, int32_t n, int32_t N1, int32_t N2,
                 int32_t M) noexcept {
    if (N1 >= 2 && N2 >= 2) return dfma_form(C, dif, difma, n, N1, N2, M);
    // Periods below 2 have rules of their own: the shared mean. The second mean is built in difma
    // before difma gets its own values.
    ma_kernel(C, dif, n, N1);
    ma_kernel(C, difma, n, N2);
    for (int32_t i = 0; i < n; ++i) dif[i] = dif[i] - difma[i];
    fresh_window_mean(dif, difma, n, M);
}

namespace {

// DPO for N >= 2 and M >= 2 in one pass, a block of four bars at a time: the close's mean of the
// block (bars i .. i+3), the differences of bars i+d .. i+d+3 that subtract it, then the mean of
// the differences at bars i .. i+3, whose newest terms blocks before this one or this one wrote. The
// two running sums' chains overlap; past their first windows they go by their differences, and
// only a NaN among a block's sums sends it through the NaN rule again (as in bbi_body).
TV_INLINE void dpo_body(const double* C, double* dpo, double* madpo, int32_t n, int32_t N, int32_t M) noexcept {
    const int32_t d = N / 2 + 1;
    const Double4 pN = splat4(N), pM = splat4(M);
    for (int32_t j = 0; j < d && j < n; ++j) dpo[j] = nan;
    RunningSum ra{C, N}, rb{dpo, M};
    auto block = [&](int32_t i, auto past_first) TV_INLINE_LAMBDA {
        prefetch_for_write(dpo + i);
        prefetch_for_write(madpo + i);
        const RunningSum qa = ra, qb = rb;
        Double4 TA, TB;
        if (past_first()) TA = ra.four_updates(i);
        if (!past_first() || maybe_nan(TA)) {
            ra = qa;
            for (int l = 0; l < 4; ++l) TA[l] = ra.take<past_first()>(i + l);
        }
        const Double4 A = TA / pN;  // the close's mean at bars i .. i+3
        const int32_t j = i + d;
        if (j + 4 <= n) {
            store(dpo + j, load4(C + j) - A);
        } else {
            for (int l = 0; l < 4 && j + l < n; ++l) dpo[j + l] = C[j + l] - A[l];
        }
        if (past_first()) TB = rb.four_updates(i);
        if (!past_first() || maybe_nan(TB)) {
            rb = qb;
            for (int l = 0; l < 4; ++l) TB[l] = rb.take<past_first()>(i + l);
        }
        store(madpo + i, TB / pM);
    };
    const int32_t top = N > M ? N : M;  // from here on both windows are past their first
    int32_t i = 0;
    for (; i + 4 <= n && i < top; i += 4) block(i, std::false_type());
    for (; i + 4 <= n; i += 4) block(i, std::true_type());
    for (; i < n; ++i) {
        const double a = ra.at(i) / static_cast<double>(N);
        if (i + d < n) dpo[i + d] = C[i + d] - a;
        madpo[i] = rb.at(i) / static_cast<double>(M);
    }
}
const auto dpo_form = dispatch::choose<dpo_body>();

}  // namespace

void dpo_kernel(const double* C, double* dpo, double* madpo, int32_t n, int32_t N,
                int32_t M) noexcept {
    if (N >= 2 && M >= 2) return dpo_form(C, dpo, madpo, n, N, M);
    // Periods below 2 have rules of their own: the shared mean. The mean of the close is built in
    // madpo, which gets the mean of dpo afterwards.
    double* a = madpo;
    ma_kernel(C, a, n, N);
    const int32_t d = N / 2 + 1;
    for (int32_t i = 0; i < n; ++i) dpo[i] = i < d ? nan : C[i] - a[i - d];
    ma_kernel(dpo, madpo, n, M);
}

}  // namespace talvex
