// The talvex_bench module: runs a registered kernel on prepared buffers and reports the median time.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cmath>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "bench/kernel_timer.h"
#include "indicators/bands_kernels.h"
#include "indicators/oscillators_kernels.h"
#include "indicators/trend_kernels.h"

namespace bench {

static std::map<std::string, Setup>& registry() {
    static std::map<std::string, Setup> r;
    return r;
}

static std::map<std::string, FamilySetup>& families() {
    static std::map<std::string, FamilySetup> r;
    return r;
}

void add(const char* name, Setup setup) { registry()[name] = setup; }
void add_family(const char* prefix, FamilySetup setup) { families()[prefix] = setup; }

// The entry of that name: a registered one, or a family's with the settings its name ends with
// (prefix_20 or prefix_2_20); an empty function when there is none.
static Timed make(const std::string& name, int32_t n) {
    auto it = registry().find(name);
    if (it != registry().end()) return it->second(n);
    Settings settings;
    std::string prefix = name;
    for (;;) {
        const size_t cut = prefix.rfind('_');
        if (cut == std::string::npos || cut + 1 == prefix.size()) break;
        const std::string tail = prefix.substr(cut + 1);
        if (tail.find_first_not_of("0123456789") != std::string::npos || tail.size() > 9) break;
        settings.insert(settings.begin(), std::stoi(tail));
        prefix.resize(cut);
        auto f = families().find(prefix);
        if (f != families().end()) return f->second(n, settings);
    }
    return Timed();
}

Buffer prices(int32_t n, uint64_t seed) {
    std::mt19937_64 g(seed);
    std::normal_distribution<double> d(0.0, 0.01);
    auto b = std::make_shared<std::vector<double>>(static_cast<size_t>(n));
    double p = 10.0;
    for (auto& x : *b) x = p = p * std::exp(d(g));
    return b;
}

Buffer buffer(int32_t n) { return std::make_shared<std::vector<double>>(static_cast<size_t>(n), 0.0); }

Buffer volumes(int32_t n, uint64_t seed) {
    std::mt19937_64 g(seed);
    std::lognormal_distribution<double> d(0.0, 0.4);
    auto b = std::make_shared<std::vector<double>>(static_cast<size_t>(n));
    for (auto& x : *b) x = std::floor(1e6 * d(g));
    return b;
}

}  // namespace bench

