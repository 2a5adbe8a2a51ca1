// CCI, KDJ, WR, MFI and RSI: conversions, checks and results around their kernels.
#include "indicators/oscillators_kernels.h"
#include "module/table.h"

namespace talvex {

namespace {

// CLOSE, HIGH and LOW in this order; HIGH and LOW must cover the bars of CLOSE.
struct Prices {
    Array close, high, low;
    int32_t n;
};

Prices prices(const Arg* a) {
    Prices p{series(a[0].obj, Dtype::f64), series(a[1].obj, Dtype::f64),
             series(a[2].obj, Dtype::f64), 0};
    p.n = bar_count(p.close);
    return p;
}

void need_prices(const Prices& p) {
    need_len(p.high, p.n, "HIGH");
    need_len(p.low, p.n, "LOW");
}

}  // namespace

PyObject* CCI_body(const Arg* a) {
    const uint16_t N = a[3].u16;
    Prices p = prices(a);
    need_prices(p);
    // The kernel returns before writing anything only by throwing std::bad_alloc for its scratch
    // memory, so an empty CLOSE still gets an empty result here.
    Array outnp = result(p.n, Dtype::f64);
    {
        // The series and the result are made before this scope and the reference is taken after
        // it, so only the kernel runs without the lock.
        NoGil unlocked;
        cci_kernel(p.close.f64(), p.high.f64(), p.low.f64(), outnp.f64(), p.n, N);
    }
    return outnp.new_ref();
}

PyObject* KDJ_body(const Arg* a) {
    const uint16_t N = a[3].u16, M1 = a[4].u16, M2 = a[5].u16;
    Prices p = prices(a);
    need_prices(p);
    // K, D and J each get a result of n bars and are returned in that order.
    Array k = result(p.n, Dtype::f64);
    Array d = result(p.n, Dtype::f64);
    Array j = result(p.n, Dtype::f64);
    if (p.n > 0) {  // an empty series keeps the lock
        NoGil unlocked;
        kdj_kernel(p.close.f64(), p.high.f64(), p.low.f64(), k.f64(), d.f64(), j.f64(), p.n, N, M1, M2);
    }
    return tuple_of(k, d, j);
}

PyObject* WR_body(const Arg* a) {
    const uint16_t N = a[3].u16, N1 = a[4].u16;
    Prices p = prices(a);
    need_prices(p);
    Array wr1 = result(p.n, Dtype::f64);
    Array wr2 = result(p.n, Dtype::f64);
    {
        NoGil unlocked;
        // WR1 uses period N and WR2 uses period N1; each period picks its own scan or its shared
        // extremes inside the kernel.
        wr_kernel(p.close.f64(), p.high.f64(), p.low.f64(), wr1.f64(), wr2.f64(), p.n, N, N1);
    }
    return tuple_of(wr1, wr2);
}

PyObject* MFI_body(const Arg* a) {
    Prices p = prices(a);
    Array vol = series(a[3].obj, Dtype::f64);
    need_prices(p);
    need_len(vol, p.n, "VOL");
    Array outnp = result(p.n, Dtype::f64);
    // The period is taken only now, after the series and the result.
    const int32_t N = to_i32(a[4].obj);
    {
        NoGil unlocked;
        // N can be below 1 here. The kernel then writes NaN at bar 0 and 0/0 at every later bar.
        mfi_kernel(p.close.f64(), p.high.f64(), p.low.f64(), vol.f64(), outnp.f64(), p.n, N);
    }
    return outnp.new_ref();
}

PyObject* RSI_body(const Arg* a) {
    const uint16_t N1 = a[1].u16, N2 = a[2].u16, N3 = a[3].u16;
    // The periods are checked before CLOSE is converted, so a bad period fails without touching
    // the series.
    if (N1 < 2 || N2 < 2 || N3 < 2) fail("参数N1,N2,N3均不能小于2");
    Array close = series(a[0].obj, Dtype::f64);
    const int32_t n = bar_count(close);
    Array r1 = result(n, Dtype::f64);
    Array r2 = result(n, Dtype::f64);
    Array r3 = result(n, Dtype::f64);
    // Returns the three empty results while keeping the lock; rsi_kernel would return at once for
    // zero bars anyway.
    if (n == 0) return tuple_of(r1, r2, r3);
    {
        NoGil unlocked;
        rsi_kernel(close.f64(), r1.f64(), r2.f64(), r3.f64(), n, N1, N2, N3);
    }
    return tuple_of(r1, r2, r3);
}

// ---- rows ---------------------------------------------------------------------------------------

namespace {

constexpr Width u16 = Width::u16;

// Each row gives a name, a body and its parameters in argument order. A u16 parameter is read by
// the bodies as a[i].u16 at its position, e.g. RSI's N1 at a[1]. MFI's N has no width and is read
// through to_i32.
const Row rows[] = {
    {"CCI", CCI_body, {{"CLOSE"}, {"HIGH"}, {"LOW"}, {"N", u16, 14}}},
    {"KDJ", KDJ_body, {{"CLOSE"}, {"HIGH"}, {"LOW"}, {"N", u16, 9}, {"M1", u16, 3}, {"M2", u16, 3}}},
    {"WR", WR_body, {{"CLOSE"}, {"HIGH"}, {"LOW"}, {"N", u16, 10}, {"N1", u16, 6}},
     "求威廉指标的值，返回值为WR1,WR2,分别为N,N1周期的值"},
    {"MFI", MFI_body, {{"CLOSE"}, {"HIGH"}, {"LOW"}, {"VOL"}, {"N", 14}}},
    {"RSI", RSI_body, {{"CLOSE"}, {"N1", u16, 6}, {"N2", u16, 12}, {"N3", u16, 24}}},
};

}  // namespace

const RowSet oscillators_rows = rowset(rows);

}  // namespace talvex
