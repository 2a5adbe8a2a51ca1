// Kernel timings of the chip distribution and the turning-point lines.
#include <Python.h>

#include <cmath>
#include <cstring>

#include "bench/blocked_maxima.h"
#include "bench/kernel_timer.h"
#include "chips/chips_kernels.h"
#include "chips/lines_kernels.h"
#include "primitives/dispatch.h"
#include "primitives/vectors.h"

namespace {

using talvex::Double4;
using talvex::splat4;
using talvex::store;

struct Bars {
    std::vector<double> H, L, A, TR, P;
    std::vector<int64_t> V;
};

// The bars the call is timed on: bench/common.py's ohlcv(n), read from Python, so that the kernel
// alone runs on the very values of the call (the quadratic kernels' time depends on where each bar's
// range lies against the prices). Volumes truncated as numpy's cast to int64 does, the default
// average (H + L) / 2. Empty when common is not importable (then the bars below stand in).
bool call_bars(int32_t n, Bars& b) {
    PyObject* common = PyImport_ImportModule("common");
    PyObject* d = common ? PyObject_CallMethod(common, "ohlcv", "i", n) : nullptr;
    Py_XDECREF(common);
    if (!d) {
        PyErr_Clear();
        return false;
    }
    const char* keys[] = {"HIGH", "LOW", "VOL", "TURN", "CLOSE"};
    std::vector<double> cols[5];
    bool ok = true;
    for (int c = 0; c < 5 && ok; ++c) {
        PyObject* a = PyDict_GetItemString(d, keys[c]);
        Py_buffer view;
        ok = a && PyObject_GetBuffer(a, &view, PyBUF_C_CONTIGUOUS | PyBUF_FORMAT) == 0;
        if (!ok) break;
        ok = view.itemsize == 8 && view.format && std::strcmp(view.format, "d") == 0 && view.len == 8 * n;
        if (ok) cols[c].assign(static_cast<double*>(view.buf), static_cast<double*>(view.buf) + n);
        PyBuffer_Release(&view);
    }
    Py_DECREF(d);
    if (!ok) {
        PyErr_Clear();
        return false;
    }
    b.H = cols[0], b.L = cols[1], b.TR = cols[3], b.P = cols[4];
    for (int32_t i = 0; i < n; ++i) {
        b.V.push_back(static_cast<int64_t>(cols[2][i]));
        b.A.push_back((b.H[i] + b.L[i]) / 2);
    }
    return true;
}

// Otherwise bars around the random-walk closes: a spread of about 1 %, the average inside it,
// integer volumes and turnovers of about 1 %.
std::shared_ptr<Bars> bars(int32_t n) {
    auto b = std::make_shared<Bars>();
    if (call_bars(n, *b)) return b;
    auto c = bench::prices(n);
    auto v = bench::volumes(n);
    for (int32_t i = 0; i < n; ++i) {
        const double x = (*c)[i], s = 0.005 * x * (1.0 + 0.5 * std::sin(i * 0.7));
        b->H.push_back(x + s);
        b->L.push_back(x - s);
        b->A.push_back(x + 0.2 * s * std::cos(i * 1.3));
        b->V.push_back(static_cast<int64_t>((*v)[i]));
        b->TR.push_back((*v)[i] / 1e8);
        b->P.push_back(x);
    }
    return b;
}

}  // namespace

TV_BENCH(winner_kernel) {
    auto b = bars(n);
    auto out = bench::buffer(n);
    const double p = b->P.back();
    return [=] {
        talvex::winner_kernel(b->H.data(), b->L.data(), b->V.data(), b->TR.data(), b->A.data(), p, out->data(),
                              static_cast<uint32_t>(n));
    };
}

// The same with the call's checks and the default average on the way, as WINNER runs it on arrays
// read in place.
TV_BENCH(winner_checked_kernel) {
    auto b = bars(n);
    auto out = bench::buffer(n);
    const double p = b->P.back();
    return [=] {
        talvex::winner_checked_kernel(b->H.data(), b->L.data(), b->V.data(), b->TR.data(), p, out->data(),
                                      static_cast<uint32_t>(n));
    };
}

