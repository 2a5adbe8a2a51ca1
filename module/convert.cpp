// Conversions of the call conventions: integers of fixed width, doubles, series through numpy, and
// results. Only this file uses numpy's C API; it takes a fast path while `np` is still the original
// numpy module with its original functions, and otherwise calls whatever `np` holds, as Python would.
#include <climits>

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

// The original numpy objects, compared by identity to decide on the fast path.
struct Originals {
    PyObject* module = nullptr;
    PyObject* mdict = nullptr;
    PyObject* array = nullptr;
    PyObject* zeros = nullptr;
    PyObject* types[ndtypes] = {};
    PyObject* type_names[ndtypes] = {};
} orig;

PyObject* name_array() { return TV_NAME("array"); }
PyObject* name_zeros() { return TV_NAME("zeros"); }
PyObject* name_dtype() { return TV_NAME("dtype"); }

// True while the module's `np` is numpy itself and its `fn` and the type of `t` are the originals.
bool numpy_untouched(PyObject* fn_name, PyObject* fn, Dtype t) {
    PyObject* np = PyDict_GetItemWithError(state.dict, TV_NAME("np"));
    if (np != orig.module || !np) return false;
    int k = static_cast<int>(t);
    return PyDict_GetItemWithError(orig.mdict, fn_name) == fn &&
           PyDict_GetItemWithError(orig.mdict, orig.type_names[k]) == orig.types[k];
}

Array view(Ref obj) {
    Array a;
    auto* arr = reinterpret_cast<PyArrayObject*>(obj.get());
    a.data = PyArray_DATA(arr);
    a.len = PyArray_DIM(arr, 0);
    a.obj = std::move(obj);
    return a;
}

Ref call_array(PyObject* x, Dtype t) {
    Ref fn = np_attr(name_array());
    Ref dt = np_attr(orig.type_names[static_cast<int>(t)]);
    PyObject* args[2] = {x, dt.get()};
    static PyObject* kw = PyTuple_Pack(1, name_dtype());
    return Ref::check(PyObject_Vectorcall(fn.get(), args, 1, kw));
}

}  // namespace

void remember_numpy(PyObject* numpy_module) {
    orig.module = numpy_module;
    orig.mdict = PyModule_GetDict(numpy_module);
    orig.array = PyDict_GetItemWithError(orig.mdict, name_array());
    orig.zeros = PyDict_GetItemWithError(orig.mdict, name_zeros());
    for (int k = 0; k < ndtypes; ++k) {
        orig.type_names[k] = PyUnicode_InternFromString(dtypes[k].attr);
        orig.types[k] = PyDict_GetItemWithError(orig.mdict, orig.type_names[k]);
    }
    if (PyErr_Occurred()) throw PyError{};
}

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
Array series_impl(PyObject* x, Dtype t, bool may_share) {
    if (may_share && PyArray_CheckExact(x) && numpy_untouched(name_array(), orig.array, t)) {
        auto* arr = reinterpret_cast<PyArrayObject*>(x);
        if (PyArray_NDIM(arr) == 1 && PyArray_TYPE(arr) == info(t).typenum &&
            PyArray_ISNBO(PyArray_DESCR(arr)->byteorder) && PyArray_IS_C_CONTIGUOUS(arr) &&
            PyArray_ISALIGNED(arr))
            return view(Ref::borrow(x));  // kernels only read their inputs: no copy needed
    }
    if (PyErr_Occurred()) throw PyError{};
    return checked(call_array(x, t), t);
}
}  // namespace

Array series(PyObject* x, Dtype t) { return series_impl(x, t, true); }
Array series_copy(PyObject* x, Dtype t) { return series_impl(x, t, false); }

Array condition(PyObject* x) {
    Ref fn = np_attr(TV_NAME("nan_to_num"));
    Ref cleaned = Ref::check(PyObject_CallOneArg(fn.get(), x));
    Ref astype = Ref::check(PyObject_GetAttr(cleaned.get(), TV_NAME("astype")));
    Ref booltype = np_attr(orig.type_names[static_cast<int>(Dtype::boolean)]);
    return checked(Ref::check(PyObject_CallOneArg(astype.get(), booltype.get())), Dtype::boolean);
}

// ---- results ---------------------------------------------------------------------------------

namespace {
Array make_result(Py_ssize_t n, Dtype t, bool zeroed) {
    if (numpy_untouched(name_zeros(), orig.zeros, t)) {
        npy_intp dim = n;
        PyObject* a = zeroed ? PyArray_ZEROS(1, &dim, info(t).typenum, 0)
                             : PyArray_EMPTY(1, &dim, info(t).typenum, 0);
        return view(Ref::check(a));
    }
    if (PyErr_Occurred()) throw PyError{};
    Ref fn = np_attr(name_zeros());
    Ref dt = np_attr(orig.type_names[static_cast<int>(t)]);
    Ref count = Ref::check(PyLong_FromSsize_t(n));
    PyObject* args[2] = {count.get(), dt.get()};
    return checked(Ref::check(PyObject_Vectorcall(fn.get(), args, 2, nullptr)), t);
}
}  // namespace

Array zeros(Py_ssize_t n, Dtype t) { return make_result(n, t, true); }
Array result(Py_ssize_t n, Dtype t) { return make_result(n, t, false); }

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

}  // namespace talvex
