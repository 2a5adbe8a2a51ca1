"""STD, SLOPE, HHV, LLV, AVEDEV and FORCAST: defined values, stop rules, both paths, slow references."""
import math

import numpy as np
import pytest

import talvex
from support.bars import period_runs, periods, random_series
from support.bits import assert_bits
from support.errors import DIMS, assert_raises
from support.references import avedev, div, extreme, fit_line, round_i32, stddev

nan, inf = math.nan, math.inf
r05, r2 = math.sqrt(0.5), math.sqrt(2)


@pytest.mark.parametrize("f, args, expected", [
    ("STD", ([1, 2, 3, 4], 2), [nan, r05, r05, r05]),
    ("STD", ([1, 2, 3, 4], 2.5), [nan, nan, 1, 1]),
    ("STD", ([1, 2, 3, 4], 0.4), [nan] * 4),
    ("STD", ([1, nan, 3], 1), [0, 0, 0]),
    ("STD", ([1, nan, 3], True), [0, 0, 0]),
    ("STD", ([5, 6, 8], [nan, 1, 2]), [nan, 0, r2]),
    ("STD", ([5, 6, 8], [inf, 1.5, -2]), [nan, r05, nan]),
    ("STD", ([1, 2, 3, 4], 4), [nan, nan, nan, math.sqrt(5 / 3)]),
    ("SLOPE", ([1, 2, 4], 2), [nan, 1, 2]),
    ("SLOPE", ([1, 2, 3, 4], 3), [nan, nan, 1, 1]),
    ("SLOPE", ([1, 2, 4, 8], 2.9), [nan, 1, 2, 4]),
    ("SLOPE", ([1, 2, 3], 1), [-inf, 0, 0]),
    ("SLOPE", ([1, 2, 3], 0), [nan, 0, 0]),
    ("SLOPE", ([1, 2, 3], -2), [nan, 0, 0]),
    ("SLOPE", ([1, 2, 3, 4], [3, 3, 1, 3]), [nan, nan, -inf, 0]),
    ("SLOPE", ([1, 2, 3], [3, 0, 3]), [nan, nan, 0]),
    ("SLOPE", ([1, 2, 3], [2, 2, 2]), [nan, 1, 1]),
    ("SLOPE", ([1, 2, 3], 2 ** 31 - 1), [nan, nan, nan]),
    ("HHV", ([1, 3, 2, nan, 0], [2] * 5), [1, 3, 3, 2, 0]),
    ("HHV", ([1, 3, 2, nan, 0], [0] * 5), [1, 3, 3, 3, 3]),
    ("HHV", ([1, 3, 2, nan, 0], [1] * 5), [1, 3, 2, nan, 0]),
    ("HHV", ([1, 3, 2, nan, 0], 2), [1, 3, 3, 2, 0]),
    ("HHV", ([1, 3, 2, nan, 0], [-1, 1, 9, 2, 1]), [1, 3, 3, 2, 0]),
    ("HHV", ([nan, nan], [2, 2]), [-inf, -inf]),
    ("LLV", ([nan, nan], [2, 2]), [inf, inf]),
    ("LLV", ([3, 1, 2, nan, 4], [2] * 5), [3, 1, 1, 2, 4]),
    ("LLV", ([3, 1, 2, nan, 4], [0] * 5), [3, 1, 1, 1, 1]),
    ("AVEDEV", ([1, 2, 6], [3, 3, 3]), [nan, nan, 2]),
    ("AVEDEV", ([1, 2, 6], [1, 1, 1]), [0, 0, 0]),
    ("AVEDEV", ([1, 2, 6], [0, -1, 0]), [nan, nan, nan]),
    ("AVEDEV", ([1, 2, 6], 3), [nan, nan, 2]),
    ("AVEDEV", ([1, 3, 5], 2), [nan, 1, 1]),
    ("AVEDEV", ([1, nan, 6], [1, 2, 2]), [0, nan, nan]),
    ("FORCAST", ([1, 2, 4], 2), [nan, 2, 4]),
    ("FORCAST", ([nan, 2], 2), [nan, 2]),
    ("FORCAST", ([1, 2, 3, 5], 3), [nan, nan, 3, 29 / 6]),
    ("FORCAST", ([1, 2, 3], 1), [nan, nan, nan]),
    ("FORCAST", ([1, 2, 3, 5], 2.5), [nan, nan, 3, 29 / 6]),
    ("FORCAST", ([1, 2, 4], 2 + 65536), [nan, 2, 4]),
    ("FORCAST", ([1, 2, 4], 65535), [nan, nan, nan]),
    ("FORCAST", ([1, 2, 4], [nan, inf, 2]), [nan, nan, 4]),
])
def test_defined_values(f, args, expected):
    assert_bits(getattr(talvex, f)(*args), expected)


