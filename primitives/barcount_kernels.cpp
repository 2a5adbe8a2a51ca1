// Bar counts: bars since the last true bar, length of the current true run, bars since the earliest
// true bar of a window, bars since a window's lowest or highest value, and bars summed back to a target.
#include <cfloat>
#include <cmath>
#include <limits>
#include <memory>
#include <utility>

#include "primitives/barcount_kernels.h"
#include "primitives/vectors.h"
#if TV_DISPATCH_AVX2
#include <immintrin.h>
#endif

namespace talvex {

namespace {

// numpy's nan_to_num of a value: NaN is 0.0, the infinities the largest finite values; a value
// already cleaned stays as it is.
TV_INLINE double clean(double v) {
    const double c = v == v ? v : 0.0;
    const double lo = c < -DBL_MAX ? -DBL_MAX : c;
    return lo > DBL_MAX ? DBL_MAX : lo;
}

// Bars since the extreme of each window, the earliest of equal extremes winning, by blocks of N
// bars (van Herk/Gil-Werman): a window of N bars is the end of one block and the start of the
// next, so the earliest extreme of the block's end part (a suffix, from a backward pass over that
// block) and of the next block's start part (a prefix, from a forward pass) decide it, the earlier
// part winning ties. Each pass keeps, with the extreme, the earliest bar of it: the forward pass
// takes a later bar only when strictly better, the backward pass an earlier bar unless strictly
// worse. The two passes of a block share a loop, so that their chains of comparisons overlap.
//
// Four stretches of the series run side by side in the lanes of a vector: their bars are
// interleaved into a scratch vector per bar first (cleaned on the way), and the counts taken back
// out of the lanes after, so the passes read and write whole vectors.
// Each stretch starts its blocks at its own first bar; the stretches' windows may overlap (the
// last ones of a series), and they then write the same counts. Bars are doubles, exact.
template <bool Highest>
TV_INLINE void keep(double& v, double& at, double later, double later_at) {
    const Mask m = Highest ? gt(later, v) : lt(later, v);
    v = choose(m, later, v);
    at = choose(m, later_at, at);
}

// A step of the forward pass: the extreme so far and its bar `at`, with the later bar x at e,
// which wins only when strictly better. The extreme is a max (min) of its own, and whether it moved
// is read from it after, so that the chain from bar to bar is that one operation.
template <bool Highest>
TV_INLINE Double4 forward(Double4 best, Double4 x, Double4 e, Double4& at) {
    const Double4 next = Highest ? (x > best ? x : best) : (x < best ? x : best);
    at = (Highest ? next > best : next < best) ? e : at;
    return next;
}
// A step of the backward pass: the earlier bar y at k wins unless strictly worse, so on a tie the
// extreme becomes y, equal to it.
template <bool Highest>
TV_INLINE Double4 backward(Double4 best, Double4 y, Double4 k, Double4& at) {
    const Double4 next = Highest ? (best > y ? best : y) : (best < y ? best : y);
    at = y == next ? k : at;
    return next;
}

// One block's passes over the lane bars b0 .. b0+len-1 of xt: the prefix from b0 forward, and
// (`Suffixes`, when the next block's windows start in this one) the suffixes from b0+N-1 backward
// into cur. The windows ending at the block's first len - 1 bars start in the block before, at
// its bar i + 1, whose suffix prev holds (`Windows`: they exist, i.e. the block is not the
// first); the window ending at bar b0+N-1 is the block itself.
template <bool Highest, bool Suffixes, bool Windows>
TV_INLINE void block_bars(const double* xt, int32_t b0, int32_t len, int32_t N, double* ot, const double* prev,
                          double* cur) {
    const double* xf = xt + 4 * b0;
    const double* xb = xt + 4 * (b0 + N - 1);
    Double4 pv = load4(xf), pa = splat4(b0), e = pa;
    Double4 qv = Suffixes ? load4(xb) : pv, qa = splat4(b0 + N - 1), k = qa;
    double* qv_at = cur + 4 * (N - 1);  // the suffix at bar N - 1 - i of the block, then its bar
    double* out = Windows ? ot + 4 * (b0 - N + 1) : ot;  // the window ending at bar b0
    const double* sv = prev + 4;  // the block before's suffix from its bar i + 1
    const int32_t open = len < N - 1 ? len : N - 1;
    for (int32_t i = 0; i < open; ++i) {
        const Double4 x = load4(xf + 4 * i);
        pv = forward<Highest>(pv, x, e, pa);
        if (Suffixes) {
            qv = backward<Highest>(qv, load4(xb - 4 * i), k, qa);
            store(qv_at - 4 * i, qv);
            store(qv_at + 4 * N - 4 * i, qa);
            k -= splat4(1.0);
        }
        if (Windows) {
            const Double4 v = load4(sv + 4 * i), a = load4(sv + 4 * N + 4 * i);
            const auto later = Highest ? pv > v : pv < v;
            store(out + 4 * i, e - (later ? pa : a));
        }
        e += splat4(1.0);
    }
    if (len == N) {  // the block's last bar, whose window is the block itself
        pv = forward<Highest>(pv, load4(xf + 4 * (N - 1)), e, pa);
        if (Suffixes) {
            qv = backward<Highest>(qv, load4(xb - 4 * (N - 1)), k, qa);
            store(cur, qv);
            store(cur + 4 * N, qa);
        }
        store(ot + 4 * b0, e - pa);
    }
}

// The bars since the extreme of the L windows of each lane: window t covers lane bars t .. t+N-1
// of xt (L + N - 1 vectors); ot[t] = t + N - 1 - the earliest bar of the extreme. s0 and s1 hold
// a block's suffixes (values, then bars), 8N doubles each.
template <bool Highest>
TV_INLINE void lane_bars(const double* xt, int32_t L, int32_t N, double* ot, double* s0, double* s1) {
    const int32_t last = L + N - 2;  // the last window's end
    double* prev = s0;  // the suffixes of the block before
    double* cur = s1;
    for (int32_t b0 = 0; b0 <= last; b0 += N) {
        const int32_t len = last - b0 + 1 < N ? last - b0 + 1 : N;
        const bool suffixes = b0 + N <= last;  // the next block's windows start in this one
        if (b0 == 0) {
            if (suffixes) block_bars<Highest, true, false>(xt, b0, len, N, ot, prev, cur);
            else block_bars<Highest, false, false>(xt, b0, len, N, ot, prev, cur);
        } else {
            if (suffixes) block_bars<Highest, true, true>(xt, b0, len, N, ot, prev, cur);
            else block_bars<Highest, false, true>(xt, b0, len, N, ot, prev, cur);
        }
        double* swap = prev;
        prev = cur;
        cur = swap;
    }
}

// Windows per lane in one go, of W in all: for short windows of a short series few enough that the
// lanes' bars and counts stay in the first-level cache; on a long series more, whose longer
// stretches the processor's prefetching follows better (measured: 256 windows a lane are the
// quicker at 5,000 bars, 1024 at 1,000,000); for longer windows enough that the N - 1 bars a lane
// reads before its first window are a small part of its bars.
TV_INLINE int32_t lane_windows(int32_t N, int32_t W) {
    return N <= 64 && W < 16384 ? 256 : N <= 128 ? 1024 : 8 * N;
}

TV_INLINE void lane_bars_high(const double* xt, int32_t L, int32_t N, double* ot, double* s) noexcept {
    lane_bars<true>(xt, L, N, ot, s, s + 8 * static_cast<size_t>(N));
}
TV_INLINE void lane_bars_low(const double* xt, int32_t L, int32_t N, double* ot, double* s) noexcept {
    lane_bars<false>(xt, L, N, ot, s, s + 8 * static_cast<size_t>(N));
}
const auto lane_bars_high_form = dispatch::choose<lane_bars_high>();
const auto lane_bars_low_form = dispatch::choose<lane_bars_low>();

// The four lanes' bars into one vector a bar, cleaned: xt[4k + l] = clean(r[l][k]) for k < K.
void interleave_base(const double* const* r, int32_t K, double* xt) noexcept {
    for (int32_t k = 0; k < K; ++k)
        for (int l = 0; l < 4; ++l) xt[4 * k + l] = clean(r[l][k]);
}
// And the lanes' counts back: o[l][t] = ot[4t + l] for t < L.
void deinterleave_base(const double* ot, int32_t L, double* const* o) noexcept {
    for (int32_t t = 0; t < L; ++t)
        for (int l = 0; l < 4; ++l) o[l][t] = ot[4 * t + l];
}

#if TV_DISPATCH_AVX2
// Two bars of lanes a and b as the low halves, of lanes c and d as the high halves.
TV_AVX2 inline __m256d halves(const double* a, const double* c) {
    return _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(a)), _mm_loadu_pd(c), 1);
}

