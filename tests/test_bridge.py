"""binddll and TDXDLL1..TDXDLL10 against the real 32-bit host and the sample plug-in (functions: 1 a+b+c,
2 running mean of a over b values, 3 n*1000+i, 4 sleep a[0] ms then 2a, 5 crash).

Each scenario runs in a Python process of its own (one host serves one process, and the bridge's state
is process-wide), with its own per-user folder; all scenarios start at once, since several wait for the
bridge's real time-outs."""
import os
import subprocess
import sys
import textwrap

import pytest

from bridge_build import artefact

PRELUDE = """
import os, sys, time, threading, traceback, hashlib, signal
import numpy as np
import talvex
INFO = vars(talvex)["__publicinfo"]
P = os.environ["SAMPLE_PLUGIN"]
NOEXPORT = os.environ["SAMPLE_NOEXPORT"]
HOST = os.environ["BUILT_HOST"]
HOSTFILE = os.path.join(os.environ.get("LOCALAPPDATA", ""), "vantrel", "quillard.exe")
f32 = np.float32

def raises(exc, fn, *args, **kw):
    try:
        fn(*args, **kw)
    except exc as e:
        return e
    raise AssertionError("%s not raised" % exc.__name__)

def tb_names(e):
    return [f.name for f in traceback.extract_tb(e.__traceback__)]

def host_alive(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] not in ("Z", "X")
    except OSError:
        return False
"""

