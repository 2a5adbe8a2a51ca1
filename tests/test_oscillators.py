"""CCI, KDJ, WR, MFI and RSI: defined values, errors and the slow references."""
import math

import numpy as np
import pytest

import talvex
from support import slow_indicators as slow
from support.bars import random_bars
from support.bits import assert_all
from support.errors import assert_raises

nan, inf = math.nan, math.inf


@pytest.mark.parametrize("call, expected", [
    (lambda: talvex.CCI([5.0] * 16, [5.0] * 16, [5.0] * 16), [nan] * 16),
    (lambda: talvex.CCI([1, 2, 3], [1, 2, 3], [1, 2, 3], 1), [nan] * 3),
    (lambda: talvex.CCI([1, 2, 3], [1, 2, 3], [1, 2, 3], 0), [nan] * 3),
    (lambda: talvex.CCI([1, 2, 4], [1, 2, 4], [1, 2, 4], 2), [nan, 1000 / 15, 1000 / 15]),
    (lambda: talvex.CCI([], [], []), []),
    (lambda: talvex.KDJ([10], [12], [8]), ([50.0], [50.0], [50.0])),
    (lambda: talvex.KDJ([], [], []), ([], [], [])),
    # N = 1: each bar's own range; the averages with M1 = M2 = 1 copy it.
    (lambda: talvex.KDJ([9, 11], [10, 12], [8, 10], 1, 1, 1), ([50.0, 50.0], [50.0, 50.0], [50.0, 50.0])),
    (lambda: talvex.WR([10], [12], [8]), ([50.0], [50.0])),
    (lambda: talvex.WR([10, 10, 11], [10, 10, 10], [10, 10, 10], 2, 1), ([nan, nan, -inf], [nan, nan, -inf])),
    (lambda: talvex.MFI([1, 2, 3], [1, 2, 3], [1, 2, 3], [1, 1, 1]), [nan, 100, 100]),
    (lambda: talvex.MFI([3, 2, 1], [3, 2, 1], [3, 2, 1], [1, 1, 1]), [nan, 0, 0]),
    (lambda: talvex.MFI([2, 2, 2], [2, 2, 2], [2, 2, 2], [1, 1, 1]), [nan] * 3),
    (lambda: talvex.MFI([1, 2, 3], [1, 2, 3], [1, 2, 3], [1, 1, 1], 0), [nan] * 3),
    (lambda: talvex.MFI([1, 2, 3], [1, 2, 3], [1, 2, 3], [1, 1, 1], -4), [nan] * 3),
    (lambda: talvex.MFI([1, 2, 3], [1, 2, 3], [1, 2, 3], [1, 1, 1], 2.9), [nan, 100, 100]),
    # A window of 2 at bar 2 holds the rise of bar 1 (2 x 1) and the fall of bar 2 (1 x 2).
    (lambda: talvex.MFI([1, 2, 1], [1, 2, 1], [1, 2, 1], [1, 1, 2], 2), [nan, 100, 50]),
    (lambda: talvex.MFI([], [], [], []), []),
    # Bar 0 moves nothing: both averages start from the moves of bar 1.
    (lambda: talvex.RSI([1, 2, 1]), ([nan, 100.0, (5 / 6) * 100], [nan, 100.0, (11 / 12) * 100], [nan, 100.0, (23 / 24) * 100])),
    (lambda: talvex.RSI([7]), ([nan], [nan], [nan])),
    (lambda: talvex.RSI([]), ([], [], [])),
    # A NaN close spoils the moves of its bar and the next: the absolute average restarts, the
    # upward one carries on through the two zero moves.
    (lambda: talvex.RSI([1, 2, nan, 4, 5, 4], 2, 2, 2), ([nan, 100.0, nan, nan, 62.5, 31.25],) * 3),
])
def test_defined_values(call, expected):
    assert_all(call(), expected)


