"""Example calls of the condition windows, bar counts and crosses for tests/test_every_function.py."""
import numpy as np

CLOSE = np.array([10.0, 10.4, np.nan, 10.1, 10.9, 11.3, 11.0, 11.6, 12.0, 11.7, 11.9, 12.4])
OPEN = np.array([10.1, 10.2, 10.3, 10.4, 10.5, 10.6, 11.7, 11.8, 11.9, 12.0, 12.1, 12.2])
UP = np.array([0.0, 1.0, 1.0, np.nan, 0.0, 1.0, 1.0, 1.0, 0.0, 0.0, 1.0, 2.0])

EXAMPLES = {
    "BACKSET": (("S", UP), ("N", 2)),
    "BETWEEN": (("S1", CLOSE), ("S2", OPEN), ("S3", OPEN + 0.5)),
    "COUNT": (("S", UP), ("SN", 3)),
    "FILTER": (("S", UP), ("SN", 2)),
    "EXIST": (("S", UP), ("N", 3)),
    "EVERY": (("S", UP), ("SN", 2)),
    "LAST": (("S", UP), ("A", 3), ("B", 1)),
    "VALUEWHEN": (("COND", UP), ("S", CLOSE)),
    "BARSLAST": (("S", UP),),
    "BARSCOUNT": (("S", CLOSE),),
    "BARSLASTCOUNT": (("S", UP),),
    "BARSSINCEN": (("S", UP), ("N", 4)),
    "LLVBARS": (("S", CLOSE), ("N", 4)),
    "HHVBARS": (("S", CLOSE), ("N", 4)),
    "SUMBARS": (("S", CLOSE), ("SN", 25.0)),
    "LONGCROSS": (("S1", CLOSE), ("S2", OPEN), ("N", 2)),
    "CROSS": (("S1", CLOSE), ("S2", OPEN)),
}
