"""Condition windows, bar counts and crosses against the numpy floor, bottleneck and pandas.

The window functions with integer or boolean answers run in O(n) whatever the window: the lines for
periods 5, 20 and 250 at 1,000,000 bars show it.
"""
import bottleneck as bn
import numpy as np
import pandas as pd

import talvex
from common import compare, floor, ohlcv

def inputs(n):
    d = ohlcv(n)
    c = d["CLOSE"]
    d["UP"] = np.r_[0.0, (np.diff(c) > 0).astype(np.float64)]
    d["T5"], d["T50"] = 5.0 * c, 50.0 * c
    d["MA5"], d["MA20"] = talvex.MA(c, 5), talvex.MA(c, 20)
    return d


def numpy_cross(a, b):
    """What a numpy user writes for a cross: above now, at or below a bar before."""
    return np.r_[False, (a[1:] > b[1:]) & (a[:-1] <= b[:-1])]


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


# The pass over what the call reads and writes: the conditions here are float64 series (UP), so a
# condition in is 8 bytes a bar whatever form the kernel makes of it; bool results are 1 byte a bar.
F64 = "bound_pass_1_8_1_8"         # a series in, a series out
BOOL_F64 = F64                     # COUNT's kernel counts the float64 condition
BYTES = "bound_pass_1_8_1_1"       # a condition in, a bool condition out
BYTE_F64 = F64                     # a condition in, a count out
CROSSING = "bound_pass_2_8_1_1"    # two series in, a bool condition out


def windowed(P):
    def cnt(d):  # what a numpy user writes for a window count
        return bn.move_sum(d["UP"], P, min_count=1)
    return [
        (f"COUNT(UP, {P})", [
            ("talvex.COUNT", lambda d: talvex.COUNT(d["UP"], P)), ("numpy floor", floor()),
            ("bottleneck.move_sum", cnt),
            ("pandas rolling sum", lambda d: pd.Series(d["UP"]).rolling(P, min_periods=1).sum().to_numpy()),
        ], f"count_kernel_{P}", BOOL_F64),
        (f"EXIST(UP, {P})", [
            ("talvex.EXIST", lambda d: talvex.EXIST(d["UP"], P)), ("numpy floor", cond_floor),
            ("bottleneck.move_max", lambda d: bn.move_max(d["UP"], P, min_count=1) > 0),
        ], f"exist_kernel_{P}", BYTES),
        (f"EVERY(UP, {P})", [
            ("talvex.EVERY", lambda d: talvex.EVERY(d["UP"], P)), ("numpy floor", cond_floor),
            ("bottleneck.move_min", lambda d: bn.move_min(d["UP"], P, min_count=1) > 0),
        ], f"every_kernel_{P}", BYTES),
        (f"BACKSET(UP, {P})", [
            ("talvex.BACKSET", lambda d: talvex.BACKSET(d["UP"], P)), ("numpy floor", cond_floor),
            ("bottleneck.move_max reversed", lambda d: bn.move_max(d["UP"][::-1], P, min_count=1)[::-1] > 0),
        ], f"backset_kernel_{P}", BYTES),
        (f"BARSSINCEN(UP, {P})", [
            ("talvex.BARSSINCEN", lambda d: talvex.BARSSINCEN(d["UP"], P)), ("numpy floor", cond_floor_f64),
        ], f"barssincen_kernel_{P}", F64),  # the kernel reads the values as doubles
        (f"LLVBARS(CLOSE, {P})", [
            ("talvex.LLVBARS", lambda d: talvex.LLVBARS(d["CLOSE"], P)), ("numpy floor", cleaned_floor),
            ("bottleneck.move_argmin", lambda d: bn.move_argmin(d["CLOSE"], P, min_count=1)),
        ], f"llvbars_kernel_{P}", (f"bound_extremes_at_1_{P}", F64)),
        (f"HHVBARS(CLOSE, {P})", [
            ("talvex.HHVBARS", lambda d: talvex.HHVBARS(d["CLOSE"], P)), ("numpy floor", cleaned_floor),
            ("bottleneck.move_argmax", lambda d: bn.move_argmax(d["CLOSE"], P, min_count=1)),
        ], f"hhvbars_kernel_{P}", (f"bound_extremes_at_1_{P}", F64)),
        (f"LONGCROSS(CLOSE, OPEN, {P})", [
            ("talvex.LONGCROSS", lambda d: talvex.LONGCROSS(d["CLOSE"], d["OPEN"], P)),
            ("numpy floor", floor(2, 1)),
            ("numpy expression", lambda d: (d["CLOSE"] > d["OPEN"]) & (bn.move_max(
                np.r_[1.0, (d["CLOSE"] > d["OPEN"])[:-1].astype(np.float64)], P, min_count=1) == 0)),
        ], f"longcross_series_{P}", CROSSING),
    ]


