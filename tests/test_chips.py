"""WINNER and COST: the chip distribution, its checks and messages, and slow references bit for bit."""
import math
import warnings

import numpy as np
import pytest

import talvex
from support.bars import chip_bars
from support.bits import assert_bits, same_bits
from support.errors import assert_raises
from support.references import round_half_away
from support.threads import iterations_while

TURNOVER_MSG = "换手率<0或者换手率>1,请查证！"
AVERAGE_MSG = "有avg参数位于股价最高价和最低价之外，请检查您所提供的avg参数是否正确复权"
RADIO_MSG = "radio的取值必须为0.01或0.001"

WINNER_LINES = [
    "计算某价位的盈利盘比例，返回值范围0-1，如0.1即当前股价的盈利比例为10%",
    "VOL[成交量]：单位是手，万股等不重要,只要统一就行",
    "Turnrate[换手率]：取值范围0-1，注意50%的换手应写作0.5,",
    "    *换手率由于流通股变动问题，故不能简单使用“成交量/流通股”的方式计算，这也是本函数保留输入换手率的原因",
    "price[价格]:可以是具体数值（如：99.98），也可以是序列（如收盘价、开盘价等）",
    "avg[平均位置]:默认取每日最高价和最低价的平均值，某些算法中使用“成交额/成交量”的计算方法",
    "    *使用“成交额/成交量”的计算方法的话，注意这个平均位置也要复权，否则会出现平均位置出现在当日最高价和最低价之外的情况",
]
COST_LINES = (["计算某盈利盘对应的价位，输入的winpercent应为0-100之间的数值（如winpercent=90,即返回盈利90%的股价）"]
              + WINNER_LINES[1:5] + ["radio:可选0.01和0.001，普通股价和保留三位小数的价格，比如ETF等"]
              + WINNER_LINES[5:7])


def test_docstrings_defaults_and_annotations():
    assert talvex.WINNER.__doc__ == "\n".join(WINNER_LINES)
    assert talvex.COST.__doc__ == "\n".join(COST_LINES)
    assert talvex.WINNER.__defaults__ == ("hlavg",)
    assert talvex.COST.__defaults__ == (0.01, "hlavg")
    assert talvex.WINNER.__annotations__ == {} and talvex.COST.__annotations__ == {}


# ---- slow references, written plainly from the definitions --------------------------------------

def share_of_bar(h, lo, a, p):
    if p >= h:
        return 1.0
    if a >= p and p > lo:
        return (p - lo) * (p - lo) / ((h - lo) * (a - lo))
    if p > a and p < h:
        return 1.0 - (h - p) * (h - p) / ((h - lo) * (h - a))
    return 0.0


def weights_at(V, TR, i):
    """w_i(k) = V[k] * (1 - TR[k+1]) * ... * (1 - TR[i]), formed left to right."""
    w = []
    for k in range(i + 1):
        x = float(V[k])
        for j in range(k + 1, i + 1):
            x = x * (1.0 - TR[j])
        w.append(x)
    return w


def total(values):
    s = 0.0
    for v in values:
        s += v
    return s


def share(H, L, A, w, p):
    below = 0.0
    for k, wk in enumerate(w):
        below += wk * share_of_bar(H[k], L[k], A[k], p)
    W = total(w)
    return below / W if W != 0 else math.nan


def ref_winner(H, L, V, TR, A, prices):
    H, L, V, TR, A, prices = (np.asarray(x).tolist() for x in (H, L, V, TR, A, prices))
    return [share(H, L, A, weights_at(V, TR, i), prices[i]) for i in range(len(H))]


def ref_cost(H, L, V, TR, A, G, radio):
    H, L, V, TR, A, G = (np.asarray(x).tolist() for x in (H, L, V, TR, A, G))
    scale = 100.0 if radio == 0.01 else 1000.0
    out = []
    for i in range(len(H)):
        w = weights_at(V, TR, i)
        top, bottom = max(H[:i + 1]), min(L[:i + 1])
        g = G[i]
        if g >= 1:
            x = top
        elif g <= 0:
            x = math.nan
        else:
            lo, hi = bottom, top
            if hi - lo <= radio:
                x = (lo + hi) * 0.5
            else:
                mid = math.nan
                while True:
                    nxt = (lo + hi) * 0.5
                    if nxt == mid:  # the interval can no longer shrink
                        break
                    mid = nxt
                    if g >= share(H, L, A, w, mid):
                        lo = mid
                    else:
                        hi = mid
                    if hi - lo <= radio:
                        break
                x = mid
        out.append(round_half_away(x * scale) / scale)
    return out