namespace {

PyObject* no_entry(const char* name) {
    PyErr_Format(PyExc_KeyError, "no kernel timing named %s", name);
    return nullptr;
}

double per_call(const bench::Timed& call, int loops) {
    using clock = std::chrono::steady_clock;
    auto s = clock::now();
    for (int k = 0; k < loops; ++k) call();
    return std::chrono::duration<double>(clock::now() - s).count() / loops;
}

// time(name, n, repeats) -> median seconds of one call; short calls are looped to beat timer noise.
PyObject* bench_time(PyObject*, PyObject* args) {
    const char* name;
    int n, repeats;
    if (!PyArg_ParseTuple(args, "sii", &name, &n, &repeats)) return nullptr;
    bench::Timed call = bench::make(name, n);
    if (!call) return no_entry(name);
    call();  // warm caches and pages
    const double once = per_call(call, 1);
    int loops = std::max(1, static_cast<int>(20e-6 / std::max(once, 1e-9)));
    std::vector<double> samples;
    for (int r = 0; r < repeats; ++r) samples.push_back(per_call(call, loops));
    std::nth_element(samples.begin(), samples.begin() + samples.size() / 2, samples.end());
    return PyFloat_FromDouble(samples[samples.size() / 2]);
}

// Prepared entries, so that their buffers are made once and their runs interleave with Python calls.
std::map<long, bench::Timed>& prepared() {
    static std::map<long, bench::Timed> p;
    return p;
}

// prepare(name, n) -> handle of the entry with its buffers made and touched.
PyObject* bench_prepare(PyObject*, PyObject* args) {
    const char* name;
    int n;
    if (!PyArg_ParseTuple(args, "si", &name, &n)) return nullptr;
    bench::Timed call = bench::make(name, n);
    if (!call) return no_entry(name);
    static long next = 0;
    prepared()[++next] = std::move(call);
    return PyLong_FromLong(next);
}

// run(handle, loops) -> seconds per call over `loops` calls, after one call that warms the caches
// the interleaved neighbours took. Threads may each run their own handle at once: the map keeps
// its elements in place while others are added or removed under the lock.
PyObject* bench_run(PyObject*, PyObject* args) {
    long handle;
    int loops;
    if (!PyArg_ParseTuple(args, "li", &handle, &loops)) return nullptr;
    auto it = prepared().find(handle);
    if (it == prepared().end()) return no_entry("by that handle");
    // Without the interpreter lock, so that threads running kernels alone show the machine's own scaling.
    const bench::Timed& call = it->second;
    double t;
    Py_BEGIN_ALLOW_THREADS
    call();
    t = per_call(call, std::max(1, loops));
    Py_END_ALLOW_THREADS
    return PyFloat_FromDouble(t);
}

// call(handle): the entry once with the lock released and taken back, as a talvex call releases it.
PyObject* bench_call(PyObject*, PyObject* args) {
    long handle;
    if (!PyArg_ParseTuple(args, "l", &handle)) return nullptr;
    auto it = prepared().find(handle);
    if (it == prepared().end()) return no_entry("by that handle");
    const bench::Timed& call = it->second;
    Py_BEGIN_ALLOW_THREADS
    call();
    Py_END_ALLOW_THREADS
    Py_RETURN_NONE;
}

// The work of rows(): one instrument's bars from its input rows into its outputs.
using RowWork = void (*)(const double* const* in, double* const* out, int32_t bars);

const std::map<std::string, std::pair<RowWork, int>>& row_works() {
    static const std::map<std::string, std::pair<RowWork, int>> w = {
        {"MACD", {[](const double* const* i, double* const* o, int32_t n) {
                      talvex::macd_kernel(i[0], o[0], o[1], o[2], n, 12, 26, 9, 2);
                  }, 3}},
        {"KDJ", {[](const double* const* i, double* const* o, int32_t n) {
                     talvex::kdj_kernel(i[0], i[1], i[2], o[0], o[1], o[2], n, 9, 3, 3);
                 }, 3}},
        {"RSI", {[](const double* const* i, double* const* o, int32_t n) {
                     talvex::rsi_kernel(i[0], o[0], o[1], o[2], n, 6, 12, 24);
                 }, 3}},
        {"BOLL", {[](const double* const* i, double* const* o, int32_t n) {
                      talvex::boll_kernel(i[0], o[0], o[1], o[2], n, 20);
                  }, 3}},
    };
    return w;
}

// rows(work, inputs, lo, hi, outputs): for each instrument i in lo..hi-1, `work` from row i of each
// input (2-D float64 arrays) into that instrument's outputs (len(outputs) / (hi - lo) float64 arrays
// of one row's length, one instrument's after another), the lock released once for all. `work` is
// "copy" (the inputs' sum stored into each output: only the memory the calls touch) or a function's
// kernel with its default settings: the work of that many calls with no lock to hand over.
PyObject* bench_rows(PyObject*, PyObject* args) {
    const char* work;
    PyObject *inputs, *outputs;
    Py_ssize_t lo, hi;
    if (!PyArg_ParseTuple(args, "sO!nnO!", &work, &PyTuple_Type, &inputs, &lo, &hi, &PyList_Type, &outputs))
        return nullptr;
    const bool copy = std::string(work) == "copy";
    auto it = row_works().find(work);
    if (!copy && it == row_works().end()) return no_entry(work);
    const Py_ssize_t ni = PyTuple_GET_SIZE(inputs), no = PyList_GET_SIZE(outputs), rows = hi - lo;
    if (ni < 1 || ni > 8 || lo < 0 || rows < 1 || no % rows != 0 || no / rows > 8 ||
        (!copy && no / rows != it->second.second)) {
        PyErr_SetString(PyExc_ValueError, "rows: inputs, rows and outputs do not fit");
        return nullptr;
    }
    std::vector<Py_buffer> views(static_cast<size_t>(ni + no));
    Py_ssize_t taken = 0;
    bool ok = true;
    for (; taken < ni + no && ok; ++taken) {
        PyObject* o = taken < ni ? PyTuple_GET_ITEM(inputs, taken) : PyList_GET_ITEM(outputs, taken - ni);
        const int flags = (taken < ni ? PyBUF_C_CONTIGUOUS : PyBUF_WRITABLE | PyBUF_C_CONTIGUOUS) | PyBUF_FORMAT;
        ok = PyObject_GetBuffer(o, &views[static_cast<size_t>(taken)], flags) == 0;
        if (!ok) --taken;
    }
    const Py_ssize_t bars = ok ? views[static_cast<size_t>(ni)].len / 8 : 0;
    for (Py_ssize_t k = 0; ok && k < ni + no; ++k) {
        const Py_buffer& v = views[static_cast<size_t>(k)];
        ok = v.itemsize == 8 && v.format && std::string(v.format) == "d" && bars <= INT32_MAX &&
             (k < ni ? v.len >= hi * bars * 8 : v.len == bars * 8);
    }
    if (ok) {
        const Py_ssize_t per = no / rows;
        const RowWork run = copy ? nullptr : it->second.first;
        Py_BEGIN_ALLOW_THREADS
        for (Py_ssize_t r = 0; r < rows; ++r) {
            const double* in[8];
            double* out[8];
            for (Py_ssize_t k = 0; k < ni; ++k)
                in[k] = static_cast<const double*>(views[static_cast<size_t>(k)].buf) + (lo + r) * bars;
            for (Py_ssize_t o = 0; o < per; ++o) out[o] = static_cast<double*>(views[static_cast<size_t>(ni + r * per + o)].buf);
            if (run) {
                run(in, out, static_cast<int32_t>(bars));
                continue;
            }
            for (Py_ssize_t o = 0; o < per; ++o)
                for (Py_ssize_t b = 0; b < bars; ++b) {
                    double s = 0.0;
                    for (Py_ssize_t k = 0; k < ni; ++k) s += in[k][b];
                    out[o][b] = s;
                }
        }
        Py_END_ALLOW_THREADS
    } else if (!PyErr_Occurred()) {
        PyErr_SetString(PyExc_ValueError, "rows: float64 rows of one length expected");
    }
    for (Py_ssize_t k = 0; k < taken; ++k) PyBuffer_Release(&views[static_cast<size_t>(k)]);
    if (!ok) return nullptr;
    Py_RETURN_NONE;
}

PyObject* bench_release(PyObject*, PyObject* args) {
    long handle;
    if (!PyArg_ParseTuple(args, "l", &handle)) return nullptr;
    prepared().erase(handle);
    Py_RETURN_NONE;
}

PyObject* bench_names(PyObject*, PyObject*) {
    PyObject* l = PyList_New(0);
    for (auto& kv : bench::registry()) {
        PyObject* s = PyUnicode_FromString(kv.first.c_str());
        PyList_Append(l, s);
        Py_DECREF(s);
    }
    return l;
}

PyMethodDef methods[] = {
    {"time", bench_time, METH_VARARGS, "time(name, n, repeats): median seconds of one kernel call"},
    {"prepare", bench_prepare, METH_VARARGS, "prepare(name, n): a handle of the entry on prepared buffers"},
    {"run", bench_run, METH_VARARGS, "run(handle, loops): seconds per call, after one warming call"},
    {"call", bench_call, METH_VARARGS, "call(handle): the entry once, without the lock"},
    {"rows", bench_rows, METH_VARARGS,
     "rows(work, inputs, lo, hi, outputs): a kernel (or \"copy\") on rows lo..hi-1 into each instrument's outputs"},
    {"release", bench_release, METH_VARARGS, "release(handle): frees the entry's buffers"},
    {"names", bench_names, METH_NOARGS, "the registered kernel timings"},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef def = {PyModuleDef_HEAD_INIT, "talvex_bench", nullptr, -1, methods, nullptr, nullptr, nullptr, nullptr};

}  // namespace

PyMODINIT_FUNC PyInit_talvex_bench(void) { return PyModule_Create(&def); }
