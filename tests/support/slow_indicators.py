"""Slow references for the bands, oscillators and average-based trend indicators, written plainly
from their rules on the shared ones (references.py): one bar at a time, sums from 0.0 oldest first,
the comparisons exactly as stated."""
import math

from .references import avedev, div, ema, hhv, llv, ma, round_half_away, sma, sqrt, stddev, wsum

nan, inf = math.nan, math.inf


# ---- bands and channels ----------------------------------------------------------------------

def atr(close, high, low, period):
    tr = []
    for i in range(len(close)):
        pc = close[i - 1] if i >= 1 else nan
        a = abs(pc - high[i])
        b = high[i] - low[i]
        u = a if a > b else b
        c = abs(pc - low[i])
        tr.append(c if c > u else u)
    return tr, ma(tr, period)


def boll(close, period):
    mid = ma(close, period)
    ub, lb = [], []
    for i in range(len(close)):
        sd = nan if period < 1 else 0.0 if period == 1 else nan if i < period - 1 else \
            stddev(close[i - period + 1:i + 1])
        ub.append((sd + sd) + mid[i])
        lb.append(mid[i] - (sd + sd))
    return ub, mid, lb


def boll_m(close, period):
    n = len(close)
    x = lambda arr, j: arr[j] if j >= 0 else nan
    m, d2, v, sd = [], [], [], []
    mid, ub, lb = [], [], []
    for k in range(n):
        total = 0.0
        for j in range(k - period + 1, k + 1):
            total += x(close, j)
        m.append(total / period)
        d2.append((close[k] - m[k]) * (close[k] - m[k]))
        total = 0.0
        for j in range(k - period + 1, k + 1):
            total += x(d2, j)
        v.append(total / period)
        sd.append(sqrt(v[k]))
        if k == 0:
            mid.append(nan), ub.append(nan), lb.append(nan)
        else:
            mid.append(m[k - 1])
            ub.append((sd[k - 1] + sd[k - 1]) + m[k - 1])
            lb.append(m[k - 1] - (sd[k - 1] + sd[k - 1]))
    return ub, mid, lb


def ktn(close, high, low, N, M):
    typ = [((high[i] + low[i]) + close[i]) / 3 for i in range(len(close))]
    mid = ema(typ, N)
    _, atrs = atr(close, high, low, M)
    upper = [(a + a) + m for a, m in zip(atrs, mid)]
    lower = [m - (a + a) for a, m in zip(atrs, mid)]
    return upper, mid, lower


def taq(high, low, N):
    up, mid, down = [], [], []
    for i in range(len(high)):
        start = i + 1 - N
        if start < 0:
            up.append(nan), mid.append(nan), down.append(nan)
            continue
        hi, lo = -inf, inf
        for k in range(start, i + 1):
            hi = hi if hi > high[k] else high[k]
            lo = lo if lo < low[k] else low[k]
        up.append(hi), down.append(lo), mid.append((lo + hi) * 0.5)
    return up, mid, down


# ---- oscillators -------------------------------------------------------------------------------

def cci(close, high, low, N):
    tp = [((c + h) + l) / 3 for c, h, l in zip(close, high, low)]
    m, ad = ma(tp, N), avedev(tp, N)
    return [nan if i < N - 1 else div((tp[i] - m[i]) * 1000, ad[i] * 15) for i in range(len(tp))]


def kdj(close, high, low, N, M1, M2):
    LL, HH = llv(low, N), hhv(high, N)
    rsv = [div(close[i] - LL[i], HH[i] - LL[i]) * 100 for i in range(len(close))]
    k = sma(rsv, M1, 1)
    d = sma(k, M2, 1)
    return k, d, [k[i] * 3 - (d[i] + d[i]) for i in range(len(k))]


def wr(close, high, low, N, N1):
    out = []
    for P in (N, N1):
        HH, LL = hhv(high, P), llv(low, P)
        out.append([div((HH[i] - close[i]) * 100, HH[i] - LL[i]) for i in range(len(close))])
    return tuple(out)


def mfi(close, high, low, vol, N):
    tp = [((c + h) + l) / 3 for c, h, l in zip(close, high, low)]
    out = [nan] if tp else []
    for i in range(1, len(tp)):
        start = max(i - N + 1, 0)
        pos = neg = 0.0
        for t in range(start, i + 1):
            if t == 0:
                continue
            if tp[t] > tp[t - 1]:
                pos = tp[t] * vol[t] + pos
            if tp[t] < tp[t - 1]:
                neg = neg + tp[t] * vol[t]
        out.append(100 - div(100, div(pos, neg) + 1))
    return out


def rsi(close, N1, N2, N3):
    n = len(close)
    UP, AB = [nan], [nan]  # the seeds this module defines for bar 0
    for i in range(1, n):
        d = close[i] - close[i - 1]
        UP.append(d if d > 0 else 0.0)
        AB.append(abs(d))
    out = []
    for P in (N1, N2, N3):
        su, sa = sma(UP, P, 1), sma(AB, P, 1)
        out.append([nan] + [div(su[i], sa[i]) * 100 for i in range(1, n)])
    return tuple(out)


# ---- average-based trend indicators -------------------------------------------------------------

def macd(C, SHORT, LONG, MID, bit):
    fast, slow = ema(C, SHORT), ema(C, LONG)
    dif = [f - s for f, s in zip(fast, slow)]
    dea = ema(dif, MID)
    mac = []
    for i in range(len(C)):
        d = dif[i] - dea[i]
        mac.append(d + d)
        if bit in (2, 3):
            h = 100.0 if bit == 2 else 1000.0
            mac[i] = round_half_away(h * mac[i]) / h
            dif[i] = round_half_away(h * dif[i]) / h
            dea[i] = round_half_away(h * dea[i]) / h
    return dif, dea, mac


def window_mean(x, s, i, P):
    return div(wsum(x, s, i), float(P))


def trix(C, N, M):
    t3 = ema(ema(ema(C, N), N), N)
    tr, mt = [], []
    for i in range(len(C)):
        if i == 0:
            tr.append(nan), mt.append(nan)
            continue
        tr.append(div(t3[i] - t3[i - 1], t3[i - 1]) * 100)
        s = i - M + 1
        mt.append(nan if s < 0 else window_mean(tr, s, i, M))
    return tr, mt


def bias_one(C, P):
    out = []
    for i in range(len(C)):
        s = i - P + 1
        if s < 0:
            out.append(nan)
        else:
            m = window_mean(C, s, i, P)
            out.append(div(C[i] - m, m) * 100)
    return out


def bias(C, N1, N2, N3):
    return tuple(bias_one(C, P) for P in (N1, N2, N3))


def bias_ql(C, N, M):
    b = bias_one(C, N)
    mb = []
    for i in range(len(C)):
        k = i - M + 1
        mb.append(nan if k < 0 or math.isnan(b[k]) else window_mean(b, k, i, M))
    return b, mb


def bbi(C, M1, M2, M3, M4):
    m = [ma(C, P) for P in (M1, M2, M3, M4)]
    return [(((m[0][i] + m[1][i]) + m[2][i]) + m[3][i]) * 0.25 for i in range(len(C))]


def dfma(C, N1, N2, M):
    a, b = ma(C, N1), ma(C, N2)
    dif = [x - y for x, y in zip(a, b)]
    difma = [nan if i + 1 - M < 0 else window_mean(dif, i + 1 - M, i, M) for i in range(len(C))]
    return dif, difma


def dpo(C, N, M):
    a = ma(C, N)
    d = N // 2 + 1
    out = [nan if i < d else C[i] - a[i - d] for i in range(len(C))]
    return out, ma(out, M)
