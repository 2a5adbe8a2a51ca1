"""While the bridge waits for a host to start, other Python threads run; binds and starts still happen
one at a time (three threads binding at once start one host)."""
import threading
import time

import talvex
from prelude import INFO, P, counted_starts

starts = counted_starts(delay=1.5)
ticks = []
stop = threading.Event()
def ticker():
    while not stop.is_set():
        ticks.append(time.monotonic())
        time.sleep(0.01)
tick = threading.Thread(target=ticker)
tick.start()
results = {}
def bind(k):
    results[k] = talvex.binddll(k, P)
t0 = time.monotonic()
binders = [threading.Thread(target=bind, args=(k,)) for k in (1, 2, 3)]
for th in binders: th.start()
for th in binders: th.join()
t1 = time.monotonic()
stop.set()
tick.join()
assert results == {1: True, 2: True, 3: True}, results
assert starts() == 1, starts()
assert t1 - t0 > 1.4, t1 - t0
during = [t for t in ticks if t0 <= t <= t1]
gaps = [b - a for a, b in zip(during, during[1:])]
assert len(during) > 40 and max(gaps) < 0.5, (len(during), max(gaps or [0]))
assert list(INFO.binddllinfo) == [1, 2, 3] or set(INFO.binddllinfo) == {1, 2, 3}
