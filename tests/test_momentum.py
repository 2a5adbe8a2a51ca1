"""MTM, ROC, PSY, VR, OBV and EMV: defined values, errors, and the kernels against slow references."""
import math

import numpy as np
import pytest

import talvex
from support import slow_momentum as slow
from support.bars import market
from support.bits import assert_all, assert_bits
from support.errors import DIMS, assert_raises
from support.references import floats

nan, inf = math.nan, math.inf
THIRD = (1 / 3) * 100  # (count / N) x 100


# ---- defined values ----------------------------------------------------------------------------

@pytest.mark.parametrize("call, expected", [
    (lambda: talvex.MTM([nan, 10, 12, 15, 11], N=2, M=2),
     ([nan, 0.0, 2.0, 5.0, -1.0], [nan, nan, 1.0, 3.5, 2.0])),
    (lambda: talvex.MTM([nan, nan, nan], N=2, M=1), ([nan] * 3, [nan] * 3)),
    (lambda: talvex.MTM([1, 2, nan, 4, 5, 6], N=2, M=1),  # NaN at bar 2 and the bar that looks back at it
     ([0.0, 1.0, nan, 2.0, nan, 2.0],) * 2),
    (lambda: talvex.MTM([nan, 3, nan, 5], N=0, M=1), ([nan, 0.0, nan, 0.0],) * 2),
    (lambda: talvex.ROC([10, 11, 12, 15], N=2, M=2),
     ([0.0, 10.0, 20.0, 400 / 11], [nan, 5.0, 15.0, (30.0 + (400 / 11 - 10.0)) / 2])),
    (lambda: talvex.ROC([0, 11], N=2, M=1), ([nan, inf], [nan, inf])),
    (lambda: talvex.ROC([nan, 1, 2, 3], N=2, M=1), ([nan, nan, nan, 200.0],) * 2),
    (lambda: talvex.PSY([1, 2, 1, 2, 3], N=3, M=2),
     ([0.0, THIRD, THIRD, 2 * THIRD, 2 * THIRD], slow.ma([0.0, THIRD, THIRD, 2 * THIRD, 2 * THIRD], 2))),
    (lambda: talvex.PSY([1, 2, 3], N=0, M=1), ([0.0, nan, nan],) * 2),
    (lambda: talvex.PSY([1, nan, 3, 4], N=2, M=1), ([0.0, 0.0, 0.0, 50.0],) * 2),
    (lambda: talvex.VR([10, 11, 11, 10, 12], [100, 200, 300, 400, 500], N=3, M=2),
     ([nan, nan, 70000 / 300, 70000 / 1100, 130000 / 1100],
      [nan, nan, nan, (70000 / 300 + 70000 / 1100) / 2, (70000 / 1100 + 130000 / 1100) / 2])),
    (lambda: talvex.OBV([10, 11, 10, 10, 12], [1, 2, 3, 4, 5], N=2),
     ([nan, 2.0, -1.0, -1.0, 4.0], [nan, 1.0, 0.5, -1.0, 1.5])),
    (lambda: talvex.OBV([5], [7]), ([nan], [nan])),
    (lambda: talvex.OBV([1, 2, 3, 4], [1, 1, 1, 1], N=0), ([nan, 1.0, 2.0, 3.0], [nan] * 4)),
    (lambda: talvex.OBV([1, 2, 3, 4], [1, nan, 1, 1], N=1), ([nan, nan, nan, nan], [nan] * 4)),
    (lambda: talvex.OBV([1, 1, nan, 2], [5, nan, nan, 3], N=1), ([nan, 0.0, 0.0, 0.0], [nan, 0.0, 0.0, 0.0])),
])
def test_defined_values(call, expected):
    assert_all(call(), expected)


def test_emv_defined_values():
    emv, maemv = talvex.EMV([11, 12, 13, 14], [9, 10, 11, 12], [100, 100, 100, 100], N=2, M=1)
    assert_bits(emv[:2], [nan, nan])
    assert emv[2] == pytest.approx(8.7121, abs=1e-4) and emv[3] == pytest.approx(8.0128, abs=1e-4)
    assert_bits(maemv, emv)


