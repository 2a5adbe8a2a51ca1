"""MA: the rolling mean with a constant period and with a period per bar."""
import math

import numpy as np
import pytest

import talvex
from support.bars import period_runs, random_series
from support.bits import assert_bits
from support.errors import assert_raises
from support.references import ma

nan, inf = math.nan, math.inf


@pytest.mark.parametrize("s, sn, expected", [
    ([1, 2, 3, 4, 5], 3, [nan, nan, 2, 3, 4]),
    ([1, 2, 3, 4, 5], 1, [1, 2, 3, 4, 5]),
    ([1, 2, 3, 4, 5], 0, [nan] * 5),
    ([1, 2, 3, 4, 5], -2, [nan] * 5),
    ([1, 2, 3, 4, 5], 6, [nan] * 5),
    ([1, 2, 3, 4, 5], 2.9, [nan, 1.5, 2.5, 3.5, 4.5]),
    ([1, 2, nan, 4, 5, 6, 7], 2, [nan, 1.5, nan, nan, 4.5, 5.5, 6.5]),
    ([1, inf, 3, 4, 5], 2, [nan, inf, inf, nan, 4.5]),
    ([1, nan, 3], 1, [1, nan, 3]),
    ([1, 2, 3, 4], [1, 2, 5, 0], [1, 1.5, nan, nan]),
    ([1, 2, 3, 4], [3, 3, 3, 3], [nan, nan, 2, 3]),
    ([1, 2, 3, 4], [2.9, -1, 1, 2], [nan, nan, 3, 3.5]),
    ([], 3, []),
    ([], [], []),
])
def test_defined_values(s, sn, expected):
    assert_bits(talvex.MA(s, sn), expected)


def slow_ma_series(v, p):
    out = []
    for i, P in enumerate(p[:len(v)]):
        if P <= 0 or i - P + 1 < 0:
            out.append(nan if P != 1 else v[i])
        elif P == 1:
            out.append(v[i])
        else:
            total = 0.0
            for k in range(i - P + 1, i + 1):
                total += v[k]
            out.append(total / P)
    return out


@pytest.mark.parametrize("P", [1, 2, 3, 7, 40])
def test_scalar_period_matches_reference(rng, P):
    v = random_series(rng, 400)
    assert_bits(talvex.MA(v, P), ma(v.tolist(), P))


def test_per_bar_periods_match_reference(rng):
    v = random_series(rng, 300)
    p = rng.integers(-2, 30, 300).astype(np.int32)
    assert_bits(talvex.MA(v, p), slow_ma_series(v.tolist(), p.tolist()))


def test_runs_of_equal_periods_match_reference(rng):
    # runs of one period, summed by groups of neighbouring windows: every tail length, a run longer
    # than the look-ahead stretch, windows longer than the series
    v = random_series(rng, 2600, nan_share=0.01, inf_share=0.003)
    p = period_runs(rng, 2600, [-1, 0, 1, 2, 3, 20, 33, 300, 5000], lead=[(20, 1100)]).astype(np.int32)
    assert_bits(talvex.MA(v, p), slow_ma_series(v.tolist(), p.tolist()))


def test_incremental_sum_keeps_its_rounding():
    # Between NaNs the result is the running sum, which differs from a fresh sum in the last bits.
    v = np.array([0.1, 0.2, 0.3, 1e16, 0.4, 0.5, 0.6, 0.7])
    assert_bits(talvex.MA(v, 2), ma(v.tolist(), 2))


@pytest.mark.parametrize("sn, exc", [(float("nan"), ValueError), (float("inf"), OverflowError),
                                     (2 ** 31, OverflowError), (np.int64(3), ValueError), ("3", ValueError)])
def test_period_errors(sn, exc):
    assert_raises(lambda: talvex.MA([1.0, 2.0, 3.0], sn), exc)


def test_caller_array_untouched_and_result_new():
    s = np.array([1.0, 2.0, 3.0])
    out = talvex.MA(s, 1)
    assert not np.shares_memory(out, s)
    out[0] = 99.0
    assert s[0] == 1.0
