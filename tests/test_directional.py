"""BRAR, DMI, MASS and ASI: defined values, errors, and the kernels against slow references."""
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


def bars(n, seed=4):
    rng = np.random.default_rng(seed)
    O, C, H, L, _ = market(rng, n, bad=0.0, infs=0.0)
    return O, C, H, L


# ---- defined values ----------------------------------------------------------------------------

def test_brar_warm_up_and_periods():
    O, C, H, L = bars(60)
    br, ar = talvex.BRAR(O, C, H, L, 26)
    assert np.isnan(br[:26]).all() and not np.isnan(br[26:]).any()
    assert np.isnan(ar[0]) and not np.isnan(ar[1:]).any()
    br0, ar0 = talvex.BRAR(O, C, H, L, 0)
    assert np.isnan(br0).all() and np.isnan(ar0).all()
    br1, _ = talvex.BRAR(O, C, H, L, 1)
    up, down = np.maximum(H[1:] - C[:-1], 0), np.maximum(C[:-1] - L[1:], 0)
    with np.errstate(all="ignore"):
        assert_bits(br1[1:], (up / down) * 100.0)


def test_brar_nan_in_open_or_high():
    O, C, H, L = bars(40)
    br, ar = talvex.BRAR(O, C, H, L, 5)
    O2 = O.copy(); O2[10] = nan
    br2, ar2 = talvex.BRAR(O2, C, H, L, 5)
    assert_bits(br2, br)
    assert np.isnan(ar2[10:15]).all() and ar2[15] == ar[15]
    H2 = H.copy(); H2[10] = nan
    br3, ar3 = talvex.BRAR(O, C, H2, L, 5)
    assert np.isnan(ar3[10:15]).all() and not np.isnan(br3[5:]).any()


def test_dmi_constant_bars():
    n = 20
    pdi, mdi, adx, adxr = talvex.DMI(np.full(n, 10.0), np.full(n, 11.0), np.full(n, 9.0), N=5, M=3)
    assert_bits(pdi[1:], np.zeros(n - 1))
    assert_bits(mdi[1:], np.zeros(n - 1))
    assert_bits(adx, [nan] * 3 + [100.0] * (n - 3))
    assert_bits(adxr, [nan] * 6 + [100.0] * (n - 6))
    flat = np.full(n, 10.0)
    for r in talvex.DMI(flat, flat, flat, N=5, M=3):
        assert np.isnan(r).all()


def test_dmi_zero_periods():
    O, C, H, L = bars(30)
    for r in talvex.DMI(C, H, L, N=0, M=3):
        assert np.isnan(r).all()
    pdi, mdi, adx, adxr = talvex.DMI(C, H, L, N=5, M=0)
    assert not np.isnan(pdi[1:]).any() and not np.isnan(mdi[1:]).any()
    assert np.isnan(adx).all() and np.isnan(adxr).all()


def test_mass_warm_up():
    O, C, H, L = bars(60)
    mass, mamass = talvex.MASS(H, L, 9, 25, 6)
    assert np.isnan(mass[:16]).all() and not np.isnan(mass[16:]).any()
    ratio = slow.mass(floats(H), floats(L), 9, 1, 1)[0]
    assert mass[16] == ratio[16] and mass[17] == ratio[16] + ratio[17]
    assert_bits(mass, slow.mass(floats(H), floats(L), 9, 25, 6)[0])


@pytest.mark.parametrize("H, L, N1", [(np.full(30, 5.0), np.full(30, 5.0), 9), (np.arange(30.0) + 1, np.arange(30.0), 0)])
def test_mass_all_nan(H, L, N1):
    for r in talvex.MASS(H, L, N1):
        assert np.isnan(r).all()


def test_mass_m_modulo_65536():
    O, C, H, L = bars(50)
    mass, mamass = talvex.MASS(H, L, 3, 5, 65536)
    assert np.isnan(mamass).all()
    assert_bits(talvex.MASS(H, L, 3, 5, 65537)[1], mass)
    assert_bits(talvex.MASS(H, L, 3, 5, 65536 + 6)[1], talvex.MASS(H, L, 3, 5, 6)[1])


