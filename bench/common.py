"""Shared benchmark harness: interleaved repeats in one process, medians, ratios, one table per family.

compare(title, make_inputs, entries, kernel=None, sizes=SIZES, bound=())
  make_inputs(n) -> dict of inputs; entries: list of (label, fn(inputs)); the first entry is talvex's
  call, the others are its peers (other libraries, numpy expressions, the numpy floor).
  kernel: a name registered in talvex_bench (bench/kernels_*.cpp), the kernel alone on prepared buffers.
  bound: the names of the bare loops of the function's exact arithmetic (bench/bounds.cpp); the
  slowest of them is the bound that binds.
The call, its peers, the kernel and the bounds are timed in one interleaved run: each round times
every one of them once, and the figures are the medians of the rounds. Prints one row per size:
the times, call/kernel, kernel/bound and call/peer for each peer; keeps them in RESULTS for the
targets' summary (summary()).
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
# Seconds of timing per function and size: fewer rounds (never under 3) where the entries are slow,
# and a peer that alone takes a third of it is timed once a round while its share lasts.
BUDGET = float(os.environ.get("TALVEX_BENCH_BUDGET", "1.0"))
SAMPLE = 1e-3  # seconds per sample: short calls are looped to beat timer noise

RESULTS = {}  # title -> {n: {"call", "kernel", "bound", "bound_name", and each label: seconds}}
OVERHEAD = {}  # kernel timing name -> call - kernel at 250 bars, from the overhead table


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


def fmt(sec):
    if sec != sec:
        return "-"
    return f"{sec * 1e6:.2f}us" if sec < 1e-2 else f"{sec * 1e3:.2f}ms"


def ratio(a, b):
    return a / b if a == a and b == b and b > 0 else float("nan")


def rfmt(x):
    return "-" if x != x else f"{x:.2f}"


class _Python:
    def __init__(self, label, fn, inputs):
        self.label, self.fn, self.inputs = label, fn, inputs

    def once(self):
        t = time.perf_counter()
        self.fn(self.inputs)
        return time.perf_counter() - t

    def sample(self, loops, warm):
        if warm:
            self.fn(self.inputs)  # the neighbours in the interleaving evict caches: warm them again first
        t = time.perf_counter()
        for _ in range(loops):
            self.fn(self.inputs)
        return (time.perf_counter() - t) / loops

    def close(self):
        pass


class _Kernel:
    def __init__(self, label, name, n):
        self.label, self.handle = label, talvex_bench.prepare(name, n)

    def once(self):
        return talvex_bench.run(self.handle, 1)

    def sample(self, loops, warm):
        return talvex_bench.run(self.handle, loops)  # warms itself with one call first

    def close(self):
        talvex_bench.release(self.handle)


def _medians(timers):
    # Warm up; an entry slower than a third of the budget (RSRS at a million bars takes seconds) is
    # warm after one run, so that run is its single timing.
    first = [t.once() for t in timers]
    single = [max(f if f >= BUDGET / 3 else t.once(), 1e-9) for f, t in zip(first, timers)]
    loops = [max(1, int(SAMPLE / s)) for s in single]
    rounds = int(BUDGET / sum(s * (k + 1) for s, k in zip(single, loops)))
    rounds = max(3, min(REPEATS, rounds))
    # An entry that alone takes a third of the budget: as many samples as its share allows.
    quota = [rounds if s < BUDGET / 3 else max(1, int(BUDGET / s)) for s in single]
    samples = [[] for _ in timers]
    for r in range(rounds):
        for k, t in enumerate(timers):
            if r < quota[k]:
                samples[k].append(t.sample(loops[k], warm=single[k] < 5e-3))
    return [float(np.median(s)) for s in samples], samples


_family = {"name": None}
TITLE_WIDTH = 30


def family(name, doc=""):
    """Starts the table of a family (one bench_<family>.py)."""
    _family["name"] = name
    print(f"\n== {name}" + (f": {doc}" if doc else ""))
    print(f"{'function':<{TITLE_WIDTH}} {'n':>9} {'call':>9} {'kernel':>9} {'bound':>9} {'call/k':>6} "
          f"{'k/bound':>7}  {'binding bound':<24} call/peer")


def compare(title, make_inputs, entries, kernel=None, sizes=SIZES, bound=(), notes=()):
    """notes: (text, entry names): C++ entries timed in the same rounds and not binding, their times
    summed (a name given twice counts twice) and printed under each row beside the peers' times."""
    if isinstance(bound, str):
        bound = (bound,)
    if talvex_bench is None:
        kernel, bound, notes = None, (), ()
    noted = sorted({name for _, names in notes for name in names} - set(bound))
    if _family["name"] is None:
        family("benchmarks")
    results = {}
    first = True
    for n in sizes:
        inputs = make_inputs(n)
        timers = [_Python(label, fn, inputs) for label, fn in entries]
        if kernel:
            timers.append(_Kernel("kernel", kernel, n))
        timers += [_Kernel(b, b, n) for b in tuple(bound) + tuple(noted)]
        try:
            med, samples = _medians(timers)
        finally:
            for t in timers:
                t.close()
        row = {t.label: m for t, m in zip(timers, med)}
        call = med[0]
        k = row.get("kernel", float("nan"))
        bounds = [(row[b], b) for b in bound]
        b, bname = max(bounds) if bounds else (float("nan"), "")
        r = {"call": call, "kernel": k, "bound": b, "bound_name": bname, "kernel_name": kernel}
        r.update(row)
        r[entries[0][0]] = call
        # Each round's own times, for ratios taken round by round (the targets).
        r["rounds"] = {t.label: s for t, s in zip(timers, samples)}
        r["rounds"]["call"] = r["rounds"][entries[0][0]]
        if bounds:
            r["rounds"]["bound"] = r["rounds"][bname]
        results[n] = r
        peers = "  ".join(f"{label} {rfmt(ratio(call, row[label]))}" for label, _ in entries[1:])
        name = title if first and len(title) <= TITLE_WIDTH else ""
        if first and len(title) > TITLE_WIDTH:
            print(title)
        first = False
        print(f"{name:<{TITLE_WIDTH}} {n:>9,} {fmt(call):>9} {fmt(k):>9} {fmt(b):>9} {rfmt(ratio(call, k)):>6} "
              f"{rfmt(ratio(k, b)):>7}  {bname.replace('bound_', ''):<24} {peers}", flush=True)
        for text, names in notes:
            t = sum(row[x] for x in names)
            others = "  ".join(f"{label} {rfmt(ratio(row[label], t))}x" for label, _ in entries)
            print(f"{'':<{TITLE_WIDTH}} {'':>9} {fmt(t):>9}  {text}: those passes alone; as many times: {others}")
    RESULTS[title] = results
    return results


