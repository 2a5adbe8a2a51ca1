// The error boundary: throwing helpers for bodies and the traceback entries of failed calls.
#include <cstdarg>

#include "module/state.h"

#include <frameobject.h>

namespace talvex {

void throw_error() {
    if (!PyErr_Occurred())
        PyErr_SetString(PyExc_SystemError, "talvex: error reported without an exception set");
    throw PyError{};
}

void fail(const char* msg) {
    PyErr_SetString(PyExc_Exception, msg);
    throw PyError{};
}

void raise(PyObject* type, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    PyErr_FormatV(type, fmt, ap);
    va_end(ap);
    throw PyError{};
}

PyObject* traceback_code(const char* funcname) {
    return reinterpret_cast<PyObject*>(PyCode_NewEmpty("orlith", funcname, 1));
}

void add_traceback(PyObject* code) {
    if (!code) return;
    PyFrameObject* frame = PyFrame_New(PyThreadState_Get(), reinterpret_cast<PyCodeObject*>(code),
                                       state.dict ? state.dict : PyEval_GetBuiltins(), nullptr);
    if (!frame) return;  // the original error was replaced; nothing more to add
    PyTraceBack_Here(frame);
    Py_DECREF(frame);
}

}  // namespace talvex
