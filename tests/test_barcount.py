"""Bar counting: BARSLAST, BARSCOUNT, BARSLASTCOUNT, BARSSINCEN, LLVBARS, HHVBARS, SUMBARS."""
import math
import threading

import numpy as np
import pytest

import talvex
from support.bars import random_series
from support.bits import assert_bits
from support.errors import DIMS, assert_raises

nan, inf = math.nan, math.inf


# ---- slow references, written plainly from each rule ------------------------------------------

def truth(v):
    return not (v != v) and v != 0


def ref_barssincen(s, N):
    out = []
    for i in range(len(s)):
        r = nan
        for k in range(max(0, i - N + 1), i + 1):
            if truth(s[k]):
                r = float(i - k)
                break
        out.append(r)
    return out


def ref_extreme_bars(s, N, lower):
    x = np.nan_to_num(np.array(s, dtype=np.float64)).tolist()
    out = []
    for j in range(len(x)):
        start = max(0, j - N + 1) if N > 0 else 0
        best, at = x[start], start
        for k in range(start + 1, j + 1):
            if (x[k] < best) if lower else (x[k] > best):
                best, at = x[k], k
        out.append(float(j - at))
    return out


def ref_sumbars(x, targets):
    out = []
    for i in range(len(x)):
        total, c = 0.0, 0
        for k in range(i, -1, -1):
            total = total + x[k]
            c += 1
            if total >= targets[i]:
                break
        out.append(min(c, i))
    return out


# ---- the defined numbers ------------------------------------------------------------------------

CASES = [
    ("BARSLAST", ([0, 1, 0, 0, 1, 0],), [nan, 0, 1, 2, 0, 1]),
    ("BARSLAST", ([0, 0, nan],), [nan, nan, nan]),
    ("BARSLAST", ([nan, 1, nan],), [nan, 0, 1]),
    ("BARSCOUNT", ([nan, nan, 5, nan, 7],), [nan, nan, 0, 1, 2]),
    ("BARSCOUNT", ([nan, nan],), [nan, nan]),
    ("BARSLASTCOUNT", ([1, 1, 0, 1, 1, 1],), [1, 2, 0, 1, 2, 3]),
    ("BARSLASTCOUNT", ([nan, inf, -1],), [0, 1, 2]),
    ("BARSSINCEN", ([0, 1, 0, 1, 0], 3), [nan, 0, 1, 2, 1]),
    ("BARSSINCEN", ([0, 1, 0, 1, 0], 0), [nan] * 5),
    ("BARSSINCEN", ([0, 1, 0, 1, 0], 1), [nan, 0, nan, 0, nan]),
    ("LLVBARS", ([3, 1, 2, 1, 5], 3), [0, 0, 1, 2, 1]),
    ("HHVBARS", ([1, 3, 3, 2], 0), [0, 0, 1, 2]),
    ("LLVBARS", ([2, nan, 1], 0), [0, 0, 1]),
    ("LLVBARS", ([2, 1, 3], 1), [0, 0, 0]),
    ("HHVBARS", ([inf, 1e308, 2], 3), [0, 1, 2]),
    ("LLVBARS", ([-inf, -1e308, 0.0, -0.0], -5), [0, 1, 2, 3]),
    ("SUMBARS", ([1, 2, 3, 4], 5), [0, 1, 2, 2]),
    ("SUMBARS", ([5, 5, 5], 5), [0, 1, 1]),
    ("SUMBARS", ([1, 1, 1], 100), [0, 1, 2]),
    ("SUMBARS", ([1, 1, 1], 3), [0, 1, 2]),
    ("SUMBARS", ([1, nan, 2, 2], 3), [0, 1, 2, 2]),
    ("SUMBARS", ([1, 2, 3], [1, nan, 3]), [0, 1, 1]),
]


@pytest.mark.parametrize("name,args,expected", CASES)
def test_defined_numbers(name, args, expected):
    out = getattr(talvex, name)(*args)
    kind = np.int32 if name == "SUMBARS" else np.float64
    assert out.dtype == kind
    assert_bits(out, np.array(expected, dtype=kind))


@pytest.mark.parametrize("name,args", [
    ("BARSLAST", ([],)), ("BARSCOUNT", ([],)), ("BARSLASTCOUNT", ([],)), ("BARSSINCEN", ([], 3)),
    ("LLVBARS", ([], 3)), ("HHVBARS", ([], 0)), ("SUMBARS", ([], 3)), ("SUMBARS", ([], [[1]])),
])
def test_empty_inputs(name, args):
    out = getattr(talvex, name)(*args)
    assert out.shape == (0,) and out.dtype == (np.int32 if name == "SUMBARS" else np.float64)


NOT_ARRAY = r"^Cannot convert numpy\.(bool_?|float64) to numpy\.ndarray$"


