"""Plain Python forms of the bar rules, step by step, for bit-for-bit comparison with the kernels.

Python floats are IEEE doubles and each step below is one operation in the defined order; division
goes through numpy scalars so that a zero divisor gives IEEE infinities or NaN instead of raising.
"""
import math

import numpy as np
import pytest

from test_ma import slow_ma  # noqa: F401  (the rolling mean, for the mean deviation)

nan, inf = math.nan, math.inf
I32_MIN = -2 ** 31


def div(a, b):
    if b != 0:
        return a / b
    with np.errstate(all="ignore"):
        return float(np.float64(a) / np.float64(b))


def wrap32(x):
    return (x + 2 ** 31) % 2 ** 32 - 2 ** 31


def trunc_i32(q):
    if q != q or not (-2147483649.0 < q < 2147483648.0):
        return I32_MIN
    return int(q)


def round_half_away(q):
    if q != q or math.isinf(q):
        return None
    a = abs(q)
    f = math.floor(a)
    r = f + 1 if a - f >= 0.5 else f
    return -r if q < 0 else r


def round_i32(q):
    r = round_half_away(q)
    return r if r is not None and -2 ** 31 <= r <= 2 ** 31 - 1 else I32_MIN


def assert_raises(call, error, text=None):
    """The call raises `error` (with exactly `text` when given) through talvex's traceback entry."""
    with pytest.raises(error) as e:
        call()
    if text is not None:
        assert str(e.value) == text
    assert any(t.frame.code.raw.co_filename == "orlith" for t in e.traceback)
