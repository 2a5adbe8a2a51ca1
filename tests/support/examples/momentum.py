"""Example calls of the momentum, volume, directional and range indicators, SAR and RSRS."""
import numpy as np

rng = np.random.default_rng(8)
_C = 10.0 + np.cumsum(rng.normal(0.0, 0.2, 40))
CLOSE = _C
OPEN = _C + rng.normal(0.0, 0.05, 40)
HIGH = np.maximum(OPEN, CLOSE) + 0.1
LOW = np.minimum(OPEN, CLOSE) - 0.1
VOL = np.floor(1000 * rng.lognormal(0.0, 0.3, 40))
CLOSE[5] = np.nan

EXAMPLES = {
    "MTM": (("CLOSE", CLOSE), ("N", 4), ("M", 3)),
    "ROC": (("CLOSE", CLOSE), ("N", 4), ("M", 3)),
    "PSY": (("CLOSE", CLOSE), ("N", 4), ("M", 3)),
    "VR": (("CLOSE", CLOSE), ("VOL", VOL), ("N", 5), ("M", 3)),
    "OBV": (("CLOSE", CLOSE), ("VOL", VOL), ("N", 5)),
    "EMV": (("HIGH", HIGH), ("LOW", LOW), ("VOL", VOL), ("N", 4), ("M", 3)),
    "BRAR": (("OPEN", OPEN), ("CLOSE", CLOSE), ("HIGH", HIGH), ("LOW", LOW), ("N", 5)),
    "DMI": (("CLOSE", CLOSE), ("HIGH", HIGH), ("LOW", LOW), ("N", 5), ("M", 3)),
    "MASS": (("HIGH", HIGH), ("LOW", LOW), ("N1", 3), ("N2", 5), ("M", 3)),
    "ASI": (("OPEN", OPEN), ("CLOSE", CLOSE), ("HIGH", HIGH), ("LOW", LOW), ("N", 3)),
    "RSRS": (("HIGH", HIGH), ("LOW", LOW), ("N", 5), ("M", 10)),
    "SAR": (("HIGH", HIGH), ("LOW", LOW), ("start", 4), ("stepstart", 2), ("step", 2), ("maxstep", 20)),
}
