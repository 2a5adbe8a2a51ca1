// EMA, SMA, SUM, WMA, DMA and EXPMA: convert the values, create the result, then the constant-period
// path or the per-bar path by the scalar-or-series rule.
#include "primitives/averages_bodies.h"
#include "primitives/averages_kernels.h"
#include "primitives/kernels.h"

namespace talvex {

PyObject* EMA_body(const Arg* a) {
    Array s = series(a[0].obj, Dtype::f64);
    const int32_t n = bar_count(s);
    Array out = result(n, Dtype::f64);  // every kernel here writes every bar
    if (is_scalar(a[1].obj)) {
        const int32_t P = to_i32(a[1].obj);
        ema_kernel(s.f64(), out.f64(), n, P);
    } else {
        Array sn = further(a[1].obj, n, Dtype::f64, "SN");
        ema_series_kernel(s.f64(), out.f64(), n, sn.f64());
    }
    return out.new_ref();
}

PyObject* SMA_body(const Arg* a) {
    const int32_t M = a[2].u16;
    Array s = series(a[0].obj, Dtype::f64);
    const int32_t n = bar_count(s);
    Array out = result(n, Dtype::f64);
    if (is_scalar(a[1].obj)) {
        const int32_t P = to_i32(a[1].obj);
        sma_kernel(s.f64(), out.f64(), n, P, M);
    } else {
        Array sn = further(a[1].obj, n, Dtype::f64, "N");
        sma_series_kernel(s.f64(), out.f64(), n, sn.f64(), M);
    }
    return out.new_ref();
}

PyObject* SUM_body(const Arg* a) {
    Array s = series(a[0].obj, Dtype::f64);
    const int32_t n = bar_count(s);
    Array out = result(n, Dtype::f64);
    if (is_scalar(a[1].obj)) {
        const int32_t P = to_i32(a[1].obj);
        sum_kernel(s.f64(), out.f64(), n, P);
    } else {
        Array sn = further(a[1].obj, n, Dtype::i32, "SN");
        sum_series_kernel(s.f64(), out.f64(), n, sn.i32());
    }
    return out.new_ref();
}

PyObject* WMA_body(const Arg* a) {
    Array s = series(a[0].obj, Dtype::f64);
    const int32_t n = bar_count(s);
    Array out = result(n, Dtype::f64);
    double q;
    if (is_scalar(a[1].obj) && full_value(a[1].obj, q)) {
        wma_const_kernel(s.f64(), out.f64(), n, q);  // what a series filled by numpy gives
        return out.new_ref();
    }
    Array sn = is_scalar(a[1].obj) ? full(n, a[1].obj, Dtype::f64) : further(a[1].obj, n, Dtype::f64, "SN");
    wma_kernel(s.f64(), out.f64(), n, sn.f64());
    return out.new_ref();
}

PyObject* DMA_body(const Arg* a) {
    Array s = series(a[0].obj, Dtype::f64);
    const int32_t n = bar_count(s);
    Array out = result(n, Dtype::f64);
    if (n == 0) return out.new_ref();  // SN is then never examined
    if (is_scalar(a[1].obj)) {
        const double A = to_f64(a[1].obj);
        dma_scalar_kernel(s.f64(), out.f64(), n, A);
    } else {
        Array sn = further(a[1].obj, n, Dtype::f64, "SN");
        dma_kernel(s.f64(), out.f64(), n, sn.f64());
    }
    return out.new_ref();
}

PyObject* EXPMA_body(const Arg* a) {
    Array s = series(a[0].obj, Dtype::f64);
    const int32_t n = bar_count(s);
    Array exp1 = result(n, Dtype::f64);
    Array exp2 = result(n, Dtype::f64);
    if (n > 0) {
        NoGil unlocked;
        expma_kernel(s.f64(), exp1.f64(), exp2.f64(), n, a[1].u16, a[2].u16);
    }
    return tuple_of(exp1, exp2);
}

}  // namespace talvex
