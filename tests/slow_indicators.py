"""Slow references for the indicator kernels, written plainly from their rules: one bar at a time,
sums from 0.0 oldest first, the comparisons exactly as stated. Python floats are IEEE doubles, so
the results are compared with the module's bit for bit."""
import math

nan, inf = math.nan, math.inf


def div(a, b):
    """IEEE division (Python raises on a zero divisor)."""
    if b != 0 or math.isnan(b):
        return a / b
    if a == 0 or math.isnan(a):
        return nan
    return math.copysign(inf, a) * math.copysign(1.0, b)


def fsum_window(x, s, i):
    total = 0.0
    for k in range(s, i + 1):
        total += x[k]
    return total


def ma(v, P):
    n, out, total = len(v), [], 0.0
    for i in range(n):
        if P < 1:
            out.append(nan)
        elif P == 1:
            out.append(v[i])
        elif i < P - 1:
            out.append(nan)
        elif i == P - 1:
            total = fsum_window(v, 0, i)
            out.append(total / P)
        else:
            if math.isnan(total):
                total = fsum_window(v, i - P + 1, i)
            else:
                total = total + (v[i] - v[i - P])
            out.append(total / P)
    return out


def ema(v, P):
    out = []
    for i, x in enumerate(v):
        if i == 0 or math.isnan(out[-1]):
            out.append(x)
        else:
            out.append(div(float(P - 1) * out[-1] + (x + x), float(P + 1)))
    return out


def sma(v, N, M):
    out = []
    for i, x in enumerate(v):
        if i == 0 or math.isnan(out[-1]):
            out.append(x)
        else:
            out.append(div(float(N - M) * out[-1] + float(M) * x, float(N)))
    return out


def extreme(v, P, better, start):
    out, running = [], start
    for i, x in enumerate(v):
        if better(x, running):
            running = x
        if P <= 0:
            out.append(running)
        elif P == 1:
            out.append(x)
        else:
            e = start
            for k in range(max(0, i - P + 1), i + 1):
                if better(v[k], e):
                    e = v[k]
            out.append(e)
    return out


def hhv(v, P):
    return extreme(v, P, lambda a, b: a > b, -inf)


def llv(v, P):
    return extreme(v, P, lambda a, b: a < b, inf)


def avedev(v, P):
    if P <= 0:
        return [nan] * len(v)
    if P == 1:
        return [0.0] * len(v)
    m = ma(v, P)
    out = []
    for i in range(len(v)):
        if i < P - 1:
            out.append(nan)
            continue
        total = 0.0
        for k in range(i - P + 1, i + 1):
            total += abs(v[k] - m[i])
        out.append(total / P)
    return out


def stddev(w):
    mean = fsum_window(w, 0, len(w) - 1) / len(w)
    ss = 0.0
    for x in w:
        ss += (x - mean) * (x - mean)
    q = ss / (len(w) - 1)
    return nan if math.isnan(q) else math.sqrt(q)


def sqrt(x):
    return nan if math.isnan(x) else math.sqrt(x)


def round_half_away(x):
    if math.isnan(x) or math.isinf(x):
        return x
    a = abs(x)
    r = math.floor(a)
    if a - r >= 0.5:
        r += 1.0
    return math.copysign(r, x)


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
    return div(fsum_window(x, s, i), float(P))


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
