// The bodies of the condition windows, bar counts and crosses (rows in conditions_rows.cpp), and the
// conversions they share beyond the frame's.
#pragma once
#include "module/api.h"

namespace talvex {

// Condition series form A: numpy `nan_to_num`(x).astype(bool_), then the two checks.
Array condition_of(PyObject* x);
// The cleaned value series: numpy `nan_to_num`(x).astype(float64), then the two checks: NaN is 0.0,
// the infinities the largest finite values.
Array cleaned_of(PyObject* x);
// numpy `full`(n, value, dtype=T): a per-bar series filled from a scalar handed over unconverted, so
// numpy's casting decides the stored value.
Array full_of(Py_ssize_t n, PyObject* value, Dtype t);
// The value that numpy `full` would store for `value` with element type T (i16 or i32; f64), when it
// is certain without asking numpy: then a kernel can take the one value instead of a filled array.
bool full_value_int(PyObject* value, Dtype t, int32_t& out);
bool full_value_f64(PyObject* value, double& out);

PyObject* BACKSET_body(const Arg* a);
PyObject* BETWEEN_body(const Arg* a);
PyObject* COUNT_body(const Arg* a);
PyObject* FILTER_body(const Arg* a);
PyObject* EXIST_body(const Arg* a);
PyObject* EVERY_body(const Arg* a);
PyObject* LAST_body(const Arg* a);
PyObject* VALUEWHEN_body(const Arg* a);

PyObject* BARSLAST_body(const Arg* a);
PyObject* BARSCOUNT_body(const Arg* a);
PyObject* BARSLASTCOUNT_body(const Arg* a);
PyObject* BARSSINCEN_body(const Arg* a);
PyObject* LLVBARS_body(const Arg* a);
PyObject* HHVBARS_body(const Arg* a);
PyObject* SUMBARS_body(const Arg* a);

PyObject* LONGCROSS_body(const Arg* a);
PyObject* CROSS_body(const Arg* a);

}  // namespace talvex
