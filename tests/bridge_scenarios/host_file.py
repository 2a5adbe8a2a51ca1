"""A wrong host file is written again, a right one is not; a killed host is restarted."""
import os
import time

import numpy as np

import talvex
from prelude import HOST, HOSTFILE, INFO, P, host_alive, kill_host

built = open(HOST, "rb").read()
os.makedirs(os.path.dirname(HOSTFILE))
with open(HOSTFILE, "wb") as f:      # right size, other bytes
    f.write(b"\0" * len(built))
assert talvex.binddll(1, P) is True
assert open(HOSTFILE, "rb").read() == built
assert not [n for n in os.listdir(os.path.dirname(HOSTFILE)) if n != "quillard.exe"]
os.utime(HOSTFILE, (1000000000, 1000000000))
first = INFO.srvmaintid
kill_host(first)                     # killed between calls: the next call starts a new one
while host_alive(first):
    time.sleep(0.01)
assert np.array_equal(talvex.TDXDLL1(1, [1, 2], 1, 1), [3, 4])
assert INFO.srvmaintid not in (0, first)
assert os.stat(HOSTFILE).st_mtime == 1000000000   # a correct file is not written again
kill_host(INFO.srvmaintid)
while host_alive(INFO.srvmaintid):
    time.sleep(0.01)
for _ in range(200):                  # its threads may still be leaving after the main one
    try:
        with open(HOSTFILE, "wb") as f:   # wrong size
            f.write(b"MZ")
        break
    except OSError:
        time.sleep(0.01)
assert np.array_equal(talvex.TDXDLL1(1, [1, 2], 1, 1), [3, 4])
assert open(HOSTFILE, "rb").read() == built
