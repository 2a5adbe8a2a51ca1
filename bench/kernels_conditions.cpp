// Kernel timings of the condition windows, bar counts and crosses.
#include <memory>
#include <utility>
#include <vector>

#include "bench/kernel_timer.h"
#include "primitives/barcount_kernels.h"
#include "primitives/conditions_kernels.h"
#include "primitives/crosses_kernels.h"
#include "primitives/kernels.h"

namespace {
using Bools = std::shared_ptr<std::vector<uint8_t>>;
using Ints = std::shared_ptr<std::vector<int32_t>>;

// Rising bars of the price walk: a condition true about half the time.
Bools rises(int32_t n) {
    auto p = bench::prices(n);
    auto b = std::make_shared<std::vector<uint8_t>>(static_cast<size_t>(n), 0);
    for (int32_t i = 1; i < n; ++i) (*b)[i] = (*p)[i] > (*p)[i - 1];
    return b;
}
// The same condition as the 0/1 doubles that the calls pass on.
bench::Buffer rise_values(int32_t n) {
    auto c = rises(n);
    auto b = bench::buffer(n);
    for (int32_t i = 0; i < n; ++i) (*b)[i] = (*c)[i];
    return b;
}
// The condition as the calls hand a float64 series to the kernels: its values, tested as read
// (form A), or cast to bool (form B, BACKSET).
talvex::Condition values(const bench::Buffer& x) { return talvex::Condition::of_values(x->data()); }
talvex::Condition cast(const bench::Buffer& x) { return talvex::Condition::of_cast(x->data()); }
Bools bools(int32_t n) { return std::make_shared<std::vector<uint8_t>>(static_cast<size_t>(n), 0); }
std::shared_ptr<std::vector<int32_t>> ints(int32_t n) {
    return std::make_shared<std::vector<int32_t>>(static_cast<size_t>(n), 0);
}
}  // namespace

#define WINDOWED(kernel, P, call)                                        \
    TV_BENCH(kernel##_##P) {                                             \
        auto c = rises(n);                                               \
        auto v = bench::prices(n);                                       \
        auto cv = rise_values(n);                                        \
        auto ob = bools(n);                                              \
        auto of = bench::buffer(n);                                      \
        (void)c; (void)v; (void)cv; (void)ob; (void)of;                  \
        return [=] { call; };                                            \
    }

#define PERIODS(kernel, call_of_P) \
    WINDOWED(kernel, 5, call_of_P(5)) WINDOWED(kernel, 20, call_of_P(20)) WINDOWED(kernel, 250, call_of_P(250))

#define COUNT_CALL(P) talvex::count_kernel(cv->data(), of->data(), n, P)
#define EXIST_CALL(P) talvex::exist_kernel(values(cv), ob->data(), n, P)
#define EVERY_CALL(P) talvex::every_kernel_fixed(values(cv), ob->data(), n, P)
#define BACKSET_CALL(P) talvex::backset_kernel_fixed(cast(cv), ob->data(), n, P)
#define BARSSINCEN_CALL(P) talvex::barssincen_kernel(values(cv), of->data(), n, P)
#define LLVBARS_CALL(P) talvex::llvbars_kernel(v->data(), of->data(), n, P)
#define HHVBARS_CALL(P) talvex::hhvbars_kernel(v->data(), of->data(), n, P)
#define LONGCROSS_CALL(P) talvex::longcross_kernel_fixed(v->data(), 1, of->data(), 0, ob->data(), n, P)
#define FILTER_CALL(P) talvex::filter_kernel_fixed(values(cv), ob->data(), n, P)
#define LAST_CALL(P) talvex::last_kernel(values(cv), ob->data(), n, P, 1)

PERIODS(count_kernel, COUNT_CALL)
PERIODS(exist_kernel, EXIST_CALL)
PERIODS(every_kernel, EVERY_CALL)
PERIODS(backset_kernel, BACKSET_CALL)
PERIODS(barssincen_kernel, BARSSINCEN_CALL)
PERIODS(llvbars_kernel, LLVBARS_CALL)
PERIODS(hhvbars_kernel, HHVBARS_CALL)
PERIODS(longcross_kernel, LONGCROSS_CALL)
PERIODS(filter_kernel, FILTER_CALL)
PERIODS(last_kernel, LAST_CALL)

TV_BENCH(between_kernel) {
    auto a = bench::prices(n, 1), b = bench::prices(n, 2), c = bench::prices(n, 3);
    auto out = bools(n);
    return [=] { talvex::between_kernel(a->data(), b->data(), c->data(), out->data(), n); };
}

TV_BENCH(valuewhen_kernel) {
    auto c = rise_values(n);
    auto v = bench::prices(n);
    auto out = bench::buffer(n);
    return [=] { talvex::valuewhen_kernel(values(c), v->data(), out->data(), n); };
}

