// The bounds of the kernels' exact arithmetic, as bare loops of their defining operations on the
// same buffers, compiled with the kernels' flags and dispatched the same way (AVX2 where the
// processor has it). bench/README.md says which bound belongs to which function.
//
//   bound_ema_nested_K_P      K exponential averages of period P, each fed by the one before
//   bound_ema_parallel_K_P    K exponential averages of period P of the same input, side by side
//   bound_sma_nested_K_N_M    the same for ((N-M) * prev + M * x) / N
//   bound_sma_parallel_K_N_M
//   bound_dma_K               K chains of A * x + (1 - A) * prev side by side
//   bound_sums_K_P            K fresh window sums of P terms per bar, four bars per vector addition
//   bound_pass_I_IW_O_OW      one pass: I inputs of IW bytes a bar read, O outputs of OW bytes written
//   bound_extremes_S_P        S series' window extremes of P bars by blocked prefix and suffix maxima
//                             (more pairs S_P: those series one after another)
//   bound_extremes_at_S_P     the same carrying each extreme's bar, and the bars since it
//   bound_pow_E               one call of pow(x, E) a bar
//   bound_rsrs_N_M            RSRS's calls of pow: the fits of N points, then the deviations of M slopes
//   bound_ktn_N_M             KTN's four passes one after another: typical price, EMA, true range and
//                             its running mean, the band
//   bound_sumbars_F           SUMBARS's backward sums to the target F times the bar's value
//   bound_sar                 SAR's recurrence: the extreme, the accelerated step and the clamp a bar
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "bench/blocked_maxima.h"
#include "bench/kernel_timer.h"
#include "primitives/dispatch.h"
#include "primitives/vectors.h"

namespace {

using talvex::Double4;
using talvex::load4;
using talvex::splat4;
using talvex::store;

// ---- recurrence chains: one step's latency per bar, the NaN restart included -------------------

struct Ema {
    double a, b;
    double operator()(double prev, double x) const noexcept { return prev != prev ? x : (a * prev + (x + x)) / b; }
};
struct Sma {
    double w, m, d;
    double operator()(double prev, double x) const noexcept { return prev != prev ? x : (w * prev + m * x) / d; }
};
struct Dma {
    double a, r;
    double operator()(double prev, double x) const noexcept { return prev != prev ? x : a * x + r * prev; }
};

template <int K, bool Nested, class Step>
void chains(const double* x, double* out, int32_t n, Step step) noexcept {
    double e[K];
    for (int k = 0; k < K; ++k) e[k] = talvex::nan;
    for (int32_t i = 0; i < n; ++i) {
        double in = x[i];
        for (int k = 0; k < K; ++k) {
            e[k] = step(e[k], in);
            out[static_cast<size_t>(k) * n + i] = e[k];
            if (Nested) in = e[k];
        }
    }
}

template <bool Nested, class Step>
bench::Timed chain_entry(int32_t n, int32_t K, Step step) {
    auto v = bench::prices(n);
    auto out = std::make_shared<std::vector<double>>(static_cast<size_t>(n) * K, 0.0);
    using Fn = void (*)(const double*, double*, int32_t, Step) noexcept;
    static const Fn forms[] = {chains<1, Nested, Step>, chains<2, Nested, Step>, chains<3, Nested, Step>,
                               chains<4, Nested, Step>, chains<5, Nested, Step>, chains<6, Nested, Step>};
    if (K < 1 || K > 6) return bench::Timed();
    const Fn f = forms[K - 1];
    return [=] { f(v->data(), out->data(), n, step); };
}

Ema ema(int32_t P) { return {static_cast<double>(P - 1), static_cast<double>(P + 1)}; }
Sma sma(int32_t N, int32_t M) { return {static_cast<double>(N - M), static_cast<double>(M), static_cast<double>(N)}; }

// ---- fresh window sums: P vector additions for four bars, eight vectors in flight -----------------

TV_INLINE void sums_body(const double* x, double* out, int32_t n, int32_t K, int32_t P) noexcept {
    for (int32_t s = 0; s < K; ++s) {
        int32_t i = P - 1;  // the first bar with a whole window
        for (; i + 32 <= n; i += 32) {
            const double* w = x + i - (P - 1);
            Double4 a0 = splat4(0.0), a1 = a0, a2 = a0, a3 = a0, a4 = a0, a5 = a0, a6 = a0, a7 = a0;
            for (int32_t k = 0; k < P; ++k, ++w) {
                a0 += load4(w);
                a1 += load4(w + 4);
                a2 += load4(w + 8);
                a3 += load4(w + 12);
                a4 += load4(w + 16);
                a5 += load4(w + 20);
                a6 += load4(w + 24);
                a7 += load4(w + 28);
            }
            double* o = out + static_cast<size_t>(s) * n + i;
            store(o, a0), store(o + 4, a1), store(o + 8, a2), store(o + 12, a3);
            store(o + 16, a4), store(o + 20, a5), store(o + 24, a6), store(o + 28, a7);
        }
        for (; i < n; ++i) {
            double a = 0.0;
            for (int32_t k = i - P + 1; k <= i; ++k) a += x[k];
            out[static_cast<size_t>(s) * n + i] = a;
        }
    }
}
const auto sums_form = talvex::dispatch::choose<sums_body>();

// ---- one pass over the memory: every input read, every output written, nothing else -------------

// Doubles in, doubles out: the inputs' sum (each input read once) stored into every output.
template <int I, int O>
TV_INLINE void pass_doubles(const double* const* in, double* const* out, int32_t n) noexcept {
    int32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        Double4 t = load4(in[0] + i);
        for (int k = 1; k < I; ++k) t += load4(in[k] + i);
        for (int j = 0; j < O; ++j) store(out[j] + i, t);
    }
    for (; i < n; ++i) {
        double t = in[0][i];
        for (int k = 1; k < I; ++k) t += in[k][i];
        for (int j = 0; j < O; ++j) out[j][i] = t;
    }
}

