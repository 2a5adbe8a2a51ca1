"""Momentum, volume, directional and range indicators, SAR and RSRS against the numpy floor, TA-Lib's
equivalents (cost only: they compute other things) and pandas written out."""
import numpy as np
import pandas as pd
import talib

import common
import talvex
from common import compare, floor, ohlcv

def S(x):
    return pd.Series(x)


def pd_mtm(d, N=12, M=6):
    c = S(d["CLOSE"])
    m = c - c.shift(N)
    return m.to_numpy(), m.rolling(M).mean().to_numpy()


def pd_roc(d, N=12, M=6):
    c = S(d["CLOSE"])
    p = c.shift(N)
    r = (c - p) * 100 / p
    return r.to_numpy(), r.rolling(M).mean().to_numpy()


def pd_psy(d, N=12, M=6):
    c = S(d["CLOSE"])
    p = (c > c.shift(1)).astype(float).rolling(N).sum() / N * 100
    return p.to_numpy(), p.rolling(M).mean().to_numpy()


def pd_vr(d, N=26, M=6):
    c, v = S(d["CLOSE"]), S(d["VOL"])
    dc = c.diff()
    rise = v.where(dc > 0, 0.0).rolling(N).sum()
    same = v.where(dc == 0, 0.0).rolling(N).sum()
    fall = v.where(dc < 0, 0.0).rolling(N).sum()
    r = (rise * 2 + same) * 100 / (fall * 2 + same)
    return r.to_numpy(), r.rolling(M).mean().to_numpy()


def pd_obv(d, N=30):
    o = (np.sign(S(d["CLOSE"]).diff()).fillna(0) * S(d["VOL"])).cumsum()
    return o.to_numpy(), o.rolling(N).mean().to_numpy()


def pd_emv(d, N=14, M=9):
    h, l, v = S(d["HIGH"]), S(d["LOW"]), S(d["VOL"])
    x = h + l
    volr = v.rolling(N).mean() / v
    rng = (h - l).rolling(N).mean()
    raw = (x - x.shift(1)) * 100 / x * volr * (h - l) / rng
    e = raw.rolling(N).mean()
    return e.to_numpy(), e.rolling(M).mean().to_numpy()


def pd_brar(d, N=26):
    o, c, h, l = S(d["OPEN"]), S(d["CLOSE"]), S(d["HIGH"]), S(d["LOW"])
    pc = c.shift(1)
    br = (h - pc).clip(lower=0).rolling(N).sum() / (pc - l).clip(lower=0).rolling(N).sum() * 100
    ar = (h - o).rolling(N).sum() / (o - l).rolling(N).sum() * 100
    return br.to_numpy(), ar.to_numpy()


def pd_dmi(d, N=14, M=6):
    c, h, l = S(d["CLOSE"]), S(d["HIGH"]), S(d["LOW"])
    pc = c.shift(1)
    tr = pd.concat([h - l, (h - pc).abs(), (pc - l).abs()], axis=1).max(axis=1)
    hd, ld = h.diff(), -l.diff()
    dmp = hd.where((hd > 0) & (hd > ld), 0.0)
    dmm = ld.where((ld > 0) & (ld > hd), 0.0)
    trs = tr.rolling(N).sum()
    pdi, mdi = dmp.rolling(N).sum() * 100 / trs, dmm.rolling(N).sum() * 100 / trs
    adx = ((mdi - pdi).abs() / (pdi + mdi) * 100).rolling(M).mean()
    adxr = (adx + adx.shift(M)) / 2
    return pdi.to_numpy(), mdi.to_numpy(), adx.to_numpy(), adxr.to_numpy()


def pd_mass(d, N1=9, N2=25, M=6):
    r = S(d["HIGH"]) - S(d["LOW"])
    a = r.rolling(N1).mean()
    m = (a / a.rolling(N1).mean()).rolling(N2, min_periods=1).sum()
    return m.to_numpy(), m.rolling(M).mean().to_numpy()


