"""MACD, TRIX, BIAS, BIAS_QL, BBI, DFMA and DPO: defined values, errors and the slow references."""
import math

import numpy as np
import pytest

import talvex
from support import slow_indicators as slow
from support.bars import random_series
from support.bits import assert_all
from support.errors import assert_raises

nan, inf = math.nan, math.inf


@pytest.mark.parametrize("call, expected", [
    (lambda: talvex.MACD([10, 11]), ([0.0, 0.08], [0.0, 0.02], [0.0, 0.13])),
    (lambda: talvex.MACD([10, 11], bit=3), ([0.0, 0.08], [0.0, 0.016], [0.0, 0.128])),
    (lambda: talvex.MACD([nan, 10, 11]), ([nan, 0.0, 0.08], [nan, 0.0, 0.02], [nan, 0.0, 0.13])),
    (lambda: talvex.MACD([5]), ([0.0], [0.0], [0.0])),
    (lambda: talvex.MACD([]), ([], [], [])),
    (lambda: talvex.TRIX([1, 2, 3, 4], N=1, M=2), ([nan, 100.0, 50.0, (1 / 3) * 100], [nan, nan, 75.0, (50 + (1 / 3) * 100) / 2])),
    (lambda: talvex.TRIX([1, 2, 3, 4], N=1, M=0), ([nan, 100.0, 50.0, (1 / 3) * 100], [nan] * 4)),
    (lambda: talvex.TRIX([0, 0, 1], N=1, M=1), ([nan, nan, inf], [nan, nan, inf])),
    (lambda: talvex.TRIX([]), ([], [])),
    (lambda: talvex.BIAS([10, 11, 12, 13], N1=2, N2=3, N3=4),
     ([nan, (0.5 / 10.5) * 100, (0.5 / 11.5) * 100, 4.0], [nan, nan, (1 / 11) * 100, (1 / 12) * 100],
      [nan, nan, nan, (1.5 / 11.5) * 100])),
    (lambda: talvex.BIAS([0, 0, 1], 2, 2, 2), ([nan, nan, 100.0],) * 3),
    (lambda: talvex.BIAS([]), ([], [], [])),
    (lambda: talvex.BIAS_QL([10, 11, 12, 13, 14], N=2, M=2),
     ([nan, (0.5 / 10.5) * 100, (0.5 / 11.5) * 100, 4.0, (0.5 / 13.5) * 100],
      [nan, nan, ((0.5 / 10.5) * 100 + (0.5 / 11.5) * 100) / 2, ((0.5 / 11.5) * 100 + 4.0) / 2,
       (4.0 + (0.5 / 13.5) * 100) / 2])),
    (lambda: talvex.BIAS_QL([]), ([], [])),
    (lambda: talvex.BBI([1, 2, 3, 4], 2, 2, 2, 4), [nan, nan, nan, 3.25]),
    (lambda: talvex.BBI(list(range(30)))[:24], [nan] * 23 + [(((22 + 20.5) + 17.5) + 11.5) * 0.25]),
    (lambda: talvex.BBI([]), []),
    (lambda: talvex.DFMA([1, 2, 4, 8, 16], N1=1, N2=2, M=2), ([nan, 0.5, 1.0, 2.0, 4.0], [nan, nan, 0.75, 1.5, 3.0])),
    (lambda: talvex.DFMA([1, 2, 4, 8, 16], N1=1, N2=2, M=0), ([nan, 0.5, 1.0, 2.0, 4.0], [nan] * 5)),
    (lambda: talvex.DFMA([1, 2, 4], N1=0), ([nan] * 3, [nan] * 3)),
    (lambda: talvex.DFMA([]), ([], [])),
    (lambda: talvex.DPO([1, 2, 4, 8, 16, 32], N=2, M=2),
     ([nan, nan, nan, 6.5, 13.0, 26.0], [nan, nan, nan, nan, 9.75, 19.5])),
    (lambda: talvex.DPO([1, 2, 4, 8], N=1, M=1), ([nan, 1.0, 2.0, 4.0], [nan, 1.0, 2.0, 4.0])),
    (lambda: talvex.DPO([1, 2, 4, 8], N=0, M=1), ([nan] * 4, [nan] * 4)),
    (lambda: talvex.DPO([]), ([], [])),
])
def test_defined_values(call, expected):
    assert_all(call(), expected)


def test_macd_unrounded_and_bits_that_do_not_round():
    dif, dea, macd = talvex.MACD([10, 11], bit=0)
    assert dif[1] == pytest.approx(0.0797721, abs=1e-7)
    assert dea[1] == pytest.approx(0.0159544, abs=1e-7)
    assert macd[1] == pytest.approx(0.1276353, abs=1e-7)
    for bit in (1, 4, 65535):
        assert_all(talvex.MACD([10, 11], bit=bit), (dif, dea, macd))
    assert_all(talvex.MACD([10, 11], bit=0), slow.macd([10.0, 11.0], 12, 26, 9, 0))


