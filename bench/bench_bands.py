"""Bands and channels, oscillators and trend indicators against the numpy floor, TA-Lib's
equivalents (the formulas differ: cost only) and pandas written out."""
import numpy as np
import pandas as pd
from numpy.lib.stride_tricks import sliding_window_view
import talib

import talvex
from common import compare, floor, ohlcv

def pd_true_range(d):
    c, h, l = (pd.Series(d[k]) for k in ("CLOSE", "HIGH", "LOW"))
    pc = c.shift(1)
    return pd.concat([h - l, (pc - h).abs(), (pc - l).abs()], axis=1).max(axis=1)


def pd_macd(d):
    c = pd.Series(d["CLOSE"])
    dif = c.ewm(span=12, adjust=False).mean() - c.ewm(span=26, adjust=False).mean()
    dea = dif.ewm(span=9, adjust=False).mean()
    return dif.round(2), dea.round(2), (2 * (dif - dea)).round(2)


def pd_kdj(d):
    c, h, l = (pd.Series(d[k]) for k in ("CLOSE", "HIGH", "LOW"))
    ll, hh = l.rolling(9, min_periods=1).min(), h.rolling(9, min_periods=1).max()
    rsv = (c - ll) / (hh - ll) * 100
    k = rsv.ewm(alpha=1 / 3, adjust=False).mean()
    dd = k.ewm(alpha=1 / 3, adjust=False).mean()
    return k, dd, 3 * k - 2 * dd


def pd_rsi(d):
    c = pd.Series(d["CLOSE"])
    move = c.diff()
    up, ab = move.clip(lower=0), move.abs()
    return [up.ewm(alpha=1 / p, adjust=False).mean() / ab.ewm(alpha=1 / p, adjust=False).mean() * 100
            for p in (6, 12, 24)]


def pd_boll(d):
    c = pd.Series(d["CLOSE"]).rolling(20)
    mid, sd = c.mean(), c.std()
    return mid + 2 * sd, mid, mid - 2 * sd


def pd_cci(d):
    tp = (pd.Series(d["CLOSE"]) + d["HIGH"] + d["LOW"]) / 3
    m = tp.rolling(14).mean()
    w = sliding_window_view(tp.to_numpy(), 14)
    ad = np.r_[np.full(13, np.nan), np.abs(w - w.mean(axis=1, keepdims=True)).mean(axis=1)]
    return (tp - m) * 1000 / (ad * 15)


def pd_wr(d):
    c, h, l = (pd.Series(d[k]) for k in ("CLOSE", "HIGH", "LOW"))
    out = []
    for p in (10, 6):
        hh, ll = h.rolling(p, min_periods=1).max(), l.rolling(p, min_periods=1).min()
        out.append((hh - c) * 100 / (hh - ll))
    return out


def pd_mfi(d):
    tp = (pd.Series(d["CLOSE"]) + d["HIGH"] + d["LOW"]) / 3
    flow = tp * d["VOL"]
    dtp = tp.diff()
    pos = flow.where(dtp > 0, 0.0).rolling(14, min_periods=1).sum()
    neg = flow.where(dtp < 0, 0.0).rolling(14, min_periods=1).sum()
    return 100 - 100 / (pos / neg + 1)


def pd_trix(d):
    c = pd.Series(d["CLOSE"])
    t3 = c.ewm(span=12, adjust=False).mean().ewm(span=12, adjust=False).mean().ewm(span=12, adjust=False).mean()
    trix = t3.pct_change() * 100
    return trix, trix.rolling(9).mean()


def pd_bias(d):
    c = pd.Series(d["CLOSE"])
    return [(c - m) / m * 100 for m in (c.rolling(p).mean() for p in (6, 12, 24))]


def pd_bias_ql(d):
    c = pd.Series(d["CLOSE"])
    m = c.rolling(6).mean()
    b = (c - m) / m * 100
    return b, b.rolling(6).mean()


def pd_bbi(d):
    c = pd.Series(d["CLOSE"])
    return sum(c.rolling(p).mean() for p in (3, 6, 12, 24)) / 4


