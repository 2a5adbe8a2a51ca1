"""The cost of a call above its kernel, for every function that has a kernel timing.

At 1 bar a call is nearly all fixed cost (binding, conversions, result creation, the lock, the
return); at 250 bars the overhead is the call minus its kernel alone; at 5,000 and 1,000,000 bars the
call over its kernel as a ratio. Call and kernel are timed in turns; each is the fastest of its
repeats (on a shared machine the least disturbed one).
`./run bench overhead`; TALVEX_OVERHEAD_ONLY=MA,EMA limits the functions, TALVEX_OVERHEAD_LARGE=0
leaves out the million bars.
"""
import os
import time

import numpy as np

import common
import talvex
from common import ohlcv

TABLE = False  # a table of its own, not the families' one

ONE, SHORT, DAILY, MINUTE = 1, 250, 5_000, 1_000_000


def inputs(n):
    d = ohlcv(n)
    c = d["CLOSE"]
    d["UP"] = np.r_[0.0, (np.diff(c) > 0).astype(np.float64)][:n]
    d["T5"] = 5.0 * c
    return d


# (label, function, arguments, kernel timing); a string names a series of inputs(n). The calls are
# made with their arguments bound beforehand, so the timings hold no Python work but the call.
CASES = [
    ("MA(C,20)", "MA", ('CLOSE', 20), "ma_kernel_20"),
    ("EMA(C,20)", "EMA", ('CLOSE', 20), "ema_kernel_20"),
    ("SMA(C,20,2)", "SMA", ('CLOSE', 20, 2), "sma_kernel_20_2"),
    ("SUM(C,20)", "SUM", ('CLOSE', 20), "sum_kernel_20"),
    ("WMA(C,20)", "WMA", ('CLOSE', 20), "wma_kernel_20"),
    ("DMA(C,0.1)", "DMA", ('CLOSE', 0.1), "dma_scalar_kernel"),
    ("EXPMA(C)", "EXPMA", ('CLOSE',), "expma_kernel_12_50"),
    ("REF(C,1)", "REF", ('CLOSE', 1), "ref_kernel_1"),
    ("RD(C,2)", "RD", ('CLOSE', 2), "rd_kernel_2"),
    ("POW(C,2)", "POW", ('CLOSE', 2), "pow_kernel_2"),
    ("INTPART(C)", "INTPART", ('CLOSE',), "intpart_kernel"),
    ("HHV(C,20)", "HHV", ('CLOSE', 20), "hhv_kernel_20"),
    ("LLV(C,20)", "LLV", ('CLOSE', 20), "llv_kernel_20"),
    ("STD(C,20)", "STD", ('CLOSE', 20), "std_kernel_20"),
    ("AVEDEV(C,20)", "AVEDEV", ('CLOSE', 20), "avedev_kernel_20"),
    ("SLOPE(C,20)", "SLOPE", ('CLOSE', 20), "slope_kernel_20"),
    ("FORCAST(C,20)", "FORCAST", ('CLOSE', 20), "forcast_kernel_20"),
    ("BACKSET(UP,20)", "BACKSET", ('UP', 20), "backset_kernel_20"),
    ("BETWEEN(C,O,H)", "BETWEEN", ('CLOSE', 'OPEN', 'HIGH'), "between_kernel"),
    ("COUNT(UP,20)", "COUNT", ('UP', 20), "count_kernel_20"),
    ("FILTER(UP,5)", "FILTER", ('UP', 5), "filter_kernel_5"),
    ("EXIST(UP,20)", "EXIST", ('UP', 20), "exist_kernel_20"),
    ("EVERY(UP,20)", "EVERY", ('UP', 20), "every_kernel_20"),
    ("LAST(UP,20,1)", "LAST", ('UP', 20, 1), "last_kernel_20"),
    ("VALUEWHEN(UP,C)", "VALUEWHEN", ('UP', 'CLOSE'), "valuewhen_kernel"),
    ("BARSLAST(UP)", "BARSLAST", ('UP',), "barslast_kernel"),
    ("BARSCOUNT(C)", "BARSCOUNT", ('CLOSE',), "barscount_kernel"),
    ("BARSLASTCOUNT(UP)", "BARSLASTCOUNT", ('UP',), "barslastcount_kernel"),
    ("BARSSINCEN(UP,20)", "BARSSINCEN", ('UP', 20), "barssincen_kernel_20"),
    ("LLVBARS(C,20)", "LLVBARS", ('CLOSE', 20), "llvbars_kernel_20"),
    ("HHVBARS(C,20)", "HHVBARS", ('CLOSE', 20), "hhvbars_kernel_20"),
    ("SUMBARS(C,5C)", "SUMBARS", ('CLOSE', 'T5'), "sumbars_kernel_5"),
    ("ATR(C,H,L)", "ATR", ('CLOSE', 'HIGH', 'LOW'), "atr_kernel"),
    ("BOLL(C)", "BOLL", ('CLOSE',), "boll_kernel"),
    ("BOLL_M(C)", "BOLL_M", ('CLOSE',), "boll_m_kernel"),
    ("KTN(C,H,L)", "KTN", ('CLOSE', 'HIGH', 'LOW'), "ktn_steps"),
    ("TAQ(H,L)", "TAQ", ('HIGH', 'LOW'), "taq_kernel"),
    ("CCI(C,H,L)", "CCI", ('CLOSE', 'HIGH', 'LOW'), "cci_kernel"),
    ("KDJ(C,H,L)", "KDJ", ('CLOSE', 'HIGH', 'LOW'), "kdj_kernel"),
    ("WR(C,H,L)", "WR", ('CLOSE', 'HIGH', 'LOW'), "wr_kernel"),
    ("MFI(C,H,L,V)", "MFI", ('CLOSE', 'HIGH', 'LOW', 'VOL'), "mfi_kernel"),
    ("RSI(C)", "RSI", ('CLOSE',), "rsi_kernel"),
    ("MACD(C)", "MACD", ('CLOSE',), "macd_kernel"),
    ("TRIX(C)", "TRIX", ('CLOSE',), "trix_kernel"),
    ("BIAS(C)", "BIAS", ('CLOSE',), "bias_kernel"),
    ("BIAS_QL(C)", "BIAS_QL", ('CLOSE',), "bias_ql_kernel"),
    ("BBI(C)", "BBI", ('CLOSE',), "bbi_kernel"),
    ("DFMA(C)", "DFMA", ('CLOSE',), "dfma_kernel"),
    ("DPO(C)", "DPO", ('CLOSE',), "dpo_kernel"),
    ("MTM(C)", "MTM", ('CLOSE',), "mtm_kernel"),
    ("ROC(C)", "ROC", ('CLOSE',), "roc_kernel"),
    ("PSY(C)", "PSY", ('CLOSE',), "psy_kernel"),
    ("VR(C,V)", "VR", ('CLOSE', 'VOL'), "vr_kernel"),
    ("OBV(C,V)", "OBV", ('CLOSE', 'VOL'), "obv_kernel"),
    ("EMV(H,L,V)", "EMV", ('HIGH', 'LOW', 'VOL'), "emv_kernel"),
    ("BRAR(O,C,H,L)", "BRAR", ('OPEN', 'CLOSE', 'HIGH', 'LOW'), "brar_kernel"),
    ("DMI(C,H,L)", "DMI", ('CLOSE', 'HIGH', 'LOW'), "dmi_kernel"),
    ("MASS(H,L)", "MASS", ('HIGH', 'LOW'), "mass_kernel"),
    ("ASI(O,C,H,L)", "ASI", ('OPEN', 'CLOSE', 'HIGH', 'LOW'), "asi_steps"),
    ("SAR(H,L)", "SAR", ('HIGH', 'LOW'), "sar_kernel"),
    ("CROSS(C,O)", "CROSS", ('CLOSE', 'OPEN'), "cross_kernel"),
    ("LONGCROSS(C,O,20)", "LONGCROSS", ('CLOSE', 'OPEN', 20), "longcross_kernel_series_20"),
    # Without a kernel: the fixed cost alone.
    ("time()", "time", (), None),
]


