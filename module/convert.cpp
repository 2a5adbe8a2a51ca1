// Conversions of the call conventions: integers of fixed width, doubles, series through numpy, and
// results. Only this file uses numpy's C API; it takes a fast path while `np` is still the original
// numpy module with its original functions, and otherwise calls whatever `np` holds, as Python would.
#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

#include "module/state.h"
#include "primitives/dispatch.h"

#include <numpy/arrayobject.h>
#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace talvex {

ModuleState state;

// ---- the element loops of the conversions done here ------------------------------------------

namespace {

// The bytes 0 or 1 for the 8 bits of a mask, lowest bit first: the booleans of 8 comparisons.
struct ByteTable {
    uint64_t of[256];
    constexpr ByteTable() : of() {
        for (int m = 0; m < 256; ++m)
            for (int j = 0; j < 8; ++j)
                if (m >> j & 1) of[m] |= uint64_t{1} << (8 * j);
    }
};
constexpr ByteTable bools8{};

inline void put8(uint8_t* out, unsigned mask) {
    std::memcpy(out, &bools8.of[mask], 8);
}

// What numpy's cast of a double to bool gives (v != 0, so NaN is True), or, for a condition series
// of form A, what nan_to_num and then that cast give (NaN is 0, so False; the infinities True).
inline uint8_t cast_bool(double w) { return w != 0.0; }
inline uint8_t clean_bool(double w) { return std::fabs(w) > 0.0; }
// nan_to_num of a double: NaN is 0.0, the infinities the largest finite values.
inline double clean_double(double w) {
    return std::isnan(w) ? 0.0 : w == HUGE_VAL ? DBL_MAX : w == -HUGE_VAL ? -DBL_MAX : w;
}

using BoolLoop = void (*)(const double*, uint8_t*, Py_ssize_t);
using ScanLoop = Py_ssize_t (*)(const double*, Py_ssize_t);
using CleanLoop = void (*)(const double*, double*, Py_ssize_t);

template <bool NanTrue>
void bools_base(const double* v, uint8_t* out, Py_ssize_t n) noexcept {
    Py_ssize_t i = 0;
#if defined(__SSE2__)
    const __m128d zero = _mm_setzero_pd();
    const __m128d magnitude = _mm_castsi128_pd(_mm_set1_epi64x(0x7fffffffffffffffLL));
    for (; i + 8 <= n; i += 8) {
        unsigned m = 0;
        for (int j = 0; j < 4; ++j) {
            const __m128d x = _mm_loadu_pd(v + i + 2 * j);
            const __m128d c = NanTrue ? _mm_cmpneq_pd(x, zero) : _mm_cmpgt_pd(_mm_and_pd(x, magnitude), zero);
            m |= static_cast<unsigned>(_mm_movemask_pd(c)) << (2 * j);
        }
        put8(out + i, m);
    }
#endif
    for (; i < n; ++i) out[i] = NanTrue ? cast_bool(v[i]) : clean_bool(v[i]);
}

// The index of the first value that is NaN or infinite, n when there is none.
Py_ssize_t first_unclean_base(const double* v, Py_ssize_t n) noexcept {
    Py_ssize_t i = 0;
#if defined(__SSE2__)
    const __m128d magnitude = _mm_castsi128_pd(_mm_set1_epi64x(0x7fffffffffffffffLL));
    const __m128d huge = _mm_set1_pd(HUGE_VAL);
    for (; i + 4 <= n; i += 4) {
        const __m128d a = _mm_and_pd(_mm_loadu_pd(v + i), magnitude);
        const __m128d b = _mm_and_pd(_mm_loadu_pd(v + i + 2), magnitude);
        if (_mm_movemask_pd(_mm_or_pd(_mm_cmpnlt_pd(a, huge), _mm_cmpnlt_pd(b, huge)))) break;
    }
#endif
    for (; i < n; ++i)
        if (!(std::fabs(v[i]) < HUGE_VAL)) return i;
    return n;
}

void clean_base(const double* v, double* out, Py_ssize_t n) noexcept {
    Py_ssize_t i = 0;
#if defined(__SSE2__)
    const __m128d top = _mm_set1_pd(DBL_MAX), bottom = _mm_set1_pd(-DBL_MAX);
    for (; i + 2 <= n; i += 2) {
        const __m128d x = _mm_loadu_pd(v + i);
        const __m128d number = _mm_andnot_pd(_mm_cmpunord_pd(x, x), x);  // NaN: +0.0
        _mm_storeu_pd(out + i, _mm_min_pd(_mm_max_pd(number, bottom), top));
    }
#endif
    for (; i < n; ++i) out[i] = clean_double(v[i]);
}

#if TV_DISPATCH_AVX2
template <bool NanTrue>
TV_AVX2 void bools_avx2(const double* v, uint8_t* out, Py_ssize_t n) noexcept {
    Py_ssize_t i = 0;
    const __m256d zero = _mm256_setzero_pd();
    for (; i + 8 <= n; i += 8) {
        const __m256d a = _mm256_loadu_pd(v + i), b = _mm256_loadu_pd(v + i + 4);
        const unsigned m = NanTrue ? _mm256_movemask_pd(_mm256_cmp_pd(a, zero, _CMP_NEQ_UQ)) |
                                         _mm256_movemask_pd(_mm256_cmp_pd(b, zero, _CMP_NEQ_UQ)) << 4
                                   : _mm256_movemask_pd(_mm256_cmp_pd(a, zero, _CMP_NEQ_OQ)) |
                                         _mm256_movemask_pd(_mm256_cmp_pd(b, zero, _CMP_NEQ_OQ)) << 4;
        put8(out + i, m);
    }
    for (; i < n; ++i) out[i] = NanTrue ? cast_bool(v[i]) : clean_bool(v[i]);
}

TV_AVX2 Py_ssize_t first_unclean_avx2(const double* v, Py_ssize_t n) noexcept {
    Py_ssize_t i = 0;
    const __m256d magnitude = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7fffffffffffffffLL));
    const __m256d huge = _mm256_set1_pd(HUGE_VAL);
    for (; i + 8 <= n; i += 8) {
        const __m256d a = _mm256_and_pd(_mm256_loadu_pd(v + i), magnitude);
        const __m256d b = _mm256_and_pd(_mm256_loadu_pd(v + i + 4), magnitude);
        const __m256d bad = _mm256_or_pd(_mm256_cmp_pd(a, huge, _CMP_NLT_UQ), _mm256_cmp_pd(b, huge, _CMP_NLT_UQ));
        if (_mm256_movemask_pd(bad)) break;
    }
    for (; i < n; ++i)
        if (!(std::fabs(v[i]) < HUGE_VAL)) return i;
    return n;
}

