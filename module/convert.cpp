// Conversions of the call conventions: integers of fixed width, doubles, series through numpy, and
// results. Only this file uses numpy's C API; it takes a fast path while `np` is still the original
// numpy module with its original functions, and otherwise calls whatever `np` holds, as Python would.
#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>

#include "module/state.h"

#include <numpy/arrayobject.h>

namespace talvex {

ModuleState state;

// ---- numpy's native interface ----------------------------------------------------------------

void load_numpy_api() {
    if (_import_array() >= 0) return;
    PyObject *type, *cause, *tb;
    PyErr_Fetch(&type, &cause, &tb);
    PyErr_NormalizeException(&type, &cause, &tb);
    if (tb) PyException_SetTraceback(cause, tb);
    Py_XDECREF(type);
    Py_XDECREF(tb);
    PyObject* err = PyObject_CallOneArg(PyExc_ImportError, TV_NAME("numpy._core.multiarray failed to import"));
    if (!err) { Py_XDECREF(cause); throw PyError{}; }
    PyException_SetContext(err, cause);  // steals cause
    PyErr_SetObject(PyExc_ImportError, err);
    Py_DECREF(err);
    throw PyError{};
}

namespace {

struct DtypeInfo {
    const char* attr;    // the numpy name passed as dtype
    const char* cname;   // the element type's name in messages
    int typenum;
};
const DtypeInfo dtypes[] = {
    {"float64", "float64_t", NPY_FLOAT64}, {"float32", "float32_t", NPY_FLOAT32},
    {"int64", "int64_t", NPY_INT64},       {"int32", "int32_t", NPY_INT32},
    {"int16", "int16_t", NPY_INT16},       {"bool_", "npy_bool", NPY_BOOL},
};
constexpr int ndtypes = sizeof(dtypes) / sizeof(dtypes[0]);
const DtypeInfo& info(Dtype t) { return dtypes[static_cast<int>(t)]; }

const char* const fn_attrs[] = {"array", "zeros", "full", "nan_to_num", "count_nonzero"};  // NumpyFn's order
constexpr int nfns = sizeof(fn_attrs) / sizeof(fn_attrs[0]);

// numpy's own objects as they were at import, with their interned names. Each is held for the
// process, so no other object can come to live at a captured address.
struct Originals {
    PyObject* module = nullptr;
    PyObject* mdict = nullptr;
    PyObject* fns[nfns] = {};
    PyObject* fn_names[nfns] = {};
    PyObject* types[ndtypes] = {};
    PyObject* type_names[ndtypes] = {};
} orig;

PyObject* fn_name(NumpyFn fn) { return orig.fn_names[static_cast<int>(fn)]; }
PyObject* type_name(Dtype t) { return orig.type_names[static_cast<int>(t)]; }

bool still_own(PyObject* name, PyObject* captured) {
    return captured && PyDict_GetItemWithError(orig.mdict, name) == captured;
}

Array view(Ref obj) {
    Array a;
    auto* arr = reinterpret_cast<PyArrayObject*>(obj.get());
    a.data = PyArray_DATA(arr);
    a.len = PyArray_DIM(arr, 0);
    a.obj = std::move(obj);
    return a;
}

// A new uninitialised array made through the C API: a fast path doing a numpy call's work.
Array fresh(Py_ssize_t n, Dtype t) {
    npy_intp dim = n;
    return view(Ref::check(PyArray_EMPTY(1, &dim, info(t).typenum, 0)));
}

Ref call_array(PyObject* x, Dtype t) {
    Ref fn = np_attr(fn_name(NumpyFn::array));
    Ref dt = np_attr(type_name(t));
    PyObject* args[2] = {x, dt.get()};
    static PyObject* kw = PyTuple_Pack(1, TV_NAME("dtype"));
    return Ref::check(PyObject_Vectorcall(fn.get(), args, 1, kw));
}

}  // namespace

void remember_numpy(PyObject* numpy_module) {
    orig.module = Py_NewRef(numpy_module);
    orig.mdict = PyModule_GetDict(numpy_module);
    for (int k = 0; k < nfns; ++k) {
        orig.fn_names[k] = PyUnicode_InternFromString(fn_attrs[k]);
        if (!orig.fn_names[k]) throw PyError{};
        orig.fns[k] = Py_XNewRef(PyDict_GetItemWithError(orig.mdict, orig.fn_names[k]));
    }
    for (int k = 0; k < ndtypes; ++k) {
        orig.type_names[k] = PyUnicode_InternFromString(dtypes[k].attr);
        if (!orig.type_names[k]) throw PyError{};
        orig.types[k] = Py_XNewRef(PyDict_GetItemWithError(orig.mdict, orig.type_names[k]));
    }
    if (PyErr_Occurred()) throw PyError{};
}

bool numpy_own(NumpyFn fn) {
    PyObject* np = PyDict_GetItemWithError(state.dict, TV_NAME("np"));
    const int k = static_cast<int>(fn);
    return np && np == orig.module && still_own(orig.fn_names[k], orig.fns[k]);
}

bool numpy_own(NumpyFn fn, Dtype t) {
    const int k = static_cast<int>(t);
    return numpy_own(fn) && still_own(orig.type_names[k], orig.types[k]);
}

bool plain_ndarray(PyObject* x) { return PyArray_CheckExact(x); }

PyTypeObject* numpy_dtype_type() { return &PyArrayDescr_Type; }

// ---- namespace lookups -----------------------------------------------------------------------

Ref module_global(PyObject* name) {
    PyObject* v = PyDict_GetItemWithError(state.dict, name);
    if (!v && !PyErr_Occurred()) v = PyDict_GetItemWithError(state.builtins, name);
    if (!v) {
        if (!PyErr_Occurred()) PyErr_Format(PyExc_NameError, "name '%U' is not defined", name);
        throw PyError{};
    }
    return Ref::borrow(v);
}

Ref np_attr(PyObject* name) {
    Ref np = module_global(TV_NAME("np"));
    return Ref::check(PyObject_GetAttr(np.get(), name));
}

// ---- integers --------------------------------------------------------------------------------

bool is_scalar(PyObject* x) { return PyLong_Check(x) || PyFloat_Check(x); }

namespace {

// The integer conversion: an int as it is, anything else through its __int__.
Ref integer_of(PyObject* x) {
    if (PyLong_Check(x)) return Ref::borrow(x);
    PyNumberMethods* nb = Py_TYPE(x)->tp_as_number;
    if (!nb || !nb->nb_int) raise(PyExc_TypeError, "an integer is required");
    Ref r = Ref::check(nb->nb_int(x));
    if (PyLong_CheckExact(r.get())) return r;
    if (PyLong_Check(r.get())) {
        if (PyErr_WarnFormat(PyExc_DeprecationWarning, 1,
                             "__int__ returned non-int (type %.200s).  The ability to return an instance "
                             "of a strict subclass of int is deprecated, and may be removed in a future "
                             "version of Python.",
                             Py_TYPE(r.get())->tp_name) < 0)
            throw PyError{};
        return r;
    }
    raise(PyExc_TypeError, "__int__ returned non-int (type %.200s)", Py_TYPE(r.get())->tp_name);
}

// The value as a long long, with `overflow` set to -1 or 1 beyond that range.
long long value_of(PyObject* x, int& overflow) {
    Ref i = integer_of(x);
    long long v = PyLong_AsLongLongAndOverflow(i.get(), &overflow);
    if (v == -1 && PyErr_Occurred()) throw PyError{};
    return v;
}

[[noreturn]] void too_large_long() { raise(PyExc_OverflowError, "Python int too large to convert to C long"); }
[[noreturn]] void too_large_ulong() {
    raise(PyExc_OverflowError, "Python int too large to convert to C unsigned long");
}

}  // namespace

int32_t to_i32(PyObject* x) {
    int ov;
    long long v = value_of(x, ov);
    if (ov || v < INT32_MIN || v > INT32_MAX) too_large_long();
    return static_cast<int32_t>(v);
}

int16_t to_i16(PyObject* x) {
    int ov;
    long long v = value_of(x, ov);
    if (ov || v < INT32_MIN || v > INT32_MAX) too_large_long();
    if (v < INT16_MIN || v > INT16_MAX) raise(PyExc_OverflowError, "value too large to convert to short");
    return static_cast<int16_t>(v);
}

uint16_t to_u16(PyObject* x) {
    int ov;
    long long v = value_of(x, ov);
    if (ov < 0 || (!ov && v < 0)) raise(PyExc_OverflowError, "can't convert negative value to unsigned short");
    if (ov > 0 || v > 0xFFFFFFFFLL) too_large_ulong();
    if (v > 0xFFFF) raise(PyExc_OverflowError, "value too large to convert to unsigned short");
    return static_cast<uint16_t>(v);
}

uint32_t to_u32(PyObject* x) {
    int ov;
    long long v = value_of(x, ov);
    if (ov < 0 || (!ov && v < 0)) raise(PyExc_OverflowError, "can't convert negative value to unsigned int");
    if (ov > 0 || v > 0xFFFFFFFFLL) too_large_ulong();
    return static_cast<uint32_t>(v);
}

double to_f64(PyObject* x) {
    if (PyFloat_Check(x)) return PyFloat_AS_DOUBLE(x);
    double d = PyFloat_AsDouble(x);
    if (d == -1.0 && PyErr_Occurred()) throw PyError{};
    return d;
}

// ---- series ----------------------------------------------------------------------------------

Array checked(Ref obj, Dtype t) {
    PyObject* o = obj.get();
    if (!PyArray_Check(o))
        raise(PyExc_TypeError, "Cannot convert %.200s to %.200s", Py_TYPE(o)->tp_name,
              PyArray_Type.tp_name);
    auto* arr = reinterpret_cast<PyArrayObject*>(o);
    if (PyArray_NDIM(arr) != 1)
        raise(PyExc_ValueError, "Buffer has wrong number of dimensions (expected %d, got %d)", 1,
              PyArray_NDIM(arr));
    const DtypeInfo& d = info(t);
    if (PyArray_TYPE(arr) != d.typenum || !PyArray_ISNBO(PyArray_DESCR(arr)->byteorder))
        raise(PyExc_ValueError, "Buffer dtype mismatch, expected '%s' but got '%s'", d.cname,
              PyArray_DESCR(arr)->typeobj->tp_name);
    if (!PyArray_IS_C_CONTIGUOUS(arr) || !PyArray_ISALIGNED(arr)) {
        // Only an `np` replaced by the program can hand back such an array: read a contiguous copy.
        obj = Ref::check(PyArray_NewCopy(arr, NPY_CORDER));
    }
    return view(std::move(obj));
}

namespace {
// One dimension, C-contiguous, aligned, element type t in native byte order: what the kernels
// read in place.
bool readable(PyArrayObject* arr, Dtype t) {
    return PyArray_NDIM(arr) == 1 && PyArray_TYPE(arr) == info(t).typenum &&
           PyArray_ISNBO(PyArray_DESCR(arr)->byteorder) && PyArray_IS_C_CONTIGUOUS(arr) &&
           PyArray_ISALIGNED(arr);
}

// x itself when it is a plain float64 array readable in place, else nullptr.
PyArrayObject* plain_floats(PyObject* x) {
    if (!PyArray_CheckExact(x)) return nullptr;
    auto* arr = reinterpret_cast<PyArrayObject*>(x);
    return readable(arr, Dtype::f64) ? arr : nullptr;
}

Array series_impl(PyObject* x, Dtype t, bool may_share) {
    if (may_share && PyArray_CheckExact(x) && readable(reinterpret_cast<PyArrayObject*>(x), t) &&
        numpy_own(NumpyFn::array, t))
        return view(Ref::borrow(x));  // kernels only read their inputs: no copy needed
    if (PyErr_Occurred()) throw PyError{};
    return checked(call_array(x, t), t);
}

// numpy `nan_to_num`(x), then `.astype(T)`, then the two checks. For a plain float64 array, `clean`
// gives bar by bar what numpy would, into a new array of its own (the defined steps call no zeros).
template <class T, class Clean>
Array nan_to_num_as(PyObject* x, Dtype t, Clean clean) {
    PyArrayObject* arr = plain_floats(x);
    if (arr && numpy_own(NumpyFn::nan_to_num, t)) {
        const double* v = static_cast<const double*>(PyArray_DATA(arr));
        const Py_ssize_t n = PyArray_DIM(arr, 0);
        Array out = fresh(n, t);
        T* o = static_cast<T*>(out.data);
        for (Py_ssize_t i = 0; i < n; ++i) o[i] = clean(v[i]);
        return out;
    }
    if (PyErr_Occurred()) throw PyError{};
    Ref fn = np_attr(fn_name(NumpyFn::nan_to_num));
    Ref clean_obj = Ref::check(PyObject_CallOneArg(fn.get(), x));
    Ref astype = Ref::check(PyObject_GetAttr(clean_obj.get(), TV_NAME("astype")));
    Ref type = np_attr(type_name(t));
    return checked(Ref::check(PyObject_CallOneArg(astype.get(), type.get())), t);
}
}  // namespace

Array series(PyObject* x, Dtype t) { return series_impl(x, t, true); }
Array series_copy(PyObject* x, Dtype t) { return series_impl(x, t, false); }

Array condition(PyObject* x) {
    // NaN becomes 0 and the infinities stay non-zero: true exactly for a non-zero number.
    return nan_to_num_as<uint8_t>(x, Dtype::boolean, [](double w) -> uint8_t { return std::fabs(w) > 0.0; });
}

Array cleaned(PyObject* x) {
    return nan_to_num_as<double>(x, Dtype::f64, [](double w) {
        return std::isnan(w) ? 0.0 : w == HUGE_VAL ? DBL_MAX : w == -HUGE_VAL ? -DBL_MAX : w;
    });
}

namespace {
Array raw_source(PyObject* x, Dtype t) {
    PyArrayObject* arr = plain_floats(x);
    if (arr && numpy_own(NumpyFn::nan_to_num, t)) return view(Ref::borrow(x));
    if (PyErr_Occurred()) throw PyError{};
    return Array();
}
}  // namespace

Array condition_source(PyObject* x) { return raw_source(x, Dtype::boolean); }
Array cleaned_source(PyObject* x) { return raw_source(x, Dtype::f64); }

// ---- results ---------------------------------------------------------------------------------

namespace {
Array make_result(Py_ssize_t n, Dtype t, bool zeroed) {
    if (numpy_own(NumpyFn::zeros, t)) {
        if (!zeroed) return fresh(n, t);
        npy_intp dim = n;
        return view(Ref::check(PyArray_ZEROS(1, &dim, info(t).typenum, 0)));
    }
    if (PyErr_Occurred()) throw PyError{};
    Ref fn = np_attr(fn_name(NumpyFn::zeros));
    Ref dt = np_attr(type_name(t));
    Ref count = Ref::check(PyLong_FromSsize_t(n));
    PyObject* args[2] = {count.get(), dt.get()};
    return checked(Ref::check(PyObject_Vectorcall(fn.get(), args, 2, nullptr)), t);
}
}  // namespace

Array zeros(Py_ssize_t n, Dtype t) { return make_result(n, t, true); }
Array result(Py_ssize_t n, Dtype t) { return make_result(n, t, false); }

bool full_value(PyObject* x, double& out) {
    double d;
    if (PyFloat_CheckExact(x)) {
        d = PyFloat_AS_DOUBLE(x);
    } else if (PyLong_CheckExact(x) || PyBool_Check(x)) {
        // Correctly rounded, as numpy converts an int; one too large for a double is numpy's affair
        // (its OverflowError, or none when no element is filled).
        d = PyLong_AsDouble(x);
        if (d == -1.0 && PyErr_Occurred()) {
            PyErr_Clear();
            return false;
        }
    } else {
        return false;  // numpy honours a subclass's own conversion
    }
    if (!numpy_own(NumpyFn::full, Dtype::f64)) {
        if (PyErr_Occurred()) throw PyError{};
        return false;
    }
    out = d;
    return true;
}

bool full_value(PyObject* x, Dtype t, int32_t& out) {
    if (t != Dtype::i16 && t != Dtype::i32) return false;
    const long long lo = t == Dtype::i16 ? INT16_MIN : INT32_MIN;
    const long long hi = t == Dtype::i16 ? INT16_MAX : INT32_MAX;
    long long v;
    if (PyLong_CheckExact(x) || PyBool_Check(x)) {
        int overflow;
        v = PyLong_AsLongLongAndOverflow(x, &overflow);
        if (overflow || (v == -1 && PyErr_Occurred())) {
            PyErr_Clear();
            return false;
        }
    } else if (PyFloat_CheckExact(x)) {
        // numpy's cast of an in-range float truncates toward zero; anything else is numpy's affair.
        const double d = std::trunc(PyFloat_AS_DOUBLE(x));
        if (!(d >= static_cast<double>(lo) && d <= static_cast<double>(hi))) return false;
        v = static_cast<long long>(d);
    } else {
        return false;
    }
    if (v < lo || v > hi) return false;  // numpy raises or wraps, by its version
    if (!numpy_own(NumpyFn::full, t)) {
        if (PyErr_Occurred()) throw PyError{};
        return false;
    }
    out = static_cast<int32_t>(v);
    return true;
}

Array full(Py_ssize_t n, PyObject* x, Dtype t) {
    double d;
    int32_t v;
    if (t == Dtype::f64 && full_value(x, d)) {
        Array a = fresh(n, t);
        std::fill(a.f64(), a.f64() + n, d);
        return a;
    }
    if ((t == Dtype::i32 || t == Dtype::i16) && full_value(x, t, v)) {
        Array a = fresh(n, t);
        if (t == Dtype::i32)
            std::fill(a.i32(), a.i32() + n, v);
        else
            std::fill(a.i16(), a.i16() + n, static_cast<int16_t>(v));
        return a;
    }
    Ref fn = np_attr(fn_name(NumpyFn::full));
    Ref dt = np_attr(type_name(t));
    Ref count = Ref::check(PyLong_FromSsize_t(n));
    PyObject* args[3] = {count.get(), x, dt.get()};
    return checked(Ref::check(PyObject_Vectorcall(fn.get(), args, 3, nullptr)), t);
}

int32_t bar_count(const Array& a) {
    if (a.len > INT32_MAX)
        raise(PyExc_ValueError, "a series of %zd bars is longer than the %d bars a call can take", a.len,
              INT32_MAX);
    return static_cast<int32_t>(a.len);
}

void need_len(const Array& a, Py_ssize_t n, const char* what) {
    if (a.len < n)
        raise(PyExc_ValueError, "%s has %zd elements, fewer than the %zd bars of the call", what, a.len, n);
}

Array further(PyObject* x, Py_ssize_t n, Dtype t, const char* what) {
    Array a = series(x, t);
    need_len(a, n, what);
    return a;
}

}  // namespace talvex
