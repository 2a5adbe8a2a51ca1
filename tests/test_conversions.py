"""Fixed-width parameters, series conversion and the scalar-or-series rule."""
import os
import subprocess
import sys
import warnings

import numpy as np
import pytest

import talvex
from support.errors import assert_raises
from support.numpy_proxy import NumpyProxy

SCRIPTS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "scripts")


class IntSub(int):
    pass


class Weird:
    def __init__(self, value):
        self.value = value

    def __int__(self):
        return self.value


# (function, args before the parameter, value, exception, message or None for any)
WIDTH_CASES = [
    # unsigned 16-bit: SMA's M
    ("SMA", ([1.0, 2.0], 2), 65536, OverflowError, "value too large to convert to unsigned short"),
    ("SMA", ([1.0, 2.0], 2), 4294967295, OverflowError, "value too large to convert to unsigned short"),
    ("SMA", ([1.0, 2.0], 2), 4294967296, OverflowError, "Python int too large to convert to C unsigned long"),
    ("SMA", ([1.0, 2.0], 2), -1, OverflowError, "can't convert negative value to unsigned short"),
    ("SMA", ([1.0, 2.0], 2), "2", TypeError, "an integer is required"),
    ("SMA", ([1.0, 2.0], 2), None, TypeError, "an integer is required"),
    ("SMA", ([1.0, 2.0], 2), float("nan"), ValueError, None),
    ("SMA", ([1.0, 2.0], 2), float("inf"), OverflowError, None),
    ("SMA", ([1.0, 2.0], 2), Weird(1.5), TypeError, "__int__ returned non-int (type float)"),
    # signed 16-bit: EXIST's N
    ("EXIST", ([1.0, 0.0],), -40000, OverflowError, "value too large to convert to short"),
    ("EXIST", ([1.0, 0.0],), 32768, OverflowError, "value too large to convert to short"),
    ("EXIST", ([1.0, 0.0],), 2 ** 31, OverflowError, "Python int too large to convert to C long"),
    # signed 32-bit: ATR's N
    ("ATR", ([1.0], [1.0], [1.0]), 2 ** 31, OverflowError, "Python int too large to convert to C long"),
    ("ATR", ([1.0], [1.0], [1.0]), -2 ** 31 - 1, OverflowError, "Python int too large to convert to C long"),
    # unsigned 32-bit: MASS's M
    ("MASS", ([1.0], [1.0], 9, 25), -1, OverflowError, "can't convert negative value to unsigned int"),
    ("MASS", ([1.0], [1.0], 9, 25), 2 ** 32, OverflowError, "Python int too large to convert to C unsigned long"),
]


@pytest.mark.parametrize("name, before, value, exc, message", WIDTH_CASES)
def test_fixed_width_errors(name, before, value, exc, message):
    assert_raises(lambda: getattr(talvex, name)(*before, value), exc, message)


def test_fixed_width_checked_before_any_series():
    with pytest.raises(OverflowError, match="value too large to convert to unsigned short"):
        talvex.SMA([[1.0]], 2, 65536)


@pytest.mark.parametrize("value, as_int", [(2.9, 2), (np.int64(5), 5), (True, 1), (IntSub(3), 3), (np.float64(3.7), 3)])
def test_fixed_width_accepts_integer_conversions(value, as_int):
    s = [3.0, 6.0, 9.0, 1.0]
    assert np.array_equal(talvex.SMA(s, 7, value), talvex.SMA(s, 7, as_int), equal_nan=True)


def test_int_subclass_from_int_warns():
    class Sub(int):
        pass

    class Obj:
        def __int__(self):
            return Sub(3)

    with pytest.warns(DeprecationWarning, match=r"__int__ returned non-int \(type Sub\)\.  The ability"):
        talvex.SMA([1.0, 2.0], 2, Obj())