TV_AVX2 void clean_avx2(const double* v, double* out, Py_ssize_t n) noexcept {
    Py_ssize_t i = 0;
    const __m256d top = _mm256_set1_pd(DBL_MAX), bottom = _mm256_set1_pd(-DBL_MAX);
    for (; i + 4 <= n; i += 4) {
        const __m256d x = _mm256_loadu_pd(v + i);
        const __m256d number = _mm256_andnot_pd(_mm256_cmp_pd(x, x, _CMP_UNORD_Q), x);  // NaN: +0.0
        _mm256_storeu_pd(out + i, _mm256_min_pd(_mm256_max_pd(number, bottom), top));
    }
    for (; i < n; ++i) out[i] = clean_double(v[i]);
}

const BoolLoop cast_bools = dispatch::choose<BoolLoop>(bools_avx2<true>, bools_base<true>);
const BoolLoop clean_bools = dispatch::choose<BoolLoop>(bools_avx2<false>, bools_base<false>);
const ScanLoop first_unclean = dispatch::choose<ScanLoop>(first_unclean_avx2, first_unclean_base);
const CleanLoop clean_doubles = dispatch::choose<CleanLoop>(clean_avx2, clean_base);
#else
const BoolLoop cast_bools = bools_base<true>;
const BoolLoop clean_bools = bools_base<false>;
const ScanLoop first_unclean = first_unclean_base;
const CleanLoop clean_doubles = clean_base;
#endif

}  // namespace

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
    PyArray_Descr* descrs[ndtypes] = {};  // numpy's built-in descriptors, the ones arrays of the type get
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

