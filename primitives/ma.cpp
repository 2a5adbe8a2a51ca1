// MA: the simple moving average, with one period for every bar or a period per bar.
#include "module/table.h"
#include "primitives/kernels.h"

namespace talvex {

namespace {

PyObject* MA_body(const Arg* a) {
    Array s = series(a[0].obj, Dtype::f64);
    const int32_t n = bar_count(s);
    Array out = result(n, Dtype::f64);  // both kernels write every bar
    if (is_scalar(a[1].obj)) {
        const int32_t P = to_i32(a[1].obj);
        ma_kernel(s.f64(), out.f64(), n, P);
    } else {
        Array sn = further(a[1].obj, n, Dtype::i32, "SN");
        ma_series_kernel(s.f64(), out.f64(), n, sn.i32());
    }
    return out.new_ref();
}

const Row rows[] = {
    {"MA", MA_body, {{"S"}, {"SN"}}},
};

}  // namespace

const RowSet ma_rows = rowset(rows);

}  // namespace talvex
