"""Condition windows, bar counts and crosses against the numpy floor, bottleneck and pandas.

The window functions with integer or boolean answers run in O(n) whatever the window: the lines for
periods 5, 20 and 250 at 1,000,000 bars show it.
"""
import bottleneck as bn
import numpy as np
import pandas as pd

import talvex
from common import compare, floor, ohlcv

SIZES = (250, 1_000_000)


def inputs(n):
    d = ohlcv(n)
    c = d["CLOSE"]
    d["UP"] = np.r_[0.0, (np.diff(c) > 0).astype(np.float64)]
    d["T5"], d["T50"] = 5.0 * c, 50.0 * c
    return d


def cond_floor(d, result=np.bool_):
    """The numpy floor of a condition function: its defined conversion of the condition (nan_to_num,
    then astype) and a zero-filled result."""
    np.nan_to_num(d["UP"]).astype(np.bool_)
    np.zeros(len(d["UP"]), dtype=result)


def cond_floor_f64(d):
    cond_floor(d, np.float64)


def cond_value_floor(d):
    cond_floor(d, np.float64)
    np.array(d["CLOSE"], dtype=np.float64)


def cleaned_floor(d):
    """LLVBARS and HHVBARS: the cleaned values (nan_to_num, then astype) and a zero-filled result."""
    np.nan_to_num(d["CLOSE"]).astype(np.float64)
    np.zeros(len(d["CLOSE"]))


def windowed(P):
    def cnt(d):  # what a numpy user writes for a window count
        return bn.move_sum(d["UP"], P, min_count=1)
    return [
        (f"COUNT(UP, {P})", [
            ("talvex.COUNT", lambda d: talvex.COUNT(d["UP"], P)), ("numpy floor", floor()),
            ("bottleneck.move_sum", cnt),
            ("pandas rolling sum", lambda d: pd.Series(d["UP"]).rolling(P, min_periods=1).sum().to_numpy()),
        ], f"count_kernel_{P}"),
        (f"EXIST(UP, {P})", [
            ("talvex.EXIST", lambda d: talvex.EXIST(d["UP"], P)), ("numpy floor", cond_floor),
            ("bottleneck.move_max", lambda d: bn.move_max(d["UP"], P, min_count=1) > 0),
        ], f"exist_kernel_{P}"),
        (f"EVERY(UP, {P})", [
            ("talvex.EVERY", lambda d: talvex.EVERY(d["UP"], P)), ("numpy floor", cond_floor),
            ("bottleneck.move_min", lambda d: bn.move_min(d["UP"], P, min_count=1) > 0),
        ], f"every_kernel_{P}"),
        (f"BACKSET(UP, {P})", [
            ("talvex.BACKSET", lambda d: talvex.BACKSET(d["UP"], P)), ("numpy floor", cond_floor),
            ("bottleneck.move_max reversed", lambda d: bn.move_max(d["UP"][::-1], P, min_count=1)[::-1] > 0),
        ], f"backset_kernel_{P}"),
        (f"BARSSINCEN(UP, {P})", [
            ("talvex.BARSSINCEN", lambda d: talvex.BARSSINCEN(d["UP"], P)), ("numpy floor", cond_floor_f64),
        ], f"barssincen_kernel_{P}"),
        (f"LLVBARS(CLOSE, {P})", [
            ("talvex.LLVBARS", lambda d: talvex.LLVBARS(d["CLOSE"], P)), ("numpy floor", cleaned_floor),
            ("bottleneck.move_argmin", lambda d: bn.move_argmin(d["CLOSE"], P, min_count=1)),
        ], f"llvbars_kernel_{P}"),
        (f"HHVBARS(CLOSE, {P})", [
            ("talvex.HHVBARS", lambda d: talvex.HHVBARS(d["CLOSE"], P)), ("numpy floor", cleaned_floor),
            ("bottleneck.move_argmax", lambda d: bn.move_argmax(d["CLOSE"], P, min_count=1)),
        ], f"hhvbars_kernel_{P}"),
        (f"LONGCROSS(CLOSE, OPEN, {P})", [
            ("talvex.LONGCROSS", lambda d: talvex.LONGCROSS(d["CLOSE"], d["OPEN"], P)),
            ("numpy floor", floor(2, 1)),
            ("bottleneck.move_max of a > b", lambda d: (d["CLOSE"] > d["OPEN"]) & (bn.move_max(
                np.r_[1.0, (d["CLOSE"] > d["OPEN"])[:-1].astype(np.float64)], P, min_count=1) == 0)),
        ], None),
    ]