// numpy's built-in descriptor of the type, as a new reference for an array to take over.
PyArray_Descr* descr_of(Dtype t) {
    PyArray_Descr* d = orig.descrs[static_cast<int>(t)];
    Py_INCREF(d);
    return d;
}

// A new uninitialised array made through the C API: a fast path doing a numpy call's work. None of
// the types here holds objects, so nothing is filled in.
Array fresh(Py_ssize_t n, Dtype t) {
    npy_intp dim = n;
    return view(Ref::check(PyArray_NewFromDescr(&PyArray_Type, descr_of(t), 1, &dim, nullptr, nullptr, 0, nullptr)));
}

void watch_namespaces();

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
        orig.descrs[k] = PyArray_DescrFromType(dtypes[k].typenum);
        if (!orig.descrs[k]) throw PyError{};
    }
    if (PyErr_Occurred()) throw PyError{};
    watch_namespaces();
}

// The inline form's answers (module/api.h): one bit per function and element type found numpy's
// own since the last change of either namespace.
namespace own_answers {
uint64_t yes = 0;
#if PY_VERSION_HEX >= 0x030C0000
bool changed = true;
#else
PyObject* dicts[2] = {nullptr, nullptr};
uint64_t tags[2] = {0, 0};
#endif
}  // namespace own_answers

namespace {

// The answers of the identity checks, kept while neither the module's namespace nor numpy's changes
// (every call asks them for each of its arrays): -1 not asked since the last change, else 0 or 1.
// A lookup that raised leaves its answer unasked.
struct Answers {
    int8_t np;
    int8_t fns[nfns];
    int8_t types[ndtypes];
} answers;

void forget_answers() {
    std::memset(&answers, -1, sizeof answers);
    own_answers::yes = 0;
}

#if PY_VERSION_HEX >= 0x030C0000
// A watcher on both namespaces marks every change; without one (all watcher slots taken) nothing
// is kept.
int watcher = -1;
using own_answers::changed;

int on_change(PyDict_WatchEvent, PyObject*, PyObject*, PyObject*) {
    changed = true;
    return 0;
}

void watch_namespaces() {
    forget_answers();
    watcher = PyDict_AddWatcher(on_change);
    if (watcher < 0 || PyDict_Watch(watcher, state.dict) < 0 || PyDict_Watch(watcher, orig.mdict) < 0) {
        PyErr_Clear();
        if (watcher >= 0) PyDict_ClearWatcher(watcher);
        watcher = -1;
    }
    changed = true;
}

void check_answers() {
    if (changed) {
        forget_answers();
        changed = watcher < 0;
    }
}
#else
// Every change of a dict gives it a new, globally unique version tag.
using own_answers::tags;

void watch_namespaces() {
    forget_answers();
    own_answers::dicts[0] = state.dict;
    own_answers::dicts[1] = orig.mdict;
}

void check_answers() {
    const uint64_t t0 = reinterpret_cast<PyDictObject*>(state.dict)->ma_version_tag;
    const uint64_t t1 = reinterpret_cast<PyDictObject*>(orig.mdict)->ma_version_tag;
    if (t0 != tags[0] || t1 != tags[1]) {
        forget_answers();
        tags[0] = t0;
        tags[1] = t1;
    }
}
#endif

// still_own(name, captured), or its kept answer.
bool own(int8_t& answer, PyObject* name, PyObject* captured) {
    if (answer < 0) {
        const bool yes = still_own(name, captured);
        if (!yes && PyErr_Occurred()) return false;
        answer = yes;
    }
    return answer;
}

bool np_is_numpy() {
    check_answers();
    if (answers.np < 0) {
        PyObject* np = PyDict_GetItemWithError(state.dict, TV_NAME("np"));
        if (!np && PyErr_Occurred()) return false;
        answers.np = np && np == orig.module;
    }
    return answers.np;
}

}  // namespace

