"""The platform layer and the client routines against the real 32-bit host and sample plug-ins,
through the C++ test program bridge_test (one case per process, since one host serves one client
process). The cases wait for real time-outs (5 s replies, 5 s sweeps, 15 s start), so they all start
at once and each test collects its own."""
import os
import subprocess
import sys

import pytest

from support.bridge import artefact

try:
    PROGRAM = artefact("bridge_test.exe" if sys.platform == "win32" else "bridge_test")
    CASES = subprocess.run([PROGRAM, "--list"], capture_output=True, text=True, check=True).stdout.split()
except Exception as exc:  # reported by the test below instead of breaking collection
    PROGRAM, CASES, MISSING = None, [], exc
else:
    MISSING = None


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


@pytest.mark.parametrize("case", CASES)
def test_case(running, case):
    out, _ = running[case].communicate(timeout=90)
    assert running[case].returncode == 0, out.decode(errors="replace")
