// SAR and RSRS: convert the series, create the results, return at once for an empty first series, convert
// the further series, run the kernel.
#include "indicators/sar_rsrs_kernels.h"
#include "module/table.h"
#include "primitives/kernels.h"

namespace talvex {

namespace {

constexpr Dtype f64 = Dtype::f64;

PyObject* RSRS_body(const Arg* a) {
    Array H = series(a[0].obj, f64);
    const int32_t n = bar_count(H);
    Array out = result(n, f64);
    if (n == 0) return out.new_ref();
    Array L = further(a[1].obj, n, f64, "LOW");
    {
        NoGil unlocked;
        rsrs_kernel(n, out.f64(), L.f64(), H.f64(), a[2].u16, a[3].u16);
    }
    return out.new_ref();
}

PyObject* SAR_body(const Arg* a) {
    Array H = series(a[0].obj, f64);
    const int32_t n = bar_count(H);
    Array out = result(n, f64);
    if (n == 0) return out.new_ref();
    Array L = further(a[1].obj, n, f64, "LOW");
    // maxstep is taken as an unsigned 32-bit value but used modulo 65536: defined behaviour.
    const uint16_t maxstep = static_cast<uint16_t>(a[5].u32 & 0xFFFFu);
    {
        NoGil unlocked;
        sar_kernel(H.f64(), L.f64(), out.f64(), n, a[2].u16, a[3].u16, a[4].u16, maxstep);
    }
    return out.new_ref();
}

// ---- rows ---------------------------------------------------------------------------------------

constexpr Width u16 = Width::u16, u32 = Width::u32;

const char sar_doc[] =
    "[对应通达信软件]\nstart:起始统计周期\nstepstart:加速因子参数\nstep:加速因子增量\nmaxstep:反向临界参数";

const Row rows[] = {
    {"RSRS", RSRS_body, {{"HIGH"}, {"LOW"}, {"N", u16, 18}, {"M", u16, 600}}},
    {"SAR", SAR_body,
     {{"HIGH"}, {"LOW"}, {"start", u16, 4}, {"stepstart", u16, 2}, {"step", u16, 2}, {"maxstep", u32, 20}},
     sar_doc},
};

}  // namespace

const RowSet sar_rsrs_rows = rowset(rows);

}  // namespace talvex
