// binddll and TDXDLL1..TDXDLL10: bind 32-bit plug-ins to the host's slots and call their numbered
// functions on float32 series, starting the host (written out from the copy the module carries) when
// there is none and binding the recorded plug-ins again whenever a new host starts.
#include <unistd.h>

#include <cstring>
#include <new>

#include "bridge/client.h"
#include "bridge/host_blob.h"
#include "module/state.h"
#include "module/table.h"

namespace talvex {
namespace {

using bridge::Floats;

Ref publicinfo() { return module_global(TV_NAME("__publicinfo")); }

Ref info_attr(const char* name) {
    Ref info = publicinfo();
    return Ref::check(PyObject_GetAttrString(info.get(), name));
}

uint32_t srvmaintid() {
    Ref v = info_attr("srvmaintid");
    return to_u32(v.get());
}

void set_srvmaintid(uint32_t tid) {
    Ref info = publicinfo();
    Ref v = Ref::check(PyLong_FromUnsignedLong(tid));
    if (PyObject_SetAttrString(info.get(), "srvmaintid", v.get()) < 0) throw_error();
}

[[noreturn]] void raise_oserror(int code, PyObject* messages) {
    Ref exc;
    Ref key = Ref::check(PyLong_FromLong(code));
    if (messages) {
        PyObject* msg = PyDict_GetItemWithError(messages, key.get());  // borrowed
        if (!msg) {
            if (!PyErr_Occurred()) PyErr_SetObject(PyExc_KeyError, key.get());
            throw PyError{};
        }
        exc = Ref::check(PyObject_CallFunctionObjArgs(PyExc_OSError, key.get(), msg, nullptr));
    } else {
        exc = Ref::check(PyObject_CallOneArg(PyExc_OSError, key.get()));
    }
    PyErr_SetObject(PyExc_OSError, exc.get());
    throw PyError{};
}

Ref messages(std::initializer_list<std::pair<int, const char*>> entries) {
    Ref d = Ref::check(PyDict_New());
    for (const auto& e : entries) {
        Ref k = Ref::check(PyLong_FromLong(e.first));
        Ref v = Ref::check(PyUnicode_FromString(e.second));
        if (PyDict_SetItem(d.get(), k.get(), v.get()) < 0) throw_error();
    }
    return d;
}

Ref gbk(PyObject* text) { return Ref::check(PyUnicode_AsEncodedString(text, "gbk", "strict")); }

Ref call(PyObject* module, const char* attr, PyObject* arg1, PyObject* arg2 = nullptr) {
    Ref fn = Ref::check(PyObject_GetAttrString(module, attr));
    return Ref::check(PyObject_CallFunctionObjArgs(fn.get(), arg1, arg2, nullptr));
}

// Runs `f` as a module-private routine: its errors get the traceback entry `talvex.<name>`.
template <class F>
auto traced(PyObject* code, F f) -> decltype(f()) {
    try {
        return f();
    } catch (PyError&) {
        add_traceback(code);
        throw;
    } catch (std::bad_alloc&) {
        PyErr_NoMemory();
        add_traceback(code);
        throw PyError{};
    }
}

// ---- the host's file ------------------------------------------------------------------------------

// The per-user local data folder: LOCALAPPDATA where it is set; on a POSIX system without it,
// $XDG_DATA_HOME, else ~/.local/share.
Ref data_folder(PyObject* os, PyObject* path) {
    Ref environ = Ref::check(PyObject_GetAttrString(os, "environ"));
    Ref key = Ref::check(PyUnicode_FromString("LOCALAPPDATA"));
#ifdef _WIN32
    (void)path;
    return Ref::check(PyObject_GetItem(environ.get(), key.get()));  // KeyError when it is not set
#else
    int has = PySequence_Contains(environ.get(), key.get());
    if (has < 0) throw_error();
    if (has) return Ref::check(PyObject_GetItem(environ.get(), key.get()));
    Ref xdg = Ref::check(PyObject_CallMethod(environ.get(), "get", "s", "XDG_DATA_HOME"));
    if (xdg.get() != Py_None && PyObject_IsTrue(xdg.get()) == 1) return xdg;
    Ref tilde = Ref::check(PyUnicode_FromString("~"));
    Ref home = call(path, "expanduser", tilde.get());
    return Ref::check(PyObject_CallMethod(path, "join", "Oss", home.get(), ".local", "share"));
#endif
}

// Writes the carried host to a temporary file beside `file` and renames it into place, so a
// half-written host is never started (and a running one keeps its own file).
void write_host(PyObject* os, PyObject* zlib, PyObject* file) {
    Ref packed = Ref::check(PyBytes_FromStringAndSize(reinterpret_cast<const char*>(bridge::host_zlib),
                                                      static_cast<Py_ssize_t>(bridge::host_zlib_size)));
    Ref data = call(zlib, "decompress", packed.get());
    Ref tmp = Ref::check(PyUnicode_FromFormat("%U.%d.tmp", file, static_cast<int>(getpid())));
    Ref open = module_global(TV_NAME("open"));
    try {
        Ref f = Ref::check(PyObject_CallFunction(open.get(), "Os", tmp.get(), "wb"));
        Ref w = Ref::check(PyObject_CallMethod(f.get(), "write", "O", data.get()));
        Ref c = Ref::check(PyObject_CallMethod(f.get(), "close", nullptr));
        Ref m = Ref::check(PyObject_CallMethod(os, "chmod", "Oi", tmp.get(), 0700));
        Ref r = Ref::check(PyObject_CallMethod(os, "replace", "OO", tmp.get(), file));
    } catch (PyError&) {
        PyObject *t, *v, *tb;
        PyErr_Fetch(&t, &v, &tb);
        PyObject* gone = PyObject_CallMethod(os, "remove", "O", tmp.get());
        if (!gone) PyErr_Clear();
        Py_XDECREF(gone);
        PyErr_Restore(t, v, tb);
        throw;
    }
}

bool must_write(PyObject* path, PyObject* hashlib, PyObject* file) {
    Ref isfile = call(path, "isfile", file);
    if (!PyObject_IsTrue(isfile.get())) return true;
    Ref size = call(path, "getsize", file);
    Ref expected = Ref::check(PyLong_FromSize_t(bridge::host_size));
    int same = PyObject_RichCompareBool(size.get(), expected.get(), Py_EQ);
    if (same < 0) throw_error();
    if (!same) return true;
    Ref open = module_global(TV_NAME("open"));
    Ref f = Ref::check(PyObject_CallFunction(open.get(), "Os", file, "rb"));
    Ref data = Ref::check(PyObject_CallMethod(f.get(), "read", nullptr));
    Ref c = Ref::check(PyObject_CallMethod(f.get(), "close", nullptr));
    Ref md5 = call(hashlib, "md5", data.get());
    Ref digest = Ref::check(PyObject_CallMethod(md5.get(), "hexdigest", nullptr));
    Ref carried = Ref::check(PyUnicode_DecodeASCII(bridge::host_md5, 32, "strict"));
    same = PyObject_RichCompareBool(digest.get(), carried.get(), Py_EQ);
    if (same < 0) throw_error();
    return !same;
}

// __CreateDllsrv: writes out the host when needed, starts it, records its main thread id and binds
// the recorded plug-ins again. False in debug mode, where no host is ever started.
bool create_dllsrv_steps() {
    Ref debug = info_attr("debug");
    int on = PyObject_IsTrue(debug.get());
    if (on < 0) throw_error();
    if (on) {
        Ref print = module_global(TV_NAME("print"));
        Ref notice = Ref::check(PyUnicode_FromString("[调试模式] 服务进程不存在！"));
        Ref r = Ref::check(PyObject_CallOneArg(print.get(), notice.get()));
        return false;
    }
    Ref os = Ref::check(PyImport_ImportModule("os"));
    Ref zlib = Ref::check(PyImport_ImportModule("zlib"));
    Ref hashlib = Ref::check(PyImport_ImportModule("hashlib"));
    Ref path = Ref::check(PyObject_GetAttrString(os.get(), "path"));

    Ref base = data_folder(os.get(), path.get());
    Ref folder = Ref::check(PyObject_CallMethod(path.get(), "join", "Os", base.get(), "vantrel"));
    Ref exists = call(path.get(), "exists", folder.get());
    if (!PyObject_IsTrue(exists.get())) Ref made = call(os.get(), "makedirs", folder.get());
    Ref file = Ref::check(PyObject_CallMethod(path.get(), "join", "Os", folder.get(), "quillard.exe"));
    if (must_write(path.get(), hashlib.get(), file.get())) write_host(os.get(), zlib.get(), file.get());

    Ref exe = gbk(file.get());
    int code = bridge::start_srv_process(PyBytes_AS_STRING(exe.get()));
    if (code != 0) {
        Ref m = messages({{1, "服务进程创建失败"}, {2, "创建SrvrunEvent失败！"}, {3, "服务进程加入作业失败"}, {6, "超时错误"}});
        raise_oserror(code, m.get());
    }
    int err;
    set_srvmaintid(bridge::get_srv_main_tid(&err));  // its error code is not looked at

    // The new host knows no plug-in: bind every recorded one again, in the order of recording.
    Ref info = info_attr("binddllinfo");
    Ref items = Ref::check(PyMapping_Items(info.get()));
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.get()); ++i) {
        PyObject* item = PyList_GET_ITEM(items.get(), i);
        int32_t slot = to_i32(PyTuple_GET_ITEM(item, 0));
        Ref p = gbk(PyTuple_GET_ITEM(item, 1));
        const uint32_t tid = srvmaintid();
        bridge::srv_bind_dll(slot, PyBytes_AS_STRING(p.get()), &err, tid);  // results ignored
    }
    return true;
}

