"""Every function of the namespace but the bridge's (and `time`) on fixed inputs, its results written
as hex bits, one line a case:  python cases.py OUT

Run by two builds (Linux and Windows, or AVX2 and baseline) the files must agree line for line, NaN
equal to NaN. The cases whose results come from the C runtime's pow or from numpy's own functions also
carry a check against that runtime's function in the same process ("self ok" or "self differs"):
those results may differ between platforms. RSRS is checked against its slow reference, which calls
the C runtime's pow as the kernel does.

The inputs come from a generator of our own in plain Python floats (splitmix64), so every Python and
numpy on every platform builds the same bits.
"""
import os
import sys
import warnings

import numpy as np

import talvex

N = 700  # bars; RSRS's default window of 600 gets full ones


class Bits:
    """splitmix64: 64-bit integers, and doubles in [0, 1) from their upper 53 bits."""

    def __init__(self, seed):
        self.s = seed

    def u64(self):
        self.s = (self.s + 0x9E3779B97F4A7C15) & 0xFFFFFFFFFFFFFFFF
        z = self.s
        z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & 0xFFFFFFFFFFFFFFFF
        z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & 0xFFFFFFFFFFFFFFFF
        return z ^ (z >> 31)

    def unit(self):
        return (self.u64() >> 11) * 2.0 ** -53

    def below(self, k):
        return self.u64() % k


