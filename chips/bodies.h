// The function bodies of the chip distribution and the turning-point lines.
#pragma once
#include "module/api.h"

namespace talvex {

PyObject* WINNER_body(const Arg* a);
PyObject* COST_body(const Arg* a);
PyObject* getHPoint_body(const Arg* a);
PyObject* getLPoint_body(const Arg* a);
PyObject* getHLine_body(const Arg* a);
PyObject* getLLine_body(const Arg* a);
PyObject* getBestHLine_body(const Arg* a);
PyObject* getBestLLine_body(const Arg* a);

}  // namespace talvex
