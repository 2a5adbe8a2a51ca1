// The host program's file: found in the per-user local data folder, tested by size and MD5 against
// the copy the module carries, and written out (atomically, through a new owner-only file) when it is
// missing or differs, in a folder of this user's alone.
#include "bridge/host_file.h"

#include <errno.h>
#include <sys/stat.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include <atomic>
#include <cstdio>

#include "bridge/host_blob.h"
#include "bridge/protocol.h"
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

long flag(PyObject* os, const char* name) {
    if (!PyObject_HasAttrString(os, name)) return 0;  // O_NOFOLLOW and O_CLOEXEC are POSIX, O_BINARY Windows
    Ref v = Ref::check(PyObject_GetAttrString(os, name));
    const long f = PyLong_AsLong(v.get());
    if (f == -1 && PyErr_Occurred()) throw_error();
    return f;
}

// A name beside `file` that no other writer uses: this process, this thread and a count.
Ref temporary_name(PyObject* file) {
    static std::atomic<unsigned> count{0};
    return Ref::check(PyUnicode_FromFormat("%U.%u.%u.%u.tmp", file, static_cast<unsigned>(platform::current_process_id()),
                                           static_cast<unsigned>(platform::current_thread_id()), count++));
}

// Writes the carried host to a new temporary file beside `file` and renames it into place, so a
// half-written host is never started (and a running one keeps its own file). The temporary file is
// created exclusively, without following a link, for its owner alone: whatever lies in its place is
// not written through.
void write_host(PyObject* os, PyObject* zlib, PyObject* file) {
    Ref packed = Ref::check(PyBytes_FromStringAndSize(reinterpret_cast<const char*>(host_zlib),
                                                      static_cast<Py_ssize_t>(host_zlib_size)));
    Ref data = call(zlib, "decompress", packed.get());
    const long flags = flag(os, "O_WRONLY") | flag(os, "O_CREAT") | flag(os, "O_EXCL") | flag(os, "O_NOFOLLOW") |
                       flag(os, "O_CLOEXEC") | flag(os, "O_BINARY");
    Ref tmp, fd;
    for (int attempt = 0;; ++attempt) {  // a name taken already (by anything) is passed over
        tmp = temporary_name(file);
        PyObject* opened = PyObject_CallMethod(os, "open", "Oli", tmp.get(), flags, 0700);
        if (opened) {
            fd = Ref(opened);
            break;
        }
        if (attempt >= 100 || !PyErr_ExceptionMatches(PyExc_FileExistsError)) throw_error();
        PyErr_Clear();
    }
    Ref open = module_global(TV_NAME("open"));
    bool fd_owned = false;  // by the file object, which closes it
    try {
#ifndef _WIN32
        Ref m = Ref::check(PyObject_CallMethod(os, "fchmod", "Oi", fd.get(), 0700));  // whatever the umask
#endif
        Ref f = Ref::check(PyObject_CallFunction(open.get(), "Os", fd.get(), "wb"));
        fd_owned = true;
        Ref w = Ref::check(PyObject_CallMethod(f.get(), "write", "O", data.get()));
        Ref c = Ref::check(PyObject_CallMethod(f.get(), "close", nullptr));
        Ref r = Ref::check(PyObject_CallMethod(os, "replace", "OO", tmp.get(), file));
    } catch (PyError&) {
        PyObject *t, *v, *tb;
        PyErr_Fetch(&t, &v, &tb);
        if (!fd_owned) {
            PyObject* closed = PyObject_CallMethod(os, "close", "O", fd.get());
            if (!closed) PyErr_Clear();
            Py_XDECREF(closed);
        }
        PyObject* gone = PyObject_CallMethod(os, "remove", "O", tmp.get());
        if (!gone) PyErr_Clear();
        Py_XDECREF(gone);
        PyErr_Restore(t, v, tb);
        throw;
    }
}

[[noreturn]] void refuse_folder(PyObject* folder, const char* why) {
    Ref args = Ref::check(Py_BuildValue("(isO)", EACCES, why, folder));
    PyErr_SetObject(PyExc_PermissionError, args.get());
    throw PyError{};
}

// The folder that the host is written to and started from must be this user's alone: one that another
// user owns or may write to could have the host replaced between its test and its start.
void check_folder(PyObject* os, PyObject* folder) {
#ifdef _WIN32
    // The per-user local data folder and what is made in it carry the user's own access list.
    (void)os;
    (void)folder;
#else
    Ref st = call(os, "stat", folder);
    Ref mode_obj = Ref::check(PyObject_GetAttrString(st.get(), "st_mode"));
    Ref uid_obj = Ref::check(PyObject_GetAttrString(st.get(), "st_uid"));
    const long mode = PyLong_AsLong(mode_obj.get());
    const long uid = PyLong_AsLong(uid_obj.get());
    if (PyErr_Occurred()) throw_error();
    if (!S_ISDIR(mode)) refuse_folder(folder, "the plug-in host's folder is not a folder");
    if (static_cast<uid_t>(uid) != geteuid()) refuse_folder(folder, "the plug-in host's folder belongs to another user");
    if (mode & 022) refuse_folder(folder, "the plug-in host's folder may be written by other users");
#endif
}

// The host's command line carries its path in double quotes, within command_line_bytes.
void check_command_line(PyObject* file) {
    Ref quote = Ref::check(PyUnicode_FromString("\""));
    const int has = PyUnicode_Contains(file, quote.get());
    if (has < 0) throw_error();
    if (has) raise(PyExc_ValueError, "the plug-in host's path %R contains a double quote, which its command line cannot carry", file);
    PyObject* bytes = PyUnicode_AsEncodedString(file, "gbk", "strict");
    if (!bytes) {  // left to the start, which raises the encoding's own error
        PyErr_Clear();
        return;
    }
    Ref encoded(bytes);
    char pid[16];
    const int pid_len = std::snprintf(pid, sizeof pid, "%d", static_cast<int>(platform::current_process_id()));
    const size_t need = static_cast<size_t>(PyBytes_GET_SIZE(bytes)) + 3 + static_cast<size_t>(pid_len) + 1;
    if (need > command_line_bytes)
        raise(PyExc_ValueError, "the plug-in host's path %R is too long for its command line of %d bytes", file,
              static_cast<int>(command_line_bytes));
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
    Ref file = Ref::check(PyObject_CallMethod(path.get(), "join", "Os", folder.get(), "quillard.exe"));
    check_command_line(file.get());  // before anything is made
    Ref exists = call(path.get(), "exists", folder.get());
    if (!PyObject_IsTrue(exists.get())) Ref made = Ref::check(PyObject_CallMethod(os, "makedirs", "Oi", folder.get(), 0700));
    check_folder(os, folder.get());
    if (must_write(path.get(), hashlib, file.get())) write_host(os, zlib, file.get());
    return file;
}

}  // namespace bridge
}  // namespace talvex