TV_BENCH(winner_series_kernel) {
    auto b = bars(n);
    auto out = bench::buffer(n);
    return [=] {
        talvex::winner_series_kernel(b->H.data(), b->L.data(), b->V.data(), b->TR.data(), b->A.data(),
                                     b->P.data(), out->data(), static_cast<uint32_t>(n));
    };
}

TV_BENCH(cost_kernel_90) {
    auto b = bars(n);
    auto out = bench::buffer(n);
    auto g = std::make_shared<std::vector<double>>(static_cast<size_t>(n), 0.9);
    return [=] {
        talvex::cost_kernel(b->H.data(), b->L.data(), b->V.data(), b->TR.data(), b->A.data(), g->data(),
                            out->data(), static_cast<uint32_t>(n), 0.01);
    };
}

// ---- the bounds of the chip distribution: the per-bar update of its state -------------------------
//
// What the definition carries from bar to bar and updates at every bar, as bare loops on the call's
// bars, with each bar's share of its chips below the price given (set up before the clock, by the
// kernels' own share function): the comparisons of the triangle and its division, where a bar's range
// holds the price, are what the kernels do on top.

namespace {

// The shares of the bars' chips below p, one a bar.
std::vector<double> shares(const Bars& b, double p) {
    const double one = 1.0;
    std::vector<double> s(b.H.size());
    for (size_t i = 0; i < s.size(); ++i)
        s[i] = talvex::winner_ratio_kernel(&b.H[i], &b.L[i], &one, 1.0, &b.A[i], p, 1);
    return s;
}

// One price: the two totals, all chips and the chips below the price, each a multiplication by the
// bar's keep (1 - turnover) and an addition on its own chain a bar, and their quotient a bar.
void one_price_update(const double* TR, const int64_t* V, const double* s, double* out, uint32_t n) noexcept {
    if (n == 0) return;
    double held = static_cast<double>(V[0]), below = held * s[0];
    out[0] = below / held;
    for (uint32_t i = 1; i < n; ++i) {
        const double keep = 1.0 - TR[i], v = static_cast<double>(V[i]);
        held = held * keep + v;
        below = below * keep + v * s[i];
        out[i] = below / held;
    }
}

// The weights of bars 0..i as they stand at bar i: the i older ones decayed by the bar's keep and
// stored, the bar's own volume set; returns their sum in ascending order (one chain of i + 1 additions).
inline double decayed_sum(double* w, const int64_t* V, const double* TR, uint32_t i) noexcept {
    const double keep = 1.0 - TR[i];
    double W = 0.0;
    for (uint32_t k = 0; k < i; ++k) W += (w[k] *= keep);
    w[i] = static_cast<double>(V[i]);
    return W + w[i];
}

// The chips below a price over the weights of bars 0..m-1, in ascending order: one chain of m additions.
inline double below_sum(const double* w, const double* s, uint32_t m) noexcept {
    double below = 0.0;
    for (uint32_t k = 0; k < m; ++k) below += w[k] * s[k];
    return below;
}

}  // namespace

// WINNER with one price.
TV_BENCH(bound_chips_one_price) {
    auto b = bars(n);
    auto s = std::make_shared<std::vector<double>>(shares(*b, b->P.back()));
    auto out = bench::buffer(n);
    return [=] { one_price_update(b->TR.data(), b->V.data(), s->data(), out->data(), static_cast<uint32_t>(n)); };
}

