"""numpy behind a proxy: no fast path takes it for numpy, so every call makes its defined numpy calls."""
import numpy as np


class NumpyProxy:
    """Forwards to numpy, so talvex calls numpy's functions as the defined steps say."""
    def __getattr__(self, name):
        return getattr(np, name)
