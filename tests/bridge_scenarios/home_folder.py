"""Without LOCALAPPDATA or XDG_DATA_HOME the host file goes under ~/.local/share."""
import os

import talvex
from prelude import P

del os.environ["LOCALAPPDATA"]
os.environ["XDG_DATA_HOME"] = ""
os.environ["HOME"] = os.environ["SCENARIO_TMP"]
assert talvex.binddll(1, P) is True
assert os.path.isfile(os.path.join(os.environ["HOME"], ".local", "share", "vantrel", "quillard.exe"))