def floor(n_inputs=1, results=1):
    """The numpy floor: converting the series and creating the zero-filled results."""
    def run(d, keys=("CLOSE", "HIGH", "LOW", "OPEN", "VOL")[:n_inputs]):
        for k in keys:
            np.array(d[k], dtype=np.float64)
        for _ in range(results):
            np.zeros(len(d["CLOSE"]))
    return run


# ---- the targets -----------------------------------------------------------------------------------
# (what, case title, numerator, denominator, at most, sizes): numerator and denominator are "call",
# "kernel", "bound" or an entry's label in that case.
BOTH = (5_000, 1_000_000)
TARGETS = [
    ("SUM(S,20) within 2x of bottleneck move_sum", "SUM(CLOSE, 20)", "call", "bottleneck.move_sum", 2.0, BOTH),
    ("SUM(VOL,20) (exact running sum) within 1.2x of move_sum", "SUM(VOL, 20)", "call", "bottleneck.move_sum",
     1.2, BOTH),
    ("TAQ at most TA-Lib MAX + MIN", "TAQ(HIGH, LOW)", "call", "talib.MAX + MIN", 1.0, BOTH),
    ("CROSS within 1.3x of the numpy expression", "CROSS(MA5, MA20)", "call", "numpy expression", 1.3, BOTH),
    ("LONGCROSS within 1.3x of the numpy expression", "LONGCROSS(CLOSE, OPEN, 20)", "call",
     "numpy expression", 1.3, BOTH),
    ("COUNT within 1.2x of move_sum of the condition", "COUNT(UP, 20)", "call", "bottleneck.move_sum", 1.2, BOTH),
    ("HHVBARS within 2x of the numpy floor", "HHVBARS(CLOSE, 20)", "call", "numpy floor", 2.0, BOTH),
    ("LLVBARS within 2x of the numpy floor", "LLVBARS(CLOSE, 20)", "call", "numpy floor", 2.0, BOTH),
    ("BARSSINCEN within 2x of the numpy floor", "BARSSINCEN(UP, 20)", "call", "numpy floor", 2.0, BOTH),
    ("MACD default rounding within 1.2x of bit=0", "MACD(CLOSE)", "call", "talvex.MACD bit=0", 1.2, BOTH),
    ("MACD bit=0 within 1.15x of one EMA", "MACD(CLOSE)", "talvex.MACD bit=0", "talvex.EMA 12", 1.15, BOTH),
    ("TRIX within 1.3x of one EMA", "TRIX(CLOSE)", "call", "talvex.EMA 12", 1.3, BOTH),
    ("WR at most TA-Lib WILLR x2", "WR(CLOSE, HIGH, LOW)", "call", "talib.WILLR x2", 1.0, BOTH),
    ("KDJ at most TA-Lib STOCH", "KDJ(CLOSE, HIGH, LOW)", "call", "talib.STOCH", 1.0, BOTH),
    ("MFI at most TA-Lib MFI", "MFI(CLOSE, HIGH, LOW, VOL)", "call", "talib.MFI", 1.0, BOTH),
    ("BOLL at most TA-Lib BBANDS", "BOLL(CLOSE)", "call", "talib.BBANDS", 1.0, BOTH),
    ("ATR at most TA-Lib ATR", "ATR(CLOSE, HIGH, LOW)", "call", "talib.ATR", 1.0, BOTH),
]
for _fn, _title, _peer in (("STD", "STD(CLOSE, 20)", "talib.STDDEV"), ("WMA", "WMA(CLOSE, 20)", "talib.WMA"),
                           ("SLOPE", "SLOPE(CLOSE, 20)", "talib.LINEARREG_SLOPE"),
                           ("FORCAST", "FORCAST(CLOSE, 20)", "talib.LINEARREG"),
                           ("AVEDEV", "AVEDEV(CLOSE, 20)", None), ("CCI", "CCI(CLOSE, HIGH, LOW)", "talib.CCI")):
    if _peer:
        TARGETS.append((f"{_fn} within 1.3x of {_peer}", _title, "call", _peer, 1.3, (5_000,)))
    TARGETS.append((f"{_fn} kernel within 1.25x of its fresh-sum bound", _title, "kernel", "bound", 1.25, BOTH))