TV_AVX2 void interleave_avx2(const double* const* r, int32_t K, double* xt) noexcept {
    const __m256d top = _mm256_set1_pd(DBL_MAX), bottom = _mm256_set1_pd(-DBL_MAX);
    const auto tidy = [=](__m256d v) __attribute__((target("avx2"))) {  // clean(): NaN is 0, then the bounds
        v = _mm256_and_pd(_mm256_cmp_pd(v, v, _CMP_ORD_Q), v);
        return _mm256_max_pd(_mm256_min_pd(v, top), bottom);
    };
    int32_t k = 0;
    for (; k + 4 <= K; k += 4) {
        const __m256d a = tidy(halves(r[0] + k, r[2] + k)), b = tidy(halves(r[1] + k, r[3] + k));
        const __m256d c = tidy(halves(r[0] + k + 2, r[2] + k + 2)), d = tidy(halves(r[1] + k + 2, r[3] + k + 2));
        _mm256_storeu_pd(xt + 4 * k, _mm256_unpacklo_pd(a, b));
        _mm256_storeu_pd(xt + 4 * k + 4, _mm256_unpackhi_pd(a, b));
        _mm256_storeu_pd(xt + 4 * k + 8, _mm256_unpacklo_pd(c, d));
        _mm256_storeu_pd(xt + 4 * k + 12, _mm256_unpackhi_pd(c, d));
    }
    for (; k < K; ++k)
        for (int l = 0; l < 4; ++l) xt[4 * k + l] = clean(r[l][k]);
}

