// Bar counting: BARSLAST, BARSCOUNT, BARSLASTCOUNT, BARSSINCEN, LLVBARS, HHVBARS and SUMBARS.
#include "module/table.h"
#include "primitives/barcount_kernels.h"
#include "primitives/condition_read.h"
#include "primitives/kernels.h"

namespace talvex {

PyObject* BARSLAST_body(const Arg* a) {
    Read s = read_condition(a[0].obj, nullptr);
    Array out = result(s.n, Dtype::f64);  // the kernel writes every bar
    barslast_kernel(s.c, out.f64(), s.n);
    return out.new_ref();
}

PyObject* BARSCOUNT_body(const Arg* a) {
    Array s = series(a[0].obj, Dtype::f64);
    const int32_t n = bar_count(s);
    Array out = result(n, Dtype::f64);  // the kernel writes every bar
    barscount_kernel(s.f64(), out.f64(), n);
    return out.new_ref();
}

PyObject* BARSLASTCOUNT_body(const Arg* a) {
    Read s = read_condition(a[0].obj, nullptr);
    Array out = result(s.n, Dtype::f64);  // the kernel writes every bar
    barslastcount_kernel(s.c, out.f64(), s.n);
    return out.new_ref();
}

PyObject* BARSSINCEN_body(const Arg* a) {
    const uint16_t N = a[1].u16;
    Read s = read_condition(a[0].obj, nullptr);
    Array out = result(s.n, Dtype::f64);  // the kernel writes every bar
    barssincen_kernel(s.c, out.f64(), s.n, N);
    return out.new_ref();
}

PyObject* LLVBARS_body(const Arg* a) {
    const int16_t N = a[1].i16;
    Array s = cleaned_source(a[0].obj);  // the kernel cleans the values as it reads them
    if (!s.obj) s = cleaned(a[0].obj);
    const int32_t n = bar_count(s);
    Array out = result(n, Dtype::f64);  // the kernel writes every bar
    llvbars_kernel(s.f64(), out.f64(), n, N);
    return out.new_ref();
}

PyObject* HHVBARS_body(const Arg* a) {
    const int16_t N = a[1].i16;
    Array s = cleaned_source(a[0].obj);  // the kernel cleans the values as it reads them
    if (!s.obj) s = cleaned(a[0].obj);
    const int32_t n = bar_count(s);
    Array out = result(n, Dtype::f64);  // the kernel writes every bar
    hhvbars_kernel(s.f64(), out.f64(), n, N);
    return out.new_ref();
}

PyObject* SUMBARS_body(const Arg* a) {
    Array s = series(a[0].obj, Dtype::f64);
    const int32_t n = bar_count(s);
    Array out = result(n, Dtype::i32);  // the kernel writes every bar
    if (n == 0) return out.new_ref();    // SN is not looked at
    Array sn;
    double target;
    if (is_scalar(a[1].obj)) {
        if (full_value(a[1].obj, target)) {
            {
                NoGil unlocked;
                sumbars_kernel_fixed(s.f64(), out.i32(), n, target);
            }
            return out.new_ref();
        }
        sn = full(n, a[1].obj, Dtype::f64);
    } else {
        sn = further(a[1].obj, n, Dtype::f64, "SN");
    }
    {
        NoGil unlocked;
        sumbars_kernel(s.f64(), out.i32(), n, sn.f64());
    }
    return out.new_ref();
}

// ---- rows ---------------------------------------------------------------------------------------

namespace {

const Row rows[] = {
    {"BARSLAST", BARSLAST_body, {{"S"}}},
    {"BARSCOUNT", BARSCOUNT_body, {{"S"}}},
    {"BARSLASTCOUNT", BARSLASTCOUNT_body, {{"S"}}},
    {"BARSSINCEN", BARSSINCEN_body, {{"S"}, {"N", Width::u16}}},
    {"LLVBARS", LLVBARS_body, {{"S"}, {"N", Width::i16}}},
    {"HHVBARS", HHVBARS_body, {{"S"}, {"N", Width::i16}}},
    {"SUMBARS", SUMBARS_body, {{"S"}, {"SN"}}},
};

}  // namespace

const RowSet barcount_rows = rowset(rows);

}  // namespace talvex