for _title in ("EMA(CLOSE, 20)", "SMA(CLOSE, 20, 2)", "DMA(CLOSE, 0.1)", "EXPMA(CLOSE)", "KTN(CLOSE, HIGH, LOW)"):
    TARGETS.append((f"{_title.split('(')[0]} kernel at its latency bound (1.25x)", _title, "kernel", "bound",
                    1.25, BOTH))


def _value(r, key):
    return r.get(key, float("nan"))


def _round_ratio(r, num, den):
    """num / den as the median of the ratios within each round, and the rounds' quartiles of it: a
    change of the machine's speed between rounds then touches both sides of each ratio alike. The
    ratio of the medians where the two were not timed in the same rounds."""
    a, b = r.get("rounds", {}).get(num), r.get("rounds", {}).get(den)
    if a and b and len(a) == len(b):
        q = np.array(a) / np.array(b)
        return float(np.median(q)), float(np.percentile(q, 25)), float(np.percentile(q, 75))
    x = ratio(_value(r, num), _value(r, den))
    return x, x, x


# A bound the kernel runs under by more than this does not hold the kernel back, so it explains no miss.
BINDS = 0.9


def _bound_limit(row, den, limit):
    """Why a missed target cannot be met, from the row's own figures: the binding bound loop alone
    already takes more than the target allows against the same denominator, and it binds the kernel.
    Empty when the row does not show that."""
    if den in ("bound", "kernel", "call"):
        return ""
    b, peer = row.get("bound", float("nan")), _value(row, den)
    alone = ratio(b, peer)
    if alone == alone and alone > limit and ratio(row.get("kernel", float("nan")), b) >= BINDS:
        return f"{row['bound_name'].replace('bound_', '')} alone is {alone:.2f}x {den}"
    return ""


