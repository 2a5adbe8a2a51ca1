"""The per-user folder cannot be made: the error of makedirs, with both traceback entries."""
import os

import talvex
from prelude import P
from support.errors import raises, tb_names

blocker = os.path.join(os.environ["LOCALAPPDATA"])
os.makedirs(os.path.dirname(blocker), exist_ok=True)
open(blocker, "w").close()
made = raises(OSError, os.makedirs, os.path.join(blocker, "vantrel"))   # what this platform raises
e = raises(OSError, talvex.binddll, 1, P)
assert (type(e), e.errno, e.filename) == (type(made), made.errno, made.filename), (repr(e), repr(made))
assert [n for n in tb_names(e) if n.startswith("talvex.")] == ["talvex.binddll", "talvex.__CreateDllsrv"]
e = raises(OSError, talvex.TDXDLL1, 1, [1], 0, 0)
assert type(e) is type(made)
assert [n for n in tb_names(e) if n.startswith("talvex.")] == [
    "talvex.TDXDLL1", "talvex.TDXDLL", "talvex.__CreateDllsrv"]
