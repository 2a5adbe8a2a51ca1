"""The platform layer and the client routines against the real 32-bit host and sample plug-ins,
through the C++ test program bridge_test (one case per process, since one host serves one client
process). The cases wait for real time-outs (5 s replies, 5 s sweeps, 15 s start), so they all start
at once and each test collects its own."""
import os
import subprocess

import pytest

from support.bridge import program_path
from support.platforms import linux_only

try:
    PROGRAM = program_path("bridge_test")
    CASES = subprocess.run([PROGRAM, "--list"], capture_output=True, text=True, check=True).stdout.split()
except Exception as exc:  # reported by the test below instead of breaking collection
    PROGRAM, CASES, MISSING = None, [], exc
else:
    MISSING = None
# The cases the program has on one platform only (its build for the other leaves them out).
ONE_PLATFORM = {
    "layer_stale_objects": linux_only("the files of the POSIX layer's objects after their holder died"),
    "host_via_qemu": linux_only("the Linux host started through qemu-i386"),
}


@pytest.fixture(scope="module")
def running():
    env = dict(os.environ)
    env.pop("LD_PRELOAD", None)  # the test program carries its own sanitizers when built with them
    procs = {c: subprocess.Popen([PROGRAM, c], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env)
             for c in CASES}
    yield procs
    for p in procs.values():
        if p.poll() is None:
            p.kill()
        p.wait()


def test_program_built():
    assert MISSING is None, MISSING
    assert len(CASES) >= 15


@pytest.mark.parametrize("case", [pytest.param(c, marks=ONE_PLATFORM.get(c, ()))
                                  for c in CASES + sorted(set(ONE_PLATFORM) - set(CASES))])
def test_case(running, case):
    out, _ = running[case].communicate(timeout=90)
    assert running[case].returncode == 0, out.decode(errors="replace")
