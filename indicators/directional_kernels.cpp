// Directional and range kernels: BRAR (BR and AR ratios), DMI (PDI, MDI, ADX, ADXR), MASS (mass
// index) and ASI (accumulated swing index), following the defined arithmetic bit for bit.
#include <cmath>
#include <cstring>
#include <limits>

#include "indicators/directional_kernels.h"
#include "indicators/running_mean.h"
#include "primitives/dispatch.h"
#include "primitives/period_runs.h"
#include "primitives/window_sums.h"
#include "primitives/kernels.h"
#include "primitives/vectors.h"

namespace talvex {

namespace {

// BRAR's full windows over blocks of bars: the four terms of a block (and of the N - 1 bars before
// it) formed four bars to a vector into buffers that stay in cache, then each group of bars sums
// its windows in lanes, oldest term first from 0.0, so every lane has the bits of its window summed
// alone, and divides.
constexpr int32_t brar_block = 256;
constexpr int32_t brar_window_max = 1024;
constexpr int32_t brar_vecs = 3;  // vectors of each sum side by side: twelve additions in flight
constexpr int32_t brar_group = 4 * brar_vecs;

// The terms of bar t (t >= 1): BR's rise above and fall below the previous close (a NaN or a
// non-positive one adds nothing), AR's high and low against the open.
TV_INLINE void brar_term(const double* O, const double* C, const double* H, const double* L, int32_t t,
                         double* v) noexcept {
    const double d = H[t] - C[t - 1], e = C[t - 1] - L[t];
    v[0] = keep_if(gt(d, 0.0), d);
    v[1] = keep_if(gt(e, 0.0), e);
    v[2] = H[t] - O[t];
    v[3] = O[t] - L[t];
}

// Needs 1 <= N <= brar_window_max and N < n: bars N .. n-1.
TV_INLINE void brar_blocks(const double* O, const double* C, const double* H, const double* L, double* br,
                           double* ar, int32_t n, int32_t N) noexcept {
    constexpr int32_t cap = brar_window_max + brar_block + brar_group;
    double bn[cap], bd[cap], an[cap], ad[cap];
    const Double4 zero{}, hundred = splat4(100.0);
    int32_t m;
    for (int32_t i0 = N; i0 < n; i0 += m) {
        m = n - i0 < brar_block + brar_group ? n - i0 : brar_block;  // a short tail joins the last block
        const int32_t first = i0 - N + 1;  // >= 1
        const int32_t span = m + N - 1;
        int32_t k = 0;
        for (; k + 4 <= span; k += 4) {
            const int32_t t = first + k;
            fetch_ahead(O, t, n);
            fetch_ahead(C, t, n);
            fetch_ahead(H, t, n);
            fetch_ahead(L, t, n);
            const Double4 h = load4(H + t), l = load4(L + t), c1 = load4(C + t - 1), o = load4(O + t);
            const Double4 d = h - c1, e = c1 - l;
            store(bn + k, d > zero ? d : zero);
            store(bd + k, e > zero ? e : zero);
            store(an + k, h - o);
            store(ad + k, o - l);
        }
        for (; k < span; ++k) {
            double v[4];
            brar_term(O, C, H, L, first + k, v);
            bn[k] = v[0], bd[k] = v[1], an[k] = v[2], ad[k] = v[3];
        }
        // Bar i0 + j sums the terms j .. j + N - 1 of the buffers.
        auto group = [&](int32_t j) TV_INLINE_LAMBDA {
            Double4 a[brar_vecs] = {}, b[brar_vecs] = {}, c[brar_vecs] = {}, d[brar_vecs] = {};
            for (int32_t t = 0; t < N; ++t) {
                #pragma GCC unroll 4
                for (int g = 0; g < brar_vecs; ++g) {
                    a[g] += load4(bn + j + t + 4 * g);
                    b[g] += load4(bd + j + t + 4 * g);
                    c[g] += load4(an + j + t + 4 * g);
                    d[g] += load4(ad + j + t + 4 * g);
                }
            }
            #pragma GCC unroll 4
            for (int g = 0; g < brar_vecs; ++g) {
                store(ar + i0 + j + 4 * g, (c[g] / d[g]) * hundred);
                store(br + i0 + j + 4 * g, (a[g] / b[g]) * hundred);
            }
        };
        int32_t j = 0;
        for (; j + brar_group <= m; j += brar_group) group(j);
        if (j < m && m >= brar_group) {
            group(m - brar_group);  // the last group again, ending at m: the same bits where it overlaps
            j = m;
        }
        for (; j < m; ++j) {
            const double s0 = window_sum(bn + j, N), s1 = window_sum(bd + j, N);
            const double s2 = window_sum(an + j, N), s3 = window_sum(ad + j, N);
            ar[i0 + j] = (s2 / s3) * 100.0;
            br[i0 + j] = (s0 / s1) * 100.0;
        }
    }
}
const auto brar_blocks_form = dispatch::choose<brar_blocks>();

}  // namespace

void brar_kernel(const double* O, const double* C, const double* H, const double* L, double* br, double* ar,
                 int32_t n, int32_t N) {
    if (n == 0) return;
    br[0] = nan;
    ar[0] = nan;
    // A window that reaches bar 0 makes the BR denominator NaN; AR sums from bar 0, each window
    // extending the one before, so one running pair gives its bits.
    double an = 0.0, ad = 0.0;
    if (N >= 1) {
        an += H[0] - O[0];
        ad += O[0] - L[0];
    }
    for (int32_t i = 1; i < N && i < n; ++i) {
        an += H[i] - O[i];
        ad += O[i] - L[i];
        ar[i] = (an / ad) * 100.0;
        br[i] = nan;
    }
    if (N >= 1 && N <= brar_window_max) {
        if (N < n) brar_blocks_form(O, C, H, L, br, ar, n, N);
        return;
    }
    // The empty window, or one longer than the blocks hold.
    const int32_t full = N > 1 ? N : 1;
    lane_sums<4>(
        full < n ? full : n, n, N, [&](int32_t k, double* t) { brar_term(O, C, H, L, k, t); },
        [&](int32_t i, const double* s) {
            ar[i] = (s[2] / s[3]) * 100.0;
            br[i] = (s[0] / s[1]) * 100.0;
        });
}

namespace {

// DMI's per-bar terms and their window sums over blocks of bars, four bars to a vector: the terms of
// a block (and of the N - 1 bars before it) are formed into buffers that stay in cache, then each
// group of bars sums its windows in lanes, oldest term first from 0.0, so every lane has the bits of
// its window summed alone; the two lines, the ADX term and the ADX mean follow in the same block.
constexpr int32_t dmi_block = 256;
constexpr int32_t dmi_window_max = 1024;
constexpr int32_t dmi_group = 16;  // bars summed side by side: four vectors of each of the three sums

// True range, +DM and -DM of bar t (t >= 1), one bar.
TV_INLINE void dmi_move(const double* C, const double* H, const double* L, int32_t t, double* v) noexcept {
    double a = H[t] - L[t];
    const double h = std::fabs(H[t] - C[t - 1]);
    a = h > a ? h : a;  // compiles to maxsd, which is exactly this choice
    const double b = std::fabs(C[t - 1] - L[t]);
    const double hd = H[t] - H[t - 1], ld = L[t - 1] - L[t];
    v[0] = b > a ? b : a;
    v[1] = keep_if(gt(hd, 0.0) & gt(hd, ld), hd);
    v[2] = keep_if(gt(ld, 0.0) & gt(ld, hd), ld);
}

// The same for bars t .. t+3.
TV_INLINE void dmi_moves(const double* C, const double* H, const double* L, int32_t t, double* tr, double* dp,
                         double* dm) noexcept {
    const Double4 h = load4(H + t), l = load4(L + t), c1 = load4(C + t - 1);
    const Double4 zero{};
    Double4 a = h - l;
    const Double4 hc = runs::abs4(h - c1);
    a = hc > a ? hc : a;
    const Double4 b = runs::abs4(c1 - l);
    const Double4 hd = h - load4(H + t - 1), ld = load4(L + t - 1) - l;
    store(tr, b > a ? b : a);
    store(dp, ((hd > zero) & (hd > ld)) ? hd : zero);
    store(dm, ((ld > zero) & (ld > hd)) ? ld : zero);
}

// The ADX term of bar t from its two lines.
TV_INLINE double dmi_term(double p, double m) noexcept {
    const double sum = p + m;
    return sum == 0.0 ? 100.0 : (std::fabs(m - p) / sum) * 100.0;
}
TV_INLINE Double4 dmi_terms(Double4 p, Double4 m) noexcept {
    const Double4 sum = p + m, r = (runs::abs4(m - p) / sum) * 100.0;
    return sum == Double4{} ? splat4(100.0) : r;
}

// adxr[j] for lo <= j < hi: NaN while adx[j - M] lies before bar 0.
TV_INLINE void dmi_adxr(const double* adx, double* adxr, int32_t lo, int32_t hi, int32_t M) noexcept {
    int32_t j = lo;
    for (; j < hi && j < M; ++j) adxr[j] = nan;
    for (; j + 4 <= hi; j += 4) store(adxr + j, (load4(adx + j) + load4(adx + j - M)) * 0.5);
    for (; j < hi; ++j) adxr[j] = (adx[j] + adx[j - M]) * 0.5;
}

// Needs 1 <= N <= dmi_window_max and 1 <= M <= dmi_window_max.
TV_INLINE void dmi_blocks(const double* C, const double* H, const double* L, double* pdi, double* mdi,
                          double* adx, double* adxr, int32_t n, int32_t N, int32_t M) noexcept {
    constexpr int32_t cap = dmi_window_max + dmi_block + dmi_group;
    const double dM = static_cast<double>(M);
    // The ADX terms of bars base .. base + cap - 1: the block's and the M - 1 before it.
    double dx[cap];
    int32_t base = 0;
    // Bars 1 .. N-1 sum from bar 1, each window extending the one before.
    pdi[0] = nan;
    mdi[0] = nan;
    dx[0] = nan;  // pdi[0] is NaN
    double s[3] = {0.0, 0.0, 0.0};
    for (int32_t i = 1; i < N && i < n; ++i) {
        double v[3];
        dmi_move(C, H, L, i, v);
        for (int k = 0; k < 3; ++k) s[k] += v[k];
        pdi[i] = (s[1] * 100.0) / s[0];
        mdi[i] = (s[2] * 100.0) / s[0];
        dx[i] = dmi_term(pdi[i], mdi[i]);
    }
    for (int32_t j = 0; j < M - 1 && j < n; ++j) adx[j] = nan;
    const int32_t full = N < n ? N : n;
    fresh_means(dx, adx, M - 1, full, M, dM, M - 1);
    dmi_adxr(adx, adxr, 0, full, M);

    double tr[cap], dp[cap], dm[cap];
    int32_t m;
    for (int32_t i0 = full; i0 < n; i0 += m) {
        m = n - i0 < dmi_block + dmi_group ? n - i0 : dmi_block;  // a short tail joins the last block
        // Keep the terms of the M - 1 bars before the block.
        const int32_t keep = M - 1 < i0 ? M - 1 : i0;
        std::memmove(dx, dx + (i0 - keep - base), static_cast<size_t>(keep) * sizeof(double));
        base = i0 - keep;
        double* x = dx + (i0 - base);  // the block's terms

        const int32_t first = i0 - N + 1;  // >= 1
        const int32_t span = m + N - 1;
        int32_t k = 0;
        for (; k + 4 <= span; k += 4) {
            fetch_ahead(C, first + k, n);
            fetch_ahead(H, first + k, n);
            fetch_ahead(L, first + k, n);
            dmi_moves(C, H, L, first + k, tr + k, dp + k, dm + k);
        }
        for (; k < span; ++k) {
            double v[3];
            dmi_move(C, H, L, first + k, v);
            tr[k] = v[0], dp[k] = v[1], dm[k] = v[2];
        }
        // Bar i0 + j sums the terms j .. j + N - 1 of the buffers.
        auto group = [&](int32_t j) TV_INLINE_LAMBDA {
            Double4 a[4] = {}, b[4] = {}, c[4] = {};
            for (int32_t t = 0; t < N; ++t) {
                #pragma GCC unroll 4
                for (int g = 0; g < 4; ++g) {
                    a[g] += load4(tr + j + t + 4 * g);
                    b[g] += load4(dp + j + t + 4 * g);
                    c[g] += load4(dm + j + t + 4 * g);
                }
            }
            #pragma GCC unroll 4
            for (int g = 0; g < 4; ++g) {
                const Double4 p = (b[g] * 100.0) / a[g], q = (c[g] * 100.0) / a[g];
                store(pdi + i0 + j + 4 * g, p);
                store(mdi + i0 + j + 4 * g, q);
                store(x + j + 4 * g, dmi_terms(p, q));
            }
        };
        int32_t j = 0;
        for (; j + dmi_group <= m; j += dmi_group) {
            // Four result lines written a bar, three read: on a long series the results' lines are
            // asked for a stretch ahead, so that their stores do not wait on them.
            for (int32_t k = 0; k < dmi_group; k += 8) {
                prefetch_for_write(pdi + i0 + j + k);
                prefetch_for_write(mdi + i0 + j + k);
                prefetch_for_write(adx + i0 + j + k);
                prefetch_for_write(adxr + i0 + j + k);
            }
            group(j);
        }
        if (j < m && m >= dmi_group) {
            group(m - dmi_group);
            j = m;
        }
        for (; j < m; ++j) {
            const int32_t i = i0 + j;
            const double a = window_sum(tr + j, N), b = window_sum(dp + j, N), c = window_sum(dm + j, N);
            pdi[i] = (b * 100.0) / a;
            mdi[i] = (c * 100.0) / a;
            x[j] = dmi_term(pdi[i], mdi[i]);
        }
        const int32_t lo = i0 > M - 1 ? i0 : M - 1;
        if (lo < i0 + m) fresh_means(dx, adx + base, lo - base, i0 + m - base, M, dM, M - 1);
        dmi_adxr(adx, adxr, i0, i0 + m, M);
    }
}
const auto dmi_blocks_form = dispatch::choose<dmi_blocks>();

}  // namespace

void dmi_kernel(const double* C, const double* H, const double* L, double* pdi, double* mdi, double* adx,
                double* adxr, int32_t n, int32_t N, int32_t M) {
    if (n == 0) return;
    if (N >= 1 && N <= dmi_window_max && M >= 1 && M <= dmi_window_max) {
        dmi_blocks_form(C, H, L, pdi, mdi, adx, adxr, n, N, M);
        return;
    }
    {
        // An empty window (N = 0 or M = 0) or one longer than the blocks hold.
        auto move = [&](int32_t t, double* v) { dmi_move(C, H, L, t, v); };
        auto lines = [&](int32_t i, const double* s) {
            // product first, then the quotient; the two quotients share one two-lane division
            const Double2 q = Double2{s[1] * 100.0, s[2] * 100.0} / Double2{s[0], s[0]};
            pdi[i] = q[0];
            mdi[i] = q[1];
        };
        pdi[0] = nan;
        mdi[0] = nan;
        // No warm-up: bars 1 .. N-1 sum from bar 1, each window extending the one before.
        double s[3] = {0.0, 0.0, 0.0};
        for (int32_t i = 1; i < N && i < n; ++i) {
            double v[3];
            move(i, v);
            for (int j = 0; j < 3; ++j) s[j] += v[j];
            lines(i, s);
        }
        const int32_t full = N > 1 ? N : 1;
        lane_sums<3>(full < n ? full : n, n, N, move, lines);

        const double dM = static_cast<double>(M);
        const int32_t first = M - 1 > 0 ? M - 1 : 0;
        for (int32_t j = 0; j < first && j < n; ++j) adx[j] = nan;
        lane_sums<1>(
            first < n ? first : n, n, M,
            [&](int32_t t, double* v) { v[0] = dmi_term(pdi[t], mdi[t]); },
            [&](int32_t j, const double* sum) { adx[j] = sum[0] / dM; });
    }
    for (int32_t j = 0; j < n; ++j) {
        const int32_t s0 = j - M + 1;
        adxr[j] = s0 <= 0 ? nan : (adx[j] + adx[j - M]) * 0.5;
    }
}

namespace {

// MASS with its passes run side by side, a group of four bars at a time: each stage follows the
// one it reads far enough behind that nothing it overwrites in the two result arrays is still to
// be read. mamass holds the range, then the mean of the mean, then the ratio, then the mean of
// mass; mass holds the mean of the range until the ratio's sums replace it. So the three means'
// running sums, the divisions and the ratio's window sums all overlap, over bars still in cache.

// How far behind its next bar a mean still reads its series: the value leaving its window.
TV_INLINE int32_t mean_reach(int32_t P) noexcept { return P >= 2 ? P : 0; }
TV_INLINE int32_t whole_groups(int32_t k) noexcept { return (k + 3) & ~3; }

// sum_kernel's sum of a full window (P >= 2): the values from the first valid one, skipping NaN;
// a sum that turns NaN on the way restarts at the next valid value.
TV_INLINE double skipping_sum(const double* w, int32_t P) noexcept {
    double acc = nan;
    for (int32_t k = 0; k < P; ++k) {
        const double x = w[k];
        if (!std::isnan(x)) acc = std::isnan(acc) ? x : acc + x;
    }
    return acc;
}

TV_INLINE void mass_groups(const double* H, const double* L, double* mass, double* mamass, int32_t n,
                           int32_t N1, int32_t N2, int32_t M) noexcept {
    RunningMean a(mamass, mass, N1), b(mass, mamass, N1), m(mass, mamass, M);
    const int32_t reach = mean_reach(N1);
    const int32_t lag_b = whole_groups(reach);              // b behind a
    const int32_t lag_s = lag_b + whole_groups(reach);      // the sums behind a
    const int32_t lag_m = lag_s + 12 + whole_groups(N2 - 1);  // m behind a (the sums go 16 bars at a time)
    const double* r = mamass;                               // the ratios, while the sums read them
    auto ratios = [&](int32_t j, int32_t e) TV_INLINE_LAMBDA {
        for (; j + 4 <= e; j += 4) store(mamass + j, load4(mass + j) / load4(mamass + j));
        for (; j < e; ++j) mamass[j] = mass[j] / mamass[j];
    };
    // sum_kernel's rule: bars 0 .. N2-1 extend the window before by one value, later ones are summed
    // afresh from their first value; a window whose plain sum is NaN (a NaN in it, or infinities
    // meeting) is summed again skipping its NaNs.
    double acc = nan;
    auto sum_bar = [&](int32_t k) TV_INLINE_LAMBDA {
        if (k < N2) {
            const double x = r[k];
            if (!std::isnan(x)) acc = std::isnan(acc) ? x : acc + x;
            mass[k] = acc;
            return;
        }
        const double* w = r + (k - N2 + 1);
        const double s = window_sum<true>(w, N2);
        mass[k] = std::isnan(s) ? skipping_sum(w, N2) : s;
    };
    // Sixteen bars at a time, four vectors of windows side by side so that their additions overlap.
    auto sum_groups = [&](int32_t j) TV_INLINE_LAMBDA {
        if (j < N2) {
            for (int32_t k = j; k < j + 16; ++k) sum_bar(k);
            return;
        }
        const double* w = r + (j - N2 + 1);
        Double4 s0 = load4(w), s1 = load4(w + 4), s2 = load4(w + 8), s3 = load4(w + 12);
        for (int32_t t = 1; t < N2; ++t) {
            s0 += load4(w + t);
            s1 += load4(w + t + 4);
            s2 += load4(w + t + 8);
            s3 += load4(w + t + 12);
        }
        store(mass + j, s0), store(mass + j + 4, s1), store(mass + j + 8, s2), store(mass + j + 12, s3);
        const auto bad = (s0 != s0) | (s1 != s1) | (s2 != s2) | (s3 != s3);
        if (bad[0] | bad[1] | bad[2] | bad[3])
            for (int32_t l = 0; l < 16; ++l)
                if (std::isnan(mass[j + l])) mass[j + l] = skipping_sum(w + l, N2);
    };
    int32_t summed = 0;  // mass[0 .. summed) hold the sums
    // From `steady` on every stage is past its first window, so each steps a group without tests.
    int32_t steady = lag_m + (M > N2 + 16 ? M : N2 + 16);
    steady = (steady > lag_b + N1 ? steady : lag_b + N1) + 4;
    const bool runs = N1 >= 2 && M >= 2;
    int32_t g = 0;
    for (; g + 4 <= n; g += 4) {
        fetch_ahead(H, g, n);
        fetch_ahead(L, g, n);
        store(mamass + g, load4(H + g) - load4(L + g));
        if (runs && g >= steady && a.next == g && b.next == g - lag_b && m.next == g - lag_m) break;
        a.to_group(g);
        if (g >= lag_b) {
            b.to_group(g - lag_b);
            ratios(g - lag_b, g - lag_b + 4);
        }
        if (g - lag_s + 4 - summed >= 16) {
            sum_groups(summed);
            summed += 16;
        }
        if (g >= lag_m) m.to_group(g - lag_m);
    }
    if (g + 4 <= n) {  // the group at g has its range
        for (;;) {
            a.group(g);
            b.group(g - lag_b);
            ratios(g - lag_b, g - lag_b + 4);
            if (g - lag_s + 4 - summed >= 16) {
                sum_groups(summed);
                summed += 16;
            }
            m.group(g - lag_m);
            g += 4;
            if (g + 4 > n) break;
            fetch_ahead(H, g, n);
            fetch_ahead(L, g, n);
            store(mamass + g, load4(H + g) - load4(L + g));
        }
    }
    for (int32_t i = g; i < n; ++i) mamass[i] = H[i] - L[i];
    a.to(n);
    const int32_t j = b.next;
    b.to(n);
    ratios(j, n);
    for (; summed < n; ++summed) sum_bar(summed);
    m.to(n);
}
const auto mass_groups_form = dispatch::choose<mass_groups>();

}  // namespace

void mass_kernel(const double* H, const double* L, double* mass, double* mamass, int32_t n, int32_t N1,
                 int32_t N2, int32_t M) {
    if (N2 >= 2) {
        mass_groups_form(H, L, mass, mamass, n, N1, N2, M);
        return;
    }
    // The passes one by one, in the two results as above.
    double* A = mass;
    double* B = mamass;
    for (int32_t i = 0; i < n; ++i) B[i] = H[i] - L[i];
    ma_kernel(B, A, n, N1);
    ma_kernel(A, B, n, N1);
    for (int32_t i = 0; i < n; ++i) B[i] = A[i] / B[i];
    sum_kernel(B, mass, n, N2);
    ma_kernel(mass, mamass, n, M);
}

namespace {

// The swing index's term of bar i (i >= 1), added to the previous value by the caller.
TV_INLINE double asi_term(const double* O, const double* C, const double* H, const double* L, int32_t i,
                          double dN) noexcept {
    const double LC = C[i - 1];
    const double aa = std::fabs(H[i] - LC), bb = std::fabs(L[i] - LC), cc = std::fabs(H[i] - L[i - 1]);
    const double dd = LC - O[i - 1];
    // The three forms are all formed and one chosen: no branch on the price pattern.
    const double q = std::fabs(dd) * 0.25;
    const double ra = (bb * 0.5 + aa) + q, rb = (aa * 0.5 + bb) + q, rc = q + cc;
    const Mask a_top = ge(aa, bb) & ge(aa, cc), b_top = ge(bb, aa) & ge(bb, cc);
    const double R = choose(a_top, ra, choose(b_top, rb, rc));  // rc also for NaN among aa, bb, cc
    const double X = ((C[i] - O[i]) * 0.5 + (C[i] - LC)) + dd;
    const double K = aa > bb ? aa : bb;
    return X * 50.0 / R * K / dN;
}

// The same for bars i .. i+3, the same operations lane by lane.
TV_INLINE Double4 asi_terms(const double* O, const double* C, const double* H, const double* L, int32_t i,
                            Double4 dN) noexcept {
    const Double4 LC = load4(C + i - 1), h = load4(H + i), l = load4(L + i), c = load4(C + i), o = load4(O + i);
    const Double4 aa = runs::abs4(h - LC), bb = runs::abs4(l - LC), cc = runs::abs4(h - load4(L + i - 1));
    const Double4 dd = LC - load4(O + i - 1);
    const Double4 q = runs::abs4(dd) * 0.25;
    const Double4 ra = (bb * 0.5 + aa) + q, rb = (aa * 0.5 + bb) + q, rc = q + cc;
    const auto a_top = (aa >= bb) & (aa >= cc), b_top = (bb >= aa) & (bb >= cc);
    const Double4 R = a_top ? ra : (b_top ? rb : rc);
    const Double4 X = ((c - o) * 0.5 + (c - LC)) + dd;
    const Double4 K = aa > bb ? aa : bb;
    return X * 50.0 / R * K / dN;
}

// The terms four bars a vector, off the chain; the chain is one addition a bar.
TV_INLINE void asi_body(const double* O, const double* C, const double* H, const double* L, double* asi,
                        int32_t n, int32_t N) noexcept {
    const double dN = static_cast<double>(N);
    const Double4 vN = splat4(dN);
    double prev = asi[0] = 0.0;
    int32_t i = 1;
    for (; i + 4 <= n; i += 4) {
        fetch_ahead(O, i, n);
        fetch_ahead(C, i, n);
        fetch_ahead(H, i, n);
        fetch_ahead(L, i, n);
        const Double4 t = asi_terms(O, C, H, L, i, vN);
        const double s0 = t[0] + prev, s1 = t[1] + s0, s2 = t[2] + s1, s3 = t[3] + s2;
        store(asi + i, Double4{s0, s1, s2, s3});
        prev = s3;
    }
    for (; i < n; ++i) asi[i] = prev = asi_term(O, C, H, L, i, dN) + prev;
}
const auto asi_form = dispatch::choose<asi_body>();

}  // namespace

void asi_kernel(const double* O, const double* C, const double* H, const double* L, double* asi, int32_t n,
                int32_t N) noexcept {
    if (n == 0) return;
    asi_form(O, C, H, L, asi, n, N);
}

}  // namespace talvex
