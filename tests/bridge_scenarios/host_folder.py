"""The host's folder and file: made for their owner alone whatever the umask; links planted where the
host is written are not written through; a folder others may write to, or a path the host's command
line cannot carry, is refused before anything is written or started."""
import os
import signal
import stat
import time

import numpy as np

import talvex
from prelude import HOST, HOSTFILE, INFO, P, host_alive
from support.errors import raises

local = os.environ["LOCALAPPDATA"]
folder = os.path.dirname(HOSTFILE)
os.makedirs(local)
# a path with a double quote
os.environ["LOCALAPPDATA"] = os.path.join(local, 'a"b')
e = raises(ValueError, talvex.binddll, 1, P)
assert "double quote" in str(e), e
assert os.listdir(local) == [] and INFO.srvmaintid == 0
os.environ["LOCALAPPDATA"] = local
# a folder that other users may write to, or that is not a folder
os.makedirs(folder)
os.chmod(folder, 0o777)
e = raises(PermissionError, talvex.binddll, 1, P)
assert e.filename == folder and "written by other users" in str(e), e
assert os.listdir(folder) == [] and INFO.srvmaintid == 0
os.rmdir(folder)
open(folder, "w").close()
e = raises(PermissionError, talvex.binddll, 1, P)
assert "not a folder" in str(e), e
os.remove(folder)
# a permissive umask
os.umask(0)
assert talvex.binddll(1, P) is True
assert stat.S_IMODE(os.stat(folder).st_mode) == 0o700
assert stat.S_IMODE(os.stat(HOSTFILE).st_mode) == 0o700
# links planted at the host's name and at the name of the former fixed temporary file
victims = [os.path.join(local, "victim%d" % k) for k in range(2)]
for v in victims:
    with open(v, "wb") as f:
        f.write(b"keep")
first = INFO.srvmaintid
os.kill(first, signal.SIGKILL)
while host_alive(first):
    time.sleep(0.01)
os.remove(HOSTFILE)
os.symlink(victims[0], HOSTFILE)
os.symlink(victims[1], "%s.%d.tmp" % (HOSTFILE, os.getpid()))
assert np.array_equal(talvex.TDXDLL1(1, [1, 2], 1, 1), [3, 4])   # restarted from a host written anew
for v in victims:
    assert open(v, "rb").read() == b"keep"
    assert stat.S_IMODE(os.stat(v).st_mode) == 0o666
assert not os.path.islink(HOSTFILE) and open(HOSTFILE, "rb").read() == open(HOST, "rb").read()
