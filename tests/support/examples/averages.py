"""Example calls of the moving averages, reference and element-wise functions and window statistics."""
import numpy as np

CLOSE = np.array([10.0, 10.4, np.nan, 10.1, 10.9, 11.3, 11.0, 11.6, 12.0, 11.7, 11.9, 12.4])
PERIODS = np.array([1, 2, 3, 3, 2, 4, 0, 3, 5, 2, 3, 3], dtype=np.float64)

EXAMPLES = {
    "EMA": (("S", CLOSE), ("SN", 3)),
    "SMA": (("S", CLOSE), ("N", 5), ("M", 2)),
    "SUM": (("S", CLOSE), ("SN", PERIODS)),
    "WMA": (("S", CLOSE), ("SN", 3)),
    "DMA": (("S", CLOSE), ("SN", PERIODS / 8)),
    "EXPMA": (("CLOSE", CLOSE), ("M1", 3), ("M2", 6)),
    "REF": (("S", CLOSE), ("SN", 2)),
    "POW": (("S", CLOSE), ("SN", PERIODS)),
    "INTPART": (("S", CLOSE),),
    "RD": (("S", CLOSE), ("N", 1)),
    "DIFF": (("S", CLOSE),),
    "CONST": (("S", CLOSE),),
    "RET": (("S", CLOSE), ("N", 2)),
    "ABS": (("S", CLOSE - 11),),
    "MAX": (("S1", CLOSE), ("S2", PERIODS + 9)),
    "MIN": (("S1", CLOSE), ("S2", PERIODS + 9)),
    "IF_": (("S", CLOSE > 11), ("A", CLOSE), ("B", PERIODS)),
    "ATAN": (("S", CLOSE),),
    "ACOS": (("S", CLOSE / 20),),
    "ASIN": (("S", CLOSE / 20),),
    "STD": (("S", CLOSE), ("N", PERIODS)),
    "SLOPE": (("S", CLOSE), ("SN", 4)),
    "HHV": (("S", CLOSE), ("SN", PERIODS)),
    "LLV": (("S", CLOSE), ("SN", 3)),
    "AVEDEV": (("S", CLOSE), ("SN", PERIODS)),
    "FORCAST": (("S", CLOSE), ("SN", 4)),
}