def inputs():
    g = Bits(20261215)
    close, open_, high, low = [], [], [], []
    c = 1000  # in cents: steps of whole cents give ties
    for _ in range(N):
        o = c + g.below(21) - 10
        c = max(100, c + g.below(41) - 20)
        close.append(c / 100)
        open_.append(o / 100)
        high.append((max(o, c) + g.below(15)) / 100)
        low.append((min(o, c) - g.below(15)) / 100)
    C, O, H, L = (np.array(x) for x in (close, open_, high, low))
    V = np.array([float(100 * (1 + g.below(500))) for _ in range(N)])
    turn = np.array([0.001 + 0.05 * g.unit() for _ in range(N)])

    def holes(x, share, infinities=True):
        x = x.copy()
        for i in range(N):
            u = g.unit()
            if u < share:
                x[i] = np.nan
            elif infinities and u < share * 1.3:
                x[i] = np.inf if g.below(2) else -np.inf
        return x

    S = holes(C, 0.05)  # a series with NaN, infinities and ties
    C = holes(C, 0.01, infinities=False)  # a close with a few gaps
    up = np.array([float(c > o) for c, o in zip(C, O)])
    up[[i for i in range(N) if g.unit() < 0.03]] = np.nan
    periods = holes(np.array([float(g.below(32) - 2) for _ in range(N)]), 0.03, infinities=False)
    runs = np.repeat([float(3 + g.below(25)) for _ in range(N // 35)], 35)  # periods held for a while
    ints = np.array([g.below(30) for _ in range(N)], dtype=np.int32)
    factors = holes(np.array([1.4 * g.unit() - 0.2 for _ in range(N)]), 0.03, infinities=False)
    exps = holes(np.array([6.0 * g.unit() - 3.0 for _ in range(N)]), 0.03)
    bases = np.concatenate([S[: N // 2], -S[N // 2:] / 7.0])  # negative bases too
    unitrange = holes(np.array([2.4 * g.unit() - 1.2 for _ in range(N)]), 0.03)
    return dict(S=S, C=C, O=O, H=H, L=L, V=V, TURN=turn, UP=up, P=periods, RUNS=runs, PI=ints, F=factors,
                E=exps, B=bases, W=unitrange)


# (function, arguments): a string names an input, anything else is passed as it is. The defaults
# first, then a few periods, the per-bar forms and the edges of the period rules.
CASES = [
    ("MA", ("S", 1)), ("MA", ("S", 5)), ("MA", ("S", 20)), ("MA", ("S", "P")), ("MA", ("C", "RUNS")),
    ("EMA", ("S", 1)), ("EMA", ("S", 5)), ("EMA", ("C", 20)), ("EMA", ("S", "P")), ("EMA", ("C", "RUNS")),
    ("SMA", ("S", 5)), ("SMA", ("C", 20, 3)), ("SMA", ("S", "P", 2)), ("SMA", ("C", "RUNS", 2)),
    ("SUM", ("S", 0)), ("SUM", ("S", 5)), ("SUM", ("C", 20)), ("SUM", ("S", "P")), ("SUM", ("C", "RUNS")),
    ("WMA", ("S", 5)), ("WMA", ("C", 20)), ("WMA", ("S", "P")), ("WMA", ("C", "RUNS")),
    ("DMA", ("S", 0.1)), ("DMA", ("C", 0.5)), ("DMA", ("S", "F")),
    ("EXPMA", ("C",)), ("EXPMA", ("S", 5, 10)),
    ("REF", ("S", 1)), ("REF", ("S", 5)), ("REF", ("S", "P")),
    ("POW", ("B", 2)), ("POW", ("B", 0.5)), ("POW", ("C", -1.5)), ("POW", ("B", "E")), ("POW", ("C", "E")),
    ("INTPART", ("S",)), ("INTPART", ("B",)),
    ("RD", ("S", 0)), ("RD", ("B", 2)), ("RD", ("C", 5)),
    ("DIFF", ("S",)), ("CONST", ("S",)), ("RET", ("S",)), ("RET", ("S", 5)),
    ("ABS", ("B",)), ("MAX", ("S", "C")), ("MIN", ("S", "C")), ("IF_", ("UP", "S", "C")),
    ("ATAN", ("S",)), ("ATAN", ("B",)), ("ACOS", ("W",)), ("ASIN", ("W",)),
    ("STD", ("S", 5)), ("STD", ("C", 20)), ("STD", ("S", "P")), ("STD", ("C", "RUNS")),
    ("SLOPE", ("S", 2)), ("SLOPE", ("C", 5)), ("SLOPE", ("C", 20)), ("SLOPE", ("C", "PI")),
    ("HHV", ("S", 0)), ("HHV", ("S", 5)), ("HHV", ("C", 20)), ("HHV", ("S", "PI")),
    ("LLV", ("S", 0)), ("LLV", ("S", 5)), ("LLV", ("C", 20)), ("LLV", ("S", "PI")),
    ("AVEDEV", ("S", 5)), ("AVEDEV", ("C", 20)), ("AVEDEV", ("C", "PI")),
    ("FORCAST", ("S", 5)), ("FORCAST", ("C", 20)), ("FORCAST", ("S", "P")), ("FORCAST", ("C", "RUNS")),
    ("BACKSET", ("UP", 3)), ("BETWEEN", ("S", "L", "H")), ("COUNT", ("UP", 5)), ("COUNT", ("UP", "P")),
    ("FILTER", ("UP", 3)), ("EXIST", ("UP", 5)), ("EVERY", ("UP", 3)), ("EVERY", ("UP", "P")),
    ("LAST", ("UP", 5, 1)), ("VALUEWHEN", ("UP", "S")), ("BARSLAST", ("UP",)), ("BARSCOUNT", ("S",)),
    ("BARSLASTCOUNT", ("UP",)), ("BARSSINCEN", ("UP", 5)), ("LLVBARS", ("S", 5)), ("LLVBARS", ("C", 20)),
    ("HHVBARS", ("S", 5)), ("HHVBARS", ("C", 20)), ("SUMBARS", ("V", 5000.0)), ("SUMBARS", ("S", 100.0)),
    ("LONGCROSS", ("C", "O", 3)), ("CROSS", ("C", "O")), ("CROSS", ("S", "C")),
    ("ATR", ("C", "H", "L")), ("ATR", ("C", "H", "L", 5)),
    ("BOLL", ("C",)), ("BOLL", ("S", 5)), ("BOLL_M", ("C",)), ("BOLL_M", ("S", 5)),
    ("KTN", ("C", "H", "L")), ("KTN", ("C", "H", "L", 5, 3)), ("TAQ", ("H", "L")), ("TAQ", ("H", "L", 5)),
    ("CCI", ("C", "H", "L")), ("KDJ", ("C", "H", "L")), ("MACD", ("C",)), ("MACD", ("C", 5, 10, 3, 0)),
    ("WR", ("C", "H", "L")), ("MFI", ("C", "H", "L", "V")), ("RSI", ("C",)), ("TRIX", ("C",)),
    ("BIAS", ("C",)), ("BIAS_QL", ("C",)), ("BBI", ("C",)), ("DFMA", ("C",)), ("DPO", ("C",)),
    ("MTM", ("C",)), ("ROC", ("C",)), ("PSY", ("C",)), ("VR", ("C", "V")), ("OBV", ("C", "V")),
    ("EMV", ("H", "L", "V")), ("BRAR", ("O", "C", "H", "L")), ("DMI", ("C", "H", "L")), ("MASS", ("H", "L")),
    ("ASI", ("O", "C", "H", "L")), ("RSRS", ("H", "L")), ("RSRS", ("H", "L", 5, 30)),
    ("SAR", ("H", "L")), ("SAR", ("H", "L", 2, 1, 1, 10)),
    ("WINNER", ("H", "L", "V", "TURN", "C")), ("COST", ("H", "L", "V", "TURN", 90)),
    ("COST", ("H", "L", "V", "TURN", 50, 0.001)),
    ("getHPoint", ("C", 2)), ("getLPoint", ("C", 2)), ("getHLine", ("C", 1)), ("getHLine", ("C", 3)),
    ("getLLine", ("C", 1)), ("getLLine", ("C", 3)), ("getBestHLine", ("C", 1, 4)), ("getBestLLine", ("C", 1, 4)),
]

# Functions outside this comparison: the bridge's (a plug-in's numbers are its own), `time` (the
# clock), and IF, the same object as IF_.
LEFT_OUT = {"binddll", "time", "IF"} | {f"TDXDLL{k}" for k in range(1, 11)}


def slow_references():
    """The tests' slow references, whose pow is the C runtime's this Python runs on."""
    sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    from support import references, slow_momentum

    return references.cpow, slow_momentum.rsrs


def self_check(name, args, result):
    """For results that come from the C runtime's pow or from numpy: are they that function's?"""
    if name == "POW":
        pow_ = slow_references()[0]
        x = args[0]
        e = np.broadcast_to(np.asarray(args[1], dtype=float), x.shape)
        want = np.array([np.nan if np.isnan(a) else pow_(a, b) for a, b in zip(x, e)])
    elif name == "RSRS":
        rsrs = slow_references()[1]
        high, low = ([float(v) for v in a] for a in args[:2])
        want = np.array(rsrs(high, low, *(args[2:] or talvex.RSRS.__defaults__)))
    elif name in ("ATAN", "ACOS", "ASIN"):
        want = {"ATAN": np.arctan, "ACOS": np.arccos, "ASIN": np.arcsin}[name](args[0])
    else:
        return None
    return same(result, want)


def same(a, b):
    return a.dtype == b.dtype and a.shape == b.shape and encode(a) == encode(b)


def encode(r):
    if isinstance(r, tuple):
        return "(" + " ".join(encode(x) for x in r) + ")"
    if isinstance(r, float):
        r = np.float64(r)
    if isinstance(r, (int, np.integer)) and not isinstance(r, bool):
        return f"i{int(r)}"
    a = np.asarray(r)
    if a.dtype.kind == "f":
        a = np.where(np.isnan(a), np.nan, a).astype(a.dtype)  # one NaN for every NaN
    return f"{a.dtype.str}{list(a.shape)}:{a.tobytes().hex()}"


def label(name, args):
    return name + "(" + ",".join(a if isinstance(a, str) else repr(a) for a in args) + ")"


def main(out):
    warnings.simplefilter("ignore")  # numpy's notes on NaN and out-of-range values
    data = inputs()
    names = {k for k, v in vars(talvex).items() if type(v) is type(talvex.MA)}
    missing = sorted(names - LEFT_OUT - {n for n, _ in CASES})
    if missing:
        sys.exit(f"functions without a case: {missing}")
    with open(out, "w", newline="\n") as f:
        for name, given in CASES:
            args = tuple(data[a] if isinstance(a, str) else a for a in given)
            try:
                r = getattr(talvex, name)(*args)
            except Exception as e:  # the same error on both builds is the same answer
                line = f"!{type(e).__name__}:{e}"
            else:
                line = encode(r)
                check = self_check(name, args, r)
                if check is not None:
                    line += " self " + ("ok" if check else "differs")
            f.write(f"{label(name, given)} {line}\n")


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__.splitlines()[0])
    main(sys.argv[1])
