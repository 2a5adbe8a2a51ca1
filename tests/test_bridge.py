"""binddll and TDXDLL1..TDXDLL10 against the real 32-bit host and the sample plug-in (functions: 1 a+b+c,
2 running mean of a over b values, 3 n*1000+i, 4 sleep a[0] ms then 2a, 5 crash, 6 leave out untouched).

The scenarios are scripts in bridge_scenarios/, each starting from bridge_scenarios/prelude.py.
Each scenario runs in a Python process of its own (one host serves one process, and the bridge's state
is process-wide), with its own per-user folder; all scenarios start at once, since several wait for the
bridge's real time-outs."""
import os
import subprocess
import sys

import pytest

from support.bridge import artefact, plugin_path
from support.platforms import linux_only, runs_here, windows_only

HERE = os.path.dirname(os.path.abspath(__file__))
SCENARIO_DIR = os.path.join(HERE, "bridge_scenarios")
SCENARIOS = ("bind_and_call", "argument_errors", "gbk_path", "debug_mode", "file_errors", "xdg_folder",
             "home_folder", "no_localappdata", "host_file", "call_after_host_ended", "funcno_zero",
             "crash_restarts", "threads", "many_threads", "stalled_host", "client_exit", "slow_call",
             "killed_under_load", "start_unlocked", "host_folder")
ONE_PLATFORM = {
    "many_threads": linux_only("the descriptor limit of a POSIX process"),
    "stalled_host": linux_only("a host stopped by a signal"),
    "client_exit": linux_only("the POSIX layer's named objects under /dev/shm"),
    "killed_under_load": linux_only("starts counted through the qemu-i386 stand-in"),
    "start_unlocked": linux_only("a start slowed through the qemu-i386 stand-in"),
    "host_folder": linux_only("the owner and mode of a POSIX folder"),
    "xdg_folder": linux_only("the POSIX folders in place of a missing LOCALAPPDATA"),
    "home_folder": linux_only("the POSIX folders in place of a missing LOCALAPPDATA"),
    "no_localappdata": windows_only("a missing LOCALAPPDATA is a KeyError"),
}
RUNS_HERE = [n for n in SCENARIOS if runs_here(ONE_PLATFORM.get(n))]


# Scenarios of hundreds of threads each: started one at a time, when their test comes, so their
# 5-second waits do not meet each other's load; the others all start at once.
HEAVY = ("many_threads", "stalled_host", "killed_under_load")


class Started(dict):
    def __init__(self, start):
        super().__init__()
        self.start = start

    def __missing__(self, name):
        self[name] = proc = self.start(name)
        return proc


@pytest.fixture(scope="module")
def running(tmp_path_factory):
    # the scenarios import the support package beside their own prelude
    path = os.pathsep.join(p for p in (HERE, os.environ.get("PYTHONPATH")) if p)

    def start(name):
        tmp = tmp_path_factory.mktemp(name)
        env = dict(os.environ, LOCALAPPDATA=str(tmp / "local"), SCENARIO_TMP=str(tmp), PYTHONPATH=path,
                   SAMPLE_PLUGIN=plugin_path("sample_plugin"),
                   SAMPLE_NOEXPORT=plugin_path("sample_plugin_noexport"), BUILT_HOST=artefact("quillard.exe"))
        env.pop("XDG_DATA_HOME", None)
        return subprocess.Popen([sys.executable, os.path.join(SCENARIO_DIR, name + ".py")],
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env, cwd=str(tmp))

    procs = Started(start)
    for name in RUNS_HERE:
        if name not in HEAVY:
            procs[name]
    yield procs
    for p in procs.values():
        if p.poll() is None:
            p.kill()
        p.wait()


@pytest.mark.parametrize("scenario", [pytest.param(n, marks=ONE_PLATFORM.get(n, ())) for n in SCENARIOS])
def test_scenario(running, scenario):
    out, _ = running[scenario].communicate(timeout=120)
    assert running[scenario].returncode == 0, out.decode(errors="replace")


def test_every_scenario_file_runs():
    files = {f[:-3] for f in os.listdir(SCENARIO_DIR) if f.endswith(".py")} - {"prelude"}
    assert files == set(SCENARIOS)


def test_namespace_order():
    import talvex
    names = [n for n in vars(talvex) if n.startswith(("binddll", "TDXDLL"))]
    assert names == ["binddll"] + ["TDXDLL%d" % i for i in (1, 2, 3, 4, 5, 6, 7, 10, 8, 9)]
    for n in names:
        f = getattr(talvex, n)
        assert f.__doc__ is None and f.__module__ == "talvex" and f.__qualname__ == n
    assert list(vars(talvex)).index("__publicinfo") == list(vars(talvex)).index("binddll") - 1
