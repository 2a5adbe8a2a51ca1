"""Condition windows: BACKSET, BETWEEN, COUNT, FILTER, EXIST, EVERY, LAST, VALUEWHEN."""
import math

import numpy as np
import pytest

import talvex
from support.bits import assert_bits
from support.errors import DIMS, assert_raises
from support.numpy_proxy import NumpyProxy

nan, inf = math.nan, math.inf


# ---- slow references, written plainly from each rule ------------------------------------------

def truth_a(v):  # nan_to_num, then bool: NaN and 0 false
    return not (v != v) and v != 0


def truth_b(v):  # straight to bool: NaN true
    return v != 0


def counted(v):
    return not (v != v) and v != 0


def ref_backset(s, lengths):
    out = [False] * len(s)
    for i, v in enumerate(s):
        if truth_b(v):
            a = max(0, i - lengths[i] + 1)
            for k in range(a, i + 1):
                out[k] = True
    return out


def ref_count(s, k_of):
    out = []
    for i in range(len(s)):
        k = k_of(i)
        lo = max(0, i - k + 1) if k is not None and k > 0 else 0
        out.append(float(sum(counted(s[j]) for j in range(lo, i + 1))))
    return out


def series_count(sn):
    def k_of(i):
        v = sn[i]
        if v != v or not (-2147483649.0 < v < 2147483648.0):
            return None
        return int(v)
    return k_of


def ref_filter(s, counts):
    c = [truth_a(v) for v in s]
    out = list(c)
    i = 0
    while i < len(s):
        if counts[i] > 0 and c[i]:
            for k in range(i + 1, min(i + counts[i], len(s) - 1) + 1):
                out[k] = False
            i = i + counts[i] + 1
        else:
            i += 1
    return out


def ref_exist(s, N):
    c = [truth_a(v) for v in s]
    if N <= 0:
        return [False] * len(s)
    return [any(c[max(0, j - N + 1):j + 1]) for j in range(len(s))]


def ref_every(s, counts):
    c = [truth_a(v) for v in s]
    return [counts[i] > 0 and all(c[max(0, i - counts[i] + 1):i + 1]) for i in range(len(s))]


def ref_last(s, A, B):
    c = [truth_a(v) for v in s]
    out = []
    for t in range(len(s)):
        start = t - A if A != 0 and t >= A else 0
        end = t - B
        out.append(all(c[k] for k in range(start, end + 1)))
    return out


def ref_valuewhen(cond, values):
    out, prev = [], nan
    for c, v in zip(cond, values):
        prev = v if truth_a(c) else prev
        out.append(prev)
    return out


def random_condition(rng, n):
    return rng.choice(np.array([0.0, 0.0, 1.0, 1.0, 2.5, -0.0, nan, inf, -1.0]), n)


# ---- the defined numbers ------------------------------------------------------------------------

S5 = [1, 0, nan, 2, 3]