def prices_for(rng, high, low):
    n = len(high)
    p = np.round(rng.uniform(low.min() - 0.5, high.max() + 0.5, n), 2)
    pick = rng.random(n)
    p[pick < 0.15] = high[pick < 0.15]
    p[(pick >= 0.15) & (pick < 0.3)] = low[(pick >= 0.15) & (pick < 0.3)]
    p[(pick >= 0.3) & (pick < 0.35)] = np.nan
    return p


@pytest.mark.parametrize("seed", range(6))
def test_winner_matches_reference(seed):
    rng = np.random.default_rng(seed)
    high, low, vol, turn, avg = chip_bars(rng, 60)
    if seed % 2:
        turn[rng.integers(1, 60)] = np.nan  # NaN turnover: NaN from that bar on
    price = prices_for(rng, high, low)
    assert_bits(talvex.WINNER(high, low, vol, turn, price, avg), ref_winner(high, low, vol, turn, avg, price))
    p = float(price[7]) if not math.isnan(price[7]) else 10.0
    scalar = talvex.WINNER(high, low, vol, turn, p, avg)
    # The one-pass form decays the running totals rather than each weight: equal up to rounding.
    np.testing.assert_allclose(scalar, ref_winner(high, low, vol, turn, avg, [p] * 60), rtol=1e-12, atol=1e-15)


@pytest.mark.parametrize("seed", range(4))
@pytest.mark.parametrize("radio", [0.01, 0.001])
def test_cost_matches_reference(seed, radio):
    rng = np.random.default_rng(100 + seed)
    high, low, vol, turn, avg = chip_bars(rng, 45)
    g = rng.uniform(-0.1, 1.1, 45)
    g[rng.random(45) < 0.1] = np.nan
    g[rng.random(45) < 0.05] = 1.0
    assert_bits(talvex.COST(high, low, vol, turn, g, radio, avg), ref_cost(high, low, vol, turn, avg, g, radio))


# Four bars at a time, the tail bar by bar: lengths around the group, prices at the bars' edges, NaN,
# the infinities and -0.0, an infinite HIGH, NaN turnover and turnovers of 0 and 1.
@pytest.mark.parametrize("n", [1, 2, 3, 4, 5, 7, 8, 9, 13, 17])
def test_winner_price_series_around_the_group(n):
    rng = np.random.default_rng(200 + n)
    high, low, vol, turn, avg = chip_bars(rng, n)
    price = prices_for(rng, high, low)
    price[rng.random(n) < 0.15] = rng.choice([math.inf, -math.inf, -0.0, 0.0])
    if n > 2:
        turn[rng.integers(1, n)] = np.nan
        high[rng.integers(0, n)] = math.inf  # its average, and shares against it, go through infinity
    assert_bits(talvex.WINNER(high, low, vol, turn, price, avg), ref_winner(high, low, vol, turn, avg, price))


@pytest.mark.parametrize("turn, passes", [
    ([0.1, 0.0, 1.0, -0.0, 0.5], True),
    ([0.1, 1.2, 0.5], False),
    ([0.1, 0.2, -1e-30], False),
    ([0.1, math.nan, 1.5, -2.0], True),  # numpy's min and max are NaN: neither comparison holds
    ([math.inf, 0.5], False),
    ([0.5] * 7 + [-math.inf], False),
    ([0.5] * 8 + [1.0000000000000002], False),
])
@pytest.mark.parametrize("form", ["plain", "strided", "float32"])
def test_turnover_range_as_numpy_min_and_max(turn, passes, form):
    """The range found without numpy's methods (plain float64 arrays) and with them agree."""
    t = np.array(turn)
    if form == "strided":
        t = np.repeat(t, 2)[::2]
    elif form == "float32":
        t = t.astype(np.float32)
    numpy_passes = not (t.min() < 0) and not (t.max() > 1)
    assert numpy_passes == passes or form == "float32"  # float32 rounds 1 + 2**-52 to 1
    n = len(turn)
    args = (np.full(n, 10.0), np.full(n, 8.0), np.full(n, 100), t, 9.0)
    if numpy_passes:
        talvex.WINNER(*args)
    else:
        assert_raises(lambda: talvex.WINNER(*args), Exception, TURNOVER_MSG)


