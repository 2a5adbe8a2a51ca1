"""A client that ends takes its host with it, and neither leaves a named object behind; the examples'
per-user folder goes with their process too."""
import json
import os
import subprocess
import sys
import time

from prelude import host_alive

CHILD = """
import json, os, threading
import talvex
import support.examples.bridge as examples
ids = []
def call():
    ids.append(threading.get_native_id())
    talvex.TDXDLL1(1, [1, 2], 3, 4)
ts = [threading.Thread(target=call) for _ in range(3)]
for t in ts: t.start()
for t in ts: t.join()
call()
print(json.dumps([os.getpid(), vars(talvex)["__publicinfo"].srvmaintid, ids, examples.FOLDER]))
"""
out = subprocess.run([sys.executable, "-c", CHILD], capture_output=True, text=True, check=True).stdout
pid, host, ids, folder = json.loads(out)
t = time.time()
while host_alive(host) and time.time() - t < 5:
    time.sleep(0.01)
assert not host_alive(host)
time.sleep(0.2)
ids = {str(i) for i in [host] + ids}   # its queues, the DLL-path block and the call blocks
left = [f for f in os.listdir("/dev/shm") if f.startswith("tvx-%d-" % os.geteuid())
        and (f.rsplit("_", 1)[-1] in ids or f.rsplit("-", 1)[-1] in ids or f.endswith("_%d" % pid))]
assert not left, left
assert not os.path.exists(folder), folder