CASES = [
    ("BACKSET", ([0, 0, 1, 0, 1], 2), [False, True, True, True, True]),
    ("BACKSET", ([0, 0, 1, 0, 0], 10), [True, True, True, False, False]),
    ("BACKSET", ([0, 0, 1, 0, 1], 0), [False] * 5),
    ("BACKSET", ([0, 0, 1, 0, 1], -3), [False] * 5),
    ("BACKSET", ([0, nan, 0], 1), [False, True, False]),
    ("BACKSET", ([1, 0, 1, 1], [2, 2, 1, 0]), [True, False, True, False]),
    ("BACKSET", ([0, 0, 1], 2.9), [False, True, True]),
    ("BETWEEN", ([2, 5, nan], [1, 6, 0], [3, 4, 1]), [True, True, False]),
    ("BETWEEN", ([1, 3, 2], [1, 1, nan], [3, 3, 3]), [True, True, False]),
    ("COUNT", (S5, 2), [1, 1, 0, 1, 2]),
    ("COUNT", (S5, 0), [1, 1, 1, 2, 3]),
    ("COUNT", (S5, [0, 0, 0, 0, 0]), [1, 1, 1, 2, 3]),
    ("COUNT", (S5, [nan] * 5), [1, 1, 1, 2, 3]),
    ("COUNT", (S5, [1, 0, nan, 2, 1]), [1, 1, 1, 1, 1]),
    ("COUNT", (S5, 2.9), [1, 1, 0, 1, 2]),
    ("COUNT", ([-0.0, inf, 1], [1, inf, 1e300]), [0, 1, 2]),
    ("FILTER", ([1, 1, 1, 0, 1, 1], 2), [True, False, False, False, True, False]),
    ("FILTER", ([1, 1, 1, 0, 1, 1], [2, 9, 9, 0, 0, 0]), [True, False, False, False, True, True]),
    ("FILTER", ([1, 1, 0, 1], 0), [True, True, False, True]),
    ("FILTER", ([1, 1, 1, 1], 1.9), [True, False, True, False]),
    ("FILTER", ([nan, 1, 1], 1), [False, True, False]),
    ("EXIST", ([0, 1, 0, 0, 0], 2), [False, True, True, False, False]),
    ("EXIST", ([0, 1, 0, 0, 0], 0), [False] * 5),
    ("EXIST", ([0, 1, 0, 0, 0], -1), [False] * 5),
    ("EXIST", ([0, 1, nan, 0], 1), [False, True, False, False]),
    ("EVERY", ([1, 1, 0, 1, 1], 2), [True, True, False, False, True]),
    ("EVERY", ([1, 1, 0, 1, 1], 0), [False] * 5),
    ("EVERY", ([1, 1, 0, 1, 1], 1), [True, True, False, True, True]),
    ("EVERY", ([1, 1, 1, 1], [3, 0, -2, 9]), [True, False, False, True]),
    ("EVERY", ([1, 1, 0, 1], 2.7), [True, True, False, False]),
    ("LAST", ([1, 1, 0, 1, 1], 3, 1), [True, True, True, False, False]),
    ("LAST", ([1, 1, 0, 1], 0, 0), [True, True, False, False]),
    ("LAST", ([0, 0, 0, 0], 2, 5), [True] * 4),
    ("LAST", ([1, 0, 1, 1, 1], 2, 2), [True, True, True, False, True]),
    ("VALUEWHEN", ([0, 1, 0, 1, 0], [10, 20, 30, 40, 50]), [nan, 20, 20, 40, 40]),
    ("VALUEWHEN", ([0, 1, nan, 0], 7), [nan, 7, 7, 7]),
    ("VALUEWHEN", ([1, 0, 1], [nan, 2, 3]), [nan, nan, 3]),
]


@pytest.mark.parametrize("name,args,expected", CASES)
def test_defined_numbers(name, args, expected):
    out = getattr(talvex, name)(*args)
    kind = np.float64 if name in ("COUNT", "VALUEWHEN") else np.bool_
    assert out.dtype == kind
    assert_bits(out, np.array(expected, dtype=kind))


@pytest.mark.parametrize("name,args,kind", [
    ("BACKSET", ([], 3), np.bool_), ("BACKSET", ([], []), np.bool_),
    ("BETWEEN", ([], [], []), np.bool_), ("COUNT", ([], 2), np.float64), ("COUNT", ([], []), np.float64),
    ("FILTER", ([], 2), np.bool_), ("EXIST", ([], 2), np.bool_), ("EVERY", ([], 2), np.bool_),
    ("LAST", ([], 1, 0), np.bool_), ("VALUEWHEN", ([], [[1]]), np.float64),
    ("VALUEWHEN", ([], "no number"), np.float64),
])
def test_empty_inputs(name, args, kind):
    out = getattr(talvex, name)(*args)
    assert out.dtype == kind and out.shape == (0,)


def test_longer_further_series_read_for_n_bars_only():
    s1 = np.arange(10.0)
    out = talvex.BETWEEN(s1, np.full(12, 2.0), np.r_[np.full(10, 5.0), -1, -1])
    assert_bits(out, (s1 >= 2) & (s1 <= 5))
    assert talvex.COUNT([1, 1], [1, 1, 1]).shape == (2,)




