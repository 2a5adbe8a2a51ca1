// REF, POW, INTPART, RD (bar loops over a float64 series), CONST and RET (built from numpy `array`
// of the argument) and the numpy pass-throughs DIFF, ABS, MAX, MIN, IF_, ATAN, ACOS and ASIN.
#include "module/table.h"
#include "primitives/reference_kernels.h"

namespace talvex {

namespace {

// np.<fn>(args...) with the arguments as the caller passed them.
template <class... A>
PyObject* pass_through(PyObject* fn_name, A... args) {
    // The numpy function is looked up by name on each call and the arguments are passed
    // positionally. A null result raises through Ref::check, and the new reference goes to the
    // caller.
    Ref fn = np_attr(fn_name);
    PyObject* argv[] = {args...};
    return Ref::check(PyObject_Vectorcall(fn.get(), argv, sizeof...(A), nullptr)).release();
}

}  // namespace

PyObject* REF_body(const Arg* a) {
    Ref olddtype = dtype_attr(a[0].obj);
    // Only an argument that has a dtype must have a numpy dtype instance there. A negative
    // IsInstance result is an error already set, and zero raises a TypeError naming both types.
    if (olddtype.get() != Py_None) {
        // numpy's dtype class itself, not whatever the module's `np` holds at the moment.
        PyTypeObject* dtype_type = numpy_dtype_type();
        int ok = PyObject_IsInstance(olddtype.get(), reinterpret_cast<PyObject*>(dtype_type));
        if (ok < 0) throw_error();
        if (!ok)
            raise(PyExc_TypeError, "Cannot convert %.200s to %.200s", Py_TYPE(olddtype.get())->tp_name,
                  dtype_type->tp_name);
    }
    Array s = series(a[0].obj, Dtype::f64);
    const int32_t n = bar_count(s);
    Array out = result(n, Dtype::f64);  // both loops write every bar
    if (is_scalar(a[1].obj)) {
        // out[i] = v[i - k], NaN where that bar is missing. With n = 5 and k = 2 the result is
        // NaN, NaN, v0, v1, v2; with k = -2 it is v2, v3, v4, NaN, NaN.
        const int32_t k = to_i32(a[1].obj);
        ref_kernel(s.f64(), out.f64(), n, k);
    } else {
        // Per-bar shifts are truncated: a shift of 1.7 at bar 4 reads v[3], and a NaN or
        // out-of-range shift gives NaN.
        Array sn = further(a[1].obj, n, Dtype::f64, "SN");
        ref_series_kernel(s.f64(), out.f64(), n, sn.f64());
    }
    // Cast back to the argument's element type under numpy's default casting. For float64 that is a
    // copy of a new array nobody else holds, so the array itself is the same answer.
    Ref own = dtype_attr(out.obj.get());
    // The dtypes are compared by identity, so an equal dtype held in another object still goes
    // through astype.
    if (own.get() == olddtype.get()) return out.new_ref();
    Ref astype = Ref::check(PyObject_GetAttr(out.obj.get(), TV_NAME("astype")));
    return Ref::check(PyObject_CallOneArg(astype.get(), olddtype.get())).release();
}

PyObject* POW_body(const Arg* a) {
    Array s = series(a[0].obj, Dtype::f64);
    const int32_t n = bar_count(s);
    Array out = result(n, Dtype::f64);
    if (is_scalar(a[1].obj)) {
        // A NaN base stays NaN even where pow alone returns 1, as with an exponent of 0.
        const double x = to_f64(a[1].obj);
        pow_kernel(s.f64(), out.f64(), n, x);
    } else {
        Array sn = further(a[1].obj, n, Dtype::f64, "SN");
        pow_series_kernel(s.f64(), out.f64(), n, sn.f64());
    }
    return out.new_ref();
}

PyObject* INTPART_body(const Arg* a) {
    Array s = series(a[0].obj, Dtype::f64);
    const int32_t n = bar_count(s);
    Array out = result(n, Dtype::i32);
    intpart_kernel(s.f64(), out.i32(), n);
    return out.new_ref();
}

PyObject* RD_body(const Arg* a) {
    // Rounding is half away from zero at N decimals: with N = 1, 1.25 scales to 12.5, becomes 13
    // and then 1.3, and -1.25 gives -1.3.
    const uint16_t N = a[1].u16;
    Array s = series(a[0].obj, Dtype::f64);
    const int32_t n = bar_count(s);
    Array out = result(n, Dtype::f64);
    {
        // The braces end the unlocked region, so the lock is held again before the result's
        // reference is taken.
        NoGil unlocked;
        rd_kernel(s.f64(), out.f64(), n, N);
    }
    return out.new_ref();
}

PyObject* CONST_body(const Arg* a) {
    Ref array = np_attr(TV_NAME("array"));
    Ref s = Ref::check(PyObject_CallOneArg(array.get(), a[0].obj));
    const Py_ssize_t n = PyObject_Length(s.get());
    if (n < 0) throw_error();
    // An empty input gives a new np.array([]) rather than s itself. Otherwise np.full repeats the
    // last element with s's dtype, so 1, 2, 5 becomes 5, 5, 5.
    if (n == 0) {
        Ref empty = Ref::check(PyList_New(0));
        return Ref::check(PyObject_CallOneArg(array.get(), empty.get())).release();
    }
    Ref minus_one = Ref::check(PyLong_FromLong(-1));
    Ref last = Ref::check(PyObject_GetItem(s.get(), minus_one.get()));
    Ref dtype = dtype_attr(s.get());
    Ref full = np_attr(TV_NAME("full"));
    Ref count = Ref::check(PyLong_FromSsize_t(n));
    PyObject* args[3] = {count.get(), last.get(), dtype.get()};
    // The keyword tuple is built on the first call and kept. With nargsf 2, the third entry of
    // args is passed as the dtype keyword.
    static PyObject* kw = PyTuple_Pack(1, TV_NAME("dtype"));
    return Ref::check(PyObject_Vectorcall(full.get(), args, 2, kw)).release();
}

PyObject* RET_body(const Arg* a) {
    Ref array = np_attr(TV_NAME("array"));
    Ref s = Ref::check(PyObject_CallOneArg(array.get(), a[0].obj));
    // The result is s[-N]: N = 1 gives the last element, N = 2 the one before it, and N = 0 the
    // first.
    Ref index = Ref::check(PyNumber_Negative(a[1].obj));
    return Ref::check(PyObject_GetItem(s.get(), index.get())).release();
}

PyObject* DIFF_body(const Arg* a) {
    Ref diff = np_attr(TV_NAME("diff"));
    Ref nan = np_attr(TV_NAME("nan"));
    PyObject* args[2] = {a[0].obj, nan.get()};
    // One positional argument plus prepend=nan keeps the length of S: 1, 4, 6 gives NaN, 3, 2.
    static PyObject* kw = PyTuple_Pack(1, TV_NAME("prepend"));
    return Ref::check(PyObject_Vectorcall(diff.get(), args, 1, kw)).release();
}

// These forward the caller's objects unconverted, so numpy's own broadcasting and dtype rules
// apply; IF_ is np.where(S, A, B).
PyObject* ABS_body(const Arg* a) { return pass_through(TV_NAME("abs"), a[0].obj); }
PyObject* MAX_body(const Arg* a) { return pass_through(TV_NAME("maximum"), a[0].obj, a[1].obj); }
PyObject* MIN_body(const Arg* a) { return pass_through(TV_NAME("minimum"), a[0].obj, a[1].obj); }
PyObject* IF__body(const Arg* a) { return pass_through(TV_NAME("where"), a[0].obj, a[1].obj, a[2].obj); }
PyObject* ATAN_body(const Arg* a) { return pass_through(TV_NAME("arctan"), a[0].obj); }
PyObject* ACOS_body(const Arg* a) { return pass_through(TV_NAME("arccos"), a[0].obj); }
PyObject* ASIN_body(const Arg* a) { return pass_through(TV_NAME("arcsin"), a[0].obj); }

// ---- rows ---------------------------------------------------------------------------------------

namespace {

const Row rows[] = {
    {"REF", REF_body, {{"S"}, {"SN"}}},
    {"POW", POW_body, {{"S"}, {"SN"}}},
    {"INTPART", INTPART_body, {{"S"}}},
    {"RD", RD_body, {{"S"}, {"N", Width::u16}}},
    {"DIFF", DIFF_body, {{"S"}}},
    {"CONST", CONST_body, {{"S"}}},
    {"RET", RET_body, {{"S"}, {"N", 1}}},
    {"ABS", ABS_body, {{"S"}}},
    {"MAX", MAX_body, {{"S1"}, {"S2"}}},
    {"MIN", MIN_body, {{"S1"}, {"S2"}}},
    {"IF_", IF__body, {{"S"}, {"A"}, {"B"}}},
    {"ATAN", ATAN_body, {{"S"}}},
    {"ACOS", ACOS_body, {{"S"}}},
    {"ASIN", ASIN_body, {{"S"}}},
};

}  // namespace

const RowSet reference_rows = rowset(rows);

}  // namespace talvex
