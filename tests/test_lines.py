"""Turning points and the least-squares lines through them, against slow references bit for bit."""
import math

import numpy as np
import pytest

import talvex
from support.bars import walk
from support.bits import assert_bits
from support.errors import assert_raises
from support.references import fit_line, r_squared
from support.threads import iterations_while

BEST_MSG = "参数max_n必须大于min_n，且必须大于1"

S_LINE = "    s:numpy数组，输入的一组数据"
N_LINE = "    n:检测阈值，即从前后各n个数据中进行比较"
FIT_LINE = "    r-square取值范围为0-1，数值越大拟合越好"
BEST_LINES = [S_LINE, "    min_n:最小检测阈值，即从前后各n个数据中进行比较", "    max_n:最大检测阈值，不包含该值"]
DOCS = {
    "getHPoint": ["获取一组数据的高点", S_LINE, N_LINE],
    "getLPoint": ["获取一组数据的低点", S_LINE, N_LINE],
    "getHLine": ["获取一组数据的高点的拟合直线", S_LINE, N_LINE,
                 "    返回数据为一个元组，r0:高点拟合数据，r1:高点拟合的r-square数值，r2:高点拟合后的斜率", FIT_LINE],
    "getLLine": ["获取一组数据的低点的拟合直线", S_LINE, N_LINE,
                 "    返回数据为一个元组(r0,r1,r2)，r0:低点拟合数据，r1:低点拟合的r-square数值，r2:低点拟合后的斜率", FIT_LINE],
    "getBestHLine": ["获取一组数据在N取值为min_n到max_n之间的高点最佳拟合直线", *BEST_LINES,
                     "    返回数据为一个元组(r0,r1,r2,r3)，r0:最佳高点拟合数据，r1:高点拟合的r-square的最佳数值，"
                     "r2:最佳拟合后的斜率，r3:最佳拟合选择的N值", FIT_LINE],
    "getBestLLine": ["获取一组数据在N取值为min_n到max_n之间的低点最佳拟合直线", *BEST_LINES,
                     "    返回数据为一个元组(r0,r1,r2,r3)，r0:最佳低点拟合数据，r1:低点拟合的r-square的最佳数值，"
                     "r2:最佳拟合后的斜率，r3:最佳拟合选择的N值", FIT_LINE],
}


@pytest.mark.parametrize("name", sorted(DOCS))
def test_docstrings_and_annotations(name):
    f = getattr(talvex, name)
    assert f.__doc__ == "\n".join(DOCS[name])
    assert f.__annotations__ == ({} if name.endswith("Point") else {"return": "tuple"})
    assert f.__defaults__ is None


# ---- slow references ---------------------------------------------------------------------------------

def ref_points(s, n, high):
    s = list(s)
    out = []
    for c in range(len(s)):
        window = s[max(0, c - n):min(len(s), c + n + 1)]
        out.append(not any((v > s[c]) if high else (v < s[c]) for v in window))
    return np.array(out, dtype=bool)


def np_points(s, n, high):
    """The same definition in numpy, one offset at a time: no value within n positions beats the
    position's own (a comparison with NaN beats nothing)."""
    s = np.asarray(s, dtype=np.float64)
    point = np.ones(len(s), dtype=bool)
    for d in range(1, min(n, len(s) - 1) + 1):
        a, b = s[:-d], s[d:]
        point[:-d] &= ~((b > a) if high else (b < a))
        point[d:] &= ~((a > b) if high else (a < b))
    return point


def ref_line(s, n, high, points=ref_points):
    s = [float(v) for v in s]
    mask = points(s, n, high)
    x = [float(k) for k in range(len(s)) if mask[k]]
    y = [s[k] for k in range(len(s)) if mask[k]]
    out = np.zeros(len(s))
    if not x:
        return out, 0.0, math.nan
    if len(x) == 1:
        return np.full(len(s), y[0]), 0.0, math.nan
    intercept, slope = fit_line(x, y)
    out = np.array([k * slope + intercept for k in range(len(s))])
    return out, r_squared(x, y, intercept, slope), slope


def ref_best(s, min_n, max_n, high):
    best = (np.zeros(len(s)), 0.0, math.nan, 0)
    for n in range(max(min_n, 1), max_n):
        line, r2, slope = ref_line(s, n, high)
        if r2 > best[1]:
            best = (line, r2, slope, n)
    return best


def assert_result(actual, expected):
    assert isinstance(actual, tuple) and len(actual) == len(expected)
    assert_bits(actual[0], expected[0])
    for a, e in zip(actual[1:], expected[1:]):
        assert type(a) is type(e) and (a == e or (math.isnan(a) and math.isnan(e))), (actual[1:], expected[1:])


@pytest.mark.parametrize("high", [True, False], ids=["high", "low"])
@pytest.mark.parametrize("seed", range(5))
def test_points_and_lines_match_reference(high, seed):
    rng = np.random.default_rng(seed)
    s = walk(rng, 80, 0.5, one_nan=seed == 4)
    points = talvex.getHPoint if high else talvex.getLPoint
    line = talvex.getHLine if high else talvex.getLLine
    for n in (0, 1, 2, 3, 7, 40, 79, 200, 65535):
        assert_bits(points(s, n), ref_points(s, n, high))
        assert_result(line(s, n), ref_line(s, n, high))


