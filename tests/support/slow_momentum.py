"""Slow references of the momentum, volume, directional and range indicators, SAR and RSRS, written
step by step from their rules on the shared ones (references.py), in plain Python floats."""
import math

from .references import cpow, div, fit_line, ma, r_squared, sma, sum_skip, wsum

nan, inf = math.nan, math.inf


def isnan(x):
    return x != x


def mtm(C, N, M):
    n = len(C)
    f = next((i for i in range(n) if not isnan(C[i])), n)
    mom = [nan] * n
    for i in range(f, n):
        k = min(i - f, N)
        mom[i] = C[i] - C[i - k]
    return mom, ma(mom, M)


def roc(C, N, M):
    n = len(C)
    r = [0.0] * n
    for i in range(n):
        k = i if i <= N else N
        p = C[i - k]
        r[i] = div((C[i] - p) * 100.0, p)
    return r, ma(r, M)


def psy(C, N, M):
    n = len(C)
    p = [0.0] * n
    for i in range(1, n):
        count = sum(1 for t in range(max(1, i - N + 1), i + 1) if C[t] > C[t - 1])
        p[i] = div(float(count), float(N)) * 100.0
    return p, ma(p, M)


def vr(C, V, N, M):
    n = len(C)
    out, mean = [nan] * n, [nan] * n
    for i in range(1, n):
        rise = same = fall = 0.0
        for k in range(max(1, i - N + 1), i + 1):
            if C[k] > C[k - 1]:
                rise += V[k]
            elif C[k] == C[k - 1]:
                same += V[k]
            else:
                fall += V[k]
        den = (fall + fall) + same
        out[i] = nan if den == 0 else div(((rise + rise) + same) * 100.0, den)
        s = i - M + 1
        mean[i] = nan if s < 0 else div(wsum(out, s, i), float(M))
    return out, mean


def obv(C, V, N):
    n = len(C)
    o, m = [0.0] * n, [nan] * n
    for i in range(1, n):
        if C[i] > C[i - 1]:
            o[i] = o[i - 1] + V[i]
        elif C[i] < C[i - 1]:
            o[i] = o[i - 1] - V[i]
        else:
            o[i] = o[i - 1]
        s = i - N + 1
        m[i] = nan if s < 0 else div(wsum(o, s, i), float(N))
    if n:
        o[0] = nan
    return o, m


def emv(H, L, V, N, M):
    n = len(H)
    raw = [nan] * n
    for i in range(1, n):
        s = i - N + 1
        if s < 0:
            continue
        sv = wsum(V, s, i)
        sr = 0.0
        for k in range(s, i + 1):
            sr += H[k] - L[k]
        volr = div(div(sv, float(N)), V[i])
        rng = div(sr, float(N))
        x = L[i] + H[i]
        raw[i] = div(div(((x - H[i - 1]) - L[i - 1]) * 100.0, x) * volr * (H[i] - L[i]), rng)
    e = ma(raw, N)
    return e, ma(e, M)


def brar(O, C, H, L, N):
    n = len(C)
    br, ar = [nan] * n, [nan] * n
    for i in range(1, n):
        bn = bd = an = ad = 0.0
        lo = max(0, i - N + 1) if N else i + 1
        for k in range(lo, i + 1):
            if k == 0:
                bd = nan
            else:
                d = H[k] - C[k - 1]
                if d > 0:
                    bn += d
                e = C[k - 1] - L[k]
                if e > 0:
                    bd += e
            an += H[k] - O[k]
            ad += O[k] - L[k]
        ar[i] = div(an, ad) * 100.0
        br[i] = div(bn, bd) * 100.0
    return br, ar