// WINNER with a price per bar: at every bar the decay of the older weights, the sum of all and the
// sum below the price (each weight times a given share, those at the last close): two chains of i + 1
// additions a bar. Four bars side by side, one lane each, as the kernel takes them: each lane's
// weight decayed by the keeps of its group's bars one after another (the others' lanes times 1),
// the group's own bars one lane at a time.
TV_INLINE void weights_update(const double* TR, const int64_t* V, const double* s, double* w, double* out,
                              uint32_t n) noexcept {
    uint32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const double k0 = 1.0 - TR[i], k1 = 1.0 - TR[i + 1], k2 = 1.0 - TR[i + 2], k3 = 1.0 - TR[i + 3];
        const Double4 keep0 = splat4(k0), keep1 = {1.0, k1, k1, k1}, keep2 = {1.0, 1.0, k2, k2};
        const Double4 keep3 = {1.0, 1.0, 1.0, k3};
        Double4 sum = splat4(0.0), below = sum;
        for (uint32_t k = 0; k < i; ++k) {
            const Double4 wk = ((splat4(w[k]) * keep0) * keep1 * keep2) * keep3;
            w[k] = wk[3];
            sum += wk;
            below += wk * splat4(s[k]);
        }
        const double keep[4] = {k0, k1, k2, k3};
        for (uint32_t j = 0; j < 4; ++j) {
            double wk = static_cast<double>(V[i + j]);
            for (uint32_t g = j; g < 4; ++g) {
                if (g > j) wk *= keep[g];
                sum[g] += wk;
                below[g] += wk * s[i + j];
            }
            w[i + j] = wk;
        }
        store(out + i, below / sum);
    }
    for (; i < n; ++i) {
        const double keep = 1.0 - TR[i];
        double W = 0.0, below = 0.0;
        for (uint32_t k = 0; k < i; ++k) {
            W += (w[k] *= keep);
            below += w[k] * s[k];
        }
        w[i] = static_cast<double>(V[i]);
        out[i] = (below + w[i] * s[i]) / (W + w[i]);
    }
}
const auto weights_update_form = talvex::dispatch::choose<weights_update>();

TV_BENCH(bound_chips_weights) {
    auto b = bars(n);
    auto s = std::make_shared<std::vector<double>>(shares(*b, b->P.back()));
    auto out = bench::buffer(n);
    auto w = bench::buffer(n);
    return [=] {
        weights_update_form(b->TR.data(), b->V.data(), s->data(), w->data(), out->data(), static_cast<uint32_t>(n));
    };
}

// COST with the share 90 % and the tick 0.01: at every bar the decay and the sum of all weights, then
// as many sums below a price as the bisection takes halvings of [lowest LOW, highest HIGH] down to one
// tick (counted before the clock), each a chain of i + 1 additions of a weight times its share. Four
// bars side by side as the kernel takes them: a group's weights decayed once into four lanes (kept
// in a scratch of four a bar) and summed, then as many steps as the longest of its four bisections,
// each the four bars' sums below; the tail bar by bar.
TV_INLINE void cost_update(const double* TR, const int64_t* V, const double* s, const uint32_t* steps, double* w,
                           double* lanes, double* out, uint32_t n) noexcept {
    uint32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const double keep[4] = {1.0 - TR[i], 1.0 - TR[i + 1], 1.0 - TR[i + 2], 1.0 - TR[i + 3]};
        const Double4 keep0 = splat4(keep[0]), keep1 = {1.0, keep[1], keep[1], keep[1]};
        const Double4 keep2 = {1.0, 1.0, keep[2], keep[2]}, keep3 = {1.0, 1.0, 1.0, keep[3]};
        Double4 sum = splat4(0.0);
        for (uint32_t k = 0; k < i; ++k) {
            const Double4 wk = ((splat4(w[k]) * keep0) * keep1 * keep2) * keep3;
            store(lanes + 4 * k, wk);
            w[k] = wk[3];
            sum += wk;
        }
        double own[4][4];
        for (uint32_t j = 0; j < 4; ++j) {
            double wk = static_cast<double>(V[i + j]);
            for (uint32_t g = j; g < 4; ++g) {
                if (g > j) wk *= keep[g];
                own[j][g] = wk;
                sum[g] += wk;
            }
            w[i + j] = wk;
        }
        uint32_t most = 0;
        for (uint32_t g = 0; g < 4; ++g) most = steps[i + g] > most ? steps[i + g] : most;
        Double4 r = splat4(0.0);
        for (uint32_t step = 0; step < most; ++step) {
            Double4 below = splat4(0.0);
            for (uint32_t k = 0; k < i; ++k) below += talvex::load4(lanes + 4 * k) * splat4(s[k]);
            for (uint32_t j = 0; j < 4; ++j)
                for (uint32_t g = j; g < 4; ++g) below[g] += own[j][g] * s[i + j];
            r += below / sum;
        }
        store(out + i, r);
    }
    for (; i < n; ++i) {
        const double W = decayed_sum(w, V, TR, i);
        double r = 0.0;
        for (uint32_t k = 0; k < steps[i]; ++k) r += below_sum(w, s, i + 1) / W;
        out[i] = r;
    }
}
const auto cost_update_form = talvex::dispatch::choose<cost_update>();

