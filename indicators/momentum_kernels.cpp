// Momentum and volume kernels: MTM, ROC, PSY, VR, OBV and EMV, each a value series and its mean,
// following the defined arithmetic bit for bit.
#include <cmath>
#include <limits>

#include "indicators/momentum_kernels.h"
#include "indicators/running_mean.h"
#include "primitives/bar_math.h"
#include "primitives/dispatch.h"
#include "primitives/window_sums.h"
#include "primitives/kernels.h"
#include "primitives/period_runs.h"
#include "primitives/vectors.h"

namespace talvex {

namespace {

// MTM, ROC and PSY are compiled for AVX2 and for the baseline (primitives/dispatch.h): their groups
// of four bars are then single vector operations.
TV_INLINE void mtm_body(const double* C, double* mom, double* mean, int32_t n, int32_t N, int32_t M) noexcept {
    // The lag is the bar count since the first close that is a number, capped at N; that count is
    // i - f, so no array of counts is needed. The momentum is formed a group ahead of its mean.
    int32_t f = 0;
    while (f < n && std::isnan(C[f])) ++f;
    const int32_t steady = N < n - f ? f + N : n;  // from here on the lag is N
    mean_of_filled(mom, mean, n, M, [&](int32_t i) TV_INLINE_LAMBDA {
        if (i >= steady && n - i >= 4) {
            store(mom + i, load4(C + i) - load4(C + i - N));
            return;
        }
        for (int32_t k = i; k < i + 4 && k < n; ++k) {
            if (k < f) {
                mom[k] = nan;
                continue;
            }
            const int32_t lag = k - f < N ? k - f : N;
            mom[k] = C[k] - C[k - lag];
        }
    });
}

TV_INLINE void roc_body(const double* C, double* roc, double* maroc, int32_t n, int32_t N, int32_t M) noexcept {
    // Each group's four divisions are formed a group ahead of the mean, beside its chain.
    const Double4 hundred = splat4(100.0);
    mean_of_filled(roc, maroc, n, M, [&](int32_t i) TV_INLINE_LAMBDA {
        if (i > N && n - i >= 4) {
            const Double4 c = load4(C + i), p = load4(C + i - N);
            store(roc + i, ((c - p) * hundred) / p);
            return;
        }
        for (int32_t k = i; k < i + 4 && k < n; ++k) {
            const double p = C[k <= N ? 0 : k - N];  // the lag is clipped at bar 0
            roc[k] = ((C[k] - p) * 100.0) / p;
        }
    });
}

TV_INLINE void psy_body(const double* C, double* psy, double* psyma, int32_t n, int32_t N, int32_t M) noexcept {
    if (n == 0) return;
    // The count of rises in the window is an integer: a running count gives it exactly. Each
    // group's values are formed ahead of the mean, their four divisions as one vector.
    const double dN = static_cast<double>(N);
    const Double4 hundred = splat4(100.0);
    // Held as a double (whole numbers below 2^16, so every step is exact) and stepped by one
    // addition a bar: no conversion from an integer ties the values to the mean's registers.
    double count = 0.0;
    auto counted = [&](int32_t k) TV_INLINE_LAMBDA {
        const int32_t out = k - N;  // the change that leaves the window (N = 0: bar k itself)
        const double left = out >= 1 ? keep_if(gt(C[out], C[out - 1]), 1.0) : 0.0;
        count = count + (keep_if(gt(C[k], C[k - 1]), 1.0) - left);
        return count;
    };
    const Double4 one = splat4(1.0), zero = splat4(0.0);
    mean_of_filled(psy, psyma, n, M, [&](int32_t i) TV_INLINE_LAMBDA {
        if (i > N && n - i >= 4) {
            // The four changes that leave the window are all of bar 1 on: four steps of the count
            // at once, the entering minus the leaving rises summed across the vector (whole
            // numbers, exact in any order).
            const Double4 in = load4(C + i) > load4(C + i - 1) ? one : zero;
            const Double4 out = load4(C + i - N) > load4(C + i - N - 1) ? one : zero;
            const Double4 c = splat4(count) + barmath::lane_prefix(in - out);
            count = c[3];
            store(psy + i, (c / splat4(dN)) * hundred);
            return;
        }
        if (i > 0 && n - i >= 4) {
            const double c0 = counted(i), c1 = counted(i + 1), c2 = counted(i + 2), c3 = counted(i + 3);
            // Divided by N even while fewer than N changes exist: the defined behaviour.
            store(psy + i, (Double4{c0, c1, c2, c3} / splat4(dN)) * hundred);
            return;
        }
        for (int32_t k = i; k < i + 4 && k < n; ++k)
            psy[k] = k == 0 ? 0.0 : (counted(k) / dN) * 100.0;
    });
}

const auto mtm_form = dispatch::choose<mtm_body>();
const auto roc_form = dispatch::choose<roc_body>();
const auto psy_form = dispatch::choose<psy_body>();

}  // namespace

void mtm_kernel(const double* C, double* mom, double* mean, int32_t n, int32_t N, int32_t M) {
    mtm_form(C, mom, mean, n, N, M);
}

void roc_kernel(const double* C, double* roc, double* maroc, int32_t n, int32_t N, int32_t M) noexcept {
    roc_form(C, roc, maroc, n, N, M);
}

void psy_kernel(const double* C, double* psy, double* psyma, int32_t n, int32_t N, int32_t M) {
    psy_form(C, psy, psyma, n, N, M);
}

namespace {

// whole_within() lane by lane.
TV_INLINE auto whole_within4(Double4 x, Double4 bound) noexcept {
    const Double4 big = splat4(0x1p52);
    const Double4 a = runs::abs4(x);  // the sign bit cleared: the same tests' truth, one operation
    return (a <= bound) & ((a + big) - big == a);
}

// integral() four values at a time.
TV_INLINE bool integral4(const double* x, int32_t c, double bound) noexcept {
    const Double4 b = splat4(bound);
    auto good = b == b;
    int32_t k = 0;
    for (; k + 4 <= c; k += 4) good &= whole_within4(load4(x + k), b);
    return (good[0] & good[1] & good[2] & good[3]) && integral(x + k, c - k, bound);
}

// VR's three sums split one bar's volume by the move of the close: rise, same, fall (lower, or
// either close NaN).
TV_INLINE void vr_split(const double* C, const double* V, int32_t k, double* t) noexcept {
    const Mask up = gt(C[k], C[k - 1]), same = eq(C[k], C[k - 1]);
    t[0] = keep_if(up, V[k]);
    t[1] = keep_if(same, V[k]);         // never together with up
    t[2] = keep_if(~(up | same), V[k]);
}

// Only a zero denominator is caught; a NaN one gives NaN through the arithmetic.
TV_INLINE double vr_ratio(double rise, double same, double fall) noexcept {
    const double den = (fall + fall) + same;
    return den == 0.0 ? nan : (((rise + rise) + same) * 100.0) / den;
}

constexpr int32_t vr_chunk = 1024;

// Whole volumes within the exact bound: every sum over a window, and every difference of two, is
// exact, so the running sums have the fresh sums' bits in any grouping: four bars at a time, the
// changes of a group summed across the vector, one addition a group carrying each sum. Chunk by
// chunk, the mean of the ratios follows while they are in the cache.
// Each chunk's volumes are tested as they enter (the leaving ones entered before); from the first
// chunk that fails, the sums are fresh for every bar, as defined. Needs M >= 1.
TV_INLINE void vr_body(const double* C, const double* V, double* vr, double* mavr, int32_t n, int32_t N,
                       int32_t M) noexcept {
    const double bound = exact_bound(N);
    const double dM = static_cast<double>(M);
    const Double4 zero{}, hundred = splat4(100.0), none = splat4(nan);
    double rise = 0.0, same = 0.0, fall = 0.0;
    auto one = [&](int32_t i) TV_INLINE_LAMBDA {
        double t[3], o[3] = {0.0, 0.0, 0.0};
        vr_split(C, V, i, t);
        if (i - N >= 1) vr_split(C, V, i - N, o);  // the change that leaves the window (N = 0: bar i itself)
        rise += t[0] - o[0];
        same += t[1] - o[1];
        fall += t[2] - o[2];
        vr[i] = vr_ratio(rise, same, fall);
    };
    auto parts = [&](int32_t k, Double4& r, Double4& e, Double4& f) TV_INLINE_LAMBDA {
        const Double4 c = load4(C + k), p = load4(C + k - 1), v = load4(V + k);
        const auto up = c > p, eq = c == p;
        r = up ? v : zero;
        e = eq ? v : zero;
        f = (up | eq) ? zero : v;
    };
    const int32_t steady = N + 1;  // from here on the leaving change lies at bar 1 or later
    const int32_t first = M - 1 > 1 ? M - 1 : 1;
    int32_t i = 1, meaned = first;
    for (int32_t j = 1; j < first && j < n; ++j) mavr[j] = nan;
    while (i < n) {
        const int32_t e = n - i > vr_chunk ? i + vr_chunk : n;
        if (!integral4(V + i, e - i, bound)) break;
        for (; i < e && i < steady; ++i) one(i);
        if (i + 4 <= e) {
            Double4 cr = splat4(rise), cs = splat4(same), cf = splat4(fall);
            for (; i + 4 <= e; i += 4) {
                Double4 tr, ts, tf, orr, os, of;
                fetch_ahead(C, i, n);
                fetch_ahead(V, i, n);
                parts(i, tr, ts, tf);
                parts(i - N, orr, os, of);
                const Double4 pr = barmath::lane_prefix(tr - orr), ps = barmath::lane_prefix(ts - os),
                              pf = barmath::lane_prefix(tf - of);
                const Double4 r = cr + pr, sm = cs + ps, f = cf + pf;
                const Double4 den = (f + f) + sm;
                const Double4 q = (((r + r) + sm) * hundred) / den;
                store(vr + i, den == zero ? none : q);
                cr += barmath::last_lane(pr);
                cs += barmath::last_lane(ps);
                cf += barmath::last_lane(pf);
            }
            rise = cr[0], same = cs[0], fall = cf[0];
        }
        for (; i < e; ++i) one(i);
        if (meaned < e) {
            fresh_means(vr, mavr, meaned, e, M, dM, first);
            meaned = e;
        }
    }
    if (i == n) return;
    // Bars 1 .. N-1 see the changes from bar 1 on, each window extending the one before by a bar:
    // the running sums up to here are those extended sums. Later windows are summed afresh.
    const int32_t full = N > 1 ? N : 1;
    for (; i < full && i < n; ++i) {
        double t[3];
        vr_split(C, V, i, t);
        rise += t[0], same += t[1], fall += t[2];
        vr[i] = vr_ratio(rise, same, fall);
    }
    lane_sums<3>(
        i, n, N, [&](int32_t k, double* t) TV_INLINE_LAMBDA { vr_split(C, V, k, t); },
        [&](int32_t j, const double* r) TV_INLINE_LAMBDA { vr[j] = vr_ratio(r[0], r[1], r[2]); });
    if (meaned < n) fresh_means(vr, mavr, meaned, n, M, dM, first);
}
const auto vr_form = dispatch::choose<vr_body>();

}  // namespace

void vr_kernel(const double* C, const double* V, double* vr, double* mavr, int32_t n, int32_t N, int32_t M) {
    if (n == 0) return;
    vr[0] = nan;
    mavr[0] = nan;
    if (M >= 1) {
        vr_form(C, V, vr, mavr, n, N, M);
        return;
    }
    // M = 0, which VR itself never passes: the sums afresh, and the mean of an empty window 0.0 / 0.0.
    auto ratio = [&](int32_t i, const double* s) { vr[i] = vr_ratio(s[0], s[1], s[2]); };
    auto split = [&](int32_t k, double* t) { vr_split(C, V, k, t); };
    const int32_t full = N > 1 ? N : 1;
    double s[3] = {0.0, 0.0, 0.0};
    for (int32_t i = 1; i < full && i < n; ++i) {
        double t[3];
        split(i, t);
        for (int j = 0; j < 3; ++j) s[j] += t[j];
        ratio(i, s);
    }
    lane_sums<3>(full < n ? full : n, n, N, split, ratio);
    const double dM = static_cast<double>(M);
    for (int32_t i = 1; i < n; ++i) mavr[i] = 0.0 / dM;
}

namespace {

TV_INLINE void obv_body(const double* C, const double* V, double* obv, double* maobv, int32_t n, int32_t N) noexcept {
    // The means count bar 0 as 0.0; only after them does it become NaN.
    const double dN = static_cast<double>(N);
    const int32_t first = N - 1 > 1 ? N - 1 : 1;  // the first bar whose window starts at bar 0 or later
    const double bound = exact_bound(N);
    // While every value is a whole number below the bound (whole volumes), the window sums are
    // exact, so a running sum carried along gives their bits; that is checked as the loop goes,
    // and the means are summed afresh afterwards if it failed.
    bool exact = true;
    double prev = 0.0, sum = 0.0;
    obv[0] = 0.0;
    maobv[0] = nan;
    auto one = [&](int32_t i) TV_INLINE_LAMBDA {
        // The step is +V, -V or +0.0, chosen without a branch; adding +0.0 keeps the previous value
        // (never -0.0, as the sum starts at +0.0), and prev - V equals prev + (-V). V[i] only
        // counts where the close moves.
        const double step = choose(gt(C[i], C[i - 1]), V[i], keep_if(lt(C[i], C[i - 1]), -V[i]));
        const double v = prev + step;
        obv[i] = v;
        prev = v;
        exact &= whole_within(v, bound);
        sum += v - (i - N >= 0 ? obv[i - N] : 0.0);  // N = 0: bar i itself leaves its empty window
        maobv[i] = i < first ? nan : sum / dN;
    };
    const int32_t lo = N > first ? N : first;
    int32_t i = 1;
    for (; i < n && i < lo; ++i) one(i);
    if (exact && i + 4 <= n) {
        // Whole steps and values within the bound: every partial sum is exact, so four bars at a
        // time, the steps (and the window sums' changes) summed across the vector, one addition a
        // group carrying each running value. A group that fails the test goes bar by bar, as
        // defined, from its first bar on.
        const Double4 b = splat4(bound), zero{}, vN = splat4(dN);
        Double4 cv = splat4(prev), cs = splat4(sum);
        for (; i + 4 <= n; i += 4) {
            fetch_ahead(C, i, n);
            fetch_ahead(V, i, n);
            const Double4 c = load4(C + i), p = load4(C + i - 1), v = load4(V + i);
            const Double4 st = c > p ? v : (c < p ? -v : zero);
            const Double4 o = cv + barmath::lane_prefix(st);
            // Whole steps and a whole previous value, each within the bound, sum exactly to whole
            // numbers while the sum stays within 2^53: so the values need only their magnitude
            // tested (false for NaN), and are whole whenever it holds.
            const auto good = whole_within4(st, b) & (o <= b) & (o >= -b);
            if (!(good[0] & good[1] & good[2] & good[3])) break;
            store(obv + i, o);
            const Double4 s = cs + barmath::lane_prefix(o - load4(obv + i - N));
            store(maobv + i, s / vN);
            cv = barmath::last_lane(o);
            cs = barmath::last_lane(s);
        }
        prev = cv[0];
        sum = cs[0];
    }
    for (; i < n; ++i) one(i);
    if (!exact)
        lane_sums<1>(first < n ? first : n, n, N, [&](int32_t k, double* t) { t[0] = obv[k]; },
                     [&](int32_t j, const double* r) { maobv[j] = r[0] / dN; });
    obv[0] = nan;
}
const auto obv_form = dispatch::choose<obv_body>();

}  // namespace

void obv_kernel(const double* C, const double* V, double* obv, double* maobv, int32_t n, int32_t N) noexcept {
    if (n == 0) return;
    obv_form(C, V, obv, maobv, n, N);
}

namespace {

TV_INLINE void emv_body(const double* H, const double* L, const double* V, double* emv, double* maemv, int32_t n,
                        int32_t N, int32_t M) noexcept {
    // The raw values live in maemv until the mean of emv overwrites them, N bars and more behind
    // the first mean, which still reads them. Before the raw values, raw holds the window sums of
    // the volumes and emv those of the ranges.
    double* raw = maemv;
    raw[0] = nan;
    const int32_t first = N - 1 > 1 ? N - 1 : 1;
    for (int32_t i = 1; i < first && i < n; ++i) raw[i] = nan;
    const int32_t lo = first < n ? first : n;
    const double dN = static_cast<double>(N);
    auto value = [&](int32_t i, double sv, double sr) TV_INLINE_LAMBDA {
        const double volr = (sv / dN) / V[i];
        const double rng = sr / dN;
        const double x = L[i] + H[i];
        raw[i] = ((((x - H[i - 1]) - L[i - 1]) * 100.0) / x) * volr * (H[i] - L[i]) / rng;
    };
    const Double4 vN = splat4(dN), hundred = splat4(100.0);
    auto values = [&](int32_t i, int32_t e) TV_INLINE_LAMBDA {  // raw[i .. e-1] from the sums
        for (; i + 4 <= e; i += 4) {
            const Double4 h = load4(H + i), l = load4(L + i);
            const Double4 volr = (load4(raw + i) / vN) / load4(V + i);
            const Double4 rng = load4(emv + i) / vN;
            const Double4 x = l + h;
            store(raw + i, ((((x - load4(H + i - 1)) - load4(L + i - 1)) * hundred) / x) * volr * (h - l) / rng);
        }
        for (; i < e; ++i) value(i, raw[i], emv[i]);
    };
    auto range = [&](int32_t k, double* t) TV_INLINE_LAMBDA { t[0] = H[k] - L[k]; };
    auto keep = [&](int32_t i, const double* s) TV_INLINE_LAMBDA { emv[i] = s[0]; };
    const bool whole = integral4(V, n, exact_bound(N));
    double sv = 0.0;  // whole volumes: their window sum is exact and runs
    if (whole)
        for (int32_t k = lo - N > 0 ? lo - N : 0; k < lo; ++k) sv += V[k];  // the window of bar lo - 1

    // The two means run side by side a group at a time, the second a whole number of groups
    // behind, over chunks of raw values formed a stretch ahead of them while they are in the cache.
    RunningMean mean(raw, emv, N), mean2(emv, maemv, M);
    const int32_t behind = ((N > 0 ? N : 0) + 3) & ~3;
    constexpr int32_t chunk = 1024;
    constexpr int32_t range_max = 1024;
    constexpr int32_t emv_ahead = 32;  // bars: the sums and values formed ahead of the means
    constexpr int32_t emv_step = 32;   // bars formed at a time: a group of window sums
    double ranges[range_max + chunk + 4];
    for (int32_t c = lo; c < n;) {
        const int32_t e = n - c > chunk ? (c + chunk) & ~3 : n;
        const bool lanes = whole && N >= 1 && N <= range_max;
        const int32_t base = c - N + 1;  // with lanes: >= 0
        if (lanes) {
            // The ranges of the chunk's windows into a buffer, summed in lanes as the loop goes.
            const int32_t span = e - base;
            int32_t k = 0;
            for (; k + 4 <= span; k += 4) {
                fetch_ahead(H, base + k, n);
                fetch_ahead(L, base + k, n);
                store(ranges + k, load4(H + base + k) - load4(L + base + k));
            }
            for (; k < span; ++k) ranges[k] = H[base + k] - L[base + k];
        } else if (whole) {
            lane_sums<1>(c, e, N, range, keep);
        } else {
            lane_sums<2>(
                c, e, N,
                [&](int32_t k, double* t) TV_INLINE_LAMBDA {
                    t[0] = V[k];
                    t[1] = H[k] - L[k];
                },
                [&](int32_t i, const double* s) TV_INLINE_LAMBDA {
                    raw[i] = s[0];
                    emv[i] = s[1];
                });
        }
        // Whole volumes: exact sums, so four bars at a time, the changes summed across the vector,
        // one addition a group carrying the sum.
        auto volumes = [&](int32_t i, int32_t t) TV_INLINE_LAMBDA {
            for (; i < t && i < N; ++i) raw[i] = sv = sv + V[i];  // nothing leaves yet
            if (i + 4 <= t) {
                Double4 carry = splat4(sv);
                for (; i + 4 <= t; i += 4) {
                    fetch_ahead(V, i, n);
                    const Double4 p = barmath::lane_prefix(load4(V + i) - load4(V + i - N));
                    store(raw + i, carry + p);
                    carry += barmath::last_lane(p);
                }
                sv = carry[0];
            }
            for (; i < t; ++i) raw[i] = sv = sv + (V[i] - V[i - N]);
        };
        // The sums and raw values are formed a stretch ahead of the means, in the same loop, so
        // that their additions and divisions overlap the means' chains and divisions; each bar's
        // arithmetic is unchanged. The range sums of a stretch shorter than a group go window by
        // window (the floor), never again over bars whose sums the first mean has overwritten.
        int32_t formed = c;  // raw[c .. formed) hold the values
        auto form_to = [&](int32_t t) TV_INLINE_LAMBDA {
            t = t < e ? t : e;
            while (formed < t) {
                // Stretches end on a group's bar, as the means' vector loads of them begin.
                const int32_t to = e - formed > emv_step + 3 ? (formed + emv_step + 3) & ~3 : e;
                if (lanes) {
                    fresh_sums(ranges, emv + base, formed - base, to - base, N, formed - base);
                    volumes(formed, to);
                } else if (whole) {
                    volumes(formed, to);
                }
                values(formed, to);
                formed = to;
            }
        };
        int32_t g = mean.next;
        for (; g + 4 <= e; g += 4) {
            form_to(g + 4 + emv_ahead);
            mean.to_group(g);
            if (g >= behind) mean2.to_group(g - behind);
        }
        form_to(e);
        mean.to(e);
        c = e;
    }
    mean.to(n);
    mean2.to(n);
}
const auto emv_form = dispatch::choose<emv_body>();

}  // namespace

void emv_kernel(const double* H, const double* L, const double* V, double* emv, double* maemv, int32_t n,
                int32_t N, int32_t M) {
    if (n == 0) return;
    emv_form(H, L, V, emv, maemv, n, N, M);
}

}  // namespace talvex
