// WINNER and COST: the checks and conversions around the chip distribution kernels.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "chips/chips_kernels.h"
#include "module/table.h"

namespace talvex {

namespace {

const char turnover_msg[] = "换手率<0或者换手率>1,请查证！";
const char average_msg[] = "有avg参数位于股价最高价和最低价之外，请检查您所提供的avg参数是否正确复权";

bool compares(PyObject* a, long b, int op) {
    Ref rhs = Ref::check(PyLong_FromLong(b));
    Ref r = Ref::check(PyObject_RichCompare(a, rhs.get(), op));
    const int t = PyObject_IsTrue(r.get());
    if (t < 0) throw_error();
    return t != 0;
}

// For a plain float64 array, what its min and max methods would find, found here: a NaN anywhere
// makes both NaN and so passes; otherwise a value below 0 or above 1 fails. False: not such an
// array (or an empty one, whose min raises), and numpy's methods are called.
bool turnover_outside_in_place(PyObject* turnrate, bool& outside) {
    const Array t = in_place(turnrate, Dtype::f64);
    if (!t.obj || t.len == 0) return false;
    const double* v = t.f64();
    const Py_ssize_t n = t.len;
    Py_ssize_t i = 0;
    bool bad = false, unordered = false;
#ifdef __SSE2__
    const __m128d zero = _mm_setzero_pd(), one = _mm_set1_pd(1.0);
    __m128d b = zero, u = zero;
    for (; i + 2 <= n; i += 2) {
        const __m128d x = _mm_loadu_pd(v + i);
        b = _mm_or_pd(b, _mm_or_pd(_mm_cmplt_pd(x, zero), _mm_cmpgt_pd(x, one)));
        u = _mm_or_pd(u, _mm_cmpunord_pd(x, x));
    }
    bad = _mm_movemask_pd(b) != 0;
    unordered = _mm_movemask_pd(u) != 0;
#endif
    for (; i < n; ++i) bad |= v[i] < 0.0 || v[i] > 1.0, unordered |= v[i] != v[i];
    outside = bad && !unordered;
    return true;
}

// The turnover range is tested on the argument as given, through its own min and max methods.
void check_turnover(PyObject* turnrate) {
    bool outside;
    if (turnover_outside_in_place(turnrate, outside)) {
        if (outside) fail(turnover_msg);
        return;
    }
    Ref lowest = Ref::check(PyObject_CallMethodNoArgs(turnrate, TV_NAME("min")));
    if (compares(lowest.get(), 0, Py_LT)) fail(turnover_msg);
    Ref highest = Ref::check(PyObject_CallMethodNoArgs(turnrate, TV_NAME("max")));
    if (compares(highest.get(), 1, Py_GT)) fail(turnover_msg);
}

// The default average, (HIGH + LOW) / 2, computed by numpy.
Array hl_average(const Array& H, const Array& L) {
    Ref sum = Ref::check(PyNumber_Add(H.obj.get(), L.obj.get()));
    Ref two = Ref::check(PyLong_FromLong(2));
    return checked(Ref::check(PyNumber_TrueDivide(sum.get(), two.get())), Dtype::f64);
}

// numpy's element-wise test; a NaN anywhere fails it, and so does HIGH below LOW.
void check_average(const Array& AVG, const Array& H, const Array& L) {
    Ref at_most_high = Ref::check(PyObject_RichCompare(AVG.obj.get(), H.obj.get(), Py_LE));
    Ref at_least_low = Ref::check(PyObject_RichCompare(AVG.obj.get(), L.obj.get(), Py_GE));
    Ref inside = Ref::check(PyNumber_And(at_most_high.get(), at_least_low.get()));
    Ref outside = Ref::check(PyNumber_Invert(inside.get()));
    Ref count_nonzero = np_attr(TV_NAME("count_nonzero"));
    Ref count = Ref::check(PyObject_CallOneArg(count_nonzero.get(), outside.get()));
    const int t = PyObject_IsTrue(count.get());
    if (t < 0) throw_error();
    if (t) fail(average_msg);
}

struct Chips {
    Array H, L, V, TR, AVG;
    uint32_t l = 0;
};

bool is_hlavg(PyObject* avg) {
    if (!PyUnicode_Check(avg)) return false;
    const int eq = PyUnicode_CompareWithASCIIString(avg, "hlavg");
    if (PyErr_Occurred()) throw_error();
    return eq == 0;
}

// What one pass over the bars found: a value numpy must handle itself (overflow, NaN, a quotient
// that may underflow), and an average outside its bar's range.
struct Flags {
    bool unusual = false, outside = false;
};

// avg[i] = (h[i] + lo[i]) / 2 with the flags; halving by * 0.5 is exact, the same bits as / 2.
Flags average_pass(const double* h, const double* lo, double* avg, Py_ssize_t n) {
    Py_ssize_t i = 0;
    Flags f;
#ifdef __SSE2__
    const __m128d half = _mm_set1_pd(0.5), zero = _mm_setzero_pd();
    const __m128d big = _mm_set1_pd(DBL_MAX), tiny = _mm_set1_pd(4 * DBL_MIN);
    const __m128d magnitude = _mm_castsi128_pd(_mm_set1_epi64x(0x7FFFFFFFFFFFFFFFLL));
    __m128d unusual = zero, outside = zero;
    for (; i + 2 <= n; i += 2) {
        const __m128d hv = _mm_loadu_pd(h + i), lv = _mm_loadu_pd(lo + i);
        const __m128d s = _mm_add_pd(hv, lv);
        const __m128d m = _mm_mul_pd(s, half);
        _mm_storeu_pd(avg + i, m);
        const __m128d a = _mm_and_pd(s, magnitude);
        // "not less or equal" is also true for NaN.
        unusual = _mm_or_pd(unusual, _mm_cmpnle_pd(a, big));
        unusual = _mm_or_pd(unusual, _mm_and_pd(_mm_cmpneq_pd(s, zero), _mm_cmplt_pd(a, tiny)));
        outside = _mm_or_pd(outside, _mm_or_pd(_mm_cmpnle_pd(m, hv), _mm_cmpnge_pd(m, lv)));
    }
    f.unusual = _mm_movemask_pd(unusual) != 0;
    f.outside = _mm_movemask_pd(outside) != 0;
#endif
    for (; i < n; ++i) {
        const double s = h[i] + lo[i];
        const double m = s * 0.5;
        avg[i] = m;
        f.unusual |= !(std::fabs(s) <= DBL_MAX) || (s != 0.0 && std::fabs(s) < 4 * DBL_MIN);
        f.outside |= !(m <= h[i] && m >= lo[i]);
    }
    return f;
}

// The range test of a given average; any NaN is left to numpy.
Flags range_pass(const double* h, const double* lo, const double* avg, Py_ssize_t n) {
    Flags f;
    for (Py_ssize_t i = 0; i < n; ++i) {
        const double m = avg[i];
        f.unusual |= std::isnan(m) || std::isnan(h[i]) || std::isnan(lo[i]);
        f.outside |= !(m <= h[i] && m >= lo[i]);
    }
    return f;
}

// The average and its range check in one pass over the buffers, where numpy's operators and
// count_nonzero would compute exactly this: plain arrays of one length (no broadcasting), numpy's
// own count_nonzero, and values whose sums and comparisons raise no floating-point flag (numpy
// could turn one into a warning or an error). Anything else returns false and numpy does the work.
bool average_checked_in_place(Chips& c, bool hlavg) {
    const auto plain = [](const Array& a) { return plain_ndarray(a.obj.get()); };
    if (!plain(c.H) || !plain(c.L) || c.L.len != c.H.len) return false;
    if (!hlavg && (!plain(c.AVG) || c.AVG.len != c.H.len)) return false;
    if (!numpy_own(NumpyFn::count_nonzero)) {
        if (PyErr_Occurred()) throw_error();
        return false;
    }
    const Py_ssize_t n = c.H.len;
    const double* h = c.H.f64();
    const double* lo = c.L.f64();
    Array avg;
    if (hlavg) avg = result(n, Dtype::f64);
    const Flags f = hlavg ? average_pass(h, lo, avg.f64(), n) : range_pass(h, lo, c.AVG.f64(), n);
    if (f.unusual) return false;
    if (f.outside) fail(average_msg);
    if (hlavg) c.AVG = std::move(avg);
    return true;
}

// Whether any volume is negative: the sign bits or-ed together, four words in flight.
bool has_negative(const int64_t* v, uint32_t n) {
    uint64_t a = 0, b = 0, c = 0, d = 0;
    uint32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        a |= static_cast<uint64_t>(v[i]), b |= static_cast<uint64_t>(v[i + 1]);
        c |= static_cast<uint64_t>(v[i + 2]), d |= static_cast<uint64_t>(v[i + 3]);
    }
    for (; i < n; ++i) a |= static_cast<uint64_t>(v[i]);
    return ((a | b | c | d) >> 63) != 0;
}

// The steps WINNER and COST share: turnover range, conversions, the average and its range check,
// and the bar count. Then what numpy's broadcasting lets through: a LOW or avg of one value, and
// VOL or Turnrate shorter than HIGH, would be read past their end, so they are refused; and a
// negative volume (NaN volumes become one in numpy's cast) would be a negative weight.
Chips chip_inputs(PyObject* high, PyObject* low, PyObject* vol, PyObject* turnrate, PyObject* avg) {
    check_turnover(turnrate);
    Chips c;
    c.H = series(high, Dtype::f64);
    c.L = series(low, Dtype::f64);
    c.V = series(vol, Dtype::i64);
    c.TR = series(turnrate, Dtype::f64);
    const bool hlavg = is_hlavg(avg);
    if (!hlavg) c.AVG = series(avg, Dtype::f64);
    if (!average_checked_in_place(c, hlavg)) {
        if (hlavg) c.AVG = hl_average(c.H, c.L);
        check_average(c.AVG, c.H, c.L);
    }
    if (c.H.len > static_cast<Py_ssize_t>(UINT32_MAX))
        raise(PyExc_ValueError, "a series of %zd bars is longer than the %u bars a call can take", c.H.len,
              UINT32_MAX);
    c.l = static_cast<uint32_t>(c.H.len);
    need_len(c.L, c.l, "LOW");
    need_len(c.V, c.l, "VOL");
    need_len(c.TR, c.l, "Turnrate");
    need_len(c.AVG, c.l, "avg");
    if (has_negative(c.V.i64(), c.l)) {
        const int64_t* v = c.V.i64();
        for (uint32_t i = 0; i < c.l; ++i)
            if (v[i] < 0) raise(PyExc_ValueError, "VOL holds the negative volume %lld at bar %u", (long long)v[i], i);
    }
    return c;
}

}  // namespace

