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
