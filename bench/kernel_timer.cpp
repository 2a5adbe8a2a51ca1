// The talvex_bench module: runs a registered kernel on prepared buffers and reports the median time.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <random>
#include <string>

#include "bench/kernel_timer.h"

namespace bench {

static std::map<std::string, Setup>& registry() {
    static std::map<std::string, Setup> r;
    return r;
}

void add(const char* name, Setup setup) { registry()[name] = setup; }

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

// time(name, n, repeats) -> median seconds of one call; short calls are looped to beat timer noise.
PyObject* bench_time(PyObject*, PyObject* args) {
    const char* name;
    int n, repeats;
    if (!PyArg_ParseTuple(args, "sii", &name, &n, &repeats)) return nullptr;
    auto it = bench::registry().find(name);
    if (it == bench::registry().end()) {
        PyErr_Format(PyExc_KeyError, "no kernel timing named %s", name);
        return nullptr;
    }
    bench::Timed call = it->second(n);
    using clock = std::chrono::steady_clock;
    call();  // warm caches and pages
    auto t0 = clock::now();
    call();
    double once = std::chrono::duration<double>(clock::now() - t0).count();
    int loops = std::max(1, static_cast<int>(20e-6 / std::max(once, 1e-9)));
    std::vector<double> samples;
    for (int r = 0; r < repeats; ++r) {
        auto s = clock::now();
        for (int k = 0; k < loops; ++k) call();
        samples.push_back(std::chrono::duration<double>(clock::now() - s).count() / loops);
    }
    std::nth_element(samples.begin(), samples.begin() + samples.size() / 2, samples.end());
    return PyFloat_FromDouble(samples[samples.size() / 2]);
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
    {"names", bench_names, METH_NOARGS, "the registered kernel timings"},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef def = {PyModuleDef_HEAD_INIT, "talvex_bench", nullptr, -1, methods, nullptr, nullptr, nullptr, nullptr};

}  // namespace

PyMODINIT_FUNC PyInit_talvex_bench(void) { return PyModule_Create(&def); }