namespace {

// WINNER at one price on arrays read in place, with the default average: the turnover range, the
// average and its range, the volumes' signs and the kernel's pass in one pass over the bars
// (winner_checked_kernel), since none of the steps between those checks can fail or be seen on such
// arrays. Whatever that pass finds is left to the steps one by one, which raise or compute as
// defined: nullptr then (or where the arrays are not such), and nothing was done that they would
// not do again.
PyObject* winner_in_one_pass(const Arg* a) {
    PyObject *high = a[0].obj, *low = a[1].obj, *vol = a[2].obj, *turnrate = a[3].obj, *price = a[4].obj;
    if (!PyUnicode_CheckExact(a[5].obj) || PyUnicode_CompareWithASCIIString(a[5].obj, "hlavg") != 0) return nullptr;
    double p;
    if (PyFloat_CheckExact(price)) {
        p = PyFloat_AS_DOUBLE(price);
    } else if (PyLong_CheckExact(price)) {
        p = PyLong_AsDouble(price);  // what Python's float conversion gives an int
        if (p == -1.0 && PyErr_Occurred()) {
            PyErr_Clear();  // too large: raised in its place by the steps
            return nullptr;
        }
    } else {
        return nullptr;
    }
    Array h, lo, v, t;
    try {
        h = in_place(high, Dtype::f64), lo = in_place(low, Dtype::f64);
        v = in_place(vol, Dtype::i64), t = in_place(turnrate, Dtype::f64);
        if (!numpy_own(NumpyFn::count_nonzero)) throw PyError{};
    } catch (const PyError&) {
        PyErr_Clear();  // met again in its place by the steps
        return nullptr;
    }
    if (!(h.obj && lo.obj && v.obj && t.obj)) return nullptr;
    // The whole Turnrate is range-checked, and numpy's min raises on an empty one.
    const Py_ssize_t n = h.len;
    if (lo.len != n || t.len != n || v.len < n || n == 0 || n > static_cast<Py_ssize_t>(UINT32_MAX)) return nullptr;
    const uint32_t l = static_cast<uint32_t>(n);
    Array out = result(l, Dtype::f64);
    bool clean;
    {
        NoGil unlocked;
        clean = winner_checked_kernel(h.f64(), lo.f64(), v.i64(), t.f64(), p, out.f64(), l);
    }
    return clean ? out.new_ref() : nullptr;
}

}  // namespace

