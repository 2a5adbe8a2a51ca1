"""EMA, SMA, SUM, WMA, DMA and EXPMA: both paths, the NaN rules and the per-bar kernels."""
import math

import numpy as np
import pytest

import talvex
from support.bars import period_runs, periods, random_series
from support.bits import assert_bits
from support.errors import assert_raises
from support.references import div, sum_skip, trunc_i32, wrap32

nan, inf = math.nan, math.inf


@pytest.mark.parametrize("f, args, expected", [
    ("EMA", ([1, 2, 3], 3), [1, 1.5, 2.25]),
    ("EMA", ([1, 2, 3], [9, 3, 3]), [1, 1.5, 2.25]),
    ("EMA", ([1, 2, 3], [9, 3, 1]), [1, 1.5, 3]),
    ("EMA", ([1, nan, 3], 3), [1, nan, 3]),
    ("EMA", ([1, nan, 3], [3, 3, 3]), [1, nan, nan]),
    ("EMA", ([nan, 2, 4], 3), [nan, 2, 3]),
    ("EMA", ([1, 2, 3], [nan, nan, 3.9]), [1, nan, 2.25]),
    ("EMA", ([1, 2, 3], 3.9), [1, 1.5, 2.25]),
    ("SMA", ([3, 6, 9], 3), [3, 4, 17 / 3]),
    ("SMA", ([3, 6, 9], 3, 2), [3, 5, 23 / 3]),
    ("SMA", ([3, 6, 9], [0, 3, 3], 2), [3, 5, 23 / 3]),
    ("SMA", ([3, 6, 9], 0), [3, inf, -inf]),
    ("SMA", ([3, 6, 9], [3, nan, 3]), [3, nan, 17 / 3]),
    ("SUM", ([1, nan, 3], 2), [1, 1, 3]),
    ("SUM", ([1, nan, 3], [2, 2, 2]), [1, nan, nan]),
    ("SUM", ([1, nan, 3, nan, nan], 2), [1, 1, 3, 3, nan]),
    ("SUM", ([1, 2, 3], 0), [1, 3, 6]),
    ("SUM", ([1, 2, 3], [0, 0, 0]), [1, 3, 6]),
    ("SUM", ([1, 2, 3], [0, 9, 1]), [1, 3, 3]),
    ("SUM", ([1, 2, 3], 1), [1, 2, 3]),
    ("WMA", ([1, 2, 3], 2), [nan, 5 / 3, 8 / 3]),
    ("WMA", ([1, 2, 3], 1), [1, 2, 3]),
    ("WMA", ([1, 2, 3], 0), [nan, nan, nan]),
    ("WMA", ([1, 2, 3], nan), [nan, nan, nan]),
    ("WMA", ([1, 2, 3], 2.9), [nan, 5 / 3, 8 / 3]),
    ("WMA", ([1, 2, 3], [1, 2, 3]), [1, 5 / 3, 14 / 6]),
    ("DMA", ([1, 2, 3], 0.5), [1, 1.5, 2.25]),
    ("DMA", ([1, nan, 3], 1), [1, nan, 3]),
    ("DMA", ([1, 2, 3], 2), [1, 2, 3]),
    ("DMA", ([1, 2, 3], 0), [1, 1, 1]),
    ("DMA", ([1, 2, 3], -1), [1, 1, 1]),
    ("DMA", ([1, inf, 3], 0), [1, nan, nan]),
    ("DMA", ([1, 2, 3], [9, 2, -1]), [1, 2, 2]),
    ("DMA", ([1, nan, 3], [1, 1, 1]), [1, nan, nan]),
    ("DMA", ([1, 2, 3], nan), [1, nan, nan]),
])
def test_defined_values(f, args, expected):
    assert_bits(getattr(talvex, f)(*args), expected)


@pytest.mark.parametrize("f, args", [
    ("EMA", ([], 3)), ("EMA", ([], [])), ("SMA", ([], 3)), ("SMA", ([], [])), ("SUM", ([], 0)),
    ("SUM", ([], [])), ("WMA", ([], 2)), ("WMA", ([], [])), ("DMA", ([], 0.5)), ("DMA", ([], "x")),
])
def test_empty_series(f, args):
    out = getattr(talvex, f)(*args)
    assert out.dtype == np.float64 and out.shape == (0,)