TV_BENCH(barslast_kernel) {
    auto c = rise_values(n);
    auto out = bench::buffer(n);
    return [=] { talvex::barslast_kernel(values(c), out->data(), n); };
}

TV_BENCH(barslastcount_kernel) {
    auto c = rise_values(n);
    auto out = bench::buffer(n);
    return [=] { talvex::barslastcount_kernel(values(c), out->data(), n); };
}

// The same kernels on a numpy bool condition, read in place.
TV_BENCH(exist_kernel_bools_20) {
    auto c = rises(n);
    auto out = bools(n);
    return [=] { talvex::exist_kernel(talvex::Condition::of(c->data()), out->data(), n, 20); };
}

TV_BENCH(barslast_kernel_bools) {
    auto c = rises(n);
    auto out = bench::buffer(n);
    return [=] { talvex::barslast_kernel(talvex::Condition::of(c->data()), out->data(), n); };
}

TV_BENCH(barscount_kernel) {
    auto v = bench::prices(n);
    auto out = bench::buffer(n);
    return [=] { talvex::barscount_kernel(v->data(), out->data(), n); };
}

// SUMBARS: per-bar targets of 5 and 50 times the bar's price, reached after about 5 and 50 bars
// (a fixed target would take the whole history where the random walk has drifted low).
#define SUMBARS_BENCH(K)                                                          \
    TV_BENCH(sumbars_kernel_##K) {                                                \
        auto v = bench::prices(n);                                                \
        auto t = bench::buffer(n);                                                \
        for (int32_t i = 0; i < n; ++i) (*t)[i] = K * (*v)[i];                    \
        auto out = ints(n);                                                       \
        return [=] { talvex::sumbars_kernel(v->data(), out->data(), n, t->data()); }; \
    }
SUMBARS_BENCH(5)
SUMBARS_BENCH(50)

// LONGCROSS of two series (CLOSE against OPEN-like prices), the case of the Python benchmark.
TV_BENCH(longcross_kernel_series_20) {
    auto a = bench::prices(n, 1);
    auto b = bench::prices(n, 1);
    auto noise = bench::prices(n, 7);  // a walk of its own: a and b cross at random
    for (int32_t i = 0; i < n; ++i) (*b)[i] = (*b)[i] * (*noise)[i] / (*noise)[i > 0 ? i - 1 : 0];
    auto out = bools(n);
    return [=] { talvex::longcross_kernel_fixed(a->data(), 1, b->data(), 1, out->data(), n, 20); };
}

namespace {
// Two prices that cross at random: the walk and the walk times a noise of its own, as CLOSE and
// OPEN do in the Python cases.
std::pair<bench::Buffer, bench::Buffer> crossing(int32_t n) {
    auto a = bench::prices(n, 1);
    auto b = bench::prices(n, 1);
    auto noise = bench::prices(n, 7);
    for (int32_t i = 0; i < n; ++i) (*b)[i] = (*b)[i] * (*noise)[i] / (*noise)[i > 0 ? i - 1 : 0];
    return {a, b};
}
}  // namespace

// LONGCROSS of two series with the count in the name: longcross_series_20.
TV_BENCH_FAMILY(longcross_series) {
    if (s.size() != 1) return bench::Timed();
    auto ab = crossing(n);
    auto out = bools(n);
    const int16_t P = static_cast<int16_t>(s[0]);
    return [=] { talvex::longcross_kernel_fixed(ab.first->data(), 1, ab.second->data(), 1, out->data(), n, P); };
}

// CROSS is LONGCROSS with one bar.
TV_BENCH(cross_kernel) {
    auto ab = crossing(n);
    auto out = bools(n);
    return [=] { talvex::longcross_kernel_fixed(ab.first->data(), 1, ab.second->data(), 1, out->data(), n, 1); };
}

// CROSS(MA5, MA20) of the walk.
TV_BENCH(cross_kernel_ma) {
    auto v = bench::prices(n);
    auto a = bench::buffer(n), b = bench::buffer(n);
    talvex::ma_kernel(v->data(), a->data(), n, 5);
    talvex::ma_kernel(v->data(), b->data(), n, 20);
    auto out = bools(n);
    return [=] { talvex::longcross_kernel_fixed(a->data(), 1, b->data(), 1, out->data(), n, 1); };
}

// The first stage of the condition kernels alone: the float64 condition read into 64-bar words a
// chunk at a time (what a kernel of per-bar counts spends before its own loop).
TV_BENCH(condition_bits_values) {
    auto c = rise_values(n);
    auto words = std::make_shared<std::vector<uint64_t>>(talvex::bits::chunk_words, 0);
    return [=] {
        for (int32_t c0 = 0; c0 < n; c0 += talvex::bits::chunk_bars) {
            const int32_t cn = n - c0 < talvex::bits::chunk_bars ? n - c0 : talvex::bits::chunk_bars;
            talvex::condition_bits(values(c), c0, cn, words->data());
        }
    };
}
