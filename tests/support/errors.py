"""Checks of an expected error: its exact type, its exact text, and talvex's traceback entries."""
import traceback

import pytest

DIMS = "Buffer has wrong number of dimensions (expected 1, got {})"


def assert_raises(call, exc, message=None):
    """`call` raises exactly `exc` (not a subclass), with exactly `message` when one is given, through
    the traceback entry a function of the module adds (its file is "orlith")."""
    with pytest.raises(exc) as e:
        call()
    assert type(e.value) is exc, repr(e.value)
    if message is not None:
        assert str(e.value) == message
    assert any(t.frame.code.raw.co_filename == "orlith" for t in e.traceback)
    return e.value


def raises(exc, fn, *args, **kw):
    """Calls fn and returns the `exc` it raised; fails when it returned."""
    try:
        fn(*args, **kw)
    except exc as e:
        return e
    raise AssertionError("%s not raised" % exc.__name__)


def tb_names(e):
    """The function names of e's traceback, innermost last."""
    return [f.name for f in traceback.extract_tb(e.__traceback__)]
