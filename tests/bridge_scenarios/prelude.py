"""What every bridge scenario starts from: the module's public information, the built plug-ins and
host (named by the test through the environment), the per-user host file of this process, and the
host's process seen from here (srvmaintid is the id of the host's main thread)."""
import os
import signal
import sys

import numpy as np

import talvex

INFO = vars(talvex)["__publicinfo"]
P = os.environ["SAMPLE_PLUGIN"]
NOEXPORT = os.environ["SAMPLE_NOEXPORT"]
HOST = os.environ["BUILT_HOST"]
HOSTFILE = os.path.join(os.environ.get("LOCALAPPDATA", ""), "vantrel", "quillard.exe")
EXT = os.path.splitext(P)[1]    # the platform's plug-in file name ending
f32 = np.float32

if sys.platform == "win32":
    import ctypes
    from ctypes import wintypes

    _k32 = ctypes.WinDLL("kernel32", use_last_error=True)
    _k32.OpenThread.restype = _k32.OpenProcess.restype = wintypes.HANDLE
    _k32.OpenThread.argtypes = _k32.OpenProcess.argtypes = [wintypes.DWORD, wintypes.BOOL, wintypes.DWORD]
    _k32.GetProcessIdOfThread.argtypes = [wintypes.HANDLE]
    _k32.GetExitCodeThread.argtypes = [wintypes.HANDLE, ctypes.POINTER(wintypes.DWORD)]
    _k32.TerminateProcess.argtypes = [wintypes.HANDLE, wintypes.UINT]
    _k32.CloseHandle.argtypes = [wintypes.HANDLE]
    THREAD_QUERY_LIMITED_INFORMATION, PROCESS_TERMINATE, STILL_ACTIVE = 0x0800, 0x0001, 259

    # A 64-bit library, which the 32-bit host cannot load.
    NOT_32BIT = os.path.join(sys.base_prefix, "python%d%d.dll" % sys.version_info[:2])

    def host_alive(tid):
        h = _k32.OpenThread(THREAD_QUERY_LIMITED_INFORMATION, False, tid)
        if not h:
            return False
        code = wintypes.DWORD()
        try:
            return bool(_k32.GetExitCodeThread(h, ctypes.byref(code))) and code.value == STILL_ACTIVE
        finally:
            _k32.CloseHandle(h)

    def kill_host(tid):
        t = _k32.OpenThread(THREAD_QUERY_LIMITED_INFORMATION, False, tid)
        assert t, ctypes.get_last_error()
        pid = _k32.GetProcessIdOfThread(t)
        _k32.CloseHandle(t)
        p = _k32.OpenProcess(PROCESS_TERMINATE, False, pid)
        assert p, ctypes.get_last_error()
        assert _k32.TerminateProcess(p, 9)
        _k32.CloseHandle(p)
else:
    NOT_32BIT = "/lib/x86_64-linux-gnu/libc.so.6"

    def host_alive(tid):    # the main thread's id is the process id
        try:
            with open("/proc/%d/stat" % tid) as f:
                return f.read().rsplit(")", 1)[1].split()[0] not in ("Z", "X")
        except OSError:
            return False

    def kill_host(tid):
        os.kill(tid, signal.SIGKILL)


def counted_starts(delay=0.0):
    """From now on the host starts through a stand-in for qemu-i386 (the kernel runs the 32-bit host
    itself) that notes each start and waits `delay` seconds first; returns the count of starts so far.
    POSIX only."""
    tmp = os.environ["SCENARIO_TMP"]
    bindir, log = os.path.join(tmp, "bin"), os.path.join(tmp, "starts")
    os.makedirs(bindir, exist_ok=True)
    qemu = os.path.join(bindir, "qemu-i386")
    with open(qemu, "w") as f:   # called as: qemu-i386 -0 ARGV0 PROGRAM ARGS...
        f.write('#!/bin/sh\necho start >> "%s"\nsleep %s\nshift 2\nexec "$@"\n' % (log, delay))
    os.chmod(qemu, 0o755)
    os.environ["PATH"] = bindir + os.pathsep + os.environ["PATH"]
    os.environ["TALVEX_RUN_VIA_QEMU"] = "1"
    open(log, "w").close()
    return lambda: len(open(log).read().split())
