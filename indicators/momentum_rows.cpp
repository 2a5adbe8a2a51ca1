// MTM, ROC, PSY, VR, OBV, EMV, BRAR, DMI, MASS, ASI, SAR and RSRS: convert the series, create the
// results, return at once for an empty first series, convert the further series, run the kernel.
#include "indicators/momentum_kernels.h"
#include "module/table.h"

namespace talvex {

namespace {

constexpr Dtype f64 = Dtype::f64;

// MTM_body: a[0] is the close series, a[1] and a[2] are N and M as unsigned 16-bit values, which
// the kernel receives widened to int32_t.
PyObject* MTM_body(const Arg* a) {
    Array C = series(a[0].obj, f64);
    const int32_t n = bar_count(C);
    Array dpo = result(n, f64), madpo = result(n, f64);
    // An empty close series returns its two empty results before the kernel runs, so the kernel
    // only ever sees n >= 1.
    if (n == 0) return tuple_of(dpo, madpo);
    mtm_kernel(C.f64(), dpo.f64(), madpo.f64(), n, a[1].u16, a[2].u16);
    return tuple_of(dpo, madpo);
}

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
    psy_kernel(C.f64(), psy.f64(), psyma.f64(), n, a[1].u16, a[2].u16);
    return tuple_of(psy, psyma);
}

PyObject* VR_body(const Arg* a) {
    // N and M are checked before any series is converted, so a period below 2 fails even for an
    // empty series; vr_kernel's branch for M = 0 is never reached from here.
    const uint16_t N = a[2].u16, M = a[3].u16;
    if (N < 2 || M < 2) fail("参数N,M均不能小于2");
    Array C = series(a[0].obj, f64);
    const int32_t n = bar_count(C);
    Array vr = result(n, f64), mavr = result(n, f64);
    // VOL is converted only after this early return, so an empty close skips that conversion.
    if (n == 0) return tuple_of(vr, mavr);
    Array V = further(a[1].obj, n, f64, "VOL");
    vr_kernel(C.f64(), V.f64(), vr.f64(), mavr.f64(), n, N, M);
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

// HIGH is converted first and sets the bar count n; LOW and VOL then follow as further series with
// n and their column names.
PyObject* EMV_body(const Arg* a) {
    Array H = series(a[0].obj, f64);
    const int32_t n = bar_count(H);
    Array emv = result(n, f64), maemv = result(n, f64);
    if (n == 0) return tuple_of(emv, maemv);
    Array L = further(a[1].obj, n, f64, "LOW");
    Array V = further(a[2].obj, n, f64, "VOL");
    emv_kernel(H.f64(), L.f64(), V.f64(), emv.f64(), maemv.f64(), n, a[3].u16, a[4].u16);
    return tuple_of(emv, maemv);
}

// CLOSE (a[1]) is converted first and gives n, although OPEN is a[0]; OPEN is converted last and
// passed first to brar_kernel.
PyObject* BRAR_body(const Arg* a) {
    Array C = series(a[1].obj, f64);
    const int32_t n = bar_count(C);
    Array br = result(n, f64), ar = result(n, f64);
    if (n == 0) return tuple_of(br, ar);
    Array H = further(a[2].obj, n, f64, "HIGH");
    Array L = further(a[3].obj, n, f64, "LOW");
    Array O = further(a[0].obj, n, f64, "OPEN");
    brar_kernel(O.f64(), C.f64(), H.f64(), L.f64(), br.f64(), ar.f64(), n, a[4].u16);
    return tuple_of(br, ar);
}

// DMI returns four results, all created before the empty check, so an empty close gives four empty
// arrays.
PyObject* DMI_body(const Arg* a) {
    Array C = series(a[0].obj, f64);
    const int32_t n = bar_count(C);
    Array pdi = result(n, f64), mdi = result(n, f64), adx = result(n, f64), adxr = result(n, f64);
    if (n == 0) return tuple_of(pdi, mdi, adx, adxr);
    Array H = further(a[1].obj, n, f64, "HIGH");
    Array L = further(a[2].obj, n, f64, "LOW");
    dmi_kernel(C.f64(), H.f64(), L.f64(), pdi.f64(), mdi.f64(), adx.f64(), adxr.f64(), n, a[3].u16, a[4].u16);
    return tuple_of(pdi, mdi, adx, adxr);
}

PyObject* MASS_body(const Arg* a) {
    Array H = series(a[0].obj, f64);
    const int32_t n = bar_count(H);
    Array mass = result(n, f64), mamass = result(n, f64);
    if (n == 0) return tuple_of(mass, mamass);
    Array L = further(a[1].obj, n, f64, "LOW");
    // M is taken as an unsigned 32-bit value but averages over its low 16 bits: defined behaviour.
    const int32_t M = static_cast<int32_t>(a[4].u32 & 0xFFFFu);
    // For example, M = 65542 reaches the kernel as 65542 & 0xFFFF = 6, the same as the default.
    mass_kernel(H.f64(), L.f64(), mass.f64(), mamass.f64(), n, a[2].u16, a[3].u16, M);
    return tuple_of(mass, mamass);
}

PyObject* ASI_body(const Arg* a) {
    Array C = series(a[1].obj, f64);
    const int32_t n = bar_count(C);
    Array asi = result(n, f64), asima = result(n, f64);
    if (n == 0) return tuple_of(asi, asima);
    Array O = further(a[0].obj, n, f64, "OPEN");
    Array H = further(a[2].obj, n, f64, "HIGH");
    Array L = further(a[3].obj, n, f64, "LOW");
    asi_kernel(O.f64(), C.f64(), H.f64(), L.f64(), asi.f64(), asima.f64(), n, a[4].u16);
    return tuple_of(asi, asima);
}

// RSRS returns one array by new_ref rather than a tuple; rsrs_kernel takes n first and LOW before
// HIGH, unlike the other kernels.
PyObject* RSRS_body(const Arg* a) {
    Array H = series(a[0].obj, f64);
    const int32_t n = bar_count(H);
    Array out = result(n, f64);
    if (n == 0) return out.new_ref();
    Array L = further(a[1].obj, n, f64, "LOW");
    rsrs_kernel(n, out.f64(), L.f64(), H.f64(), a[2].u16, a[3].u16);
    return out.new_ref();
}

// SAR returns a single array; a[2] to a[4] pass through as 16-bit values.
PyObject* SAR_body(const Arg* a) {
    Array H = series(a[0].obj, f64);
    const int32_t n = bar_count(H);
    Array out = result(n, f64);
    if (n == 0) return out.new_ref();
    Array L = further(a[1].obj, n, f64, "LOW");
    // maxstep is taken as an unsigned 32-bit value but used modulo 65536: defined behaviour.
    const uint16_t maxstep = static_cast<uint16_t>(a[5].u32 & 0xFFFFu);
    // For example, a maxstep of 65556 arrives as 65556 & 0xFFFF = 20, the default.
    sar_kernel(H.f64(), L.f64(), out.f64(), n, a[2].u16, a[3].u16, a[4].u16, maxstep);
    return out.new_ref();
}

// The widths of the numeric parameters; only MASS's M and SAR's maxstep are declared u32, matching
// the bodies that read a[].u32.
constexpr Width u16 = Width::u16, u32 = Width::u32;

const char sar_doc[] =
    "[对应通达信软件]\nstart:起始统计周期\nstepstart:加速因子参数\nstep:加速因子增量\nmaxstep:反向临界参数";

// Each row gives the indicator name, its body and its parameters in argument order: series names
// first, then numeric parameters with width and default. The bodies index a[] in this same order,
// so reordering a row's parameters means changing its body's indices. VR's defaults, N = 26 and M
// = 6, pass its check for values below 2.
const Row rows[] = {
    {"VR", VR_body, {{"CLOSE"}, {"VOL"}, {"N", u16, 26}, {"M", u16, 6}}},
    {"BRAR", BRAR_body, {{"OPEN"}, {"CLOSE"}, {"HIGH"}, {"LOW"}, {"N", u16, 26}}},
    {"EMV", EMV_body, {{"HIGH"}, {"LOW"}, {"VOL"}, {"N", u16, 14}, {"M", u16, 9}}},
    {"OBV", OBV_body, {{"CLOSE"}, {"VOL"}, {"N", u16, 30}}},
    {"MTM", MTM_body, {{"CLOSE"}, {"N", u16, 12}, {"M", u16, 6}}},
    {"DMI", DMI_body, {{"CLOSE"}, {"HIGH"}, {"LOW"}, {"N", u16, 14}, {"M", u16, 6}}},
    {"ROC", ROC_body, {{"CLOSE"}, {"N", u16, 12}, {"M", u16, 6}}},
    {"MASS", MASS_body, {{"HIGH"}, {"LOW"}, {"N1", u16, 9}, {"N2", u16, 25}, {"M", u32, 6}}},
    {"PSY", PSY_body, {{"CLOSE"}, {"N", u16, 12}, {"M", u16, 6}}},
    {"ASI", ASI_body, {{"OPEN"}, {"CLOSE"}, {"HIGH"}, {"LOW"}, {"N", u16, 6}}},
    {"RSRS", RSRS_body, {{"HIGH"}, {"LOW"}, {"N", u16, 18}, {"M", u16, 600}}},
    {"SAR", SAR_body,
     {{"HIGH"}, {"LOW"}, {"start", u16, 4}, {"stepstart", u16, 2}, {"step", u16, 2}, {"maxstep", u32, 20}},
     sar_doc},
};

}  // namespace

// The rows above gathered into the set momentum_rows.
const RowSet momentum_rows = rowset(rows);

}  // namespace talvex