bool own_answers::ask(NumpyFn fn) {
    const int k = static_cast<int>(fn);
    const bool yes = np_is_numpy() && own(answers.fns[k], orig.fn_names[k], orig.fns[k]);
    if (yes) own_answers::yes |= bit(fn);
    return yes;
}

bool own_answers::ask(NumpyFn fn, Dtype t) {
    const int k = static_cast<int>(t);
    const bool yes = ask(fn) && own(answers.types[k], orig.type_names[k], orig.types[k]);
    if (yes) own_answers::yes |= bit(fn, t);
    return yes;
}

bool plain_ndarray(PyObject* x) { return PyArray_CheckExact(x); }

Ref dtype_attr(PyObject* x) {
    if (PyArray_CheckExact(x))
        return Ref::borrow(reinterpret_cast<PyObject*>(PyArray_DESCR(reinterpret_cast<PyArrayObject*>(x))));
    return Ref::check(PyObject_GetAttr(x, TV_NAME("dtype")));
}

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

// x itself when it is a plain array of element type t readable in place, else nullptr.
PyArrayObject* plain(PyObject* x, Dtype t) {
    if (!PyArray_CheckExact(x)) return nullptr;
    auto* arr = reinterpret_cast<PyArrayObject*>(x);
    return readable(arr, t) ? arr : nullptr;
}

const double* doubles(PyArrayObject* arr) { return static_cast<const double*>(PyArray_DATA(arr)); }

// numpy's cast of each value to a narrower integer type, done here while every value is one that the
// type holds (a float then loses its fraction toward zero, an integer is kept): false at the first
// other value (NaN included), whose cast and warning are numpy's affair.
template <class To, class From>
bool narrow(const From* v, To* out, Py_ssize_t n) {
    constexpr auto lo = std::numeric_limits<To>::min(), hi = std::numeric_limits<To>::max();
    for (Py_ssize_t i = 0; i < n; ++i) {
        const From w = v[i];
        if constexpr (std::is_floating_point_v<From>) {
            if (!(w > From(lo) - 1 && w < From(hi) + 1)) return false;
        } else {
            if (w < lo || w > hi) return false;
        }
        out[i] = static_cast<To>(w);
    }
    return true;
}

// A per-bar series of periods given as doubles or 64-bit integers, converted to int32 or int16 as
// numpy `array` would: a new array, or none when a value is left to numpy.
Array narrowed(PyArrayObject* arr, Dtype t) {
    const bool from_f64 = readable(arr, Dtype::f64);
    if (!(from_f64 || readable(arr, Dtype::i64)) || !numpy_own(NumpyFn::array, t)) return Array();
    const Py_ssize_t n = PyArray_DIM(arr, 0);
    Array out = fresh(n, t);
    const void* v = PyArray_DATA(arr);
    const bool done = t == Dtype::i32
        ? (from_f64 ? narrow(static_cast<const double*>(v), out.i32(), n) : narrow(static_cast<const int64_t*>(v), out.i32(), n))
        : (from_f64 ? narrow(static_cast<const double*>(v), out.i16(), n) : narrow(static_cast<const int64_t*>(v), out.i16(), n));
    return done ? std::move(out) : Array();
}

