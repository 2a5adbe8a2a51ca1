// What a function body sees: bound arguments, conversions of the call conventions, results and the
// error boundary. A body converts its series, creates its results, calls its kernels and returns;
// on any Python error it throws PyError (the vectorcall boundary adds the traceback entry).
#pragma once
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdint>
#include <utility>

namespace talvex {

// Thrown after a C-API call has set a Python error. Nothing but the call boundary catches it.
struct PyError {};

// Throws PyError; when no Python error is set (a C-API contract broken), sets SystemError first.
[[noreturn]] void throw_error();
// A fixed-message check: raises the base class Exception itself with `msg`.
[[noreturn]] void fail(const char* msg);
// Raises `type` with a printf-style message (PyErr_Format's codes).
[[noreturn]] void raise(PyObject* type, const char* fmt, ...);

// Owning reference. Bodies hold every new reference in one so a throw leaks nothing.
class Ref {
public:
    Ref() = default;
    explicit Ref(PyObject* p) : p_(p) {}  // steals p
    static Ref borrow(PyObject* p) { Py_XINCREF(p); return Ref(p); }
    static Ref check(PyObject* p) { if (!p) throw_error(); return Ref(p); }  // steals; NULL throws
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    Ref(Ref&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
    Ref& operator=(Ref&& o) noexcept { std::swap(p_, o.p_); return *this; }
    ~Ref() { Py_XDECREF(p_); }
    PyObject* get() const { return p_; }
    PyObject* release() { PyObject* p = p_; p_ = nullptr; return p; }
    explicit operator bool() const { return p_ != nullptr; }
private:
    PyObject* p_ = nullptr;
};

// An interned name, created once on first use (always with the interpreter lock held).
#define TV_NAME(lit) ([]() -> PyObject* { static PyObject* s_ = PyUnicode_InternFromString(lit); return s_; }())

// ---- bound arguments -------------------------------------------------------------------------

// One bound parameter: the object given (or the default object), and for a fixed-width parameter
// its converted value.
struct Arg {
    PyObject* obj;  // borrowed; never NULL once binding succeeded
    union {
        uint16_t u16;
        int16_t i16;
        int32_t i32;
        uint32_t u32;
        double f64;
    };
};

// A function body: receives the bound arguments in parameter order; returns a new reference or
// throws PyError.
using Body = PyObject* (*)(const Arg* args);

// ---- module namespace and numpy ---------------------------------------------------------------

// Looks `name` up in the module namespace, then among the built-ins, at the moment of use;
// NameError "name '%U' is not defined" when it is in neither.
Ref module_global(PyObject* name);
// The attribute `name` of the module's current `np`.
Ref np_attr(PyObject* name);

enum class Dtype : uint8_t { f64, f32, i64, i32, i16, boolean };

// The numpy functions that the conversions call, captured with the numpy module at import.
enum class NumpyFn : uint8_t { array, zeros, full, nan_to_num, count_nonzero };
// What numpy_own() found, kept between changes of the two namespaces, so that the calls that ask it
// for each of their arrays mostly read one bit (module/convert.cpp keeps it).
namespace own_answers {
extern uint64_t yes;  // bit(fn) or bit(fn, t): found numpy's own since the last change
#if PY_VERSION_HEX >= 0x030C0000
extern bool changed;  // set by the watcher of the two namespaces
inline bool current() { return !changed; }
#else
extern PyObject* dicts[2];  // the module's namespace and numpy's; a change gives a dict a new tag
extern uint64_t tags[2];    // their tags when the kept answers were last checked
inline bool current() {
    return reinterpret_cast<PyDictObject*>(dicts[0])->ma_version_tag == tags[0] &&
           reinterpret_cast<PyDictObject*>(dicts[1])->ma_version_tag == tags[1];
}
#endif
constexpr uint64_t bit(NumpyFn fn) { return uint64_t{1} << (static_cast<int>(fn) * 8 + 7); }
constexpr uint64_t bit(NumpyFn fn, Dtype t) {
    return uint64_t{1} << (static_cast<int>(fn) * 8 + static_cast<int>(t));
}
// The full answers, keeping a yes.
bool ask(NumpyFn fn);
bool ask(NumpyFn fn, Dtype t);
}  // namespace own_answers

// True while the module's `np` is the numpy module captured at import and its attribute `fn` (and
// that of the element type `t`) is still the object captured then. Identity alone decides: any other
// object there, another of numpy's own functions included, is called through `np` as bound. A fast
// path may then do the work of that numpy call itself, with the same result. False may also mean a
// Python error is set (check PyErr_Occurred()).
inline bool numpy_own(NumpyFn fn) {
    return ((own_answers::yes & own_answers::bit(fn)) && own_answers::current()) || own_answers::ask(fn);
}
inline bool numpy_own(NumpyFn fn, Dtype t) {
    return ((own_answers::yes & own_answers::bit(fn, t)) && own_answers::current()) || own_answers::ask(fn, t);
}
// x is an instance of numpy's ndarray itself, not of a subclass.
bool plain_ndarray(PyObject* x);
// x's attribute `dtype`: for numpy's ndarray itself its descriptor, read without the lookup.
Ref dtype_attr(PyObject* x);
// numpy's dtype class itself, whatever the module's `np` holds.
PyTypeObject* numpy_dtype_type();

// ---- fixed-width and scalar conversions ---------------------------------------------------------

bool is_scalar(PyObject* x);  // int or float, subclasses included
uint16_t to_u16(PyObject* x);
int16_t to_i16(PyObject* x);
int32_t to_i32(PyObject* x);  // also the scalar period conversion
uint32_t to_u32(PyObject* x);
double to_f64(PyObject* x);   // Python's float conversion

// ---- series and results -----------------------------------------------------------------------

// A one-dimensional array with its element buffer. Converted inputs may be the caller's own array
// read in place (when it already is a C-contiguous aligned array of that element type): never write
// into an Array returned by series() or condition(); use series_copy() for a private buffer.
struct Array {
    Ref obj;
    void* data = nullptr;
    Py_ssize_t len = 0;