// Doubles in, bytes out (a condition from series): the inputs' sum compared with zero a bar, four
// bars a vector comparison.
template <int I, int O>
TV_INLINE void pass_doubles_to_bytes(const double* const* in, uint8_t* const* out, int32_t n) noexcept {
    int32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        Double4 t = load4(in[0] + i);
        for (int k = 1; k < I; ++k) t += load4(in[k] + i);
        const auto m = t > splat4(0.0);
        uint32_t packed = 0;
        for (int b = 0; b < 4; ++b) packed |= static_cast<uint32_t>(m[b] & 1) << (8 * b);
        for (int j = 0; j < O; ++j) std::memcpy(out[j] + i, &packed, 4);
    }
    for (; i < n; ++i) {
        double t = in[0][i];
        for (int k = 1; k < I; ++k) t += in[k][i];
        for (int j = 0; j < O; ++j) out[j][i] = t > 0.0;
    }
}

// Bytes in, bytes out: eight bars a 64-bit word, the inputs' words or-ed together.
template <int I, int O>
void pass_bytes(const uint8_t* const* in, uint8_t* const* out, int32_t n) noexcept {
    int32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t t, w;
        std::memcpy(&t, in[0] + i, 8);
        for (int k = 1; k < I; ++k) std::memcpy(&w, in[k] + i, 8), t |= w;
        for (int j = 0; j < O; ++j) std::memcpy(out[j] + i, &t, 8);
    }
    for (; i < n; ++i) {
        uint8_t t = in[0][i];
        for (int k = 1; k < I; ++k) t = static_cast<uint8_t>(t | in[k][i]);
        for (int j = 0; j < O; ++j) out[j][i] = t;
    }
}

// Other widths: 32-bit integers, or bytes to doubles, as the compiler makes of a plain loop.
template <int I, int O, class In, class Out>
void pass_plain(const In* const* in, Out* const* out, int32_t n) noexcept {
    for (int32_t i = 0; i < n; ++i) {
        In t = in[0][i];
        for (int k = 1; k < I; ++k) t = static_cast<In>(t + in[k][i]);
        for (int j = 0; j < O; ++j) out[j][i] = static_cast<Out>(t);
    }
}

template <int I, int O>
void pass_doubles_base(const double* const* in, double* const* out, int32_t n) noexcept {
    pass_doubles<I, O>(in, out, n);
}
template <int I, int O>
void pass_doubles_to_bytes_base(const double* const* in, uint8_t* const* out, int32_t n) noexcept {
    pass_doubles_to_bytes<I, O>(in, out, n);
}
#if TV_DISPATCH_AVX2
template <int I, int O>
__attribute__((target("avx2"))) void pass_doubles_to_bytes_avx2(const double* const* in, uint8_t* const* out,
                                                                int32_t n) noexcept {
    pass_doubles_to_bytes<I, O>(in, out, n);
}
template <int I, int O>
__attribute__((target("avx2"))) void pass_doubles_avx2(const double* const* in, double* const* out,
                                                       int32_t n) noexcept {
    pass_doubles<I, O>(in, out, n);
}
#endif

