"""A plug-in call (the sample plug-in's a + b + c through the 32-bit host) against the same sum in numpy
float32: what the round trip to the host costs."""
import glob
import os
import tempfile

import numpy as np

import talvex
from common import compare, ohlcv

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def main():
    found = glob.glob(os.path.join(ROOT, "build", "*", "bridge", "sample_plugin.so"))
    if not found:
        print("\nTDXDLL1: the sample plug-in is not built; skipped")
        return
    os.environ.setdefault("LOCALAPPDATA", tempfile.mkdtemp(prefix="talvex-bench-"))
    talvex.binddll(1, max(found, key=os.path.getmtime))
    f32 = np.float32
    compare("TDXDLL1(1, CLOSE, HIGH, LOW): a + b + c in the plug-in", ohlcv, [
        ("talvex.TDXDLL1", lambda d: talvex.TDXDLL1(1, d["CLOSE"], d["HIGH"], d["LOW"])),
        ("numpy float32", lambda d: (d["CLOSE"].astype(f32) + d["HIGH"].astype(f32)) + d["LOW"].astype(f32)),
    ])


if __name__ == "__main__":
    main()
