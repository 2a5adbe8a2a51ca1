"""Example calls of binddll and TDXDLL1..TDXDLL10 for tests/test_every_function.py.

Importing this binds the sample plug-in to all ten slots (starting a host, written to a temporary
per-user folder, removed again when the process ends), so the examples succeed and give the same
result on every call: binding a bound slot returns False.
"""
import atexit
import os
import shutil
import tempfile

import numpy as np

import talvex
from ..bridge import plugin_path

FOLDER = tempfile.mkdtemp(prefix="talvex-bridge-")
atexit.register(shutil.rmtree, FOLDER, True)
os.environ["LOCALAPPDATA"] = FOLDER
PLUGIN = plugin_path("sample_plugin")
for slot in range(1, 11):
    talvex.binddll(slot, PLUGIN)

A = np.array([1.5, 2.5, np.nan, 4.0])
B = np.array([1.0, 2.0, 3.0, 4.0])

EXAMPLES = {"binddll": (("no", 1), ("dllpath", PLUGIN))}
EXAMPLES.update({"TDXDLL%d" % k: (("funcno", 1), ("ina", A), ("inb", B), ("inc", 0.5)) for k in range(1, 11)})
