// Module entry: the create and exec steps of multi-phase initialisation, the namespace in its order
// of creation, and `time`, the one function of the frame itself.
#include <chrono>
#include <ctime>
#include <new>
#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

#include "module/state.h"

namespace talvex {

namespace {

// ---- time ------------------------------------------------------------------------------------

// The wall clock on the UTC time base as whole seconds since the epoch and nanoseconds.
struct WallClock {
    // sec counts whole seconds since the epoch and nsec the sub-second part added to it, so a
    // reading is sec + nsec / 1e9.
    int64_t sec, nsec;
};

#ifdef _WIN32
WallClock wall_clock() {
    // 100 ns units since 1601-01-01; the epoch is 11644473600 s later.
    FILETIME ft;
    GetSystemTimePreciseAsFileTime(&ft);
    // Joins the two 32-bit halves into one 64-bit count of 100 ns units, then subtracts the epoch
    // offset in those same units (11644473600 s times 10^7).
    const int64_t t = static_cast<int64_t>((static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime) -
                      116444736000000000LL;
    const int64_t s = t / 10000000, r = t % 10000000;
    // Integer division truncates toward zero, so before the epoch r is negative and one second is
    // borrowed: t = -5 gives s = 0 and r = -5, which becomes {-1, 9999995 * 100 = 999999500};
    // otherwise r * 100 turns 100 ns units into nanoseconds.
    return r < 0 ? WallClock{s - 1, (r + 10000000) * 100} : WallClock{s, r * 100};
}
#else
WallClock wall_clock() {
    timespec ts{};
    // timespec_get returns its base argument on success; any other result falls through to
    // std::chrono's system clock.
    if (timespec_get(&ts, TIME_UTC) == TIME_UTC) return {static_cast<int64_t>(ts.tv_sec), ts.tv_nsec};
    const int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                           std::chrono::system_clock::now().time_since_epoch()).count();
    // For example, ns = 1500000000 splits into {1, 500000000}.
    return {ns / 1000000000, ns % 1000000000};
}
#endif

PyObject* time_body(const Arg*) {
    const WallClock now = wall_clock();
    // The nanoseconds are divided first and the seconds added to the quotient.
    double v = static_cast<double>(now.nsec) / 1e9 + static_cast<double>(now.sec);
    // With sec = 1 and nsec = 500000000 the value is 0.5 + 1 = 1.5; a double's 53-bit mantissa
    // limits how many of the nanoseconds survive beside a large sec.
    return PyFloat_FromDouble(v);
}

// The frame's single row: time_body under the name "time", with an empty argument list.
const Row rows[] = {{"time", time_body, {}}};

}  // namespace

const RowSet frame_rows = rowset(rows);

namespace {

// ---- create step -----------------------------------------------------------------------------

int copy_spec_attr(PyObject* module_spec, PyObject* mdict, const char* from, const char* to, bool none_ok) {
    PyObject* v = PyObject_GetAttrString(module_spec, from);
    // A missing attribute is not an error here: AttributeError is cleared and nothing is copied,
    // while any other failure returns -1 with its exception still set.
    if (!v) {
        if (PyErr_ExceptionMatches(PyExc_AttributeError)) {
            PyErr_Clear();
            return 0;
        }
        return -1;
    }
    int r = 0;
    // With none_ok false a None value is skipped, so a spec whose submodule_search_locations is
    // None leaves __path__ unset.
    if (none_ok || v != Py_None) r = PyDict_SetItemString(mdict, to, v);
    Py_DECREF(v);
    return r;
}

PyObject* module_create(PyObject* module_spec, PyModuleDef*) {
    int64_t id = PyInterpreterState_GetID(PyInterpreterState_Get());
    // The interpreter id lookup signals failure as -1 with an exception set.
    if (id == -1 && PyErr_Occurred()) return nullptr;
    // The first create records the interpreter; a create from any other interpreter later fails
    // with ImportError.
    if (!state.interp_recorded) {
        state.interp_recorded = true;
        state.interp_id = id;
    } else if (id != state.interp_id) {
        PyErr_SetString(PyExc_ImportError,
                        "Interpreter change detected - this module can only be loaded into one interpreter per process.");
        return nullptr;
    }
    // A repeated create hands back the module already built, with a new reference.
    if (state.module) return Py_NewRef(state.module);
    PyObject* name = PyObject_GetAttrString(module_spec, "name");
    if (!name) return nullptr;
    PyObject* m = PyModule_NewObject(name);
    Py_DECREF(name);
    if (!m) return nullptr;
    PyObject* d = PyModule_GetDict(m);
    if (copy_spec_attr(module_spec, d, "loader", "__loader__", true) < 0 ||
        copy_spec_attr(module_spec, d, "origin", "__file__", true) < 0 ||
        copy_spec_attr(module_spec, d, "parent", "__package__", true) < 0 ||
        copy_spec_attr(module_spec, d, "submodule_search_locations", "__path__", false) < 0) {
        // If any copy fails the half-filled module is released and the pending exception is
        // returned to the import machinery.
        Py_DECREF(m);
        return nullptr;
    }
    return m;
}

// ---- exec step -------------------------------------------------------------------------------

void set(PyObject* name, PyObject* value) {  // steals value
    // Ref owns the stolen value from here on, so it is released even when the dict insert fails; a
    // null value means its constructor failed, and throw_error keeps that exception.
    Ref v(value);
    if (!v || PyDict_SetItem(state.dict, name, v.get()) < 0) throw_error();
}

void set(const char* name, PyObject* value) {
    Ref key = Ref::check(PyUnicode_InternFromString(name));
    set(key.get(), value);
}

PyObject* make_publicinfo() {
    Ref ns = Ref::check(PyDict_New());
    if (PyDict_SetItemString(ns.get(), "__module__", TV_NAME("talvex")) < 0 ||
        PyDict_SetItemString(ns.get(), "__qualname__", TV_NAME("__publicinfo")) < 0)
        throw_error();
    Ref zero = Ref::check(PyLong_FromLong(0));
    Ref info = Ref::check(PyDict_New());
    if (PyDict_SetItemString(ns.get(), "srvmaintid", zero.get()) < 0 ||
        PyDict_SetItemString(ns.get(), "debug", Py_False) < 0 ||
        PyDict_SetItemString(ns.get(), "binddllinfo", info.get()) < 0)
        throw_error();
    Ref bases = Ref::check(PyTuple_New(0));
    // Calls type(name, bases, namespace) to build a class carrying srvmaintid = 0, debug = False
    // and an empty binddllinfo dict; a null result reaches set, which throws.
    return PyObject_CallFunctionObjArgs(reinterpret_cast<PyObject*>(&PyType_Type), TV_NAME("__publicinfo"),
                                        bases.get(), ns.get(), nullptr);
}

// The built-ins the module relies on, fetched once.
void fetch_builtins() {
    for (const char* name : {"ValueError", "print", "OSError", "open", "ImportError"}) {
        Ref key = Ref::check(PyUnicode_InternFromString(name));
        // A borrowed lookup; a missing name raises NameError, while a lookup error already set is
        // kept as it is.
        if (!PyDict_GetItemWithError(state.builtins, key.get())) {
            if (!PyErr_Occurred()) PyErr_Format(PyExc_NameError, "name '%U' is not defined", key.get());
            throw PyError{};
        }
    }
}

void fill_namespace() {
    // Interned names and constants, then the entry in sys.modules.
    PyObject* modules = PyImport_GetModuleDict();
    // SetDefault keeps an entry that is already present instead of replacing it.
    if (PyDict_SetDefault(modules, TV_NAME("talvex"), state.module) == nullptr) throw_error();
    fetch_builtins();

    // numpy's types for the series checks, then its native interface.
    Ref numpy = Ref::check(PyImport_ImportModule("numpy"));
    Ref ndarray = Ref::check(PyObject_GetAttrString(numpy.get(), "ndarray"));
    load_numpy_api();
    numpy = Ref::check(PyImport_ImportModule("numpy"));
    remember_numpy(numpy.get());
    set("np", numpy.release());

    // creation_order ends at an entry whose name is null.
    for (const Creation* c = creation_order; c->name; ++c) {
        switch (c->kind) {
        case Creation::publicinfo:
            set(c->name, make_publicinfo());
            break;
        case Creation::alias:
            // The target is read from the module dict, so it must come earlier in creation_order;
            // a missing target is skipped, and the INCREF balances the reference set steals.
            if (PyObject* f = PyDict_GetItemString(state.dict, c->of)) {
                Py_INCREF(f);
                set(c->name, f);
            }
            break;
        case Creation::function:
            // A name with no matching row creates nothing.
            if (const Row* row = find_row(c->name)) set(c->name, make_function(*row));
            break;
        }
    }
    Ref test = Ref::check(PyDict_New());
    set("__test__", test.release());
}

int module_exec(PyObject* m) {
    // Running exec again on the same module is a no-op; a different module object is refused.
    if (state.module) {
        if (state.module == m) return 0;
        PyErr_SetString(PyExc_RuntimeError,
                        "Module 'talvex' has already been imported. Re-initialisation is not supported.");
        return -1;
    }
    // Stored before the try block so the helpers it calls can write through state.dict; both
    // fields are cleared again if initialisation fails.
    state.module = m;
    state.dict = PyModule_GetDict(m);
    bool traced = false;
    try {
        Ref builtins = Ref::check(PyImport_ImportModule("builtins"));
        if (PyObject_SetAttrString(m, "__builtins__", builtins.get()) < 0) throw_error();
        state.builtins = PyModule_GetDict(builtins.get());
        int major = PY_MAJOR_VERSION, minor = PY_MINOR_VERSION;
        // Py_Version keeps the runtime major version in bits 24 to 31 and the minor in bits 16 to
        // 23.
        int run_major = static_cast<int>((Py_Version >> 24) & 0xFF);
        int run_minor = static_cast<int>((Py_Version >> 16) & 0xFF);
        if (run_major != major || run_minor != minor) {
            // When warnings are turned into errors the call returns a negative value and
            // initialisation aborts.
            if (PyErr_WarnFormat(PyExc_RuntimeWarning, 1,
                                 "compile time Python version %d.%d of module '%.100s' %s runtime version %d.%d",
                                 major, minor, "talvex", "does not match", run_major, run_minor) < 0)
                throw PyError{};
        }
        // Only failures from this point on get an "init talvex" traceback entry.
        traced = true;
        fill_namespace();
        return 0;
    } catch (PyError&) {
    } catch (std::bad_alloc&) {
        PyErr_NoMemory();
    }
    // Guarantees that an exception is set whenever -1 is returned.
    if (!PyErr_Occurred()) PyErr_SetString(PyExc_ImportError, "init talvex");
    if (traced) {
        // The code object is built once, on the first failure that reaches here.
        static PyObject* code = traceback_code("init talvex");
        add_traceback(code);
    }
    state.module = nullptr;
    state.dict = nullptr;
    return -1;
}

// The create step runs before exec, which receives the module that create returned.
PyModuleDef_Slot slots[] = {
    {Py_mod_create, reinterpret_cast<void*>(module_create)},
    {Py_mod_exec, reinterpret_cast<void*>(module_exec)},
    {0, nullptr},
};

PyModuleDef moduledef = {
    PyModuleDef_HEAD_INIT, "talvex", nullptr, 0, nullptr, slots, nullptr, nullptr, nullptr,
};

}  // namespace
}  // namespace talvex

// Returning the def selects multi-phase initialisation, so the interpreter then runs the create
// and exec slots itself.
PyMODINIT_FUNC PyInit_talvex(void) { return PyModuleDef_Init(&talvex::moduledef); }