using PassFn = void (*)(const void* const*, void* const*, int32_t);

template <int I, int O, class In, class Out>
PassFn pass_form() {
    if constexpr (sizeof(In) == 8 && sizeof(Out) == 8) {
#if TV_DISPATCH_AVX2
        if (talvex::dispatch::has_avx2())
            return [](const void* const* in, void* const* out, int32_t n) {
                pass_doubles_avx2<I, O>(reinterpret_cast<const double* const*>(in),
                                        reinterpret_cast<double* const*>(out), n);
            };
#endif
        return [](const void* const* in, void* const* out, int32_t n) {
            pass_doubles_base<I, O>(reinterpret_cast<const double* const*>(in), reinterpret_cast<double* const*>(out),
                                    n);
        };
    } else if constexpr (sizeof(In) == 8 && sizeof(Out) == 1) {
#if TV_DISPATCH_AVX2
        if (talvex::dispatch::has_avx2())
            return [](const void* const* in, void* const* out, int32_t n) {
                pass_doubles_to_bytes_avx2<I, O>(reinterpret_cast<const double* const*>(in),
                                                 reinterpret_cast<uint8_t* const*>(out), n);
            };
#endif
        return [](const void* const* in, void* const* out, int32_t n) {
            pass_doubles_to_bytes_base<I, O>(reinterpret_cast<const double* const*>(in),
                                             reinterpret_cast<uint8_t* const*>(out), n);
        };
    } else if constexpr (sizeof(In) == 1 && sizeof(Out) == 1) {
        return [](const void* const* in, void* const* out, int32_t n) {
            pass_bytes<I, O>(reinterpret_cast<const uint8_t* const*>(in), reinterpret_cast<uint8_t* const*>(out), n);
        };
    } else {
        return [](const void* const* in, void* const* out, int32_t n) {
            pass_plain<I, O, In, Out>(reinterpret_cast<const In* const*>(in), reinterpret_cast<Out* const*>(out), n);
        };
    }
}

template <class In, class Out>
PassFn pass_of(int32_t I, int32_t O) {
#define TV_PASS_O(i)                                   \
    switch (O) {                                       \
        case 1: return pass_form<i, 1, In, Out>();     \
        case 2: return pass_form<i, 2, In, Out>();     \
        case 3: return pass_form<i, 3, In, Out>();     \
        case 4: return pass_form<i, 4, In, Out>();     \
        default: return nullptr;                       \
    }
    switch (I) {
        case 1: TV_PASS_O(1)
        case 2: TV_PASS_O(2)
        case 3: TV_PASS_O(3)
        case 4: TV_PASS_O(4)
        case 5: TV_PASS_O(5)
        default: return nullptr;
    }
#undef TV_PASS_O
}

PassFn pass_for(int32_t I, int32_t IW, int32_t O, int32_t OW) {
    if (IW == 8 && OW == 8) return pass_of<double, double>(I, O);
    if (IW == 8 && OW == 4) return pass_of<double, int32_t>(I, O);
    if (IW == 8 && OW == 1) return pass_of<double, uint8_t>(I, O);
    if (IW == 1 && OW == 8) return pass_of<uint8_t, double>(I, O);
    if (IW == 1 && OW == 1) return pass_of<uint8_t, uint8_t>(I, O);
    return nullptr;
}

// ---- window extremes: a blocked method's maxima at vector width -----------------------------------

using bench::max4;

// bench::blocked_maxima, the maxima stored.
TV_INLINE void extremes_body(const double* x, double* pre, double* suf, double* out, int32_t n,
                             int32_t P) noexcept {
    int32_t b = bench::blocked_maxima(x, pre, suf, n, P, [out](int32_t i, Double4 m) TV_INLINE_LAMBDA { store(out + i, m); });
    for (; b < n; ++b) out[b] = x[b];
}
const auto extremes_form = talvex::dispatch::choose<extremes_body>();

