"""REF, RD, POW and INTPART against the numpy floor and numpy's own element-wise forms."""
import numpy as np

import talvex
from common import compare, floor, ohlcv


def main():
    C = lambda d: d["CLOSE"]
    compare("REF(CLOSE, 1)", ohlcv, [
        ("talvex.REF", lambda d: talvex.REF(C(d), 1)),
        ("numpy floor", floor()),
        ("numpy shift", lambda d: np.concatenate(([np.nan], C(d)[:-1]))),
    ], kernel="ref_kernel_1")
    compare("RD(CLOSE, 2)", ohlcv, [
        ("talvex.RD", lambda d: talvex.RD(C(d), 2)),
        ("numpy floor", floor()),
        ("numpy round", lambda d: np.round(C(d), 2)),
    ], kernel="rd_kernel_2")
    compare("POW(CLOSE, 2)", ohlcv, [
        ("talvex.POW", lambda d: talvex.POW(C(d), 2)),
        ("numpy floor", floor()),
        ("numpy power", lambda d: np.power(C(d), 2.0)),
    ], kernel="pow_kernel_2")
    compare("INTPART(CLOSE)", ohlcv, [
        ("talvex.INTPART", lambda d: talvex.INTPART(C(d))),
        ("numpy floor", floor()),
        ("numpy trunc astype", lambda d: np.trunc(C(d)).astype(np.int32)),
    ], kernel="intpart_kernel")


if __name__ == "__main__":
    main()