def summary():
    """The targets, each with its measured ratios and whether it is met, over the cases that ran."""
    print("\n== targets (each the median of its ratio within each round of the interleaved runs above)")
    print(f"{'target':<58} {'n=5,000':>8} {'n=1,000,000':>12}  verdict")
    missing = []
    for what, title, num, den, limit, sizes in TARGETS:
        r = RESULTS.get(title)
        if r is None:
            missing.append(title)
            continue
        cells, misses, spread = [], [], []
        for n in BOTH:
            if n in sizes and n in r:
                x, lo, hi = _round_ratio(r[n], num, den)
                cells.append(rfmt(x))
                if hi > lo:
                    spread.append(f"{lo:.2f}-{hi:.2f}")
                if not x <= limit:
                    misses.append((n, x, _bound_limit(r[n], den, limit)))
            else:
                cells.append("")
        if not misses:
            verdict = f"met (at most {limit:g})"
        elif any(x != x for _, x, _ in misses):
            verdict = "not measured"
        elif all(why for _, _, why in misses):
            verdict = "; ".join(f"bound-limited at {n:,}: {why}" for n, _, why in misses) + f" (target {limit:g})"
        else:
            verdict = f"not met (at most {limit:g})"
        quartiles = f" [rounds' quartiles {', '.join(spread)}]" if spread else ""
        print(f"{what:<58} {cells[0]:>8} {cells[1]:>12}  {verdict}{quartiles}")
    if missing:
        print(f"({len(missing)} targets not measured: their cases did not run: {', '.join(sorted(set(missing)))})")
    print("\n== every function: call within 1.2x of its kernel, kernel within 1.25x of its bound "
          "(n=5,000 | n=1,000,000),\n   overhead of the call above the kernel at 250 bars at most 0.5us")
    print(f"{'function':<{TITLE_WIDTH + 8}} {'call/kernel':>13} {'kernel/bound':>13} {'overhead 250':>13}  verdict")
    over_marks = set()
    for title, r in RESULTS.items():
        if 250 not in r and not any(n in r for n in BOTH):
            continue
        ck = [ratio(r[n]["call"], r[n]["kernel"]) if n in r else float("nan") for n in BOTH]
        kb = [ratio(r[n]["kernel"], r[n]["bound"]) if n in r else float("nan") for n in BOTH]
        over = r[250]["call"] - r[250]["kernel"] if 250 in r else float("nan")
        if 250 in r and r[250].get("kernel_name") in OVERHEAD:
            over = OVERHEAD[r[250]["kernel_name"]]
        else:
            over_marks.add(title)
        misses = []
        if any(x == x and x > 1.2 for x in ck):
            misses.append("call/kernel")
        if any(x == x and x > 1.25 for x in kb):
            misses.append("kernel/bound")
        if over == over and over > 0.5e-6:
            misses.append("overhead")
        known = any(x == x for x in ck + kb) or over == over
        verdict = ("not met: " + ", ".join(misses)) if misses else ("met" if known else "no kernel timing")
        mark = "*" if title in over_marks and over == over else " "
        print(f"{title[:TITLE_WIDTH + 8]:<{TITLE_WIDTH + 8}} {' | '.join(rfmt(x) for x in ck):>13} "
              f"{' | '.join(rfmt(x) for x in kb):>13} {fmt(over):>12}{mark}  {verdict}")
    if over_marks and OVERHEAD:
        print("overhead 250: from the overhead table (the call with its arguments bound and its kernel, each the "
              "fastest of its turns);\n  * from the family's table (medians of the call through its lambda, less "
              "the kernel's), where the overhead table has no row")
