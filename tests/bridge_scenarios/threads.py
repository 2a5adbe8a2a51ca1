"""Client threads call side by side, each through its own worker in the host."""
import threading
import time

import numpy as np

import talvex
from prelude import P, f32

assert talvex.binddll(1, P) is True
results, errors = {}, []
def work(k):
    try:
        a = np.full(50, 400.0) + k
        results[k] = (a, talvex.TDXDLL1(4, a, 0, 0))
    except Exception as e:
        errors.append(e)
t = time.time()
ts = [threading.Thread(target=work, args=(k,)) for k in range(4)]
for th in ts: th.start()
for th in ts: th.join()
took = time.time() - t
assert not errors, errors
for k, (a, out) in results.items():
    assert np.array_equal(out, (a * 2).astype(f32)), k
assert took < 1.5, took                 # side by side: each thread has its own worker
