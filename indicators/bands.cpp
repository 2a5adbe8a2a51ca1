// ATR, BOLL, BOLL_M, KTN and TAQ: conversions, checks and results around their kernels.
#include "indicators/bands_kernels.h"
#include "module/table.h"
#include "primitives/kernels.h"

namespace talvex {

namespace {

using BollKernel = void (*)(const double*, double*, double*, double*, int32_t, int32_t);

// BOLL and BOLL_M: the period is taken after CLOSE and must lie in 2 to 999.
PyObject* boll_bands(const Arg* a, BollKernel kernel) {
    Array C = series(a[0].obj, Dtype::f64);
    const int32_t n = to_i32(a[1].obj);
    const int32_t l = bar_count(C);
    if (!(1 < n && n < 1000)) fail("N取值范围:2-999");
    Array mid = result(l, Dtype::f64);
    Array ub = result(l, Dtype::f64);
    Array lb = result(l, Dtype::f64);
    {
        NoGil unlocked;
        kernel(C.f64(), mid.f64(), ub.f64(), lb.f64(), l, n);
    }
    return tuple_of(ub, mid, lb);
}

}  // namespace

PyObject* ATR_body(const Arg* a) {
    const int32_t N = a[3].i32;
    Array C = series(a[0].obj, Dtype::f64);
    Array H = series(a[1].obj, Dtype::f64);
    Array L = series(a[2].obj, Dtype::f64);
    const int32_t l = bar_count(C);
    if (H.len != l || L.len != l) fail("CLOSE,HIGH,LOW必须有相同的shape！");
    Array tr = result(l, Dtype::f64);
    Array atr = result(l, Dtype::f64);
    {
        NoGil unlocked;
        atr_kernel(C.f64(), H.f64(), L.f64(), tr.f64(), atr.f64(), l, N);
    }
    return tuple_of(tr, atr);
}

PyObject* BOLL_body(const Arg* a) { return boll_bands(a, boll_kernel); }

PyObject* BOLL_M_body(const Arg* a) { return boll_bands(a, boll_m_kernel); }

PyObject* KTN_body(const Arg* a) {
    const uint16_t N = a[3].u16, M = a[4].u16;
    Array close = series(a[0].obj, Dtype::f64);
    const int32_t n = bar_count(close);
    Array mid = result(n, Dtype::f64);
    Array upper = result(n, Dtype::f64);
    Array lower = result(n, Dtype::f64);
    // An empty CLOSE returns before HIGH and LOW are looked at.
    if (n == 0) return tuple_of(upper, mid, lower);
    Array high = series(a[1].obj, Dtype::f64);
    Array low = series(a[2].obj, Dtype::f64);
    need_len(high, n, "HIGH");
    need_len(low, n, "LOW");
    // The typical price is built in lower, the true range in upper and its mean in lower. The
    // average and the true range run without the lock, the typical price and the band with it.
    ktn_typical_kernel(close.f64(), high.f64(), low.f64(), lower.f64(), n);
    {
        NoGil unlocked;
        ema_kernel(lower.f64(), mid.f64(), n, N);
    }
    {
        NoGil unlocked;
        atr_kernel(close.f64(), high.f64(), low.f64(), upper.f64(), lower.f64(), n, M, true);
    }
    ktn_band_kernel(mid.f64(), lower.f64(), upper.f64(), lower.f64(), n);
    return tuple_of(upper, mid, lower);
}

PyObject* TAQ_body(const Arg* a) {
    const uint16_t N = a[2].u16;
    Array high = series(a[0].obj, Dtype::f64);
    const int32_t n = bar_count(high);
    Array up = result(n, Dtype::f64);
    Array mid = result(n, Dtype::f64);
    Array down = result(n, Dtype::f64);
    // An empty HIGH returns before LOW is looked at.
    if (n == 0) return tuple_of(up, mid, down);
    Array low = further(a[1].obj, n, Dtype::f64, "LOW");
    {
        NoGil unlocked;
        taq_kernel(high.f64(), low.f64(), up.f64(), mid.f64(), down.f64(), n, N);
    }
    return tuple_of(up, mid, down);
}

// ---- rows ---------------------------------------------------------------------------------------

namespace {

constexpr Width u16 = Width::u16;

const Row rows[] = {
    {"ATR", ATR_body, {{"CLOSE"}, {"HIGH"}, {"LOW"}, {"N", Width::i32, 20}}},
    {"BOLL", BOLL_body, {{"CLOSE"}, {"N", 20}},
     "计算收盘价的布林带,N取值2-999\n    返回值为(UB,MID,LB)元组"},
    {"BOLL_M", BOLL_M_body, {{"CLOSE"}, {"N", 20}},
     "计算收盘价的布林带(传统),N取值2-999\n    返回值为(UB,MID,LB)元组"},
    {"KTN", KTN_body, {{"CLOSE"}, {"HIGH"}, {"LOW"}, {"N", u16, 20}, {"M", u16, 10}}},
    {"TAQ", TAQ_body, {{"HIGH"}, {"LOW"}, {"N", u16, 20}}},
};

}  // namespace

const RowSet bands_rows = rowset(rows);

}  // namespace talvex