@pytest.mark.parametrize("high", [True, False], ids=["high", "low"])
@pytest.mark.parametrize("seed", range(4))
def test_best_lines_match_reference(high, seed):
    rng = np.random.default_rng(50 + seed)
    s = walk(rng, 120, 0.5, one_nan=seed == 3)
    best = talvex.getBestHLine if high else talvex.getBestLLine
    for lo, hi in ((0, 2), (2, 30), (5, 6), (0, 130)):
        assert_result(best(s, lo, hi), ref_best(s, lo, hi, high))


def series_with_specials(rng, length):
    """One decimal (ties), with NaN, both infinities and zeros of both signs."""
    s = np.round(rng.normal(0.0, 1.0, length), 1)
    r = rng.random(length)
    s[r < 0.04] = np.nan
    s[(r >= 0.04) & (r < 0.06)] = np.inf
    s[(r >= 0.06) & (r < 0.08)] = -np.inf
    s[(r >= 0.08) & (r < 0.2)] = -0.0
    return s


# Half-widths on both sides of the window sizes where the extremes change method (2n + 1 = 3; below
# 36 in registers; 36 and more blocked; above 256 in chunks of 4(2n + 1)), at lengths around the
# edges (2n), one chunk of 1024 whole windows, several chunks and a word of 64 bars.
POINT_CASES = [(n, length) for n in (1, 2, 10, 17, 18, 128, 300)
               for length in sorted({1, 2, 2 * n, 2 * n + 1, 2 * n + 2, 2 * n + 5, 2 * n + 64, 2 * n + 1023,
                                     2 * n + 1024, 2 * n + 1025, 2 * n + 4 * (8 * n + 4) + 7, 3001})]


@pytest.mark.parametrize("n, length", POINT_CASES)
def test_points_across_blocks_and_chunks(n, length):
    rng = np.random.default_rng(1000 * n + length)
    for s in (walk(rng, length, 0.5), series_with_specials(rng, length)):
        assert_bits(talvex.getHPoint(s, n), np_points(s, n, True))
        assert_bits(talvex.getLPoint(s, n), np_points(s, n, False))


