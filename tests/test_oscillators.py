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


def oscillator_bars(rng, n):
    """Random bars with NaN runs, flat stretches (HIGH == LOW == CLOSE) and signed zeros, where the
    window extremes' tie rule decides the bits."""
    c, h, l, v = random_bars(rng, n)
    for _ in range(max(1, n // 200)):
        a = int(rng.integers(0, n))
        run = slice(a, a + int(rng.integers(1, 12)))
        if rng.random() < 0.5:
            c[run] = h[run] = l[run] = np.nan
        else:
            c[run] = h[run] = l[run] = 7.5
    zeros = rng.random(n) < 0.05
    for s in (c, h, l):
        s[zeros] = np.where(rng.random(int(zeros.sum())) < 0.5, 0.0, -0.0)
    # A stretch at or below zero, whose highest values are zeros of either sign.
    a = int(rng.integers(0, n))
    for s in (c, h, l):
        s[a:a + 40] = rng.choice([0.0, -0.0, -1.0], size=len(s[a:a + 40]))
    return c, h, l, v


@pytest.mark.parametrize("n", [1, 3, 6, 37, 2100])
def test_kdj_and_wr_equal_their_composition(n):
    # The one-pass kernels against the defined composition of the basic functions, on both sides of
    # the period from which the extremes come from the shared kernels.
    c, h, l, _ = oscillator_bars(np.random.default_rng(n), n)
    with np.errstate(all="ignore"):
        for N in (2, 3, 6, 7, 9, 24, 25):
            LL, HH = talvex.LLV(l, N), talvex.HHV(h, N)
            rsv = ((c - LL) / (HH - LL)) * 100
            for M1, M2 in ((3, 3), (5, 2)):
                k = talvex.SMA(rsv, M1, 1)
                d = talvex.SMA(k, M2, 1)
                assert_all(talvex.KDJ(c, h, l, N, M1, M2), (k, d, k * 3 - (d + d)))
            wr = ((HH - c) * 100) / (HH - LL)
            assert_all(talvex.WR(c, h, l, N, N), (wr, wr))


def mfi_composition(c, h, l, v, N):
    """MFI written with numpy: each window summed afresh, oldest first, one term at a time for all
    bars together; bar 0 and the bars before the window's start add +0.0, which changes no sum."""
    n = len(c)
    tp = ((c + h) + l) / 3
    f = tp * v
    pf, nf = np.zeros(n), np.zeros(n)
    pf[1:] = np.where(tp[1:] > tp[:-1], f[1:], 0.0)
    nf[1:] = np.where(tp[1:] < tp[:-1], f[1:], 0.0)
    pos, neg = np.zeros(n), np.zeros(n)
    pad = np.zeros(N - 1)
    for src, acc in ((np.concatenate([pad, pf]), pos), (np.concatenate([pad, nf]), neg)):
        for t in range(N):
            acc += src[t:t + n]
    out = 100 - 100 / ((pos / neg) + 1)
    out[:1] = np.nan
    return out


@pytest.mark.parametrize("n, N", [(2, 1), (20, 14), (4200, 14), (4200, 2047), (7000, 3000), (300, 299),
                                  (1057, 5), (2090, 2)])
def test_mfi_equals_its_composition(n, N):
    # Long series cross the kernel's blocks of 1,024 bars, whose flows are formed 128 bars ahead of
    # the sums; long periods make blocks of N bars; a block's last bars come in fours and ones.
    c, h, l, v = oscillator_bars(np.random.default_rng(n + N), n)
    with np.errstate(all="ignore"):
        assert_all(talvex.MFI(c, h, l, v, N), mfi_composition(c, h, l, v, N))


@pytest.mark.parametrize("n", [2, 13, 14, 15, 16, 31, 33, 50, 301, 1100])
def test_cci_matches_reference_around_its_groups(n):
    # The one-pass kernel takes groups of sixteen bars from a multiple of four on, with the typical
    # prices formed 256 bars ahead: every start, group and rest, with NaN runs, flat stretches
    # (0 / 0), infinities and signed zeros, and periods up to the bar count and beyond.
    c, h, l, _ = oscillator_bars(np.random.default_rng(n), n)
    c[n // 3] = np.inf
    cl, hl, ll = c.tolist(), h.tolist(), l.tolist()
    with np.errstate(all="ignore"):
        for N in sorted({2, 3, 5, 14, 17, 40, n - 1, n, n + 1}):
            assert_all(talvex.CCI(c, h, l, N), slow.cci(cl, hl, ll, N))


@pytest.mark.parametrize("n", range(1, 11))
def test_rsi_every_short_length(n):
    # Bars are taken in groups of four whose ratios are formed during the next group: every length
    # up to two groups and a rest, with a NaN close.
    c, _, _, _ = oscillator_bars(np.random.default_rng(n), n)
    for periods in ((2, 3, 5), (6, 12, 24)):
        assert_all(talvex.RSI(c, *periods), slow.rsi(c.tolist(), *periods))
