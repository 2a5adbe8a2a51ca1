"""Example calls of the chip distribution and the turning-point lines."""
import numpy as np

HIGH = np.array([10.2, 10.6, 10.5, 10.9, 11.4, 11.2, 11.8, 12.1])
LOW = np.array([9.8, 10.1, 10.0, 10.3, 10.8, 10.7, 11.1, 11.6])
VOL = np.array([1200, 900, 1500, 800, 2000, 1100, 1700, 1300], dtype=np.int64)
TURN = np.array([0.02, 0.015, 0.03, 0.01, 0.04, 0.02, 0.035, 0.025])
CLOSE = np.array([10.0, 10.4, 10.2, 10.8, 11.3, 10.9, 11.7, 11.9, 11.5, 12.3, 12.0, 11.4])

EXAMPLES = {
    "WINNER": (("HIGH", HIGH), ("LOW", LOW), ("VOL", VOL), ("Turnrate", TURN), ("price", HIGH - 0.3),
               ("avg", (HIGH + LOW) / 2)),
    "COST": (("HIGH", HIGH), ("LOW", LOW), ("VOL", VOL), ("Turnrate", TURN), ("winpercent", 90),
             ("radio", 0.01), ("avg", "hlavg")),
    "getHPoint": (("S", CLOSE), ("n", 2)),
    "getLPoint": (("S", CLOSE), ("n", 2)),
    "getHLine": (("S", CLOSE), ("n", 1)),
    "getLLine": (("S", CLOSE), ("n", 1)),
    "getBestHLine": (("S", CLOSE), ("min_n", 1), ("max_n", 4)),
    "getBestLLine": (("S", CLOSE), ("min_n", 1), ("max_n", 4)),
}