bool create_dllsrv() {
    static PyObject* code = traceback_code("talvex.__CreateDllsrv");
    return traced(code, create_dllsrv_steps);
}

// ---- binddll --------------------------------------------------------------------------------------

PyObject* binddll_body(const Arg* a) {
    const int32_t no = a[0].i32;
    PyObject* dllpath = a[1].obj;
    if (dllpath != Py_None && !PyUnicode_CheckExact(dllpath))
        raise(PyExc_TypeError, "Argument '%.200s' has incorrect type (expected %.200s, got %.200s)", "dllpath",
              "str", Py_TYPE(dllpath)->tp_name);
    if (no < 1 || no > 10) fail("只能绑定1-10号DLL");
    if (dllpath == Py_None) raise(PyExc_AttributeError, "'NoneType' object has no attribute '%.30s'", "encode");
    Ref path = gbk(dllpath);
    const Py_ssize_t len = PyBytes_GET_SIZE(path.get());
    if (static_cast<size_t>(len) > bridge::max_path_bytes)
        raise(PyExc_ValueError, "dllpath is %zd bytes in GBK, more than the %d bytes the plug-in host takes", len,
              static_cast<int>(bridge::max_path_bytes));
    // The host takes the path up to its first NUL: a path with one inside would bind another file.
    if (std::memchr(PyBytes_AS_STRING(path.get()), 0, static_cast<size_t>(len)))
        raise(PyExc_ValueError, "dllpath contains a NUL character");
    Ref msgs = messages({{1, "打开服务文件句柄失败"}, {2, "映射服务文件失败"}, {3, "向服务进程发送消息失败"},
                         {4, "超时错误"}, {5, "位置错误"}, {11, "该号码已绑定dll"},
                         {12, "绑定的dll文件不存在，或者不是32位dll文件(64位？)"}, {13, "在dll文件中未找到通达信接口！"}});
    auto bind = [&](int* err) {
        const uint32_t tid = srvmaintid();
        return bridge::srv_bind_dll(no, PyBytes_AS_STRING(path.get()), err, tid);
    };
    auto record = [&]() -> PyObject* {
        Ref info = info_attr("binddllinfo");
        Ref key = Ref::check(PyLong_FromLong(no));
        if (PyObject_SetItem(info.get(), key.get(), dllpath) < 0) throw_error();
        Py_RETURN_TRUE;
    };
    int err;
    if (bind(&err)) return record();
    if (err == 1 || err == 3) {  // no host, or the recorded one has gone
        const int first = err;
        if (!create_dllsrv()) raise_oserror(first, msgs.get());
        if (bind(&err)) return record();
    }
    if (err == 11) Py_RETURN_FALSE;  // the slot is bound already; binddllinfo stays as it is
    raise_oserror(err, msgs.get());
}