SCENARIOS = {
    # Binding, codes, conversions and results: no waits.
    "bind_and_call": """
        assert INFO.srvmaintid == 0 and not os.path.exists(HOSTFILE)
        assert talvex.binddll(1, P) is True
        assert INFO.binddllinfo == {1: P} and INFO.srvmaintid != 0
        assert os.path.isfile(HOSTFILE)
        assert talvex.binddll(1, P) is False            # bound already: the record is kept
        assert talvex.binddll(no=1, dllpath="/other.so") is False
        assert INFO.binddllinfo == {1: P}
        a = [1.1, 2.2, 3.3, np.nan, np.inf]
        b = np.array([0.5, -1, 2, 3, 4])
        c = (10, 20, 30, 40, 50)
        out = talvex.TDXDLL1(1, a, b, c)
        assert out.dtype == np.float32 and out.shape == (5,)
        ref = (np.array(a, f32) + np.array(b, f32)) + np.array(c, f32)
        assert np.array_equal(out, ref, equal_nan=True)
        assert np.array_equal(talvex.TDXDLL1(inc=c, inb=b, ina=a, funcno=1.9), out, equal_nan=True)
        x = np.arange(1, 11, dtype=np.float64) * 1.5
        periods = [1, 2, 3, 4, 5, 100, 0, -1, 3, 3]
        mean = talvex.TDXDLL1(2, x, periods, 0)
        xs = x.astype(f32)
        for i, p in enumerate(periods):
            p = min(max(int(p), 1), i + 1)
            assert mean[i] == f32(sum(float(v) for v in xs[i - p + 1:i + 1]) / p), i
        assert np.array_equal(talvex.TDXDLL1(3, np.zeros(4), 0, 0), [4000, 4001, 4002, 4003])
        # scalars are broadcast to len(ina); numpy float32 or integer scalars are not scalars here
        for s in (2, 2.0, True, np.float64(2.0)):
            assert np.array_equal(talvex.TDXDLL1(1, [1, 2, 3], s, 0), np.array([1, 2, 3]) + f32(s))
        for s in (np.float32(2), np.int64(2)):
            e = raises(ValueError, talvex.TDXDLL1, 1, [1, 2, 3], s, 0)
            assert str(e) == "Buffer has wrong number of dimensions (expected 1, got 0)"
        e = raises(ValueError, talvex.TDXDLL1, 1, [[1, 2]], 0, 0)
        assert str(e) == "Buffer has wrong number of dimensions (expected 1, got 2)"
        empty = talvex.TDXDLL1(3, [], 5, 5)
        assert empty.dtype == np.float32 and empty.shape == (0,)
        assert np.array_equal(talvex.TDXDLL1(1, [1, 2], [1, 2, 3], [5, 6, 7, 8]), [7, 10])
        e = raises(ValueError, talvex.TDXDLL1, 1, [1, 2, 3], [1, 2], 0)
        assert str(e) == "inb has 2 elements, fewer than the 3 bars of the call"
        e = raises(ValueError, talvex.TDXDLL1, 1, [1, 2, 3], 0, [])
        assert str(e) == "inc has 0 elements, fewer than the 3 bars of the call"
        # host codes of calls: the bare code
        e = raises(OSError, talvex.TDXDLL2, 1, [1.0], 0, 0)
        assert e.args == (13,), e.args
        assert tb_names(e)[-2:] == ["talvex.TDXDLL2", "talvex.TDXDLL"], tb_names(e)
        e = raises(OSError, talvex.TDXDLL1, 99, [1.0], 0, 0)
        assert e.args == (14,)
        # host codes of binds: code and message
        e = raises(OSError, talvex.binddll, 2, "/nonexistent/plugin.so")
        assert e.args == (12, "绑定的dll文件不存在，或者不是32位dll文件(64位？)")
        e = raises(OSError, talvex.binddll, 3, "/lib/x86_64-linux-gnu/libc.so.6")
        assert e.args[0] == 12
        e = raises(OSError, talvex.binddll, 3, NOEXPORT)
        assert e.args == (13, "在dll文件中未找到通达信接口！")
        assert INFO.binddllinfo == {1: P}
        # every slot is its own function
        for k in range(2, 11):
            assert talvex.binddll(k, P) is True
        assert list(INFO.binddllinfo) == [1] + list(range(2, 11))
        # this thread's worker in the host loaded only the slots bound before its first call
        assert raises(OSError, talvex.TDXDLL2, 3, [0, 0], 0, 0).args == (13,)
        seen = []
        def fresh_thread():   # a new client thread gets a new worker, which loads every slot
            for k in range(1, 11):
                seen.append((k, getattr(talvex, "TDXDLL%d" % k)(3, [0, 0], 0, 0).tolist()))
        th = threading.Thread(target=fresh_thread)
        th.start()
        th.join()
        assert seen == [(k, [2000.0, 2001.0]) for k in range(1, 11)], seen
    """,
    "argument_errors": """
        for no in (0, 11, -1):
            e = raises(Exception, talvex.binddll, no, None)
            assert type(e) is Exception and e.args == ("只能绑定1-10号DLL",)
        e = raises(TypeError, talvex.binddll, 1, b"/x.so")
        assert str(e) == "Argument 'dllpath' has incorrect type (expected str, got bytes)"
        class S(str):
            pass
        e = raises(TypeError, talvex.binddll, 0, S("/x.so"))   # checked before the slot
        assert str(e) == "Argument 'dllpath' has incorrect type (expected str, got S)"
        e = raises(AttributeError, talvex.binddll, 1, None)
        assert str(e) == "'NoneType' object has no attribute 'encode'"
        raises(UnicodeEncodeError, talvex.binddll, 1, "/tmp/\\U0001F600.so")
        e = raises(ValueError, talvex.binddll, 1, "/" + "x" * 2047)
        assert "2048 bytes" in str(e) and "2047" in str(e)
        e = raises(ValueError, talvex.binddll, 1, "/" + "路" * 1024)   # 2049 bytes in GBK
        e = raises(ValueError, talvex.binddll, 1, P + "\\0.bak")
        assert str(e) == "dllpath contains a NUL character"
        e = raises(OverflowError, talvex.binddll, 2 ** 31, P)
        raises(TypeError, talvex.binddll, "1", P)
        e = raises(OverflowError, talvex.TDXDLL1, 65536, [1], 0, 0)
        assert str(e) == "value too large to convert to unsigned short"
        raises(TypeError, talvex.TDXDLL1, "1", [1], 0, 0)
        raises(TypeError, talvex.TDXDLL1, 1, [1], 0)
        # none of this started a host or wrote its file
        assert INFO.srvmaintid == 0 and INFO.binddllinfo == {}
        assert not os.path.exists(os.path.dirname(HOSTFILE))
        INFO.srvmaintid = -1
        raises(OverflowError, talvex.binddll, 1, P)
        raises(OverflowError, talvex.TDXDLL1, 1, [1], 0, 0)
    """,
    "gbk_path": """
        import shutil
        tmp = os.environ["SCENARIO_TMP"]
        shutil.copy(P, tmp.encode() + b"/" + "插件".encode("gbk") + b".so")   # the name as GBK bytes
        assert talvex.binddll(7, tmp + "/插件.so") is True
        assert INFO.binddllinfo == {7: tmp + "/插件.so"}
        assert np.array_equal(talvex.TDXDLL7(3, [0], 0, 0), [1000])
    """,
    "debug_mode": """
        import io, contextlib
        INFO.debug = 1
        buf = io.StringIO()
        with contextlib.redirect_stdout(buf):
            e = raises(OSError, talvex.binddll, 1, P)
        assert e.args == (1, "打开服务文件句柄失败")
        assert "talvex.binddll" in tb_names(e)
        assert buf.getvalue() == "[调试模式] 服务进程不存在！\\n"
        buf = io.StringIO()
        with contextlib.redirect_stdout(buf):
            e = raises(OSError, talvex.TDXDLL1, 1, [1], 0, 0)
        assert e.args == (3,)
        assert buf.getvalue() == "[调试模式] 服务进程不存在！\\n"
        assert INFO.srvmaintid == 0 and not os.path.exists(os.path.dirname(HOSTFILE))
        INFO.debug = False
        assert talvex.binddll(1, P) is True
    """,
    "file_errors": """
        # The per-user folder cannot be made: the error of makedirs, with both traceback entries.
        blocker = os.path.join(os.environ["LOCALAPPDATA"])
        os.makedirs(os.path.dirname(blocker), exist_ok=True)
        open(blocker, "w").close()
        e = raises(OSError, talvex.binddll, 1, P)
        assert isinstance(e, NotADirectoryError), repr(e)
        assert [n for n in tb_names(e) if n.startswith("talvex.")] == ["talvex.binddll", "talvex.__CreateDllsrv"]
        e = raises(OSError, talvex.TDXDLL1, 1, [1], 0, 0)
        assert [n for n in tb_names(e) if n.startswith("talvex.")] == [
            "talvex.TDXDLL1", "talvex.TDXDLL", "talvex.__CreateDllsrv"]
        del os.environ["LOCALAPPDATA"]
        os.environ["XDG_DATA_HOME"] = blocker + ".xdg"
        assert talvex.binddll(1, P) is True
        assert os.path.isfile(os.path.join(blocker + ".xdg", "vantrel", "quillard.exe"))
    """,
    "home_folder": """
        del os.environ["LOCALAPPDATA"]
        os.environ["XDG_DATA_HOME"] = ""
        os.environ["HOME"] = os.environ["SCENARIO_TMP"]
        assert talvex.binddll(1, P) is True
        assert os.path.isfile(os.path.join(os.environ["HOME"], ".local", "share", "vantrel", "quillard.exe"))
    """,
    "host_file": """
        built = open(HOST, "rb").read()
        os.makedirs(os.path.dirname(HOSTFILE))
        with open(HOSTFILE, "wb") as f:      # right size, other bytes
            f.write(b"\\0" * len(built))
        assert talvex.binddll(1, P) is True
        assert open(HOSTFILE, "rb").read() == built
        assert not [n for n in os.listdir(os.path.dirname(HOSTFILE)) if n != "quillard.exe"]
        os.utime(HOSTFILE, (1000000000, 1000000000))
        first = INFO.srvmaintid
        os.kill(first, signal.SIGKILL)       # killed between calls: the next call starts a new one
        while host_alive(first):
            time.sleep(0.01)
        assert np.array_equal(talvex.TDXDLL1(1, [1, 2], 1, 1), [3, 4])
        assert INFO.srvmaintid not in (0, first)
        assert os.stat(HOSTFILE).st_mtime == 1000000000   # a correct file is not written again
        os.kill(INFO.srvmaintid, signal.SIGKILL)
        while host_alive(INFO.srvmaintid):
            time.sleep(0.01)
        for _ in range(200):                  # its threads may still be leaving after the main one
            try:
                with open(HOSTFILE, "wb") as f:   # wrong size
                    f.write(b"MZ")
                break
            except OSError:
                time.sleep(0.01)
        assert np.array_equal(talvex.TDXDLL1(1, [1, 2], 1, 1), [3, 4])
        assert open(HOSTFILE, "rb").read() == built
    """,
    "call_after_host_ended": """
        assert talvex.binddll(1, P) is True
        first = INFO.srvmaintid
        time.sleep(6.5)                        # a host that served no call ends at its first sweep
        assert not host_alive(first)
        t = time.time()
        assert np.array_equal(talvex.TDXDLL1(1, [1, 2], 1, 1), [3, 4])   # restarted, bind replayed
        assert INFO.srvmaintid not in (0, first)
        assert time.time() - t < 4
        assert INFO.binddllinfo == {1: P}
    """,
    "funcno_zero": """
        assert talvex.binddll(1, P) is True
        t = time.time()
        e = raises(OSError, talvex.TDXDLL1, 0, [1.0], 0, 0)
        took = time.time() - t
        assert e.args == (5,), e.args
        assert 9.5 < took < 13, took           # no reply, a restart, no reply again
    """,
    "crash_restarts": """
        assert talvex.binddll(1, P) is True
        first = INFO.srvmaintid
        e = raises(OSError, talvex.TDXDLL1, 5, [1.0], 0, 0)   # crashes every host it reaches
        assert e.args == (5,), e.args
        assert INFO.srvmaintid not in (0, first)
    """,
    "threads": """
        assert talvex.binddll(1, P) is True
        results, errors = {}, []
        def work(k):
            try:
                a = np.full(50, 400.0) + k
                results[k] = (a, talvex.TDXDLL1(4, a, 0, 0))
            except Exception as e:
                errors.append(e)
        t = time.time()
        ts = [threading.Thread(target=work, args=(k,)) for k in range(4)]
        for th in ts: th.start()
        for th in ts: th.join()
        took = time.time() - t
        assert not errors, errors
        for k, (a, out) in results.items():
            assert np.array_equal(out, (a * 2).astype(f32)), k
        assert took < 1.5, took                 # side by side: each thread has its own worker
    """,
    # A thousand threads calling at once, within the usual limit of 1024 descriptors: every one gets
    # its own result, and no host is restarted on the way.
    "many_threads": """
        import resource
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        if hard == resource.RLIM_INFINITY or hard >= 1024:
            resource.setrlimit(resource.RLIMIT_NOFILE, (1024, hard))   # the host inherits it
        assert talvex.binddll(1, P) is True
        host = INFO.srvmaintid
        count = 1000
        gate = threading.Barrier(count)
        results, errors = [None] * count, []
        def work(k):
            a = np.array([k, k + 0.5, -k], f32)
            try:
                gate.wait()
                results[k] = talvex.TDXDLL1(1, a, float(k), 0.25)
            except Exception as e:
                errors.append((k, e))
        ts = [threading.Thread(target=work, args=(k,)) for k in range(count)]
        for th in ts: th.start()
        for th in ts: th.join()
        assert not errors, errors[:5]
        for k, out in enumerate(results):
            a = np.array([k, k + 0.5, -k], f32)
            assert np.array_equal(out, (a + f32(k)) + f32(0.25)), (k, out)
        assert INFO.srvmaintid == host
    """,
    # The host stops for a second while hundreds of threads call slow functions: the posts that find
    # its queue full wait for room, and every call gets its result from the same host.
    "stalled_host": """
        assert talvex.binddll(1, P) is True
        assert np.array_equal(talvex.TDXDLL1(1, [1], 0, 0), [1])
        host = INFO.srvmaintid
        count = 300
        results, errors = [None] * count, []
        def work(k):
            try:
                results[k] = talvex.TDXDLL1(4, [100 + k, k], 0, 0)   # sleeps 100 + k ms in the host
            except Exception as e:
                errors.append((k, e))
        os.kill(host, signal.SIGSTOP)
        try:
            ts = [threading.Thread(target=work, args=(k,)) for k in range(count)]
            for th in ts: th.start()
            time.sleep(1.0)
        finally:
            os.kill(host, signal.SIGCONT)
        for th in ts: th.join()
        assert not errors, errors[:5]
        for k, out in enumerate(results):
            assert np.array_equal(out, [2 * (100 + k), 2 * k]), (k, out)
        assert INFO.srvmaintid == host
    """,
    # A client that ends takes its host with it, and neither leaves a named object behind; the
    # examples' per-user folder goes with its process too.
    "client_exit": """
        import glob, json, subprocess
        code = "\\n".join([
            "import json, os, sys, threading, numpy as np, talvex",
            "sys.path.insert(0, os.environ['TESTS_DIR'])",
            "import examples_bridge",
            "ids = []",
            "def call():",
            "    ids.append(threading.get_native_id())",
            "    talvex.TDXDLL1(1, [1, 2], 3, 4)",
            "ts = [threading.Thread(target=call) for _ in range(3)]",
            "[t.start() for t in ts]; [t.join() for t in ts]",
            "call()",
            "info = vars(talvex)['__publicinfo']",
            "print(json.dumps([os.getpid(), info.srvmaintid, ids, os.environ['LOCALAPPDATA']]))",
        ])
        out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True).stdout
        pid, host, ids, folder = json.loads(out)
        t = time.time()
        while host_alive(host) and time.time() - t < 5:
            time.sleep(0.01)
        assert not host_alive(host)
        time.sleep(0.2)
        names = set(str(i) for i in [host] + ids)
        left = [f for f in os.listdir("/dev/shm") if f.startswith("tvx-%d-" % os.geteuid())
                and (f.rsplit("_", 1)[-1] in names or f.rsplit("-", 1)[-1] in names or f.endswith("_%d" % pid))]
        assert not left, left
        assert not os.path.exists(folder), folder
    """,
}