@pytest.mark.parametrize("name,args,exc,message", [
    ("BACKSET", ([], [[1]]), ValueError, DIMS.format(2)),
    ("BACKSET", (5.0, 1), ValueError, DIMS.format(0)),
    ("BACKSET", ([1, 0], np.int64(2)), ValueError, DIMS.format(0)),
    ("BACKSET", ([1, 0], 2 ** 31), OverflowError, None),
    ("BACKSET", ([1, 0], nan), ValueError, None),
    ("BACKSET", ([1, 0], inf), OverflowError, None),
    ("COUNT", ([1, 0], 2 ** 31), OverflowError, None),
    ("COUNT", ([1, 0], np.int32(2)), ValueError, DIMS.format(0)),
    ("COUNT", ([[1, 0]], 2), ValueError, DIMS.format(2)),
    ("BETWEEN", ([1], [1], 1.0), ValueError, DIMS.format(0)),
    ("FILTER", ([1, 0], np.int64(1)), ValueError, DIMS.format(0)),
    ("EVERY", ([1, 0], np.int64(1)), ValueError, DIMS.format(0)),
    ("VALUEWHEN", ([1, 0], np.int64(1)), ValueError, DIMS.format(0)),
    ("FILTER", ([[1, 0]], 1), ValueError, DIMS.format(2)),
    ("EXIST", ([1, 0], 40000), OverflowError, "value too large to convert to short"),
    ("EXIST", ([[1]], -40000), OverflowError, "value too large to convert to short"),
    ("EXIST", ([1, 0], "2"), TypeError, "an integer is required"),
    ("LAST", ([[1]], -1, 0), OverflowError, "can't convert negative value to unsigned short"),
    ("LAST", ([1], 0, 65536), OverflowError, "value too large to convert to unsigned short"),
    ("LAST", ([1], 0, None), TypeError, "an integer is required"),
    ("BETWEEN", ([1, 2], ["x", 1], [1, 2]), ValueError, None),
])
def test_errors(name, args, exc, message):
    assert_raises(lambda: getattr(talvex, name)(*args), exc, message)


@pytest.mark.parametrize("name,extra", [("FILTER", (1,)), ("EXIST", (1,)), ("EVERY", (1,)), ("LAST", (1, 0)),
                                        ("VALUEWHEN", ([1],))])
def test_condition_given_a_number(name, extra):
    with pytest.raises(TypeError, match=r"^Cannot convert numpy\.bool_? to numpy\.ndarray$"):
        getattr(talvex, name)(1.0, *extra)


@pytest.mark.parametrize("name,args", [
    ("BACKSET", ([1, 1, 1], [1, 1])), ("BETWEEN", ([1, 1, 1], [1, 1, 1], [1])),
    ("COUNT", ([1, 1, 1], [1])), ("FILTER", ([1, 1, 1], [1, 1])), ("EVERY", ([1, 1, 1], [1, 1])),
    ("VALUEWHEN", ([1, 1, 1], [1, 1])),
])
def test_further_series_shorter_than_the_bars(name, args):
    with pytest.raises(ValueError, match="fewer than the 3 bars"):
        getattr(talvex, name)(*args)


def test_scalars_go_through_numpy_casts():
    # A scalar count of FILTER and EVERY reaches numpy's full unconverted; True is a count of 1.
    assert_bits(talvex.EVERY([1, 0, 1], True), [True, False, True])
    assert_bits(talvex.FILTER([1, 1, 1], np.float64(1.5)), [True, False, True])
    assert_bits(talvex.VALUEWHEN([0, 1], True), [nan, 1.0])


# ---- bit-for-bit against the references -----------------------------------------------------------

N_BARS = 37


@pytest.fixture
def cond(rng):
    return random_condition(rng, N_BARS)


