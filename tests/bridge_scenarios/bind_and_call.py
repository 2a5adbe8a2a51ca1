"""Binding, host codes, conversions and results of the ten slots: no waits."""
import os
import threading

import numpy as np

import talvex
from prelude import EXT, HOSTFILE, INFO, NOEXPORT, NOT_32BIT, P, f32
from support.errors import raises, tb_names

assert INFO.srvmaintid == 0 and not os.path.exists(HOSTFILE)
assert talvex.binddll(1, P) is True
assert INFO.binddllinfo == {1: P} and INFO.srvmaintid != 0
assert os.path.isfile(HOSTFILE)
assert talvex.binddll(1, P) is False            # bound already: the record is kept
assert talvex.binddll(no=1, dllpath="/other" + EXT) is False
assert INFO.binddllinfo == {1: P}
a = [1.1, 2.2, 3.3, np.nan, np.inf]
b = np.array([0.5, -1, 2, 3, 4])
c = (10, 20, 30, 40, 50)
out = talvex.TDXDLL1(1, a, b, c)
assert out.dtype == np.float32 and out.shape == (5,)
ref = (np.array(a, f32) + np.array(b, f32)) + np.array(c, f32)
assert np.array_equal(out, ref, equal_nan=True)
assert np.array_equal(talvex.TDXDLL1(inc=c, inb=b, ina=a, funcno=1.9), out, equal_nan=True)
x = np.arange(1, 11, dtype=np.float64) * 1.5
periods = [1, 2, 3, 4, 5, 100, 0, -1, 3, 3]
mean = talvex.TDXDLL1(2, x, periods, 0)
xs = x.astype(f32)
for i, p in enumerate(periods):
    p = min(max(int(p), 1), i + 1)
    assert mean[i] == f32(sum(float(v) for v in xs[i - p + 1:i + 1]) / p), i
assert np.array_equal(talvex.TDXDLL1(3, np.zeros(4), 0, 0), [4000, 4001, 4002, 4003])
# scalars are broadcast to len(ina); numpy float32 or integer scalars are not scalars here
for s in (2, 2.0, True, np.float64(2.0)):
    assert np.array_equal(talvex.TDXDLL1(1, [1, 2, 3], s, 0), np.array([1, 2, 3]) + f32(s))
for s in (np.float32(2), np.int64(2)):
    e = raises(ValueError, talvex.TDXDLL1, 1, [1, 2, 3], s, 0)
    assert str(e) == "Buffer has wrong number of dimensions (expected 1, got 0)"
e = raises(ValueError, talvex.TDXDLL1, 1, [[1, 2]], 0, 0)
assert str(e) == "Buffer has wrong number of dimensions (expected 1, got 2)"
empty = talvex.TDXDLL1(3, [], 5, 5)
assert empty.dtype == np.float32 and empty.shape == (0,)
assert np.array_equal(talvex.TDXDLL1(1, [1, 2], [1, 2, 3], [5, 6, 7, 8]), [7, 10])
e = raises(ValueError, talvex.TDXDLL1, 1, [1, 2, 3], [1, 2], 0)
assert str(e) == "inb has 2 elements, fewer than the 3 bars of the call"
e = raises(ValueError, talvex.TDXDLL1, 1, [1, 2, 3], 0, [])
assert str(e) == "inc has 0 elements, fewer than the 3 bars of the call"
# host codes of calls: the bare code
e = raises(OSError, talvex.TDXDLL2, 1, [1.0], 0, 0)
assert e.args == (13,), e.args
assert tb_names(e)[-2:] == ["talvex.TDXDLL2", "talvex.TDXDLL"], tb_names(e)
e = raises(OSError, talvex.TDXDLL1, 99, [1.0], 0, 0)
assert e.args == (14,)
# host codes of binds: code and message
e = raises(OSError, talvex.binddll, 2, "/nonexistent/plugin" + EXT)
assert e.args == (12, "绑定的dll文件不存在，或者不是32位dll文件(64位？)")
e = raises(OSError, talvex.binddll, 3, NOT_32BIT)
assert e.args[0] == 12
e = raises(OSError, talvex.binddll, 3, NOEXPORT)
assert e.args == (13, "在dll文件中未找到通达信接口！")
assert INFO.binddllinfo == {1: P}
# every slot is its own function
for k in range(2, 11):
    assert talvex.binddll(k, P) is True
assert list(INFO.binddllinfo) == [1] + list(range(2, 11))
# this thread's worker in the host loaded only the slots bound before its first call
assert raises(OSError, talvex.TDXDLL2, 3, [0, 0], 0, 0).args == (13,)
seen = []
def fresh_thread():   # a new client thread gets a new worker, which loads every slot
    for k in range(1, 11):
        seen.append((k, getattr(talvex, "TDXDLL%d" % k)(3, [0, 0], 0, 0).tolist()))
th = threading.Thread(target=fresh_thread)
th.start()
th.join()
assert seen == [(k, [2000.0, 2001.0]) for k in range(1, 11)], seen