def pd_asi(d, N=6):
    o, c, h, l = (d[k] for k in ("OPEN", "CLOSE", "HIGH", "LOW"))
    lc, lo, ll = np.roll(c, 1), np.roll(o, 1), np.roll(l, 1)
    aa, bb, cc, dd = np.abs(h - lc), np.abs(l - lc), np.abs(h - ll), lc - o
    R = np.where((aa >= bb) & (aa >= cc), bb / 2 + aa + np.abs(dd) / 4,
                 np.where((bb >= aa) & (bb >= cc), aa / 2 + bb + np.abs(dd) / 4, np.abs(dd) / 4 + cc))
    X = (c - o) / 2 + (c - lc) + dd
    asi = S(X * 50 / R * np.maximum(aa, bb) / N).cumsum()
    return asi.to_numpy(), asi.ewm(alpha=1 / N, adjust=False).mean().to_numpy()


def pd_rsrs(d, N=18, M=600):
    h, l = S(d["HIGH"]), S(d["LOW"])
    beta = h.rolling(N).cov(l) / l.rolling(N).var()
    r2 = h.rolling(N).corr(l) ** 2
    z = (beta - beta.rolling(M).mean()) / beta.rolling(M).std(ddof=0)
    return (z * r2).to_numpy()


def talib_dmi(d):
    h, l, c = d["HIGH"], d["LOW"], d["CLOSE"]
    return (talib.PLUS_DI(h, l, c, 14), talib.MINUS_DI(h, l, c, 14), talib.ADX(h, l, c, 14),
            talib.ADXR(h, l, c, 14))