def pd_dfma(d):
    c = pd.Series(d["CLOSE"])
    dif = c.rolling(10).mean() - c.rolling(50).mean()
    return dif, dif.rolling(10).mean()


def pd_dpo(d):
    c = pd.Series(d["CLOSE"])
    dpo = c - c.rolling(20).mean().shift(11)
    return dpo, dpo.rolling(6).mean()


def pd_ktn(d):
    c, h, l = (pd.Series(d[k]) for k in ("CLOSE", "HIGH", "LOW"))
    mid = ((h + l + c) / 3).ewm(span=20, adjust=False).mean()
    band = 2 * pd_true_range(d).rolling(10).mean()
    return mid + band, mid, mid - band


def pd_taq(d):
    up, down = pd.Series(d["HIGH"]).rolling(20).max(), pd.Series(d["LOW"]).rolling(20).min()
    return up, (up + down) / 2, down


def pd_boll_m(d):
    c = pd.Series(d["CLOSE"])
    m = c.rolling(20).mean()
    sd = np.sqrt(((c - m) ** 2).rolling(20).mean())
    return (m + 2 * sd).shift(1), m.shift(1), (m - 2 * sd).shift(1)


# ATR's least traffic on a long series, where its kernel writes both results around the cache.
ATR_STREAM_FLOOR = (("3 inputs read, 2 results streamed", ("bound_stream_3_8_2_8",)),)


