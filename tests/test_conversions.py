"""Fixed-width parameters, series conversion and the scalar-or-series rule."""
import numpy as np
import pytest

import talvex

needs = lambda name: pytest.mark.skipif(not hasattr(talvex, name), reason=f"{name} not built")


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
    if not hasattr(talvex, name):
        pytest.skip(f"{name} not built")
    with pytest.raises(exc) as e:
        getattr(talvex, name)(*before, value)
    if message:
        assert str(e.value) == message


@needs("SMA")
def test_fixed_width_checked_before_any_series():
    with pytest.raises(OverflowError, match="value too large to convert to unsigned short"):
        talvex.SMA([[1.0]], 2, 65536)


@needs("SMA")
@pytest.mark.parametrize("value, as_int", [(2.9, 2), (np.int64(5), 5), (True, 1), (IntSub(3), 3), (np.float64(3.7), 3)])
def test_fixed_width_accepts_integer_conversions(value, as_int):
    s = [3.0, 6.0, 9.0, 1.0]
    assert np.array_equal(talvex.SMA(s, 7, value), talvex.SMA(s, 7, as_int), equal_nan=True)


@needs("SMA")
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


# Functions of numpy's own replaced on the numpy module before the first call of any function: each
# replacement claims to be numpy's (its __module__ says so), so only identity with what was there
# at import tells it apart. Every call must then make the very numpy calls that the same call
# makes with `np` bound to a proxy (where no fast path applies), with the same outcome.
SWAPPED_NUMPY = """
import numpy, talvex

log = []

def recording(name, fn):
    def replacement(*args, **kwargs):
        log.append(name)
        return fn(*args, **kwargs)
    replacement.__module__ = "numpy"
    return replacement

SWAPPED = ("full", "zeros", "count_nonzero", "nan_to_num")
for name in SWAPPED[:3]:
    setattr(numpy, name, recording(name, getattr(numpy, name)))
numpy.nan_to_num = recording("nan_to_num", numpy.asarray)  # keeps NaN: a condition bar turns true

class Proxy:  # numpy's functions behind wrappers of its own: no fast path can take them for numpy's
    def __getattr__(self, name):
        attr = getattr(numpy, name)
        return (lambda *args, **kwargs: attr(*args, **kwargs)) if callable(attr) and name in SWAPPED else attr

rng = numpy.random.default_rng(3)
v = numpy.round(rng.normal(10.0, 1.0, 40), 1)
v[::7], v[5], v[6] = numpy.nan, numpy.inf, -numpy.inf
c = (rng.random(40) < 0.5) * 1.0
c[::9] = numpy.nan
h = 10.0 + rng.random(40)
lo = h - rng.random(40)
vol = rng.integers(1, 1000, 40).astype(float)
turn = rng.random(40) * 0.1
CALLS = [
    ("FILTER", (c, 2)), ("EVERY", (c, 3)), ("EXIST", (c, 3)), ("LAST", (c, 3, 1)), ("VALUEWHEN", (c, 5.5)),
    ("BARSLAST", (c,)), ("BARSLASTCOUNT", (c,)), ("BARSSINCEN", (c, 4)), ("LLVBARS", (v, 4)),
    ("HHVBARS", (v, 4)), ("SUMBARS", (v, 25)), ("LONGCROSS", (v, 10.0, 2)), ("CROSS", (10, v)),
    ("WMA", (v, 3)), ("STD", (v, 3)), ("FORCAST", (v, 3)), ("WINNER", (h, lo, vol, turn, 10.5)),
    ("COST", (h, lo, vol, turn, 90)),
]

def outcome(f, args):
    del log[:]
    try:
        r = f(*args)
        r = [(a.dtype.str, a.tobytes()) for a in (r if isinstance(r, tuple) else (r,))]
    except Exception as e:
        r = (type(e).__name__, str(e))
    return r, list(log)

differ = []
for name, args in CALLS:
    f = getattr(talvex, name)
    fast = outcome(f, args)
    talvex.np = Proxy()
    slow = outcome(f, args)
    talvex.np = numpy
    assert slow[1], name
    if fast != slow:
        differ.append((name, fast[1], slow[1]))
assert not differ, differ

# REF's dtype check names numpy's dtype class itself, not what the numpy module holds later.
class dtype:
    pass
numpy.dtype = dtype
assert numpy.array_equal(talvex.REF(numpy.array([1.0, 2.0, 4.0]), 1), [numpy.nan, 1.0, 2.0], equal_nan=True)
class Typed:
    dtype = "f8"
try:
    talvex.REF(Typed(), 1)
except TypeError as e:
    assert str(e) == "Cannot convert str to numpy.dtype", e
else:
    raise AssertionError("REF took a str dtype")
"""


def test_numpy_functions_replaced_before_the_first_call_are_honoured():
    import subprocess
    import sys
    r = subprocess.run([sys.executable, "-c", SWAPPED_NUMPY], capture_output=True, text=True, timeout=120)
    assert r.returncode == 0, r.stderr


class NumpyProxy:
    def __getattr__(self, name):
        return getattr(np, name)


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
    outcomes = []
    for module in (np, NumpyProxy()):
        saved = talvex.np
        talvex.np = module
        try:
            with np.errstate(all="ignore"):
                r = f(*make(v, value))
            outcomes.append((r.dtype.str, r.tobytes()))
        except Exception as e:
            outcomes.append((type(e), str(e)))
        finally:
            talvex.np = saved
    assert outcomes[0] == outcomes[1]