@pytest.mark.parametrize("name,args,exc,message", [
    ("BARSSINCEN", ([[1]], -1), OverflowError, "can't convert negative value to unsigned short"),
    ("BARSSINCEN", ([1], 65536), OverflowError, "value too large to convert to unsigned short"),
    ("BARSSINCEN", ([1], "3"), TypeError, "an integer is required"),
    ("LLVBARS", ([[1]], 40000), OverflowError, "value too large to convert to short"),
    ("HHVBARS", ([1], -40000), OverflowError, "value too large to convert to short"),
    ("HHVBARS", ([1], None), TypeError, "an integer is required"),
    ("BARSCOUNT", (5.0,), ValueError, DIMS.format(0)),
    ("BARSCOUNT", ([[1, 2]],), ValueError, DIMS.format(2)),
    ("SUMBARS", (5.0, 1), ValueError, DIMS.format(0)),
    ("SUMBARS", ([1, 2], np.int64(3)), ValueError, DIMS.format(0)),
    ("SUMBARS", ([1, 2], [[3, 3]]), ValueError, DIMS.format(2)),
    ("BARSLAST", ([[1, 0]],), ValueError, DIMS.format(2)),
    ("LLVBARS", ([[1, 0]], 2), ValueError, DIMS.format(2)),
    ("SUMBARS", ([1, 2, 3], [1, 2]), ValueError, "SN has 2 elements, fewer than the 3 bars of the call"),
])
def test_errors(name, args, exc, message):
    assert_raises(lambda: getattr(talvex, name)(*args), exc, message)


@pytest.mark.parametrize("name,extra", [("BARSLAST", ()), ("BARSLASTCOUNT", ()), ("BARSSINCEN", (2,)),
                                        ("LLVBARS", (2,)), ("HHVBARS", (2,))])
def test_numbers_where_a_series_is_cleaned_first(name, extra):
    with pytest.raises(TypeError, match=NOT_ARRAY):
        getattr(talvex, name)(3.0, *extra)


# ---- bit-for-bit against the references -----------------------------------------------------------

N_BARS = 41


def test_barssincen_against_reference(rng):
    s = rng.choice(np.array([0.0, 0.0, 0.0, 1.0, nan, -0.0, inf]), N_BARS)
    for N in list(range(0, N_BARS + 4)) + [65535]:
        assert_bits(talvex.BARSSINCEN(s, N), ref_barssincen(s, N))


@pytest.mark.parametrize("N", [1, 2, 5, 1023, 1024, 1025, 2999, 3000, 65535])
def test_barssincen_long_series(rng, N):
    # Long gaps between true bars and windows that span the kernel's chunks of bars; the values
    # tested as they are read (a float64 array) and as a converted condition (a list).
    s = rng.choice(np.array([0.0, nan, -0.0, 1.0, inf]), 3000, p=[0.6, 0.2, 0.18, 0.01, 0.01])
    s[1500:2600] = 0.0
    want = ref_barssincen(s, N)
    assert_bits(talvex.BARSSINCEN(s, N), want)
    assert_bits(talvex.BARSSINCEN(s.tolist(), N), want)


@pytest.mark.parametrize("name,lower", [("LLVBARS", True), ("HHVBARS", False)])
def test_extreme_bars_against_reference(rng, name, lower):
    f = getattr(talvex, name)
    for ties in (True, False):
        x = random_series(rng, N_BARS, nan_share=0.15, ties=ties)
        x[rng.random(N_BARS) < 0.3] = 10.0  # many equal extremes: the earliest must win
        for N in list(range(-3, N_BARS + 4)) + [32767, -32768]:
            assert_bits(f(x, N), ref_extreme_bars(x, N, lower))


@pytest.mark.parametrize("N", [2, 7, 64, 599, 600, 601])
def test_extreme_bars_long_series(rng, N):
    x = np.round(rng.normal(10.0, 1.0, 600), 0)  # few distinct values: ties everywhere
    x[::11] = nan
    assert_bits(talvex.LLVBARS(x, N), ref_extreme_bars(x, N, True))
    assert_bits(talvex.HHVBARS(x, N), ref_extreme_bars(x, N, False))


def first_extreme_bars(s, N, lower):
    """The definition for windows of N > 0 bars at numpy speed: numpy's argmin and argmax give the
    first of equal extremes, as the strict forward scan does."""
    x = np.nan_to_num(np.array(s, dtype=np.float64))
    padded = np.concatenate([np.full(N - 1, x[0]), x])  # a partial window starts at bar 0
    w = np.lib.stride_tricks.sliding_window_view(padded, N)
    at = (w.argmin(axis=1) if lower else w.argmax(axis=1)) + np.arange(len(x)) - (N - 1)
    return (np.arange(len(x)) - np.maximum(at, 0)).astype(np.float64)


# Window lengths on both sides of the vector width and of the lanes' chunks (256 windows a lane up
# to 64 bars, 1024 up to 128, 8N beyond), series from one window to past two chunks of four lanes,
# so that the lanes share windows (counts not a multiple of four) and the last block is partial.
@pytest.mark.parametrize("N,most", [(2, 256), (3, 256), (4, 256), (5, 256), (20, 256), (64, 256), (65, 1024),
                                    (128, 1024), (129, 8 * 129), (250, 8 * 250)])
