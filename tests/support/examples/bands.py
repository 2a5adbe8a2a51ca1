"""Example calls of the bands and channels, oscillators and average-based trend indicators."""
import numpy as np

CLOSE = np.array([10.0, 10.4, np.nan, 10.1, 10.9, 11.3, 11.0, 11.6, 12.0, 11.7, 11.9, 12.4])
HIGH = CLOSE + 0.3
LOW = CLOSE - 0.4
VOL = np.array([100.0, 120, 90, 80, 150, 130, 110, 95, 160, 140, 100, 120])

EXAMPLES = {
    "ATR": (("CLOSE", CLOSE), ("HIGH", HIGH), ("LOW", LOW), ("N", 3)),
    "BOLL": (("CLOSE", CLOSE), ("N", 3)),
    "BOLL_M": (("CLOSE", CLOSE), ("N", 3)),
    "KTN": (("CLOSE", CLOSE), ("HIGH", HIGH), ("LOW", LOW), ("N", 4), ("M", 3)),
    "TAQ": (("HIGH", HIGH), ("LOW", LOW), ("N", 3)),
    "CCI": (("CLOSE", CLOSE), ("HIGH", HIGH), ("LOW", LOW), ("N", 3)),
    "KDJ": (("CLOSE", CLOSE), ("HIGH", HIGH), ("LOW", LOW), ("N", 4), ("M1", 3), ("M2", 3)),
    "WR": (("CLOSE", CLOSE), ("HIGH", HIGH), ("LOW", LOW), ("N", 4), ("N1", 3)),
    "MFI": (("CLOSE", CLOSE), ("HIGH", HIGH), ("LOW", LOW), ("VOL", VOL), ("N", 4)),
    "RSI": (("CLOSE", CLOSE), ("N1", 2), ("N2", 3), ("N3", 5)),
    "MACD": (("CLOSE", CLOSE), ("SHORT", 3), ("LONG", 6), ("MID", 2), ("bit", 2)),
    "TRIX": (("CLOSE", CLOSE), ("N", 3), ("M", 2)),
    "BIAS": (("CLOSE", CLOSE), ("N1", 2), ("N2", 3), ("N3", 4)),
    "BIAS_QL": (("CLOSE", CLOSE), ("N", 3), ("M", 2)),
    "BBI": (("CLOSE", CLOSE), ("M1", 2), ("M2", 3), ("M3", 4), ("M4", 5)),
    "DFMA": (("CLOSE", CLOSE), ("N1", 2), ("N2", 4), ("M", 2)),
    "DPO": (("CLOSE", CLOSE), ("N", 4), ("M", 2)),
}