def test_asi_first_bar_and_flat_bar():
    O, C, H, L = bars(20)
    asi, asima = talvex.ASI(O, C, H, L)
    assert asi[0] == 0.0 and asima[0] == 0.0
    O, C, H, L = (x.copy() for x in (O, C, H, L))
    O[4] = H[4] = L[4] = C[4] = C[3]
    O[3] = C[3]  # dd = 0 at bar 4
    asi, _ = talvex.ASI(O, C, H, L)
    assert not np.isnan(asi[:4]).any() and np.isnan(asi[4:]).all()


@pytest.mark.parametrize("O, C, H, L, R", [
    # aa = bb >= cc: the first form of R
    ([10, 10], [10, 10], [10, 12], [10, 8], (2 * 0.5 + 2) + 0.0),
    # bb = cc > aa: the second form
    ([10, 10], [10, 10.5], [10, 11], [10, 9], (1 * 0.5 + 1) + 0.0),
])
def test_asi_ties_choose_the_earlier_form(O, C, H, L, R):
    asi, _ = talvex.ASI(O, C, H, L, N=1)
    X = ((C[1] - O[1]) * 0.5 + (C[1] - C[0])) + (C[0] - O[0])
    K = max(abs(H[1] - C[0]), abs(L[1] - C[0]))
    assert asi[1] == X * 50 / R * K / 1


def test_empty_first_series_returns_before_the_further_series():
    for r, k in ((talvex.BRAR(None, [], None, None), 2), (talvex.DMI([], None, None), 4),
                 (talvex.MASS([], None), 2), (talvex.ASI(None, [], None, None), 2)):
        assert isinstance(r, tuple) and len(r) == k
        assert all(a.dtype == np.float64 and a.shape == (0,) for a in r)


# ---- errors ------------------------------------------------------------------------------------

S = [1.0, 2.0, 3.0]


@pytest.mark.parametrize("call, exc, message", [
    (lambda: talvex.MASS(S, S, M=-1), OverflowError, "can't convert negative value to unsigned int"),
    (lambda: talvex.MASS(5.0, 5.0, N2=-1), OverflowError, "can't convert negative value to unsigned short"),
    (lambda: talvex.MASS(5.0, 5.0, N1=70000, M=-1), OverflowError, "value too large to convert to unsigned short"),
    (lambda: talvex.DMI(S, S, S, M=None), TypeError, "an integer is required"),
    (lambda: talvex.BRAR(S, S, S, S, N=-5), OverflowError, "can't convert negative value to unsigned short"),
    (lambda: talvex.BRAR(5.0, [[1.0]], 5.0, 5.0), ValueError, DIMS.format(2)),  # CLOSE first
    (lambda: talvex.BRAR(5.0, S, S, S), ValueError, DIMS.format(0)),  # OPEN after HIGH and LOW
    (lambda: talvex.BRAR(S, S, 5.0, None), ValueError, DIMS.format(0)),
    (lambda: talvex.ASI(5.0, S, S, None), ValueError, DIMS.format(0)),  # OPEN first of the rest
    (lambda: talvex.ASI(S, S, S, [1.0]), ValueError, "LOW has 1 elements, fewer than the 3 bars of the call"),
    (lambda: talvex.DMI(S, [1.0, 2.0], S), ValueError, "HIGH has 2 elements, fewer than the 3 bars of the call"),
    (lambda: talvex.MASS(S, [1.0]), ValueError, "LOW has 1 elements, fewer than the 3 bars of the call"),
])
def test_errors(call, exc, message):
    assert_raises(call, exc, message)


def test_mass_m_too_large_for_32_bits():
    with pytest.raises(OverflowError):
        talvex.MASS(S, S, M=2 ** 32)


# ---- against the slow references ---------------------------------------------------------------

