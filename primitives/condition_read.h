// How the bodies of the condition functions hand their condition to the kernels.
#pragma once
#include "module/table.h"
#include "primitives/conditions_kernels.h"

namespace talvex {

// The condition as the kernels read it: the values of a float64 series in place, tested as they
// are read, or the condition series converted (form A; form B when cast).
struct Read {
    Array s;
    Condition c;
    int32_t n;
};
// Read in place only while no conversion of `later` (the call's other argument) can run the
// program's code, which might change the values before the kernel reads them: a plain number or a
// plain array; otherwise the condition is converted first, as the defined order has it.
inline Read read_condition(PyObject* x, PyObject* later, bool cast = false) {
    Read r;
    const bool inert = !later || PyLong_CheckExact(later) || PyFloat_CheckExact(later) || PyBool_Check(later) ||
                       plain_ndarray(later);
    if (inert) r.s = cast ? cast_source(x) : condition_source(x);
    if (r.s.obj) {
        r.c = cast ? Condition::of_cast(r.s.f64()) : Condition::of_values(r.s.f64());
    } else {
        r.s = cast ? series(x, Dtype::boolean) : condition(x);
        r.c = Condition::of(r.s.boolean());
    }
    r.n = bar_count(r.s);
    return r;
}

// The condition series itself, for the kernels of per-bar counts.
inline const uint8_t* bools_of(PyObject* x, Read& r, bool cast = false) {
    if (r.c.form != Condition::bools) {
        r.s = cast ? series(x, Dtype::boolean) : condition(x);
        r.c = Condition::of(r.s.boolean());
    }
    return r.s.boolean();
}

}  // namespace talvex