def test_emv_warm_up_with_defaults():
    rng = np.random.default_rng(3)
    H = 10 + rng.random(60)
    emv, maemv = talvex.EMV(H + 1, H, 100 + rng.random(60))
    assert np.isnan(emv[:26]).all() and not np.isnan(emv[26:]).any()
    assert np.isnan(maemv[:34]).all() and not np.isnan(maemv[34:]).any()


def test_empty_first_series_returns_before_the_further_series():
    for r in (talvex.MTM([]), talvex.ROC([]), talvex.PSY([]), talvex.VR([], None), talvex.OBV([], None),
              talvex.EMV([], None, None)):
        assert isinstance(r, tuple) and len(r) == 2
        for a in r:
            assert a.dtype == np.float64 and a.shape == (0,)


# ---- errors ------------------------------------------------------------------------------------

@pytest.mark.parametrize("call, exc, message", [
    (lambda: talvex.VR([1, 2, 3], [1, 2, 3], N=1), Exception, "参数N,M均不能小于2"),
    (lambda: talvex.VR([1, 2, 3], [1, 2, 3], M=1), Exception, "参数N,M均不能小于2"),
    (lambda: talvex.VR([], [], N=1), Exception, "参数N,M均不能小于2"),
    (lambda: talvex.VR(5.0, None, N=0), Exception, "参数N,M均不能小于2"),  # before any series
    (lambda: talvex.VR([1, 2], [1, 2], N=-1), OverflowError, "can't convert negative value to unsigned short"),
    (lambda: talvex.MTM([1, 2], N=65536), OverflowError, "value too large to convert to unsigned short"),
    (lambda: talvex.PSY(5.0, M=-1), OverflowError, "can't convert negative value to unsigned short"),
    (lambda: talvex.EMV([1], [1], [1], N="x"), TypeError, "an integer is required"),
    (lambda: talvex.OBV([1.0], None), ValueError, DIMS.format(0)),
    (lambda: talvex.ROC([[1.0]]), ValueError, DIMS.format(2)),
    (lambda: talvex.EMV([1, 2], 3.0, None), ValueError, DIMS.format(0)),  # LOW before VOL
    (lambda: talvex.EMV([1, 2], [1, 2], 3.0), ValueError, DIMS.format(0)),
    (lambda: talvex.OBV([1, 2, 3], [1, 2]), ValueError, "VOL has 2 elements, fewer than the 3 bars of the call"),
    (lambda: talvex.VR([1, 2, 3], [1, 2]), ValueError, "VOL has 2 elements, fewer than the 3 bars of the call"),
    (lambda: talvex.EMV([1, 2], [1], [1, 2]), ValueError, "LOW has 1 elements, fewer than the 2 bars of the call"),
])
def test_errors(call, exc, message):
    assert_raises(call, exc, message)


def test_longer_further_series_read_for_n_bars():
    assert_all(talvex.OBV([10, 11, 10], [1, 2, 3, 99], N=2), talvex.OBV([10, 11, 10], [1, 2, 3], N=2))


# ---- against the slow references ---------------------------------------------------------------

PERIODS = [(0, 0), (1, 1), (2, 3), (3, 2), (7, 9), (12, 6), (26, 6), (70, 5)]


@pytest.mark.parametrize("N, M", PERIODS)
@pytest.mark.parametrize("seed", [1, 2])
def test_against_references(N, M, seed):
    rng = np.random.default_rng(seed)
    for n in (1, 2, 9, 57):
        O, C, H, L, V = market(rng, n)
        args = [list(map(float, s)) for s in (C, H, L, V)]
        c, h, l, v = args
        assert_all(talvex.MTM(C, N, M), slow.mtm(c, N, M))
        assert_all(talvex.ROC(C, N, M), slow.roc(c, N, M))
        assert_all(talvex.PSY(C, N, M), slow.psy(c, N, M))
        assert_all(talvex.OBV(C, V, N), slow.obv(c, v, N))
        assert_all(talvex.EMV(H, L, V, N, M), slow.emv(h, l, v, N, M))
        if N >= 2 and M >= 2:
            assert_all(talvex.VR(C, V, N, M), slow.vr(c, v, N, M))


def test_obv_and_vr_with_fractional_and_huge_volumes():
    rng = np.random.default_rng(5)
    _, C, _, _, _ = market(rng, 80, bad=0.0, infs=0.0)
    for V in (rng.random(80) * 1e3, np.full(80, 2.0 ** 60), rng.integers(0, 2 ** 53, 80).astype(float)):
        c, v = floats(C), floats(V)
        assert_all(talvex.OBV(C, V, 9), slow.obv(c, v, 9))
        assert_all(talvex.VR(C, V, 9, 4), slow.vr(c, v, 9, 4))