@pytest.mark.parametrize("call, exc, message", [
    (lambda: talvex.RSI([1, 2], 1), Exception, "参数N1,N2,N3均不能小于2"),
    (lambda: talvex.RSI([1, 2], 6, 0), Exception, "参数N1,N2,N3均不能小于2"),
    (lambda: talvex.RSI([1, 2], 6, 12, 1), Exception, "参数N1,N2,N3均不能小于2"),
    (lambda: talvex.RSI("not a number", 1), Exception, "参数N1,N2,N3均不能小于2"),
    (lambda: talvex.RSI([[1]], -1), OverflowError, "can't convert negative value to unsigned short"),
    (lambda: talvex.RSI(5.0), ValueError, "Buffer has wrong number of dimensions (expected 1, got 0)"),
    (lambda: talvex.CCI([[1]], [1], [1], 65536), OverflowError, "value too large to convert to unsigned short"),
    (lambda: talvex.KDJ([1], [1], [1], 9, 3, "x"), TypeError, "an integer is required"),
    (lambda: talvex.WR([1], [[1]], [1]), ValueError, "Buffer has wrong number of dimensions (expected 1, got 2)"),
    (lambda: talvex.WR([1, 2], [1, 2], [1]), ValueError, "LOW has 1 elements, fewer than the 2 bars of the call"),
    (lambda: talvex.KDJ([1, 2], [1], [1, 2]), ValueError, "HIGH has 1 elements, fewer than the 2 bars of the call"),
    (lambda: talvex.CCI([1, 2], [1, 2], [2]), ValueError, "LOW has 1 elements, fewer than the 2 bars of the call"),
    (lambda: talvex.MFI([1, 2], [1, 2], [1, 2], [1]), ValueError, "VOL has 1 elements, fewer than the 2 bars of the call"),
    # MFI takes N only after all four series.
    (lambda: talvex.MFI([1], [1], [1], [1], "x"), TypeError, "an integer is required"),
    (lambda: talvex.MFI([1], [1], [1], 5.0, "x"), ValueError, "Buffer has wrong number of dimensions (expected 1, got 0)"),
    (lambda: talvex.MFI([1], [1], [1], [1], 2 ** 31), OverflowError, None),
])
def test_errors(call, exc, message):
    assert_raises(call, exc, message)


def test_docstrings_and_defaults():
    assert talvex.WR.__doc__ == "求威廉指标的值，返回值为WR1,WR2,分别为N,N1周期的值"
    assert [f.__doc__ for f in (talvex.CCI, talvex.KDJ, talvex.MFI, talvex.RSI)] == [None] * 4
    assert [f.__defaults__ for f in (talvex.CCI, talvex.KDJ, talvex.WR, talvex.MFI, talvex.RSI)] == \
        [(14,), (9, 3, 3), (10, 6), (14,), (6, 12, 24)]


@pytest.mark.parametrize("seed", range(3))
def test_kernels_match_references(seed):
    rng = np.random.default_rng(100 + seed)
    c, h, l, v = random_bars(rng, 300)
    cl, hl, ll, vl = c.tolist(), h.tolist(), l.tolist(), v.tolist()
    for N in (0, 1, 2, 9, 14, 40):
        assert_all(talvex.CCI(c, h, l, N), slow.cci(cl, hl, ll, N))
        assert_all(talvex.KDJ(c, h, l, N, 3, 2), slow.kdj(cl, hl, ll, N, 3, 2))
        assert_all(talvex.WR(c, h, l, N, N // 2), slow.wr(cl, hl, ll, N, N // 2))
        assert_all(talvex.MFI(c, h, l, v, N), slow.mfi(cl, hl, ll, vl, N))
    for periods in ((2, 3, 5), (6, 12, 24), (100, 2, 400)):
        assert_all(talvex.RSI(c, *periods), slow.rsi(cl, *periods))


def test_mfi_without_nan_matches_reference():
    # Long runs of valid bars, where the window sums are formed lane by lane.
    rng = np.random.default_rng(5)
    c, h, l, v = random_bars(rng, 400, nan_share=0.0)
    c[rng.random(400) < 0.3] = 10.0  # ties: unchanged typical prices add to neither sum
    for N in (3, 14, 37, 399, 1000):
        assert_all(talvex.MFI(c, h, l, v, N), slow.mfi(c.tolist(), h.tolist(), l.tolist(), v.tolist(), N))
