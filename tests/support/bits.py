"""Results compared bit for bit: dtype, shape and every value (NaN payloads aside)."""
import numpy as np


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


def assert_all(actual, expected):
    """One array, or a tuple of them, equal bit for bit to the expected values."""
    if not isinstance(expected, tuple):
        assert_bits(actual, expected)
        return
    assert isinstance(actual, tuple) and len(actual) == len(expected)
    for a, e in zip(actual, expected):
        assert_bits(a, e)