@pytest.mark.parametrize("N, M", PERIODS)
def test_whole_volumes_against_references(N, M):
    # Whole volumes take the running-sum paths of OBV, VR and EMV; prices keep their NaNs.
    rng = np.random.default_rng(40 + N)
    for n in (2, 9, 40, 300):
        _, C, H, L, _ = market(rng, n)
        V = np.floor(rng.lognormal(8.0, 2.0, n))
        V[rng.random(n) < 0.1] = 0.0
        c, h, l, v = floats(C), floats(H), floats(L), floats(V)
        assert_all(talvex.OBV(C, V, N), slow.obv(c, v, N))
        assert_all(talvex.EMV(H, L, V, N, M), slow.emv(h, l, v, N, M))
        if N >= 2 and M >= 2:
            assert_all(talvex.VR(C, V, N, M), slow.vr(c, v, N, M))


@pytest.mark.parametrize("N, M", [(2, 2), (26, 6), (5, 1025), (1030, 7)])
def test_whole_volumes_across_chunks(N, M):
    # VR's running sums four bars a vector, chunk by chunk, the mean following each chunk; EMV's
    # range sums in lanes over each chunk's buffer: lengths around the chunk, prices with NaN, ties
    # and infinities, volumes with zeros of both signs; a volume that is not whole in a later chunk
    # makes VR's sums fresh from that chunk on.
    rng = np.random.default_rng(N + M)
    for n, spoil in ((1024, None), (1030, None), (2100, None), (2100, 1500), (2100, 1030)):
        _, C, H, L, _ = market(rng, n)
        V = np.floor(rng.lognormal(6.0, 2.0, n))
        V[rng.random(n) < 0.1] = 0.0
        V[rng.random(n) < 0.05] = -0.0
        if spoil is None:
            assert_all(talvex.EMV(H, L, V, N, M), slow.emv(floats(H), floats(L), floats(V), N, M))
        else:
            V[spoil] = 0.5
        assert_all(talvex.VR(C, V, N, M), slow.vr(floats(C), floats(V), N, M))


@pytest.mark.parametrize("N, M", [(1, 1), (3, 2), (14, 9), (40, 3)])
def test_emv_sums_formed_ahead_of_the_means(N, M):
    # Whole volumes: the range and volume sums and the raw values are formed 32 bars at a time,
    # ahead of the two means, in each chunk: lengths around those stretches and the chunk, NaN and
    # infinite prices, zero volumes of both signs.
    rng = np.random.default_rng(70 + N)
    for n in (N + 1, N + 31, N + 32, N + 33, 1023, 1024, 1057, 2081):
        _, _, H, L, _ = market(rng, n, bad=0.003, infs=0.001)
        V = np.floor(rng.lognormal(6.0, 2.0, n))
        V[rng.random(n) < 0.1] = 0.0
        V[rng.random(n) < 0.05] = -0.0
        assert_all(talvex.EMV(H, L, V, N, M), slow.emv(floats(H), floats(L), floats(V), N, M))


@pytest.mark.parametrize("N", [0, 1, 2, 3, 5, 30])
def test_obv_whole_volumes_four_bars_at_a_time(N):
    # Groups of four bars while every step and value stays whole within the bound, bar by bar from
    # the first group that does not: a NaN volume on a moving bar, a huge or fractional one, -0.0.
    rng = np.random.default_rng(60 + N)
    for n, spoil in ((4, None), (37, None), (300, 150), (301, 77), (302, 299)):
        _, C, _, _, _ = market(rng, n)
        V = np.floor(rng.lognormal(6.0, 2.0, n))
        V[rng.random(n) < 0.05] = -0.0
        if spoil is not None:
            V[spoil] = (nan, 2.0 ** 60, 0.5)[n % 3]
        assert_all(talvex.OBV(C, V, N), slow.obv(floats(C), floats(V), N))


