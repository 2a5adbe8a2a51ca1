// The host program's file: found in the per-user local data folder, tested by size and MD5 against
// the copy the module carries, and written out (atomically) when it is missing or differs.
#include "bridge/host_file.h"

#include "bridge/host_blob.h"
#include "bridge/platform/platform.h"
#include "module/state.h"

namespace talvex {
namespace bridge {

namespace {

Ref call(PyObject* module, const char* attr, PyObject* arg) {
    Ref fn = Ref::check(PyObject_GetAttrString(module, attr));
    return Ref::check(PyObject_CallOneArg(fn.get(), arg));
}

// The per-user local data folder: LOCALAPPDATA (a missing entry raises KeyError on Windows); on a
// POSIX system without it, $XDG_DATA_HOME, else ~/.local/share.
Ref data_folder(PyObject* os, PyObject* path) {
    Ref env = Ref::check(PyObject_GetAttrString(os, "environ"));
    Ref key = Ref::check(PyUnicode_FromString("LOCALAPPDATA"));
#ifdef _WIN32
    (void)path;
    return Ref::check(PyObject_GetItem(env.get(), key.get()));
#else
    int has = PySequence_Contains(env.get(), key.get());
    if (has < 0) throw_error();
    if (has) return Ref::check(PyObject_GetItem(env.get(), key.get()));
    Ref xdg = Ref::check(PyObject_CallMethod(env.get(), "get", "s", "XDG_DATA_HOME"));
    if (xdg.get() != Py_None && PyObject_IsTrue(xdg.get()) == 1) return xdg;
    Ref tilde = Ref::check(PyUnicode_FromString("~"));
    Ref home = call(path, "expanduser", tilde.get());
    return Ref::check(PyObject_CallMethod(path, "join", "Oss", home.get(), ".local", "share"));
#endif
}

// Writes the carried host to a temporary file beside `file` and renames it into place, so a
// half-written host is never started (and a running one keeps its own file).
void write_host(PyObject* os, PyObject* zlib, PyObject* file) {
    Ref packed = Ref::check(PyBytes_FromStringAndSize(reinterpret_cast<const char*>(host_zlib),
                                                      static_cast<Py_ssize_t>(host_zlib_size)));
    Ref data = call(zlib, "decompress", packed.get());
    Ref tmp = Ref::check(PyUnicode_FromFormat("%U.%u.tmp", file, static_cast<unsigned>(platform::current_process_id())));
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
    Ref expected = Ref::check(PyLong_FromSize_t(host_size));
    int same = PyObject_RichCompareBool(size.get(), expected.get(), Py_EQ);
    if (same < 0) throw_error();
    if (!same) return true;
    Ref open = module_global(TV_NAME("open"));
    Ref f = Ref::check(PyObject_CallFunction(open.get(), "Os", file, "rb"));
    Ref data = Ref::check(PyObject_CallMethod(f.get(), "read", nullptr));
    Ref c = Ref::check(PyObject_CallMethod(f.get(), "close", nullptr));
    Ref md5 = call(hashlib, "md5", data.get());
    Ref digest = Ref::check(PyObject_CallMethod(md5.get(), "hexdigest", nullptr));
    Ref carried = Ref::check(PyUnicode_DecodeASCII(host_md5, 32, "strict"));
    same = PyObject_RichCompareBool(digest.get(), carried.get(), Py_EQ);
    if (same < 0) throw_error();
    return !same;
}

}  // namespace

Ref host_file(PyObject* os, PyObject* zlib, PyObject* hashlib) {
    Ref path = Ref::check(PyObject_GetAttrString(os, "path"));
    Ref base = data_folder(os, path.get());
    Ref folder = Ref::check(PyObject_CallMethod(path.get(), "join", "Os", base.get(), "vantrel"));
    Ref exists = call(path.get(), "exists", folder.get());
    if (!PyObject_IsTrue(exists.get())) Ref made = call(os, "makedirs", folder.get());
    Ref file = Ref::check(PyObject_CallMethod(path.get(), "join", "Os", folder.get(), "quillard.exe"));
    if (must_write(path.get(), hashlib, file.get())) write_host(os, zlib, file.get());
    return file;
}

}  // namespace bridge
}  // namespace talvex