def test_extreme_bars_across_lanes_and_chunks(rng, N, most):
    big = np.finfo(np.float64).max
    for n in sorted({N, N + 1, N + 3, N + 4, N + 7, 2 * N + 5, 4 * most + N - 2, 4 * most + N - 1,
                     4 * most + N, 4 * most + N + 3, 8 * most + N + 6}):
        x = np.round(rng.normal(0.0, 1.5, n), 0)  # few distinct values: ties everywhere, -0.0 among them
        x[rng.random(n) < 0.05] = nan
        x[rng.random(n) < 0.02] = inf
        x[rng.random(n) < 0.02] = -inf
        x[rng.random(n) < 0.02] = big
        x[rng.random(n) < 0.02] = -big
        for lower in (True, False):
            f = talvex.LLVBARS if lower else talvex.HHVBARS
            assert_bits(f(x, N), first_extreme_bars(x, N, lower))
            walk = np.cumsum(rng.normal(0.0, 1.0, n))  # prices: the extreme moves, rarely ties
            assert_bits(f(walk, N), first_extreme_bars(walk, N, lower))


# A long series takes 1024 windows a lane also for windows up to 64 bars (from 16,384 windows on).
@pytest.mark.parametrize("N", [2, 5, 64])
def test_extreme_bars_long_series_in_longer_lanes(rng, N):
    for W in (16383, 16384, 16385, 16388, 20000):
        x = np.round(rng.normal(0.0, 1.5, W + N - 1), 0)
        x[rng.random(len(x)) < 0.05] = nan
        for lower in (True, False):
            f = talvex.LLVBARS if lower else talvex.HHVBARS
            assert_bits(f(x, N), first_extreme_bars(x, N, lower))


@pytest.mark.parametrize("N", [0, 1, 2, 3, 8, 61])
def test_extreme_bars_clean_infinities_and_nan_as_they_read(rng, N):
    # Read in place from the caller's array, the values are cleaned bar by bar: +inf ties with the
    # largest finite value, -inf with the most negative one, NaN with 0.0 (and -0.0).
    big = np.finfo(np.float64).max
    x = rng.choice(np.array([inf, big, -inf, -big, nan, 0.0, -0.0, 1.0]), 300)
    for name, lower in (("LLVBARS", True), ("HHVBARS", False)):
        assert_bits(getattr(talvex, name)(x, N), ref_extreme_bars(x, N, lower))
        assert_bits(getattr(talvex, name)(x.tolist(), N), ref_extreme_bars(x, N, lower))


def test_barslast_and_barslastcount_against_reference(rng):
    s = rng.choice(np.array([0.0, 1.0, nan, 2.0]), N_BARS)
    last, run, since, length = [], [], nan, 0
    for v in s:
        since = 0.0 if truth(v) else since + 1.0
        length = length + 1 if truth(v) else 0
        last.append(since)
        run.append(float(length))
    assert_bits(talvex.BARSLAST(s), last)
    assert_bits(talvex.BARSLASTCOUNT(s), run)


def test_sumbars_against_reference(rng):
    x = np.round(rng.uniform(-1.0, 3.0, N_BARS), 1)
    x[rng.random(N_BARS) < 0.08] = nan
    x[3], x[20] = inf, -inf  # a NaN sum from opposite infinities
    for target in (0.0, 0.3, 1.0, 2.5, 7.0, 100.0, -inf, inf, nan, -1.0):
        assert_bits(talvex.SUMBARS(x, target), ref_sumbars(x, [target] * N_BARS))
    targets = rng.uniform(-1.0, 10.0, N_BARS)
    targets[::7] = nan
    assert_bits(talvex.SUMBARS(x, targets), ref_sumbars(x, targets))


# Eight bars are summed side by side: every length around that, lanes of one vector that reach their
# targets after different counts, never, on a NaN, or only by adding bar 0; targets met exactly.
@pytest.mark.parametrize("n", [1, 7, 8, 9, 15, 16, 17, 23, 130])
def test_sumbars_side_by_side_lanes(n):
    rng = np.random.default_rng(n)
    x = rng.integers(-1, 4, n).astype(np.float64)
    x[rng.random(n) < 0.03] = nan
    targets = rng.choice([1.0, 2.0, 5.0, 9.0, 40.0, 1e9, -0.0, nan, -inf], n)
    assert_bits(talvex.SUMBARS(x, targets), ref_sumbars(x, targets))
    for target in (3.0, 60.0):
        assert_bits(talvex.SUMBARS(x, target), ref_sumbars(x, [target] * n))


def test_sumbars_runs_without_the_lock():
    x = np.ones(3000)
    results = []
    threads = [threading.Thread(target=lambda: results.append(talvex.SUMBARS(x, 1e9))) for _ in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert all(np.array_equal(r, np.arange(3000, dtype=np.int32)) for r in results)


def test_sumbars_long_series_against_reference(rng):
    x = np.round(rng.uniform(0.0, 2.0, 403), 1)
    x[rng.random(403) < 0.01] = nan
    targets = rng.uniform(0.0, 30.0, 403)
    assert_bits(talvex.SUMBARS(x, targets), ref_sumbars(x, targets))
    assert_bits(talvex.SUMBARS(x, 12.5), ref_sumbars(x, [12.5] * 403))