@pytest.mark.parametrize("value, got", [(5.0, 0), ([[1.0, 2.0]], 2), (np.int64(3), 0)])
def test_dimension_error(value, got):
    with pytest.raises(ValueError) as e:
        talvex.MA(value, 2)
    assert str(e.value) == f"Buffer has wrong number of dimensions (expected 1, got {got})"


def test_numpy_conversion_errors_pass_through():
    with pytest.raises(ValueError, match="could not convert string to float"):
        talvex.MA(["a", "b"], 2)


def test_series_forms():
    expected = talvex.MA(np.array([1.0, 2.0, 3.0]), 2)
    for s in ([1, 2, 3], (1.0, 2.0, 3.0), np.array([1, 2, 3], dtype=np.int16),
              np.array([1.0, 2.0, 3.0], dtype=">f8"), np.array([1.0, 9.0, 2.0, 9.0, 3.0])[::2]):
        assert np.array_equal(talvex.MA(s, 2), expected, equal_nan=True)
    empty = talvex.MA([], 3)
    assert empty.dtype == np.float64 and empty.shape == (0,)


@pytest.mark.parametrize("sn, same_as", [(True, 1), (np.float64(3.0), 3), (2.9, 2), (-2.9, -2)])
def test_scalar_forms(sn, same_as):
    s = [1.0, 2.0, 3.0, 4.0, 5.0]
    assert np.array_equal(talvex.MA(s, sn), talvex.MA(s, same_as), equal_nan=True)


def test_per_bar_series_shorter_than_the_bars_is_refused():
    with pytest.raises(ValueError) as e:
        talvex.MA([1.0, 2.0, 3.0], [1, 2])
    assert str(e.value) == "SN has 2 elements, fewer than the 3 bars of the call"


def test_rebound_np_is_used():
    saved = talvex.np
    calls = []

    class Spy:
        def __getattr__(self, name):
            calls.append(name)
            return getattr(np, name)

    try:
        talvex.np = Spy()
        out = talvex.MA([1.0, 2.0, 3.0], 2)
    finally:
        talvex.np = saved
    assert calls[:4] == ["array", "float64", "zeros", "float64"]
    assert np.array_equal(out, [np.nan, 1.5, 2.5], equal_nan=True)


@pytest.mark.parametrize("attr, call", [
    ("zeros", lambda: talvex.MA(np.array([1.0, 2.0, 3.0]), 2)),
    ("array", lambda: talvex.MA(np.array([1.0, 2.0, 3.0]), 2)),
    ("nan_to_num", lambda: talvex.BARSLAST(np.array([1.0, 0.0, 1.0]))),
    ("nan_to_num", lambda: talvex.LLVBARS(np.array([1.0, 0.0, 1.0]), 2)),
])
def test_numpy_replaced_between_calls_is_honoured_at_once(attr, call):
    # The calls before have taken numpy's own objects for the shortcuts; a replacement made now
    # must be called by the very next call, and the shortcut taken again once it is undone.
    original = getattr(np, attr)
    calls = []

    def replacement(*args, **kwargs):
        calls.append(attr)
        return original(*args, **kwargs)

    expected = call()
    try:
        setattr(np, attr, replacement)
        replaced = call()
    finally:
        setattr(np, attr, original)
    assert calls and np.array_equal(replaced, expected, equal_nan=True)
    del calls[:]
    call()
    assert calls == []


def test_numpy_functions_replaced_before_the_first_call_are_honoured():
    # In a process of its own: nothing may have been called before the replacements.
    r = subprocess.run([sys.executable, os.path.join(SCRIPTS, "numpy_replaced_early.py")], capture_output=True,
                       text=True, timeout=120)
    assert r.returncode == 0, r.stderr


def with_numpy_and_proxy(call):
    """call()'s outcome with talvex's `np` as numpy (the fast paths) and as a proxy of it (numpy's calls)."""
    outcomes = []
    for module in (np, NumpyProxy()):
        saved = talvex.np
        talvex.np = module
        try:
            outcomes.append(call())
        except Exception as e:
            outcomes.append((type(e), str(e)))
        finally:
            talvex.np = saved
    return outcomes


