// Momentum and volume kernels: MTM, ROC, PSY, VR, OBV and EMV, each a value series and its mean,
// following the defined arithmetic bit for bit.
#include <cmath>
#include <limits>

#include "indicators/momentum_kernels.h"
#include "indicators/running_mean.h"
#include "primitives/bar_math.h"
#include "primitives/window_sums.h"
#include "primitives/kernels.h"
#include "primitives/vectors.h"

namespace talvex {

// A lambda inlined into its caller, so compiled with it.
#define TV_LAMBDA __attribute__((always_inline))

namespace {

// MTM, ROC and PSY are compiled for AVX2 and for the baseline (primitives/dispatch.h): their groups
// of four bars are then single vector operations.
TV_INLINE void mtm_body(const double* C, double* mom, double* mean, int32_t n, int32_t N, int32_t M) noexcept {
    // The lag is the bar count since the first close that is a number, capped at N; that count is
    // i - f, so no array of counts is needed. The momentum is formed a group ahead of its mean.
    int32_t f = 0;
    while (f < n && std::isnan(C[f])) ++f;
    const int32_t steady = N < n - f ? f + N : n;  // from here on the lag is N
    mean_of_filled(mom, mean, n, M, [&](int32_t i) TV_LAMBDA {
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
    mean_of_filled(roc, maroc, n, M, [&](int32_t i) TV_LAMBDA {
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
    auto counted = [&](int32_t k) TV_LAMBDA {
        const int32_t out = k - N;  // the change that leaves the window (N = 0: bar k itself)
        const double left = out >= 1 ? keep_if(gt(C[out], C[out - 1]), 1.0) : 0.0;
        count = count + (keep_if(gt(C[k], C[k - 1]), 1.0) - left);
        return count;
    };
    const Double4 one = splat4(1.0), zero = splat4(0.0);
    mean_of_filled(psy, psyma, n, M, [&](int32_t i) TV_LAMBDA {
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

void vr_kernel(const double* C, const double* V, double* vr, double* mavr, int32_t n, int32_t N, int32_t M) {
    if (n == 0) return;
    vr[0] = nan;
    auto ratio = [&](int32_t i, const double* s) {  // s: rise, same, fall
        const double den = (s[2] + s[2]) + s[1];
        // Only a zero denominator is caught; a NaN one gives NaN through the arithmetic.
        vr[i] = den == 0.0 ? nan : (((s[0] + s[0]) + s[1]) * 100.0) / den;
    };
    auto split = [&](int32_t k, double* t) {
        const Mask up = gt(C[k], C[k - 1]), same = eq(C[k], C[k - 1]);
        t[0] = keep_if(up, V[k]);
        t[1] = keep_if(same, V[k]);         // never together with up
        t[2] = keep_if(~(up | same), V[k]);  // lower, or either close NaN
    };
    if (integral(V + 1, n - 1, exact_bound(N))) {
        // Whole volumes (the usual case): the three sums are exact, so they run.
        // Locals keep the running sums in registers; each bar adds (entering - leaving), one
        // dependent addition per sum and bar.
        double rise = 0.0, same = 0.0, fall = 0.0;
        for (int32_t i = 1; i < n; ++i) {
            double t[3], o[3] = {0.0, 0.0, 0.0};
            split(i, t);
            if (i - N >= 1) split(i - N, o);  // the change that leaves the window (N = 0: bar i itself)
            rise += t[0] - o[0];
            same += t[1] - o[1];
            fall += t[2] - o[2];
            const double s[3] = {rise, same, fall};
            ratio(i, s);
        }
    } else {
        // Bars 1 .. N-1 see the changes from bar 1 on: each window extends the one before by a bar.
        const int32_t full = N > 1 ? N : 1;
        double s[3] = {0.0, 0.0, 0.0};
        for (int32_t i = 1; i < full && i < n; ++i) {
            double t[3];
            split(i, t);
            for (int j = 0; j < 3; ++j) s[j] += t[j];
            ratio(i, s);
        }
        lane_sums<3>(full < n ? full : n, n, N, split, ratio);
    }

    const double dM = static_cast<double>(M);
    mavr[0] = nan;
    const int32_t first = M - 1 > 1 ? M - 1 : 1;
    for (int32_t i = 1; i < first && i < n; ++i) mavr[i] = nan;
    lane_sums<1>(first < n ? first : n, n, M, [&](int32_t k, double* t) { t[0] = vr[k]; },
                 [&](int32_t i, const double* sum) { mavr[i] = sum[0] / dM; });
}

void obv_kernel(const double* C, const double* V, double* obv, double* maobv, int32_t n, int32_t N) noexcept {
    if (n == 0) return;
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
    for (int32_t i = 1; i < n; ++i) {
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
    }
    if (!exact)
        lane_sums<1>(first < n ? first : n, n, N, [&](int32_t k, double* t) { t[0] = obv[k]; },
                     [&](int32_t i, const double* s) { maobv[i] = s[0] / dN; });
    obv[0] = nan;
}

void emv_kernel(const double* H, const double* L, const double* V, double* emv, double* maemv, int32_t n,
                int32_t N, int32_t M) {
    if (n == 0) return;
    // The raw values live in maemv until the mean of emv overwrites them, N bars and more behind
    // the first mean, which still reads them. Before the raw values, raw holds the window sums of
    // the volumes and emv those of the ranges.
    double* raw = maemv;
    raw[0] = nan;
    const int32_t first = N - 1 > 1 ? N - 1 : 1;
    for (int32_t i = 1; i < first && i < n; ++i) raw[i] = nan;
    const int32_t lo = first < n ? first : n;
    const double dN = static_cast<double>(N);
    auto value = [&](int32_t i, double sv, double sr) TV_LAMBDA {
        const double volr = (sv / dN) / V[i];
        const double rng = sr / dN;
        const double x = L[i] + H[i];
        raw[i] = ((((x - H[i - 1]) - L[i - 1]) * 100.0) / x) * volr * (H[i] - L[i]) / rng;
    };
    const Double4 vN = splat4(dN), hundred = splat4(100.0);
    auto values = [&](int32_t i, int32_t e) TV_LAMBDA {  // raw[i .. e-1] from the sums
        for (; i + 4 <= e; i += 4) {
            const Double4 h = load4(H + i), l = load4(L + i);
            const Double4 volr = (load4(raw + i) / vN) / load4(V + i);
            const Double4 rng = load4(emv + i) / vN;
            const Double4 x = l + h;
            store(raw + i, ((((x - load4(H + i - 1)) - load4(L + i - 1)) * hundred) / x) * volr * (h - l) / rng);
        }
        for (; i < e; ++i) value(i, raw[i], emv[i]);
    };
    auto range = [&](int32_t k, double* t) TV_LAMBDA { t[0] = H[k] - L[k]; };
    auto keep = [&](int32_t i, const double* s) TV_LAMBDA { emv[i] = s[0]; };
    const bool whole = integral(V, n, exact_bound(N));
    double sv = 0.0;  // whole volumes: their window sum is exact and runs
    if (whole)
        for (int32_t k = lo - N > 0 ? lo - N : 0; k < lo; ++k) sv += V[k];  // the window of bar lo - 1

    // The two means run side by side a group at a time, the second a whole number of groups
    // behind, over chunks of raw values formed just before them while they are in the cache.
    RunningMean mean(raw, emv, N), mean2(emv, maemv, M);
    const int32_t behind = ((N > 0 ? N : 0) + 3) & ~3;
    constexpr int32_t chunk = 1024;
    for (int32_t c = lo; c < n;) {
        const int32_t e = n - c > chunk ? (c + chunk) & ~3 : n;
        if (whole) {
            lane_sums<1>(c, e, N, range, keep);
            for (int32_t i = c; i < e; ++i) {
                sv += V[i] - (i - N >= 0 ? V[i - N] : 0.0);
                raw[i] = sv;
            }
        } else {
            lane_sums<2>(
                c, e, N,
                [&](int32_t k, double* t) TV_LAMBDA {
                    t[0] = V[k];
                    t[1] = H[k] - L[k];
                },
                [&](int32_t i, const double* s) TV_LAMBDA {
                    raw[i] = s[0];
                    emv[i] = s[1];
                });
        }
        values(c, e);
        int32_t g = mean.next;
        for (; g + 4 <= e; g += 4) {
            mean.to(g + 4);
            if (g + 4 - behind > mean2.next) mean2.to(g + 4 - behind);
        }
        mean.to(e);
        c = e;
    }
    mean.to(n);
    mean2.to(n);
}

}  // namespace talvex