// ---- TDXDLL1..10 ----------------------------------------------------------------------------------

// TDXDLL: one plug-in call, with one restart of the host and one retry.
PyObject* tdxdll_steps(uint16_t slot, uint16_t funcno, const Array& a, const Array& b, const Array& c) {
    const Py_ssize_t l = a.len;
    if (static_cast<uint64_t>(l) > bridge::max_call_count)
        raise(PyExc_ValueError, "ina has %zd elements, more than the %lld that a plug-in call takes", l,
              static_cast<long long>(bridge::max_call_count));
    need_len(b, l, "inb");
    need_len(c, l, "inc");
    Array out = zeros(l, Dtype::f32);
    auto run = [&](int* err) {
        const uint32_t tid = srvmaintid();
        return bridge::srv_call_func(slot, funcno, static_cast<int32_t>(l), Floats{a.f32(), a.len},
                                     Floats{b.f32(), b.len}, Floats{c.f32(), c.len}, out.f32(), out.len, err,
                                     tid);  // releases the interpreter lock for the exchange
    };
    int err;
    if (run(&err)) return out.new_ref();
    if (err == 3 || err == 5) {  // the host's thread is gone, or no reply came within 5 seconds
        const int first = err;
        if (!create_dllsrv()) raise_oserror(first, nullptr);
        int e2;
        set_srvmaintid(bridge::get_srv_main_tid(&e2));
        if (run(&err)) return out.new_ref();
    }
    raise_oserror(err, nullptr);
}

PyObject* tdxdll(uint16_t slot, uint16_t funcno, const Array& a, const Array& b, const Array& c) {
    static PyObject* code = traceback_code("talvex.TDXDLL");
    return traced(code, [&] { return tdxdll_steps(slot, funcno, a, b, c); });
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
