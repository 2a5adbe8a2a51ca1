// Crosses: LONGCROSS and CROSS, which is LONGCROSS with one bar looked up in the module at each call.
#include "module/table.h"
#include "primitives/crosses_kernels.h"

namespace talvex {

namespace {

// The pending Python exception, taken out of the error indicator (normalised, traceback attached).
Ref take_error() {
    PyObject *type, *value, *tb;
    PyErr_Fetch(&type, &value, &tb);
    PyErr_NormalizeException(&type, &value, &tb);
    if (tb) PyException_SetTraceback(value, tb);
    Py_XDECREF(type);
    Py_XDECREF(tb);
    return Ref(value);
}

// A float64 series of `x`, or n copies of a scalar `x`; a fresh conversion each time.
Array side(PyObject* x, int32_t n, const char* what) {
    return is_scalar(x) ? full(n, x, Dtype::f64) : further(x, n, Dtype::f64, what);
}

}  // namespace

PyObject* LONGCROSS_body(const Arg* a) {
    PyObject* S1 = a[0].obj;
    PyObject* S2 = a[1].obj;
    PyObject* N = a[2].obj;
    // 1. The bar count: that of S1, or, when S1 fails with ValueError (a scalar S1 among others),
    // that of S2. The discarded error stays attached as the context of an error of S2.
    Array first;
    try {
        first = series(S1, Dtype::f64);
    } catch (PyError&) {
        if (!PyErr_ExceptionMatches(PyExc_ValueError)) throw;
        Ref discarded = take_error();
        try {
            first = series(S2, Dtype::f64);
        } catch (PyError&) {
            Ref raised = take_error();
            PyException_SetContext(raised.get(), discarded.release());
            PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(raised.get())), raised.get());
            throw;
        }
    }
    const int32_t n = bar_count(first);
    // 2, 3.
    Array out = result(n, Dtype::boolean);  // the kernel writes every bar
    if (n == 0) return out.new_ref();
    // 4, 5. Both sides converted afresh, S2 first; a scalar side that numpy would store as it is
    // is read as one value for every bar.
    double v1 = 0.0, v2 = 0.0;
    const bool fixed2 = is_scalar(S2) && full_value(S2, v2);
    Array s2 = fixed2 ? Array() : side(S2, n, "S2");
    const bool fixed1 = is_scalar(S1) && full_value(S1, v1);
    Array s1 = fixed1 ? Array() : side(S1, n, "S1");
    // 6. One count for every bar: N itself, or the last element of numpy's array of it.
    Array sn;
    int32_t count;
    if (is_scalar(N) && full_value(N, Dtype::i16, count)) {
        {
            NoGil unlocked;
            longcross_kernel_fixed(fixed1 ? &v1 : s1.f64(), fixed1 ? 0 : 1, fixed2 ? &v2 : s2.f64(),
                                   fixed2 ? 0 : 1, out.boolean(), n, static_cast<int16_t>(count));
        }
        return out.new_ref();
    }
    if (is_scalar(N)) {
        sn = full(n, N, Dtype::i16);
    } else {
        Ref array_fn = np_attr(TV_NAME("array"));
        Ref arr = Ref::check(PyObject_CallOneArg(array_fn.get(), N));
        Ref minus_one = Ref::check(PyLong_FromLong(-1));
        Ref last = Ref::check(PyObject_GetItem(arr.get(), minus_one.get()));
        sn = full(n, last.get(), Dtype::i16);
    }
    // 7, 8.
    if (fixed1 || fixed2) {  // rare: a scalar side with a count that numpy had to cast
        Array f1 = fixed1 ? full(n, S1, Dtype::f64) : std::move(s1);
        Array f2 = fixed2 ? full(n, S2, Dtype::f64) : std::move(s2);
        {
            NoGil unlocked;
            longcross_kernel(f1.f64(), f2.f64(), out.boolean(), n, sn.i16());
        }
        return out.new_ref();
    }
    {
        NoGil unlocked;
        longcross_kernel(s1.f64(), s2.f64(), out.boolean(), n, sn.i16());
    }
    return out.new_ref();
}

PyObject* CROSS_body(const Arg* a) {
    // Whatever is bound to LONGCROSS at the moment of the call, with one bar.
    Ref longcross = module_global(TV_NAME("LONGCROSS"));
    Ref one = Ref::check(PyLong_FromLong(1));
    PyObject* args[3] = {a[0].obj, a[1].obj, one.get()};
    return Ref::check(PyObject_Vectorcall(longcross.get(), args, 3, nullptr)).release();
}

// ---- rows ---------------------------------------------------------------------------------------

namespace {

const Row rows[] = {
    {"LONGCROSS", LONGCROSS_body, {{"S1"}, {"S2"}, {"N"}}},
    {"CROSS", CROSS_body, {{"S1"}, {"S2"}}},
};

}  // namespace

const RowSet crosses_rows = rowset(rows);

}  // namespace talvex