TV_BENCH(bound_chips_cost_90) {
    auto b = bars(n);
    auto s = std::make_shared<std::vector<double>>(shares(*b, b->P.back()));
    auto steps = std::make_shared<std::vector<uint32_t>>();
    double top = -INFINITY, bottom = INFINITY;
    for (int32_t i = 0; i < n; ++i) {
        top = std::fmax(top, b->H[i]), bottom = std::fmin(bottom, b->L[i]);
        uint32_t k = 0;
        for (double lo = bottom, hi = top; hi - lo > 0.01; ++k) hi = (lo + hi) * 0.5;
        steps->push_back(k);
    }
    auto out = bench::buffer(n);
    auto w = bench::buffer(n);
    auto lanes = bench::buffer(4 * n);
    return [=] {
        cost_update_form(b->TR.data(), b->V.data(), s->data(), steps->data(), w->data(), lanes->data(),
                         out->data(), static_cast<uint32_t>(n));
    };
}

// ---- turning points and the lines through them -----------------------------------------------------

namespace {

// The series of the turning-point rows, which bench_chips.py makes bit for bit the same: a walk
// from 10 whose steps are splitmix64 of the bar's index, the top 53 bits centred and scaled by a
// power of two (exact), summed in order. The call and the kernel then see the same points, on
// which these functions' time depends (every point costs the fit its calls of pow).
bench::Buffer walk(int32_t n) {
    auto b = std::make_shared<std::vector<double>>(static_cast<size_t>(n));
    double p = 10.0;
    for (int32_t i = 0; i < n; ++i) {
        uint64_t z = static_cast<uint64_t>(i + 1) * 0x9E3779B97F4A7C15u;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
        z ^= z >> 31;
        const double step = static_cast<double>(static_cast<int64_t>(z >> 11) - (int64_t{1} << 52)) * 0x1p-55;
        (*b)[i] = p = p + step;
    }
    return b;
}

using talvex::load4;

// The turning points of half-width h: bench::blocked_maxima over windows of P = 2h + 1 bars, with
// the combined maximum compared with the bar and written as a byte in the same loop, four bars a
// vector comparison. Its lanes stride four bars: it counts the operations, it gives no point.
TV_INLINE void points_body(const double* x, double* pre, double* suf, uint8_t* out, int32_t n, int32_t P) noexcept {
    int32_t b = bench::blocked_maxima(x, pre, suf, n, P, [x, out](int32_t i, Double4 m) TV_INLINE_LAMBDA {
        const auto beaten = m > load4(x + i);
        uint32_t packed = 0;
        for (int l = 0; l < 4; ++l) packed |= static_cast<uint32_t>(~beaten[l] & 1) << (8 * l);
        std::memcpy(out + i, &packed, 4);
    });
    for (; b < n; ++b) out[b] = 1;
}
const auto points_form = talvex::dispatch::choose<points_body>();

// The rest of a line through the c points (x, y) after its point test: the fit's calls of pow, one
// per distinct argument (pow(x, 0), pow(x, 1) and pow(x, 2) for its five sums), the R²'s two squares
// by pow, with the sums and the divisions around them; then the line at every bar, four bars a
// vector.
TV_INLINE void line_fit_body(const double* x, const double* y, int32_t c, double* out, int32_t n, double* r2) noexcept {
    double a00 = 0.0, a01 = 0.0, a11 = 0.0, b0 = 0.0, b1 = 0.0;
    for (int32_t j = 0; j < c; ++j) {
        const double p0 = std::pow(x[j], 0.0), p1 = std::pow(x[j], 1.0), p2 = std::pow(x[j], 2.0);
        a00 += p0, a01 += p1, a11 += p2, b0 += p0 * y[j], b1 += p1 * y[j];
    }
    const double slope = (b1 - (a01 * b0) / a00) / (a11 - (a01 * a01) / a00);
    const double intercept = (b0 - a01 * slope) / a00, mean = b0 / c;
    double r0 = 0.0, r1 = 0.0;
    for (int32_t j = 0; j < c; ++j) {
        r0 += std::pow(y[j] - (slope * x[j] + intercept), 2.0);
        r1 += std::pow(y[j] - mean, 2.0);
    }
    *r2 = 1.0 - r0 / r1;
    const Double4 bv = splat4(slope), av = splat4(intercept), step = splat4(4.0);
    Double4 k4 = {0.0, 1.0, 2.0, 3.0};
    int32_t i = 0;
    for (; i + 4 <= n; i += 4, k4 += step) store(out + i, k4 * bv + av);
    for (; i < n; ++i) out[i] = i * slope + intercept;
}
const auto line_fit_form = talvex::dispatch::choose<line_fit_body>();

using Points = void (*)(uint64_t, const double*, uint8_t*, uint16_t) noexcept;
using Line = double (*)(uint64_t, const double*, double*, uint16_t, double*);
using Best = talvex::BestLine (*)(uint64_t, const double*, double*, uint16_t, uint16_t);

// The points of half-width 10.
bench::Timed points(int32_t n, Points kernel) {
    auto s = walk(n);
    auto out = std::make_shared<std::vector<uint8_t>>(static_cast<size_t>(n));
    return [=] { kernel(static_cast<uint64_t>(n), s->data(), out->data(), 10); };
}

// One line through the turning points of n = 10.
bench::Timed one_line(int32_t n, Line line) {
    auto s = walk(n);
    auto out = bench::buffer(n);
    return [=] {
        double slope;
        line(static_cast<uint64_t>(n), s->data(), out->data(), 10, &slope);
    };
}

// The best of the lines for n from 2 to 59, as the call runs it.
bench::Timed best_line(int32_t n, Best best) {
    auto s = walk(n);
    auto out = bench::buffer(n);
    return [=] { best(static_cast<uint64_t>(n), s->data(), out->data(), 2, 60); };
}

}  // namespace

