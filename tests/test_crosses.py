"""Crosses: LONGCROSS and CROSS."""
import math
import threading

import numpy as np
import pytest

import talvex
from support.bits import assert_bits
from support.errors import DIMS, assert_raises

nan, inf = math.nan, math.inf


def ref_longcross(a, b, N):
    out = []
    k = N if N >= 1 else 1
    for i in range(len(a)):
        r = a[i] > b[i]
        if r:
            if i - k < 0:
                r = False
            else:
                for j in range(i - k, i):
                    if a[j] != a[j] or a[j] > b[j]:
                        r = False
                        break
        out.append(r)
    return out


@pytest.mark.parametrize("args,expected", [
    (([4, 4, 6], 5, 2), [False, False, True]),
    ((5, [6, 5, 4, 7, 4], 1), [False, False, True, False, True]),
    ((5, [nan, 4], 1), [False, True]),
    (([1, 2, 3], [2, 2, 2], 1), [False, False, True]),
    (([1, 2, 3], [2, 2, 2], 0), [False, False, True]),
    (([1, 2, 3], [2, 2, 2], -4), [False, False, True]),
    (([1, 2, 3], [2, 2, 2], [3, 1]), [False, False, True]),
    (([1, 2, 3], [2, 2, 2], (3.0,)), [False, False, False]),
    (([0, nan, 0, 0, 3], 1, 2), [False, False, False, False, True]),
    (([0, nan, 0, 3], 1, 2), [False, False, False, False]),
    (([0, 0, 3, 0, 0, 3], [1, nan, 1, 1, 1, 1], 2), [False, False, True, False, False, True]),
    (([0, 0, 3, 0, 3], [1, nan, 1, 1, 1], 2), [False, False, True, False, False]),
    (([0, 1, 0, 1], [1, 0, 1, 0], 1.9), [False, True, False, True]),
])
def test_longcross_numbers(args, expected):
    out = talvex.LONGCROSS(*args)
    assert out.dtype == np.bool_
    assert_bits(out, expected)


def test_cross_numbers():
    assert_bits(talvex.CROSS([1, 2, 3], [2, 2, 2]), [False, False, True])
    assert_bits(talvex.CROSS([3, 1, 3], 2), [False, False, True])
    assert_bits(talvex.CROSS(2, [3, 1, 3]), [False, True, False])


def test_empty_and_lengths():
    for args in (([], [], 3), (1.0, [], 3), ([], 1.0, "anything"), ("x" * 0, [], 1)):
        out = talvex.LONGCROSS(*args)
        assert out.dtype == np.bool_ and out.shape == (0,)
    # n comes from S1; the last two values of a longer S2 are not read.
    s1 = np.arange(10.0)
    assert talvex.LONGCROSS(s1, np.full(12, 4.5), 1).shape == (10,)
    with pytest.raises(ValueError, match="S2 has 9 elements, fewer than the 10 bars"):
        talvex.LONGCROSS(s1, np.zeros(9), 1)


def test_bar_count_falls_back_to_s2_keeping_the_discarded_error():
    with pytest.raises(ValueError) as e:
        talvex.LONGCROSS(1.0, 2.0, 1)
    assert str(e.value) == DIMS.format(0)
    assert isinstance(e.value.__context__, ValueError) and str(e.value.__context__) == DIMS.format(0)
    # numpy refuses a ragged S1 with ValueError; a scalar S2 then reports its own dimension error.
    with pytest.raises(ValueError) as e:
        talvex.LONGCROSS([[1], [1, 2]], 3.0, 1)
    assert str(e.value) == DIMS.format(0)
    assert isinstance(e.value.__context__, ValueError) and "inhomogeneous" in str(e.value.__context__)
    # With a series S2 the count comes from it and S1 fails again at its fresh conversion.
    with pytest.raises(ValueError) as e:
        talvex.LONGCROSS(["no number"], [1.0, 2.0], 1)
    assert "could not convert" in str(e.value)
    assert talvex.LONGCROSS(["no number"], [], 1).shape == (0,)
    # Errors of other classes from S1 propagate at once.
    with pytest.raises(TypeError):
        talvex.LONGCROSS([1j], [1.0], 1)


