"""REF, POW, INTPART, RD, CONST, RET and the numpy pass-throughs."""
import math

import numpy as np
import pytest

import talvex
from support.bars import random_series
from support.bits import assert_bits
from support.errors import assert_raises
from support.references import cpow

nan, inf = math.nan, math.inf
F = np.array



@pytest.mark.parametrize("f, args, expected", [
    ("REF", (F([1.0, 2, 3]), 1), [nan, 1, 2]),
    ("REF", (F([1.0, 2, 3]), -1), [2, 3, nan]),
    ("REF", (F([1.0, 2, 3]), 0), [1, 2, 3]),
    ("REF", (F([1.0, 2, 3]), 5), [nan, nan, nan]),
    ("REF", (F([1.0, 2, 3]), -5), [nan, nan, nan]),
    ("REF", (F([1.0, 2, 3]), 1.9), [nan, 1, 2]),
    ("REF", (F([1.0, 2, 3]), -0.5), [1, 2, 3]),
    ("REF", (F([1.0, 2, 3]), 2 ** 31 - 1), [nan, nan, nan]),
    ("REF", (F([1.0, 2, 3]), -2 ** 31), [nan, nan, nan]),
    ("REF", (F([10.0, 20, 30, 40]), [0, 1, nan, 2.9]), [10, 10, nan, 20]),
    ("REF", (F([10.0, 20, 30, 40]), [-1, inf, -inf, 1e10]), [20, nan, nan, nan]),
    ("REF", (F([10.0, 20, 30, 40]), [-3e9, -1.5, 4, 3]), [nan, 30, nan, 10]),
    ("POW", ([nan, 2, 1], nan), [nan, nan, 1]),
    ("POW", ([4, -8], 0.5), [2, nan]),
    ("POW", ([0], -1), [inf]),
    ("POW", ([inf, nan, 3], 0), [1, nan, 1]),
    ("POW", ([2, 2, nan, 1], [3, -1, 0, nan]), [8, 0.5, nan, 1]),
    ("POW", ([2, 3], True), [2, 3]),
    ("INTPART", ([1.7, -1.7, nan, 3e9, -inf, 2147483647.9, -2147483648.9, -2147483649.0],),
     [1, -1, 0, -2147483648, -2147483648, 2147483647, -2147483648, -2147483648]),
    ("RD", ([2.5, -2.5, 1.24, -0.3], 0), [3, -3, 1, 0]),
    ("RD", ([1.25], 1), [1.3]),
    ("RD", ([1.005, 123.456, -0.004], 2), [1.0, 123.46, 0.0]),
    ("RD", ([12345.0, -15.0], 0), [12345, -15]),
    # Where the 32-bit conversion would give -2147483648 / 10^N: NaN stays NaN, an infinity
    # stays itself, and large values are rounded without the 32-bit limit.
    ("RD", ([nan, inf, -inf], 2), [nan, inf, -inf]),
    ("RD", ([3e9 + 0.5, -3e9 - 0.5, 2147483647.5, 1e300, -1e20], 0),
     [3e9 + 1, -3e9 - 1, 2147483648.0, 1e300, -1e20]),
    ("RD", ([21474836.475], 2), [21474836.48]),
    ("RD", ([1.5, -0.0, 0.0, 1e-300], 400), [1.5, 0.0, 0.0, 1e-300]),
    ("RD", ([4503599627370497.0, -4503599627370497.0, 2251799813685248.5], 0),
     [4503599627370497.0, -4503599627370497.0, 2251799813685249.0]),
])
def test_defined_values(f, args, expected):
    out = getattr(talvex, f)(*args)
    assert_bits(out, expected)
    assert out.dtype == (np.int32 if f == "INTPART" else np.float64)


def test_rd_zero_is_positive():
    out = talvex.RD([-0.3, -0.0, -1e-9], 0)
    assert not np.signbit(out).any()


@pytest.mark.parametrize("f, args", [("REF", (F([], dtype=np.float64), 1)), ("REF", (F([]), [])), ("POW", ([], 2)),
                                     ("POW", ([], [])), ("INTPART", ([],)), ("RD", ([], 2))])