@pytest.mark.parametrize("N, M", [(0, 0), (1, 1), (2, 3), (5, 2), (9, 12), (14, 6), (26, 8), (70, 3)])
@pytest.mark.parametrize("seed", [1, 2])
def test_against_references(N, M, seed):
    rng = np.random.default_rng(100 + seed)
    for n in (1, 2, 9, 61):
        O, C, H, L, _ = market(rng, n)
        o, c, h, l = (list(map(float, s)) for s in (O, C, H, L))
        assert_all(talvex.BRAR(O, C, H, L, N), slow.brar(o, c, h, l, N))
        assert_all(talvex.DMI(C, H, L, N, M), slow.dmi(c, h, l, N, M))
        assert_all(talvex.MASS(H, L, N, M, N + M), slow.mass(h, l, N, M, N + M))
        assert_all(talvex.ASI(O, C, H, L, N), slow.asi(o, c, h, l, N))


@pytest.mark.parametrize("bad", [0.0, 0.005])
def test_against_references_with_default_periods(bad):
    # Few or no bad values, so that long windows hold numbers too.
    rng = np.random.default_rng(9)
    O, C, H, L, _ = market(rng, 300, bad=bad, infs=bad / 5)
    o, c, h, l = floats(O), floats(C), floats(H), floats(L)
    assert_all(talvex.BRAR(O, C, H, L), slow.brar(o, c, h, l, 26))
    assert_all(talvex.DMI(C, H, L), slow.dmi(c, h, l, 14, 6))
    assert_all(talvex.MASS(H, L), slow.mass(h, l, 9, 25, 6))
    assert_all(talvex.ASI(O, C, H, L), slow.asi(o, c, h, l, 6))


def test_long_windows_against_references():
    rng = np.random.default_rng(12)
    O, C, H, L, _ = market(rng, 1100)
    o, c, h, l = floats(O), floats(C), floats(H), floats(L)
    assert_all(talvex.BRAR(O, C, H, L, 1030), slow.brar(o, c, h, l, 1030))
    assert_all(talvex.DMI(C, H, L, 1030, 1025), slow.dmi(c, h, l, 1030, 1025))


@pytest.mark.parametrize("N, M", [(1, 1), (14, 6), (5, 40), (300, 2), (1024, 3), (1025, 4), (3, 1025)])
def test_dmi_across_blocks(N, M):
    # Long series with NaNs: windows summed in lanes over blocks, a short tail joining the last
    # block, the ADX terms carried from block to block; longer periods take the one-bar path.
    rng = np.random.default_rng(N + M)
    for n in (N + 20, 271, 290, 900):
        _, C, H, L, _ = market(rng, n)
        assert_all(talvex.DMI(C, H, L, N, M), slow.dmi(floats(C), floats(H), floats(L), N, M))


@pytest.mark.parametrize("N1, N2, M", [(9, 25, 6), (1, 2, 1), (2, 3, 0), (0, 4, 3), (3, 1024, 2), (4, 1025, 5),
                                       (300, 7, 9), (6, 30, 700)])
def test_mass_across_chunks(N1, N2, M):
    # The stages run over chunks of bars, each far enough behind the one it reads: lengths around
    # the chunk, few and many NaNs, periods from the one-value cases to longer than the chunk.
    rng = np.random.default_rng(N1 + N2 + M)
    for n, bad in ((1023, 0.0), (1029, 0.003), (2051, 0.02)):
        _, _, H, L, _ = market(rng, n, bad=bad, infs=bad / 4)
        assert_all(talvex.MASS(H, L, N1, N2, M), slow.mass(floats(H), floats(L), N1, N2, M))


@pytest.mark.parametrize("N", [1, 2, 26, 300, 1024, 1025])
def test_brar_across_blocks(N):
    # Full windows summed in lanes over blocks, a short tail joining the last block, the last
    # group taken again; longer windows take the one-bar path.
    rng = np.random.default_rng(N)
    for n in (N + 1, N + 13, N + 268, 1300):
        O, C, H, L, _ = market(rng, n, bad=0.01, infs=0.003)
        assert_all(talvex.BRAR(O, C, H, L, N), slow.brar(floats(O), floats(C), floats(H), floats(L), N))