@pytest.mark.parametrize("args,exc,message", [
    (([1, 2], np.int64(3), 1), ValueError, DIMS.format(0)),
    ((np.int64(3), [1, 2], 1), ValueError, DIMS.format(0)),
    (([[1, 2]], [1, 2], 1), ValueError, DIMS.format(2)),
    (([1, 2], [1, 2], []), IndexError, None),
    (([1, 2], [1, 2], np.int64(2)), IndexError, None),
    (([1, 2], [1, 2], "x"), IndexError, None),
    (([1, 2], [1, 2], ["x"]), ValueError, None),
])
def test_errors(args, exc, message):
    assert_raises(lambda: talvex.LONGCROSS(*args), exc, message)


def test_against_reference(rng):
    n = 43
    for _ in range(5):
        a = rng.choice(np.array([0.0, 1.0, 2.0, nan, inf, -inf]), n)
        b = rng.choice(np.array([0.0, 1.0, 2.0, nan]), n)
        for N in range(-3, n + 4):
            assert_bits(talvex.LONGCROSS(a, b, N), ref_longcross(a, b, N))
        for scalar in (1.0, nan):
            assert_bits(talvex.LONGCROSS(a, scalar, 2), ref_longcross(a, [scalar] * n, 2))
            assert_bits(talvex.LONGCROSS(scalar, b, 2), ref_longcross([scalar] * n, b, 2))
        assert_bits(talvex.CROSS(a, b), ref_longcross(a, b, 1))
        assert_bits(talvex.LONGCROSS(a, b, 32767), ref_longcross(a, b, 32767))


@pytest.mark.parametrize("n", range(1, 14))
def test_every_length_against_reference(n):
    # Bars are taken in groups: every length puts the last groups and the bars after them in
    # another place.
    rng = np.random.default_rng(n)
    for _ in range(40):
        a = rng.choice(np.array([0.0, 1.0, 2.0, nan, inf]), n)
        b = rng.choice(np.array([0.0, 1.0, 2.0, nan]), n)
        for N in (1, 2, 3, 5):
            assert_bits(talvex.LONGCROSS(a, b, N), ref_longcross(a, b, N))
            assert_bits(talvex.LONGCROSS(a, 1.0, N), ref_longcross(a, [1.0] * n, N))
            assert_bits(talvex.LONGCROSS(1.0, b, N), ref_longcross([1.0] * n, b, N))


def test_cross_calls_what_longcross_is_bound_to():
    calls = []
    namespace = vars(talvex)
    before = dict(namespace)
    try:
        talvex.LONGCROSS = lambda *args: calls.append(args) or "sentinel"
        assert talvex.CROSS([1, 2], 3) == "sentinel"
        assert calls == [([1, 2], 3, 1)]
        del talvex.LONGCROSS
        with pytest.raises(NameError, match="^name 'LONGCROSS' is not defined$"):
            talvex.CROSS([1, 2], 3)
    finally:
        # Restore the namespace with its order of creation.
        for name in list(namespace):
            del namespace[name]
        namespace.update(before)


def test_traceback_names_cross_then_longcross():
    with pytest.raises(ValueError) as e:
        talvex.CROSS([[1]], [[1]])
    names = []
    tb = e.value.__traceback__
    while tb is not None:
        names.append((tb.tb_frame.f_code.co_name, tb.tb_frame.f_code.co_filename))
        tb = tb.tb_next
    assert names[-2:] == [("talvex.CROSS", "orlith"), ("talvex.LONGCROSS", "orlith")]


def test_longcross_runs_without_the_lock():
    a = np.tile([0.0, 1.0], 200000)
    out = []
    threads = [threading.Thread(target=lambda: out.append(talvex.LONGCROSS(a, 0.5, 1))) for _ in range(3)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert all(np.array_equal(o, np.arange(a.size) % 2 == 1) for o in out)