def test_slope_of_a_straight_line():
    x = 3.0 * np.arange(1200) + 1
    out = talvex.SLOPE(x, 500)
    assert np.isnan(out[:499]).all() and (out[499:] == 3.0).all()
    x[700] = nan
    out = talvex.SLOPE(x, 500)
    assert np.isnan(out[700:1200]).all() and (out[499:700] == 3.0).all()


@pytest.mark.parametrize("f", ["STD", "SLOPE", "HHV", "LLV", "AVEDEV", "FORCAST"])
@pytest.mark.parametrize("sn", [1, 0, 3, []])
def test_empty(f, sn):
    out = getattr(talvex, f)([], sn)
    assert out.dtype == np.float64 and out.shape == (0,)


@pytest.mark.parametrize("f", ["STD", "SLOPE", "HHV", "LLV", "AVEDEV", "FORCAST"])
def test_errors(f):
    fn = getattr(talvex, f)
    cases = [
        (("bad", "bad"), ValueError, None),                  # S first: numpy's own conversion error
        ((5.0, 3), ValueError, DIMS.format(0)),
        (([[1.0]], [[1]]), ValueError, DIMS.format(2)),
        (([1.0], np.int64(3)), ValueError, DIMS.format(0)),
        (([1.0], [[3]]), ValueError, DIMS.format(2)),
        (([1.0, 2.0], [3]), ValueError, f"{'N' if f == 'STD' else 'SN'} has 1 elements, fewer than the 2 bars of the call"),
    ]
    if f in ("STD", "FORCAST"):
        cases.append((([1.0], 10 ** 400), OverflowError, None))  # numpy's full
    else:
        cases += [(([1.0], nan), ValueError, None), (([1.0], inf), OverflowError, None),
                  (([1.0], 2 ** 31), OverflowError, None), (([1.0, 2.0], [nan, 1.0]), ValueError, None)]
    for args, error, text in cases:
        assert_raises(lambda: fn(*args), error, text)


def test_std_docstring_and_long_periods():
    assert talvex.STD.__doc__ == "计算一组数据的N日估算标准差，N可以为序列值"
    assert talvex.SLOPE.__doc__ is None
    x = [1.0, 5.0, 2.0]
    for f in ("STD", "SLOPE", "HHV", "AVEDEV", "FORCAST"):
        fn = getattr(talvex, f)
        assert_bits(fn(x, [2, 2, 2, 99]), fn(x, [2, 2, 2]))  # only n values are read


# ---- slow references, written plainly from the rules -------------------------------------------

def slow_slope_series(v, N, stop=True):
    out = [0.0] * len(v)
    for i, p in enumerate(N):
        if p == 1:
            out[i] = -inf
            break
        if p <= 0:
            out[i] = nan
            break
        if i - p + 1 < 0:
            out[i] = nan
            continue
        sx = p * (p - 1) // 2
        sxx = (p - 1) * p * (2 * p - 1) // 6
        D = float(p * sxx - sx * sx)
        sy = sxy = 0.0
        for j in range(i, i - p, -1):
            x = float(j - (i - p + 1))
            sy += v[j]
            sxy += x * v[j]
        out[i] = div(float(p) * sxy - float(sx) * sy, D)
    return out


