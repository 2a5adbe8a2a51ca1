// MTM, ROC, PSY, VR, OBV and EMV: convert the series, create the results, return at once for an empty first series, convert
// the further series, run the kernel.
#include "indicators/momentum_kernels.h"
#include "module/table.h"
#include "primitives/kernels.h"

namespace talvex {

namespace {

constexpr Dtype f64 = Dtype::f64;

// CLOSE alone sets n. The kernel gets N from a[1] and M from a[2], and fills both results, named
// dpo and madpo here, in one call without the lock.
PyObject* MTM_body(const Arg* a) {
    Array C = series(a[0].obj, f64);
    const int32_t n = bar_count(C);
    Array dpo = result(n, f64), madpo = result(n, f64);
    if (n == 0) return tuple_of(dpo, madpo);
    {
        NoGil unlocked;
        mtm_kernel(C.f64(), dpo.f64(), madpo.f64(), n, a[1].u16, a[2].u16);
    }
    return tuple_of(dpo, madpo);
}

// ROC and OBV call their kernels with the interpreter lock still held. The other bodies release it
// around the kernel.
PyObject* ROC_body(const Arg* a) {
    Array C = series(a[0].obj, f64);
    const int32_t n = bar_count(C);
    Array roc = result(n, f64), maroc = result(n, f64);
    if (n == 0) return tuple_of(roc, maroc);
    roc_kernel(C.f64(), roc.f64(), maroc.f64(), n, a[1].u16, a[2].u16);
    return tuple_of(roc, maroc);
}

PyObject* PSY_body(const Arg* a) {
    Array C = series(a[0].obj, f64);
    const int32_t n = bar_count(C);
    Array psy = result(n, f64), psyma = result(n, f64);
    if (n == 0) return tuple_of(psy, psyma);
    {
        NoGil unlocked;
        psy_kernel(C.f64(), psy.f64(), psyma.f64(), n, a[1].u16, a[2].u16);
    }
    return tuple_of(psy, psyma);
}

// N and M are read and checked before CLOSE is converted, so a period below 2 goes to fail even
// when the series is empty.
PyObject* VR_body(const Arg* a) {
    const uint16_t N = a[2].u16, M = a[3].u16;
    if (N < 2 || M < 2) fail("参数N,M均不能小于2");
    Array C = series(a[0].obj, f64);
    const int32_t n = bar_count(C);
    Array vr = result(n, f64), mavr = result(n, f64);
    if (n == 0) return tuple_of(vr, mavr);
    // VOL is converted against CLOSE's bar count only when n is nonzero.
    Array V = further(a[1].obj, n, f64, "VOL");
    {
        NoGil unlocked;
        vr_kernel(C.f64(), V.f64(), vr.f64(), mavr.f64(), n, N, M);
    }
    return tuple_of(vr, mavr);
}

PyObject* OBV_body(const Arg* a) {
    Array C = series(a[0].obj, f64);
    const int32_t n = bar_count(C);
    Array obv = result(n, f64), maobv = result(n, f64);
    if (n == 0) return tuple_of(obv, maobv);
    Array V = further(a[1].obj, n, f64, "VOL");
    obv_kernel(C.f64(), V.f64(), obv.f64(), maobv.f64(), n, a[2].u16);
    return tuple_of(obv, maobv);
}

// HIGH sets n. LOW and then VOL are each converted against n, and the kernel takes N and M from
// a[3] and a[4].
PyObject* EMV_body(const Arg* a) {
    Array H = series(a[0].obj, f64);
    const int32_t n = bar_count(H);
    Array emv = result(n, f64), maemv = result(n, f64);
    if (n == 0) return tuple_of(emv, maemv);
    Array L = further(a[1].obj, n, f64, "LOW");
    Array V = further(a[2].obj, n, f64, "VOL");
    {
        NoGil unlocked;
        emv_kernel(H.f64(), L.f64(), V.f64(), emv.f64(), maemv.f64(), n, a[3].u16, a[4].u16);
    }
    return tuple_of(emv, maemv);
}

// ---- rows ---------------------------------------------------------------------------------------

constexpr Width u16 = Width::u16;

// Each parameter list fixes the a[k] its body reads, for example VR's VOL at a[1], N at a[2] and M
// at a[3]. The numbers are the periods' defaults.
const Row rows[] = {
    {"VR", VR_body, {{"CLOSE"}, {"VOL"}, {"N", u16, 26}, {"M", u16, 6}}},
    {"EMV", EMV_body, {{"HIGH"}, {"LOW"}, {"VOL"}, {"N", u16, 14}, {"M", u16, 9}}},
    {"OBV", OBV_body, {{"CLOSE"}, {"VOL"}, {"N", u16, 30}}},
    {"MTM", MTM_body, {{"CLOSE"}, {"N", u16, 12}, {"M", u16, 6}}},
    {"ROC", ROC_body, {{"CLOSE"}, {"N", u16, 12}, {"M", u16, 6}}},
    {"PSY", PSY_body, {{"CLOSE"}, {"N", u16, 12}, {"M", u16, 6}}},
};

}  // namespace

const RowSet momentum_rows = rowset(rows);

}  // namespace talvex
