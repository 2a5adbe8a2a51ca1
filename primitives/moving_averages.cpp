// MA, EMA, SMA, SUM, WMA, DMA and EXPMA: convert the values, create the result, then the
// constant-period path or the per-bar path by the scalar-or-series rule.
#include "module/table.h"
#include "primitives/moving_averages_kernels.h"
#include "primitives/kernels.h"

namespace talvex {

// MA: the simple moving average, with one period for every bar or a period per bar.
PyObject* MA_body(const Arg* a) {
    // A scalar period goes through to_i32 to ma_kernel; any other object becomes one int32 period
    // per bar.
    Array s = series(a[0].obj, Dtype::f64);
    const int32_t n = bar_count(s);
    Array out = result(n, Dtype::f64);  // both kernels write every bar
    if (is_scalar(a[1].obj)) {
        const int32_t P = to_i32(a[1].obj);
        ma_kernel(s.f64(), out.f64(), n, P);
    } else {
        Array sn = further(a[1].obj, n, Dtype::i32, "SN");
        // The lock is released only after every Python object has been converted. It stays
        // released to the end of this block, so the kernel must not touch the interpreter.
        NoGil unlocked;
        ma_series_kernel(s.f64(), out.f64(), n, sn.i32());
    }
    return out.new_ref();
}

PyObject* EMA_body(const Arg* a) {
    Array s = series(a[0].obj, Dtype::f64);
    const int32_t n = bar_count(s);
    Array out = result(n, Dtype::f64);  // every kernel here writes every bar
    if (is_scalar(a[1].obj)) {
        const int32_t P = to_i32(a[1].obj);
        NoGil unlocked;
        ema_kernel(s.f64(), out.f64(), n, P);
    } else {
        // EMA's per-bar periods stay float64. per_bar_average truncates each one, gives NaN where
        // it is NaN, and reuses the previous bar's result while the period repeats, so periods 3,
        // 3, 5 cost one step at the second 3 and a fresh prefix at the 5.
        Array sn = further(a[1].obj, n, Dtype::f64, "SN");
        NoGil unlocked;
        ema_series_kernel(s.f64(), out.f64(), n, sn.f64());
    }
    return out.new_ref();
}

PyObject* SMA_body(const Arg* a) {
    // M is read from the third argument's u16 slot. With N = 3 and M = 1, a step from 10 with
    // value 13 gives (2*10 + 1*13) / 3 = 11.
    const int32_t M = a[2].u16;
    Array s = series(a[0].obj, Dtype::f64);
    const int32_t n = bar_count(s);
    Array out = result(n, Dtype::f64);
    if (is_scalar(a[1].obj)) {
        const int32_t P = to_i32(a[1].obj);
        sma_kernel(s.f64(), out.f64(), n, P, M);
    } else {
        Array sn = further(a[1].obj, n, Dtype::f64, "N");
        NoGil unlocked;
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
        // SUM takes int32 periods. A period of 0 or less, or one longer than the bars so far, sums
        // from bar 0.
        Array sn = further(a[1].obj, n, Dtype::i32, "SN");
        NoGil unlocked;
        sum_series_kernel(s.f64(), out.f64(), n, sn.i32());
    }
    return out.new_ref();
}

PyObject* WMA_body(const Arg* a) {
    Array s = series(a[0].obj, Dtype::f64);
    const int32_t n = bar_count(s);
    Array out = result(n, Dtype::f64);
    double q;
    // When full_value yields a number for a scalar, the constant kernel runs; any other scalar is
    // widened by full to n float64 values. Period 3 over 1, 2, 3, 4 gives NaN, NaN, (1 + 4 + 9) /
    // 6 and (2 + 6 + 12) / 6.
    if (is_scalar(a[1].obj) && full_value(a[1].obj, q)) {
        NoGil unlocked;
        wma_const_kernel(s.f64(), out.f64(), n, q);  // what a series filled by numpy gives
    } else {
        Array sn = is_scalar(a[1].obj) ? full(n, a[1].obj, Dtype::f64) : further(a[1].obj, n, Dtype::f64, "SN");
        NoGil unlocked;
        wma_kernel(s.f64(), out.f64(), n, sn.f64());
    }
    return out.new_ref();
}

PyObject* DMA_body(const Arg* a) {
    Array s = series(a[0].obj, Dtype::f64);
    const int32_t n = bar_count(s);
    Array out = result(n, Dtype::f64);
    if (n == 0) return out.new_ref();  // SN is then never examined
    if (is_scalar(a[1].obj)) {
        // A is a factor, not a period: with A = 0.5 over 2, 4 the result is 2, then 0.5*2 + 0.5*4
        // = 3.
        const double A = to_f64(a[1].obj);
        dma_scalar_kernel(s.f64(), out.f64(), n, A);
    } else {
        Array sn = further(a[1].obj, n, Dtype::f64, "SN");
        NoGil unlocked;
        dma_kernel(s.f64(), out.f64(), n, sn.f64());
    }
    return out.new_ref();
}

PyObject* EXPMA_body(const Arg* a) {
    Array s = series(a[0].obj, Dtype::f64);
    const int32_t n = bar_count(s);
    Array exp1 = result(n, Dtype::f64);
    Array exp2 = result(n, Dtype::f64);
    // With no bars the kernel is skipped and both empty arrays are returned. Each bar of exp1
    // follows ((M1-1)*prev + 2x) / (M1+1), so M1 = 12, prev 10 and x 23 give 156 / 13 = 12.
    if (n > 0) {
        NoGil unlocked;
        expma_kernel(s.f64(), exp1.f64(), exp2.f64(), n, a[1].u16, a[2].u16);
    }
    return tuple_of(exp1, exp2);
}

// ---- rows ---------------------------------------------------------------------------------------

namespace {

const Row rows[] = {
    {"MA", MA_body, {{"S"}, {"SN"}}},
    {"EMA", EMA_body, {{"S"}, {"SN"}}},
    {"SMA", SMA_body, {{"S"}, {"N"}, {"M", Width::u16, 1}}},
    {"SUM", SUM_body, {{"S"}, {"SN"}}},
    {"WMA", WMA_body, {{"S"}, {"SN"}}},
    {"DMA", DMA_body, {{"S"}, {"SN"}}},
    {"EXPMA", EXPMA_body, {{"CLOSE"}, {"M1", Width::u16, 12}, {"M2", Width::u16, 50}}},
};

}  // namespace

const RowSet moving_averages_rows = rowset(rows);

}  // namespace talvex