def slow_avedev_series(v, N):
    out = []
    for i, p in enumerate(N):
        if p <= 0 or (p > 1 and i - p + 1 < 0):
            out.append(nan)
        elif p == 1:
            out.append(0.0)
        else:
            s = 0.0
            for k in range(i - p + 1, i + 1):
                s += v[k]
            mean = s / p
            d = 0.0
            for k in range(i - p + 1, i + 1):
                d += abs(v[k] - mean)
            out.append(d / p)
    return out


def slow_std(v, q):
    out = []
    for i, x in enumerate(q):
        p = round_i32(x)
        if p < 1:
            out.append(nan)
        elif p == 1:
            out.append(0.0)
        elif i - p + 1 < 0:
            out.append(nan)
        else:
            out.append(stddev(v[i - p + 1:i + 1]))
    return out


def slow_forcast(v, q, bars=None):
    out = []
    for i in range(len(q)) if bars is None else bars:
        x = q[i]
        p = round_i32(x)
        p = (p + 2 ** 15) % 2 ** 16 - 2 ** 15
        if p < 2:
            out.append(nan)
        elif p == 2 and i >= 1:
            out.append(v[i])
        elif i - p + 1 < 0:
            out.append(nan)
        else:
            a, b = fit_line([float(k) for k in range(p)], v[i - p + 1:i + 1])
            out.append((p - 1) * b + a)
    return out


@pytest.mark.parametrize("seed", range(4))
def test_slope_against_slow(seed):
    rng = np.random.default_rng(seed)
    x = random_series(rng, 400, nan_share=0.02, inf_share=0.005)
    v = x.tolist()
    for P in (2, 3, 7, 20, 64, 399, 400, 401):
        assert_bits(talvex.SLOPE(x, P), slow_slope_series(v, [P] * len(v)))
    N = periods(rng, 400, [2, 3, 5, 9, 30, 500]).astype(np.int32)
    assert_bits(talvex.SLOPE(x, N), slow_slope_series(v, N.tolist()))
    N[rng.integers(100, 400)] = rng.choice([1, 0, -4])
    assert_bits(talvex.SLOPE(x, N), slow_slope_series(v, N.tolist()))


@pytest.mark.parametrize("seed", range(4))
def test_extremes_against_slow(seed):
    rng = np.random.default_rng(seed)
    x = random_series(rng, 500, nan_share=0.5 if seed == 3 else 0.1)
    v = x.tolist()
    gt, lt = (lambda a, b: a > b), (lambda a, b: a < b)
    for P in (-3, 0, 1, 2, 3, 5, 20, 250, 499, 500, 2 ** 31 - 1):
        assert_bits(talvex.HHV(x, P), extreme(v, [P] * 500, gt, -inf))
        assert_bits(talvex.LLV(x, P), extreme(v, [P] * 500, lt, inf))
    N = periods(rng, 500, [-2, 0, 1, 2, 3, 7, 40, 600, 2 ** 31 - 1]).astype(np.int32)
    assert_bits(talvex.HHV(x, N), extreme(v, N.tolist(), gt, -inf))
    assert_bits(talvex.LLV(x, N), extreme(v, N.tolist(), lt, inf))


def scan_extreme(x, P, better, start):
    """The defined scan of the partial window of P >= 2 bars, oldest first, for every bar at once."""
    n = len(x)
    e, i = np.full(n, start), np.arange(n)
    for d in range(min(P, n) - 1, -1, -1):
        k = i - d
        c = np.where(k >= 0, x[np.maximum(k, 0)], nan)
        e = np.where(better(c, e), c, e)
    return e


# A fixed period is computed chunk by chunk from pieces of the window (groups of four, blocks of
# them), and by blocks of P bars for very long windows: periods around each piece size and the
# switches between methods, over several chunks whose last one ends at every remainder of four, with
# runs of signed zeros (ties), infinities and a run of NaN longer than the short windows.
@pytest.mark.parametrize("P, n", [(P, n) for n in (2601, 2603) for P in (
    2, 3, 4, 5, 7, 8, 9, 20, 31, 35, 36, 37, 39, 40, 63, 64, 65, 128, 129, 250, 256, 257, 1023, 1025,
    2601, 2602)] + [(4096, 9001), (4097, 9001)])
