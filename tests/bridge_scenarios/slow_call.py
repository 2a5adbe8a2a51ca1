"""A call longer than the reply wait: it fails, and its late output never reaches a later call; the next
instant call of the thread is served."""
import time

import numpy as np

import talvex
from prelude import INFO, P
from support.errors import raises

assert talvex.binddll(1, P) is True
t = time.time()
e = raises(OSError, talvex.TDXDLL1, 4, [8000, 1, 2], 0, 0)   # 8 s in the host, also on the retry
assert e.args == (5,), e.args
assert 9.5 < time.time() - t < 13, time.time() - t
host = INFO.srvmaintid
# The retry still runs in the host on this thread's call block and will write 2a there. A function that
# leaves its output as it finds it gives the zeros of its own call, not those late numbers.
t = time.time()
out = talvex.TDXDLL1(6, [5, 6, 7], 0, 0)
assert out.tolist() == [0, 0, 0], out
assert time.time() - t < 5
assert np.array_equal(talvex.TDXDLL1(1, [1, 2, 3], 1, 1), [3, 4, 5])
assert INFO.srvmaintid == host   # served by the host that ran the slow call: it was never restarted
