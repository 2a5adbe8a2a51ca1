"""The same bits from every build: the Windows build under wine, and the baseline forms of the kernels
(a processor without AVX2, emulated), against this build, on every case of same_numbers/cases.py.

Results that come from the C runtime's pow or from numpy's own functions may differ between
platforms; there each build must agree with its own runtime ("self ok"), and the differing elements
are reported. The Windows side needs TALVEX_WINE_PYTHON (a Windows python.exe with numpy) and
TALVEX_WIN_BUILD (the folder of talvex.cp3XX-win_amd64.pyd); TALVEX_WIN_PYTHONPATH may add folders
(Windows form, ';' between them). wine runs with the environment's WINEPREFIX and the like.
"""
import os
import shutil
import subprocess
import sys

import numpy as np
import pytest

import talvex
from support.platforms import linux_only

CASES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "same_numbers", "cases.py")
BUILD = os.path.dirname(os.path.abspath(talvex.__file__))


def read(path):
    """label -> (encoded result, self check or None)"""
    lines = {}
    with open(path) as f:
        for line in f:
            label, rest = line.rstrip("\n").split(" ", 1)
            result, _, check = rest.partition(" self ")
            lines[label] = (result, check or None)
    return lines


def run_cases(cmd, out, env=None):
    p = subprocess.run(cmd + [out[1]], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                       stderr=subprocess.STDOUT, env=env, timeout=600)
    assert p.returncode == 0 and os.path.exists(out[0]), p.stdout.decode(errors="replace")[-3000:]
    return read(out[0])


def elements(encoded):
    """The elements of an encoded array result as integers of their bits, for counting."""
    head, _, hexbits = encoded.partition(":")
    width = np.dtype(head.split("[")[0]).itemsize
    raw = bytes.fromhex(hexbits)
    return [raw[i:i + width] for i in range(0, len(raw), width)]


def compare(mine, theirs, what):
    assert mine.keys() == theirs.keys()
    wrong, runtime = [], {}
    for label, (a, check_a) in mine.items():
        b, check_b = theirs[label]
        assert check_a in (None, "ok"), f"{label}: this build differs from its own runtime"
        assert check_b in (None, "ok"), f"{label}: the {what} differs from its own runtime"
        if a == b:
            continue
        if check_a is None:
            wrong.append(label)
        else:
            x, y = elements(a), elements(b)
            runtime[label] = (sum(p != q for p, q in zip(x, y)), len(x))
    assert not wrong, f"the {what} gives other bits: {wrong}"
    return runtime


def report(runtime, what, capsys):
    with capsys.disabled():
        print(f"\n{what}: every case bit for bit but these, where the runtime's own functions differ "
              "(elements differing / elements):")
        for label, (d, n) in runtime.items():
            print(f"  {label}: {d} / {n}")


@pytest.fixture(scope="module")
def here(tmp_path_factory):
    out = str(tmp_path_factory.mktemp("numbers") / "here.txt")
    return run_cases([sys.executable, CASES], (out, out))


@linux_only("runs the Windows build under wine beside this one")
def test_windows_build_gives_the_same_numbers(here, tmp_path, capsys):
    python, build = os.environ.get("TALVEX_WINE_PYTHON"), os.environ.get("TALVEX_WIN_BUILD")
    wine = shutil.which("wine64") or shutil.which("wine")
    if not (python and build and wine):
        pytest.skip("no Windows build under wine (TALVEX_WINE_PYTHON, TALVEX_WIN_BUILD, wine64)")

    def windows(path):
        return "Z:" + os.path.abspath(path).replace("/", "\\")

    env = dict(os.environ, WINEDEBUG=os.environ.get("WINEDEBUG", "-all"))
    env["PYTHONPATH"] = ";".join(p for p in (os.environ.get("TALVEX_WIN_PYTHONPATH"), windows(build)) if p)
    out = str(tmp_path / "windows.txt")
    theirs = run_cases([wine, python, windows(CASES)], (out, windows(out)), env)
    report(compare(here, theirs, "Windows build"), "Linux and Windows builds", capsys)


@linux_only("runs this build under qemu-x86_64")
def test_baseline_forms_give_the_same_numbers(here, tmp_path, capsys):
    # Under an emulated processor without AVX2 the dispatch takes the baseline forms.
    qemu = shutil.which("qemu-x86_64")
    if not qemu or os.environ.get("TALVEX_SANITIZED"):
        pytest.skip("no qemu-x86_64 (or a sanitizer build, which qemu cannot run)")
    env = dict(os.environ, PYTHONPATH=BUILD)
    out = str(tmp_path / "baseline.txt")
    theirs = run_cases([qemu, "-cpu", "Nehalem", sys.executable, CASES], (out, out), env)
    # The C runtime is the same, but glibc's pow and numpy's functions choose their own code by the
    # processor (with FMA or without, SIMD widths) and may differ in the last bit.
    report(compare(here, theirs, "baseline build"), "AVX2 and baseline forms", capsys)
