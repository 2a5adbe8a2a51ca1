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
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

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

// Other widths: bytes (conditions) or 32-bit integers, as the compiler makes of a plain loop.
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
#if TV_DISPATCH_AVX2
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
