"""REF, RD, POW, INTPART, the numpy pass-throughs and CONST, RET against the numpy floor and numpy's own forms."""
import numpy as np

import talvex
from common import compare, floor, ohlcv

PASS = "bound_pass_1_8_1_8"


def inputs(n):
    d = ohlcv(n)
    d["UNIT"] = np.sin(d["CLOSE"] * 7.0)  # in [-1, 1], for ACOS and ASIN
    d["UP"] = np.r_[0.0, (np.diff(d["CLOSE"]) > 0).astype(np.float64)]
    return d


def main():
    C = lambda d: d["CLOSE"]
    compare("REF(CLOSE, 1)", ohlcv, [
        ("talvex.REF", lambda d: talvex.REF(C(d), 1)),
        ("numpy floor", floor()),
        ("numpy shift", lambda d: np.concatenate(([np.nan], C(d)[:-1]))),
    ], kernel="ref_kernel_1", bound=PASS)
    compare("RD(CLOSE, 2)", ohlcv, [
        ("talvex.RD", lambda d: talvex.RD(C(d), 2)),
        ("numpy floor", floor()),
        ("numpy round", lambda d: np.round(C(d), 2)),
    ], kernel="rd_kernel_2", bound=("bound_divisions_1", PASS))  # a division by 10^N a value, as defined
    compare("POW(CLOSE, 2)", ohlcv, [
        ("talvex.POW", lambda d: talvex.POW(C(d), 2)),
        ("numpy floor", floor()),
        ("numpy power", lambda d: np.power(C(d), 2.0)),
    ], kernel="pow_kernel_2", bound=("bound_pow_2", PASS))
    compare("INTPART(CLOSE)", ohlcv, [
        ("talvex.INTPART", lambda d: talvex.INTPART(C(d))),
        ("numpy floor", floor()),
        ("numpy trunc astype", lambda d: np.trunc(C(d)).astype(np.int32)),
    ], kernel="intpart_kernel", bound="bound_pass_1_8_1_4")
    # Calls that numpy computes (no kernel of talvex): the call against numpy's own function.
    for title, call, peer, bound in [
        ("DIFF(CLOSE)", lambda d: talvex.DIFF(C(d)), lambda d: np.diff(C(d), prepend=np.nan), PASS),
        ("CONST(CLOSE)", lambda d: talvex.CONST(C(d)), lambda d: np.full(len(C(d)), C(d)[-1]), PASS),
        ("RET(CLOSE, 1)", lambda d: talvex.RET(C(d), 1), lambda d: np.array(C(d))[-1], PASS),
        ("ABS(CLOSE)", lambda d: talvex.ABS(C(d)), lambda d: np.abs(C(d)), PASS),
        ("MAX(CLOSE, OPEN)", lambda d: talvex.MAX(C(d), d["OPEN"]), lambda d: np.maximum(C(d), d["OPEN"]),
         "bound_pass_2_8_1_8"),
        ("MIN(CLOSE, OPEN)", lambda d: talvex.MIN(C(d), d["OPEN"]), lambda d: np.minimum(C(d), d["OPEN"]),
         "bound_pass_2_8_1_8"),
        ("IF_(UP, HIGH, LOW)", lambda d: talvex.IF_(d["UP"], d["HIGH"], d["LOW"]),
         lambda d: np.where(d["UP"], d["HIGH"], d["LOW"]), "bound_pass_3_8_1_8"),
        ("ATAN(CLOSE)", lambda d: talvex.ATAN(C(d)), lambda d: np.arctan(C(d)), PASS),
        ("ACOS(UNIT)", lambda d: talvex.ACOS(d["UNIT"]), lambda d: np.arccos(d["UNIT"]), PASS),
        ("ASIN(UNIT)", lambda d: talvex.ASIN(d["UNIT"]), lambda d: np.arcsin(d["UNIT"]), PASS),
    ]:
        compare(title, inputs, [("talvex." + title.split("(")[0], call), ("numpy", peer)], bound=bound)


if __name__ == "__main__":
    main()