PyObject* WINNER_body(const Arg* a) {
    if (PyObject* r = winner_in_one_pass(a)) return r;
    Chips c = chip_inputs(a[0].obj, a[1].obj, a[2].obj, a[3].obj, a[5].obj);
    Array out = result(c.l, Dtype::f64);  // the kernels write every bar
    PyObject* price = a[4].obj;
    if (is_scalar(price)) {
        const double p = to_f64(price);
        NoGil unlocked;
        winner_kernel(c.H.f64(), c.L.f64(), c.V.i64(), c.TR.f64(), c.AVG.f64(), p, out.f64(), c.l);
    } else {
        Array PRICE = further(price, c.l, Dtype::f64, "price");
        NoGil unlocked;
        winner_series_kernel(c.H.f64(), c.L.f64(), c.V.i64(), c.TR.f64(), c.AVG.f64(), PRICE.f64(), out.f64(), c.l);
    }
    return out.new_ref();
}

PyObject* COST_body(const Arg* a) {
    const double radio = a[5].f64;
    if (!(radio == 0.01 || radio == 0.001)) fail("radio的取值必须为0.01或0.001");
    Chips c = chip_inputs(a[0].obj, a[1].obj, a[2].obj, a[3].obj, a[6].obj);
    // An infinite top or bottom would leave the bisection an interval that never shrinks.
    const double* h = c.H.f64();
    const double* lo = c.L.f64();
    for (uint32_t i = 0; i < c.l; ++i)
        if (std::isinf(h[i]) || std::isinf(lo[i]))
            raise(PyExc_ValueError, "COST needs finite prices: %s is infinite at bar %u",
                  std::isinf(h[i]) ? "HIGH" : "LOW", i);
    Array out = result(c.l, Dtype::f64);  // the kernels write every bar
    PyObject* winpercent = a[4].obj;
    Array WINPER;
    if (is_scalar(winpercent)) {
        // A scalar is a percentage; a series holds fractions as they stand.
        Ref hundred = Ref::check(PyLong_FromLong(100));
        Ref share = Ref::check(PyNumber_TrueDivide(winpercent, hundred.get()));
        double g;
        if (full_value(share.get(), g)) {  // the value numpy's full would store, filled here
            WINPER = result(c.l, Dtype::f64);
            std::fill(WINPER.f64(), WINPER.f64() + c.l, g);
        } else {
            WINPER = full(c.l, share.get(), Dtype::f64);
        }
    } else {
        WINPER = further(winpercent, c.l, Dtype::f64, "winpercent");
    }
    {
        NoGil unlocked;
        cost_kernel(c.H.f64(), c.L.f64(), c.V.i64(), c.TR.f64(), c.AVG.f64(), WINPER.f64(), out.f64(), c.l, radio);
    }
    return out.new_ref();
}