// The same blocked method carrying the bar of each extreme, as HHVBARS and LLVBARS must: the
// forward pass takes a later bar only when strictly greater, the backward pass an earlier bar
// unless strictly smaller, and each bar's window takes the prefix's bar only when its extreme is
// strictly greater than the suffix's; the count is the bar minus that bar. Per bar: the two
// passes' maxima, their comparisons and selects of the bar, the final comparison and select, the
// subtraction: 8 operations at AVX2 width, twice the stores. Lanes stride four bars, as above.
TV_INLINE void extremes_at_body(const double* x, double* pre, double* suf, double* out, int32_t n,
                                int32_t P) noexcept {
    const int32_t B = (P + 3) / 4 * 4;
    const Double4 four = splat4(4.0);
    int32_t b = 0;
    for (; b + B <= n; b += B) {
        const int32_t cur = (b / B) & 1;
        double* pc = pre + cur * 2 * B;  // values, then bars
        double* sc = suf + cur * 2 * B;
        const double* sp = suf + (1 - cur) * 2 * B;
        Double4 e = splat4(b) + Double4{0.0, 1.0, 2.0, 3.0};
        Double4 m = load4(x + b), at = e;
        store(pc, m);
        store(pc + B, at);
        for (int32_t k = 4; k < B; k += 4) {
            e += four;
            const Double4 v = load4(x + b + k), next = max4(v, m);
            at = next > m ? e : at;
            store(pc + k, m = next);
            store(pc + B + k, at);
        }
        e = splat4(b + B - 4) + Double4{0.0, 1.0, 2.0, 3.0};
        m = load4(x + b + B - 4);
        at = e;
        store(sc + B - 4, m);
        store(sc + 2 * B - 4, at);
        for (int32_t k = B - 8; k >= 0; k -= 4) {
            e -= four;
            const Double4 v = load4(x + b + k), next = max4(m, v);
            at = v == next ? e : at;
            store(sc + k, m = next);
            store(sc + B + k, at);
        }
        if (b > 0) {
            e = splat4(b) + Double4{0.0, 1.0, 2.0, 3.0};
            for (int32_t k = 0; k < B; k += 4, e += four) {
                const Double4 p = load4(pc + k), s = load4(sp + k);
                store(out + b + k, e - (p > s ? load4(pc + B + k) : load4(sp + B + k)));
            }
        }
    }
    for (; b < n; ++b) out[b] = x[b];
}
const auto extremes_at_form = talvex::dispatch::choose<extremes_at_body>();

// ---- calls of pow: the function's own calls, with its exponents ----------------------------------

void pow_calls(const double* x, double* out, int32_t n, double e) noexcept {
    for (int32_t i = 0; i < n; ++i) out[i] = x[i] != x[i] ? talvex::nan : std::pow(x[i], e);
}

// RSRS: per bar the fit's sums of pow(x, 0), pow(x, 1) twice, pow(x, 2), pow(x, 0) * y and
// pow(x, 1) * y, and the R²'s two squares by pow, over N points (8 N calls); then per bar from the
// first whole M-window the M squared deviations of the slopes and the square root, by pow (M + 1
// calls). The two passes one after the other, as defined, with the sums and the few divisions a bar
// around the calls; nothing when the series is too short for one score.
void rsrs_calls(const double* lo, const double* hi, double* beta, double* out, int32_t n, int32_t N,
                int32_t M) noexcept {
    if (n - M < N - 1) return;  // no bar gets a score, so no fit bears on the result
    for (int32_t e = N - 1; e < n; ++e) {
        const double* x = lo + (e - N + 1);
        const double* y = hi + (e - N + 1);
        double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0, b0 = 0.0, b1 = 0.0, r0 = 0.0, r1 = 0.0;
        for (int32_t j = 0; j < N; ++j) s0 += std::pow(x[j], 0.0);
        for (int32_t j = 0; j < N; ++j) s1 += std::pow(x[j], 1.0);
        for (int32_t j = 0; j < N; ++j) s2 += std::pow(x[j], 1.0);
        for (int32_t j = 0; j < N; ++j) s3 += std::pow(x[j], 2.0);
        for (int32_t j = 0; j < N; ++j) b0 += std::pow(x[j], 0.0) * y[j];
        for (int32_t j = 0; j < N; ++j) b1 += std::pow(x[j], 1.0) * y[j];
        const double slope = (b1 - (s2 * b0) / s0) / (s3 - (s1 * s2) / s0);
        const double intercept = (b0 - s1 * slope) / s0, mean = b0 / N;
        for (int32_t j = 0; j < N; ++j) {
            r0 += std::pow(y[j] - (slope * x[j] + intercept), 2.0);
            r1 += std::pow(y[j] - mean, 2.0);
        }
        beta[e] = slope;
        out[e] = 1.0 - r0 / r1;
    }
    double sum = 0.0;
    for (int32_t t = N - 1; t < N + M - 2 && t < n; ++t) sum += beta[t];
    for (int32_t k = N + M - 2; k < n; ++k) {
        sum += beta[k];
        const double mean = sum / M;
        double tot = 0.0;
        for (int32_t t = k - M + 1; t <= k; ++t) tot += std::pow(beta[t] - mean, 2.0);
        out[k] *= (beta[k] - mean) / std::pow(tot / M, 0.5);
        sum -= beta[k - M + 1];
    }
}

