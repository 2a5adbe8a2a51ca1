// Process-wide state of the module (it has no per-module state) and the frame's internal entry points.
#pragma once
#include "module/table.h"

namespace talvex {

struct ModuleState {
    bool interp_recorded = false;
    int64_t interp_id = 0;
    PyObject* module = nullptr;     // set while the exec step runs and after it succeeded
    PyObject* dict = nullptr;       // the namespace: the globals of every function
    PyObject* builtins = nullptr;   // the builtins module's dict
};
extern ModuleState state;

// Loads numpy's native array interface; ImportError "numpy._core.multiarray failed to import".
void load_numpy_api();
// Captures numpy's module and the functions and types the conversions call (see numpy_own()).
void remember_numpy(PyObject* numpy_module);

// Adds one traceback entry for `funcname` in the module's source file.
void add_traceback(PyObject* code);
PyObject* traceback_code(const char* funcname);  // a new code object for add_traceback

// Creates the function object of a row; a new reference.
PyObject* make_function(const Row& row);
extern PyTypeObject function_type;

// One entry of the order of creation of the namespace: a function made from its row, a second name
// for a function made before, or the plug-in bridge's __publicinfo class.
struct Creation {
    enum Kind : uint8_t { function, alias, publicinfo };
    const char* name;
    Kind kind = function;
    const char* of = nullptr;  // alias: the name of the function it stands for
};

// The order of creation of the namespace (ended by a null name) and the rows present.
extern const Creation creation_order[];
const Row* find_row(const char* name);

}  // namespace talvex