Array series_impl(PyObject* x, Dtype t, bool may_share) {
    if (PyArray_CheckExact(x)) {
        auto* arr = reinterpret_cast<PyArrayObject*>(x);
        if (may_share && readable(arr, t) && numpy_own(NumpyFn::array, t))
            return view(Ref::borrow(x));  // kernels only read their inputs: no copy needed
        if (t == Dtype::boolean && readable(arr, Dtype::f64) && numpy_own(NumpyFn::array, t)) {
            Array out = fresh(PyArray_DIM(arr, 0), t);
            cast_bools(doubles(arr), out.boolean(), out.len);
            return out;
        }
        if (t == Dtype::i32 || t == Dtype::i16) {
            Array out = narrowed(arr, t);
            if (out.obj) return out;
        }
    }
    if (PyErr_Occurred()) throw PyError{};
    return checked(call_array(x, t), t);
}

// numpy `nan_to_num`(x), then `.astype(T)`, then the two checks, through whatever `np` holds.
Array nan_to_num_as(PyObject* x, Dtype t) {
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

// For a plain float64 array the steps' result is computed here, bar by bar what numpy gives (the
// defined steps call no zeros); a plain bool array is already its own result and is read in place.
Array condition(PyObject* x) {
    if (PyArrayObject* arr = plain(x, Dtype::f64)) {
        if (numpy_own(NumpyFn::nan_to_num, Dtype::boolean)) {
            Array out = fresh(PyArray_DIM(arr, 0), Dtype::boolean);
            clean_bools(doubles(arr), out.boolean(), out.len);
            return out;
        }
    } else if (plain(x, Dtype::boolean) && numpy_own(NumpyFn::nan_to_num, Dtype::boolean)) {
        return view(Ref::borrow(x));
    }
    return nan_to_num_as(x, Dtype::boolean);
}

// A plain float64 array without NaN or infinities is its own cleaned series, read in place.
Array cleaned(PyObject* x) {
    if (PyArrayObject* arr = plain(x, Dtype::f64)) {
        if (numpy_own(NumpyFn::nan_to_num, Dtype::f64)) {
            const double* v = doubles(arr);
            const Py_ssize_t n = PyArray_DIM(arr, 0);
            const Py_ssize_t k = first_unclean(v, n);
            if (k == n) return view(Ref::borrow(x));
            Array out = fresh(n, Dtype::f64);
            std::memcpy(out.f64(), v, static_cast<size_t>(k) * sizeof(double));
            clean_doubles(v + k, out.f64() + k, n - k);
            return out;
        }
    }
    return nan_to_num_as(x, Dtype::f64);
}

namespace {
// x itself when the conversion `fn` to element type t would be numpy's own of a plain float64 array.
Array raw_source(PyObject* x, NumpyFn fn, Dtype t) {
    PyArrayObject* arr = plain(x, Dtype::f64);
    if (arr && numpy_own(fn, t)) return view(Ref::borrow(x));
    if (PyErr_Occurred()) throw PyError{};
    return Array();
}
}  // namespace

Array in_place(PyObject* x, Dtype t) {
    if (plain(x, t) && numpy_own(NumpyFn::array, t)) return view(Ref::borrow(x));
    if (PyErr_Occurred()) throw PyError{};
    return Array();
}

Array condition_source(PyObject* x) { return raw_source(x, NumpyFn::nan_to_num, Dtype::boolean); }
Array cleaned_source(PyObject* x) { return raw_source(x, NumpyFn::nan_to_num, Dtype::f64); }
Array cast_source(PyObject* x) { return raw_source(x, NumpyFn::array, Dtype::boolean); }

// ---- results ---------------------------------------------------------------------------------

namespace {
Array make_result(Py_ssize_t n, Dtype t, bool zeroed) {
    if (numpy_own(NumpyFn::zeros, t)) {
        if (!zeroed) return fresh(n, t);
        npy_intp dim = n;
        return view(Ref::check(PyArray_Zeros(1, &dim, descr_of(t), 0)));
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
