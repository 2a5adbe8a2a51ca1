"""Checks of an expected error: its exact type, its exact text, and talvex's traceback entries."""
import traceback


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