// ---- KTN: four passes over the whole series, one after another, as defined --------------------------

TV_INLINE void ktn_typical_pass(const double* c, const double* h, const double* l, double* typ,
                                int32_t n) noexcept {
    int32_t i = 0;
    for (; i + 4 <= n; i += 4) store(typ + i, ((load4(h + i) + load4(l + i)) + load4(c + i)) / 3.0);
    for (; i < n; ++i) typ[i] = ((h[i] + l[i]) + c[i]) / 3.0;
}
// The true range a bar at vector width, then its running sum's chain (one addition of the new and the
// old range a bar) and the division by the period.
TV_INLINE void ktn_range_pass(const double* c, const double* h, const double* l, double* tr, double* atr,
                              int32_t n, int32_t M) noexcept {
    tr[0] = h[0] - l[0];
    int32_t i = 1;
    for (; i + 4 <= n; i += 4) {
        const Double4 pc = load4(c + i - 1), hi = load4(h + i), lo = load4(l + i);
        Double4 a = pc - hi, b = hi - lo, d = pc - lo;
        a = a < splat4(0.0) ? -a : a;
        d = d < splat4(0.0) ? -d : d;
        store(tr + i, max4(d, max4(a, b)));
    }
    for (; i < n; ++i) tr[i] = h[i] - l[i];
    double s = 0.0;
    for (int32_t k = 0; k < M && k < n; ++k) s += tr[k];
    for (int32_t k = M; k < n; ++k) {
        s += tr[k] - tr[k - M];
        atr[k] = s / M;
    }
}
TV_INLINE void ktn_band_pass(const double* mid, const double* atr, double* up, double* down, int32_t n) noexcept {
    int32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const Double4 m = load4(mid + i), a = load4(atr + i);
        store(up + i, (a + a) + m);
        store(down + i, m - (a + a));
    }
    for (; i < n; ++i) up[i] = (atr[i] + atr[i]) + mid[i], down[i] = mid[i] - (atr[i] + atr[i]);
}
const auto ktn_typical_form = talvex::dispatch::choose<ktn_typical_pass>();
const auto ktn_range_form = talvex::dispatch::choose<ktn_range_pass>();
const auto ktn_band_form = talvex::dispatch::choose<ktn_band_pass>();

// ---- SUMBARS: the backward sums of four bars side by side until all four reach their targets -------

TV_INLINE void sumbars_body(const double* x, const double* target, int32_t* out, int32_t n) noexcept {
    int32_t i = 1;
    for (; i + 4 <= n; i += 4) {
        const Double4 t = load4(target + i);
        Double4 sum = splat4(0.0), count = splat4(0.0);
        for (int32_t k = 0; k < i; ++k) {
            sum += load4(x + i - k);
            const auto open = sum < t;
            count += open ? splat4(1.0) : splat4(0.0);
            if (!(open[0] | open[1] | open[2] | open[3])) break;
        }
        for (int m = 0; m < 4; ++m) out[i + m] = static_cast<int32_t>(count[m]) + 1;
    }
    for (; i < n; ++i) out[i] = 0;
}
const auto sumbars_form = talvex::dispatch::choose<sumbars_body>();

// ---- SAR: the defined step a bar, on series without NaN -------------------------------------------

inline double lower(double a, double b) { return a < b ? a : b; }
inline double higher(double a, double b) { return a > b ? a : b; }