TV_BENCH(high_points_kernel_10) { return points(n, talvex::high_points_kernel); }
TV_BENCH(low_points_kernel_10) { return points(n, talvex::low_points_kernel); }
TV_BENCH(high_line_kernel_10) { return one_line(n, talvex::high_line_kernel); }
TV_BENCH(low_line_kernel_10) { return one_line(n, talvex::low_line_kernel); }
TV_BENCH(best_high_line_2_60) { return best_line(n, talvex::best_high_line); }
TV_BENCH(best_low_line_2_60) { return best_line(n, talvex::best_low_line); }

// The turning points of half-width H (bound_points_H), on the rows' series.
TV_BENCH_FAMILY(bound_points) {
    if (s.size() != 1 || s[0] < 1) return bench::Timed();
    const int32_t P = 2 * s[0] + 1;
    auto x = walk(n), pre = bench::buffer(2 * P + 8), suf = bench::buffer(2 * P + 8);
    auto out = std::make_shared<std::vector<uint8_t>>(static_cast<size_t>(n));
    return [=] { points_form(x->data(), pre->data(), suf->data(), out->data(), n, P); };
}

// A line through the high points of half-width H (bound_lines_H), on the rows' series: the point
// test, then the fit over the series' own points and the line, one after the other (the fit needs
// every point). The points are found by the defined scan before the clock starts.
TV_BENCH_FAMILY(bound_lines) {
    if (s.size() != 1 || s[0] < 1) return bench::Timed();
    const int32_t h = s[0], P = 2 * h + 1;
    auto x = walk(n), pre = bench::buffer(2 * P + 8), suf = bench::buffer(2 * P + 8), out = bench::buffer(n);
    auto mask = std::make_shared<std::vector<uint8_t>>(static_cast<size_t>(n));
    auto px = std::make_shared<std::vector<double>>(), py = std::make_shared<std::vector<double>>();
    for (int32_t c = 0; c < n; ++c) {
        bool point = true;
        for (int32_t j = c - h > 0 ? c - h : 0; j <= c + h && j < n && point; ++j) point = !((*x)[j] > (*x)[c]);
        if (point) px->push_back(c), py->push_back((*x)[c]);
    }
    auto r2 = std::make_shared<double>();
    return [=] {
        points_form(x->data(), pre->data(), suf->data(), mask->data(), n, P);
        line_fit_form(px->data(), py->data(), static_cast<int32_t>(px->size()), out->data(), n, r2.get());
    };
}
