"""talvex on the bundled sample: three years of daily bars of one instrument.

Prints the last bars with a column for each quantity computed from the whole history.
"""
import csv
import os
import sys

import numpy as np

import talvex

HERE = os.path.dirname(os.path.abspath(__file__))


def load(path=os.path.join(HERE, "sample_daily.csv")):
    with open(path, newline="") as f:
        rows = list(csv.DictReader(f))
    col = lambda k, t=float: np.array([t(r[k]) for r in rows])
    return {
        "date": [r["date"] for r in rows],
        "OPEN": col("open"), "HIGH": col("high"), "LOW": col("low"), "CLOSE": col("close"),
        "VOL": col("volume"), "TURN": col("turnover"),
    }


def columns(d):
    """(header, series) pairs; each area adds its own section."""
    C, H, L, O, V = d["CLOSE"], d["HIGH"], d["LOW"], d["OPEN"], d["VOL"]
    cols = [("CLOSE", C)]
    # moving averages
    cols += [("MA5", talvex.MA(C, 5)), ("MA20", talvex.MA(C, 20))]
    # averages, reference functions and window statistics
    e12, e50 = talvex.EXPMA(C)
    cols += [("EMA12", talvex.EMA(C, 12)), ("SMA9_2", talvex.SMA(C, 9, 2)), ("WMA10", talvex.WMA(C, 10)),
             ("DMA.2", talvex.DMA(C, 0.2)), ("EXPMA12", e12), ("EXPMA50", e50), ("SUMV5", talvex.SUM(V, 5)),
             ("REF1", talvex.REF(C, 1)), ("RD1", talvex.RD(C, 1)), ("INT", talvex.INTPART(C)),
             ("DIFF", talvex.DIFF(C)), ("STD20", talvex.STD(C, 20)), ("HHV20", talvex.HHV(H, 20)),
             ("LLV20", talvex.LLV(L, 20)), ("AVEDEV14", talvex.AVEDEV(C, 14)), ("SLOPE20", talvex.SLOPE(C, 20)),
             ("FORCAST20", talvex.FORCAST(C, 20)), ("MAX_OC", talvex.MAX(O, C)),
             ("UP", talvex.IF(C > O, 1.0, 0.0)), ("LASTC", talvex.CONST(C))]
    # conditions, bar counting and crosses
    up = C > O
    cols += [("UP3", talvex.EVERY(up, 3)), ("N_UP10", talvex.COUNT(up, 10)),
             ("X_MA5_20", talvex.CROSS(talvex.MA(C, 5), talvex.MA(C, 20))),
             ("SINCE_X", talvex.BARSLAST(talvex.CROSS(talvex.MA(C, 5), talvex.MA(C, 20)))),
             ("LLVB20", talvex.LLVBARS(L, 20)), ("HHVB20", talvex.HHVBARS(H, 20)),
             ("C_AT_UP", talvex.VALUEWHEN(up, C))]
    # bands, oscillators and trend indicators
    dif, dea, macd = talvex.MACD(C)
    k, dd, j = talvex.KDJ(C, H, L)
    ub, mid, lb = talvex.BOLL(C)
    cols += [("DIF", dif), ("DEA", dea), ("MACD", macd), ("K", k), ("D", dd), ("J", j),
             ("RSI6", talvex.RSI(C)[0]), ("BOLL.UB", ub), ("BOLL.LB", lb),
             ("BOLL_M.UB", talvex.BOLL_M(C)[0]), ("ATR", talvex.ATR(C, H, L)[1]),
             ("KTN.UP", talvex.KTN(C, H, L)[0]), ("TAQ.MID", talvex.TAQ(H, L)[1]),
             ("CCI", talvex.CCI(C, H, L)), ("WR10", talvex.WR(C, H, L)[0]), ("MFI", talvex.MFI(C, H, L, V)),
             ("TRIX", talvex.TRIX(C)[0]), ("BIAS6", talvex.BIAS(C)[0]), ("BIAS_QL", talvex.BIAS_QL(C)[0]),
             ("BBI", talvex.BBI(C)), ("DFMA", talvex.DFMA(C)[0]), ("DPO", talvex.DPO(C)[0])]
    # momentum, volume and directional indicators
    cols += [("MTM", talvex.MTM(C)[0]), ("ROC", talvex.ROC(C)[0]), ("PSY", talvex.PSY(C)[0]),
             ("VR", talvex.VR(C, V)[0]), ("OBV", talvex.OBV(C, V)[0]), ("EMV", talvex.EMV(H, L, V)[0]),
             ("BR", talvex.BRAR(O, C, H, L)[0]), ("ADX", talvex.DMI(C, H, L)[2]),
             ("MASS", talvex.MASS(H, L)[0]), ("ASI", talvex.ASI(O, C, H, L)[0]), ("SAR", talvex.SAR(H, L)),
             ("RSRS", talvex.RSRS(H, L))]
    # chip distribution and turning points (the sample's turnover is in percent)
    TR = d["TURN"] / 100
    hline, r2, slope, n = talvex.getBestHLine(C, 2, 30)
    cols += [("COST90", talvex.COST(H, L, V, TR, 90)), ("WINNER@last", talvex.WINNER(H, L, V, TR, float(C[-1]))),
             ("HPoint5", talvex.getHPoint(C, 5)), (f"BestHLine(N={n})", hline)]
    # plug-in bridge: the sample plug-in's running mean (function 2) of CLOSE over 5 bars, in float32
    plugin = sample_plugin()
    if plugin:
        talvex.binddll(1, plugin)
        cols += [("DLL.MA5", talvex.TDXDLL1(2, C, 5, 0))]
    return cols


def sample_plugin():
    """The 32-bit sample plug-in that the build leaves beside the module's build: a DLL on Windows."""
    import glob
    name = "sample_plugin.dll" if sys.platform == "win32" else "sample_plugin.so"
    found = glob.glob(os.path.join(os.path.dirname(HERE), "build", "*", "bridge", name))
    return max(found, key=os.path.getmtime) if found else None


def cell(v):
    if isinstance(v, (bool, np.bool_)):
        return "True" if v else "-"
    v = float(v)
    return f"{v:.4g}" if abs(v) >= 1e5 else f"{v:.3f}"


def main(last=12, per_table=9):
    d = load()
    cols = columns(d)
    n = len(d["date"])
    print(f"talvex on {n} daily bars, {d['date'][0]} .. {d['date'][-1]}; the last {last} bars:")
    for start in range(1, len(cols), per_table):
        part = [cols[0]] + cols[start:start + per_table]  # CLOSE leads every table
        width = [10] + [max(8, len(h)) for h, _ in part]
        print()
        print("  ".join(h.rjust(w) for h, w in zip(["date"] + [h for h, _ in part], width)))
        for i in range(n - last, n):
            cells = [d["date"][i]] + [cell(s[i]) for _, s in part]
            print("  ".join(c.rjust(w) for c, w in zip(cells, width)))


if __name__ == "__main__":
    main(int(sys.argv[1]) if len(sys.argv) > 1 else 12)
