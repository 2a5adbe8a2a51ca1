"""HHV, LLV, STD, AVEDEV, SLOPE and FORCAST against the numpy floor, bottleneck, TA-Lib and pandas."""
import bottleneck as bn
import numpy as np
import pandas as pd
import talib

import talvex
from common import compare, floor, ohlcv


def main():
    C = lambda d: d["CLOSE"]
    for P in (20, 250):
        compare(f"HHV(CLOSE, {P})", ohlcv, [
            ("talvex.HHV", lambda d: talvex.HHV(C(d), P)),
            ("numpy floor", floor()),
            ("bottleneck.move_max", lambda d: bn.move_max(C(d), P)),
            ("talib.MAX", lambda d: talib.MAX(C(d), P)),
            ("pandas rolling", lambda d: pd.Series(C(d)).rolling(P).max().to_numpy()),
        ], kernel=f"hhv_kernel_{P}", bound=(f"bound_extremes_1_{P}", "bound_pass_1_8_1_8"))
    compare("LLV(CLOSE, 20)", ohlcv, [
        ("talvex.LLV", lambda d: talvex.LLV(C(d), 20)),
        ("bottleneck.move_min", lambda d: bn.move_min(C(d), 20)),
        ("talib.MIN", lambda d: talib.MIN(C(d), 20)),
    ], kernel="llv_kernel_20", bound=("bound_extremes_1_20", "bound_pass_1_8_1_8"))
    compare("STD(CLOSE, 20)", ohlcv, [
        ("talvex.STD", lambda d: talvex.STD(C(d), 20)),
        ("numpy floor", floor()),
        ("bottleneck.move_std", lambda d: bn.move_std(C(d), 20, ddof=1)),
        ("talib.STDDEV", lambda d: talib.STDDEV(C(d), 20)),
        ("pandas rolling", lambda d: pd.Series(C(d)).rolling(20).std().to_numpy()),
    ], kernel="std_kernel_20", bound=("bound_sums_4_20", "std_divider_bound_20", "bound_pass_1_8_1_8"))
    compare("AVEDEV(CLOSE, 20)", ohlcv, [
        ("talvex.AVEDEV", lambda d: talvex.AVEDEV(C(d), 20)),
        ("numpy floor", floor()),
    ], kernel="avedev_kernel_20", bound=("bound_sums_3_20", "bound_pass_1_8_1_8"))
    compare("SLOPE(CLOSE, 20)", ohlcv, [
        ("talvex.SLOPE", lambda d: talvex.SLOPE(C(d), 20)),
        ("numpy floor", floor()),
        ("talib.LINEARREG_SLOPE", lambda d: talib.LINEARREG_SLOPE(C(d), 20)),
    ], kernel="slope_kernel_20", bound=("bound_sums_3_20", "bound_pass_1_8_1_8"))
    compare("FORCAST(CLOSE, 20)", ohlcv, [
        ("talvex.FORCAST", lambda d: talvex.FORCAST(C(d), 20)),
        ("numpy floor", floor()),
        ("talib.LINEARREG", lambda d: talib.LINEARREG(C(d), 20)),
        ("talib.TSF", lambda d: talib.TSF(C(d), 20)),
    ], kernel="forcast_kernel_20", bound=("bound_sums_3_20", "forcast_divider_bound_20", "bound_pass_1_8_1_8"))

    # The per-bar forms, the period 20 at every bar (32-bit integers, or doubles for STD and FORCAST).
    def with_periods(n):
        return dict(ohlcv(n), P20=np.full(n, 20, dtype=np.int32), Q20=np.full(n, 20.0))
    for name, f, key, peer, kernel, bound in [
            ("STD", talvex.STD, "Q20", ("talib.STDDEV", lambda d: talib.STDDEV(C(d), 20)), "std_series_kernel_20",
             ("bound_sums_4_20", "std_divider_bound_20")),
            ("SLOPE", talvex.SLOPE, "P20", ("talib.LINEARREG_SLOPE", lambda d: talib.LINEARREG_SLOPE(C(d), 20)),
             "slope_series_kernel_20", ("bound_sums_3_20",)),
            ("FORCAST", talvex.FORCAST, "Q20", ("talib.LINEARREG", lambda d: talib.LINEARREG(C(d), 20)),
             "forcast_series_kernel_20", ("bound_sums_3_20", "forcast_divider_bound_20")),
            ("AVEDEV", talvex.AVEDEV, "P20", None, "avedev_series_kernel_20", ("bound_sums_3_20",)),
            # a run of one period takes the blocked extremes, as with one period for every bar
            ("HHV", talvex.HHV, "P20", ("talib.MAX", lambda d: talib.MAX(C(d), 20)), "hhv_series_kernel_20",
             ("bound_extremes_1_20",)),
            ("LLV", talvex.LLV, "P20", ("talib.MIN", lambda d: talib.MIN(C(d), 20)), "llv_series_kernel_20",
             ("bound_extremes_1_20",))]:
        compare(f"{name}(CLOSE, per-bar 20)", with_periods,
                [(f"talvex.{name}", lambda d, f=f, key=key: f(C(d), d[key]))] + ([peer] if peer else []),
                kernel=kernel, bound=bound + ("bound_pass_1_8_1_8",))


if __name__ == "__main__":
    main()
