// EMA, SMA, SUM, WMA, DMA and EXPMA: convert the values, create the result, then the constant-period
// path or the per-bar path by the scalar-or-series rule.
#include "primitives/averages_bodies.h"
#include "primitives/averages_kernels.h"
#include "primitives/kernels.h"

namespace talvex {

Array full_f64(Py_ssize_t n, PyObject* x) {
    Ref full = np_attr(TV_NAME("full"));
    Ref f64 = np_attr(TV_NAME("float64"));
    Ref count = Ref::check(PyLong_FromSsize_t(n));
    PyObject* args[3] = {count.get(), x, f64.get()};
    return checked(Ref::check(PyObject_Vectorcall(full.get(), args, 3, nullptr)), Dtype::f64);
}

bool full_value(PyObject* x, double* value) {
    // numpy and its `full` and `float64` as they were at the first call.
    static PyObject *numpy = nullptr, *full = nullptr, *f64 = nullptr;
    if (!numpy) {
        Ref m = Ref::check(PyImport_ImportModule("numpy"));
        Ref fu = Ref::check(PyObject_GetAttrString(m.get(), "full"));
        Ref fl = Ref::check(PyObject_GetAttrString(m.get(), "float64"));
        full = fu.release();
        f64 = fl.release();
        numpy = m.release();
    }
    Ref np = module_global(TV_NAME("np"));
    if (np.get() != numpy) return false;
    if (np_attr(TV_NAME("full")).get() != full || np_attr(TV_NAME("float64")).get() != f64) return false;
    // Exact floats and ints only: numpy honours a subclass's own conversion, so those go to numpy.
    if (PyFloat_CheckExact(x)) {
        *value = PyFloat_AS_DOUBLE(x);
        return true;
    }
    if (PyLong_CheckExact(x) || PyBool_Check(x)) {
        const double d = PyLong_AsDouble(x);
        if (d == -1.0 && PyErr_Occurred()) {  // too large: numpy's own error (or none, numpy 1, n = 0)
            PyErr_Clear();
            return false;
        }
        *value = d;
        return true;
    }
    return false;
}

Array per_bar(PyObject* x, Dtype t, Py_ssize_t n, const char* what) {
    Array a = series(x, t);
    need_len(a, n, what);
    return a;
}

PyObject* EMA_body(const Arg* a) {
    Array s = series(a[0].obj, Dtype::f64);
    const int32_t n = bar_count(s);
    Array out = result(n, Dtype::f64);  // every kernel here writes every bar
    if (is_scalar(a[1].obj)) {
        const int32_t P = to_i32(a[1].obj);
        NoGil unlocked;
        ema_kernel(s.f64(), out.f64(), n, P);
    } else {
        Array sn = per_bar(a[1].obj, Dtype::f64, n, "SN");
        NoGil unlocked;
        ema_series_kernel(s.f64(), out.f64(), n, sn.f64());
    }
    return out.new_ref();
}

PyObject* SMA_body(const Arg* a) {
    const int32_t M = a[2].u16;
    Array s = series(a[0].obj, Dtype::f64);
    const int32_t n = bar_count(s);
    Array out = result(n, Dtype::f64);
    if (is_scalar(a[1].obj)) {
        const int32_t P = to_i32(a[1].obj);
        sma_kernel(s.f64(), out.f64(), n, P, M);
    } else {
        Array sn = per_bar(a[1].obj, Dtype::f64, n, "N");
        NoGil unlocked;
        sma_series_kernel(s.f64(), out.f64(), n, sn.f64(), M);
    }
    return out.new_ref();
}

PyObject* SUM_body(const Arg* a) {
    Array s = series(a[0].obj, Dtype::f64);
    const int32_t n = bar_count(s);
    Array out = result(n, Dtype::f64);
    if (is_scalar(a[1].obj)) {
        const int32_t P = to_i32(a[1].obj);
        sum_kernel(s.f64(), out.f64(), n, P);
    } else {
        Array sn = per_bar(a[1].obj, Dtype::i32, n, "SN");
        NoGil unlocked;
        sum_series_kernel(s.f64(), out.f64(), n, sn.i32());
    }
    return out.new_ref();
}

PyObject* WMA_body(const Arg* a) {
    Array s = series(a[0].obj, Dtype::f64);
    const int32_t n = bar_count(s);
    Array out = result(n, Dtype::f64);
    double q;
    if (is_scalar(a[1].obj) && full_value(a[1].obj, &q)) {
        NoGil unlocked;
        wma_const_kernel(s.f64(), out.f64(), n, q);  // what a series filled by numpy gives
    } else {
        Array sn = is_scalar(a[1].obj) ? full_f64(n, a[1].obj) : per_bar(a[1].obj, Dtype::f64, n, "SN");
        NoGil unlocked;
        wma_kernel(s.f64(), out.f64(), n, sn.f64());
    }
    return out.new_ref();
}

PyObject* DMA_body(const Arg* a) {
    Array s = series(a[0].obj, Dtype::f64);
    const int32_t n = bar_count(s);
    Array out = result(n, Dtype::f64);
    if (n == 0) return out.new_ref();  // SN is then never examined
    if (is_scalar(a[1].obj)) {
        const double A = to_f64(a[1].obj);
        dma_scalar_kernel(s.f64(), out.f64(), n, A);
    } else {
        Array sn = per_bar(a[1].obj, Dtype::f64, n, "SN");
        NoGil unlocked;
        dma_kernel(s.f64(), out.f64(), n, sn.f64());
    }
    return out.new_ref();
}

PyObject* EXPMA_body(const Arg* a) {
    Array s = series(a[0].obj, Dtype::f64);
    const int32_t n = bar_count(s);
    Array exp1 = result(n, Dtype::f64);
    Array exp2 = result(n, Dtype::f64);
    if (n > 0) {
        NoGil unlocked;
        expma_kernel(s.f64(), exp1.f64(), exp2.f64(), n, a[1].u16, a[2].u16);
    }
    return tuple_of(exp1, exp2);
}

}  // namespace talvex
