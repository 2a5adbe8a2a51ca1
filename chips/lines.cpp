// getHPoint, getLPoint, getHLine, getLLine, getBestHLine, getBestLLine: turning points and the
// least-squares lines through them.
#include <initializer_list>

#include "chips/lines_kernels.h"
#include "module/table.h"
#include "primitives/vectors.h"

namespace talvex {

namespace {

using PointKernel = void (*)(uint64_t, const double*, uint8_t*, uint16_t) noexcept;
using LineKernel = double (*)(uint64_t, const double*, double*, uint16_t, double*);
using BestKernel = BestLine (*)(uint64_t, const double*, double*, uint16_t, uint16_t);

// Shared by getHPoint and getLPoint. The series is taken as float64, and the bool result marks
// each position c whose window [c-n, c+n] holds no value that beats s[c]. For example, with n = 2,
// position 5 is checked against positions 3 to 7.
PyObject* points_body(const Arg* a, PointKernel kernel) {
    Array s = series(a[0].obj, Dtype::f64);
    if (s.len == 0) {
        // An empty series gives numpy's array of an empty list, float64 rather than bool.
        Ref array = np_attr(TV_NAME("array"));
        Ref empty = Ref::check(PyList_New(0));
        return Ref::check(PyObject_CallOneArg(array.get(), empty.get())).release();
    }
    Array ret = result(s.len, Dtype::boolean);  // the kernel writes every position
    // The kernel receives n exactly as the u16 argument read it, so n = 0 makes every position a
    // point.
    kernel(static_cast<uint64_t>(s.len), s.f64(), ret.boolean(), a[1].u16);
    return ret.new_ref();
}

// The series, with the line fit's point count kept within its signed 32-bit range.
Array line_series(PyObject* S) {
    Array s = series(S, Dtype::f64);
    // This check must run before the kernel, because fit casts the point count to int32_t.
    bar_count(s);
    return s;
}

// Takes ownership of at most four new references and returns the tuple (ret, items...). Every
// pointer is wrapped before any is checked, so if one creation failed, the throw still releases
// the others.
PyObject* tuple_with(const Array& ret, std::initializer_list<PyObject*> steals) {
    Ref items[4];
    size_t k = 0;
    for (PyObject* p : steals) items[k++] = Ref(p);
    for (size_t j = 0; j < k; ++j)
        if (!items[j]) throw_error();
    // PyTuple_SET_ITEM takes over each reference without adding one. The array therefore goes in
    // as a new reference, and the items are released from their Ref wrappers.
    Ref t = Ref::check(PyTuple_New(static_cast<Py_ssize_t>(k + 1)));
    PyTuple_SET_ITEM(t.get(), 0, ret.new_ref());
    for (size_t j = 0; j < k; ++j) PyTuple_SET_ITEM(t.get(), j + 1, items[j].release());
    return t.release();
}

PyObject* line_body(const Arg* a, LineKernel kernel) {
    Array s = line_series(a[0].obj);
    // An empty series takes the ordinary path: (an empty float64 array, 0.0, NaN), a tuple like
    // every other result of these functions. Any other series has a point (its largest or smallest
    // value, or a NaN), so the kernel writes every position.
    Array ret = result(s.len, Dtype::f64);
    // The kernel always stores the fit's slope here. That slope is NaN when there is at most one
    // point.
    double slope;
    const double r2 = kernel(static_cast<uint64_t>(s.len), s.f64(), ret.f64(), a[1].u16, &slope);
    // The result is a 3-tuple: the line, its R² and its slope.
    return tuple_with(ret, {PyFloat_FromDouble(r2), PyFloat_FromDouble(slope)});
}

// min_n = 0 is raised to 1, so the n = 0 fit (every position a point) is never tried, and max_n is
// excluded. For example, min_n = 0 with max_n = 1 gives first = 1, which fails.
PyObject* best_line_body(const Arg* a, BestKernel kernel) {
    Array s = line_series(a[0].obj);
    const uint16_t min_n = a[1].u16, max_n = a[2].u16;
    const uint16_t first = min_n == 0 ? 1 : min_n;
    if (max_n <= first) fail("参数max_n必须大于min_n，且必须大于1");
    // The output starts at zeros because best_line writes it only when some fit's R² exceeds 0.0.
    // If none does, the result is zeros, 0.0, NaN and N = 0.
    Array ret = zeros(s.len, Dtype::f64);
    BestLine best;
    {
        // The kernel touches only the two arrays' buffers, so it runs without the GIL.
        NoGil unlocked;
        best = kernel(static_cast<uint64_t>(s.len), s.f64(), ret.f64(), first, max_n);
    }
    return tuple_with(ret, {PyFloat_FromDouble(best.r2), PyFloat_FromDouble(best.slope), PyLong_FromLong(best.n)});
}

}  // namespace

// Each body binds the shared shape to its high or low kernel.
PyObject* getHPoint_body(const Arg* a) { return points_body(a, high_points_kernel); }
PyObject* getLPoint_body(const Arg* a) { return points_body(a, low_points_kernel); }
PyObject* getHLine_body(const Arg* a) { return line_body(a, high_line_kernel); }
PyObject* getLLine_body(const Arg* a) { return line_body(a, low_line_kernel); }
PyObject* getBestHLine_body(const Arg* a) { return best_line_body(a, best_high_line); }
PyObject* getBestLLine_body(const Arg* a) { return best_line_body(a, best_low_line); }

// ---- rows ---------------------------------------------------------------------------------------

namespace {

// This file's own copies of the six help texts. They match those in chips_rows.cpp.
const char getHPoint_doc[] =
    "获取一组数据的高点\n"
    "    s:numpy数组，输入的一组数据\n"
    "    n:检测阈值，即从前后各n个数据中进行比较";

const char getLPoint_doc[] =
    "获取一组数据的低点\n"
    "    s:numpy数组，输入的一组数据\n"
    "    n:检测阈值，即从前后各n个数据中进行比较";

const char getHLine_doc[] =
    "获取一组数据的高点的拟合直线\n"
    "    s:numpy数组，输入的一组数据\n"
    "    n:检测阈值，即从前后各n个数据中进行比较\n"
    "    返回数据为一个元组，r0:高点拟合数据，r1:高点拟合的r-square数值，r2:高点拟合后的斜率\n"
    "    r-square取值范围为0-1，数值越大拟合越好";

const char getLLine_doc[] =
    "获取一组数据的低点的拟合直线\n"
    "    s:numpy数组，输入的一组数据\n"
    "    n:检测阈值，即从前后各n个数据中进行比较\n"
    "    返回数据为一个元组(r0,r1,r2)，r0:低点拟合数据，r1:低点拟合的r-square数值，r2:低点拟合后的斜率\n"
    "    r-square取值范围为0-1，数值越大拟合越好";

const char getBestHLine_doc[] =
    "获取一组数据在N取值为min_n到max_n之间的高点最佳拟合直线\n"
    "    s:numpy数组，输入的一组数据\n"
    "    min_n:最小检测阈值，即从前后各n个数据中进行比较\n"
    "    max_n:最大检测阈值，不包含该值\n"
    "    返回数据为一个元组(r0,r1,r2,r3)，r0:最佳高点拟合数据，r1:高点拟合的r-square的最佳数值，r2:最佳拟合后的斜率，r3:最佳拟合选择的N值\n"
    "    r-square取值范围为0-1，数值越大拟合越好";

const char getBestLLine_doc[] =
    "获取一组数据在N取值为min_n到max_n之间的低点最佳拟合直线\n"
    "    s:numpy数组，输入的一组数据\n"
    "    min_n:最小检测阈值，即从前后各n个数据中进行比较\n"
    "    max_n:最大检测阈值，不包含该值\n"
    "    返回数据为一个元组(r0,r1,r2,r3)，r0:最佳低点拟合数据，r1:低点拟合的r-square的最佳数值，r2:最佳拟合后的斜率，r3:最佳拟合选择的N值\n"
    "    r-square取值范围为0-1，数值越大拟合越好";

// The same six rows as in chips_rows.cpp, each with the same body and arguments.
const Row rows[] = {
    {"getHPoint", getHPoint_body, {{"S"}, {"n", Width::u16}}, getHPoint_doc},
    {"getLPoint", getLPoint_body, {{"S"}, {"n", Width::u16}}, getLPoint_doc},
    {"getHLine", getHLine_body, {{"S"}, {"n", Width::u16}}, getHLine_doc, true},
    {"getLLine", getLLine_body, {{"S"}, {"n", Width::u16}}, getLLine_doc, true},
    {"getBestHLine", getBestHLine_body, {{"S"}, {"min_n", Width::u16}, {"max_n", Width::u16}}, getBestHLine_doc, true},
    {"getBestLLine", getBestLLine_body, {{"S"}, {"min_n", Width::u16}, {"max_n", Width::u16}}, getBestLLine_doc, true},
};

}  // namespace

const RowSet lines_rows = rowset(rows);

}  // namespace talvex