def linear():
    return [
        ("BETWEEN(CLOSE, OPEN, HIGH)", [
            ("talvex.BETWEEN", lambda d: talvex.BETWEEN(d["CLOSE"], d["OPEN"], d["HIGH"])),
            ("numpy floor", floor(3, 1)),
            ("numpy expression", lambda d: ((d["OPEN"] <= d["CLOSE"]) & (d["CLOSE"] <= d["HIGH"]))
             | ((d["HIGH"] <= d["CLOSE"]) & (d["CLOSE"] <= d["OPEN"]))),
        ], "between_kernel"),
        ("FILTER(UP, 5)", [
            ("talvex.FILTER", lambda d: talvex.FILTER(d["UP"], 5)), ("numpy floor", cond_floor),
        ], "filter_kernel_5"),
        ("LAST(UP, 20, 1)", [
            ("talvex.LAST", lambda d: talvex.LAST(d["UP"], 20, 1)), ("numpy floor", cond_floor),
        ], "last_kernel_20"),
        ("VALUEWHEN(UP, CLOSE)", [
            ("talvex.VALUEWHEN", lambda d: talvex.VALUEWHEN(d["UP"], d["CLOSE"])), ("numpy floor", cond_value_floor),
            ("pandas where ffill", lambda d: pd.Series(d["CLOSE"]).where(d["UP"] != 0).ffill().to_numpy()),
        ], "valuewhen_kernel"),
        ("BARSLAST(UP)", [
            ("talvex.BARSLAST", lambda d: talvex.BARSLAST(d["UP"])), ("numpy floor", cond_floor_f64),
        ], "barslast_kernel"),
        ("BARSLASTCOUNT(UP)", [
            ("talvex.BARSLASTCOUNT", lambda d: talvex.BARSLASTCOUNT(d["UP"])), ("numpy floor", cond_floor_f64),
        ], "barslastcount_kernel"),
        ("BARSCOUNT(CLOSE)", [
            ("talvex.BARSCOUNT", lambda d: talvex.BARSCOUNT(d["CLOSE"])), ("numpy floor", floor()),
        ], "barscount_kernel"),
        ("CROSS(CLOSE, OPEN)", [
            ("talvex.CROSS", lambda d: talvex.CROSS(d["CLOSE"], d["OPEN"])), ("numpy floor", floor(2, 1)),
            ("numpy expression", lambda d: np.r_[False, (d["CLOSE"][1:] > d["OPEN"][1:])
                                                 & (d["CLOSE"][:-1] <= d["OPEN"][:-1])]),
        ], None),
        # Targets in proportion to the price, reached after about 5 and 50 bars.
        ("SUMBARS(CLOSE, 5 * CLOSE)", [
            ("talvex.SUMBARS", lambda d: talvex.SUMBARS(d["CLOSE"], d["T5"])), ("numpy floor", floor(2, 1)),
        ], "sumbars_kernel_5"),
        ("SUMBARS(CLOSE, 50 * CLOSE)", [
            ("talvex.SUMBARS", lambda d: talvex.SUMBARS(d["CLOSE"], d["T50"])), ("numpy floor", floor(2, 1)),
        ], "sumbars_kernel_50"),
    ]


def moving_averages(n):
    d = inputs(n)
    d["MA5"], d["MA20"] = talvex.MA(d["CLOSE"], 5), talvex.MA(d["CLOSE"], 20)
    return d


def cross_expression(d):
    """What a numpy user writes for a cross (a bool array, as talvex returns)."""
    a, b = d["MA5"], d["MA20"]
    r = (a > b) & (np.roll(a, 1) <= np.roll(b, 1))
    r[0] = False
    return r


def at_three_sizes():
    sizes = (250, 5_000, 1_000_000)
    compare("CROSS(MA5, MA20)", moving_averages, [
        ("talvex.CROSS", lambda d: talvex.CROSS(d["MA5"], d["MA20"])), ("numpy floor", floor(2, 1)),
        ("numpy expression", cross_expression),
    ], kernel="longcross_kernel_ma_1", sizes=sizes)
    compare("LONGCROSS(MA5, MA20, 5)", moving_averages, [
        ("talvex.LONGCROSS", lambda d: talvex.LONGCROSS(d["MA5"], d["MA20"], 5)),
        ("numpy expression (1 bar)", cross_expression),
    ], kernel="longcross_kernel_ma_5", sizes=sizes)
    compare("COUNT(UP, 20) at three sizes", inputs, [
        ("talvex.COUNT", lambda d: talvex.COUNT(d["UP"], 20)),
        ("bottleneck.move_sum", lambda d: bn.move_sum(d["UP"], 20, min_count=1)),
    ], kernel="count_kernel_rises_20", sizes=sizes)
    for f in ("HHVBARS", "LLVBARS"):
        compare(f"{f}(CLOSE, 20) at three sizes", inputs, [
            (f"talvex.{f}", lambda d, f=f: getattr(talvex, f)(d["CLOSE"], 20)), ("numpy floor", floor()),
        ], kernel=f"{f.lower()}_kernel_20", sizes=sizes)
    compare("BARSSINCEN(UP, 20) at three sizes", inputs, [
        ("talvex.BARSSINCEN", lambda d: talvex.BARSSINCEN(d["UP"], 20)), ("numpy floor", floor()),
    ], kernel="barssincen_values_kernel_20", sizes=sizes)


def main():
    for P in (5, 20, 250):
        for title, entries, kernel in windowed(P):
            compare(title, inputs, entries, kernel=kernel, sizes=SIZES)
    for title, entries, kernel in linear():
        compare(title, inputs, entries, kernel=kernel, sizes=SIZES)
    at_three_sizes()


if __name__ == "__main__":
    main()
