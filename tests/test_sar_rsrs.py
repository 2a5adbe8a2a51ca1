"""SAR and RSRS: defined values, errors, and the kernels against slow references."""
import math

import numpy as np
import pytest

import talvex
from support import slow_momentum as slow
from support.bars import market
from support.bits import assert_bits
from support.errors import DIMS, assert_raises
from support.references import floats
from support.threads import iterations_while

nan, inf = math.nan, math.inf


def bars(n, seed=6):
    rng = np.random.default_rng(seed)
    _, _, H, L, _ = market(rng, n, bad=0.0, infs=0.0)
    return H, L


# ---- SAR ---------------------------------------------------------------------------------------

def test_sar_docstring():
    assert talvex.SAR.__doc__ == ("[对应通达信软件]\nstart:起始统计周期\nstepstart:加速因子参数\n"
                                  "step:加速因子增量\nmaxstep:反向临界参数")
    assert talvex.RSRS.__doc__ is None


def test_sar_by_hand():
    af1 = min(0.02 + 0.02, 0.2)
    af2 = af1 + 0.02
    assert_bits(talvex.SAR([10, 11, 12], [9, 10, 11], 1), [9.0, 9.0, (12.0 - 9.0) * af2 + 9.0])
    # a rise broken where the previous high was the extreme restarts exactly at that extreme
    assert_bits(talvex.SAR([10, 12, 11], [9, 11, 8], 1), [9.0, 9.0, 12.0])


@pytest.mark.parametrize("start, n, nans", [(4, 10, 3), (0, 5, 0), (1, 5, 0), (6, 5, 5), (5, 5, 4), (65535, 3, 3)])
def test_sar_warm_up(start, n, nans):
    H, L = bars(n)
    out = talvex.SAR(H, L, start)
    assert np.isnan(out[:nans]).all() and not np.isnan(out[nans:]).any()
    if nans < n:
        assert out[nans] == L[0]


def test_sar_maxstep_modulo_65536():
    H, L = bars(200)
    assert_bits(talvex.SAR(H, L, maxstep=2 ** 16 + 20), talvex.SAR(H, L, maxstep=20))


@pytest.mark.parametrize("params", [(4, 2, 2, 20), (0, 2, 2, 20), (1, 30, 2, 20), (2, 2, 0, 20), (3, 5, 7, 9),
                                    (4, 2, 2, 65536 + 20), (2, 0, 0, 0), (7, 2, 50, 400)])
@pytest.mark.parametrize("seed", [1, 2, 3])
def test_sar_against_reference(params, seed):
    rng = np.random.default_rng(200 + seed)
    for n in (1, 3, 8, 120):
        _, _, H, L, _ = market(rng, n)
        assert_bits(talvex.SAR(H, L, *params), slow.sar(floats(H), floats(L), *params))


# ---- RSRS --------------------------------------------------------------------------------------

def test_rsrs_needs_n_plus_m_minus_one_bars():
    H, L = bars(617)
    assert np.isnan(talvex.RSRS(H[:616], L[:616])).all()
    out = talvex.RSRS(H, L)
    assert np.isnan(out[:616]).all() and not np.isnan(out[616])


@pytest.mark.parametrize("N", [0, 1, 2, 18])
@pytest.mark.parametrize("M", [0, 1])
def test_rsrs_m_zero_or_one_gives_nan(N, M):
    H, L = bars(40)
    for n in (1, 2, 40):
        out = talvex.RSRS(H[:n], L[:n], N, M)
        assert out.shape == (n,) and np.isnan(out).all()


def test_rsrs_n_zero_is_n_one():
    H, L = bars(30)
    assert_bits(talvex.RSRS(H, L, 0, 5), talvex.RSRS(H, L, 1, 5))


def test_empty_high_returns_before_low():
    for out in (talvex.RSRS([], None), talvex.SAR([], None)):
        assert out.dtype == np.float64 and out.shape == (0,)


@pytest.mark.parametrize("N, M", [(1, 2), (2, 3), (3, 9), (5, 5), (18, 10), (4, 40)])
@pytest.mark.parametrize("seed", [1, 2])
def test_rsrs_against_reference(N, M, seed):
    rng = np.random.default_rng(300 + seed)
    for n in (1, 5, 13, 70):
        _, _, H, L, _ = market(rng, n, bad=0.03, infs=0.005)
        assert_bits(talvex.RSRS(H, L, N, M), slow.rsrs(floats(H), floats(L), N, M))


def test_rsrs_against_reference_clean():
    H, L = bars(80)
    assert_bits(talvex.RSRS(H, L, 18, 20), slow.rsrs(floats(H), floats(L), 18, 20))


# ---- errors ------------------------------------------------------------------------------------

S = [1.0, 2.0, 3.0]


@pytest.mark.parametrize("call, exc, message", [
    (lambda: talvex.SAR(S, S, maxstep=-1), OverflowError, "can't convert negative value to unsigned int"),
    (lambda: talvex.SAR(5.0, 5.0, start=65536), OverflowError, "value too large to convert to unsigned short"),
    (lambda: talvex.SAR(5.0, 5.0, step=-1, maxstep=-1), OverflowError, "can't convert negative value to unsigned short"),
    (lambda: talvex.RSRS(S, S, M="6"), TypeError, "an integer is required"),
    (lambda: talvex.RSRS(5.0, None), ValueError, DIMS.format(0)),
    (lambda: talvex.SAR(S, [[1.0]]), ValueError, DIMS.format(2)),
    (lambda: talvex.SAR(S, [1.0, 2.0]), ValueError, "LOW has 2 elements, fewer than the 3 bars of the call"),
    (lambda: talvex.RSRS(S, [1.0]), ValueError, "LOW has 1 elements, fewer than the 3 bars of the call"),
])
def test_errors(call, exc, message):
    assert_raises(call, exc, message)


def test_maxstep_too_large_for_32_bits():
    with pytest.raises(OverflowError):
        talvex.SAR(S, S, maxstep=2 ** 32)


def test_rsrs_long_standardisation_window():
    H, L = bars(1100)
    assert_bits(talvex.RSRS(H, L, 3, 1030), slow.rsrs(floats(H), floats(L), 3, 1030))


def test_rsrs_runs_without_the_interpreter_lock():
    H, L = bars(30000)
    # the main thread keeps running Python while the kernel works (with the lock held: a few thousand)
    assert iterations_while(lambda: talvex.RSRS(H, L)) > 100_000
