"""Checks that hold for every function of the table: binding, keyword calls, untouched inputs."""
import numpy as np
import pytest

import talvex
from support.examples import EXAMPLES

FUNCTIONS = sorted(k for k, v in vars(talvex).items() if type(v) is type(talvex.MA) and k != "IF")


def test_every_function_has_an_example():
    missing = [f for f in FUNCTIONS if f not in EXAMPLES and f != "time"]
    assert missing == [], "add example calls to tests/support/examples/<area>.py (see its frame.py)"
    assert sorted(EXAMPLES) == [f for f in FUNCTIONS if f != "time"], "examples of functions not built"


CASES = sorted(EXAMPLES)


def copies(value):
    return [np.array(v, copy=True) for v in value] if isinstance(value, (list, tuple)) else np.array(value, copy=True)


def same(a, b):
    if isinstance(a, tuple):
        return isinstance(b, tuple) and len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))
    a, b = np.asarray(a), np.asarray(b)
    return a.dtype == b.dtype and a.shape == b.shape and np.array_equal(a, b, equal_nan=a.dtype.kind in "fc")


def arrays_in(result):
    return [r for r in (result if isinstance(result, tuple) else (result,)) if isinstance(r, np.ndarray)]


@pytest.mark.parametrize("name", CASES)
def test_keywords_equal_positions_and_inputs_stay(name):
    f = getattr(talvex, name)
    params = EXAMPLES[name]
    before = [copies(v) if isinstance(v, (np.ndarray, list, tuple)) else None for _, v in params]
    positional = f(*[v for _, v in params])
    keyword = f(**dict(params))
    assert same(positional, keyword)
    for (_, v), b in zip(params, before):
        if b is not None:
            assert same(copies(v), b), "an input was modified"
    inputs = [v for _, v in params if isinstance(v, np.ndarray)]
    for out in arrays_in(positional):
        assert not any(np.shares_memory(out, i) for i in inputs)


def counts(f, params):
    t = len(params)
    r = t - len(f.__defaults__ or ())
    return r, t


@pytest.mark.parametrize("name", CASES)
def test_binding_errors(name):
    f = getattr(talvex, name)
    params = EXAMPLES[name]
    values = [v for _, v in params]
    r, t = counts(f, params)
    plural = lambda k: "" if k == 1 else "s"
    how = "exactly" if r == t else "at most"
    with pytest.raises(TypeError) as e:
        f(*values, 0)
    assert str(e.value) == f"{name}() takes {how} {t} positional argument{plural(t)} ({t + 1} given)"
    if r:
        how = "exactly" if r == t else "at least"
        with pytest.raises(TypeError) as e:
            f(*values[:r - 1])
        assert str(e.value) == f"{name}() takes {how} {r} positional argument{plural(r)} ({r - 1} given)"
        # Keywords that leave a required parameter empty report its position.
        with pytest.raises(TypeError) as e:
            f(**{params[r - 1][0]: values[r - 1]}) if r > 1 else f(**{p: v for p, v in params[1:]})
        assert str(e.value) == f"{name}() takes {how} {r} positional argument{plural(r)} (0 given)"
    with pytest.raises(TypeError) as e:
        f(*values, nosuch=1)
    assert str(e.value) == f"{name}() got an unexpected keyword argument 'nosuch'"
    with pytest.raises(TypeError) as e:
        f(*values, **{params[0][0]: values[0]})
    assert str(e.value) == f"{name}() got multiple values for keyword argument '{params[0][0]}'"
