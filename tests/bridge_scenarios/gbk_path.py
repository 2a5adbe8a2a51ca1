"""A plug-in path outside ASCII reaches the host as GBK bytes (on Windows, the ANSI code page of a
Chinese system reads them)."""
import os
import shutil
import sys

import numpy as np

import talvex
from prelude import INFO, P

tmp = os.environ["SCENARIO_TMP"]
name = "插件" + os.path.splitext(P)[1]
if sys.platform == "win32":
    shutil.copy(P, os.path.join(tmp, name))
else:
    shutil.copy(P, os.path.join(tmp.encode(), name.encode("gbk")))   # the name as GBK bytes
path = os.path.join(tmp, name)
assert talvex.binddll(7, path) is True
assert INFO.binddllinfo == {7: path}
assert np.array_equal(talvex.TDXDLL7(3, [0], 0, 0), [1000])
