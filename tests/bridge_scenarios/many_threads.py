"""A thousand threads call at once, within the usual limit of 1024 descriptors: every one gets its own
result, and no host is restarted on the way."""
import resource
import threading

import numpy as np

import talvex
from prelude import INFO, P, f32

soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
if hard == resource.RLIM_INFINITY or hard >= 1024:
    resource.setrlimit(resource.RLIMIT_NOFILE, (1024, hard))   # the host inherits it
assert talvex.binddll(1, P) is True
host = INFO.srvmaintid
count = 1000
gate = threading.Barrier(count)
results, errors = [None] * count, []
def work(k):
    a = np.array([k, k + 0.5, -k], f32)
    try:
        gate.wait()
        results[k] = talvex.TDXDLL1(1, a, float(k), 0.25)
    except Exception as e:
        errors.append((k, e))
ts = [threading.Thread(target=work, args=(k,)) for k in range(count)]
for th in ts: th.start()
for th in ts: th.join()
assert not errors, errors[:5]
for k, out in enumerate(results):
    a = np.array([k, k + 0.5, -k], f32)
    assert np.array_equal(out, (a + f32(k)) + f32(0.25)), (k, out)
assert INFO.srvmaintid == host