@pytest.mark.parametrize("bit, value, rounded", [
    (2, 0.125, 0.13), (2, -0.125, -0.13), (2, 1.005, 1.0), (2, -1.005, -1.0), (2, 0.005, 0.01),
    (2, 0.0049999, 0.0), (3, 1.005, 1.005), (3, 0.0125, 0.013), (3, -0.0125, -0.013), (3, 1.1115, 1.112),
    (2, -0.004, -0.0), (2, 0.004, 0.0), (2, -0.5049, -0.5), (2, 4503599627370.4951, 4503599627370.5),
    (2, 1e300, 1e300), (2, -1e300, -1e300),
])
def test_macd_rounds_the_double_product_half_away_from_zero(bit, value, rounded):
    # SHORT = 1 copies the close and LONG = 0 gives 2 x close - previous, so CLOSE = [0, -value]
    # makes dif exactly `value` at bar 1; MID = 1 copies it into dea, and macd is 0.
    dif, dea, macd = talvex.MACD([0.0, -value], 1, 0, 1, bit)
    assert (dif[1], dea[1], macd[1]) == (rounded, rounded, 0.0)
    assert math.copysign(1.0, dif[1]) == math.copysign(1.0, rounded)
    assert math.copysign(1.0, dif[1]) == math.copysign(1.0, rounded)
    assert_all((dif, dea), (slow.macd([0.0, -value], 1, 0, 1, bit)[:2]))


def edge_differences():
    """Differences whose double products by 100 and by 1000 fall on halves, next to them, on whole
    numbers near 2^52 and beyond, plus zeros of both signs, values that round to -0.0, the smallest
    and largest doubles and infinities."""
    out = [0.0, -0.0, -1e-9, 1e-9, 5e-324, -5e-324, 1e300, -1e300, 1e308, -1e308, inf, -inf]
    for h in (100.0, 1000.0):
        for k in (0, 1, 2, 7, 12345, 2**40 + 3, 2**51 - 1, 2**52 - 1, 2**52 + 2, 2**60):
            for p in (k + 0.5, -(k + 0.5), k + 0.49999999999999994, float(k)):
                v = p / h
                out += [v, math.nextafter(v, inf), math.nextafter(v, -inf)]
    rng = np.random.default_rng(7)
    out += (rng.choice([-1.0, 1.0], 200) * 10.0 ** rng.uniform(-8, 18, 200)).tolist()
    return out


@pytest.mark.parametrize("bit", [0, 1, 2, 3, 4, 65535])
@pytest.mark.parametrize("MID", [0, 1])
def test_macd_rounds_edge_values_in_every_lane(bit, MID):
    # As above: each difference v is dif at a bar of its own, restarted by a NaN close between; with
    # MID = 1 dea is v and macd 0, with MID = 0 dea is 2v and macd -2v. The bars fall in every
    # position of a group of four, and the last ones in a group that is not full.
    close = []
    for v in edge_differences():
        close += [0.0, -v, nan]
    close = close[:-1]
    assert len(close) % 4 != 0
    assert_all(talvex.MACD(np.array(close), 1, 0, MID, bit), slow.macd(close, 1, 0, MID, bit))


@pytest.mark.parametrize("call, exc, message", [
    (lambda: talvex.BIAS([1, 2], 1), Exception, "参数N1,N2,N3均不能小于2"),
    (lambda: talvex.BIAS([], 6, 12, 0), Exception, "参数N1,N2,N3均不能小于2"),
    (lambda: talvex.BIAS("not a number", 1), Exception, "参数N1,N2,N3均不能小于2"),
    (lambda: talvex.BIAS([1], -1), OverflowError, "can't convert negative value to unsigned short"),
    (lambda: talvex.BIAS_QL([[1]], 6, 1), Exception, "参数N,M均不能小于2"),
    (lambda: talvex.BIAS_QL([1], 0), Exception, "参数N,M均不能小于2"),
    (lambda: talvex.BBI([[1]], 3, 6, 12, 1), Exception, "参数M1,M2,M3,M4均不能小于2"),
    (lambda: talvex.BBI([1], 1), Exception, "参数M1,M2,M3,M4均不能小于2"),
    (lambda: talvex.MACD([[1]], 65536), OverflowError, "value too large to convert to unsigned short"),
    (lambda: talvex.MACD([1], bit="2"), TypeError, "an integer is required"),
    (lambda: talvex.MACD(5.0), ValueError, "Buffer has wrong number of dimensions (expected 1, got 0)"),
    (lambda: talvex.TRIX([[1, 2]]), ValueError, "Buffer has wrong number of dimensions (expected 1, got 2)"),
    (lambda: talvex.DPO(np.float64(3)), ValueError, "Buffer has wrong number of dimensions (expected 1, got 0)"),
    (lambda: talvex.DFMA(["x"]), ValueError, None),
])
def test_errors(call, exc, message):
    assert_raises(call, exc, message)