// ---- rows ---------------------------------------------------------------------------------------

namespace {

const char WINNER_doc[] =
    "计算某价位的盈利盘比例，返回值范围0-1，如0.1即当前股价的盈利比例为10%\n"
    "VOL[成交量]：单位是手，万股等不重要,只要统一就行\n"
    "Turnrate[换手率]：取值范围0-1，注意50%的换手应写作0.5,\n"
    "    *换手率由于流通股变动问题，故不能简单使用“成交量/流通股”的方式计算，这也是本函数保留输入换手率的原因\n"
    "price[价格]:可以是具体数值（如：99.98），也可以是序列（如收盘价、开盘价等）\n"
    "avg[平均位置]:默认取每日最高价和最低价的平均值，某些算法中使用“成交额/成交量”的计算方法\n"
    "    *使用“成交额/成交量”的计算方法的话，注意这个平均位置也要复权，否则会出现平均位置出现在当日最高价和最低价之外的情况";

const char COST_doc[] =
    "计算某盈利盘对应的价位，输入的winpercent应为0-100之间的数值（如winpercent=90,即返回盈利90%的股价）\n"
    "VOL[成交量]：单位是手，万股等不重要,只要统一就行\n"
    "Turnrate[换手率]：取值范围0-1，注意50%的换手应写作0.5,\n"
    "    *换手率由于流通股变动问题，故不能简单使用“成交量/流通股”的方式计算，这也是本函数保留输入换手率的原因\n"
    "price[价格]:可以是具体数值（如：99.98），也可以是序列（如收盘价、开盘价等）\n"
    "radio:可选0.01和0.001，普通股价和保留三位小数的价格，比如ETF等\n"
    "avg[平均位置]:默认取每日最高价和最低价的平均值，某些算法中使用“成交额/成交量”的计算方法\n"
    "    *使用“成交额/成交量”的计算方法的话，注意这个平均位置也要复权，否则会出现平均位置出现在当日最高价和最低价之外的情况";

const Row rows[] = {
    {"WINNER", WINNER_body, {{"HIGH"}, {"LOW"}, {"VOL"}, {"Turnrate"}, {"price"}, {"avg", "hlavg"}}, WINNER_doc},
    {"COST", COST_body,
     {{"HIGH"}, {"LOW"}, {"VOL"}, {"Turnrate"}, {"winpercent"}, {"radio", Width::f64, 0.01}, {"avg", "hlavg"}},
     COST_doc},
};

}  // namespace

const RowSet chips_rows = rowset(rows);

}  // namespace talvex
