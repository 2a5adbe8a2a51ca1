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

}  // namespace talvex