# A scalar value filled in by numpy `full` as float64: the value taken without asking numpy must be
# the one numpy stores, for ints beyond 2**53 too (both are correctly rounded), and one too large
# for a double must bring numpy's own outcome.
@pytest.mark.parametrize("value", [2 ** 53 + 1, -(2 ** 53) - 3, 2 ** 63 - 1, 2 ** 63 + 1, 2 ** 64 + 2 ** 11 + 1,
                                   -(2 ** 70) - 1, 10 ** 300 + 7, 2 ** 1024, True])
@pytest.mark.parametrize("name, make", [
    ("VALUEWHEN", lambda v, x: (v > 10, x)), ("SUMBARS", lambda v, x: (v, x)),
    ("LONGCROSS", lambda v, x: (x, v, 2)), ("LONGCROSS", lambda v, x: (v, x, 1)),
    ("WMA", lambda v, x: (v, x)), ("STD", lambda v, x: (v, x)),
])
def test_float64_fill_value_is_numpys(name, make, value):
    v = np.round(np.random.default_rng(9).normal(10.0, 1.0, 30), 1)
    f = getattr(talvex, name)

    def call():
        with np.errstate(all="ignore"):
            r = f(*make(v, value))
        return r.dtype.str, r.tobytes()
    outcomes = with_numpy_and_proxy(call)
    assert outcomes[0] == outcomes[1]


# A per-bar series of periods given as doubles or 64-bit integers is cast to int32 (MA, HHV) or
# int16 (EVERY) as numpy `array` casts it: fractions toward zero, and the edges of the type's range;
# values the type cannot hold (NaN, infinities, beyond the range) bring numpy's own values and
# warnings. The same call through a proxy of numpy does numpy's own cast.
_I32, _I16 = 2 ** 31, 2 ** 15
@pytest.mark.parametrize("periods", [
    [3.0, 2.9, -0.0, -2.9, 1.5, 0.999, 4.0, 2.0],
    [float(_I32 - 1), -float(_I32), _I32 - 0.5, -_I32 - 0.5, 1.0, 2.0, 3.0, 0.5],
    [2.0, 3.0, float("nan"), 1.0, 2.0, 3.0, 4.0, 5.0],
    [2.0, float("inf"), 1.0, 2.0, 3.0, 4.0, 5.0, 6.0],
    [2.0, 1.0, float(_I32), 2.0, 3.0, 4.0, 5.0, 6.0],
    [float(_I16 - 1), -float(_I16), _I16 - 0.5, -_I16 - 0.5, 1.0, 2.0, 3.0, 4.0],
    [2.0, float(_I16), 1.0, 2.0, 3.0, 4.0, 5.0, 6.0],
    np.array([3, 2, 0, -2, _I16 - 1, -_I16, 4, 2], dtype=np.int64),
    np.array([3, _I32 - 1, -_I32, 1, 2, 3, 4, 5], dtype=np.int64),
    np.array([3, _I32, 1, 2, _I16, -_I16 - 1, 4, 5], dtype=np.int64),
])
@pytest.mark.parametrize("name", ["MA", "HHV", "EVERY"])
def test_per_bar_periods_cast_as_numpy_casts(name, periods):
    s = np.array([1.0, 0.0, 3.0, 4.0, 0.0, 6.0, 7.0, 8.0])
    sn = np.asarray(periods, dtype=None if isinstance(periods, np.ndarray) else np.float64)
    f = getattr(talvex, name)

    def call():
        with warnings.catch_warnings(record=True) as w:
            warnings.simplefilter("always")
            r = f(s, sn)
        return r.dtype.str, r.tobytes(), [(x.category, str(x.message)) for x in w]
    outcomes = with_numpy_and_proxy(call)
    assert outcomes[0] == outcomes[1]