@pytest.mark.parametrize("N", [0, 3, 9, 30])
def test_obv_values_growing_past_exact_sums(N):
    # Whole volumes within the bound of exact sums, on closes that keep rising or falling: the
    # values leave the bound after a few bars, and past 2^53 their sums round, so the bars from
    # there on must go one by one.
    bound = 2.0 ** 52 / (N + 2)
    rng = np.random.default_rng(80 + N)
    for C in (np.arange(300.0), -np.arange(300.0)):
        for V in (np.full(300, np.floor(bound)), np.floor(rng.random(300) * bound) + 1.0):
            assert_all(talvex.OBV(C, V, N), slow.obv(floats(C), floats(V), N))


@pytest.mark.parametrize("big", [2.0 ** 52 / 11 - 1, 2.0 ** 52 / 11 + 1, 2.0 ** 53])
def test_volumes_at_the_edge_of_exact_sums(big):
    # Around the largest whole volume whose window sums stay exact for N = 9.
    rng = np.random.default_rng(7)
    _, C, H, L, _ = market(rng, 60, bad=0.0, infs=0.0)
    V = np.floor(rng.random(60) * 3) * big
    c, h, l, v = floats(C), floats(H), floats(L), floats(V)
    assert_all(talvex.OBV(C, V, 9), slow.obv(c, v, 9))
    assert_all(talvex.VR(C, V, 9, 3), slow.vr(c, v, 9, 3))
    assert_all(talvex.EMV(H, L, V, 9, 3), slow.emv(h, l, v, 9, 3))


def test_long_windows_against_references():
    # Windows longer than the stack buffer of the lane sums take the other way through them.
    rng = np.random.default_rng(11)
    _, C, H, L, _ = market(rng, 1100)
    V = rng.random(1100) * 100.0
    c, h, l, v = floats(C), floats(H), floats(L), floats(V)
    assert_all(talvex.VR(C, V, 1030, 1025), slow.vr(c, v, 1030, 1025))
    assert_all(talvex.OBV(C, V, 1030), slow.obv(c, v, 1030))
    assert_all(talvex.EMV(H, L, V, 1030, 3), slow.emv(h, l, v, 1030, 3))


@pytest.mark.parametrize("bad", [0.0, 0.005])
def test_against_references_with_default_periods(bad):
    rng = np.random.default_rng(10)
    _, C, H, L, V = market(rng, 300, bad=bad, infs=bad / 5)
    V = V * 0.37  # fractional volumes: the lane sums
    c, h, l, v = floats(C), floats(H), floats(L), floats(V)
    assert_all(talvex.MTM(C), slow.mtm(c, 12, 6))
    assert_all(talvex.ROC(C), slow.roc(c, 12, 6))
    assert_all(talvex.PSY(C), slow.psy(c, 12, 6))
    assert_all(talvex.VR(C, V), slow.vr(c, v, 26, 6))
    assert_all(talvex.OBV(C, V), slow.obv(c, v, 30))
    assert_all(talvex.EMV(H, L, V), slow.emv(h, l, v, 14, 9))


@pytest.mark.parametrize("N, M", [(0, 3), (1, 2), (12, 6), (3, 7), (40, 1)])
def test_momentum_means_across_groups(N, M):
    # The values are formed sixteen bars ahead of their running mean, four at a time (EMV's in chunks
    # of bars, its two means side by side): NaN runs, a leading NaN close and lengths that end inside
    # a group. PSY counts four changes at a time once they all leave whole windows: equal closes.
    rng = np.random.default_rng(60 + N)
    for n in (5, 6, 7, 15, 16, 17, 33, 258, 1300):
        _, C, H, L, V = market(rng, n)
        C[: n // 5] = np.nan
        H[n // 3 : n // 3 + 9] = np.nan  # EMV's means sum afresh across the run
        c, h, l = floats(C), floats(H), floats(L)
        assert_all(talvex.MTM(C, N, M), slow.mtm(c, N, M))
        assert_all(talvex.ROC(C, N, M), slow.roc(c, N, M))
        assert_all(talvex.PSY(C, N, M), slow.psy(c, N, M))
        ties = np.round(C)
        assert_all(talvex.PSY(ties, N, M), slow.psy(floats(ties), N, M))
        for vol in (V, np.nan_to_num(V, nan=7.0, posinf=3.0, neginf=5.0)):  # the second: whole volumes
            assert_all(talvex.EMV(H, L, vol, N, M), slow.emv(h, l, floats(vol), N, M))