def dmi(C, H, L, N, M):
    n = len(C)
    pdi, mdi = [nan] * n, [nan] * n
    for i in range(1, n):
        trs = dmp = dmm = 0.0
        lo = max(1, i - N + 1) if N else i + 1
        for t in range(lo, i + 1):
            a = H[t] - L[t]
            if abs(H[t] - C[t - 1]) > a:
                a = abs(H[t] - C[t - 1])
            b = abs(C[t - 1] - L[t])
            tr = b if b > a else a
            hd = H[t] - H[t - 1]
            ld = L[t - 1] - L[t]
            trs += tr
            if hd > 0 and hd > ld:
                dmp += hd
            if ld > 0 and ld > hd:
                dmm += ld
        pdi[i] = div(dmp * 100.0, trs)
        mdi[i] = div(dmm * 100.0, trs)
    adx, adxr = [nan] * n, [nan] * n
    for j in range(n):
        s = j - M + 1
        if s < 0:
            continue
        total = 0.0
        for t in range(s, j + 1):
            ps = pdi[t] + mdi[t]
            total += 100.0 if ps == 0 else div(abs(mdi[t] - pdi[t]), ps) * 100.0
        adx[j] = div(total, float(M))
        adxr[j] = nan if s == 0 else (adx[j] + adx[j - M]) * 0.5
    return pdi, mdi, adx, adxr


def mass(H, L, N1, N2, M):
    B = [h - l for h, l in zip(H, L)]
    A = ma(B, N1)
    B = ma(A, N1)
    R = [div(a, b) for a, b in zip(A, B)]
    m = sum_skip(R, N2)
    return m, ma(m, M % 65536)


def asi(O, C, H, L, N):
    n = len(C)
    a = [0.0] * n
    for i in range(1, n):
        LC = C[i - 1]
        aa, bb, cc = abs(H[i] - LC), abs(L[i] - LC), abs(H[i] - L[i - 1])
        dd = LC - O[i - 1]
        if aa >= bb and aa >= cc:
            R = (bb * 0.5 + aa) + abs(dd) * 0.25
        elif bb >= aa and bb >= cc:
            R = (aa * 0.5 + bb) + abs(dd) * 0.25
        else:
            R = abs(dd) * 0.25 + cc
        X = ((C[i] - O[i]) * 0.5 + (C[i] - LC)) + dd
        K = aa if aa > bb else bb
        a[i] = div(div(X * 50.0, R) * K, float(N)) + a[i - 1]
    return a, sma(a, N, 1)


def _min(a, b):
    return a if a < b else b


def _max(a, b):
    return a if a > b else b


def sar(H, L, start, stepstart, step, maxstep):
    n = len(H)
    f = start or 1
    af0, afstep, afmax = stepstart / 100.0, step / 100.0, (maxstep % 65536) / 100.0
    out = [nan] * n
    if n < f:
        return out
    out[f - 1] = L[0]
    rising, ep, af = True, H[0], af0
    for i in range(f, n):
        prev = out[i - 1]
        if (rising and H[i] > ep) or (not rising and ep > L[i]):
            af = _min(af + afstep, afmax)
            ep = H[i] if rising else L[i]
        u = (ep - prev) * af + prev
        if rising:
            w = _min(L[i - 1], _min(L[i], u))
            s = prev if prev > w else w
            if s > L[i]:
                old = ep
                s = old if H[i - 1] == old else old + (L[i] - old) * af0
                rising, ep, af = False, L[i], af0
        else:
            x = _max(H[i - 1], _max(H[i], u))
            s = prev if x > prev else x
            if H[i] > s:
                s = _min(L[i], L[i - 1])
                rising, ep, af = True, H[i], af0
        out[i] = s
    return out


def rsrs(H, L, N, M):
    n = len(H)
    c = N or 1
    out = [nan] * n
    if M == 0:  # every bar NaN; the first window would end before bar 0
        return out
    beta, r2 = [nan] * n, [nan] * n
    if n >= c:
        for e in range(c - 1, n):
            x, y = L[e - c + 1:e + 1], H[e - c + 1:e + 1]
            intercept, slope = fit_line(x, y)
            beta[e] = slope
            r2[e] = r_squared(x, y, intercept, slope)
    if n - M >= c - 1:
        for j in range(c - 1, n - M + 1):
            k = j + M - 1
            mean = div(wsum(beta, j, k), float(M))
            tot = 0.0
            for t in range(j, k + 1):
                tot += cpow(beta[t] - mean, 2.0)
            sd = cpow(div(tot, float(M)), 0.5)
            out[k] = div(beta[k] - mean, sd) * r2[k]
    return out