def test_backset_against_reference(rng, cond):
    for P in range(-3, N_BARS + 4):
        assert_bits(talvex.BACKSET(cond, P), ref_backset(cond, [P] * N_BARS))
    for _ in range(20):
        lengths = rng.integers(-3, N_BARS + 4, N_BARS)
        assert_bits(talvex.BACKSET(cond, lengths), ref_backset(cond, lengths))
    extreme = np.array([-2 ** 31, 2 ** 31 - 1] * (N_BARS // 2) + [0], dtype=np.int32)
    assert_bits(talvex.BACKSET(cond, extreme), ref_backset(cond, [int(v) for v in extreme]))


@pytest.mark.parametrize("n", [1, 3, 4, 7, 8, 9, 15, 16, 17, 200])  # around the 4 and 8 bars of the vector forms
def test_between_against_reference(rng, n):
    vals = np.array([1.0, 2.0, 3.0, nan, inf, -inf, -0.0, 0.0])
    a, b, c = (rng.choice(vals, n) for _ in range(3))
    expected = [(y <= x <= z) or (z <= x <= y) for x, y, z in zip(a, b, c)]
    assert_bits(talvex.BETWEEN(a, b, c), expected)


def test_count_against_reference(rng):
    s = random_condition(rng, N_BARS)
    for P in range(-3, N_BARS + 4):
        assert_bits(talvex.COUNT(s, P), ref_count(s, lambda i: P))
    specials = np.array([nan, inf, -inf, 1e300, -1e300, 2147483647.9, 2147483648.0, -2147483649.0, 0.5, -0.5])
    for _ in range(20):
        sn = rng.integers(-3, N_BARS + 4, N_BARS) + rng.choice([0.0, 0.3, 0.99], N_BARS)
        mask = rng.random(N_BARS) < 0.25
        sn[mask] = rng.choice(specials, mask.sum())
        assert_bits(talvex.COUNT(s, sn), ref_count(s, series_count(sn)))
    # Each bar's count is its own: per-bar counts equal to N give the scalar result.
    for P in (-2, 0, 1, 5, N_BARS + 2):
        assert_bits(talvex.COUNT(s, np.full(N_BARS, float(P))), talvex.COUNT(s, P))


def test_filter_against_reference(rng, cond):
    for P in range(-3, N_BARS + 4):
        assert_bits(talvex.FILTER(cond, P), ref_filter(cond, [P] * N_BARS))
    for _ in range(20):
        counts = rng.integers(-3, N_BARS + 4, N_BARS)
        assert_bits(talvex.FILTER(cond, counts), ref_filter(cond, counts))
    assert_bits(talvex.FILTER(cond, np.full(N_BARS, 2 ** 31 - 1)), ref_filter(cond, [2 ** 31 - 1] * N_BARS))


def test_exist_every_against_reference(rng, cond):
    for P in range(-3, N_BARS + 4):
        assert_bits(talvex.EXIST(cond, P), ref_exist(cond, P))
        assert_bits(talvex.EVERY(cond, P), ref_every(cond, [P] * N_BARS))
    for _ in range(20):
        counts = rng.integers(-3, N_BARS + 4, N_BARS)
        assert_bits(talvex.EVERY(cond, counts), ref_every(cond, counts))
    extremes = np.array([32767, -32768] * (N_BARS // 2) + [1], dtype=np.int16)
    assert_bits(talvex.EVERY(cond, extremes), ref_every(cond, [int(v) for v in extremes]))
    assert_bits(talvex.EXIST(cond, 32767), ref_exist(cond, 32767))


def test_last_against_reference(rng, cond):
    for A in range(0, N_BARS + 4):
        for B in list(range(0, 6)) + [A, A + 1, N_BARS, N_BARS + 3, 65535]:
            assert_bits(talvex.LAST(cond, A, B), ref_last(cond, A, B))
    assert_bits(talvex.LAST(cond, 65535, 0), ref_last(cond, 65535, 0))


def test_valuewhen_against_reference(rng, cond):
    values = rng.normal(size=N_BARS)
    values[::5] = nan
    assert_bits(talvex.VALUEWHEN(cond, values), ref_valuewhen(cond, values))
    assert_bits(talvex.VALUEWHEN(cond, 2.5), ref_valuewhen(cond, [2.5] * N_BARS))


# ---- the shortcuts for float64 arrays and plain numbers give numpy's own results ---------------------

CALLS = [
    ("BACKSET", lambda s, v: (s, 3)), ("COUNT", lambda s, v: (s, 3)), ("FILTER", lambda s, v: (s, 2)),
    ("FILTER", lambda s, v: (s, 2.7)), ("EXIST", lambda s, v: (s, 3)), ("EVERY", lambda s, v: (s, 3)),
    ("EVERY", lambda s, v: (s, -1.5)), ("LAST", lambda s, v: (s, 3, 1)), ("VALUEWHEN", lambda s, v: (s, v)),
    ("VALUEWHEN", lambda s, v: (s, 2 ** 53 + 1)), ("VALUEWHEN", lambda s, v: (s, -7)),
    ("BARSLAST", lambda s, v: (s,)), ("BARSLASTCOUNT", lambda s, v: (s,)), ("BARSSINCEN", lambda s, v: (s, 4)),
    ("LLVBARS", lambda s, v: (v, 4)), ("HHVBARS", lambda s, v: (v, 0)), ("SUMBARS", lambda s, v: (v, 25)),
    ("SUMBARS", lambda s, v: (v, 2.5)), ("LONGCROSS", lambda s, v: (v, 10.0, 2)),
    ("LONGCROSS", lambda s, v: (10, v, 1.5)), ("LONGCROSS", lambda s, v: (v, s, True)), ("CROSS", lambda s, v: (v, 10)),
]


@pytest.mark.parametrize("name,make", CALLS)
def test_shortcuts_agree_with_numpy_calls(rng, name, make):
    s = random_condition(rng, 60)
    v = np.round(rng.normal(10.0, 1.0, 60), 1)
    v[::7] = nan
    v[3], v[11] = inf, -inf
    f = getattr(talvex, name)
    args = make(s, v)
    fast = f(*args)
    listed = f(*[a.tolist() if isinstance(a, np.ndarray) else a for a in args])
    saved = talvex.np
    try:
        talvex.np = NumpyProxy()
        slow = f(*args)
    finally:
        talvex.np = saved
    assert_bits(fast, slow)
    assert_bits(listed, slow)
    assert fast.dtype == slow.dtype


def slow_call(f, *args):
    saved = talvex.np
    try:
        talvex.np = NumpyProxy()
        return f(*args)
    finally:
        talvex.np = saved


# Every length around the vector widths, with one NaN or infinity anywhere or none (the values are
# then read in place), and conditions given as bool arrays (read in place too).
@pytest.mark.parametrize("name,args", [("BARSLAST", ()), ("EXIST", (3,)), ("BACKSET", (2,)),
                                       ("LLVBARS", (4,)), ("HHVBARS", (3,))])
def test_shortcuts_agree_with_numpy_calls_at_every_length(rng, name, args):
    f = getattr(talvex, name)
    for n in range(0, 20):
        v = np.round(rng.normal(0.0, 1.0, n), 1)
        forms = [v, v > 0]
        for k, bad in zip(range(n), [nan, inf, -inf] * n):
            forms.append(v.copy())
            forms[-1][k] = bad
        for s in forms:
            before = s.copy()
            fast = f(s, *args)
            assert_bits(fast, slow_call(f, s, *args))
            assert_bits(s, before)
            assert not np.shares_memory(fast, s)


@pytest.mark.parametrize("name,dtype", [("FILTER", np.int32), ("EVERY", np.int16)])
@pytest.mark.parametrize("count", [40000, -40000, 2 ** 31, 1e10, nan, inf, 65537.5])
def test_scalar_counts_out_of_range_are_numpys_affair(name, dtype, count):
    s = [1.0, 1.0, 0.0, 1.0, 1.0]
    try:
        with np.errstate(all="ignore"):
            filled = np.full(len(s), count, dtype)
    except Exception as e:  # numpy refuses: talvex raises the same
        with pytest.raises(type(e)):
            getattr(talvex, name)(s, count)
        return
    with np.errstate(all="ignore"):
        assert_bits(getattr(talvex, name)(s, count), getattr(talvex, name)(s, filled))
