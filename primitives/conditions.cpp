// Condition windows: BACKSET, BETWEEN, COUNT, FILTER, EXIST, EVERY, LAST and VALUEWHEN.
#include "primitives/condition_bodies.h"
#include "primitives/condition_kernels.h"

namespace talvex {

PyObject* BACKSET_body(const Arg* a) {
    Array s = series(a[0].obj, Dtype::boolean);  // straight to bool: NaN is a true bar here
    const int32_t n = bar_count(s);
    if (is_scalar(a[1].obj)) {
        const int32_t length = to_i32(a[1].obj);
        Array out = result(n, Dtype::boolean);  // the kernel writes every bar
        backset_kernel_fixed(s.boolean(), out.boolean(), n, length);
        return out.new_ref();
    }
    Array inn = series(a[1].obj, Dtype::i32);
    need_len(inn, n, "N");
    Array out = result(n, Dtype::boolean);
    backset_kernel(s.boolean(), out.boolean(), n, inn.i32());
    return out.new_ref();
}

PyObject* BETWEEN_body(const Arg* a) {
    Array s1 = series(a[0].obj, Dtype::f64);
    const int32_t n = bar_count(s1);
    Array s2 = series(a[1].obj, Dtype::f64);
    need_len(s2, n, "S2");
    Array s3 = series(a[2].obj, Dtype::f64);
    need_len(s3, n, "S3");
    Array out = result(n, Dtype::boolean);
    between_kernel(s1.f64(), s2.f64(), s3.f64(), out.boolean(), n);
    return out.new_ref();
}

PyObject* COUNT_body(const Arg* a) {
    Array s = series(a[0].obj, Dtype::f64);
    const int32_t n = bar_count(s);
    Array out = result(n, Dtype::f64);  // both kernels write every bar
    if (is_scalar(a[1].obj)) {
        const int32_t N = to_i32(a[1].obj);
        count_kernel(s.f64(), out.f64(), n, N);
    } else {
        Array sn = series(a[1].obj, Dtype::f64);
        need_len(sn, n, "SN");
        count_series_kernel(s.f64(), out.f64(), n, sn.f64());
    }
    return out.new_ref();
}

PyObject* FILTER_body(const Arg* a) {
    Array s = condition_of(a[0].obj);
    const int32_t n = bar_count(s);
    Array out = result(n, Dtype::boolean);  // the kernel copies the condition first
    Array sn;
    int32_t count;
    if (is_scalar(a[1].obj)) {
        if (full_value_int(a[1].obj, Dtype::i32, count)) {
            filter_kernel_fixed(s.boolean(), out.boolean(), n, count);
            return out.new_ref();
        }
        sn = full_of(n, a[1].obj, Dtype::i32);
    } else {
        sn = series(a[1].obj, Dtype::i32);
        need_len(sn, n, "SN");
    }
    filter_kernel(s.boolean(), out.boolean(), n, sn.i32());
    return out.new_ref();
}

PyObject* EXIST_body(const Arg* a) {
    const int16_t N = a[1].i16;
    Array s = condition_of(a[0].obj);
    const int32_t n = bar_count(s);
    Array out = zeros(n, Dtype::boolean);  // N <= 0 leaves every bar False
    exist_kernel(s.boolean(), out.boolean(), n, N);
    return out.new_ref();
}

PyObject* EVERY_body(const Arg* a) {
    Array s = condition_of(a[0].obj);
    const int32_t n = bar_count(s);
    Array out = result(n, Dtype::boolean);  // the kernel writes every bar
    Array sn;
    int32_t count;
    if (is_scalar(a[1].obj)) {
        if (full_value_int(a[1].obj, Dtype::i16, count)) {
            every_kernel_fixed(s.boolean(), out.boolean(), n, static_cast<int16_t>(count));
            return out.new_ref();
        }
        sn = full_of(n, a[1].obj, Dtype::i16);
    } else {
        sn = series(a[1].obj, Dtype::i16);
        need_len(sn, n, "SN");
    }
    every_kernel(s.boolean(), out.boolean(), n, sn.i16());
    return out.new_ref();
}

PyObject* LAST_body(const Arg* a) {
    const uint16_t A = a[1].u16, B = a[2].u16;
    Array s = condition_of(a[0].obj);
    const int32_t n = bar_count(s);
    Array out = result(n, Dtype::boolean);  // the kernel writes every bar
    last_kernel(s.boolean(), out.boolean(), n, A, B);
    return out.new_ref();
}

PyObject* VALUEWHEN_body(const Arg* a) {
    Array cond = condition_of(a[0].obj);
    const int32_t n = bar_count(cond);
    Array out = result(n, Dtype::f64);  // the kernel writes every bar
    if (n == 0) return out.new_ref();    // S is not looked at
    Array sn;
    double value;
    if (is_scalar(a[1].obj)) {
        if (full_value_f64(a[1].obj, value)) {
            valuewhen_kernel_fixed(cond.boolean(), value, out.f64(), n);
            return out.new_ref();
        }
        sn = full_of(n, a[1].obj, Dtype::f64);
    } else {
        sn = series(a[1].obj, Dtype::f64);
        need_len(sn, n, "S");
    }
    valuewhen_kernel(cond.boolean(), sn.f64(), out.f64(), n);
    return out.new_ref();
}

}  // namespace talvex
