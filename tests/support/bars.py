"""Random bars and series for the comparisons against the slow references. Each generator draws from
the generator it is given in a fixed order, so a seed names one data set; the shares of NaN and
infinities are the inputs where the rules of the kernels differ."""
import numpy as np


def sprinkle(rng, s, nan_share, inf_share=0.0):
    """Sets NaN, +inf and -inf into s in place, from one uniform draw per bar."""
    r = rng.random(len(s))
    s[r < nan_share] = np.nan
    s[(r >= nan_share) & (r < nan_share + inf_share)] = np.inf
    s[(r >= nan_share + inf_share) & (r < nan_share + 2 * inf_share)] = -np.inf
    return s


def walk(rng, n, step, digits=1, one_nan=False):
    """A random walk from 10 rounded to `digits` decimals (ties), with one NaN bar when asked."""
    s = np.round(10.0 + np.cumsum(rng.normal(0.0, step, n)), digits)
    if one_nan:
        s[rng.integers(0, n)] = np.nan
    return s


def random_series(rng, n, nan_share=0.1, inf_share=0.02, ties=True):
    """Prices with NaNs, infinities and repeated values: the inputs where window rules differ."""
    return sprinkle(rng, np.round(rng.normal(10.0, 2.0, n), 1 if ties else 12), nan_share, inf_share)


def random_bars(rng, n, nan_share=0.05):
    """CLOSE, HIGH, LOW, VOL with ties, NaNs and infinities in every series."""
    close = random_series(rng, n, nan_share=nan_share, inf_share=0.01)
    high = close + np.round(np.abs(rng.normal(0.0, 0.5, n)), 1)
    low = close - np.round(np.abs(rng.normal(0.0, 0.5, n)), 1)
    for s in (high, low):
        sprinkle(rng, s, nan_share)
    vol = np.round(rng.uniform(0.0, 1000.0, n), 0)
    sprinkle(rng, vol, nan_share)
    return close, high, low, vol


def market(rng, n, bad=0.08, infs=0.01):
    """OPEN, CLOSE, HIGH, LOW, VOL: price-like bars on a 0.1 grid (ties), with NaN and infinities
    sprinkled into every series."""
    C = walk(rng, n, 0.3)
    O = np.round(C + rng.normal(0.0, 0.2, n), 1)
    H = np.maximum(O, C) + np.round(np.abs(rng.normal(0.0, 0.2, n)), 1)
    L = np.minimum(O, C) - np.round(np.abs(rng.normal(0.0, 0.2, n)), 1)
    V = np.floor(rng.lognormal(5.0, 1.0, n))
    V[rng.random(n) < 0.05] = 0.0
    return [sprinkle(rng, s.copy(), bad, infs) for s in (O, C, H, L, V)]


def chip_bars(rng, n):
    """HIGH, LOW, VOL, Turnrate, avg: bars with ties, zero-width ranges, zero volumes and turnovers of
    exactly 0 or 1."""
    low = walk(rng, n, 0.3, digits=2)
    high = low + np.round(np.abs(rng.normal(0.0, 0.4, n)), 2)
    flat = rng.random(n) < 0.1
    high[flat] = low[flat]  # some bars with HIGH == LOW
    t = rng.random(n)
    avg = np.where(t < 0.3, low, np.where(t < 0.5, high, low + (high - low) * rng.random(n)))
    vol = rng.integers(0, 5000, n)
    vol[rng.random(n) < 0.1] = 0
    turn = rng.random(n) * 0.3
    u = rng.random(n)
    turn[u < 0.05] = 0.0
    turn[(u >= 0.05) & (u < 0.08)] = 1.0
    return high, low, vol, turn, avg


def periods(rng, n, choices, run=40):
    """Per-bar periods in runs of equal values (so the fast paths for equal periods are met)."""
    out = []
    while len(out) < n:
        out += [rng.choice(choices)] * int(rng.integers(1, run))
    return np.array(out[:n], dtype=np.float64)


def period_runs(rng, n, values, lead=()):
    """Per-bar periods in runs of one value: the given leading runs (value, length), then runs of
    lengths around the kernels' vector groups (tails of every size up to 33) and one of 1000 bars,
    longer than the stretch of periods the kernels look ahead, each taking a value from `values`."""
    out = [np.full(k, x) for x, k in lead]
    lengths = [1000] + list(range(1, 34)) + [64, 96, 97]
    for k in rng.permutation(lengths):
        out.append(np.full(int(k), values[rng.integers(0, len(values))]))
    return np.concatenate(out)[:n]
