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
        ], kernel=f"hhv_kernel_{P}")
    compare("LLV(CLOSE, 20)", ohlcv, [
        ("talvex.LLV", lambda d: talvex.LLV(C(d), 20)),
        ("bottleneck.move_min", lambda d: bn.move_min(C(d), 20)),
        ("talib.MIN", lambda d: talib.MIN(C(d), 20)),
    ], kernel="llv_kernel_20")
    compare("STD(CLOSE, 20)", ohlcv, [
        ("talvex.STD", lambda d: talvex.STD(C(d), 20)),
        ("numpy floor", floor()),
        ("bottleneck.move_std", lambda d: bn.move_std(C(d), 20, ddof=1)),
        ("talib.STDDEV", lambda d: talib.STDDEV(C(d), 20)),
        ("pandas rolling", lambda d: pd.Series(C(d)).rolling(20).std().to_numpy()),
    ], kernel="std_kernel_20")
    compare("AVEDEV(CLOSE, 20)", ohlcv, [
        ("talvex.AVEDEV", lambda d: talvex.AVEDEV(C(d), 20)),
        ("numpy floor", floor()),
    ], kernel="avedev_kernel_20")
    compare("SLOPE(CLOSE, 20)", ohlcv, [
        ("talvex.SLOPE", lambda d: talvex.SLOPE(C(d), 20)),
        ("numpy floor", floor()),
        ("talib.LINEARREG_SLOPE", lambda d: talib.LINEARREG_SLOPE(C(d), 20)),
    ], kernel="slope_kernel_20")
    compare("FORCAST(CLOSE, 20)", ohlcv, [
        ("talvex.FORCAST", lambda d: talvex.FORCAST(C(d), 20)),
        ("numpy floor", floor()),
        ("talib.LINEARREG", lambda d: talib.LINEARREG(C(d), 20)),
        ("talib.TSF", lambda d: talib.TSF(C(d), 20)),
    ], kernel="forcast_kernel_20")

    # The per-bar forms with the period 20 at every bar, and the bounds of the window statistics:
    # bare loops of their fresh sums' additions and multiplications at the vector width, timed alone;
    # for STD and FORCAST also the bare loop of their divisions (and square root) per bar.
    def with_periods(n):
        d = ohlcv(n)
        d["P20"] = np.full(n, 20, dtype=np.int32)
        d["Q20"] = np.full(n, 20.0)
        return d
    for name, f, peer, key, kernel in [
            ("STD", talvex.STD, ("talib.STDDEV", lambda d: talib.STDDEV(C(d), 20)), "Q20", "std_series_kernel_20"),
            ("SLOPE", talvex.SLOPE, ("talib.LINEARREG_SLOPE", lambda d: talib.LINEARREG_SLOPE(C(d), 20)), "P20",
             "slope_series_kernel_20"),
            ("FORCAST", talvex.FORCAST, ("talib.LINEARREG", lambda d: talib.LINEARREG(C(d), 20)), "Q20",
             "forcast_series_kernel_20"),
            ("AVEDEV", talvex.AVEDEV, None, "P20", "avedev_series_kernel_20"),
            ("HHV", talvex.HHV, ("talib.MAX", lambda d: talib.MAX(C(d), 20)), "P20", "hhv_series_kernel_20"),
            ("LLV", talvex.LLV, ("talib.MIN", lambda d: talib.MIN(C(d), 20)), "P20", "llv_series_kernel_20")]:
        compare(f"{name}(CLOSE, per-bar 20)", with_periods,
                [(f"talvex.{name}", lambda d, f=f, key=key: f(C(d), d[key]))] + ([peer] if peer else []),
                kernel=kernel)
    per_bar = lambda g: (lambda s, p: g(s, np.full(len(s), p, np.int32)))
    sums, divisions = "bound of its fresh sums", "bound of its divisions"
    for name, what, f, bound in [
            ("STD", sums, talvex.STD, "std_bound_20"),
            ("STD", divisions, talvex.STD, "std_divider_bound_20"),
            ("SLOPE", sums, talvex.SLOPE, "slope_bound_20"),
            ("FORCAST", sums, talvex.FORCAST, "forcast_bound_20"),
            ("FORCAST", divisions, talvex.FORCAST, "forcast_divider_bound_20"),
            ("AVEDEV", sums, talvex.AVEDEV, "avedev_bound_20"),
            ("AVEDEV per-bar", sums, per_bar(talvex.AVEDEV), "fresh_deviation_bound_20"),
            ("HHV per-bar", sums, per_bar(talvex.HHV), "max_bound_20")]:
        compare(f"{name}(CLOSE, 20): {what}, timed alone", ohlcv,
                [(f"talvex.{name.split()[0]}", lambda d, f=f: f(C(d), 20))], kernel=bound)

if __name__ == "__main__":
    main()
