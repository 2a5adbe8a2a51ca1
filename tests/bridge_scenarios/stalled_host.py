"""The host stops for a second while hundreds of threads call slow functions: the posts that find its
queue full wait for room, and every call gets its result from the same host."""
import os
import signal
import threading
import time

import numpy as np

import talvex
from prelude import INFO, P

assert talvex.binddll(1, P) is True
assert np.array_equal(talvex.TDXDLL1(1, [1], 0, 0), [1])
host = INFO.srvmaintid
count = 300
results, errors = [None] * count, []
def work(k):
    try:
        results[k] = talvex.TDXDLL1(4, [100 + k, k], 0, 0)   # sleeps 100 + k ms in the host
    except Exception as e:
        errors.append((k, e))
os.kill(host, signal.SIGSTOP)
try:
    ts = [threading.Thread(target=work, args=(k,)) for k in range(count)]
    for th in ts: th.start()
    time.sleep(1.0)
finally:
    os.kill(host, signal.SIGCONT)
for th in ts: th.join()
assert not errors, errors[:5]
for k, out in enumerate(results):
    assert np.array_equal(out, [2 * (100 + k), 2 * k]), (k, out)
assert INFO.srvmaintid == host
