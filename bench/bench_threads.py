"""Many instruments at once: MA, MACD, KDJ, RSI and BOLL for 2,000 instruments of 5,000 bars, from a
thread pool of 1, 2, 4 and all cores and from one process per core."""
import concurrent.futures as cf
import functools
import multiprocessing
import os
import threading
import time

import numpy as np

import talvex

try:
    import talvex_bench
except ImportError:  # built by ./run bench
    talvex_bench = None

TABLE = False  # its own table, not the per-function one
INSTRUMENTS = int(os.environ.get("TALVEX_BENCH_INSTRUMENTS", "2000"))
BARS = 5_000
ROUNDS = 5
CHUNK = 25  # instruments per task of a thread: enough tasks to even out the workers on a shared machine
PROCESS_TASKS = 2  # tasks per process: few, since each costs a round trip through a pipe

# The functions, and whether their kernels run without the interpreter lock (MA with a whole-number
# period keeps it: its kernel takes a few microseconds, less than releasing and taking the lock back).
FUNCTIONS = {
    "MA": (lambda c, h, l: talvex.MA(c, 20), False),
    "MACD": (lambda c, h, l: talvex.MACD(c), True),
    "KDJ": (lambda c, h, l: talvex.KDJ(c, h, l), True),
    "RSI": (lambda c, h, l: talvex.RSI(c), True),
    "BOLL": (lambda c, h, l: talvex.BOLL(c), True),
}

_data = {}


def instruments(m, n, seed=11):
    """m random walks of n bars, with highs and lows around them: one row per instrument."""
    rng = np.random.default_rng(seed)
    c = 10.0 * np.exp(np.cumsum(rng.normal(0.0, 0.01, (m, n)), axis=1))
    spread = np.abs(rng.normal(0.0, 0.01, (m, n))) * c
    return c, c + spread, c - spread


# A task runs one row on instruments lo..hi-1 and returns their results, or only their count when
# `keep` is false (the processes that leave their results).
def chunk(name, lo, hi, keep):
    """The function on instruments lo..hi-1."""
    fn = FUNCTIONS[name][0]
    C, H, L = _data["C"], _data["H"], _data["L"]
    out = [fn(C[i], H[i], L[i]) for i in range(lo, hi)]
    return out if keep else len(out)


_own = threading.local()


def kernel_chunk(name, lo, hi, keep):
    """MACD's kernel alone from C++, once for each instrument, on this thread's own prepared buffers,
    the lock released once for the whole task: what the machine gives to that many workers."""
    if getattr(_own, "handle", None) is None:
        _own.handle = talvex_bench.prepare("macd_kernel", BARS)
    talvex_bench.run(_own.handle, hi - lo)
    return hi - lo


def kernel_call_chunk(name, lo, hi, keep):
    """The same kernel, the lock released and taken back around each instrument as a call does, and
    nothing else from Python: what the lock's hand-over between threads leaves to any function."""
    if getattr(_own, "handle", None) is None:
        _own.handle = talvex_bench.prepare("macd_kernel", BARS)
    call, handle = talvex_bench.call, _own.handle
    for _ in range(lo, hi):
        call(handle)
    return hi - lo


# What each function reads of an instrument, and how many results of its length it writes.
READS = {"MA": ("C",), "MACD": ("C",), "KDJ": ("C", "H", "L"), "RSI": ("C",), "BOLL": ("C",)}


def results_of(name):
    got = FUNCTIONS[name][0](_data["C"][0], _data["H"][0], _data["L"][0])
    return len(got) if isinstance(got, tuple) else 1


def rows_chunk(name, lo, hi, keep, kernel=False):
    """The instruments' own rows, read by C++ into fresh results allocated as the calls allocate them,
    the lock released once a task: only the bytes a call of the function must read and write, or
    with `kernel` the function's kernel there. Their times with many threads are the floors the
    machine's memory, and its memory with the kernel's work, set for the calls."""
    outs = [np.empty(BARS) for _ in range((hi - lo) * _data["results"][name])]
    talvex_bench.rows(name if kernel else "copy", tuple(_data[k] for k in READS[name]), lo, hi, outs)
    return outs if keep else len(outs)


def ranges(size):
    return [(lo, min(lo + size, INSTRUMENTS)) for lo in range(0, INSTRUMENTS, size)]


def run_pool(pool, name, task, size, keep=True):
    t = time.perf_counter()
    futures = [pool.submit(task, name, lo, hi, keep) for lo, hi in ranges(size)]
    results = [f.result() for f in futures]
    elapsed = time.perf_counter() - t
    del results
    return elapsed


def cores():
    try:
        return len(os.sched_getaffinity(0))
    except AttributeError:
        return os.cpu_count() or 1


