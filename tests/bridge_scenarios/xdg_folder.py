"""Without LOCALAPPDATA the host file goes under XDG_DATA_HOME, even when LOCALAPPDATA's folder
could not be made before."""
import os

import talvex
from prelude import P
from support.errors import raises

blocker = os.path.join(os.environ["LOCALAPPDATA"])
os.makedirs(os.path.dirname(blocker), exist_ok=True)
open(blocker, "w").close()
raises(OSError, talvex.binddll, 1, P)
del os.environ["LOCALAPPDATA"]
os.environ["XDG_DATA_HOME"] = blocker + ".xdg"
assert talvex.binddll(1, P) is True
assert os.path.isfile(os.path.join(blocker + ".xdg", "vantrel", "quillard.exe"))
