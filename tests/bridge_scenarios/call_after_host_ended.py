"""A host that served no call ends at its first sweep; the next call restarts it."""
import time

import numpy as np

import talvex
from prelude import INFO, P, host_alive

assert talvex.binddll(1, P) is True
first = INFO.srvmaintid
time.sleep(6.5)                        # a host that served no call ends at its first sweep
assert not host_alive(first)
t = time.time()
assert np.array_equal(talvex.TDXDLL1(1, [1, 2], 1, 1), [3, 4])   # restarted, bind replayed
assert INFO.srvmaintid not in (0, first)
assert time.time() - t < 4
assert INFO.binddllinfo == {1: P}
