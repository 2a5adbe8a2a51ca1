// The bodies of the condition windows, bar counts and crosses (rows in conditions_rows.cpp).
#pragma once
#include "module/api.h"

namespace talvex {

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
