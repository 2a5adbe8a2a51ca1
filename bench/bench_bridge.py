"""A plug-in call (the sample plug-in's a + b + c through the 32-bit host) against the same sum in numpy
float32: what the round trip to the host costs; then the calls per second and the latency when 1, 4, 16
and 64 threads call at once."""
import atexit
import glob
import os
import shutil
import tempfile
import threading
import time

import numpy as np

import talvex
from common import compare, ohlcv

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
THREADS = (1, 4, 16, 64)
SECONDS = float(os.environ.get("TALVEX_BENCH_SECONDS", "2"))


def threaded(n, threads):
    """Every thread calls TDXDLL1(1, ...) on its own n-element inputs for SECONDS; calls per second over
    all threads, and the 50th and 99th percentile of one call's time."""
    a = np.arange(n, dtype=np.float32)
    start = threading.Barrier(threads + 1)
    times = [[] for _ in range(threads)]
    errors = []

    def work(k):
        b = np.full(n, k, dtype=np.float32)
        own = times[k]
        start.wait()
        end = time.perf_counter() + SECONDS
        try:
            while True:
                t = time.perf_counter()
                if t >= end:
                    break
                talvex.TDXDLL1(1, a, b, 0.0)
                own.append(time.perf_counter() - t)
        except Exception as e:  # a failed call spoils the figure: say so
            errors.append(e)

    ts = [threading.Thread(target=work, args=(k,)) for k in range(threads)]
    for th in ts:
        th.start()
    start.wait()
    t0 = time.perf_counter()
    for th in ts:
        th.join()
    wall = time.perf_counter() - t0
    lat = np.concatenate([np.array(t) for t in times]) if any(times) else np.zeros(1)
    return len(lat) / wall, np.percentile(lat, 50), np.percentile(lat, 99), errors


def main():
    found = glob.glob(os.path.join(ROOT, "build", "*", "bridge", "sample_plugin.so"))
    if not found:
        print("\nTDXDLL1: the sample plug-in is not built; skipped")
        return
    if "LOCALAPPDATA" not in os.environ:
        folder = tempfile.mkdtemp(prefix="talvex-bench-")
        atexit.register(shutil.rmtree, folder, True)
        os.environ["LOCALAPPDATA"] = folder
    talvex.binddll(1, max(found, key=os.path.getmtime))
    f32 = np.float32
    compare("TDXDLL1(1, CLOSE, HIGH, LOW): a + b + c in the plug-in", ohlcv, [
        ("talvex.TDXDLL1", lambda d: talvex.TDXDLL1(1, d["CLOSE"], d["HIGH"], d["LOW"])),
        ("numpy float32", lambda d: (d["CLOSE"].astype(f32) + d["HIGH"].astype(f32)) + d["LOW"].astype(f32)),
    ])
    print(f"\nTDXDLL1(1, a, b, 0) from several threads at once, {SECONDS:g} s each: calls/s, latency p50 / p99")
    for n in (250, 1_000_000):
        for threads in THREADS:
            rate, p50, p99, errors = threaded(n, threads)
            note = f"  {len(errors)} failed: {errors[0]!r}" if errors else ""
            print(f"  n={n:>9,} threads={threads:>3}  {rate:10.1f} calls/s  p50 {p50 * 1e3:8.3f}ms"
                  f"  p99 {p99 * 1e3:8.3f}ms{note}")


if __name__ == "__main__":
    main()
