"""Which calls run their kernels without the interpreter lock, and which keep it throughout.

A second thread makes the call while this one waits for the lock, with a switch interval longer than
the thread's Python work: a call that keeps the lock ends before this thread is let in, while a kernel
that releases it lets this thread in until the caller asks for the lock back a switch interval later.
A kernel runs for milliseconds, so that this thread has woken up by then; a release seen in none of a
few tries, or a held call that this thread ran through in every try, is a fault."""
import sys

import numpy as np
import pytest

import talvex
from support.threads import iterations_while


def bars(n, seed=3):
    rng = np.random.default_rng(seed)
    c = 10.0 + np.cumsum(rng.normal(0.0, 0.01, n))
    v = np.floor(rng.uniform(1e5, 1e6, n))
    return c, c + 0.3, c - 0.3, c + rng.normal(0.0, 0.05, n), v, v / 1e7


# Long series, and short ones for the quadratic kernels.
N = 1_000_000
C, H, L, O, V, TURN = bars(N)
P = np.full(N, 5, dtype=np.int32)
PF = P.astype(np.float64)
F03, F50, N2, B = np.full(N, 0.3), np.full(N, 50.0), np.full(N, 2), H - 0.3
QC, QH, QL, _, QV, QTURN = bars(3000)
QW = np.full(3000, 0.5)

# The paths whose kernel runs without the lock (a per-bar period where only that path releases it),
# with no other call that lets other threads run (numpy's zero-filled results, as SLOPE's, or its
# functions written in Python, as `full` for a scalar that numpy must convert).
RELEASED = {
    "MA series": lambda: talvex.MA(C, P),
    "EMA": lambda: talvex.EMA(C, 5),
    "EMA series": lambda: talvex.EMA(C, PF),
    "SMA series": lambda: talvex.SMA(C, PF, 1),
    "SUM series": lambda: talvex.SUM(C, P),
    "WMA": lambda: talvex.WMA(C, 5.0),
    "WMA series": lambda: talvex.WMA(C, PF),
    "DMA series": lambda: talvex.DMA(C, F03),
    "EXPMA": lambda: talvex.EXPMA(C),
    "STD": lambda: talvex.STD(C, 5),
    "FORCAST": lambda: talvex.FORCAST(C, 5),
    "AVEDEV series": lambda: talvex.AVEDEV(C, P),
    "RD": lambda: talvex.RD(C, 2),
    "SUMBARS": lambda: talvex.SUMBARS(C, 50.0),
    "SUMBARS series": lambda: talvex.SUMBARS(C, F50),
    "LONGCROSS": lambda: talvex.LONGCROSS(C, B, 2),
    "LONGCROSS series": lambda: talvex.LONGCROSS(C, B, N2),
    "ATR": lambda: talvex.ATR(C, H, L),
    "BOLL": lambda: talvex.BOLL(C),
    "BOLL_M": lambda: talvex.BOLL_M(C),
    "KTN": lambda: talvex.KTN(C, H, L),
    "TAQ": lambda: talvex.TAQ(H, L),
    "CCI": lambda: talvex.CCI(C, H, L),
    "KDJ": lambda: talvex.KDJ(C, H, L),
    "WR": lambda: talvex.WR(C, H, L),
    "MFI": lambda: talvex.MFI(C, H, L, V),
    "RSI": lambda: talvex.RSI(C),
    "MACD": lambda: talvex.MACD(C),
    "TRIX": lambda: talvex.TRIX(C),
    "BIAS": lambda: talvex.BIAS(C),
    "BIAS_QL": lambda: talvex.BIAS_QL(C),
    "BBI": lambda: talvex.BBI(C),
    "DFMA": lambda: talvex.DFMA(C),
    "DPO": lambda: talvex.DPO(C),
    "MTM": lambda: talvex.MTM(C),
    "PSY": lambda: talvex.PSY(C),
    "VR": lambda: talvex.VR(C, V),
    "EMV": lambda: talvex.EMV(H, L, V),
    "BRAR": lambda: talvex.BRAR(O, C, H, L),
    "DMI": lambda: talvex.DMI(C, H, L),
    "MASS": lambda: talvex.MASS(H, L),
    "ASI": lambda: talvex.ASI(O, C, H, L),
    "SAR": lambda: talvex.SAR(H, L),
    "RSRS": lambda: talvex.RSRS(H[:5000], L[:5000]),
    "WINNER": lambda: talvex.WINNER(H, L, V, TURN, 10.0),
    "WINNER series": lambda: talvex.WINNER(QH, QL, QV, QTURN, QC),
    "COST": lambda: talvex.COST(QH, QL, QV, QTURN, QW),
}

# Calls whose kernels keep the lock, with the same care for their numpy calls.
HELD = {
    "MA": lambda: talvex.MA(C, 5),
    "SMA": lambda: talvex.SMA(C, 5, 1),
    "SUM": lambda: talvex.SUM(C, 5),
    "DMA": lambda: talvex.DMA(C, 0.3),
    "HHV series": lambda: talvex.HHV(C, P),
    "AVEDEV": lambda: talvex.AVEDEV(C, 5),
    "REF": lambda: talvex.REF(C, 1),
    "BARSCOUNT": lambda: talvex.BARSCOUNT(C),
    "POW": lambda: talvex.POW(C, 2.0),
    "ROC": lambda: talvex.ROC(C),
    "OBV": lambda: talvex.OBV(C, V),
    "getHLine": lambda: talvex.getHLine(C, 2),
}

# How long the calling thread runs Python before the call, so that this thread is waiting for the
# lock when the kernel releases it.
LEAD = 0.005


@pytest.fixture
def switch_interval():
    before = sys.getswitchinterval()
    yield sys.setswitchinterval
    sys.setswitchinterval(before)


@pytest.mark.parametrize("name", sorted(RELEASED))
def test_kernel_runs_without_the_lock(switch_interval, name):
    switch_interval(0.02)
    assert any(iterations_while(RELEASED[name], LEAD) > 5_000 for _ in range(5))


@pytest.mark.parametrize("name", sorted(HELD))
def test_kernel_keeps_the_lock(switch_interval, name):
    # Far longer than the call even on a loaded machine, where a shorter interval can run out while
    # the caller still holds the lock and let this thread in without any release.
    switch_interval(5.0)
    assert any(iterations_while(HELD[name], LEAD) < 5_000 for _ in range(5))
