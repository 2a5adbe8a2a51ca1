// The function type of the module: a vectorcall object built from one table row. It binds the
// arguments (the binding messages), converts the fixed-width parameters in parameter order, runs the
// body and turns any failure into an exception with the function's traceback entry.
#include <new>
#include <string>

#include "module/state.h"

namespace talvex {

namespace {

// One callable per table row; the vectorcall slot sits in the object so that tp_vectorcall_offset
// can point CPython straight at function_vectorcall.
struct Function {
    PyObject_HEAD
    vectorcallfunc vectorcall;
    // Points into the static table; every call reads the row's params and body through it.
    const Row* row;
    int nparams;
    // One past the last parameter without a default, so slots 0 to nrequired-1 must be filled by
    // the caller; the row keeps required parameters first.
    int nrequired;
    PyObject* name;         // also __qualname__
    PyObject* doc;          // str or None
    PyObject* defaults;     // tuple or None
    PyObject* annotations;  // dict
    PyObject* code;         // the traceback entry "talvex.<name>" in file "orlith"
    PyObject* pnames[max_params];
    // A slot with a default holds the object in obj and, for a fixed-width parameter, its
    // converted value too; an omitted argument copies the whole Arg, so calls never convert a
    // default again.
    Arg dflt[max_params];   // defaults, fixed-width ones already converted
};

// For Width::none only obj stays meaningful and the body reads the object itself.
void convert(const Param& p, Arg& a) {
    switch (p.width) {
        case Width::none: break;
        case Width::u16: a.u16 = to_u16(a.obj); break;
        case Width::i16: a.i16 = to_i16(a.obj); break;
        case Width::i32: a.i32 = to_i32(a.obj); break;
        case Width::u32: a.u32 = to_u32(a.obj); break;
        case Width::f64: a.f64 = to_f64(a.obj); break;
    }
}

// With no defaults the wording is "exactly"; otherwise too many reports "at most" nparams and too
// few "at least" nrequired. With nparams 3, nrequired 2 and one argument: "takes at least 2
// positional arguments (1 given)".
[[noreturn]] void count_error(const Function* f, bool too_many, Py_ssize_t given) {
    const char* how;
    Py_ssize_t count;
    if (f->nparams == f->nrequired) {
        how = "exactly";
        count = f->nrequired;
    } else if (too_many) {
        how = "at most";
        count = f->nparams;
    } else {
        how = "at least";
        count = f->nrequired;
    }
    // %.1s of an empty string prints nothing, so the plural s is dropped only when count is 1.
    raise(PyExc_TypeError, "%.200s() takes %.8s %zd positional argument%.1s (%zd given)", f->row->name, how,
          count, count == 1 ? "" : "s", given);
}

// Pointer equality first, which matches interned keyword names cheaply, then a full string
// comparison; -1 means no parameter has that name.
int param_index(const Function* f, PyObject* key) {
    for (int j = 0; j < f->nparams; ++j)
        if (f->pnames[j] == key) return j;
    for (int j = 0; j < f->nparams; ++j) {
        int eq = PyUnicode_Compare(f->pnames[j], key);
        // PyUnicode_Compare signals an error as -1 with an exception set, which PyErr_Occurred
        // tells apart from an ordinary "less than".
        if (eq == -1 && PyErr_Occurred()) throw PyError{};
        if (eq == 0) return j;
    }
    return -1;
}

PyObject* bind_and_run(Function* f, PyObject* const* args, Py_ssize_t p, PyObject* kwnames) {
    Py_ssize_t nkw = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
    if (f->nparams == 0) {  // `time`: no arguments at all
        if (nkw) raise(PyExc_TypeError, "%.200s() %s", f->row->name, "takes no keyword arguments");
        if (p) raise(PyExc_TypeError, "%.200s() %s (%zd given)", f->row->name, "takes no arguments", p);
        // No slots exist, so the body gets a null argument array.
        return f->row->body(nullptr);
    }
    // Too many positionals fail at once; too few fail here only without keywords, since keywords
    // may still fill the required slots.
    if (p > f->nparams || (nkw == 0 && p < f->nrequired)) count_error(f, p > f->nparams, p);
    const Param* params = f->row->params;
    Arg a[max_params];
    if (nkw == 0) {  // the usual call: positional arguments, then the defaults
        for (Py_ssize_t i = 0; i < p; ++i) {
            a[i].obj = args[i];
            if (params[i].width != Width::none) convert(params[i], a[i]);
        }
        for (int i = static_cast<int>(p); i < f->nparams; ++i) a[i] = f->dflt[i];
        return f->row->body(a);
    }
    // A null entry marks a parameter the caller did not supply.
    PyObject* given[max_params] = {};
    for (Py_ssize_t i = 0; i < p; ++i) given[i] = args[i];
    for (Py_ssize_t k = 0; k < nkw; ++k) {
        PyObject* key = PyTuple_GET_ITEM(kwnames, k);
        if (!PyUnicode_Check(key)) raise(PyExc_TypeError, "%.200s() keywords must be strings", f->row->name);
        int j = param_index(f, key);
        if (j < 0) raise(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'", f->row->name, key);
        // A keyword naming a slot already filled by position counts as a second value for it.
        if (j < p)
            raise(PyExc_TypeError, "%s() got multiple values for keyword argument '%U'", f->row->name, key);
        // Keyword values follow the p positional ones in args, in kwnames order.
        given[j] = args[p + k];
    }
    // The first missing required slot is reported with its index as the count given: with S and N
    // required and only N=... passed, the message says 0 given.
    for (int i = 0; i < f->nrequired; ++i)
        if (!given[i]) count_error(f, false, i);
    for (int i = 0; i < f->nparams; ++i) {
        if (given[i]) {
            a[i].obj = given[i];
            convert(params[i], a[i]);
        } else {
            a[i] = f->dflt[i];
        }
    }
    return f->row->body(a);
}

// A null from the body goes through throw_error into the same handlers as a C++ failure, so each
// failure ends with null returned and one traceback entry for this function.
PyObject* function_vectorcall(PyObject* self, PyObject* const* args, size_t nargsf, PyObject* kwnames) {
    auto* f = reinterpret_cast<Function*>(self);
    PyObject* r = nullptr;
    try {
        r = bind_and_run(f, args, PyVectorcall_NARGS(nargsf), kwnames);
        if (!r) throw_error();
    } catch (PyError&) {
        r = nullptr;
    } catch (std::bad_alloc&) {
        // A failed C++ allocation becomes MemoryError, so an exception is set whenever null is
        // returned.
        PyErr_NoMemory();
        r = nullptr;
    }
    if (!r) add_traceback(f->code);
    return r;
}

// Each getter returns a new reference; __qualname__ shares the name getter.
PyObject* get_name(PyObject* self, void*) { return Py_NewRef(reinterpret_cast<Function*>(self)->name); }
PyObject* get_doc(PyObject* self, void*) { return Py_NewRef(reinterpret_cast<Function*>(self)->doc); }
PyObject* get_defaults(PyObject* self, void*) { return Py_NewRef(reinterpret_cast<Function*>(self)->defaults); }
PyObject* get_annotations(PyObject* self, void*) {
    return Py_NewRef(reinterpret_cast<Function*>(self)->annotations);
}
PyObject* get_module(PyObject*, void*) { return PyUnicode_FromString("talvex"); }

// Every setter is null, so each attribute is read-only.
PyGetSetDef function_getset[] = {
    {"__name__", get_name, nullptr, nullptr, nullptr},
    {"__qualname__", get_name, nullptr, nullptr, nullptr},
    {"__module__", get_module, nullptr, nullptr, nullptr},
    {"__doc__", get_doc, nullptr, nullptr, nullptr},
    {"__defaults__", get_defaults, nullptr, nullptr, nullptr},
    {"__annotations__", get_annotations, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyObject* function_repr(PyObject* self) {
    return PyUnicode_FromFormat("<function %U at %p>", reinterpret_cast<Function*>(self)->name, self);
}

// Py_XDECREF throughout because a partly built object can leave fields null; PyType_GenericAlloc
// zero-fills, so unused pnames and dflt slots are null.
void function_dealloc(PyObject* self) {
    auto* f = reinterpret_cast<Function*>(self);
    Py_XDECREF(f->name);
    Py_XDECREF(f->doc);
    Py_XDECREF(f->defaults);
    Py_XDECREF(f->annotations);
    Py_XDECREF(f->code);
    for (int i = 0; i < max_params; ++i) {
        Py_XDECREF(f->pnames[i]);
        Py_XDECREF(f->dflt[i].obj);
    }
    Py_TYPE(self)->tp_free(self);
}

// Absent gives null with no exception set; make_function calls this only for present defaults, so
// a null there is a failed allocation.
PyObject* default_object(const Default& d) {
    switch (d.kind) {
        case Default::integer: return PyLong_FromLongLong(d.i);
        case Default::real: return PyFloat_FromDouble(d.f);
        case Default::text: return PyUnicode_InternFromString(d.s);
        case Default::absent: break;
    }
    return nullptr;
}

}  // namespace

// Built in a lambda so fields are set by name on a zero-initialised struct; tp_call =
// PyVectorcall_Call sends ordinary calls through the same vectorcall.
PyTypeObject function_type = [] {
    PyTypeObject t{PyVarObject_HEAD_INIT(nullptr, 0)};
    t.tp_name = "talvex.function";
    t.tp_basicsize = sizeof(Function);
    t.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_VECTORCALL;
    t.tp_vectorcall_offset = offsetof(Function, vectorcall);
    t.tp_call = PyVectorcall_Call;
    t.tp_repr = function_repr;
    t.tp_dealloc = function_dealloc;
    t.tp_getset = function_getset;
    return t;
}();

// Function objects live as long as the process (the module is never torn down), so a failure
// half-way through leaves only what the failed import also leaves.
PyObject* make_function(const Row& row) {
    // Called on every make_function; once the type is ready, later calls return at once.
    if (PyType_Ready(&function_type) < 0) throw PyError{};
    Ref obj = Ref::check(PyType_GenericAlloc(&function_type, 0));
    auto* f = reinterpret_cast<Function*>(obj.get());
    f->vectorcall = function_vectorcall;
    f->row = &row;
    f->name = PyUnicode_InternFromString(row.name);
    f->doc = row.doc ? PyUnicode_FromString(row.doc) : Py_NewRef(Py_None);
    f->annotations = PyDict_New();
    if (!f->name || !f->doc || !f->annotations) throw PyError{};
    if (row.returns_tuple && PyDict_SetItemString(f->annotations, "return", TV_NAME("tuple")) < 0)
        throw PyError{};
    std::string qual = std::string("talvex.") + row.name;
    f->code = traceback_code(qual.c_str());
    if (!f->code) throw PyError{};
    int n = 0, req = 0, ndef = 0;
    // Parameters end at the first null name or at max_params.
    while (n < max_params && row.params[n].name) {
        const Param& p = row.params[n];
        f->pnames[n] = PyUnicode_InternFromString(p.name);
        if (!f->pnames[n]) throw PyError{};
        if (p.dflt.kind == Default::absent) {
            // For SMA (S, N, M=1) req ends at 2.
            req = n + 1;
        } else {
            f->dflt[n].obj = default_object(p.dflt);
            if (!f->dflt[n].obj) throw PyError{};
            // Converted once here so that binding only copies the slot.
            convert(p, f->dflt[n]);
            ++ndef;
        }
        ++n;
    }
    f->nparams = n;
    f->nrequired = req;
    if (ndef) {
        f->defaults = PyTuple_New(ndef);
        if (!f->defaults) throw PyError{};
        // Taken from req onward, relying on required parameters coming first; for SMA the tuple is
        // (1,). PyTuple_SET_ITEM keeps the new reference.
        for (int i = req, k = 0; i < n; ++i, ++k) PyTuple_SET_ITEM(f->defaults, k, Py_NewRef(f->dflt[i].obj));
    } else {
        f->defaults = Py_NewRef(Py_None);
    }
    // Ownership passes to the caller.
    return obj.release();
}

}  // namespace talvex