def linear():
    return [
        ("BETWEEN(CLOSE, OPEN, HIGH)", [
            ("talvex.BETWEEN", lambda d: talvex.BETWEEN(d["CLOSE"], d["OPEN"], d["HIGH"])),
            ("numpy floor", floor(3, 1)),
            ("numpy expression", lambda d: ((d["OPEN"] <= d["CLOSE"]) & (d["CLOSE"] <= d["HIGH"]))
             | ((d["HIGH"] <= d["CLOSE"]) & (d["CLOSE"] <= d["OPEN"]))),
        ], "between_kernel", "bound_pass_3_8_1_1"),
        ("FILTER(UP, 5)", [
            ("talvex.FILTER", lambda d: talvex.FILTER(d["UP"], 5)), ("numpy floor", cond_floor),
        ], "filter_kernel_5", BYTES),
        ("LAST(UP, 20, 1)", [
            ("talvex.LAST", lambda d: talvex.LAST(d["UP"], 20, 1)), ("numpy floor", cond_floor),
        ], "last_kernel_20", BYTES),
        ("VALUEWHEN(UP, CLOSE)", [
            ("talvex.VALUEWHEN", lambda d: talvex.VALUEWHEN(d["UP"], d["CLOSE"])), ("numpy floor", cond_value_floor),
            ("pandas where ffill", lambda d: pd.Series(d["CLOSE"]).where(d["UP"] != 0).ffill().to_numpy()),
        ], "valuewhen_kernel", "bound_pass_2_8_1_8"),  # the condition and the values in
        ("BARSLAST(UP)", [
            ("talvex.BARSLAST", lambda d: talvex.BARSLAST(d["UP"])), ("numpy floor", cond_floor_f64),
        ], "barslast_kernel", BYTE_F64),
        ("BARSLASTCOUNT(UP)", [
            ("talvex.BARSLASTCOUNT", lambda d: talvex.BARSLASTCOUNT(d["UP"])), ("numpy floor", cond_floor_f64),
        ], "barslastcount_kernel", BYTE_F64),
        ("BARSCOUNT(CLOSE)", [
            ("talvex.BARSCOUNT", lambda d: talvex.BARSCOUNT(d["CLOSE"])), ("numpy floor", floor()),
        ], "barscount_kernel", F64),
        ("CROSS(CLOSE, OPEN)", [
            ("talvex.CROSS", lambda d: talvex.CROSS(d["CLOSE"], d["OPEN"])), ("numpy floor", floor(2, 1)),
            ("numpy expression", lambda d: numpy_cross(d["CLOSE"], d["OPEN"])),
        ], "cross_kernel", CROSSING),
        ("CROSS(MA5, MA20)", [
            ("talvex.CROSS", lambda d: talvex.CROSS(d["MA5"], d["MA20"])), ("numpy floor", floor(2, 1)),
            ("numpy expression", lambda d: numpy_cross(d["MA5"], d["MA20"])),
        ], "cross_kernel_ma", CROSSING),
        # Targets in proportion to the price, reached after about 5 and 50 bars.
        ("SUMBARS(CLOSE, 5 * CLOSE)", [
            ("talvex.SUMBARS", lambda d: talvex.SUMBARS(d["CLOSE"], d["T5"])), ("numpy floor", floor(2, 1)),
        ], "sumbars_kernel_5", ("bound_sumbars_5", "bound_pass_2_8_1_4")),
        ("SUMBARS(CLOSE, 50 * CLOSE)", [
            ("talvex.SUMBARS", lambda d: talvex.SUMBARS(d["CLOSE"], d["T50"])), ("numpy floor", floor(2, 1)),
        ], "sumbars_kernel_50", ("bound_sumbars_50", "bound_pass_2_8_1_4")),
    ]


# What numpy's cross expression moves: two comparisons of two doubles into bytes, the and of the two
# byte arrays, and r_'s copy behind the leading False: 39 bytes a bar, where CROSS's pass moves 17.
NUMPY_CROSS_TRAFFIC = (("numpy expression's 39 bytes a bar", (CROSSING, CROSSING, "bound_pass_2_1_1_1",
                                                              "bound_pass_1_1_1_1")),)


def main():
    for P in (5, 20, 250):
        for title, entries, kernel, bound in windowed(P):
            compare(title, inputs, entries, kernel=kernel, bound=bound)
    for title, entries, kernel, bound in linear():
        compare(title, inputs, entries, kernel=kernel, bound=bound,
                notes=NUMPY_CROSS_TRAFFIC if title.startswith("CROSS(") else ())


if __name__ == "__main__":
    main()