def test_expma():
    x = random_series(np.random.default_rng(3), 500)
    e1, e2 = talvex.EXPMA(x)
    assert_bits(e1, talvex.EMA(x, 12))
    assert_bits(e2, talvex.EMA(x, 50))
    a, b = talvex.EXPMA(x, 65535, 0)
    assert_bits(a, talvex.EMA(x, 65535))
    assert_bits(b, talvex.EMA(x, 0))
    empty = talvex.EXPMA([])
    assert type(empty) is tuple and [e.shape for e in empty] == [(0,), (0,)]


@pytest.mark.parametrize("call, error, text", [
    (lambda: talvex.SMA("bad", 3, 65536), OverflowError, "value too large to convert to unsigned short"),
    (lambda: talvex.SMA([1.0], 3, -1), OverflowError, "can't convert negative value to unsigned short"),
    (lambda: talvex.EXPMA("bad", 65536), OverflowError, "value too large to convert to unsigned short"),
    (lambda: talvex.EXPMA("bad", 1, "x"), TypeError, "an integer is required"),
    (lambda: talvex.EMA(5.0, 3), ValueError, "Buffer has wrong number of dimensions (expected 1, got 0)"),
    (lambda: talvex.SUM([[1.0]], 3), ValueError, "Buffer has wrong number of dimensions (expected 1, got 2)"),
    (lambda: talvex.EMA([1.0], nan), ValueError, None),
    (lambda: talvex.SMA([1.0], inf), OverflowError, None),
    (lambda: talvex.SUM([1.0], 2 ** 31), OverflowError, None),
    (lambda: talvex.EMA([1.0], np.int64(3)), ValueError, "Buffer has wrong number of dimensions (expected 1, got 0)"),
    (lambda: talvex.WMA([1.0], np.int64(3)), ValueError, "Buffer has wrong number of dimensions (expected 1, got 0)"),
    (lambda: talvex.DMA([1.0], 10 ** 400), OverflowError, None),
    (lambda: talvex.SUM([1.0, 2.0], [nan, 1]), ValueError, None),
    (lambda: talvex.EMA([1.0, 2.0, 3.0], [3, 3]), ValueError, "SN has 2 elements, fewer than the 3 bars of the call"),
    (lambda: talvex.SMA([1.0, 2.0, 3.0], [3, 3]), ValueError, "N has 2 elements, fewer than the 3 bars of the call"),
    (lambda: talvex.SUM([1.0, 2.0], [3]), ValueError, "SN has 1 elements, fewer than the 2 bars of the call"),
    (lambda: talvex.WMA([1.0, 2.0], [3]), ValueError, "SN has 1 elements, fewer than the 2 bars of the call"),
    (lambda: talvex.DMA([1.0, 2.0], [0.5]), ValueError, "SN has 1 elements, fewer than the 2 bars of the call"),
])
def test_errors(call, error, text):
    assert_raises(call, error, text)


def test_scalar_kinds():
    x = [1.0, 4.0, 2.0, 8.0]
    assert_bits(talvex.EMA(x, True), talvex.EMA(x, 1))
    assert_bits(talvex.SUM(x, np.float64(2.0)), talvex.SUM(x, 2))
    assert_bits(talvex.WMA(x, True), x)
    assert_bits(talvex.DMA(x, np.float64(0.25)), talvex.DMA(x, 0.25))
    assert_bits(talvex.SUM(x, [2, 2, 2, 2, 9]), talvex.SUM(x, [2, 2, 2, 2]))  # only n values read


# ---- slow references, written plainly from the rules -------------------------------------------

def slow_recursive_series(v, q, make_step):
    n = len(v)
    out = [0.0] * n
    if n:
        out[0] = v[0]
    for i in range(1, n):
        if math.isnan(q[i]):
            out[i] = nan
            continue
        step = make_step(trunc_i32(q[i]))
        e = v[0]
        for k in range(1, i):
            e = step(e, v[k])
        out[i] = step(e, v[i])
    return out


def ema_step(p):
    a, b = float(wrap32(p - 1)), float(wrap32(p + 1))
    return lambda e, x: div(a * e + (x + x), b)


def sma_step(M):
    def make(p):
        w, m, d = float(wrap32(p - M)), float(M), float(p)
        return lambda e, x: div(w * e + m * x, d)
    return make


def slow_sum_series(v, p):
    out = []
    for i in range(len(v)):
        s = 0.0
        for k in range(0 if p[i] <= 0 else max(0, i - p[i] + 1), i + 1):
            s += v[k]
        out.append(s)
    return out


