// Bodies of the moving averages, the reference and element-wise functions and the window
// statistics; their rows are in averages_rows.cpp.
#pragma once
#include "module/api.h"

namespace talvex {

PyObject* EMA_body(const Arg* a);
PyObject* SMA_body(const Arg* a);
PyObject* SUM_body(const Arg* a);
PyObject* WMA_body(const Arg* a);
PyObject* DMA_body(const Arg* a);
PyObject* EXPMA_body(const Arg* a);

PyObject* REF_body(const Arg* a);
PyObject* POW_body(const Arg* a);
PyObject* INTPART_body(const Arg* a);
PyObject* RD_body(const Arg* a);
PyObject* DIFF_body(const Arg* a);
PyObject* CONST_body(const Arg* a);
PyObject* RET_body(const Arg* a);
PyObject* ABS_body(const Arg* a);
PyObject* MAX_body(const Arg* a);
PyObject* MIN_body(const Arg* a);
PyObject* IF__body(const Arg* a);
PyObject* ATAN_body(const Arg* a);
PyObject* ACOS_body(const Arg* a);
PyObject* ASIN_body(const Arg* a);

PyObject* STD_body(const Arg* a);
PyObject* SLOPE_body(const Arg* a);
PyObject* HHV_body(const Arg* a);
PyObject* LLV_body(const Arg* a);
PyObject* AVEDEV_body(const Arg* a);
PyObject* FORCAST_body(const Arg* a);

// numpy `full`(n, x, numpy `float64`) through the module's `np`: a scalar period made per-bar.
Array full_f64(Py_ssize_t n, PyObject* x);
// The double that numpy `full`(n, x, numpy `float64`) would fill in, when the module's `np` is numpy
// with its own `full` and `float64` and x an exact int, bool or float; false otherwise (then the
// call goes through numpy itself).
bool full_value(PyObject* x, double* value);
// A per-bar series of the call: converted, then required to hold the call's n bars.
Array per_bar(PyObject* x, Dtype t, Py_ssize_t n, const char* what);

}  // namespace talvex
