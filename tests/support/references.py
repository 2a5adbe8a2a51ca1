"""Slow references shared by the areas' tests: the bar rules written plainly, one bar and one step at
a time, sums from 0.0 oldest first, the comparisons exactly as stated. Python floats are IEEE
doubles, so the results are compared with the module's bit for bit."""
import ctypes
import ctypes.util
import math
import sys

nan, inf = math.nan, math.inf
I32_MIN = -2 ** 31

# The C runtime's pow, as the kernels call it (numpy's power may take other paths); on Windows the
# one CPython runs on (UCRT), which the Windows build calls too.
_libm = ctypes.cdll.ucrtbase if sys.platform == "win32" else ctypes.CDLL(ctypes.util.find_library("m") or "libm.so.6")
_libm.pow.restype = ctypes.c_double
_libm.pow.argtypes = [ctypes.c_double, ctypes.c_double]
cpow = _libm.pow


def floats(s):
    return [float(x) for x in s]


# ---- arithmetic ------------------------------------------------------------------------------------

def div(a, b):
    """IEEE division (Python raises on a zero divisor)."""
    if b != 0 or math.isnan(b):
        return a / b
    if a == 0 or math.isnan(a):
        return nan
    return math.copysign(inf, a) * math.copysign(1.0, b)


def sqrt(x):
    return nan if math.isnan(x) else math.sqrt(x)


def wrap32(x):
    return (x + 2 ** 31) % 2 ** 32 - 2 ** 31


def trunc_i32(q):
    if q != q or not (-2147483649.0 < q < 2147483648.0):
        return I32_MIN
    return int(q)


def round_half_away(x):
    """Half away from zero; NaN and infinities stay themselves."""
    if math.isnan(x) or math.isinf(x):
        return x
    a = abs(x)
    r = math.floor(a)
    if a - r >= 0.5:
        r += 1.0
    return math.copysign(r, x)


def round_i32(q):
    """Half away from zero to a 32-bit integer; NaN, infinities and values out of range give its
    smallest value."""
    r = round_half_away(q)
    return int(r) if -2 ** 31 <= r <= 2 ** 31 - 1 else I32_MIN


# ---- windows -------------------------------------------------------------------------------------

def wsum(x, lo, hi):
    """x[lo] + ... + x[hi], from 0.0, oldest first."""
    total = 0.0
    for k in range(lo, hi + 1):
        total += x[k]
    return total


def ma(v, P):
    """The rolling mean rule step by step: running sum, re-summed while it is NaN."""
    n, out, total = len(v), [], 0.0
    for i in range(n):
        if P < 1:
            out.append(nan)
        elif P == 1:
            out.append(v[i])
        elif i < P - 1:
            out.append(nan)
        elif i == P - 1:
            total = wsum(v, 0, i)
            out.append(total / P)
        else:
            if math.isnan(total):
                total = wsum(v, i - P + 1, i)
            else:
                total = total + (v[i] - v[i - P])
            out.append(total / P)
    return out


def sum_skip(v, P):
    """SUM with a constant period: NaNs are passed over; NaN only where the window holds no number."""
    n = len(v)
    if P == 1:
        return list(v)
    out = [0.0] * n
    for i in range(n):
        acc = nan
        for k in range(0 if P <= 0 else max(0, i - P + 1), i + 1):
            if math.isnan(v[k]):
                continue
            acc = v[k] if math.isnan(acc) else acc + v[k]
        out[i] = acc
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


def extreme(v, N, better, start):
    """HHV/LLV with a period per bar: 0 or less reaches back to bar 0, 1 is the bar itself."""
    out, running = [], start
    for i, p in enumerate(N):
        if better(v[i], running):
            running = v[i]
        if p <= 0:
            out.append(running)
        elif p == 1:
            out.append(v[i])
        else:
            e = start
            for k in range(max(0, i - p + 1), i + 1):
                if better(v[k], e):
                    e = v[k]
            out.append(e)
    return out


def hhv(v, P):
    return extreme(v, [P] * len(v), lambda a, b: a > b, -inf)


def llv(v, P):
    return extreme(v, [P] * len(v), lambda a, b: a < b, inf)


def avedev(v, P):
    """The mean absolute deviation from the rolling mean of ma (its running sum)."""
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
    """The estimated standard deviation of one window (divisor n - 1)."""
    mean = wsum(w, 0, len(w) - 1) / len(w)
    ss = 0.0
    for x in w:
        ss += (x - mean) * (x - mean)
    return sqrt(ss / (len(w) - 1))


# ---- least squares -------------------------------------------------------------------------------

def fit_line(x, y):
    """The normal equations as the shared least-squares kernel forms them, powers by pow():
    (intercept, slope)."""
    A = [[0.0, 0.0], [0.0, 0.0]]
    b = [0.0, 0.0]
    for r in range(2):
        for k in range(2):
            for xj in x:
                A[r][k] += cpow(xj, float(r + k))
    for r in range(2):
        for xj, yj in zip(x, y):
            b[r] += cpow(xj, float(r)) * yj
    A[1][1] = A[1][1] - div(A[0][1] * A[1][0], A[0][0])
    b[1] = b[1] - div(A[1][0] * b[0], A[0][0])
    slope = div(b[1], A[1][1])
    return div(b[0] - A[0][1] * slope, A[0][0]), slope


def r_squared(x, y, intercept, slope):
    mean = div(wsum(y, 0, len(y) - 1), float(len(y)))
    ss_res = ss_tot = 0.0
    for xj, yj in zip(x, y):
        ss_res += cpow(yj - (slope * xj + intercept), 2.0)
        ss_tot += cpow(yj - mean, 2.0)
    return 1.0 - div(ss_res, ss_tot)
