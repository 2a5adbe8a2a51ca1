"""Runs every bench/bench_*.py (or the ones named: ./run bench ma chips)."""
import glob
import importlib
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)


def main(names):
    print("talvex benchmarks: medians of interleaved repeats; ratios are to the talvex call.")
    print(f"glibc malloc keeps freed memory (GLIBC_TUNABLES={os.environ.get('GLIBC_TUNABLES', 'unset')}),")
    print("so large results do not pay for fresh pages on every call.")
    files = sorted(glob.glob(os.path.join(HERE, "bench_*.py")))
    for path in files:
        mod = os.path.basename(path)[6:-3]
        if names and mod not in names:
            continue
        importlib.import_module("bench_" + mod).main()


if __name__ == "__main__":
    main(sys.argv[1:])