def main():
    compare("MTM(CLOSE, 12, 6)", ohlcv, [
        ("talvex.MTM", lambda d: talvex.MTM(d["CLOSE"])),
        ("numpy floor", floor(1, 2)),
        ("talib.MOM", lambda d: talib.MOM(d["CLOSE"], 12)),
        ("pandas", pd_mtm),
    ], kernel="mtm_kernel", bound=("bound_sums_1_6", "bound_pass_1_8_2_8", "ma_bare_running_sum_20"))
    compare("ROC(CLOSE, 12, 6)", ohlcv, [
        ("talvex.ROC", lambda d: talvex.ROC(d["CLOSE"])),
        ("numpy floor", floor(1, 2)),
        ("talib.ROC", lambda d: talib.ROC(d["CLOSE"], 12)),
        ("pandas", pd_roc),
    ], kernel="roc_kernel", bound=("bound_sums_1_6", "bound_pass_1_8_2_8", "ma_bare_running_sum_20",
                                   "bound_divisions_2"))
    compare("PSY(CLOSE, 12, 6)", ohlcv, [
        ("talvex.PSY", lambda d: talvex.PSY(d["CLOSE"])),
        ("numpy floor", floor(1, 2)),
        ("pandas", pd_psy),
    ], kernel="psy_kernel", bound=("bound_sums_1_18", "bound_pass_1_8_2_8", "ma_bare_running_sum_20",
                                   "bound_divisions_2"))
    compare("VR(CLOSE, VOL, 26, 6)", ohlcv, [
        ("talvex.VR", lambda d: talvex.VR(d["CLOSE"], d["VOL"])),
        ("numpy floor", floor(2, 2)),
        ("pandas", pd_vr),
    ], kernel="vr_kernel", bound=("bound_sums_1_84", "bound_sums_divisions_84_2", "bound_pass_2_8_2_8"))
    compare("OBV(CLOSE, VOL, 30)", ohlcv, [
        ("talvex.OBV", lambda d: talvex.OBV(d["CLOSE"], d["VOL"])),
        ("numpy floor", floor(2, 2)),
        ("talib.OBV", lambda d: talib.OBV(d["CLOSE"], d["VOL"])),
        ("pandas", pd_obv),
    ], kernel="obv_kernel", bound=("bound_sums_1_30", "bound_sums_divisions_30_1", "bound_pass_2_8_2_8"))
    compare("EMV(HIGH, LOW, VOL, 14, 9)", ohlcv, [
        ("talvex.EMV", lambda d: talvex.EMV(d["HIGH"], d["LOW"], d["VOL"])),
        ("numpy floor", floor(3, 2)),
        ("pandas", pd_emv),
    ], kernel="emv_kernel", bound=("bound_sums_1_28", "bound_pass_3_8_2_8", "ma_bare_running_sum_20", "bound_divisions_7",
                                "bound_sums_divisions_28_7"))
    compare("BRAR(OPEN, CLOSE, HIGH, LOW, 26)", ohlcv, [
        ("talvex.BRAR", lambda d: talvex.BRAR(d["OPEN"], d["CLOSE"], d["HIGH"], d["LOW"])),
        ("numpy floor", floor(4, 2)),
        ("pandas", pd_brar),
    ], kernel="brar_kernel", bound=("bound_sums_4_26", "bound_sums_divisions_104_2", "bound_pass_4_8_2_8"))
    compare("DMI(CLOSE, HIGH, LOW, 14, 6)", ohlcv, [
        ("talvex.DMI", lambda d: talvex.DMI(d["CLOSE"], d["HIGH"], d["LOW"])),
        ("numpy floor", floor(3, 4)),
        ("talib.DX", lambda d: talib.DX(d["HIGH"], d["LOW"], d["CLOSE"], 14)),
        ("talib.ADX", lambda d: talib.ADX(d["HIGH"], d["LOW"], d["CLOSE"], 14)),
        ("talib +DI -DI ADX ADXR", talib_dmi),
        ("pandas", pd_dmi),
    ], kernel="dmi_kernel", bound=("bound_sums_1_48", "bound_sums_divisions_48_4", "bound_pass_3_8_4_8"))
    compare("MASS(HIGH, LOW, 9, 25, 6)", ohlcv, [
        ("talvex.MASS", lambda d: talvex.MASS(d["HIGH"], d["LOW"])),
        ("numpy floor", floor(3, 2)),
        ("pandas", pd_mass),
    ], kernel="mass_kernel", bound=("bound_sums_1_25", "ma_bare_running_sum_20", "bound_divisions_4",
                                 "bound_sums_divisions_25_4", "bound_pass_2_8_2_8"))
    compare("ASI(OPEN, CLOSE, HIGH, LOW, 6)", ohlcv, [
        ("talvex.ASI", lambda d: talvex.ASI(d["OPEN"], d["CLOSE"], d["HIGH"], d["LOW"])),
        ("numpy floor", floor(4, 2)),
        ("pandas", pd_asi),
    ], kernel="asi_steps", bound=("bound_asi_6", "bound_sma_nested_1_6_1", "bound_pass_4_8_2_8"))
    compare("SAR(HIGH, LOW, 4, 2, 2, 20)", ohlcv, [
        ("talvex.SAR", lambda d: talvex.SAR(d["HIGH"], d["LOW"])),
        ("numpy floor", floor(3, 1)),
        ("talib.SAR", lambda d: talib.SAR(d["HIGH"], d["LOW"], 0.02, 0.2)),
    ], kernel="sar_kernel", bound=("bound_sar", "bound_pass_2_8_1_8"))
    # 745 calls of pow a bar (the fits' 6 x 18, their R²'s 2 x 18, the deviation's 600 and its root):
    # a few repeats are enough at a million bars.
    repeats, common.REPEATS = common.REPEATS, min(common.REPEATS, 3)
    compare("RSRS(HIGH, LOW, 18, 600)", ohlcv, [
        ("talvex.RSRS", lambda d: talvex.RSRS(d["HIGH"], d["LOW"])),
        ("numpy floor", floor(3, 1)),
        ("pandas", pd_rsrs),
    ], kernel="rsrs_kernel", bound=("bound_rsrs_18_600", "bound_pass_2_8_1_8"))
    common.REPEATS = repeats


if __name__ == "__main__":
    main()
