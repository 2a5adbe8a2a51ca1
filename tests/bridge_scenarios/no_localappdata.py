"""Without LOCALAPPDATA there is no folder for the host file: KeyError, and no host."""
import os

import talvex
from prelude import INFO, P
from support.errors import raises, tb_names

del os.environ["LOCALAPPDATA"]
for call in (lambda: talvex.binddll(1, P), lambda: talvex.TDXDLL1(1, [1], 0, 0)):
    e = raises(KeyError, call)
    assert e.args == ("LOCALAPPDATA",), e.args
    assert "talvex.__CreateDllsrv" in tb_names(e), tb_names(e)
assert INFO.srvmaintid == 0 and INFO.binddllinfo == {}