# Four bars' bisections step by step together, the tail bar by bar: lanes that end at different
# steps (shares of 1 or more, 0 or less, NaN, flat ranges), and prices so large that the interval
# stops shrinking.
@pytest.mark.parametrize("n", [1, 3, 4, 5, 6, 8, 9, 13])
@pytest.mark.parametrize("radio, level", [(0.01, 0.0), (0.001, 0.0), (0.01, 1e17)])
def test_cost_around_the_group(n, radio, level):
    rng = np.random.default_rng(300 + n)
    high, low, vol, turn, avg = chip_bars(rng, n)
    high, low, avg = high * (1 + level), low * (1 + level), avg * (1 + level)
    g = rng.choice([0.9, 0.5, 0.1, 1.0, 1.5, 0.0, -0.2, math.nan], n)
    if n > 2:
        turn[rng.integers(1, n)] = np.nan
    assert_bits(talvex.COST(high, low, vol, turn, g, radio, avg), ref_cost(high, low, vol, turn, avg, g, radio))


def ref_winner_pass(high, low, vol, turn, avg, p):
    held, below, expected = 0.0, 0.0, []
    for i in range(len(high)):
        keep = 1.0 - turn[i]
        v = float(vol[i])
        if i == 0:
            held, below = v, v * share_of_bar(high[0], low[0], avg[0], p)
        else:
            held = held * keep + v
            below = below * keep + v * share_of_bar(high[i], low[i], avg[i], p)
        expected.append(below / held if held else math.nan)
    return expected


def test_winner_scalar_pass():
    rng = np.random.default_rng(7)
    high, low, vol, turn, avg = chip_bars(rng, 200)
    assert_bits(talvex.WINNER(high, low, vol, turn, 10.5, avg), ref_winner_pass(high, low, vol, turn, avg, 10.5))


def outcome(f):
    try:
        return f()
    except Exception as e:
        return (type(e), str(e))


def same_outcome(a, b):
    return same_bits(a, b) if isinstance(a, np.ndarray) and isinstance(b, np.ndarray) else a == b


# With the default average on arrays read in place, the checks, the average and the pass run as one
# pass over the bars; what it does not pass goes through the steps one by one. Either way the call
# gives what it gives on a Turnrate that is not contiguous, which always takes the steps.
@pytest.mark.parametrize("n", [1, 2, 3, 4, 5, 6, 8, 9, 13])
@pytest.mark.parametrize("change", [None, "NaN turnover", "turnover above 1", "turnover below 0",
                                    "negative volume", "HIGH below LOW", "zero prices", "negative prices",
                                    "tiny prices", "huge prices"])
def test_winner_one_pass_as_the_steps(n, change):
    rng = np.random.default_rng(400 + n)
    high, low, vol, turn, _ = chip_bars(rng, n)
    k = int(rng.integers(0, n))
    if change == "NaN turnover":
        turn[k] = np.nan
    elif change == "turnover above 1":
        turn[k] = 1.0 + 2 ** -52
    elif change == "turnover below 0":
        turn[k] = -0.0 if n % 2 else -1e-300  # -0.0 passes
    elif change == "negative volume":
        vol[k] = -1
    elif change == "HIGH below LOW":
        high[k] = low[k] - 0.5
    elif change == "zero prices":
        high[k] = low[k] = 0.0
    elif change == "negative prices":
        high, low = high - 50.0, low - 50.0
    elif change == "tiny prices":
        high[k], low[k] = 3e-308, 1e-308
    elif change == "huge prices":
        high[k], low[k] = 1.5e308, 1e308  # numpy's sum overflows, with its warning
    steps = np.repeat(turn, 2)[::2]
    for p in (float(high[k]), 10.0, math.nan, -math.inf, 11):
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", RuntimeWarning)
            fast = outcome(lambda: talvex.WINNER(high, low, vol, turn, p))
            slow = outcome(lambda: talvex.WINNER(high, low, vol, steps, p))
        assert same_outcome(fast, slow), (p, fast, slow)
        if change is None:
            assert_bits(fast, ref_winner_pass(high, low, vol, turn, (high + low) / 2, float(p)))


# ---- defined values ------------------------------------------------------------------------------

ONE = dict(HIGH=np.array([10.0]), LOW=np.array([8.0]), VOL=np.array([100]), Turnrate=np.array([0.5]))
TWO = dict(HIGH=np.array([10.0, 12.0]), LOW=np.array([8.0, 10.0]), VOL=np.array([100, 100]),
           Turnrate=np.array([0.5, 0.5]))


