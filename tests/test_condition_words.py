"""The condition functions read their condition 64 bars to a word, a chunk of 1024 bars at a time,
straight from a float64 series (tested as read) or from numpy bools. Every length around the
vector widths, the words and the chunks, each way of handing the condition over, against the plain
definitions."""
import math

import numpy as np
import pytest

import talvex
from support.bits import assert_bits
from test_barcount import ref_barssincen
from test_conditions import ref_backset, ref_count, ref_every, ref_exist, ref_filter, ref_last, ref_valuewhen
from test_crosses import ref_longcross

nan, inf = math.nan, math.inf

LENGTHS = list(range(1, 14)) + [63, 64, 65, 127, 1023, 1024, 1025, 2113]
VALUES = np.array([0.0, 0.0, 0.0, 1.0, 1.0, -0.0, nan, inf, -inf, -2.5])


def truth(v):  # nan_to_num, then bool
    return not (v != v) and v != 0


def condition(rng, n, density):
    """Runs of true and false bars of every length, with NaN, -0.0 and the infinities among them."""
    s = rng.choice(VALUES, n)
    keep = rng.random(n) < density
    s[~keep & (rng.random(n) < 0.7)] = 0.0
    if n > 200:
        s[n // 3:n // 3 + 150] = 1.0  # a long true run across a word boundary
        s[n // 2:n // 2 + 140] = rng.choice([0.0, nan, -0.0], 140)  # a long false one
    return s


def periods(n):
    return sorted({-3, 0, 1, 2, 3, 4, 5, 6, 7, 8, 63, 64, 65, n - 1, n, n + 1, 1100} - {-1})


def forms(s, cast=False):
    """The condition as a float64 array read in place, as numpy bools, and as a list converted."""
    truths = [(v != 0) if cast else truth(v) for v in s]
    return [s, np.array(truths, dtype=np.bool_), s.tolist()]


@pytest.mark.parametrize("n", LENGTHS)
def test_windows_against_definitions(rng, n):
    for density in (0.5, 0.1, 0.95):
        s = condition(rng, n, density)
        for N in periods(n):
            exist = ref_exist(s, N)
            every = ref_every(s, [N] * n)
            filtered = ref_filter(s, [N] * n)
            for c in forms(s):
                assert_bits(talvex.EXIST(c, N), exist)
                assert_bits(talvex.EVERY(c, N), every)
                assert_bits(talvex.FILTER(c, N), filtered)
            backset = ref_backset(s, [N] * n)
            for c in forms(s, cast=True):
                assert_bits(talvex.BACKSET(c, N), backset)
            count = ref_count(s, lambda i: N)
            assert_bits(talvex.COUNT(s, N), count)
            assert_bits(talvex.COUNT(s.tolist(), N), count)


def test_count_windows_around_the_reach_of_the_words_kept(rng):
    """COUNT takes the bars that leave its windows from the words of the bars read before; windows
    up to the last ones it keeps and beyond them (counted as the bars enter and leave), against a
    prefix count."""
    n = 16500
    s = condition(rng, n, 0.5)
    c = np.cumsum([truth(v) for v in s], dtype=np.float64)
    for N in (1, 63, 64, 65, 8191, 15295, 15296, 15297, 15359, 15360, 15361, 16000, n - 1):
        want = c - np.r_[np.zeros(N), c[:-N]]
        assert_bits(talvex.COUNT(s, N), want)
        assert_bits(talvex.COUNT(s[:n - 5], N), want[:n - 5])


@pytest.mark.parametrize("n", LENGTHS)
def test_last_against_definition(rng, n):
    s = condition(rng, n, 0.8)
    for A, B in [(0, 0), (0, 1), (0, 70), (1, 0), (3, 1), (5, 5), (2, 5), (20, 1), (70, 3), (1100, 64),
                 (n, 0), (n + 2, 1), (65535, 65535)]:
        want = ref_last(s, A, B)
        for c in forms(s):
            assert_bits(talvex.LAST(c, A, B), want)


@pytest.mark.parametrize("n", LENGTHS)
def test_counts_and_values_since_true_bars(rng, n):
    for density in (0.5, 0.05, None):
        s = condition(rng, n, density or 0.5)
        if density is None:  # no true bar in the first chunk (none at all up to 1100 bars)
            s[:1100] = 0.0
        v = rng.normal(0.0, 1.0, n)
        v[rng.random(n) < 0.1] = np.frombuffer(np.uint64(0x7FF8000000000ABC).tobytes(), np.float64)[0]  # a payload
        v[rng.random(n) < 0.1] = -0.0
        since, run, last, length = [], [], nan, 0
        for x in s:
            last = 0.0 if truth(x) else last + 1.0
            length = length + 1 if truth(x) else 0
            since.append(last)
            run.append(float(length))
        for c in forms(s):
            assert_bits(talvex.BARSLAST(c), since)
            assert_bits(talvex.BARSLASTCOUNT(c), run)
            assert_bits(talvex.VALUEWHEN(c, v), ref_valuewhen(s, v))
            assert_bits(talvex.VALUEWHEN(c, -0.0), ref_valuewhen(s, [-0.0] * n))
            for N in (0, 1, 2, 5, 64, 1100, 65535):
                assert_bits(talvex.BARSSINCEN(c, N), ref_barssincen(s, N))


@pytest.mark.parametrize("n", LENGTHS)
def test_crosses_against_definition(rng, n):
    a = np.round(rng.normal(0.0, 1.0, n), 1)  # ties with b now and then
    b = np.round(rng.normal(0.0, 1.0, n), 1)
    a[rng.random(n) < 0.05] = nan
    b[rng.random(n) < 0.05] = nan
    a[rng.random(n) < 0.03] = inf
    b[rng.random(n) < 0.03] = -inf
    if n > 200:
        a[n // 3:n // 3 + 130] = -5.0  # a long stretch below: the crosses after it
    for N in (-4, 0, 1, 2, 3, 63, 64, 65, 100, n, 32767):
        assert_bits(talvex.LONGCROSS(a, b, N), ref_longcross(a, b, N))
        assert_bits(talvex.LONGCROSS(a, 0.05, N), ref_longcross(a, [0.05] * n, N))
        assert_bits(talvex.LONGCROSS(-0.0, b, N), ref_longcross([-0.0] * n, b, N))
    assert_bits(talvex.CROSS(a, b), ref_longcross(a, b, 1))


@pytest.mark.parametrize("N", [5, 70])
def test_long_series_against_definitions(rng, N):
    # Past 65,536 bars the kernels fetch the chunk they read next while writing this one's results:
    # forwards, and backwards for BARSSINCEN and BACKSET.
    n = 70_001
    s = condition(rng, n, 0.3)
    s[: 3 * 1024 + 5] = 0.0  # the first true bar a few chunks in
    v = rng.normal(0.0, 1.0, n)
    since, last = [], nan
    for x in s:
        last = 0.0 if truth(x) else last + 1.0
        since.append(last)
    assert_bits(talvex.BARSLAST(s), since)
    assert_bits(talvex.BARSSINCEN(s, N), ref_barssincen(s, N))
    assert_bits(talvex.BACKSET(s, N), ref_backset(s, [N] * n))
    assert_bits(talvex.EXIST(s, N), ref_exist(s, N))
    assert_bits(talvex.FILTER(s, N), ref_filter(s, [N] * n))
    assert_bits(talvex.VALUEWHEN(s, v), ref_valuewhen(s, v))


@pytest.mark.parametrize("n", [1, 7, 63, 64, 65, 1023, 1025, 2113, 5000])
def test_exist_result_over_reused_memory(rng, n):
    # The result's memory may come back from an array just freed: every bar must still be written,
    # and with N <= 0 read False.
    s = condition(rng, n, 0.3)
    for N in (-3, 0, 1, 2, 65, n + 1):
        expected = ref_exist(s, N)
        for c in forms(s)[:2]:
            junk = np.full(n, 0xAB, dtype=np.uint8)
            del junk
            assert_bits(talvex.EXIST(c, N), expected)
