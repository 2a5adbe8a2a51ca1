"""Runs every bench/bench_*.py (or the ones named: ./run bench ma chips), one table per family, then
the summary of the targets over the cases that ran."""
import glob
import importlib
import os
import platform
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import common  # noqa: E402


def machine():
    model = platform.processor() or "?"
    try:
        with open("/proc/cpuinfo") as f:
            info = f.read()
        model = next(line.split(":", 1)[1].strip() for line in info.splitlines() if line.startswith("model name"))
        avx2 = " avx2" in info
    except (OSError, StopIteration):
        avx2 = False
    load = " / ".join(f"{x:.1f}" for x in os.getloadavg())
    return f"{model}, {os.cpu_count()} cores, AVX2 {'yes' if avx2 else 'no'}; load average (1, 5, 15 min) {load}"


def main(names):
    print("talvex benchmarks: medians of interleaved rounds (call, peers, kernel alone and bounds in each")
    print("round); call/k = call / kernel, k/bound = kernel / the slowest bound loop, call/peer = talvex / peer.")
    print(f"glibc malloc keeps freed memory and asks for huge pages (GLIBC_TUNABLES="
          f"{os.environ.get('GLIBC_TUNABLES', 'unset')}),")
    print("so large results do not pay for fresh pages on every call.")
    print(f"machine: {machine()}")
    files = sorted(glob.glob(os.path.join(HERE, "bench_*.py")))
    known = [os.path.basename(p)[6:-3] for p in files]
    unknown = [n for n in names if n not in known]
    if unknown:
        sys.exit(f"no benchmark named {', '.join(unknown)}; there are {', '.join(known)}")
    for mod in known:
        if names and mod not in names:
            continue
        module = importlib.import_module("bench_" + mod)
        doc = " ".join((module.__doc__ or "").strip().split("\n\n")[0].split())
        if getattr(module, "TABLE", True):
            common.family(mod, doc)
        else:
            print(f"\n== {mod}: {doc}")
        module.main()
    common.summary()
    print(f"\nload average at the end (1, 5, 15 min): {' / '.join(f'{x:.1f}' for x in os.getloadavg())}")


if __name__ == "__main__":
    main(sys.argv[1:])