def _call(f, args, loops):
    f(*args)  # warm again: the other timings ran in between
    t = time.perf_counter()
    for _ in range(loops):
        f(*args)
    return (time.perf_counter() - t) / loops


def measure(name, given, kernel, n, repeats):
    """The call and the kernel alone at n bars, timed in turns."""
    d = inputs(n)
    f = getattr(talvex, name)
    args = tuple(d[a] if isinstance(a, str) else a for a in given)
    try:
        f(*args)
    except Exception:  # a call that refuses so few bars
        return None, None
    loops = max(1, int(2e-3 / max(_call(f, args, 1), 1e-9)))
    handle = common.talvex_bench.prepare(kernel, n) if kernel else None
    try:
        if handle is not None:
            k_loops = max(1, int(2e-3 / max(common.talvex_bench.run(handle, 1), 1e-9)))
        calls, kernels = [], []
        for _ in range(repeats):
            calls.append(_call(f, args, loops))
            if handle is not None:
                kernels.append(common.talvex_bench.run(handle, k_loops))
    finally:
        if handle is not None:
            common.talvex_bench.release(handle)
    # The machine is shared: the fastest of the turns is the one least disturbed, for both.
    return min(calls), (min(kernels) if kernel else None)


def us(x):
    return f"{x * 1e6:8.2f}" if x is not None else "       -"


def main():
    only = os.environ.get("TALVEX_OVERHEAD_ONLY")
    large = os.environ.get("TALVEX_OVERHEAD_LARGE", "1") != "0"
    cases = [c for c in CASES if not only or c[0].split("(")[0] in only.split(",")]
    if common.talvex_bench is None:
        cases = [c[:3] + (None,) for c in cases]
    repeats = common.REPEATS
    print("\nCall overhead: the call at 1 bar; at 250 bars call, kernel and call - kernel (us);")
    print("at 5,000 and 1,000,000 bars call / kernel")
    print(f"  {'function':18s} {'n=1':>8s} {'call250':>8s} {'kern250':>8s} {'over250':>8s}"
          f" {'5k ratio':>9s} {'1M ratio':>9s}")
    for label, name, given, kernel in cases:
        one, _ = measure(name, given, None, ONE, repeats)
        c250, k250 = measure(name, given, kernel, SHORT, repeats)
        line = f"  {label:18s} {us(one)} {us(c250)} {us(k250)} {us(c250 - k250 if kernel else None)}"
        if kernel:
            common.OVERHEAD[kernel] = c250 - k250  # the summary's overhead of the rows timing this kernel
        if kernel:
            c5k, k5k = measure(name, given, kernel, DAILY, repeats)
            line += f" {c5k / k5k:8.2f}x"
            if large:
                c1m, k1m = measure(name, given, kernel, MINUTE, max(3, repeats // 3))
                line += f" {c1m / k1m:8.2f}x"
        print(line, flush=True)


if __name__ == "__main__":
    main()
