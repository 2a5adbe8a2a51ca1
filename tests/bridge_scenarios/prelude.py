"""What every bridge scenario starts from: the module's public information, the built plug-ins and
host (named by the test through the environment) and the per-user host file of this process."""
import os

import numpy as np

import talvex

INFO = vars(talvex)["__publicinfo"]
P = os.environ["SAMPLE_PLUGIN"]
NOEXPORT = os.environ["SAMPLE_NOEXPORT"]
HOST = os.environ["BUILT_HOST"]
HOSTFILE = os.path.join(os.environ.get("LOCALAPPDATA", ""), "vantrel", "quillard.exe")
f32 = np.float32


def host_alive(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] not in ("Z", "X")
    except OSError:
        return False


def counted_starts(delay=0.0):
    """From now on the host starts through a stand-in for qemu-i386 (the kernel runs the 32-bit host
    itself) that notes each start and waits `delay` seconds first; returns the count of starts so far."""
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
