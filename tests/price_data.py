"""Random price-like bars for the indicator tests: ties, NaNs and infinities in every series."""
import numpy as np

from conftest import random_series


def random_bars(rng, n, nan_share=0.05):
    close = random_series(rng, n, nan_share=nan_share, inf_share=0.01)
    high = close + np.round(np.abs(rng.normal(0.0, 0.5, n)), 1)
    low = close - np.round(np.abs(rng.normal(0.0, 0.5, n)), 1)
    for s in (high, low):
        s[rng.random(n) < nan_share] = np.nan
    vol = np.round(rng.uniform(0.0, 1000.0, n), 0)
    vol[rng.random(n) < nan_share] = np.nan
    return close, high, low, vol
