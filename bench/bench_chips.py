"""WINNER, COST and the turning-point lines against the numpy floor and what a user would write in numpy."""
import warnings

import numpy as np
from numpy.lib.stride_tricks import sliding_window_view

import talvex
from common import compare, ohlcv


def chip_inputs(n):
    d = ohlcv(n)
    d["VOL"] = d["VOL"].astype(np.int64)
    return d


def chip_floor(d):
    """Converting HIGH, LOW, VOL and Turnrate and creating the zero-filled result."""
    np.array(d["HIGH"], dtype=np.float64)
    np.array(d["LOW"], dtype=np.float64)
    np.array(d["VOL"], dtype=np.int64)
    np.array(d["TURN"], dtype=np.float64)
    np.zeros(len(d["HIGH"]))


def numpy_winner_series(d):
    """Per-bar loop over numpy vectors: decayed weights and the triangular share at that bar's close."""
    H, L, V, TR, P = d["HIGH"], d["LOW"], d["VOL"].astype(np.float64), d["TURN"], d["CLOSE"]
    A = (H + L) / 2
    n = len(H)
    w = np.zeros(n)
    out = np.empty(n)
    with np.errstate(all="ignore"):
        for i in range(n):
            w[:i] *= 1.0 - TR[i]
            w[i] = V[i]
            h, lo, a, p = H[:i + 1], L[:i + 1], A[:i + 1], P[i]
            f = np.where(p >= h, 1.0,
                         np.where((a >= p) & (p > lo), (p - lo) ** 2 / ((h - lo) * (a - lo)),
                                  np.where((p > a) & (p < h), 1.0 - (h - p) ** 2 / ((h - lo) * (h - a)), 0.0)))
            out[i] = (w[:i + 1] * f).sum() / w[:i + 1].sum()
    return out


def walk(n):
    """The turning-point rows' series, bit for bit the one of bench/kernels_chips.cpp (walk), so the call
    and the kernel see the same points: a walk from 10 whose steps are splitmix64 of the bar's index,
    the top 53 bits centred and scaled by a power of two, summed in order."""
    z = np.arange(1, n + 1, dtype=np.uint64) * np.uint64(0x9E3779B97F4A7C15)
    z = (z ^ (z >> np.uint64(30))) * np.uint64(0xBF58476D1CE4E5B9)
    z = (z ^ (z >> np.uint64(27))) * np.uint64(0x94D049BB133111EB)
    z ^= z >> np.uint64(31)
    steps = ((z >> np.uint64(11)).astype(np.int64) - (1 << 52)).astype(np.float64) * 2.0 ** -55
    return np.cumsum(np.concatenate(([10.0], steps)))[1:]


def numpy_high_points(s, n):
    padded = np.concatenate([np.full(n, -np.inf), s, np.full(n, -np.inf)])
    return s >= sliding_window_view(padded, 2 * n + 1).max(axis=1)


def numpy_best_high_line(s, lo, hi):
    x = np.arange(len(s), dtype=np.float64)
    best = (np.zeros(len(s)), 0.0, np.nan, 0)
    for n in range(max(lo, 1), hi):
        m = numpy_high_points(s, n)
        b, a = np.polyfit(x[m], s[m], 1)
        pred = a + b * x[m]
        r2 = 1 - ((s[m] - pred) ** 2).sum() / ((s[m] - s[m].mean()) ** 2).sum()
        if r2 > best[1]:
            best = (a + b * x, r2, b, n)
    return best


def numpy_low_points(s, n):
    return -s >= sliding_window_view(np.concatenate([np.full(n, -np.inf), -s, np.full(n, -np.inf)]),
                                     2 * n + 1).max(axis=1)


def numpy_line(s, m):
    """The least-squares line through the marked points, and its R²."""
    x = np.arange(len(s), dtype=np.float64)
    b, a = np.polyfit(x[m], s[m], 1)
    pred = a + b * x[m]
    return a + b * x, 1 - ((s[m] - pred) ** 2).sum() / ((s[m] - s[m].mean()) ** 2).sum()