def test_docstrings_and_defaults():
    assert talvex.MACD.__doc__ == "求MACD的值，返回值为(DIF,DEA,MACD)"
    funcs = (talvex.TRIX, talvex.BIAS, talvex.BIAS_QL, talvex.BBI, talvex.DFMA, talvex.DPO)
    assert [f.__doc__ for f in funcs] == [None] * 6
    assert [f.__defaults__ for f in (talvex.MACD,) + funcs] == \
        [(12, 26, 9, 2), (12, 9), (6, 12, 24), (6, 6), (3, 6, 12, 24), (10, 50, 10), (20, 6)]


@pytest.mark.parametrize("seed", range(3))
def test_kernels_match_references(seed):
    rng = np.random.default_rng(200 + seed)
    c = random_series(rng, 300, nan_share=0.03, inf_share=0.005)
    cl = c.tolist()
    for periods in ((12, 26, 9, 2), (12, 26, 9, 3), (3, 5, 2, 0), (0, 1, 0, 2)):
        assert_all(talvex.MACD(c, *periods), slow.macd(cl, *periods))
    for N, M in ((12, 9), (1, 2), (3, 0), (5, 40)):
        assert_all(talvex.TRIX(c, N, M), slow.trix(cl, N, M))
        assert_all(talvex.DFMA(c, N, 2 * N, M), slow.dfma(cl, N, 2 * N, M))
        assert_all(talvex.DPO(c, N, M), slow.dpo(cl, N, M))
    for periods in ((6, 12, 24), (2, 3, 100), (17, 9, 400)):
        assert_all(talvex.BIAS(c, *periods), slow.bias(cl, *periods))
        assert_all(talvex.BBI(c, *periods, 5), slow.bbi(cl, *periods, 5))
    for N, M in ((6, 6), (2, 13), (30, 3)):
        assert_all(talvex.BIAS_QL(c, N, M), slow.bias_ql(cl, N, M))


@pytest.mark.parametrize("n", range(1, 14))
def test_every_short_length_matches_references(n):
    # The kernels work in groups of four bars with a partial group at the end.
    rng = np.random.default_rng(n)
    c = random_series(rng, n, nan_share=0.1, inf_share=0.0)
    cl = c.tolist()
    assert_all(talvex.MACD(c), slow.macd(cl, 12, 26, 9, 2))
    assert_all(talvex.MACD(c, 3, 5, 2, 0), slow.macd(cl, 3, 5, 2, 0))
    for N, M in ((12, 9), (2, 1), (3, 0), (2, 3)):
        assert_all(talvex.TRIX(c, N, M), slow.trix(cl, N, M))


def test_window_means_without_nan_match_reference():
    # Long valid runs, where the window sums are formed for eight bars at once.
    rng = np.random.default_rng(9)
    c = rng.normal(10.0, 2.0, 500)
    cl = c.tolist()
    for P in (2, 7, 8, 9, 64, 499, 500, 501):
        assert_all(talvex.BIAS_QL(c, P, P), slow.bias_ql(cl, P, P))
        assert_all(talvex.TRIX(c, 3, P), slow.trix(cl, 3, P))


@pytest.mark.parametrize("n", [1023, 1024, 1025, 1043, 2071])
@pytest.mark.parametrize("nan_share", [0.0, 0.003])
def test_fused_passes_match_references_across_chunks(n, nan_share):
    # BIAS and BIAS_QL run chunk by chunk (1,024 bars) in groups of sixteen and four bars; DPO's two
    # means advance four bars at a time and take the NaN rule only in a block whose sums are NaN.
    # Long valid runs reach those paths; a stretch of zeros of both signs gives 0 / 0.
    rng = np.random.default_rng(n)
    c = random_series(rng, n, nan_share=nan_share, inf_share=nan_share / 3, ties=False)
    c[300:340] = rng.choice([0.0, -0.0], size=40)
    cl = c.tolist()
    with np.errstate(all="ignore"):
        for periods in ((6, 12, 24), (2, 5, 33)):
            assert_all(talvex.BIAS(c, *periods), slow.bias(cl, *periods))
        for N, M in ((6, 6), (2, 17), (40, 3)):
            assert_all(talvex.BIAS_QL(c, N, M), slow.bias_ql(cl, N, M))
        for N, M in ((20, 6), (2, 2), (5, 3), (3, 40), (7, 1), (1, 5), (0, 4)):
            assert_all(talvex.DPO(c, N, M), slow.dpo(cl, N, M))
