"""ATR, BOLL, BOLL_M, KTN and TAQ: defined values, errors and the slow references."""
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
    (lambda: talvex.ATR([10, 12], [11, 13], [9, 11.5], 2), ([2, 3], [nan, 2.5])),
    (lambda: talvex.ATR([10, 12], [11, 13], [9, 11.5], 1), ([2, 3], [2, 3])),
    (lambda: talvex.ATR([10, 12], [11, 13], [9, 11.5], 0), ([2, 3], [nan, nan])),
    (lambda: talvex.ATR([10, 12], [11, 13], [9, 11.5], -3), ([2, 3], [nan, nan])),
    (lambda: talvex.ATR([10, 12], [11, 13], [9, 11.5], 3), ([2, 3], [nan, nan])),
    # A NaN previous close leaves high - low; a NaN high makes the range NaN.
    (lambda: talvex.ATR([nan, 12, 1], [11, 13, nan], [9, 11.5, 1]), ([2, 1.5, nan], [nan] * 3)),
    (lambda: talvex.ATR([], [], []), ([], [])),
    (lambda: talvex.BOLL([5.0] * 5, 3), ([nan, nan, 5, 5, 5],) * 3),
    (lambda: talvex.BOLL([1, 2, 3], 5), ([nan] * 3,) * 3),
    (lambda: talvex.BOLL([1, 2, 3], 2.9), ([nan, 1.5 + math.sqrt(0.5) * 2, 2.5 + math.sqrt(0.5) * 2],
                                            [nan, 1.5, 2.5], [nan, 1.5 - math.sqrt(0.5) * 2, 2.5 - math.sqrt(0.5) * 2])),
    (lambda: talvex.BOLL([], 20), ([], [], [])),
    (lambda: talvex.BOLL_M([1, 2, 3, 4, 5], 2),
     ([nan, nan, nan, 3.5, 4.5], [nan, nan, 1.5, 2.5, 3.5], [nan, nan, nan, 1.5, 2.5])),
    (lambda: talvex.BOLL_M([], 2), ([], [], [])),
    (lambda: talvex.KTN([], [[1]], "x"), ([], [], [])),
    (lambda: talvex.KTN([3, 6], [3, 6], [3, 6], 3, 0), ([nan, nan], [3, 4.5], [nan, nan])),
    (lambda: talvex.KTN([3, 6], [4, 7], [2, 5], 3, 1), ([7, 12.5], [3, 4.5], [-1, -3.5])),
    (lambda: talvex.TAQ([5, nan, 3], [1, 1, 1], 3), ([nan, nan, 3], [nan, nan, 2], [nan, nan, 1])),
    (lambda: talvex.TAQ([5, 1, 3], [2, nan, 1], 2), ([nan, 5, 3], [nan, nan, 2], [nan, nan, 1])),
    (lambda: talvex.TAQ([1, 2], [0, 1], 0), ([-inf, -inf], [nan, nan], [inf, inf])),
    (lambda: talvex.TAQ([1, nan], [0, 1], 1), ([1, nan], [0.5, nan], [0, 1])),
    (lambda: talvex.TAQ([], [[1]]), ([], [], [])),
    # The latest of equal extremes wins, so the sign of a zero follows the newest one.
    (lambda: talvex.TAQ([0.0, -0.0, 0.0, -0.0], [-0.0, 0.0, -0.0, 0.0], 2),
     ([nan, -0.0, 0.0, -0.0], [nan, 0.0, 0.0, 0.0], [nan, 0.0, -0.0, 0.0])),
])
def test_defined_values(call, expected):
    assert_all(call(), expected)


