// The host's lifecycle: __CreateDllsrv (the host's file, its start, its main thread id, the replay
// of the recorded binds) and the retry rules of binddll and TDXDLL.
#include "bridge/host_lifecycle.h"

#include <mutex>

#include "bridge/client.h"
#include "bridge/host_file.h"

namespace talvex {
namespace bridge {

namespace {

// Binds and starts happen one at a time (all binds share the host's one DLL-path block, and one start
// serves every thread that met the same ended host), under this lock of the bridge's own. The
// interpreter lock is released while it is taken, since its holder gives the interpreter lock up while
// it waits for the host and takes it back afterwards.
std::mutex bridge_mutex;

class BridgeLock {
public:
    BridgeLock() {
        NoGil unlocked;
        bridge_mutex.lock();
    }
    ~BridgeLock() { bridge_mutex.unlock(); }
    BridgeLock(const BridgeLock&) = delete;
    BridgeLock& operator=(const BridgeLock&) = delete;
};

bool bind_unlocked(int32_t slot, const char* path, Code* err, uint32_t hosttid) {
    NoGil unlocked;  // up to 5 s of waiting for the host
    return srv_bind_dll(slot, path, err, hosttid);
}

Ref info_attr(const char* name) {
    Ref info = module_global(TV_NAME("__publicinfo"));
    return Ref::check(PyObject_GetAttrString(info.get(), name));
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

uint32_t srvmaintid() {
    Ref v = info_attr("srvmaintid");
    return to_u32(v.get());
}

void set_srvmaintid(uint32_t tid) {
    Ref info = module_global(TV_NAME("__publicinfo"));
    Ref v = Ref::check(PyLong_FromUnsignedLong(tid));
    if (PyObject_SetAttrString(info.get(), "srvmaintid", v.get()) < 0) throw_error();
}

// OSError(code, message) with the message of `messages`, or OSError(code) without messages; a
// code that the messages lack raises KeyError for it.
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

// __CreateDllsrv: writes out the host when needed, starts it, records its main thread id and binds
// the recorded plug-ins again. False in debug mode, where no host is ever started. The caller holds the
// bridge's lock.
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
    Ref file = host_file(os.get(), zlib.get(), hashlib.get());

    Ref exe = gbk(file.get());
    StartCode started;
    {
        NoGil unlocked;  // up to 15 s of waiting for the ready signal
        // The host this process started before has gone or did not answer: it is ended first, so that
        // nothing it still runs can write into a call block, and the new host does not meet its names.
        end_srv_process();
        started = start_srv_process(PyBytes_AS_STRING(exe.get()));
    }
    if (started != StartCode::ok) {
        Ref m = messages({{1, "服务进程创建失败"}, {2, "创建SrvrunEvent失败！"}, {3, "服务进程加入作业失败"}, {6, "超时错误"}});
        raise_oserror(code_value(started), m.get());
    }
    Code err;
    set_srvmaintid(get_srv_main_tid(&err));  // its error code is not looked at

    // The new host knows no plug-in: bind every recorded one again, in the order of recording.
    Ref info = info_attr("binddllinfo");
    Ref items = Ref::check(PyMapping_Items(info.get()));
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.get()); ++i) {
        PyObject* item = PyList_GET_ITEM(items.get(), i);
        int32_t slot = to_i32(PyTuple_GET_ITEM(item, 0));
        Ref p = gbk(PyTuple_GET_ITEM(item, 1));
        const uint32_t tid = srvmaintid();
        bind_unlocked(slot, PyBytes_AS_STRING(p.get()), &err, tid);  // results ignored
    }
    return true;
}

bool create_dllsrv() {
    static PyObject* code = traceback_code("talvex.__CreateDllsrv");
    return traced(code, create_dllsrv_steps);
}

}  // namespace

Ref gbk(PyObject* text) { return Ref::check(PyUnicode_AsEncodedString(text, "gbk", "strict")); }

bool bind_with_restart(int32_t no, PyObject* path, PyObject* dllpath) {
    Ref msgs = messages({{1, "打开服务文件句柄失败"}, {2, "映射服务文件失败"}, {3, "向服务进程发送消息失败"},
                         {4, "超时错误"}, {5, "位置错误"}, {11, "该号码已绑定dll"},
                         {12, "绑定的dll文件不存在，或者不是32位dll文件(64位？)"}, {13, "在dll文件中未找到通达信接口！"}});
    BridgeLock lock;
    auto bind = [&](Code* err) {
        const uint32_t tid = srvmaintid();
        return bind_unlocked(no, PyBytes_AS_STRING(path), err, tid);
    };
    auto record = [&] {
        Ref info = info_attr("binddllinfo");
        Ref key = Ref::check(PyLong_FromLong(no));
        if (PyObject_SetItem(info.get(), key.get(), dllpath) < 0) throw_error();
        return true;
    };
    Code err;
    if (bind(&err)) return record();
    if (err == Code::open_failed || err == Code::post_failed) {  // no host, or the recorded one has gone
        const Code first = err;
        if (!create_dllsrv()) raise_oserror(code_value(first), msgs.get());
        if (bind(&err)) return record();
    }
    if (err == Code::slot_bound) return false;  // binddllinfo stays as it is
    raise_oserror(code_value(err), msgs.get());
}

void call_with_restart(const std::function<bool(uint32_t hosttid, Code* err)>& call) {
    const uint32_t first_tid = srvmaintid();
    Code err;
    if (call(first_tid, &err)) return;
    if (err == Code::post_failed || err == Code::no_reply) {  // the host's thread is gone, or silent
        const Code first = err;
        {
            BridgeLock lock;
            // Threads that met the same host wait here for the one that starts the next; they find its
            // id recorded and retry on it.
            if (srvmaintid() == first_tid) {
                if (!create_dllsrv()) raise_oserror(code_value(first), nullptr);
                Code ignored;
                set_srvmaintid(get_srv_main_tid(&ignored));
            }
        }
        if (call(srvmaintid(), &err)) return;
    }
    raise_oserror(code_value(err), nullptr);
}

}  // namespace bridge
}  // namespace talvex
