import math

import numpy as np
import pytest

from support.platforms import ONLY, PLATFORM


def same_bits(a, b):
    """Arrays equal bit for bit (NaN payloads aside), with equal dtype and shape."""
    a = np.asarray(a)
    b = np.asarray(b)
    if a.dtype != b.dtype or a.shape != b.shape:
        return False
    if a.dtype.kind == "f":
        both_nan = np.isnan(a) & np.isnan(b)
        return bool(np.all(both_nan | (a.view(np.uint64 if a.itemsize == 8 else np.uint32)
                                       == b.view(np.uint64 if b.itemsize == 8 else np.uint32))))
    return bool(np.array_equal(a, b))


def assert_bits(actual, expected):
    expected = np.asarray(expected, dtype=np.asarray(actual).dtype)
    assert same_bits(actual, expected), f"\nactual:   {actual!r}\nexpected: {expected!r}"


def random_series(rng, n, nan_share=0.1, inf_share=0.02, ties=True):
    """Prices with NaNs, infinities and repeated values: the inputs where window rules differ."""
    x = np.round(rng.normal(10.0, 2.0, n), 1 if ties else 12)
    mask = rng.random(n)
    x[mask < nan_share] = np.nan
    x[(mask >= nan_share) & (mask < nan_share + inf_share)] = np.inf
    x[(mask >= nan_share + inf_share) & (mask < nan_share + 2 * inf_share)] = -np.inf
    return x


@pytest.fixture
def rng():
    return np.random.default_rng(20261215)


def pytest_configure(config):
    for name, platform in ONLY.items():
        config.addinivalue_line("markers", f"{name}(reason): belongs to {platform}; skipped elsewhere, with the reason")


def pytest_collection_modifyitems(config, items):
    for item in items:
        for name, platform in ONLY.items():
            mark = item.get_closest_marker(name)
            if mark is None:
                continue
            if not mark.args:
                raise pytest.UsageError(f"{item.nodeid}: {name} needs the reason as its argument")
            if platform != PLATFORM:
                item.add_marker(pytest.mark.skip(reason=f"{platform} only: {mark.args[0]}"))
