"""A plug-in that crashes its host: the time-out code, soon (the wait sees the host's end), and a new
host."""
import time

import talvex
from prelude import INFO, P
from support.errors import raises

assert talvex.binddll(1, P) is True
first = INFO.srvmaintid
t = time.time()
e = raises(OSError, talvex.TDXDLL1, 5, [1.0], 0, 0)   # crashes every host it reaches
assert e.args == (5,), e.args
assert time.time() - t < 3, time.time() - t
assert INFO.srvmaintid not in (0, first)