def main():
    # The numpy forms fit lines through few or level points at some n: their warnings are no figure.
    warnings.filterwarnings("ignore", category=np.exceptions.RankWarning)
    warnings.filterwarnings("ignore", category=RuntimeWarning, module=__name__)
    compare("WINNER(HIGH, LOW, VOL, Turnrate, last close): one pass", chip_inputs, [
        ("talvex.WINNER", lambda d: talvex.WINNER(d["HIGH"], d["LOW"], d["VOL"], d["TURN"], float(d["CLOSE"][-1]))),
        ("numpy floor", chip_floor),
    ], kernel="winner_kernel", bound=("bound_chips_one_price", "bound_pass_5_8_1_8"))
    # Quadratic in the bar count: 250 and 5,000 bars only.
    sizes = (250, 5_000)
    r = compare("WINNER(HIGH, LOW, VOL, Turnrate, CLOSE): a price per bar, quadratic", chip_inputs, [
        ("talvex.WINNER", lambda d: talvex.WINNER(d["HIGH"], d["LOW"], d["VOL"], d["TURN"], d["CLOSE"])),
        ("numpy per-bar loop", numpy_winner_series),
    ], kernel="winner_series_kernel", bound="bound_chips_weights", sizes=sizes)
    for n in sizes:
        print(f"  n={n:>9,}  WINNER per-bar price: {n / r[n]['talvex.WINNER']:,.0f} bars/s")
    r = compare("COST(HIGH, LOW, VOL, Turnrate, 90): bisection per bar", chip_inputs, [
        ("talvex.COST", lambda d: talvex.COST(d["HIGH"], d["LOW"], d["VOL"], d["TURN"], 90)),
        ("numpy floor", chip_floor),
    ], kernel="cost_kernel_90", bound="bound_chips_cost_90", sizes=sizes)
    for n in sizes:
        print(f"  n={n:>9,}  COST: {n / r[n]['talvex.COST']:,.0f} bars/s")
    line_inputs = lambda n: {"S": walk(n)}
    compare("getHPoint(S, 10)", line_inputs, [
        ("talvex.getHPoint", lambda d: talvex.getHPoint(d["S"], 10)),
        ("numpy sliding max", lambda d: numpy_high_points(d["S"], 10)),
    ], kernel="high_points_kernel_10", bound=("bound_points_10", "bound_pass_1_8_1_1"))
    compare("getLPoint(S, 10)", line_inputs, [
        ("talvex.getLPoint", lambda d: talvex.getLPoint(d["S"], 10)),
        ("numpy sliding min", lambda d: numpy_low_points(d["S"], 10)),
    ], kernel="low_points_kernel_10", bound=("bound_points_10", "bound_pass_1_8_1_1"))
    compare("getHLine(S, 10)", line_inputs, [
        ("talvex.getHLine", lambda d: talvex.getHLine(d["S"], 10)),
        ("numpy sliding max + polyfit", lambda d: numpy_line(d["S"], numpy_high_points(d["S"], 10))),
    ], kernel="high_line_kernel_10", bound=("bound_lines_10", "bound_pass_1_8_1_8"))
    compare("getLLine(S, 10)", line_inputs, [
        ("talvex.getLLine", lambda d: talvex.getLLine(d["S"], 10)),
        ("numpy sliding min + polyfit", lambda d: numpy_line(d["S"], numpy_low_points(d["S"], 10))),
    ], kernel="low_line_kernel_10", bound=("bound_lines_10", "bound_pass_1_8_1_8"))
    # 58 lines each: 250 and 5,000 bars.
    compare("getBestHLine(S, 2, 60)", line_inputs, [
        ("talvex.getBestHLine", lambda d: talvex.getBestHLine(d["S"], 2, 60)),
        ("numpy sliding max + polyfit", lambda d: numpy_best_high_line(d["S"], 2, 60)),
    ], kernel="best_high_line_2_60", sizes=sizes)
    compare("getBestLLine(S, 2, 60)", line_inputs, [
        ("talvex.getBestLLine", lambda d: talvex.getBestLLine(d["S"], 2, 60)),
        ("numpy sliding max + polyfit", lambda d: numpy_best_high_line(-d["S"], 2, 60)),
    ], kernel="best_low_line_2_60", sizes=sizes)


if __name__ == "__main__":
    main()