TV_AVX2 void deinterleave_avx2(const double* ot, int32_t L, double* const* o) noexcept {
    int32_t t = 0;
    for (; t + 4 <= L; t += 4) {
        const __m256d c0 = _mm256_loadu_pd(ot + 4 * t), c1 = _mm256_loadu_pd(ot + 4 * t + 4);
        const __m256d c2 = _mm256_loadu_pd(ot + 4 * t + 8), c3 = _mm256_loadu_pd(ot + 4 * t + 12);
        const __m256d u0 = _mm256_unpacklo_pd(c0, c1), u1 = _mm256_unpackhi_pd(c0, c1);  // bars t, t+1
        const __m256d u2 = _mm256_unpacklo_pd(c2, c3), u3 = _mm256_unpackhi_pd(c2, c3);  // bars t+2, t+3
        _mm256_storeu_pd(o[0] + t, _mm256_permute2f128_pd(u0, u2, 0x20));
        _mm256_storeu_pd(o[1] + t, _mm256_permute2f128_pd(u1, u3, 0x20));
        _mm256_storeu_pd(o[2] + t, _mm256_permute2f128_pd(u0, u2, 0x31));
        _mm256_storeu_pd(o[3] + t, _mm256_permute2f128_pd(u1, u3, 0x31));
    }
    for (; t < L; ++t)
        for (int l = 0; l < 4; ++l) o[l][t] = ot[4 * t + l];
}

const auto interleave = dispatch::choose(interleave_avx2, interleave_base);
const auto deinterleave = dispatch::choose(deinterleave_avx2, deinterleave_base);
#else
const auto interleave = interleave_base;
const auto deinterleave = deinterleave_base;
#endif

template <bool Highest>
void extreme_bars(const double* x, double* out, int32_t n, int16_t N) {
    if (n <= 0) return;
    const int32_t partial = N <= 0 || N >= n ? n : N - 1;  // N >= n: no window ever drops a bar
    // The full windows, those ending at bar N - 1 and later, go in turns of four lanes of at most
    // `most` windows each; their scratch is taken before anything is written.
    const int32_t W = partial < n ? n - N + 1 : 0;
    const int32_t most = partial < n ? lane_windows(N, W) : 0;
    const size_t lane = partial < n ? static_cast<size_t>(most) + N - 1 : 0;
    const size_t size = 4 * lane + 4 * static_cast<size_t>(most) + 16 * static_cast<size_t>(partial < n ? N : 0);
    std::unique_ptr<double[]> scratch(partial < n ? new double[size] : nullptr);
    double v = clean(x[0]), at = 0;
    for (int32_t j = 0; j < partial; ++j) {  // the windows that start at bar 0
        keep<Highest>(v, at, clean(x[j]), j);
        out[j] = j - at;
    }
    if (partial == n) return;
    double* xt = scratch.get();
    double* ot = xt + 4 * lane;
    double* s = ot + 4 * static_cast<size_t>(most);
    for (int32_t w0 = 0; w0 < W; w0 += 4 * most) {
        const int32_t c = W - w0 < 4 * most ? W - w0 : 4 * most;
        const int32_t L = (c + 3) / 4;
        const double* r[4];
        double* o[4];
        for (int l = 0; l < 4; ++l) {
            const int32_t first = w0 + (l * L < c - L ? l * L : c - L);  // the lane's first window
            r[l] = x + first;
            o[l] = out + first + (N - 1);
        }
        interleave(r, L + N - 1, xt);
        (Highest ? lane_bars_high_form : lane_bars_low_form)(xt, L, N, ot, s);
        deinterleave(ot, L, o);
    }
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
    bits::each_chunk(cond, n, [&](int32_t c0, int32_t cn, const uint64_t* words) TV_INLINE_LAMBDA {
        int32_t j = 0;
        if (!seen) {  // NaN up to the first true bar
            j = bits::fill_until_true(words, 0, cn, out + c0, nan);
            seen = j < cn;
        }
        auto one = [&](int32_t j) TV_INLINE_LAMBDA {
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

void llvbars_kernel(const double* x, double* out, int32_t n, int16_t N) { extreme_bars<false>(x, out, n, N); }

void hhvbars_kernel(const double* x, double* out, int32_t n, int16_t N) { extreme_bars<true>(x, out, n, N); }

void sumbars_kernel(const double* x, int32_t* out, int32_t n, const double* targets) {
    sumbars_form(x, out, n, targets, 0.0);
}

void sumbars_kernel_fixed(const double* x, int32_t* out, int32_t n, double target) {
    sumbars_form(x, out, n, nullptr, target);
}

}  // namespace talvex
