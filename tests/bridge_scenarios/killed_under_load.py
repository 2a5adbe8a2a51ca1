"""Threads that meet a killed host at once (its file gone too): one restart, and every thread gets its
results from the new host."""
import os
import signal
import threading
import time

import numpy as np

import talvex
from prelude import HOSTFILE, INFO, P, counted_starts, f32, host_alive

starts = counted_starts()
assert talvex.binddll(1, P) is True
first = INFO.srvmaintid
assert starts() == 1
count = 16
stop = threading.Event()
errors, done = [], [0] * count
def work(k):
    a = np.arange(200, dtype=f32) * (k + 1)
    while not stop.is_set():
        try:
            out = talvex.TDXDLL1(1, a, k, 0.5)
        except Exception as e:
            errors.append((k, e))
            return
        if not np.array_equal(out, (a + f32(k)) + f32(0.5)):
            errors.append((k, out))
            return
        done[k] += 1
ts = [threading.Thread(target=work, args=(k,)) for k in range(count)]
for th in ts: th.start()
time.sleep(0.3)
before = list(done)
os.remove(HOSTFILE)
os.kill(first, signal.SIGKILL)
while host_alive(first):
    time.sleep(0.01)
time.sleep(1.0)
stop.set()
for th in ts: th.join()
assert not errors, errors[:5]
assert all(d > b for d, b in zip(done, before)), (before, done)   # every thread went on after the kill
assert INFO.srvmaintid not in (0, first)
assert starts() == 2, starts()                                   # one restart for the one death
assert os.path.isfile(HOSTFILE)
assert not [n for n in os.listdir(os.path.dirname(HOSTFILE)) if n != "quillard.exe"]