@pytest.mark.parametrize("call, exc, message", [
    (lambda: talvex.ATR([1, 2], [1], [1, 2]), Exception, "CLOSE,HIGH,LOW必须有相同的shape！"),
    (lambda: talvex.ATR([1, 2], [1, 2], [1, 2, 3]), Exception, "CLOSE,HIGH,LOW必须有相同的shape！"),
    (lambda: talvex.ATR([1], [1], [[1]]), ValueError, "Buffer has wrong number of dimensions (expected 1, got 2)"),
    (lambda: talvex.ATR([[1]], [1], [1], "x"), TypeError, "an integer is required"),
    (lambda: talvex.BOLL([1, 2], 1), Exception, "N取值范围:2-999"),
    (lambda: talvex.BOLL([1, 2], 1000), Exception, "N取值范围:2-999"),
    (lambda: talvex.BOLL([1, 2], True), Exception, "N取值范围:2-999"),
    (lambda: talvex.BOLL_M([], 0), Exception, "N取值范围:2-999"),
    # BOLL takes its period after CLOSE: CLOSE's error comes first.
    (lambda: talvex.BOLL(5.0, "x"), ValueError, "Buffer has wrong number of dimensions (expected 1, got 0)"),
    (lambda: talvex.BOLL_M([1.0], "x"), TypeError, "an integer is required"),
    (lambda: talvex.BOLL([1.0], 2 ** 31), OverflowError, None),
    (lambda: talvex.KTN([[1]], [1], [1], 65536), OverflowError, "value too large to convert to unsigned short"),
    (lambda: talvex.KTN([1], [1], [1], 3, -1), OverflowError, "can't convert negative value to unsigned short"),
    (lambda: talvex.KTN([1, 2], [1], [1, 2]), ValueError, "HIGH has 1 elements, fewer than the 2 bars of the call"),
    (lambda: talvex.KTN([1, 2], [1, 2], [1]), ValueError, "LOW has 1 elements, fewer than the 2 bars of the call"),
    (lambda: talvex.TAQ([1, 2], [1]), ValueError, "LOW has 1 elements, fewer than the 2 bars of the call"),
    (lambda: talvex.TAQ([1], 5.0), ValueError, "Buffer has wrong number of dimensions (expected 1, got 0)"),
    (lambda: talvex.TAQ([[1]], [1], -1), OverflowError, "can't convert negative value to unsigned short"),
])
def test_errors(call, exc, message):
    assert_raises(call, exc, message)


def test_longer_further_series_are_read_up_to_the_bar_count():
    assert_all(talvex.TAQ([1, 2], [0, 1, -5], 1), ([1, 2], [0.5, 1.5], [0, 1]))


def test_docstrings_and_defaults():
    assert talvex.BOLL.__doc__ == "计算收盘价的布林带,N取值2-999\n    返回值为(UB,MID,LB)元组"
    assert talvex.BOLL_M.__doc__ == "计算收盘价的布林带(传统),N取值2-999\n    返回值为(UB,MID,LB)元组"
    assert [f.__doc__ for f in (talvex.ATR, talvex.KTN, talvex.TAQ)] == [None] * 3
    assert [f.__defaults__ for f in (talvex.ATR, talvex.BOLL, talvex.BOLL_M, talvex.KTN, talvex.TAQ)] == \
        [(20,), (20,), (20,), (20, 10), (20,)]