def test_empty(f, args):
    out = getattr(talvex, f)(*args)
    assert out.shape == (0,) and out.dtype == (np.int32 if f == "INTPART" else np.float64)


def test_ref_casts_back():
    out = talvex.REF(F([1, 2, 3], dtype=np.int64), 0)
    assert out.dtype == np.int64 and out.tolist() == [1, 2, 3]
    with np.errstate(invalid="ignore"):
        expected = F([nan, 1.0, 2.0]).astype(np.int64)
        assert_bits(talvex.REF(F([1, 2, 3], dtype=np.int64), 1), expected)
    b = talvex.REF(F([True, False]), 1)
    assert b.dtype == np.bool_ and b.tolist() == [True, True]  # NaN casts to True
    f32 = talvex.REF(F([1.5, 2.5], dtype=np.float32), -1)
    assert f32.dtype == np.float32 and f32.tolist()[0] == 2.5 and math.isnan(f32[1])

    class NoneDtype(list):
        dtype = None
    assert_bits(talvex.REF(NoneDtype([1.0, 2.0]), 1), [nan, 1])


def test_ref_result_is_new():
    s = F([1.0, 2.0])
    out = talvex.REF(s, 0)
    assert out is not s and not np.shares_memory(out, s)


class BadDtype(list):
    dtype = "float64"


@pytest.mark.parametrize("call, error, text", [
    (lambda: talvex.REF([1.0, 2.0], 1), AttributeError, None),
    (lambda: talvex.REF(5.0, 1), AttributeError, None),
    (lambda: talvex.REF(BadDtype([1.0]), 1), TypeError, "Cannot convert str to numpy.dtype"),
    (lambda: talvex.REF(np.float64(5.0), 1), ValueError, "Buffer has wrong number of dimensions (expected 1, got 0)"),
    (lambda: talvex.REF(F([1.0]), nan), ValueError, None),
    (lambda: talvex.REF(F([1.0]), 2 ** 31), OverflowError, None),
    (lambda: talvex.REF(F([1.0]), np.int64(1)), ValueError, "Buffer has wrong number of dimensions (expected 1, got 0)"),
    (lambda: talvex.REF(F([1.0, 2.0]), [1]), ValueError, "SN has 1 elements, fewer than the 2 bars of the call"),
    (lambda: talvex.POW([[1.0]], 2), ValueError, "Buffer has wrong number of dimensions (expected 1, got 2)"),
    (lambda: talvex.POW([1.0], 10 ** 400), OverflowError, None),
    (lambda: talvex.POW([1.0, 2.0], [1]), ValueError, "SN has 1 elements, fewer than the 2 bars of the call"),
    (lambda: talvex.INTPART(3.0), ValueError, "Buffer has wrong number of dimensions (expected 1, got 0)"),
    (lambda: talvex.RD("bad", -1), OverflowError, "can't convert negative value to unsigned short"),
    (lambda: talvex.RD("bad", 65536), OverflowError, "value too large to convert to unsigned short"),
    (lambda: talvex.RD([1.0], "2"), TypeError, "an integer is required"),
    (lambda: talvex.CONST(5), TypeError, None),
    (lambda: talvex.RET([1, 2, 3], 4), IndexError, None),
])
def test_errors(call, error, text):
    assert_raises(call, error, text)


def test_rd_truncates_float_decimals():
    assert_bits(talvex.RD([1.256], 2.9), [1.26])


