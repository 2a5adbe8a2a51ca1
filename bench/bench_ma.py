"""MA against the numpy floor, bottleneck's move_mean, TA-Lib's SMA and pandas' rolling mean."""
import bottleneck as bn
import numpy as np
import pandas as pd
import talib

import talvex
from common import compare, floor, ohlcv


def main():
    compare("MA(CLOSE, 20)", ohlcv, [
        ("talvex.MA", lambda d: talvex.MA(d["CLOSE"], 20)),
        ("numpy floor", floor()),
        ("bottleneck.move_mean", lambda d: bn.move_mean(d["CLOSE"], 20)),
        ("talib.SMA", lambda d: talib.SMA(d["CLOSE"], 20)),
        ("pandas rolling", lambda d: pd.Series(d["CLOSE"]).rolling(20).mean().to_numpy()),
    ], kernel="ma_kernel_20", bound=("bound_sums_1_20", "bound_pass_1_8_1_8"))


if __name__ == "__main__":
    main()