@pytest.mark.parametrize("high", [True, False], ids=["high", "low"])
@pytest.mark.parametrize("n, length", [(2, 1100), (17, 2000), (18, 2000), (300, 2700)])
def test_lines_across_chunks_match_reference(high, n, length):
    rng = np.random.default_rng(n + length)
    s = walk(rng, length, 0.5, digits=3)
    line = talvex.getHLine if high else talvex.getLLine
    assert_result(line(s, n), ref_line(s, n, high, np_points))
    s[length // 2] = -0.0
    assert_result(line(s, 0), ref_line(s, 0, high, np_points))


@pytest.mark.parametrize("high", [True, False], ids=["high", "low"])
def test_best_line_across_chunks_matches_reference(high):
    s = walk(np.random.default_rng(77), 1500, 0.5, digits=2)
    best = talvex.getBestHLine if high else talvex.getBestLLine
    expected = (np.zeros(len(s)), 0.0, math.nan, 0)
    for n in range(15, 40):
        line, r2, slope = ref_line(s, n, high, np_points)
        if r2 > expected[1]:
            expected = (line, r2, slope, n)
    assert expected[3] != 0
    assert_result(best(s, 15, 40), expected)


# ---- defined values ------------------------------------------------------------------------------------

@pytest.mark.parametrize("s, n, high, low", [
    ([1, 3, 2, 3, 1], 1, [0, 1, 0, 1, 0], [1, 0, 1, 0, 1]),
    ([4, 4, 4, 4], 2, [1, 1, 1, 1], [1, 1, 1, 1]),
    ([5, 1, 9, 2], 0, [1, 1, 1, 1], [1, 1, 1, 1]),
    ([1, math.nan, 0], 1, [1, 1, 1], [1, 1, 1]),
    ([2, 7, 7, 1, 7], 10, [0, 1, 1, 0, 1], [0, 0, 0, 1, 0]),
    ([3.0], 5, [1], [1]),
])
def test_points(s, n, high, low):
    assert_bits(talvex.getHPoint(s, n), np.array(high, dtype=bool))
    assert_bits(talvex.getLPoint(s, n), np.array(low, dtype=bool))


@pytest.mark.parametrize("name", ["getHPoint", "getLPoint"])
def test_points_of_empty_series_is_float64(name):
    out = getattr(talvex, name)([], 3)
    assert out.dtype == np.float64 and out.shape == (0,)


LINES = [
    ("two equal points: R² is 0/0", "getHLine", ([1, 3, 2, 3, 1], 1), ([3.0] * 5, math.nan, 0.0)),
    ("one point", "getHLine", ([1, 2, 5, 2, 1], 2), ([5.0] * 5, 0.0, math.nan)),
    ("one low point", "getLLine", ([5, 2, 1, 2, 5], 2), ([1.0] * 5, 0.0, math.nan)),
    ("n = 0 fits every position", "getHLine", ([1, 3, 5], 0), ([1.0, 3.0, 5.0], 1.0, 2.0)),
    ("empty series", "getHLine", ([], 1), ([], 0.0, math.nan)),
    ("empty series, low", "getLLine", ([], 0), ([], 0.0, math.nan)),
    ("NaN makes every line NaN", "getLLine", ([1, math.nan, 3, 2], 1), ([math.nan] * 4, math.nan, math.nan)),
    ("best of empty", "getBestHLine", ([], 0, 2), ([], 0.0, math.nan, 0)),
    ("best with a NaN never wins", "getBestHLine", ([1, 2, math.nan, 4, 3], 1, 4),
     ([0.0] * 5, 0.0, math.nan, 0)),
    ("best with single points only", "getBestLLine", ([5, 4, 1, 4, 5], 2, 5), ([0.0] * 5, 0.0, math.nan, 0)),
    ("best of equal points: NaN R²", "getBestHLine", ([1, 3, 2, 3, 1], 1, 2), ([0.0] * 5, 0.0, math.nan, 0)),
]


@pytest.mark.parametrize("case, name, args, expected", LINES, ids=[c[0] for c in LINES])
def test_line_values(case, name, args, expected):
    assert_result(getattr(talvex, name)(*args), (np.array(expected[0], dtype=np.float64), *expected[1:]))


def test_best_tie_keeps_the_smaller_half_width():
    # Half-widths 1 and 2 mark the same points of this series, so their R² are equal.
    s = np.array([0.0, 1, 5, 1, 0, 0, 1, 2, 7, 2, 1, 0, 1, 3, 10, 3, 1])
    for n in (1, 2):
        assert_bits(talvex.getHPoint(s, n), talvex.getHPoint(s, 1))
    line, r2, slope = talvex.getHLine(s, 1)
    assert 0 < r2 < 1
    assert_result(talvex.getBestHLine(s, 1, 3), (line, r2, slope, 1))
    assert_result(talvex.getBestHLine(s, 0, 3), (line, r2, slope, 1))


@pytest.mark.parametrize("min_n, max_n, tried", [(0, 2, [1]), (3, 4, [3]), (2, 6, [2, 3, 4, 5])])
def test_best_tries_the_half_widths(min_n, max_n, tried):
    s = walk(np.random.default_rng(9), 60, 0.5)
    best = (np.zeros(60), 0.0, math.nan, 0)
    for n in tried:
        line, r2, slope = talvex.getHLine(s, n)
        if r2 > best[1]:
            best = (line, r2, slope, n)
    assert best[3] != 0
    assert_result(talvex.getBestHLine(s, min_n, max_n), best)


# ---- errors ------------------------------------------------------------------------------------------

ERRORS = [
    ("max_n 1 with min_n 0", "getBestHLine", ([1.0, 2.0], 0, 1), Exception, BEST_MSG),
    ("max_n equal to min_n", "getBestLLine", ([1.0, 2.0], 5, 5), Exception, BEST_MSG),
    ("max_n below min_n", "getBestHLine", ([1.0, 2.0], 9, 3), Exception, BEST_MSG),
    ("S checked before the half-widths' order", "getBestHLine", ([[1.0]], 5, 5), ValueError,
     "Buffer has wrong number of dimensions (expected 1, got 2)"),
    ("min_n negative before max_n and S", "getBestHLine", ([[1.0]], -1, 70000), OverflowError,
     "can't convert negative value to unsigned short"),
    ("max_n too large before S", "getBestLLine", ("x", 1, 65536), OverflowError,
     "value too large to convert to unsigned short"),
    ("n not an integer", "getHPoint", ([1.0], "2"), TypeError, "an integer is required"),
    ("n negative", "getLLine", ([1.0], -1), OverflowError, "can't convert negative value to unsigned short"),
    ("S a scalar", "getHLine", (5.0, 1), ValueError, "Buffer has wrong number of dimensions (expected 1, got 0)"),
    ("S not numbers", "getLPoint", (["a"], 1), ValueError, None),
]


@pytest.mark.parametrize("case, name, args, exc, msg", ERRORS, ids=[e[0] for e in ERRORS])
def test_errors(case, name, args, exc, msg):
    e = assert_raises(lambda: getattr(talvex, name)(*args), exc, msg)
    if exc is Exception:
        assert e.args == (msg,)


def test_float_half_width_is_truncated():
    s = walk(np.random.default_rng(4), 30, 0.5)
    assert_bits(talvex.getHPoint(s, 2.9), talvex.getHPoint(s, 2))
    assert_result(talvex.getBestLLine(s, np.int64(1), 3.5), talvex.getBestLLine(s, 1, 3))


def test_best_line_releases_the_lock():
    s = walk(np.random.default_rng(8), 10_000, 0.5)
    assert iterations_while(lambda: talvex.getBestHLine(s, 2, 800)) > 20_000
