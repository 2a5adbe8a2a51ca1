// Condition windows: BACKSET, BETWEEN, COUNT, FILTER, EXIST, EVERY, LAST and VALUEWHEN.
#include "module/table.h"
#include "primitives/condition_read.h"
#include "primitives/conditions_kernels.h"

namespace talvex {

// With cast set, NaN counts as a true bar. A scalar N runs the word kernel on the condition as
// read. A per-bar N needs the byte series, which bools_of converts only when the condition was
// read in place.
PyObject* BACKSET_body(const Arg* a) {
    Read s = read_condition(a[0].obj, a[1].obj, true);  // straight to bool: NaN is a true bar here
    const int32_t n = s.n;
    if (is_scalar(a[1].obj)) {
        const int32_t length = to_i32(a[1].obj);
        Array out = result(n, Dtype::boolean);  // the kernel writes every bar
        backset_kernel_fixed(s.c, out.boolean(), n, length);
        return out.new_ref();
    }
    // N becomes an int32 series over the condition's n bars; from any bar whose length is below 1,
    // the kernel marks nothing.
    Array inn = further(a[1].obj, n, Dtype::i32, "N");
    Array out = result(n, Dtype::boolean);
    backset_kernel(bools_of(a[0].obj, s, true), out.boolean(), n, inn.i32());
    return out.new_ref();
}

// S2 and S3 are converted against the bar count of S1, so the kernel reads n bars of each.
PyObject* BETWEEN_body(const Arg* a) {
    Array s1 = series(a[0].obj, Dtype::f64);
    const int32_t n = bar_count(s1);
    Array s2 = further(a[1].obj, n, Dtype::f64, "S2");
    Array s3 = further(a[2].obj, n, Dtype::f64, "S3");
    Array out = result(n, Dtype::boolean);
    between_kernel(s1.f64(), s2.f64(), s3.f64(), out.boolean(), n);
    return out.new_ref();
}

// Example: with N = 3, bar 5 counts those of bars 3, 4 and 5 that are neither NaN nor zero; a
// series SN picks the window bar by bar.
PyObject* COUNT_body(const Arg* a) {
    Array s = series(a[0].obj, Dtype::f64);
    const int32_t n = bar_count(s);
    Array out = result(n, Dtype::f64);  // both kernels write every bar
    if (is_scalar(a[1].obj)) {
        const int32_t N = to_i32(a[1].obj);
        count_kernel(s.f64(), out.f64(), n, N);
    } else {
        Array sn = further(a[1].obj, n, Dtype::f64, "SN");
        count_series_kernel(s.f64(), out.f64(), n, sn.f64());
    }
    return out.new_ref();
}

PyObject* FILTER_body(const Arg* a) {
    Read s = read_condition(a[0].obj, a[1].obj);
    const int32_t n = s.n;
    Array out = result(n, Dtype::boolean);  // the kernel copies the condition first
    Array sn;
    int32_t count;
    if (is_scalar(a[1].obj)) {
        // A count that full_value yields as one int32 goes to the word kernel. Otherwise full
        // makes an int32 series of it and the byte kernel runs. Example: count 2 with true bars 0,
        // 1 and 3 keeps bar 0, clears bars 1 and 2, then keeps bar 3, giving 1, 0, 0, 1.
        if (full_value(a[1].obj, Dtype::i32, count)) {
            filter_kernel_fixed(s.c, out.boolean(), n, count);
            return out.new_ref();
        }
        sn = full(n, a[1].obj, Dtype::i32);
    } else {
        sn = further(a[1].obj, n, Dtype::i32, "SN");
    }
    filter_kernel(bools_of(a[0].obj, s), out.boolean(), n, sn.i32());
    return out.new_ref();
}

PyObject* EXIST_body(const Arg* a) {
    // N arrives already as int16, because its row declares Width::i16. With no later argument, the
    // condition is read in place whenever it can be.
    const int16_t N = a[1].i16;
    Read s = read_condition(a[0].obj, nullptr);
    // The kernel writes every bar for N >= 1; N <= 0 leaves every bar False.
    Array out = N > 0 ? result(s.n, Dtype::boolean) : zeros(s.n, Dtype::boolean);
    exist_kernel(s.c, out.boolean(), s.n, N);
    return out.new_ref();
}

PyObject* EVERY_body(const Arg* a) {
    Read s = read_condition(a[0].obj, a[1].obj);
    const int32_t n = s.n;
    Array out = result(n, Dtype::boolean);  // the kernel writes every bar
    Array sn;
    int32_t count;
    if (is_scalar(a[1].obj)) {
        // This is the same split as FILTER, but with int16 counts; a count of 0 or less gives
        // False on that bar.
        if (full_value(a[1].obj, Dtype::i16, count)) {
            every_kernel_fixed(s.c, out.boolean(), n, static_cast<int16_t>(count));
            return out.new_ref();
        }
        sn = full(n, a[1].obj, Dtype::i16);
    } else {
        sn = further(a[1].obj, n, Dtype::i16, "SN");
    }
    every_kernel(bools_of(a[0].obj, s), out.boolean(), n, sn.i16());
    return out.new_ref();
}

PyObject* LAST_body(const Arg* a) {
    // Example: A = 3 and B = 1 at bar 5 ask that bars 2 to 4 all held; A = 0 reaches back to bar
    // 0.
    const uint16_t A = a[1].u16, B = a[2].u16;
    Read s = read_condition(a[0].obj, nullptr);
    Array out = result(s.n, Dtype::boolean);  // the kernel writes every bar
    last_kernel(s.c, out.boolean(), s.n, A, B);
    return out.new_ref();
}

PyObject* VALUEWHEN_body(const Arg* a) {
    // S is the later argument, so the condition is read in place only when S is a plain number or
    // array.
    Read cond = read_condition(a[0].obj, a[1].obj);
    const int32_t n = cond.n;
    Array out = result(n, Dtype::f64);  // the kernel writes every bar
    if (n == 0) return out.new_ref();    // S is not looked at
    Array sn;
    double value;
    if (is_scalar(a[1].obj)) {
        if (full_value(a[1].obj, value)) {
            valuewhen_kernel_fixed(cond.c, value, out.f64(), n);
            return out.new_ref();
        }
        sn = full(n, a[1].obj, Dtype::f64);
    } else {
        sn = further(a[1].obj, n, Dtype::f64, "S");
    }
    valuewhen_kernel(cond.c, sn.f64(), out.f64(), n);
    return out.new_ref();
}

// ---- rows ---------------------------------------------------------------------------------------

namespace {

// Each row binds a name and a body to its argument names. A Width makes that argument arrive as a
// fixed integer in a[i].i16 or a[i].u16; the others arrive as objects in a[i].obj.
const Row rows[] = {
    {"BACKSET", BACKSET_body, {{"S"}, {"N"}}},
    {"BETWEEN", BETWEEN_body, {{"S1"}, {"S2"}, {"S3"}}},
    {"COUNT", COUNT_body, {{"S"}, {"SN"}}},
    {"FILTER", FILTER_body, {{"S"}, {"SN"}}},
    {"EXIST", EXIST_body, {{"S"}, {"N", Width::i16}}},
    {"EVERY", EVERY_body, {{"S"}, {"SN"}}},
    {"LAST", LAST_body, {{"S"}, {"A", Width::u16}, {"B", Width::u16}}},
    {"VALUEWHEN", VALUEWHEN_body, {{"COND"}, {"S"}}},
};

}  // namespace

const RowSet conditions_rows = rowset(rows);

}  // namespace talvex