void sar_steps(const double* H, const double* L, double* out, int32_t n) noexcept {
    const double af0 = 0.02, afstep = 0.02, afmax = 0.2;
    bool rising = true;
    double ep = H[0], af = af0, prev = L[0];
    for (int32_t i = 1; i < n; ++i) {
        const double hi = H[i], lo = L[i];
        double sar;
        if (rising) {
            const talvex::Mask extreme = talvex::gt(hi, ep);
            af = talvex::choose(extreme, lower(af + afstep, afmax), af);
            ep = talvex::choose(extreme, hi, ep);
            const double u = (ep - prev) * af + prev;
            const double w = lower(lower(L[i - 1], lo), u);
            sar = prev > w ? prev : w;
            if (sar > lo) {
                sar = H[i - 1] == ep ? ep : ep + (lo - ep) * af0;
                rising = false, ep = lo, af = af0;
            }
        } else {
            const talvex::Mask extreme = talvex::gt(ep, lo);
            af = talvex::choose(extreme, lower(af + afstep, afmax), af);
            ep = talvex::choose(extreme, lo, ep);
            const double u = (ep - prev) * af + prev;
            const double x = higher(higher(H[i - 1], hi), u);
            sar = x > prev ? prev : x;
            if (hi > sar) {
                sar = lower(lo, L[i - 1]);
                rising = true, ep = hi, af = af0;
            }
        }
        out[i] = prev = sar;
    }
}

// Bars shaped as bench/kernels_momentum.cpp makes them: a high and a low a random spread outside.
struct HighLow {
    bench::Buffer c, h, l;
};
HighLow high_low(int32_t n) {
    HighLow b{bench::prices(n), bench::buffer(n), bench::buffer(n)};
    auto spread = bench::prices(n, 7);
    for (int32_t i = 0; i < n; ++i) {
        const double s = std::fabs((*spread)[i] - 10.0) * 0.01 * (*b.c)[i] + 1e-3;
        (*b.h)[i] = (*b.c)[i] + s;
        (*b.l)[i] = (*b.c)[i] - s;
    }
    return b;
}

}  // namespace

TV_BENCH_FAMILY(bound_ema_nested) {
    return s.size() == 2 ? chain_entry<true>(n, s[0], ema(s[1])) : bench::Timed();
}
TV_BENCH_FAMILY(bound_ema_parallel) {
    return s.size() == 2 ? chain_entry<false>(n, s[0], ema(s[1])) : bench::Timed();
}
TV_BENCH_FAMILY(bound_sma_nested) {
    return s.size() == 3 ? chain_entry<true>(n, s[0], sma(s[1], s[2])) : bench::Timed();
}
TV_BENCH_FAMILY(bound_sma_parallel) {
    return s.size() == 3 ? chain_entry<false>(n, s[0], sma(s[1], s[2])) : bench::Timed();
}
TV_BENCH_FAMILY(bound_dma) {
    return s.size() == 1 ? chain_entry<false>(n, s[0], Dma{0.1, 0.9}) : bench::Timed();
}

TV_BENCH_FAMILY(bound_sums) {
    if (s.size() != 2 || s[0] < 1 || s[1] < 1) return bench::Timed();
    const int32_t K = s[0], P = s[1];
    auto v = bench::prices(n);
    auto out = std::make_shared<std::vector<double>>(static_cast<size_t>(n) * K, 0.0);
    return [=] { sums_form(v->data(), out->data(), n, K, P); };
}

TV_BENCH_FAMILY(bound_pass) {
    if (s.size() != 4) return bench::Timed();
    const PassFn f = pass_for(s[0], s[1], s[2], s[3]);
    if (!f) return bench::Timed();
    // Each array its own allocation, filled with prices (or their low byte), touched.
    auto arrays = std::make_shared<std::vector<std::vector<uint8_t>>>();
    auto p = bench::prices(n);
    for (int32_t k = 0; k < s[0] + s[2]; ++k) {
        const int32_t w = k < s[0] ? s[1] : s[3];
        std::vector<uint8_t> a(static_cast<size_t>(n) * w);
        for (int32_t i = 0; i < n; ++i) {
            if (w == 8) std::memcpy(&a[static_cast<size_t>(i) * 8], &(*p)[i], 8);
            else if (w == 1) a[i] = (*p)[i] > 10.0;
        }
        arrays->push_back(std::move(a));
    }
    auto in = std::make_shared<std::vector<const void*>>();
    auto out = std::make_shared<std::vector<void*>>();
    for (int32_t k = 0; k < s[0]; ++k) in->push_back((*arrays)[k].data());
    for (int32_t k = 0; k < s[2]; ++k) out->push_back((*arrays)[s[0] + k].data());
    return [arrays, in, out, f, n] { f(in->data(), out->data(), n); };
}

