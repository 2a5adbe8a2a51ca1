"""The per-user folder cannot be made; the XDG data folder serves instead."""
import os

import talvex
from prelude import P
from support.errors import raises, tb_names

# The per-user folder cannot be made: the error of makedirs, with both traceback entries.
blocker = os.path.join(os.environ["LOCALAPPDATA"])
os.makedirs(os.path.dirname(blocker), exist_ok=True)
open(blocker, "w").close()
e = raises(OSError, talvex.binddll, 1, P)
assert isinstance(e, NotADirectoryError), repr(e)
assert [n for n in tb_names(e) if n.startswith("talvex.")] == ["talvex.binddll", "talvex.__CreateDllsrv"]
e = raises(OSError, talvex.TDXDLL1, 1, [1], 0, 0)
assert [n for n in tb_names(e) if n.startswith("talvex.")] == [
    "talvex.TDXDLL1", "talvex.TDXDLL", "talvex.__CreateDllsrv"]
del os.environ["LOCALAPPDATA"]
os.environ["XDG_DATA_HOME"] = blocker + ".xdg"
assert talvex.binddll(1, P) is True
assert os.path.isfile(os.path.join(blocker + ".xdg", "vantrel", "quillard.exe"))