@pytest.mark.parametrize("price, expected", [(8, 0.0), (9, 0.5), (9.5, 0.875), (10, 1.0), (11.0, 1.0),
                                             (7, 0.0), (np.float64(9.0), 0.5), (True, 0.0)])
def test_winner_one_bar(price, expected):
    assert_bits(talvex.WINNER(**ONE, price=price), [expected])
    assert_bits(talvex.WINNER(**ONE, price=np.array([float(price)])), [expected])


@pytest.mark.parametrize("case, kw, expected", [
    ("two bars at 10", dict(TWO, price=10), [1.0, 1 / 3]),
    ("price at HIGH and avg counts once", dict(ONE, price=10, avg=[10.0]), [1.0]),
    ("NaN price", dict(TWO, price=math.nan), [0.0, 0.0]),
    ("NaN price per bar", dict(TWO, price=[9.0, math.nan]), [0.5, 0.0]),
    ("zero volume first", dict(TWO, VOL=np.array([0, 100]), price=11), [math.nan, 0.5]),
    ("turnover 1 drops older chips", dict(TWO, Turnrate=np.array([0.5, 1.0]), price=10), [1.0, 0.0]),
    ("NaN turnover", dict(TWO, Turnrate=np.array([0.5, math.nan]), price=10), [1.0, math.nan]),
    ("first turnover unused", dict(TWO, Turnrate=np.array([math.nan, 0.5]), price=10), [1.0, 1 / 3]),
    ("volumes truncated", dict(TWO, VOL=[1.9, 2.9], Turnrate=np.array([0.0, 0.0]), price=10), [1.0, 1 / 3]),
    ("avg as list", dict(ONE, avg=[8.5], price=8.5), [0.25]),
    ("empty bars", dict(HIGH=[], LOW=[], VOL=[], Turnrate=np.array([0.1]), price=1.0), []),
])
def test_winner_values(case, kw, expected):
    assert_bits(talvex.WINNER(**kw), expected)


@pytest.mark.parametrize("case, kw, expected", [
    ("half at 0.01", dict(ONE, winpercent=50), [9.01]),  # last midpoint 9.0078125
    ("half at 0.001", dict(ONE, winpercent=50, radio=0.001), [9.001]),
    ("100 gives the top", dict(TWO, winpercent=100), [10.0, 12.0]),
    ("0 gives NaN", dict(TWO, winpercent=0), [math.nan, math.nan]),
    ("series of 90 are fractions above 1", dict(TWO, winpercent=[90.0, 90.0]), [10.0, 12.0]),
    ("flat first bar", dict(ONE, HIGH=np.array([9.123]), LOW=np.array([9.123]), winpercent=30), [9.12]),
    ("zero volume keeps the lower half", dict(ONE, VOL=np.array([0]), winpercent=50), [8.01]),
    ("radio as numpy float", dict(ONE, winpercent=50, radio=np.float64(0.01)), [9.01]),
])
def test_cost_values(case, kw, expected):
    assert_bits(talvex.COST(**kw), expected)


def test_cost_fraction_series_equals_percentage():
    rng = np.random.default_rng(3)
    high, low, vol, turn, avg = chip_bars(rng, 30)
    assert_bits(talvex.COST(high, low, vol, turn, np.full(30, 0.9)), talvex.COST(high, low, vol, turn, 90))


def test_cost_ends_where_the_interval_cannot_shrink():
    # Near 1e17 adjacent doubles are 16 apart, far more than a tick: the search stops when the
    # midpoint repeats instead of running forever.
    H, L = np.array([1e17 + 160.0]), np.array([1e17])
    out = talvex.COST(H, L, np.array([1]), np.array([0.5]), 50)
    assert_bits(out, ref_cost(H, L, [1], [0.5], (H + L) / 2, [0.5], 0.01))
    assert L[0] <= out[0] <= H[0]


# ---- errors, in the order the checks run -----------------------------------------------------------

def nd(x):
    return np.array([x])


