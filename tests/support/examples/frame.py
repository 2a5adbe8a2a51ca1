"""Example calls for the checks that apply to every function (tests/test_every_function.py).

Each area keeps a file tests/support/examples/<area>.py with EXAMPLES: function name -> the
parameters in order as (name, value) pairs, every parameter given, chosen so the call succeeds.
"""
import numpy as np

CLOSE = np.array([10.0, 10.4, np.nan, 10.1, 10.9, 11.3, 11.0, 11.6, 12.0, 11.7, 11.9, 12.4])

EXAMPLES = {
    "MA": (("S", CLOSE), ("SN", 3)),
}
