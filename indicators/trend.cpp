// MACD, TRIX, BIAS, BIAS_QL, BBI, DFMA and DPO: conversions, checks and results around their
// kernels. Every period arrives as an unsigned 16-bit value.
#include "indicators/trend_kernels.h"
#include "module/table.h"

namespace talvex {

// Arguments follow the MACD row's parameter order: a[0] is the close, then SHORT, LONG, MID and
// bit. The kernel rounds all three results to hundredths when bit is 2 and to thousandths when it
// is 3, and leaves them unrounded for any other value.
PyObject* MACD_body(const Arg* a) {
    const uint16_t SHORT = a[1].u16, LONG = a[2].u16, MID = a[3].u16, bit = a[4].u16;
    Array C = series(a[0].obj, Dtype::f64);
    const int32_t n = bar_count(C);
    Array dif = result(n, Dtype::f64);
    Array dea = result(n, Dtype::f64);
    Array macd = result(n, Dtype::f64);
    // All three results exist before the lock is released. An empty series skips the kernel, which
    // would return at once for n < 1 anyway.
    if (n > 0) {  // an empty series keeps the lock
        NoGil unlocked;
        macd_kernel(C.f64(), dif.f64(), dea.f64(), macd.f64(), n, SHORT, LONG, MID, bit);
    }
    return tuple_of(dif, dea, macd);
}

// trix[0] is always NaN. matrix is the fresh mean of trix over M bars.
PyObject* TRIX_body(const Arg* a) {
    const uint16_t N = a[1].u16, M = a[2].u16;
    Array C = series(a[0].obj, Dtype::f64);
    const int32_t n = bar_count(C);
    Array trix = result(n, Dtype::f64);
    Array matrix = result(n, Dtype::f64);
    if (n > 0) {  // an empty series keeps the lock
        NoGil unlocked;
        trix_kernel(C.f64(), trix.f64(), matrix.f64(), n, N, M);
    }
    return tuple_of(trix, matrix);
}

PyObject* BIAS_body(const Arg* a) {
    const uint16_t N1 = a[1].u16, N2 = a[2].u16, N3 = a[3].u16;
    // The periods are checked before the close is converted, so a period below 2 fails before the
    // series is touched.
    if (N1 < 2 || N2 < 2 || N3 < 2) fail("参数N1,N2,N3均不能小于2");
    Array C = series(a[0].obj, Dtype::f64);
    const int32_t n = bar_count(C);
    Array b1 = result(n, Dtype::f64);
    Array b2 = result(n, Dtype::f64);
    Array b3 = result(n, Dtype::f64);
    {
        // No empty-series test is needed here: with n = 0, bias_body's chunk loop never runs and
        // writes nothing.
        NoGil unlocked;
        bias_kernel(C.f64(), b1.f64(), b2.f64(), b3.f64(), n, N1, N2, N3);
    }
    return tuple_of(b1, b2, b3);
}

PyObject* BIAS_QL_body(const Arg* a) {
    const uint16_t N = a[1].u16, M = a[2].u16;
    // The same period check as BIAS, for both the bias period and the period of its mean.
    if (N < 2 || M < 2) fail("参数N,M均不能小于2");
    Array C = series(a[0].obj, Dtype::f64);
    const int32_t n = bar_count(C);
    Array bias = result(n, Dtype::f64);
    Array mabias = result(n, Dtype::f64);
    {
        NoGil unlocked;
        bias_ql_kernel(C.f64(), bias.f64(), mabias.f64(), n, N, M);
    }
    return tuple_of(bias, mabias);
}

PyObject* BBI_body(const Arg* a) {
    const uint16_t M1 = a[1].u16, M2 = a[2].u16, M3 = a[3].u16, M4 = a[4].u16;
    // With every period at least 2, bbi_kernel always takes its fused four-period pass rather than
    // its ma_kernel fallback.
    if (M1 < 2 || M2 < 2 || M3 < 2 || M4 < 2) fail("参数M1,M2,M3,M4均不能小于2");
    Array C = series(a[0].obj, Dtype::f64);
    const int32_t n = bar_count(C);
    Array outnp = result(n, Dtype::f64);
    {
        NoGil unlocked;
        bbi_kernel(C.f64(), outnp.f64(), n, M1, M2, M3, M4);
    }
    return outnp.new_ref();
}

// No periods are checked here: N1 or N2 below 2 send dfma_kernel to its ma_kernel rules instead of
// the fused pass.
PyObject* DFMA_body(const Arg* a) {
    const uint16_t N1 = a[1].u16, N2 = a[2].u16, M = a[3].u16;
    Array C = series(a[0].obj, Dtype::f64);
    const int32_t n = bar_count(C);
    Array dif = result(n, Dtype::f64);
    Array difma = result(n, Dtype::f64);
    if (n == 0) return tuple_of(dif, difma);
    {
        NoGil unlocked;
        dfma_kernel(C.f64(), dif.f64(), difma.f64(), n, N1, N2, M);
    }
    return tuple_of(dif, difma);
}

// DPO leads by d = N / 2 + 1 bars. For example, N = 20 gives d = 11, so dpo[0..10] are NaN. N or M
// below 2 take the ma_kernel rules.
PyObject* DPO_body(const Arg* a) {
    const uint16_t N = a[1].u16, M = a[2].u16;
    Array C = series(a[0].obj, Dtype::f64);
    const int32_t n = bar_count(C);
    Array dpo = result(n, Dtype::f64);
    Array madpo = result(n, Dtype::f64);
    if (n == 0) return tuple_of(dpo, madpo);
    {
        NoGil unlocked;
        dpo_kernel(C.f64(), dpo.f64(), madpo.f64(), n, N, M);
    }
    return tuple_of(dpo, madpo);
}

// ---- rows ---------------------------------------------------------------------------------------

namespace {

constexpr Width u16 = Width::u16;

// Each row gives a name, its body, and its parameters in the order the body reads a[]. A bare name
// is a series; otherwise a width and default follow. An optional doc string comes last.
const Row rows[] = {
    {"MACD", MACD_body,
     {{"CLOSE"}, {"SHORT", u16, 12}, {"LONG", u16, 26}, {"MID", u16, 9}, {"bit", u16, 2}},
     "求MACD的值，返回值为(DIF,DEA,MACD)"},
    {"TRIX", TRIX_body, {{"CLOSE"}, {"N", u16, 12}, {"M", u16, 9}}},
    {"BIAS", BIAS_body, {{"CLOSE"}, {"N1", u16, 6}, {"N2", u16, 12}, {"N3", u16, 24}}},
    {"BIAS_QL", BIAS_QL_body, {{"CLOSE"}, {"N", u16, 6}, {"M", u16, 6}}},
    {"BBI", BBI_body, {{"CLOSE"}, {"M1", u16, 3}, {"M2", u16, 6}, {"M3", u16, 12}, {"M4", u16, 24}}},
    {"DPO", DPO_body, {{"CLOSE"}, {"N", u16, 20}, {"M", u16, 6}}},
    {"DFMA", DFMA_body, {{"CLOSE"}, {"N1", u16, 10}, {"N2", u16, 50}, {"M", u16, 10}}},
};

}  // namespace

// The seven rows above, gathered as one set under this name.
const RowSet trend_rows = rowset(rows);

}  // namespace talvex
