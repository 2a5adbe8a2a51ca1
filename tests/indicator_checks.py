"""Shared pieces of the indicator tests: random price-like bars, tuple comparison bit for bit, and
the check of an expected error."""
import numpy as np
import pytest

from conftest import assert_bits, random_series


def random_bars(rng, n, nan_share=0.05):
    """CLOSE, HIGH, LOW, VOL with ties, NaNs and infinities in every series."""
    close = random_series(rng, n, nan_share=nan_share, inf_share=0.01)
    high = close + np.round(np.abs(rng.normal(0.0, 0.5, n)), 1)
    low = close - np.round(np.abs(rng.normal(0.0, 0.5, n)), 1)
    for s in (high, low):
        s[rng.random(n) < nan_share] = np.nan
    vol = np.round(rng.uniform(0.0, 1000.0, n), 0)
    vol[rng.random(n) < nan_share] = np.nan
    return close, high, low, vol


def assert_all(actual, expected):
    """One array, or a tuple of them, equal bit for bit to the expected values."""
    if not isinstance(expected, tuple):
        assert_bits(actual, expected)
        return
    assert isinstance(actual, tuple) and len(actual) == len(expected)
    for a, e in zip(actual, expected):
        assert_bits(a, e)


def assert_raises(call, exc, message):
    """`call` raises exactly `exc` (the base Exception itself when so given) with `message`."""
    with pytest.raises(exc) as e:
        call()
    if exc is Exception:
        assert type(e.value) is Exception
    if message is not None:
        assert str(e.value) == message