    double* f64() const { return static_cast<double*>(data); }
    float* f32() const { return static_cast<float*>(data); }
    int64_t* i64() const { return static_cast<int64_t*>(data); }
    int32_t* i32() const { return static_cast<int32_t*>(data); }
    int16_t* i16() const { return static_cast<int16_t*>(data); }
    uint8_t* boolean() const { return static_cast<uint8_t*>(data); }  // numpy bool: 0 or 1
    PyObject* new_ref() const { Py_INCREF(obj.get()); return obj.get(); }
};

// numpy `array`(x, dtype=T), then the ndarray check and the one-dimension check.
Array series(PyObject* x, Dtype t);
// The same, but always a private copy that the body may write.
Array series_copy(PyObject* x, Dtype t);
// Condition series form A: numpy `nan_to_num`(x) then `.astype(bool_)`, then the two checks: NaN
// and 0 are False, every other value (the infinities too) is True.
Array condition(PyObject* x);
// The cleaned value series (LLVBARS, HHVBARS): numpy `nan_to_num`(x) then `.astype(float64)`, then
// the two checks: NaN is 0.0, the infinities the largest finite values.
Array cleaned(PyObject* x);
// What condition() and cleaned() would convert, read in place, when it is a plain float64 array
// that numpy's own nan_to_num would convert: a kernel that converts each value as it reads it
// then needs no converted copy. An Array without object otherwise: call condition() or cleaned().
Array condition_source(PyObject* x);
Array cleaned_source(PyObject* x);
// The same for the condition series of form B, numpy `array`(x, dtype=bool_) (BACKSET).
Array cast_source(PyObject* x);
// x itself when series(x, t) would read it in place (numpy's own ndarray of element type t, one
// dimension, C-contiguous and aligned, and numpy's own `array`), so that its conversion can neither
// fail nor call anything. An Array without object otherwise.
Array in_place(PyObject* x, Dtype t);
// The ndarray check ("Cannot convert %.200s to %.200s") and the one-dimension check applied to an
// object obtained some other way (a numpy call of the body); `t` must be its element type.
Array checked(Ref obj, Dtype t);

// numpy `zeros`(n, T): a result whose untouched elements read 0.
Array zeros(Py_ssize_t n, Dtype t);
// A result that the kernel writes completely: the same as zeros(), possibly left uninitialised.
Array result(Py_ssize_t n, Dtype t);
// numpy `full`(n, x, T): n elements filled from a scalar handed over unconverted, so numpy's
// casting decides the stored value (and its errors and warnings).
Array full(Py_ssize_t n, PyObject* x, Dtype t);
// The value that numpy `full`(n, x, T) would store, when it is certain without asking numpy (an
// exact int, bool or float whose cast is exact or plainly defined, and numpy's own `full` and T):
// then a kernel can take the one value instead of a filled series. False: call full().
bool full_value(PyObject* x, double& out);             // T = float64
bool full_value(PyObject* x, Dtype t, int32_t& out);   // T = int16 or int32

// The bar count of the first series, as the kernels take it (ValueError past 2**31 - 1 bars).
int32_t bar_count(const Array& a);
// A further or per-bar series must hold at least n values:
// ValueError "<what> has <len> elements, fewer than the <n> bars of the call".
void need_len(const Array& a, Py_ssize_t n, const char* what);
// A further series of the call: series(x, t), then need_len(.., n, what).
Array further(PyObject* x, Py_ssize_t n, Dtype t, const char* what);

// A new tuple of the arrays' objects, in the order given.
template <class... A>
PyObject* tuple_of(const A&... arrays) {
    PyObject* t = PyTuple_New(sizeof...(A));
    if (!t) throw_error();
    Py_ssize_t i = 0;
    (PyTuple_SET_ITEM(t, i++, arrays.new_ref()), ...);
    return t;
}

// The interpreter lock let go of, and taken back handing it between our own calls' threads without
// sleeping where one of them is about to let go (module/handover.cpp).
PyThreadState* release_lock();
void take_lock_back(PyThreadState* s);

// Releases the interpreter lock for its scope. Touch no Python object inside.
class NoGil {
public:
    NoGil() : s_(release_lock()) {}
    ~NoGil() { take_lock_back(s_); }
    NoGil(const NoGil&) = delete;
    NoGil& operator=(const NoGil&) = delete;
private:
    PyThreadState* s_;
};

}  // namespace talvex
