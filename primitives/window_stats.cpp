// STD, SLOPE, HHV, LLV, AVEDEV and FORCAST: a statistic of the last N bars at every bar, with one
// period for every bar or a period per bar.
#include <algorithm>

#include "module/table.h"
#include "primitives/window_stats_kernels.h"
#include "primitives/kernels.h"

namespace talvex {

namespace {

using Scalar = void (*)(const double*, double*, int32_t, int32_t);
using PerBar = void (*)(const double*, double*, int32_t, const int32_t*);

// SLOPE, HHV, LLV and AVEDEV: a truncated scalar period or an int32 per-bar period.
// `writes_all`: both kernels write every bar, so the result need not be zero-filled first;
// otherwise the scalar kernel writes every bar for a period of 2 or more.
// `per_bar_unlocked`: the per-bar kernel runs without the interpreter lock.
PyObject* window_body(const Arg* a, Scalar scalar, PerBar per_bar_kernel, bool writes_all,
                      bool per_bar_unlocked) {
    Array s = series(a[0].obj, Dtype::f64);
    const int32_t n = bar_count(s);
    // Created before the period is converted; zero-filled where the kernels may leave bars unwritten
    // (SLOPE's stop rules: a scalar period of 1 or less, or a per-bar one).
    Array out = result(n, Dtype::f64);
    auto zero_fill = [&] { std::fill(out.f64(), out.f64() + n, 0.0); };
    if (is_scalar(a[1].obj)) {
        const int32_t P = to_i32(a[1].obj);
        if (!writes_all && P <= 1) zero_fill();
        scalar(s.f64(), out.f64(), n, P);
    } else {
        Array sn = further(a[1].obj, n, Dtype::i32, "SN");
        if (!writes_all) zero_fill();
        if (per_bar_unlocked) {
            NoGil unlocked;
            per_bar_kernel(s.f64(), out.f64(), n, sn.i32());
        } else {
            per_bar_kernel(s.f64(), out.f64(), n, sn.i32());
        }
    }
    return out.new_ref();
}

}  // namespace

PyObject* STD_body(const Arg* a) {
    Array s = series(a[0].obj, Dtype::f64);
    const int32_t l = bar_count(s);
    double q;
    if (is_scalar(a[1].obj) && full_value(a[1].obj, q)) {  // numpy's filled series, without filling it
        Array ret = result(l, Dtype::f64);
        {
            NoGil unlocked;
            std_const_kernel(s.f64(), ret.f64(), l, q);
        }
        return ret.new_ref();
    }
    Array periods = is_scalar(a[1].obj) ? full(l, a[1].obj, Dtype::f64) : further(a[1].obj, l, Dtype::f64, "N");
    Array ret = result(l, Dtype::f64);  // every bar is written
    {
        NoGil unlocked;
        std_kernel(s.f64(), ret.f64(), l, periods.f64());
    }
    return ret.new_ref();
}

// SLOPE's stop rules leave later bars unwritten: they must read 0.
PyObject* SLOPE_body(const Arg* a) { return window_body(a, slope_kernel, slope_series_kernel, false, true); }
PyObject* HHV_body(const Arg* a) { return window_body(a, hhv_kernel, hhv_series_kernel, true, false); }
PyObject* LLV_body(const Arg* a) { return window_body(a, llv_kernel, llv_series_kernel, true, false); }
PyObject* AVEDEV_body(const Arg* a) { return window_body(a, avedev_kernel, avedev_series_kernel, true, true); }

PyObject* FORCAST_body(const Arg* a) {
    Array s = series(a[0].obj, Dtype::f64);
    const int32_t n = bar_count(s);
    Array outnp = result(n, Dtype::f64);  // every bar is written
    double q;
    if (is_scalar(a[1].obj) && full_value(a[1].obj, q)) {  // numpy's filled series, without filling it
        {
            NoGil unlocked;
            forcast_const_kernel(s.f64(), outnp.f64(), n, q);
        }
        return outnp.new_ref();
    }
    Array periods = is_scalar(a[1].obj) ? full(n, a[1].obj, Dtype::f64) : further(a[1].obj, n, Dtype::f64, "SN");
    {
        NoGil unlocked;
        forcast_kernel(s.f64(), outnp.f64(), n, periods.f64());
    }
    return outnp.new_ref();
}

// ---- rows ---------------------------------------------------------------------------------------

namespace {

const Row rows[] = {
    {"STD", STD_body, {{"S"}, {"N"}}, "计算一组数据的N日估算标准差，N可以为序列值"},
    {"SLOPE", SLOPE_body, {{"S"}, {"SN"}}},
    {"HHV", HHV_body, {{"S"}, {"SN"}}},
    {"LLV", LLV_body, {{"S"}, {"SN"}}},
    {"AVEDEV", AVEDEV_body, {{"S"}, {"SN"}}},
    {"FORCAST", FORCAST_body, {{"S"}, {"SN"}}},
};

}  // namespace

const RowSet window_stats_rows = rowset(rows);

}  // namespace talvex
