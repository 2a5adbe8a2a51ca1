"""A client that ends takes its host with it, and neither leaves a named object behind; the examples'
per-user folder goes with its process too."""
import json
import os
import subprocess
import sys
import time

from prelude import host_alive

code = "\n".join([
    "import json, os, threading, numpy as np, talvex",
    "import support.examples.bridge",
    "ids = []",
    "def call():",
    "    ids.append(threading.get_native_id())",
    "    talvex.TDXDLL1(1, [1, 2], 3, 4)",
    "ts = [threading.Thread(target=call) for _ in range(3)]",
    "[t.start() for t in ts]; [t.join() for t in ts]",
    "call()",
    "info = vars(talvex)['__publicinfo']",
    "print(json.dumps([os.getpid(), info.srvmaintid, ids, os.environ['LOCALAPPDATA']]))",
])
out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True).stdout
pid, host, ids, folder = json.loads(out)
t = time.time()
while host_alive(host) and time.time() - t < 5:
    time.sleep(0.01)
assert not host_alive(host)
time.sleep(0.2)
names = set(str(i) for i in [host] + ids)
left = [f for f in os.listdir("/dev/shm") if f.startswith("tvx-%d-" % os.geteuid())
        and (f.rsplit("_", 1)[-1] in names or f.rsplit("-", 1)[-1] in names or f.endswith("_%d" % pid))]
assert not left, left
assert not os.path.exists(folder), folder