// bound_extremes_S_P, or with more pairs (bound_extremes_2_10_2_6: two series with windows of 10
// bars, then two with windows of 6), one series after another.
TV_BENCH_FAMILY(bound_extremes) {
    if (s.empty() || s.size() % 2 != 0) return bench::Timed();
    std::vector<std::pair<bench::Buffer, int32_t>> in;
    int32_t most = 1;
    for (size_t q = 0; q < s.size(); q += 2) {
        if (s[q] < 1 || s[q + 1] < 1) return bench::Timed();
        for (int32_t k = 0; k < s[q]; ++k) in.emplace_back(bench::prices(n, 1 + in.size()), s[q + 1]);
        most = s[q + 1] > most ? s[q + 1] : most;
    }
    auto pre = bench::buffer(2 * most + 8), suf = bench::buffer(2 * most + 8), out = bench::buffer(n);
    return [=] {
        for (const auto& x : in) extremes_form(x.first->data(), pre->data(), suf->data(), out->data(), n, x.second);
    };
}

TV_BENCH_FAMILY(bound_extremes_at) {
    if (s.size() != 2 || s[0] < 1 || s[1] < 1) return bench::Timed();
    const int32_t S = s[0], P = s[1];
    std::vector<bench::Buffer> in;
    for (int32_t k = 0; k < S; ++k) in.push_back(bench::prices(n, 1 + k));
    auto pre = bench::buffer(4 * P + 16), suf = bench::buffer(4 * P + 16), out = bench::buffer(n);
    return [=] {
        for (const auto& x : in) extremes_at_form(x->data(), pre->data(), suf->data(), out->data(), n, P);
    };
}

TV_BENCH_FAMILY(bound_pow) {
    if (s.size() != 1) return bench::Timed();
    const double e = s[0];
    auto v = bench::prices(n), out = bench::buffer(n);
    return [=] { pow_calls(v->data(), out->data(), n, e); };
}

TV_BENCH_FAMILY(bound_rsrs) {
    if (s.size() != 2 || s[0] < 1 || s[1] < 1) return bench::Timed();
    const int32_t N = s[0], M = s[1];
    auto b = high_low(n);
    auto beta = bench::buffer(n), out = bench::buffer(n);
    return [=] { rsrs_calls(b.l->data(), b.h->data(), beta->data(), out->data(), n, N, M); };
}

TV_BENCH_FAMILY(bound_ktn) {
    if (s.size() != 2 || s[0] < 1 || s[1] < 1) return bench::Timed();
    const int32_t N = s[0], M = s[1];
    auto b = high_low(n);
    // The definition's three scratch series (typical price, true range, its mean) and three results.
    auto typ = bench::buffer(n), tr = bench::buffer(n), atr = bench::buffer(n);
    auto mid = bench::buffer(n), up = bench::buffer(n), down = bench::buffer(n);
    using Chain = void (*)(const double*, double*, int32_t, Ema) noexcept;
    const Chain ema_chain = chains<1, true, Ema>;
    const Ema step = ema(N);
    return [=] {
        ktn_typical_form(b.c->data(), b.h->data(), b.l->data(), typ->data(), n);
        ema_chain(typ->data(), mid->data(), n, step);
        ktn_range_form(b.c->data(), b.h->data(), b.l->data(), tr->data(), atr->data(), n, M);
        ktn_band_form(mid->data(), atr->data(), up->data(), down->data(), n);
    };
}

TV_BENCH_FAMILY(bound_sumbars) {
    if (s.size() != 1) return bench::Timed();
    auto v = bench::prices(n), target = bench::buffer(n);
    for (int32_t i = 0; i < n; ++i) (*target)[i] = s[0] * (*v)[i];
    auto out = std::make_shared<std::vector<int32_t>>(static_cast<size_t>(n) + 4, 0);
    return [=] { sumbars_form(v->data(), target->data(), out->data(), n); };
}

TV_BENCH(bound_sar) {
    auto b = high_low(n);
    auto out = bench::buffer(n);
    return [=] { sar_steps(b.h->data(), b.l->data(), out->data(), n); };
}
