// Kernel timings of the chip distribution and the turning-point lines.
#include <cmath>
#include <cstring>

#include "bench/kernel_timer.h"
#include "chips/chips_kernels.h"
#include "chips/lines_kernels.h"
#include "primitives/dispatch.h"
#include "primitives/vectors.h"

namespace {

// Bars around the random-walk closes: a spread of about 1 %, the average inside it, integer volumes
// and turnovers of about 1 %.
struct Bars {
    std::vector<double> H, L, A, TR, P;
    std::vector<int64_t> V;
};

std::shared_ptr<Bars> bars(int32_t n) {
    auto c = bench::prices(n);
    auto v = bench::volumes(n);
    auto b = std::make_shared<Bars>();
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

using talvex::Double4;
using talvex::load4;
using talvex::splat4;
using talvex::store;

// The turning points of half-width h: the blocked method of bound_extremes (bench/bounds.cpp), three
// maxima a bar over windows of P = 2h + 1 bars, with the combined maximum compared with the bar and
// written as a byte in the same loop, four bars a vector comparison. Its lanes stride four bars, as
// there: it counts the operations, it gives no point.
TV_INLINE void points_body(const double* x, double* pre, double* suf, uint8_t* out, int32_t n, int32_t P) noexcept {
    const auto max4 = [](Double4 a, Double4 b) { return a > b ? a : b; };
    const int32_t B = (P + 3) / 4 * 4;
    int32_t b = 0;
    for (; b + B <= n; b += B) {
        const int32_t cur = (b / B) & 1;
        double* pc = pre + cur * B;
        double* sc = suf + cur * B;
        const double* sp = suf + (1 - cur) * B;
        Double4 m = load4(x + b);
        store(pc, m);
        for (int32_t k = 4; k < B; k += 4) store(pc + k, m = max4(m, load4(x + b + k)));
        m = load4(x + b + B - 4);
        store(sc + B - 4, m);
        for (int32_t k = B - 8; k >= 0; k -= 4) store(sc + k, m = max4(m, load4(x + b + k)));
        if (b > 0)
            for (int32_t k = 0; k < B; k += 4) {
                const auto beaten = max4(load4(sp + k), load4(pc + k)) > load4(x + b + k);
                uint32_t packed = 0;
                for (int l = 0; l < 4; ++l) packed |= static_cast<uint32_t>(~beaten[l] & 1) << (8 * l);
                std::memcpy(out + b + k, &packed, 4);
            }
    }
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