def test_fixed_period_extremes_against_the_scan(P, n):
    rng = np.random.default_rng(P * 7 + n)
    x = with_signed_zeros(rng, n)
    x[300:360] = nan
    x[1020:1030] = -0.0
    x[1030:1040] = 0.0
    assert_bits(talvex.HHV(x, P), scan_extreme(x, P, np.greater, -inf))
    assert_bits(talvex.LLV(x, P), scan_extreme(x, P, np.less, inf))


@pytest.mark.parametrize("seed", range(3))
def test_avedev_std_forcast_against_slow(seed):
    rng = np.random.default_rng(seed)
    x = random_series(rng, 300, nan_share=0.03, inf_share=0.01)
    v = x.tolist()
    for P in (-1, 0, 1, 2, 5, 20, 300, 301):
        assert_bits(talvex.AVEDEV(x, P), avedev(v, P))
    N = periods(rng, 300, [-1, 0, 1, 2, 3, 8, 25, 400]).astype(np.int32)
    assert_bits(talvex.AVEDEV(x, N), slow_avedev_series(v, N.tolist()))
    q = periods(rng, 300, [nan, inf, -inf, -1.0, 0.4, 0.5, 1.0, 1.49, 1.5, 2.0, 2.5, 3.0, 6.7, 20.0,
                           300.0, 3e9, 65538.0, -65534.0])
    assert_bits(talvex.STD(x, q), slow_std(v, q.tolist()))
    assert_bits(talvex.FORCAST(x, q), slow_forcast(v, q.tolist()))
    for P in (2, 3, 5.5, 20, 299.6):
        assert_bits(talvex.STD(x, P), slow_std(v, [float(P)] * 300))
        assert_bits(talvex.FORCAST(x, P), slow_forcast(v, [float(P)] * 300))


def with_signed_zeros(rng, n):
    """Prices with NaN, infinities and runs of +0.0 and -0.0 (the ties whose sign the extremes keep)."""
    x = random_series(rng, n, nan_share=0.01, inf_share=0.003)
    r = rng.random(n)
    x[r < 0.05] = 0.0
    x[(r >= 0.05) & (r < 0.1)] = -0.0
    return x


# Long runs of one period are computed window group by window group; these cover every tail length,
# a run longer than one look-ahead stretch, neighbouring runs of one length given by different
# values, and windows longer than the series.
@pytest.mark.parametrize("n", [0, 3, 31, 1700, 2600])
def test_runs_of_equal_periods_against_slow(n):
    rng = np.random.default_rng(n)
    x = with_signed_zeros(rng, n)
    v = x.tolist()
    gt, lt = (lambda a, b: a > b), (lambda a, b: a < b)
    N = period_runs(rng, n, [-1, 0, 1, 2, 3, 5, 20, 33, 300, 5000], lead=[(20, 1100), (3, 40)])
    N = N.astype(np.int32)
    assert_bits(talvex.HHV(x, N), extreme(v, N.tolist(), gt, -inf))
    assert_bits(talvex.LLV(x, N), extreme(v, N.tolist(), lt, inf))
    assert_bits(talvex.AVEDEV(x, N), slow_avedev_series(v, N.tolist()))
    S = period_runs(rng, n, np.array([2, 3, 5, 20, 33, 300, 5000], np.int32), lead=[(20, 1100)])
    S[-1:] = 1  # the stop rule at the very end
    assert_bits(talvex.SLOPE(x, S), slow_slope_series(v, S.tolist()))
    q = period_runs(rng, n, [nan, 0.4, 1.0, 1.5, 2.0, 2.5, 3.0, 19.5, 20.0, 20.4, 33.0, 300.0, 5000.0,
                             20.0 + 65536, 65535.0],
                    lead=[(20.0, 500), (20.4, 500), (19.5, 100), (20.0 + 65536, 100)])
    assert_bits(talvex.STD(x, q), slow_std(v, q.tolist()))
    assert_bits(talvex.FORCAST(x, q), slow_forcast(v, q.tolist()))
    for P in (2, 3, 20, 33):
        assert_bits(talvex.HHV(x, np.full(n, P, np.int32)), extreme(v, [P] * n, gt, -inf))
        assert_bits(talvex.AVEDEV(x, P), avedev(v, P))
        assert_bits(talvex.SLOPE(x, P), slow_slope_series(v, [P] * n))
        assert_bits(talvex.STD(x, P), slow_std(v, [float(P)] * n))
        assert_bits(talvex.FORCAST(x, P), slow_forcast(v, [float(P)] * n))


