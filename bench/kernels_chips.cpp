// Kernel timings of the chip distribution and the turning-point lines.
#include <cmath>

#include "bench/kernel_timer.h"
#include "chips/chips_kernels.h"
#include "chips/lines_kernels.h"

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

TV_BENCH(high_points_kernel_10) {
    auto s = bench::prices(n);
    auto out = std::make_shared<std::vector<uint8_t>>(static_cast<size_t>(n));
    return [=] { talvex::high_points_kernel(static_cast<uint64_t>(n), s->data(), out->data(), 10); };
}

namespace {

using Line = double (*)(uint64_t, const double*, double*, uint16_t, double*);
using Best = talvex::BestLine (*)(uint64_t, const double*, double*, uint16_t, uint16_t);

// One line through the turning points of n = 10.
bench::Timed one_line(int32_t n, Line line) {
    auto s = bench::prices(n);
    auto out = bench::buffer(n);
    return [=] {
        double slope;
        line(static_cast<uint64_t>(n), s->data(), out->data(), 10, &slope);
    };
}

// The best of the lines for n from 2 to 59, as the call runs it.
bench::Timed best_line(int32_t n, Best best) {
    auto s = bench::prices(n);
    auto out = bench::buffer(n);
    return [=] { best(static_cast<uint64_t>(n), s->data(), out->data(), 2, 60); };
}

}  // namespace

TV_BENCH(best_high_line_2_60) { return best_line(n, talvex::best_high_line); }
TV_BENCH(best_low_line_2_60) { return best_line(n, talvex::best_low_line); }
TV_BENCH(high_line_kernel_10) { return one_line(n, talvex::high_line_kernel); }
TV_BENCH(low_line_kernel_10) { return one_line(n, talvex::low_line_kernel); }

TV_BENCH(low_points_kernel_10) {
    auto s = bench::prices(n);
    auto out = std::make_shared<std::vector<uint8_t>>(static_cast<size_t>(n));
    return [=] { talvex::low_points_kernel(static_cast<uint64_t>(n), s->data(), out->data(), 10); };
}
