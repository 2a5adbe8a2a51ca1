"""HHV, LLV, STD, AVEDEV, SLOPE and FORCAST against the numpy floor, bottleneck, TA-Lib and pandas."""
import bottleneck as bn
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
        ], kernel=f"hhv_kernel_{P}", bound="bound_pass_1_8_1_8")
    compare("LLV(CLOSE, 20)", ohlcv, [
        ("talvex.LLV", lambda d: talvex.LLV(C(d), 20)),
        ("bottleneck.move_min", lambda d: bn.move_min(C(d), 20)),
        ("talib.MIN", lambda d: talib.MIN(C(d), 20)),
    ], kernel="llv_kernel_20", bound="bound_pass_1_8_1_8")
    compare("STD(CLOSE, 20)", ohlcv, [
        ("talvex.STD", lambda d: talvex.STD(C(d), 20)),
        ("numpy floor", floor()),
        ("bottleneck.move_std", lambda d: bn.move_std(C(d), 20, ddof=1)),
        ("talib.STDDEV", lambda d: talib.STDDEV(C(d), 20)),
        ("pandas rolling", lambda d: pd.Series(C(d)).rolling(20).std().to_numpy()),
    ], kernel="std_kernel_20", bound=("bound_sums_4_20", "bound_pass_1_8_1_8"))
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
    ], kernel="forcast_kernel_20", bound=("bound_sums_3_20", "bound_pass_1_8_1_8"))


if __name__ == "__main__":
    main()