def main():
    _data["C"], _data["H"], _data["L"] = instruments(INSTRUMENTS, BARS)
    _data["results"] = {name: results_of(name) for name in FUNCTIONS}
    ncores = cores()
    per_process = -(-INSTRUMENTS // (ncores * PROCESS_TASKS))
    sizes = sorted({k for k in (1, 2, 4, ncores) if k <= ncores})
    load_before = os.getloadavg()
    # The worker processes fork now, before any thread pool, and inherit the instruments.
    ctx = multiprocessing.get_context("fork")
    procs = cf.ProcessPoolExecutor(ncores, mp_context=ctx)
    list(procs.map(len, [[0]] * ncores * 2))  # started
    # (label, pool maker or None for the processes, whether the results are kept)
    configs = [(f"{k} thread{'s' if k > 1 else ''}", lambda k=k: cf.ThreadPoolExecutor(k), True) for k in sizes]
    configs += [(f"{ncores} processes, results sent back", None, True),
                (f"{ncores} processes, results left", None, False)]
    # Each row: the function it runs (the name its task is given) and its task.
    tasks = {name: (name, chunk) for name in FUNCTIONS}
    if talvex_bench is not None:
        tasks["MACD kernel"] = ("MACD", kernel_chunk)
        tasks["kernel per call"] = ("MACD", kernel_call_chunk)
        for name in FUNCTIONS:
            if FUNCTIONS[name][1]:
                tasks[f"{name} memory"] = (name, rows_chunk)
                tasks[f"{name} rows"] = (name, functools.partial(rows_chunk, kernel=True))
    rows = list(tasks)
    times = {(name, label): [] for name in rows for label, _, _ in configs}
    for _ in range(ROUNDS):
        for name in rows:
            of, task = tasks[name]
            for label, make, keep in configs:
                if make is None:
                    times[(name, label)].append(run_pool(procs, of, task, per_process, keep))
                else:
                    with make() as pool:
                        run_pool(pool, of, task, CHUNK)  # the threads started and the allocator warm
                        times[(name, label)].append(run_pool(pool, of, task, CHUNK))
    procs.shutdown()
    load_after = os.getloadavg()
    print(f"{INSTRUMENTS:,} instruments of {BARS:,} bars, tasks of {CHUNK} instruments for threads and of "
          f"{per_process} for processes; {ncores} cores; median of {ROUNDS} rounds")
    print(f"load average (1, 5, 15 min) before {' / '.join(f'{x:.1f}' for x in load_before)}, "
          f"after {' / '.join(f'{x:.1f}' for x in load_after)}")
    labels = [label for label, _, _ in configs]
    print(f"{'function':<15} {'releases':>8} {'1 thread':>10}  " + "  ".join(f"{lab:>18}" for lab in labels[1:]))
    verdicts, scaling, full_time, meds = [], {}, {}, {}
    for name in rows:
        releases = FUNCTIONS[name][1] if name in FUNCTIONS else True
        med = {label: float(np.median(times[(name, label)])) for label in labels}
        base = med[labels[0]]
        cells = [f"{med[lab] * 1e3:7.1f}ms x{base / med[lab]:4.2f}" for lab in labels[1:]]
        print(f"{name:<15} {'yes' if releases else 'no':>8} {base * 1e3:8.1f}ms  " +
              "  ".join(f"{c:>18}" for c in cells))
        full = base / med[labels[len(sizes) - 1]]
        full_time[name], meds[name] = med[labels[len(sizes) - 1]], base
        if releases and name in FUNCTIONS:
            verdicts.append((name, full))
        elif name not in FUNCTIONS:
            scaling[name] = full
    print(f"speed-up x = the time of 1 thread / this time. Target: the functions whose kernels release the lock "
          f"reach 0.7 x {ncores} = {0.7 * ncores:.1f} with {ncores} threads")
    ceiling, handover = scaling.get("MACD kernel"), scaling.get("kernel per call")
    if ceiling is not None:
        print(f"MACD kernel: MACD's kernel alone from C++, the lock released once a task, on each worker's own "
              f"buffers: the machine's own scaling at the moment, x{ceiling:.2f} with {ncores} threads")
        print(f"kernel per call: the same kernel with the lock released and taken back around each instrument, "
              f"as a call does, and no other work: what the lock's hand-over leaves, x{handover:.2f}")
    if "MACD rows" in tasks:
        print(f"<function> memory: the bytes the function reads and writes for each instrument (its inputs' rows "
              f"and as many fresh results, kept), copied by C++ with the lock released once a task and no "
              f"other work: the floor the machine's memory sets")
        print(f"<function> rows: the function's kernel from C++ on those rows into those fresh results, the lock "
              f"released once a task: the calls' work with no lock to hand over and no Python; the time of "
              f"{ncores} threads is the floor of the calls, and the function's 1-thread time over it the "
              f"speed-up that floor allows")
    for name, full in verdicts:
        if ceiling is None:
            note = ""
        else:
            note = f" ({full / ceiling:.0%} of the kernel's own x{ceiling:.2f}"
            floor, memory = full_time.get(f"{name} rows"), full_time.get(f"{name} memory")
            if floor is not None:
                allowed = meds[name] / floor
                note += (f"; its kernel on the rows takes {floor * 1e3:.1f}ms with {ncores} threads (its memory "
                         f"alone {memory * 1e3:.1f}ms), allowing at most x{allowed:.2f}: the calls are at "
                         f"{full / allowed:.0%} of that")
            elif handover < 0.7 * ncores:
                note += f"; bound by the lock's hand-over: x{handover:.2f} with no work but the kernel"
            note += ")"
        print(f"  {name:<6} x{full:4.2f} with {ncores} threads: {'met' if full >= 0.7 * ncores else 'not met'}{note}")

if __name__ == "__main__":
    main()
