// Conversions of this area beyond the frame's: the condition series (form A), the cleaned value
// series of LLVBARS and HHVBARS, and numpy `full` of a scalar. Each calls numpy as defined, and takes
// a shorter path with the same result while `np` is still numpy with its own functions and the
// argument is a float64 array or a plain number whose stored value numpy's casting fixes exactly.
#include <cfloat>
#include <cmath>
#include <cstring>

#include "primitives/condition_bodies.h"

namespace talvex {

namespace {

PyObject* dtype_name(Dtype t) {
    switch (t) {
        case Dtype::f64: return TV_NAME("float64");
        case Dtype::f32: return TV_NAME("float32");
        case Dtype::i64: return TV_NAME("int64");
        case Dtype::i32: return TV_NAME("int32");
        case Dtype::i16: return TV_NAME("int16");
        case Dtype::boolean: break;
    }
    return TV_NAME("bool_");
}

// numpy's own objects, taken from the numpy module when first needed. A function counts as numpy's
// only if it comes from numpy's own source (its __module__ starts with "numpy"); otherwise the fast
// path stays off for good.
struct NumpyOwn {
    bool ready = false, usable = false;
    PyObject* module = nullptr;
    PyObject* mdict = nullptr;
    PyObject* ndarray = nullptr;
    PyObject* nan_to_num = nullptr;
    PyObject* full = nullptr;
} own;

bool from_numpy(PyObject* fn) {
    Ref mod = Ref(PyObject_GetAttrString(fn, "__module__"));
    if (!mod) { PyErr_Clear(); return false; }
    const char* s = PyUnicode_Check(mod.get()) ? PyUnicode_AsUTF8(mod.get()) : nullptr;
    if (!s) { PyErr_Clear(); return false; }
    return std::strncmp(s, "numpy", 5) == 0;
}

void take_numpy() {
    own.ready = true;
    PyObject* np = PyImport_GetModule(TV_NAME("numpy"));  // new reference, kept for good
    if (!np) { PyErr_Clear(); return; }
    own.module = np;
    own.mdict = PyModule_GetDict(np);
    own.ndarray = PyDict_GetItemString(own.mdict, "ndarray");
    own.nan_to_num = PyDict_GetItemString(own.mdict, "nan_to_num");
    own.full = PyDict_GetItemString(own.mdict, "full");
    own.usable = own.ndarray && PyType_Check(own.ndarray) && own.nan_to_num && own.full &&
                 from_numpy(own.nan_to_num) && from_numpy(own.full);
}

// True while the module's `np` is numpy and `fn` and the type names are what they were.
bool untouched(PyObject* fn, PyObject* fn_name, Dtype t1, Dtype t2 = Dtype::f64) {
    if (!own.ready) take_numpy();
    if (!own.usable) return false;
    Ref np = module_global(TV_NAME("np"));
    if (np.get() != own.module) return false;
    if (PyDict_GetItemWithError(own.mdict, fn_name) != fn) return false;
    static PyObject* types[6] = {};
    for (Dtype t : {t1, t2}) {
        PyObject*& seen = types[static_cast<int>(t)];
        PyObject* now = PyDict_GetItemWithError(own.mdict, dtype_name(t));
        if (!seen && now) { Py_INCREF(now); seen = now; }
        if (!now || now != seen) return false;
    }
    return !PyErr_Occurred();
}

// A float64 one-dimensional contiguous ndarray (exactly that type), read in place.
struct Floats {
    Py_buffer view{};
    bool ok = false;
    Floats(PyObject* x) {
        if (Py_TYPE(x) != reinterpret_cast<PyTypeObject*>(own.ndarray)) return;
        if (PyObject_GetBuffer(x, &view, PyBUF_C_CONTIGUOUS | PyBUF_FORMAT) < 0) { PyErr_Clear(); return; }
        ok = view.ndim == 1 && view.itemsize == 8 && view.format && std::strcmp(view.format, "d") == 0 &&
             reinterpret_cast<uintptr_t>(view.buf) % alignof(double) == 0;
    }
    ~Floats() { if (view.obj) PyBuffer_Release(&view); }
    const double* data() const { return static_cast<const double*>(view.buf); }
    Py_ssize_t len() const { return view.shape ? view.shape[0] : 0; }
};

Array nan_to_num_astype(PyObject* x, Dtype t) {
    Ref fn = np_attr(TV_NAME("nan_to_num"));
    Ref clean = Ref::check(PyObject_CallOneArg(fn.get(), x));
    Ref astype = Ref::check(PyObject_GetAttr(clean.get(), TV_NAME("astype")));
    Ref type = np_attr(dtype_name(t));
    return checked(Ref::check(PyObject_CallOneArg(astype.get(), type.get())), t);
}

}  // namespace

Array condition_of(PyObject* x) {
    if (untouched(own.nan_to_num, TV_NAME("nan_to_num"), Dtype::boolean)) {
        Floats f(x);
        if (f.ok) {
            const double* v = f.data();
            Array out = result(f.len(), Dtype::boolean);
            uint8_t* o = out.boolean();
            // NaN becomes 0 and the infinities stay non-zero: true exactly for a non-zero number.
            for (Py_ssize_t i = 0; i < f.len(); ++i) o[i] = std::fabs(v[i]) > 0.0;
            return out;
        }
    }
    if (PyErr_Occurred()) throw_error();
    return condition(x);
}

Array cleaned_of(PyObject* x) {
    if (untouched(own.nan_to_num, TV_NAME("nan_to_num"), Dtype::f64)) {
        Floats f(x);
        if (f.ok) {
            const double* v = f.data();
            Array out = result(f.len(), Dtype::f64);
            double* o = out.f64();
            for (Py_ssize_t i = 0; i < f.len(); ++i) {
                const double w = v[i];
                o[i] = std::isnan(w) ? 0.0 : w == HUGE_VAL ? DBL_MAX : w == -HUGE_VAL ? -DBL_MAX : w;
            }
            return out;
        }
    }
    if (PyErr_Occurred()) throw_error();
    return nan_to_num_astype(x, Dtype::f64);
}

Array full_of(Py_ssize_t n, PyObject* value, Dtype t) {
    Ref fn = np_attr(TV_NAME("full"));
    Ref dt = np_attr(dtype_name(t));
    Ref count = Ref::check(PyLong_FromSsize_t(n));
    PyObject* args[3] = {count.get(), value, dt.get()};
    return checked(Ref::check(PyObject_Vectorcall(fn.get(), args, 3, nullptr)), t);
}

bool full_value_int(PyObject* value, Dtype t, int32_t& out) {
    const long long lo = t == Dtype::i16 ? INT16_MIN : INT32_MIN;
    const long long hi = t == Dtype::i16 ? INT16_MAX : INT32_MAX;
    long long v;
    if (PyLong_CheckExact(value) || PyBool_Check(value)) {
        int overflow;
        v = PyLong_AsLongLongAndOverflow(value, &overflow);
        if (overflow || (v == -1 && PyErr_Occurred())) { PyErr_Clear(); return false; }
    } else if (PyFloat_CheckExact(value)) {
        // numpy's cast of an in-range float truncates toward zero; anything else is numpy's affair.
        const double d = std::trunc(PyFloat_AS_DOUBLE(value));
        if (!(d >= static_cast<double>(lo) && d <= static_cast<double>(hi))) return false;
        v = static_cast<long long>(d);
    } else {
        return false;
    }
    if (v < lo || v > hi) return false;
    if (!untouched(own.full, TV_NAME("full"), t)) { if (PyErr_Occurred()) throw_error(); return false; }
    out = static_cast<int32_t>(v);
    return true;
}

bool full_value_f64(PyObject* value, double& out) {
    double d;
    if (PyFloat_CheckExact(value)) {
        d = PyFloat_AS_DOUBLE(value);
    } else if (PyLong_CheckExact(value) || PyBool_Check(value)) {
        int overflow;
        const long long v = PyLong_AsLongLongAndOverflow(value, &overflow);
        if (overflow || (v == -1 && PyErr_Occurred())) { PyErr_Clear(); return false; }
        if (v < -(1LL << 53) || v > (1LL << 53)) return false;  // exactly representable only
        d = static_cast<double>(v);
    } else {
        return false;
    }
    if (!untouched(own.full, TV_NAME("full"), Dtype::f64)) { if (PyErr_Occurred()) throw_error(); return false; }
    out = d;
    return true;
}

}  // namespace talvex