E = Exception
ERRORS = [
    ("radio before Turnrate", "COST", dict(ONE, Turnrate=[0.5], winpercent=50, radio=0.02), E, RADIO_MSG),
    ("radio int 1", "COST", dict(ONE, winpercent=50, radio=1), E, RADIO_MSG),
    ("radio NaN", "COST", dict(ONE, winpercent=50, radio=math.nan), E, RADIO_MSG),
    ("radio not a number", "COST", dict(ONE, winpercent=50, radio="0.01"), TypeError, None),
    ("Turnrate list", "WINNER", dict(ONE, Turnrate=[0.5], price=9), AttributeError, None),
    ("Turnrate empty", "WINNER", dict(ONE, Turnrate=np.array([]), price=9), ValueError, None),
    ("Turnrate above 1 before bad HIGH", "WINNER", dict(ONE, HIGH=[[1.0]], Turnrate=nd(1.2), price=9), E,
     TURNOVER_MSG),
    ("Turnrate below 0", "COST", dict(ONE, Turnrate=nd(-0.1), winpercent=50), E, TURNOVER_MSG),
    ("HIGH two-dimensional", "WINNER", dict(ONE, HIGH=[[10.0]], price=9), ValueError,
     "Buffer has wrong number of dimensions (expected 1, got 2)"),
    ("HIGH not numbers", "WINNER", dict(ONE, HIGH=["a"], price=9), ValueError, None),
    ("VOL a scalar", "COST", dict(ONE, VOL=5, winpercent=50), ValueError,
     "Buffer has wrong number of dimensions (expected 1, got 0)"),
    ("avg other string", "WINNER", dict(ONE, avg="open", price=9), ValueError, None),
    ("avg a number", "WINNER", dict(ONE, avg=9.0, price=9), ValueError,
     "Buffer has wrong number of dimensions (expected 1, got 0)"),
    ("avg None", "COST", dict(ONE, avg=None, winpercent=50), ValueError,
     "Buffer has wrong number of dimensions (expected 1, got 0)"),
    ("LOW of another length", "WINNER", dict(TWO, LOW=np.array([8.0, 9.0, 7.0]), price=9), ValueError, None),
    ("avg above HIGH", "WINNER", dict(TWO, avg=[9.0, 12.5], price=9), E, AVERAGE_MSG),
    ("HIGH below LOW", "COST", dict(ONE, HIGH=nd(7.0), winpercent=50), E, AVERAGE_MSG),
    ("NaN HIGH", "WINNER", dict(ONE, HIGH=nd(math.nan), price=9), E, AVERAGE_MSG),
    ("NaN LOW", "COST", dict(ONE, LOW=nd(math.nan), winpercent=50), E, AVERAGE_MSG),
    ("average check before price", "WINNER", dict(ONE, avg=[11.0], price=10 ** 400), E, AVERAGE_MSG),
    ("price too large", "WINNER", dict(ONE, price=10 ** 400), OverflowError, None),
    ("price numpy int scalar", "WINNER", dict(ONE, price=np.int64(9)), ValueError,
     "Buffer has wrong number of dimensions (expected 1, got 0)"),
    # Refused beyond the checks above: what would otherwise be read past an end or used as a weight.
    ("LOW of one value", "WINNER", dict(TWO, LOW=np.array([8.0]), price=9), ValueError,
     "LOW has 1 elements, fewer than the 2 bars of the call"),
    ("VOL short", "COST", dict(TWO, VOL=np.array([5]), winpercent=50), ValueError,
     "VOL has 1 elements, fewer than the 2 bars of the call"),
    ("Turnrate short", "WINNER", dict(TWO, Turnrate=np.array([0.5]), price=9), ValueError,
     "Turnrate has 1 elements, fewer than the 2 bars of the call"),
    ("avg of one value", "WINNER", dict(TWO, avg=[10.0], price=9), ValueError,
     "avg has 1 elements, fewer than the 2 bars of the call"),
    ("price short", "WINNER", dict(TWO, price=[9.0]), ValueError,
     "price has 1 elements, fewer than the 2 bars of the call"),
    ("winpercent short", "COST", dict(TWO, winpercent=[0.5]), ValueError,
     "winpercent has 1 elements, fewer than the 2 bars of the call"),
    ("negative volume", "WINNER", dict(TWO, VOL=np.array([100, -1]), price=9), ValueError,
     "VOL holds the negative volume -1 at bar 1"),
    ("NaN volume", "COST", dict(TWO, VOL=np.array([100.0, math.nan]), winpercent=50), ValueError, None),
    ("infinite HIGH", "COST", dict(TWO, HIGH=np.array([10.0, math.inf]), winpercent=50), ValueError,
     "COST needs finite prices: HIGH is infinite at bar 1"),
    ("infinite LOW", "COST", dict(ONE, LOW=nd(-math.inf), avg=[9.0], winpercent=50), ValueError,
     "COST needs finite prices: LOW is infinite at bar 0"),
]


