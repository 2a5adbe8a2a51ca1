// BRAR, DMI, MASS and ASI: convert the series, create the results, return at once for an empty first series, convert
// the further series, run the kernel.
#include "indicators/directional_kernels.h"
#include "module/table.h"
#include "primitives/kernels.h"

namespace talvex {

namespace {

// Every series and result in these bodies is float64.
constexpr Dtype f64 = Dtype::f64;

// OPEN comes first in the row, but CLOSE, a[1], is converted first. Its bar count n sizes both
// results, and HIGH, LOW and OPEN are then each converted against that n.
PyObject* BRAR_body(const Arg* a) {
    Array C = series(a[1].obj, f64);
    const int32_t n = bar_count(C);
    Array br = result(n, f64), ar = result(n, f64);
    // An empty CLOSE returns the two empty results before any other series is converted, so those
    // series are not checked in that case.
    if (n == 0) return tuple_of(br, ar);
    Array H = further(a[2].obj, n, f64, "HIGH");
    Array L = further(a[3].obj, n, f64, "LOW");
    Array O = further(a[0].obj, n, f64, "OPEN");
    {
        // The lock is released only for this block. Every array is made, and the tuple built,
        // while it is held.
        NoGil unlocked;
        brar_kernel(O.f64(), C.f64(), H.f64(), L.f64(), br.f64(), ar.f64(), n, a[4].u16);
    }
    return tuple_of(br, ar);
}

PyObject* DMI_body(const Arg* a) {
    Array C = series(a[0].obj, f64);
    const int32_t n = bar_count(C);
    Array pdi = result(n, f64), mdi = result(n, f64), adx = result(n, f64), adxr = result(n, f64);
    if (n == 0) return tuple_of(pdi, mdi, adx, adxr);
    Array H = further(a[1].obj, n, f64, "HIGH");
    Array L = further(a[2].obj, n, f64, "LOW");
    {
        NoGil unlocked;
        dmi_kernel(C.f64(), H.f64(), L.f64(), pdi.f64(), mdi.f64(), adx.f64(), adxr.f64(), n, a[3].u16, a[4].u16);
    }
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
    {
        NoGil unlocked;
        mass_kernel(H.f64(), L.f64(), mass.f64(), mamass.f64(), n, a[2].u16, a[3].u16, M);
    }
    return tuple_of(mass, mamass);
}

// The kernel fills only asi. Afterwards sma_kernel derives asima from asi with the same N, a[4].
PyObject* ASI_body(const Arg* a) {
    Array C = series(a[1].obj, f64);
    const int32_t n = bar_count(C);
    Array asi = result(n, f64), asima = result(n, f64);
    if (n == 0) return tuple_of(asi, asima);
    Array O = further(a[0].obj, n, f64, "OPEN");
    Array H = further(a[2].obj, n, f64, "HIGH");
    Array L = further(a[3].obj, n, f64, "LOW");
    {
        NoGil unlocked;
        asi_kernel(O.f64(), C.f64(), H.f64(), L.f64(), asi.f64(), n, a[4].u16);
    }
    sma_kernel(asi.f64(), asima.f64(), n, a[4].u16, 1);  // with the lock held
    return tuple_of(asi, asima);
}

// ---- rows ---------------------------------------------------------------------------------------

constexpr Width u16 = Width::u16, u32 = Width::u32;

// Positions in these lists are the a[k] the bodies read: BRAR's OPEN is a[0] and its N is a[4].
// MASS's M is declared u32, so its body reads a[4].u32 rather than a u16.
const Row rows[] = {
    {"BRAR", BRAR_body, {{"OPEN"}, {"CLOSE"}, {"HIGH"}, {"LOW"}, {"N", u16, 26}}},
    {"DMI", DMI_body, {{"CLOSE"}, {"HIGH"}, {"LOW"}, {"N", u16, 14}, {"M", u16, 6}}},
    {"MASS", MASS_body, {{"HIGH"}, {"LOW"}, {"N1", u16, 9}, {"N2", u16, 25}, {"M", u32, 6}}},
    {"ASI", ASI_body, {{"OPEN"}, {"CLOSE"}, {"HIGH"}, {"LOW"}, {"N", u16, 6}}},
};

}  // namespace

const RowSet directional_rows = rowset(rows);

}  // namespace talvex
