"""The module frame: namespace, function attributes, re-import, interpreters, `time`."""
import subprocess
import sys
import textwrap
import time as stdtime

import numpy as np
import pytest

import talvex

# The order of creation of the module's namespace after np: every function, IF beside IF_, the public
# information before the bridge, and __test__ last.
ORDER = """ATR STD BOLL BOLL_M WINNER COST BACKSET REF POW INTPART EMA SMA SLOPE HHV LLV MA AVEDEV CCI KDJ
MACD WR SUM BARSLAST BARSCOUNT BETWEEN COUNT WMA MFI TRIX BARSLASTCOUNT FILTER BIAS BIAS_QL EXIST BBI DIFF
VALUEWHEN VR RSI LONGCROSS CROSS KTN DMA TAQ BARSSINCEN LAST BRAR CONST EMV LLVBARS HHVBARS OBV DPO MTM
DFMA DMI ROC EVERY MASS EXPMA PSY ASI FORCAST RD ATAN ACOS ASIN RET ABS MAX MIN IF_ IF getHPoint getLPoint
getHLine getLLine getBestHLine getBestLLine RSRS SAR SUMBARS time __publicinfo binddll TDXDLL1 TDXDLL2
TDXDLL3 TDXDLL4 TDXDLL5 TDXDLL6 TDXDLL7 TDXDLL10 TDXDLL8 TDXDLL9 __test__""".split()


def own_names():
    names = list(vars(talvex))
    return names[names.index("np") + 1:]


def test_namespace_in_order_of_creation():
    names = list(vars(talvex))
    assert "np" in names and talvex.np is np
    assert all(n.startswith("__") for n in names[:names.index("np")])  # the module's own attributes
    assert own_names() == ORDER
    assert talvex.__test__ == {}


def test_function_attributes():
    f = talvex.MA
    assert (f.__name__, f.__qualname__, f.__module__) == ("MA", "MA", "talvex")
    assert f.__doc__ is None and f.__defaults__ is None and f.__annotations__ == {}
    assert talvex.time.__name__ == "time"


def test_defaults_and_annotations_where_present():
    expected = {"SMA": (1,), "EXPMA": (12, 50), "COST": (0.01, "hlavg"), "MACD": (12, 26, 9, 2)}
    for name, dflt in expected.items():
        assert getattr(talvex, name).__defaults__ == dflt
    for name in ("getHLine", "getLLine", "getBestHLine", "getBestLLine"):
        assert getattr(talvex, name).__annotations__ == {"return": "tuple"}
    assert talvex.IF is talvex.IF_ and talvex.IF.__name__ == "IF_"


def test_publicinfo():
    info = vars(talvex)["__publicinfo"]
    assert isinstance(info, type) and info.__bases__ == (object,)
    assert info.__module__ == "talvex" and info.__qualname__ == "__publicinfo"
    attrs = [k for k in vars(info) if not k.startswith("__")]
    assert attrs == ["srvmaintid", "debug", "binddllinfo"]
    assert type(info.srvmaintid) is int
    assert info.debug is False
    # The initial values, in a process where no bridge call has run yet (the bridge's example calls
    # run in this one).
    r = run_python("""
        import talvex
        info = vars(talvex)["__publicinfo"]
        assert info.srvmaintid == 0 and info.debug is False and info.binddllinfo == {}
    """)
    assert r.returncode == 0, r.stderr


def run_python(code):
    return subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True,
                          timeout=60)


def test_reimport_returns_the_same_module_and_keeps_state():
    r = run_python("""
        import sys, warnings
        warnings.simplefilter("error")
        import talvex
        info = vars(talvex)["__publicinfo"]
        info.binddllinfo[3] = "x.dll"
        first = talvex
        del sys.modules["talvex"]
        import talvex
        assert talvex is first
        assert vars(talvex)["__publicinfo"].binddllinfo == {3: "x.dll"}
        import importlib
        assert importlib.reload(talvex) is first
        print("ok")
    """)
    assert r.returncode == 0 and r.stdout.strip() == "ok", r.stderr


