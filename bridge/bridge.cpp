// binddll and TDXDLL1..TDXDLL10: bind 32-bit plug-ins to the host's slots and call their numbered
// functions on float32 series, starting the host (written out from the copy the module carries) when
// there is none and binding the recorded plug-ins again whenever a new host starts.
#include <cstring>

#include "bridge/client.h"
#include "bridge/host_lifecycle.h"
#include "module/table.h"

namespace talvex {
namespace {

using bridge::Code;
using bridge::Floats;

// ---- binddll --------------------------------------------------------------------------------------

PyObject* binddll_body(const Arg* a) {
    const int32_t no = a[0].i32;
    PyObject* dllpath = a[1].obj;
    if (dllpath != Py_None && !PyUnicode_CheckExact(dllpath))
        raise(PyExc_TypeError, "Argument '%.200s' has incorrect type (expected %.200s, got %.200s)", "dllpath",
              "str", Py_TYPE(dllpath)->tp_name);
    if (no < static_cast<int32_t>(bridge::first_slot) || no > static_cast<int32_t>(bridge::last_slot)) fail("只能绑定1-10号DLL");
    if (dllpath == Py_None) raise(PyExc_AttributeError, "'NoneType' object has no attribute '%.30s'", "encode");
    Ref path = bridge::gbk(dllpath);
    const Py_ssize_t len = PyBytes_GET_SIZE(path.get());
    if (static_cast<size_t>(len) > bridge::max_path_bytes)
        raise(PyExc_ValueError, "dllpath is %zd bytes in GBK, more than the %d bytes the plug-in host takes", len,
              static_cast<int>(bridge::max_path_bytes));
    // The host takes the path up to its first NUL: a path with one inside would bind another file.
    if (std::memchr(PyBytes_AS_STRING(path.get()), 0, static_cast<size_t>(len)))
        raise(PyExc_ValueError, "dllpath contains a NUL character");
    if (bridge::bind_with_restart(no, path.get(), dllpath)) Py_RETURN_TRUE;
    Py_RETURN_FALSE;
}

// ---- TDXDLL1..10 ----------------------------------------------------------------------------------

// TDXDLL: one plug-in call, with one restart of the host and one retry.
PyObject* tdxdll_steps(uint16_t slot, uint16_t funcno, const Array& a, const Array& b, const Array& c) {
    const Py_ssize_t l = a.len;
    // Refused here, not by the host's failure to map a block that its 32-bit address space cannot hold.
    if (static_cast<uint64_t>(l) > bridge::max_host_call_count)
        raise(PyExc_ValueError,
              "ina has %zd elements, more than the %lld that a plug-in call takes (the 32-bit plug-in host maps "
              "call blocks of at most %llu bytes)",
              l, static_cast<long long>(bridge::max_host_call_count),
              static_cast<unsigned long long>(bridge::max_host_block_bytes));
    need_len(b, l, "inb");
    need_len(c, l, "inc");
    Array out = zeros(l, Dtype::f32);
    bridge::call_with_restart([&](uint32_t hosttid, Code* err) {
        NoGil unlocked;  // the whole exchange with the host, the wait for its reply included
        return bridge::srv_call_func(slot, funcno, static_cast<int32_t>(l), Floats{a.f32(), a.len},
                                     Floats{b.f32(), b.len}, Floats{c.f32(), c.len}, out.f32(), out.len, err,
                                     hosttid);
    });
    return out.new_ref();
}

PyObject* tdxdll(uint16_t slot, uint16_t funcno, const Array& a, const Array& b, const Array& c) {
    static PyObject* code = traceback_code("talvex.TDXDLL");
    return bridge::traced(code, [&] { return tdxdll_steps(slot, funcno, a, b, c); });
}

// A scalar is broadcast to len(ina); anything else is a float32 series of its own length.
Array bridge_series(PyObject* x, Py_ssize_t l) {
    if (!is_scalar(x)) return series(x, Dtype::f32);
    Ref full = np_attr(TV_NAME("full"));
    Ref dt = np_attr(TV_NAME("float32"));
    Ref count = Ref::check(PyLong_FromSsize_t(l));
    PyObject* args[3] = {count.get(), x, dt.get()};
    static PyObject* kw = PyTuple_Pack(1, TV_NAME("dtype"));
    return checked(Ref::check(PyObject_Vectorcall(full.get(), args, 2, kw)), Dtype::f32);
}

template <uint16_t Slot>
PyObject* TDXDLL_body(const Arg* a) {
    Array ina = series(a[1].obj, Dtype::f32);
    const Py_ssize_t l = ina.len;
    Array inb = bridge_series(a[2].obj, l);
    Array inc = bridge_series(a[3].obj, l);
    return tdxdll(Slot, a[0].u16, ina, inb, inc);
}

#define TDXDLL_ROW(k) {"TDXDLL" #k, TDXDLL_body<k>, {{"funcno", Width::u16}, {"ina"}, {"inb"}, {"inc"}}}

const Row rows[] = {
    {"binddll", binddll_body, {{"no", Width::i32}, {"dllpath"}}},
    TDXDLL_ROW(1), TDXDLL_ROW(2), TDXDLL_ROW(3), TDXDLL_ROW(4), TDXDLL_ROW(5),
    TDXDLL_ROW(6), TDXDLL_ROW(7), TDXDLL_ROW(8), TDXDLL_ROW(9), TDXDLL_ROW(10),
};

}  // namespace

const RowSet bridge_rows = rowset(rows);

}  // namespace talvex
