"""EMA, SMA, DMA, EXPMA, SUM and WMA against the numpy floor, TA-Lib, bottleneck and pandas."""
import bottleneck as bn
import numpy as np
import pandas as pd
import talib

import talvex
from common import compare, floor, ohlcv


def main():
    C = lambda d: d["CLOSE"]
    compare("EMA(CLOSE, 20)", ohlcv, [
        ("talvex.EMA", lambda d: talvex.EMA(C(d), 20)),
        ("numpy floor", floor()),
        ("talib.EMA", lambda d: talib.EMA(C(d), 20)),
        ("pandas ewm", lambda d: pd.Series(C(d)).ewm(span=20, adjust=False).mean().to_numpy()),
    ], kernel="ema_kernel_20", bound=("bound_ema_nested_1_20", "bound_pass_1_8_1_8"))
    compare("EXPMA(CLOSE)", ohlcv, [
        ("talvex.EXPMA", lambda d: talvex.EXPMA(C(d))),
        ("talvex.EMA", lambda d: talvex.EMA(C(d), 12)),
        ("pandas ewm x2", lambda d: (pd.Series(C(d)).ewm(span=12, adjust=False).mean().to_numpy(),
                                     pd.Series(C(d)).ewm(span=50, adjust=False).mean().to_numpy())),
    ], kernel="expma_kernel_12_50", bound=("bound_ema_parallel_2_12", "bound_pass_1_8_2_8"))
    compare("SMA(CLOSE, 20, 2)", ohlcv, [
        ("talvex.SMA", lambda d: talvex.SMA(C(d), 20, 2)),
        ("numpy floor", floor()),
        ("pandas ewm", lambda d: pd.Series(C(d)).ewm(alpha=0.1, adjust=False).mean().to_numpy()),
    ], kernel="sma_kernel_20_2", bound=("bound_sma_nested_1_20_2", "bound_pass_1_8_1_8"))
    compare("DMA(CLOSE, 0.1)", ohlcv, [
        ("talvex.DMA", lambda d: talvex.DMA(C(d), 0.1)),
        ("numpy floor", floor()),
        ("pandas ewm", lambda d: pd.Series(C(d)).ewm(alpha=0.1, adjust=False).mean().to_numpy()),
    ], kernel="dma_scalar_kernel", bound=("bound_dma_1", "bound_pass_1_8_1_8"))
    compare("SUM(CLOSE, 20)", ohlcv, [
        ("talvex.SUM", lambda d: talvex.SUM(C(d), 20)),
        ("numpy floor", floor()),
        ("bottleneck.move_sum", lambda d: bn.move_sum(C(d), 20)),
        ("talib.SUM", lambda d: talib.SUM(C(d), 20)),
        ("pandas rolling", lambda d: pd.Series(C(d)).rolling(20).sum().to_numpy()),
    ], kernel="sum_kernel_20", bound=("bound_sums_1_20", "bound_pass_1_8_1_8"))
    # Whole volumes: a running sum is exact, so the bound is one pass.
    compare("SUM(VOL, 20)", ohlcv, [
        ("talvex.SUM", lambda d: talvex.SUM(d["VOL"], 20)),
        ("numpy floor", floor()),
        ("bottleneck.move_sum", lambda d: bn.move_sum(d["VOL"], 20)),
        ("talib.SUM", lambda d: talib.SUM(d["VOL"], 20)),
    ], kernel="sum_kernel_vol_20", bound="bound_pass_1_8_1_8")
    def with_periods(n):
        d = ohlcv(n)
        d["P20"] = np.full(n, 20, dtype=np.int32)
        return d
    compare("SUM(CLOSE, per-bar 20)", with_periods, [
        ("talvex.SUM", lambda d: talvex.SUM(C(d), d["P20"])),
        ("bottleneck.move_sum", lambda d: bn.move_sum(C(d), 20)),
    ], kernel="sum_series_kernel_20", bound=("bound_sums_1_20", "bound_pass_1_8_1_8"))
    compare("WMA(CLOSE, 20)", ohlcv, [
        ("talvex.WMA", lambda d: talvex.WMA(C(d), 20)),
        ("numpy floor", floor()),
        ("talib.WMA", lambda d: talib.WMA(C(d), 20)),
    ], kernel="wma_kernel_20", bound=("bound_sums_2_20", "bound_pass_1_8_1_8"))


if __name__ == "__main__":
    main()
