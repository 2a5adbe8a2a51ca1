"""Run in a fresh process: numpy's own functions replaced on the numpy module before the first call of
any function. Each replacement claims to be numpy's (its __module__ says so), so only identity with
what was there at import tells it apart. Every call must then make the very numpy calls that the
same call makes with `np` bound to a proxy (where no fast path applies), with the same outcome."""
import numpy

import talvex

log = []
SWAPPED = ("full", "zeros", "count_nonzero", "nan_to_num")


def recording(name, fn):
    def replacement(*args, **kwargs):
        log.append(name)
        return fn(*args, **kwargs)
    replacement.__module__ = "numpy"
    return replacement


for name in SWAPPED[:3]:
    setattr(numpy, name, recording(name, getattr(numpy, name)))
numpy.nan_to_num = recording("nan_to_num", numpy.asarray)  # keeps NaN: a condition bar turns true


class Proxy:
    """numpy's functions behind wrappers of its own: no fast path can take them for numpy's."""
    def __getattr__(self, name):
        attr = getattr(numpy, name)
        return (lambda *args, **kwargs: attr(*args, **kwargs)) if name in SWAPPED else attr


def outcome(f, args):
    del log[:]
    try:
        r = f(*args)
        r = [(a.dtype.str, a.tobytes()) for a in (r if isinstance(r, tuple) else (r,))]
    except Exception as e:
        r = (type(e).__name__, str(e))
    return r, list(log)


rng = numpy.random.default_rng(3)
v = numpy.round(rng.normal(10.0, 1.0, 40), 1)
v[::7], v[5], v[6] = numpy.nan, numpy.inf, -numpy.inf
c = (rng.random(40) < 0.5) * 1.0
c[::9] = numpy.nan
h = 10.0 + rng.random(40)
lo = h - rng.random(40)
vol = rng.integers(1, 1000, 40).astype(float)
turn = rng.random(40) * 0.1
CALLS = [
    ("FILTER", (c, 2)), ("EVERY", (c, 3)), ("EXIST", (c, 3)), ("LAST", (c, 3, 1)), ("VALUEWHEN", (c, 5.5)),
    ("BARSLAST", (c,)), ("BARSLASTCOUNT", (c,)), ("BARSSINCEN", (c, 4)), ("LLVBARS", (v, 4)),
    ("HHVBARS", (v, 4)), ("SUMBARS", (v, 25)), ("LONGCROSS", (v, 10.0, 2)), ("CROSS", (10, v)),
    ("WMA", (v, 3)), ("STD", (v, 3)), ("FORCAST", (v, 3)), ("WINNER", (h, lo, vol, turn, 10.5)),
    ("COST", (h, lo, vol, turn, 90)),
]

differ = []
for name, args in CALLS:
    f = getattr(talvex, name)
    fast = outcome(f, args)
    talvex.np = Proxy()
    slow = outcome(f, args)
    talvex.np = numpy
    assert slow[1], name
    if fast != slow:
        differ.append((name, fast[1], slow[1]))
assert not differ, differ


# REF's dtype check names numpy's dtype class itself, not what the numpy module holds later.
class dtype:
    pass


class Typed:
    dtype = "f8"


numpy.dtype = dtype
assert numpy.array_equal(talvex.REF(numpy.array([1.0, 2.0, 4.0]), 1), [numpy.nan, 1.0, 2.0], equal_nan=True)
try:
    talvex.REF(Typed(), 1)
except TypeError as e:
    assert str(e) == "Cannot convert str to numpy.dtype", e
else:
    raise AssertionError("REF took a str dtype")