def slow_wma(v, q):
    out = []
    for i in range(len(v)):
        p = trunc_i32(q[i])
        if p <= 0:
            out.append(nan)
        elif p == 1:
            out.append(v[i])
        elif i - p + 1 < 0:
            out.append(nan)
        else:
            s = 0.0
            for k in range(p):
                s += float(k + 1) * v[i - p + 1 + k]
            out.append(s / float(p * (p + 1) // 2))
    return out


def slow_dma(v, a):
    n = len(v)
    out = [0.0] * n
    if n:
        out[0] = v[0]
    for i in range(1, n):
        f = a[i]
        f = 0.0 if f < 0 else 1.0 if f > 1 else f
        out[i] = (1 - f) * out[i - 1] + f * v[i]
    return out


FLOAT_PERIODS = [nan, -3.0, -1.0, 0.0, 0.5, 1.0, 1.9, 2.0, 3.0, 5.7, 9.0, 20.0, 1e12, inf, -inf]


@pytest.mark.parametrize("seed", range(4))
def test_ema_sma_per_bar_against_slow(seed):
    rng = np.random.default_rng(seed)
    x = random_series(rng, 150, nan_share=0.01 if seed % 2 else 0.0, inf_share=0.005)
    q = periods(rng, len(x), FLOAT_PERIODS)
    assert_bits(talvex.EMA(x, q), slow_recursive_series(x.tolist(), q.tolist(), ema_step))
    for M in (1, 3):
        assert_bits(talvex.SMA(x, q, M), slow_recursive_series(x.tolist(), q.tolist(), sma_step(M)))
    # A constant per-bar period equals the constant-period kernel until the first NaN.
    clean = np.abs(rng.normal(10, 2, 300))
    assert_bits(talvex.EMA(clean, np.full(300, 7.0)), talvex.EMA(clean, 7))
    assert_bits(talvex.SMA(clean, np.full(300, 7.0), 2), talvex.SMA(clean, 7, 2))


@pytest.mark.parametrize("seed", range(4))
def test_sum_against_slow(seed):
    rng = np.random.default_rng(seed)
    x = random_series(rng, 400, nan_share=0.3 if seed == 3 else 0.1)
    for P in (-2, 0, 1, 2, 5, 23, 399, 400, 1000):
        assert_bits(talvex.SUM(x, P), sum_skip(x.tolist(), P))
    p = periods(rng, len(x), [-5, 0, 1, 2, 3, 8, 17, 40, 500]).astype(np.int32)
    assert_bits(talvex.SUM(x, p), slow_sum_series(x.tolist(), [int(k) for k in p]))


def whole_numbers(rng, n, P, where=None, value=None):
    """Volumes-like whole numbers as large as a running sum of P of them may be while it stays
    exact, with one value set at bar `where`."""
    bound = math.floor(2.0 ** 52 / (P + 2))
    x = rng.choice([-1.0, 1.0], n) * rng.integers(0, bound, n, endpoint=True).astype(np.float64)
    x[rng.random(n) < 0.05] = bound
    if where is not None:
        x[where] = {"bound+1": bound + 1.0, "-bound": -float(bound)}.get(value, value)
    return x


# Long series (several chunks of thousands of bars), so that a value that makes one chunk's
# windows inexact leaves the chunks around it on the running sum.
@pytest.mark.parametrize("value", [None, "bound+1", "-bound", nan, inf, -inf, 0.1, -0.0, 2.0 ** 53])
@pytest.mark.parametrize("P", [2, 3, 20, 61])
def test_sum_of_whole_numbers_has_the_fresh_bits(value, P):
    rng = np.random.default_rng(P)
    n = 9000
    x = whole_numbers(rng, n, P, where=4100 + P, value=value)
    assert_bits(talvex.SUM(x, P), sum_skip(x.tolist(), P))


# The running sum tests each value as it reads it, a block of 256 bars at a time, eight bars a step:
# a value that is not whole within its bound (2^49 at most) in the first, middle or last bar of a
# block, or in a short last stretch, leaves that block to the fresh sums and the next chunk may run
# again. Small periods hold the values to 2^49, below exact_bound(P).
@pytest.mark.parametrize("value", ["bound", "bound+1", 0.5, 5e-324, -0.0, nan, inf, -inf])
@pytest.mark.parametrize("n, where", [(9, 8), (15, 3), (300, 20 + 0), (300, 20 + 255), (300, 20 + 256),
                                      (300, 299), (5000, 20 + 4096 + 7)])
@pytest.mark.parametrize("P", [2, 5, 20])
def test_sum_running_sum_leaves_a_block_for_a_value(value, n, where, P):
    rng = np.random.default_rng(n + P)
    bound = min(2 ** 49, math.floor(2.0 ** 52 / (P + 2)))
    x = rng.choice([-1.0, 1.0], n) * rng.integers(0, bound, n, endpoint=True).astype(np.float64)
    x[rng.random(n) < 0.1] = bound
    x[rng.random(n) < 0.05] = 0.0
    x[min(where, n - 1)] = {"bound": -float(bound), "bound+1": bound + 1.0}.get(value, value)
    assert_bits(talvex.SUM(x, P), sum_skip(x.tolist(), P))
    x[: n // 2] = 0.0  # zero sums of a running stretch
    assert_bits(talvex.SUM(x, P), sum_skip(x.tolist(), P))


@pytest.mark.parametrize("P", [2, 5, 20, 37])
def test_sum_signs_of_zero_and_windows_without_values(P):
    # Zero sums of whole numbers (a window of -0.0 alone keeps the sign), windows of NaN and -0.0
    # only (-0.0 once a value is valid, NaN before), and inf - inf that restarts the sum.
    rng = np.random.default_rng(P)
    n = 5000
    exact = rng.choice([0.0, -0.0, 1.0, -1.0], n, p=[0.3, 0.6, 0.05, 0.05])
    exact[:40] = -0.0
    assert_bits(talvex.SUM(exact, P), sum_skip(exact.tolist(), P))
    fresh = rng.choice([-0.0, nan, 0.0, 1.5, inf, -inf], n, p=[0.45, 0.45, 0.04, 0.02, 0.02, 0.02])
    fresh[100:300] = nan
    assert_bits(talvex.SUM(fresh, P), sum_skip(fresh.tolist(), P))


@pytest.mark.parametrize("seed", range(4))
def test_wma_dma_against_slow(seed):
    rng = np.random.default_rng(seed)
    x = random_series(rng, 400)
    for q in (2, 3.5, 8, 21, 399, 400, 401):
        assert_bits(talvex.WMA(x, q), slow_wma(x.tolist(), [float(q)] * len(x)))
    q = periods(rng, len(x), FLOAT_PERIODS + [4.0, 4.2, 30.0])
    assert_bits(talvex.WMA(x, q), slow_wma(x.tolist(), q.tolist()))
    clean = rng.normal(10, 2, 400)
    clean[rng.random(400) < 0.01] = inf
    a = rng.choice([nan, -0.5, 0.0, 0.1, 0.5, 1.0, 1.5], 400) if seed else rng.random(400)
    assert_bits(talvex.DMA(clean, a), slow_dma(clean.tolist(), a.tolist()))
    for f in (0.2, 0.0, -1.0):
        assert_bits(talvex.DMA(clean, f), slow_dma(clean.tolist(), [max(f, 0.0)] * 400))


# Runs of one period are summed group by group of neighbouring windows: every tail length, a run
# longer than the look-ahead stretch, equal lengths from different values, windows longer than n.
@pytest.mark.parametrize("n", [3, 31, 2600])
def test_sum_wma_runs_of_equal_periods(n):
    rng = np.random.default_rng(n)
    x = random_series(rng, n, nan_share=0.01, inf_share=0.003)
    p = period_runs(rng, n, [-1, 0, 1, 2, 3, 20, 33, 300, 5000], lead=[(20, 1100), (0, 50), (2, 40)])
    p = p.astype(np.int32)
    assert_bits(talvex.SUM(x, p), slow_sum_series(x.tolist(), p.tolist()))
    q = period_runs(rng, n, [nan, 0.5, 1.0, 1.9, 2.0, 3.0, 20.0, 20.9, 33.0, 300.0, 5000.0, inf],
                    lead=[(20.0, 500), (20.9, 600), (2.5, 40)])
    assert_bits(talvex.WMA(x, q), slow_wma(x.tolist(), q.tolist()))
    for P in (2, 3, 20, 33):
        assert_bits(talvex.WMA(x, P), slow_wma(x.tolist(), [float(P)] * n))