@pytest.mark.filterwarnings("ignore:invalid value encountered in cast:RuntimeWarning")
@pytest.mark.parametrize("case, name, kw, exc, msg", ERRORS, ids=[e[0] for e in ERRORS])
def test_errors(case, name, kw, exc, msg):
    e = assert_raises(lambda: getattr(talvex, name)(**kw), exc, msg)
    if exc is Exception:
        assert e.args == (msg,)


def test_traceback_entry_names_the_function():
    with pytest.raises(Exception) as e:
        talvex.COST(**ONE, winpercent=50, radio=0.5)
    tb = e.value.__traceback__
    while tb.tb_next:
        tb = tb.tb_next
    assert (tb.tb_frame.f_code.co_name, tb.tb_frame.f_code.co_filename) == ("talvex.COST", "orlith")


def test_winner_in_threads_agrees():
    from concurrent.futures import ThreadPoolExecutor
    rng = np.random.default_rng(11)
    high, low, vol, turn, avg = chip_bars(rng, 400)
    price = prices_for(rng, high, low)
    expected = talvex.WINNER(high, low, vol, turn, price, avg)
    with ThreadPoolExecutor(4) as pool:
        results = list(pool.map(lambda _: talvex.WINNER(high, low, vol, turn, price, avg), range(8)))
    for r in results:
        assert_bits(r, expected)


class NumpyWithOwnCountNonzero:
    """numpy with count_nonzero wrapped: the average check then runs through numpy's operators."""
    def __getattr__(self, name):
        return getattr(np, name)

    @staticmethod
    def count_nonzero(x):
        return np.count_nonzero(x)


@pytest.mark.parametrize("avg", ["hlavg", "given"])
def test_average_check_agrees_with_numpy(monkeypatch, avg):
    rng = np.random.default_rng(5)
    high, low, vol, turn, a = chip_bars(rng, 50)
    a = "hlavg" if avg == "hlavg" else a
    cases = [(high, low), (np.where(np.arange(50) == 7, np.nan, high), low), (high, low + 1.0),
             (np.array([1.7e308]), np.array([1.6e308])), (high[:49], low[:49]),
             (np.array([3e-308, 0.0, 1e-300]), np.array([1e-308, 0.0, 0.0]))]
    results = []
    for np_module in (np, NumpyWithOwnCountNonzero()):
        monkeypatch.setattr(talvex, "np", np_module)
        row = []
        for h, lo in cases:
            m = len(h)
            with np.errstate(over="raise"):
                try:
                    row.append(talvex.WINNER(h, lo, vol[:m], turn[:m], 10.0, a if isinstance(a, str) else a[:m]))
                except Exception as e:
                    row.append((type(e), str(e)))
        results.append(row)
    fast, slow = results
    assert [type(r) for r in fast] == [type(r) for r in slow]
    for f, s in zip(fast, slow):
        if isinstance(f, tuple):
            assert f == s
        else:
            assert_bits(f, s)
    assert isinstance(fast[0], np.ndarray) and fast[1] == (Exception, AVERAGE_MSG) and isinstance(fast[4], np.ndarray)
    if avg == "hlavg":
        assert fast[3][0] is FloatingPointError  # numpy's own add reports the overflow


@pytest.mark.parametrize("own_count_nonzero", [False, True])
def test_average_check_looks_up_count_nonzero_once(monkeypatch, own_count_nonzero):
    # The check's one lookup, whatever `np` holds: a fast path may not add one of its own.
    high, low, vol, turn, _ = chip_bars(np.random.default_rng(6), 20)
    names = []

    class Recording(NumpyWithOwnCountNonzero if own_count_nonzero else object):
        def __getattribute__(self, name):
            names.append(name)
            return object.__getattribute__(self, name)

        def __getattr__(self, name):
            return getattr(np, name)

    monkeypatch.setattr(talvex, "np", Recording())
    talvex.WINNER(high, low, vol, turn, 10.0)
    assert names.count("count_nonzero") == 1


@pytest.mark.parametrize("name", ["COST", "WINNER"])
def test_kernels_release_the_lock(name):
    rng = np.random.default_rng(2)
    high, low, vol, turn, avg = chip_bars(rng, 3000 if name == "COST" else 9000)
    if name == "COST":
        call = lambda: talvex.COST(high, low, vol, turn, 50)
    else:
        call = lambda: talvex.WINNER(high, low, vol, turn, low + 0.1)
    assert iterations_while(call) > 20_000