@pytest.fixture(scope="module")
def running(tmp_path_factory):
    procs = {}
    for name, body in SCENARIOS.items():
        tmp = tmp_path_factory.mktemp(name)
        env = dict(os.environ, LOCALAPPDATA=str(tmp / "local"), SCENARIO_TMP=str(tmp),
                   SAMPLE_PLUGIN=artefact("sample_plugin.so"),
                   SAMPLE_NOEXPORT=artefact("sample_plugin_noexport.so"), BUILT_HOST=artefact("quillard.exe"),
                   TESTS_DIR=os.path.dirname(os.path.abspath(__file__)))
        env.pop("XDG_DATA_HOME", None)
        src = PRELUDE + textwrap.dedent(body)
        procs[name] = subprocess.Popen([sys.executable, "-c", src], stdout=subprocess.PIPE,
                                       stderr=subprocess.STDOUT, env=env, cwd=str(tmp))
    yield procs
    for p in procs.values():
        if p.poll() is None:
            p.kill()
        p.wait()


@pytest.mark.parametrize("scenario", list(SCENARIOS))
def test_scenario(running, scenario):
    out, _ = running[scenario].communicate(timeout=120)
    assert running[scenario].returncode == 0, out.decode(errors="replace")


def test_namespace_order():
    import talvex
    names = [n for n in vars(talvex) if n.startswith(("binddll", "TDXDLL"))]
    assert names == ["binddll"] + ["TDXDLL%d" % i for i in (1, 2, 3, 4, 5, 6, 7, 10, 8, 9)]
    for n in names:
        f = getattr(talvex, n)
        assert f.__doc__ is None and f.__module__ == "talvex" and f.__qualname__ == n
    assert list(vars(talvex)).index("__publicinfo") == list(vars(talvex)).index("binddll") - 1