def test_exec_step_on_another_module_object_is_refused():
    r = run_python("""
        import ctypes, talvex
        api = ctypes.pythonapi
        api.PyModule_GetDef.restype = ctypes.c_void_p
        api.PyModule_GetDef.argtypes = [ctypes.py_object]
        api.PyModule_ExecDef.argtypes = [ctypes.py_object, ctypes.c_void_p]
        moddef = api.PyModule_GetDef(talvex)
        assert api.PyModule_ExecDef(talvex, moddef) == 0  # the same object again: nothing happens
        try:
            api.PyModule_ExecDef(type(talvex)("talvex"), moddef)
        except RuntimeError as e:
            print(e)
    """)
    assert r.stdout.strip() == "Module 'talvex' has already been imported. Re-initialisation is not supported."


def test_second_interpreter_is_refused():
    if sys.version_info < (3, 12):
        interp = pytest.importorskip("_xxsubinterpreters")
        iid = interp.create()
        with pytest.raises(Exception, match="Interpreter change detected - this module can only be loaded "
                                            "into one interpreter per process."):
            interp.run_string(iid, "import talvex")
        interp.destroy(iid)
    else:
        interp = pytest.importorskip("_interpreters")
        iid = interp.create("legacy")
        try:
            err = interp.exec(iid, "import talvex")
        finally:
            interp.destroy(iid)
        assert err is not None
        assert "Interpreter change detected" in str(getattr(err, "msg", err))


def test_import_under_its_own_python_is_silent():
    r = run_python("""
        import warnings
        warnings.simplefilter("error")
        import talvex
    """)
    assert r.returncode == 0, r.stderr


def test_failed_numpy_interface_gives_import_error_and_later_import_works():
    r = run_python("""
        import sys, types, numpy
        names = ("numpy._core._multiarray_umath", "numpy.core._multiarray_umath")
        saved = {k: sys.modules[k] for k in names if k in sys.modules}
        for k in names:
            sys.modules[k] = types.ModuleType(k)  # no _ARRAY_API capsule
        try:
            import talvex
        except ImportError as e:
            print(type(e).__name__, e)
            tb = e.__traceback__
            while tb.tb_next: tb = tb.tb_next
            print(tb.tb_frame.f_code.co_name, tb.tb_frame.f_code.co_filename)
            print(e.__context__ is not None)
        for k in names:
            sys.modules.pop(k)
        sys.modules.update(saved)
        sys.modules.pop("talvex", None)
        import talvex
        print(talvex.MA([1, 2, 3], 2)[2])
    """)
    assert r.stdout.splitlines() == ["ImportError numpy._core.multiarray failed to import",
                                     "init talvex orlith", "True", "2.5"], r.stderr


def test_time_matches_the_wall_clock():
    a = stdtime.time()
    t = talvex.time()
    b = stdtime.time()
    assert type(t) is float
    assert a - 1e-3 <= t <= b + 1e-3


@pytest.mark.parametrize("call, message", [
    (lambda: talvex.time(1), "time() takes no arguments (1 given)"),
    (lambda: talvex.time(x=1), "time() takes no keyword arguments"),
])
def test_time_takes_nothing(call, message):
    with pytest.raises(TypeError) as e:
        call()
    assert str(e.value) == message


def test_traceback_entry_names_the_function_and_file():
    with pytest.raises(ValueError) as e:
        talvex.MA([[1.0]], 2)
    last = e.tb
    while last.tb_next:
        last = last.tb_next
    assert (last.tb_frame.f_code.co_name, last.tb_frame.f_code.co_filename) == ("talvex.MA", "orlith")


def test_np_looked_up_at_call_time():
    saved = talvex.np
    try:
        del talvex.np
        with pytest.raises(NameError, match="name 'np' is not defined"):
            talvex.MA([1.0, 2.0], 1)
    finally:
        talvex.np = saved
    assert talvex.MA([1.0, 2.0], 1)[1] == 2.0
