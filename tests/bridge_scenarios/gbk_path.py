"""A plug-in path outside ASCII reaches the host as GBK bytes."""
import os
import shutil

import numpy as np

import talvex
from prelude import INFO, P

tmp = os.environ["SCENARIO_TMP"]
name = "插件" + os.path.splitext(P)[1]
shutil.copy(P, tmp.encode() + b"/" + name.encode("gbk"))   # the name as GBK bytes
assert talvex.binddll(7, tmp + "/" + name) is True
assert INFO.binddllinfo == {7: tmp + "/" + name}
assert np.array_equal(talvex.TDXDLL7(3, [0], 0, 0), [1000])