@pytest.mark.parametrize("seed", range(3))
def test_kernels_match_references(seed):
    rng = np.random.default_rng(seed)
    c, h, l, _ = random_bars(rng, 300)
    cl, hl, ll = c.tolist(), h.tolist(), l.tolist()
    for N in (1, 2, 5, 20):
        assert_all(talvex.ATR(c, h, l, N), slow.atr(cl, hl, ll, N))
        assert_all(talvex.TAQ(h, l, N), slow.taq(hl, ll, N))
        assert_all(talvex.KTN(c, h, l, N, N // 2), slow.ktn(cl, hl, ll, N, N // 2))
    assert_all(talvex.TAQ(h, l, 0), slow.taq(hl, ll, 0))
    for N in (2, 3, 20, 999):
        assert_all(talvex.BOLL(c, N), slow.boll(cl, N))
        assert_all(talvex.BOLL_M(c, N), slow.boll_m(cl, N))


def test_taq_window_after_nan_runs():
    # Long windows over runs of NaN and ties: only values after the window's last NaN count.
    rng = np.random.default_rng(7)
    h = np.round(rng.normal(0, 1, 500), 0)
    h[rng.random(500) < 0.2] = nan
    h[100:130] = nan
    l = -h[::-1].copy()
    for N in (3, 17, 64, 600):
        assert_all(talvex.TAQ(h, l, N), slow.taq(h.tolist(), l.tolist(), N))


def scan_taq(high, low, N):
    """The defined scan of every window at once: step k compares all windows' k-th bars."""
    n = len(high)
    up, down = np.full(n, nan), np.full(n, nan)
    if N == 0:
        up[:], down[:] = -inf, inf
    elif N <= n:
        hw = np.lib.stride_tricks.sliding_window_view(high, N)
        lw = np.lib.stride_tricks.sliding_window_view(low, N)
        hi, lo = np.full(len(hw), -inf), np.full(len(lw), inf)
        for k in range(N):
            hi = np.where(hi > hw[:, k], hi, hw[:, k])
            lo = np.where(lo < lw[:, k], lo, lw[:, k])
        up[N - 1:], down[N - 1:] = hi, lo
    with np.errstate(invalid="ignore"):
        return up, (down + up) * 0.5, down


def taq_inputs(kind, rng, n, N):
    h = rng.normal(0.0, 1.0, n)
    if kind == "signed zeros":  # ties everywhere, the latest decides the sign
        h = rng.choice([-1.0, -0.0, 0.0, 1.0], n)
    elif kind == "single NaNs":  # around the first bars and the 512-bar steps of the windows' ends
        h = np.round(h, 1)
        for p in (0, N - 2, N - 1, N, N + 510, N + 511, N + 512, 2 * N + 3, n - 1):
            if 0 <= p < n:
                h[p] = nan
    elif kind == "NaN runs and infinities":
        h = np.round(h, 0)
        h[rng.random(n) < 0.03] = nan
        h[rng.random(n) < 0.02] = inf
        h[rng.random(n) < 0.02] = -inf
        h[300:300 + N + 2] = nan
    return h, -h[::-1].copy()


@pytest.mark.parametrize("N", [2, 3, 4, 5, 19, 20, 35, 36, 37, 64, 513, 700])
@pytest.mark.parametrize("kind", ["plain", "signed zeros", "single NaNs", "NaN runs and infinities"])
def test_taq_matches_the_scan(kind, N):
    # Every window length path, the chunk steps, ties and NaN resets anywhere in a window.
    rng = np.random.default_rng(N)
    h, l = taq_inputs(kind, rng, 1700, N)
    assert_all(talvex.TAQ(h, l, N), scan_taq(h, l, N))
    assert_all(talvex.TAQ(h[:N + 5], l[:N + 5], N), scan_taq(h[:N + 5], l[:N + 5], N))


@pytest.mark.parametrize("n", [0, 1, 5, 19, 20, 21, 23])
def test_taq_windows_longer_than_the_series(n):
    rng = np.random.default_rng(n)
    h = rng.normal(0.0, 1.0, n)
    h[n // 2:n // 2 + 1] = nan
    for N in (n - 1, n, n + 1, 65535):
        if N >= 0:
            assert_all(talvex.TAQ(h, -h, N), scan_taq(h, -h, N))


@pytest.mark.parametrize("nan_share", [0.0, 0.002, 0.05])
@pytest.mark.parametrize("N", [2, 3, 17, 20, 300, 999])
def test_long_series_match_references(nan_share, N):
    # Series long enough for many groups and chunks of bars; a few NaNs and infinities make the
    # running sums restart in the middle of them.
    rng = np.random.default_rng(N)
    c, h, l, _ = random_bars(rng, 1100, nan_share=nan_share)
    if nan_share == 0.0:
        c = np.round(10.0 + np.cumsum(rng.normal(0.0, 0.1, 1100)), 2)
        h, l = c + 0.5, c - np.round(rng.random(1100), 2)
    cl, hl, ll = c.tolist(), h.tolist(), l.tolist()
    assert_all(talvex.ATR(c, h, l, N), slow.atr(cl, hl, ll, N))
    assert_all(talvex.BOLL(c, N), slow.boll(cl, N))
    assert_all(talvex.BOLL_M(c, N), slow.boll_m(cl, N))
    for n in (N - 1, N, N + 1, N + 17):  # the first windows end at or past the last bar
        assert_all(talvex.ATR(c[:n], h[:n], l[:n], N), slow.atr(cl[:n], hl[:n], ll[:n], N))
        assert_all(talvex.BOLL(c[:n], N), slow.boll(cl[:n], N))
        assert_all(talvex.BOLL_M(c[:n], N), slow.boll_m(cl[:n], N))


@pytest.mark.parametrize("n, N", [(3 << 18, 20), ((3 << 18) + 1283, 2), ((3 << 18) + 1283, 300)])
def test_atr_long_series_match_references(n, N):
    # Series long enough for the results to be written around the cache, with NaN and infinities
    # before the first window ends, inside a chunk, on a chunk's first and last bars and near the end.
    rng = np.random.default_rng(n + N)
    c = np.round(10.0 + np.cumsum(rng.normal(0.0, 0.1, n)), 2)
    h, l = c + 0.5, c - np.round(rng.random(n), 2)
    h[1] = nan
    c[5000] = inf
    l[70000], h[70000 + 255], c[90000 + 256] = nan, -inf, -0.0
    l[n - 3] = nan
    assert_all(talvex.ATR(c, h, l, N), slow.atr(c.tolist(), h.tolist(), l.tolist(), N))