@pytest.mark.parametrize("seed", range(3))
def test_bar_loops_against_slow(seed):
    rng = np.random.default_rng(seed)
    x = random_series(rng, 300, ties=False)
    x[::17] = -x[::17]
    shift = rng.choice([nan, inf, -inf, -3.5, -1.0, 0.0, 0.9, 1.0, 2.5, 7.0, 299.0, 300.0, -299.9, 5e9], 300)
    ref = [nan if math.isnan(k) or not -1e10 < k < 1e10 else
           (x[i - int(k)] if 0 <= i - int(k) < 300 else nan) for i, k in enumerate(shift)]
    assert_bits(talvex.REF(x, shift), ref)
    for k in (-301, -2, 0, 3, 300, 2 ** 31 - 1, -2 ** 31):
        assert_bits(talvex.REF(x, k), [x[i - k] if 0 <= i - k < 300 else nan for i in range(300)])
    e = rng.choice([nan, inf, -inf, -2.0, -0.5, 0.0, 0.5, 1.0, 2.0, 3.0, 1e3], 300)
    assert_bits(talvex.POW(x, e), [nan if math.isnan(a) else cpow(a, b) for a, b in zip(x.tolist(), e.tolist())])
    big = np.concatenate([x * 1e8, [2147483647.99, -2147483648.99, 2147483648.0, -2147483649.0]])
    expected = [0 if math.isnan(a) else int(a) if -2 ** 31 <= int(a) < 2 ** 31 else -2 ** 31
                for a in [a if math.isfinite(a) else (nan if math.isnan(a) else -2 ** 40) for a in big.tolist()]]
    assert_bits(talvex.INTPART(big), np.array(expected, dtype=np.int32))
    wide = x * 10.0 ** rng.uniform(-3, 18, 300)  # magnitudes on both sides of 2^31 and 2^52
    for N, values in [(0, x), (1, x), (2, x), (5, x), (0, wide), (3, wide), (400, x)]:
        f = 10.0 ** N if N < 309 else inf
        expected = []
        for v in values.tolist():
            s = v * f
            expected.append(v + 0.0 if not abs(s) < 2 ** 52 else (math.trunc(s - 0.5 if s < 0 else s + 0.5) + 0.0) / f)
        assert_bits(talvex.RD(values, N), expected)


@pytest.mark.parametrize("arg, expected", [
    ([], F([])), ([1.5, nan], F([nan, nan])), ([1, 2, 3], F([3, 3, 3])), ((True, False), F([False, False])),
    (F([1, 2], dtype=np.int16), F([2, 2], dtype=np.int16)),
])
def test_const(arg, expected):
    out = talvex.CONST(arg)
    assert out.dtype == expected.dtype and np.array_equal(out, expected, equal_nan=out.dtype.kind == "f")


@pytest.mark.parametrize("args, expected", [(([1, 2, 3],), 3), (([1, 2, 3], 0), 1), (([1, 2, 3], 2), 2),
                                            (([1.5, 2.5], True), 2.5)])
def test_ret(args, expected):
    out = talvex.RET(*args)
    assert out == expected and isinstance(out, np.generic)


def test_pass_throughs():
    x = F([0.5, -0.25, nan, 1.0])
    y = F([0.0, 0.0, 2.0, nan])
    assert_bits(talvex.DIFF([1, 3, 6]), [nan, 2, 3])
    assert_bits(talvex.DIFF(x), np.diff(x, prepend=np.nan))
    assert_bits(talvex.ABS(x), np.abs(x))
    assert talvex.ABS(-3) == 3
    assert_bits(talvex.MAX(x, y), np.maximum(x, y))
    assert_bits(talvex.MIN(x, 0.1), np.minimum(x, 0.1))
    assert_bits(talvex.ATAN(x), np.arctan(x))
    assert_bits(talvex.ACOS(x), np.arccos(x))
    assert_bits(talvex.ASIN(x), np.arcsin(x))
    assert talvex.IF is talvex.IF_ and talvex.IF.__name__ == "IF_"
    assert_bits(talvex.IF(x > 0, x, y), np.where(x > 0, x, y))
    with pytest.raises(ValueError):
        talvex.MAX(F([1.0, 2.0]), F([1.0, 2.0, 3.0]))
    with pytest.warns(RuntimeWarning):
        talvex.ACOS(F([2.0]))


def test_np_is_looked_up_at_call_time(monkeypatch):
    class FakeNumpy:
        def __getattr__(self, name):
            return lambda *a, **k: ("fake", name)
    monkeypatch.setattr(talvex, "np", FakeNumpy())
    assert talvex.ABS(1) == ("fake", "abs")
    assert talvex.DIFF([1]) == ("fake", "diff")
    assert talvex.RET([1], 1) == "array"  # whatever `np.array` gives is indexed with -N