def main():
    C = lambda d: d["CLOSE"]
    HLC = lambda d: (d["HIGH"], d["LOW"], d["CLOSE"])
    EMA12 = ("talvex.EMA 12", lambda d: talvex.EMA(C(d), 12))
    cases = [
        ("MACD(CLOSE)", lambda d: talvex.MACD(d["CLOSE"]), 1, 3,
         [("talvex.MACD bit=0", lambda d: talvex.MACD(d["CLOSE"], bit=0)), EMA12,
          ("talib.MACD", lambda d: talib.MACD(C(d), 12, 26, 9))], pd_macd, "macd_kernel",
         ("bound_ema_nested_3_12", "bound_pass_1_8_3_8")),
        ("KDJ(CLOSE, HIGH, LOW)", lambda d: talvex.KDJ(d["CLOSE"], d["HIGH"], d["LOW"]), 3, 3,
         [("talib.STOCH", lambda d: talib.STOCH(*HLC(d), 9, 3, 0, 3, 0))], pd_kdj, "kdj_kernel",
         ("bound_sma_nested_2_3_1", "bound_pass_3_8_3_8")),
        ("RSI(CLOSE)", lambda d: talvex.RSI(d["CLOSE"]), 1, 3,
         [("talib.RSI x3", lambda d: [talib.RSI(C(d), p) for p in (6, 12, 24)])], pd_rsi, "rsi_kernel",
         ("bound_sma_parallel_6_6_1", "bound_divisions_9", "bound_pass_1_8_3_8")),
        ("CCI(CLOSE, HIGH, LOW)", lambda d: talvex.CCI(d["CLOSE"], d["HIGH"], d["LOW"]), 3, 1,
         [("talib.CCI", lambda d: talib.CCI(*HLC(d), 14))], pd_cci, "cci_kernel",
         ("bound_sums_4_14", "bound_divisions_4", "bound_pass_3_8_1_8")),
        ("WR(CLOSE, HIGH, LOW)", lambda d: talvex.WR(d["CLOSE"], d["HIGH"], d["LOW"]), 3, 2,
         [("talib.WILLR x2", lambda d: [talib.WILLR(*HLC(d), p) for p in (10, 6)])], pd_wr, "wr_kernel",
         ("bound_extremes_2_10_2_6", "bound_divisions_2", "bound_pass_3_8_2_8")),
        ("BIAS(CLOSE)", lambda d: talvex.BIAS(d["CLOSE"]), 1, 3,
         [("talib.SMA x3", lambda d: [(C(d) - m) / m * 100 for m in (talib.SMA(C(d), p) for p in (6, 12, 24))])],
         pd_bias, "bias_kernel", ("bound_sums_1_42", "bound_divisions_6", "bound_pass_1_8_3_8")),
        ("BOLL(CLOSE)", lambda d: talvex.BOLL(d["CLOSE"]), 1, 3,
         [("talib.BBANDS", lambda d: talib.BBANDS(C(d), 20, 2, 2))], pd_boll, "boll_kernel",
         ("bound_sums_5_20", "bound_pass_1_8_3_8")),
        ("ATR(CLOSE, HIGH, LOW)", lambda d: talvex.ATR(d["CLOSE"], d["HIGH"], d["LOW"]), 3, 2,
         [("talib.ATR", lambda d: talib.ATR(*HLC(d), 20))], lambda d: pd_true_range(d).rolling(20).mean(),
         "atr_kernel", ("bound_sums_1_20", "bound_pass_3_8_2_8")),
        ("MFI(CLOSE, HIGH, LOW, VOL)", lambda d: talvex.MFI(d["CLOSE"], d["HIGH"], d["LOW"], d["VOL"]), 4, 1,
         [("talib.MFI", lambda d: talib.MFI(*HLC(d), d["VOL"], 14))], pd_mfi, "mfi_kernel",
         ("bound_sums_2_14", "bound_divisions_3", "bound_pass_4_8_1_8")),
        ("TRIX(CLOSE)", lambda d: talvex.TRIX(d["CLOSE"]), 1, 2,
         [EMA12, ("talib.TRIX", lambda d: talib.TRIX(C(d), 12))], pd_trix, "trix_kernel",
         ("bound_ema_nested_3_12", "bound_sums_1_9", "bound_pass_1_8_2_8")),
        ("BOLL_M(CLOSE)", lambda d: talvex.BOLL_M(d["CLOSE"]), 1, 3,
         [("talib.BBANDS", lambda d: talib.BBANDS(C(d), 20, 2, 2))], pd_boll_m, "boll_m_kernel",
         ("bound_sums_4_20", "bound_pass_1_8_3_8")),
        ("KTN(CLOSE, HIGH, LOW)", lambda d: talvex.KTN(d["CLOSE"], d["HIGH"], d["LOW"]), 3, 3, [], pd_ktn,
         "ktn_steps", ("bound_ktn_20_10",)),
        ("TAQ(HIGH, LOW)", lambda d: talvex.TAQ(d["HIGH"], d["LOW"]), 2, 3,
         [("talib.MAX + MIN", lambda d: (talib.MAX(d["HIGH"], 20), talib.MIN(d["LOW"], 20)))], pd_taq,
         "taq_kernel", "bound_pass_2_8_3_8"),
        ("BIAS_QL(CLOSE)", lambda d: talvex.BIAS_QL(d["CLOSE"]), 1, 2, [], pd_bias_ql, "bias_ql_kernel",
         ("bound_sums_1_12", "bound_divisions_3", "bound_pass_1_8_2_8")),
        ("BBI(CLOSE)", lambda d: talvex.BBI(d["CLOSE"]), 1, 1, [], pd_bbi, "bbi_kernel",
         ("bound_sums_1_45", "bound_divisions_4", "bound_pass_1_8_1_8")),
        ("DFMA(CLOSE)", lambda d: talvex.DFMA(d["CLOSE"]), 1, 2, [], pd_dfma, "dfma_kernel",
         ("bound_sums_1_70", "bound_divisions_3", "bound_pass_1_8_2_8")),
        ("DPO(CLOSE)", lambda d: talvex.DPO(d["CLOSE"]), 1, 2, [], pd_dpo, "dpo_kernel",
         ("bound_sums_1_26", "bound_divisions_2", "bound_pass_1_8_2_8", "ma_bare_running_sum_20")),
    ]
    for title, fn, n_in, n_out, peers, pandas_fn, kernel, bound in cases:
        compare(title, ohlcv, [("talvex", fn), ("numpy floor", floor(n_in, n_out))] + peers +
                [("pandas", pandas_fn)], kernel=kernel, bound=bound,
                notes=ATR_STREAM_FLOOR if title.startswith("ATR(") else ())


if __name__ == "__main__":
    main()
