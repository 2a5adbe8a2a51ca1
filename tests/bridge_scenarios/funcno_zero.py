"""Function 0 gets no reply: a restart, no reply again, then the time-out code."""
import time

import talvex
from prelude import P
from support.errors import raises

assert talvex.binddll(1, P) is True
t = time.time()
e = raises(OSError, talvex.TDXDLL1, 0, [1.0], 0, 0)
took = time.time() - t
assert e.args == (5,), e.args
assert 9.5 < took < 13, took           # no reply, a restart, no reply again
