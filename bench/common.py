"""Shared benchmark harness: interleaved repeats in one process, medians, ratios to talvex.

compare(title, make_inputs, entries, kernel=None, sizes=SIZES)
  make_inputs(n) -> dict of inputs; entries: list of (label, fn(inputs)); the first entry is talvex's.
  kernel: a name registered in talvex_bench (bench/kernels_*.cpp), timed alone from C++.
Prints one line per size: each entry's median time and its ratio to the talvex call.
"""
import os
import time

import numpy as np

try:
    import talvex_bench
except ImportError:  # built by ./run bench
    talvex_bench = None

SIZES = (250, 5_000, 1_000_000)
REPEATS = int(os.environ.get("TALVEX_BENCH_REPEATS", "15"))


def prices(n, seed=1):
    rng = np.random.default_rng(seed)
    return 10.0 * np.exp(np.cumsum(rng.normal(0.0, 0.01, n)))


def ohlcv(n, seed=1):
    rng = np.random.default_rng(seed)
    c = prices(n, seed)
    spread = np.abs(rng.normal(0.0, 0.01, n)) * c
    o = c * np.exp(rng.normal(0.0, 0.003, n))
    h = np.maximum(o, c) + spread
    l = np.minimum(o, c) - spread
    v = np.floor(1e6 * rng.lognormal(0.0, 0.4, n))
    return {"OPEN": o, "HIGH": h, "LOW": l, "CLOSE": c, "VOL": v, "TURN": v / 1e8}


def _time_once(fn, inputs, loops):
    fn(inputs)  # the neighbours in the interleaving evict caches: warm them again first
    t = time.perf_counter()
    for _ in range(loops):
        fn(inputs)
    return (time.perf_counter() - t) / loops


def fmt(sec):
    return f"{sec * 1e6:9.2f}us" if sec < 1e-2 else f"{sec * 1e3:9.2f}ms"


def compare(title, make_inputs, entries, kernel=None, sizes=SIZES):
    print(f"\n{title}")
    results = {}
    for n in sizes:
        inputs = make_inputs(n)
        for _, fn in entries:
            fn(inputs)  # warm up
        loops = [max(1, int(1e-3 / max(_time_once(fn, inputs, 1), 1e-9))) for _, fn in entries]
        samples = [[] for _ in entries]
        for _ in range(REPEATS):
            for k, (_, fn) in enumerate(entries):
                samples[k].append(_time_once(fn, inputs, loops[k]))
        med = [float(np.median(s)) for s in samples]
        line = [f"  n={n:>9,}"]
        for (label, _), m in zip(entries, med):
            line.append(f"{label} {fmt(m)} ({m / med[0]:5.2f}x)")
        if kernel and talvex_bench is not None:
            k = talvex_bench.time(kernel, n, REPEATS)
            line.append(f"kernel {fmt(k)} (call/kernel {med[0] / k:5.2f}x, overhead {fmt(med[0] - k).strip()})")
        print("  ".join(line))
        results[n] = dict(zip([e[0] for e in entries], med))
    return results


def floor(n_inputs=1, results=1):
    """The numpy floor: converting the series and creating the zero-filled results."""
    def run(d, keys=("CLOSE", "HIGH", "LOW", "OPEN", "VOL")[:n_inputs]):
        for k in keys:
            np.array(d[k], dtype=np.float64)
        for _ in range(results):
            np.zeros(len(d["CLOSE"]))
    return run