# Runs of one period shorter than 36 bars take the fixed period's pieces of the window: each such
# period in runs of every length, next to runs of others, over signed zeros, infinities and NaN.
@pytest.mark.parametrize("P", [2, 3, 4, 5, 7, 8, 9, 31, 35, 36])
def test_runs_of_short_periods_against_slow(P):
    rng = np.random.default_rng(P)
    x = with_signed_zeros(rng, 2518)
    x[300:360] = nan
    N = period_runs(rng, 2518, [P, P, 1, 0, P + 1], lead=[(P, 700)]).astype(np.int32)
    v = x.tolist()
    assert_bits(talvex.HHV(x, N), extreme(v, N.tolist(), lambda a, b: a > b, -inf))
    assert_bits(talvex.LLV(x, N), extreme(v, N.tolist(), lambda a, b: a < b, inf))


def test_forcast_long_window():
    rng = np.random.default_rng(7)
    x = rng.normal(10, 2, 33000)
    q = np.full(33000, 32767.0)
    assert_bits(talvex.FORCAST(x, q)[-9:], slow_forcast(x.tolist(), q.tolist(), range(33000 - 9, 33000)))


def test_scalar_periods_are_filled_by_numpy_full(monkeypatch):
    class Converts(float):
        def __float__(self):
            return 3.0
    x = np.array([1.0, 2.0, 4.0, 8.0, 9.0, 3.0])
    assert_bits(talvex.STD(x, Converts(2.0)), talvex.STD(x, 3))  # numpy's full uses the conversion
    assert_bits(talvex.WMA(x, Converts(2.0)), talvex.WMA(x, 3))
    before = {f: getattr(talvex, f)(x, 3) for f in ("STD", "FORCAST", "WMA")}
    calls = []

    class Watched:
        def __getattr__(self, name):
            attr = getattr(np, name)
            if name == "full":
                return lambda *a: calls.append(a) or attr(*a)
            return attr
    monkeypatch.setattr(talvex, "np", Watched())
    for f, expected in before.items():
        assert_bits(getattr(talvex, f)(x, 3), expected)
    assert [c[:2] for c in calls] == [(6, 3)] * 3


def test_lock_free_loops_run_from_several_threads():
    import threading
    rng = np.random.default_rng(11)
    x = random_series(rng, 20000)
    p = np.full(20000, 30, dtype=np.int32)
    calls = [
        lambda: talvex.STD(x, 20), lambda: talvex.FORCAST(x, 25), lambda: talvex.WMA(x, 15.0),
        lambda: talvex.SLOPE(x, p), lambda: talvex.AVEDEV(x, p), lambda: talvex.EMA(x, p.astype(float)),
        lambda: talvex.SUM(x, p), lambda: talvex.DMA(x, np.full(20000, 0.3)), lambda: talvex.EXPMA(x)[1],
        lambda: talvex.RD(x, 3),
    ]
    expected = [c() for c in calls]
    results = [None] * (3 * len(calls))

    def run(k):
        results[k] = calls[k % len(calls)]()
    threads = [threading.Thread(target=run, args=(k,)) for k in range(len(results))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for k, r in enumerate(results):
        assert_bits(r, expected[k % len(calls)])
