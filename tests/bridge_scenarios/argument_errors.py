"""Arguments refused before any host starts or any file is written."""
import os

import numpy as np

import talvex
from prelude import EXT, HOSTFILE, INFO, P
from support.errors import raises

for no in (0, 11, -1):
    e = raises(Exception, talvex.binddll, no, None)
    assert type(e) is Exception and e.args == ("只能绑定1-10号DLL",)
e = raises(TypeError, talvex.binddll, 1, b"/x" + EXT.encode())
assert str(e) == "Argument 'dllpath' has incorrect type (expected str, got bytes)"
class S(str):
    pass
e = raises(TypeError, talvex.binddll, 0, S("/x" + EXT))   # checked before the slot
assert str(e) == "Argument 'dllpath' has incorrect type (expected str, got S)"
e = raises(AttributeError, talvex.binddll, 1, None)
assert str(e) == "'NoneType' object has no attribute 'encode'"
raises(UnicodeEncodeError, talvex.binddll, 1, "/tmp/\U0001F600" + EXT)
e = raises(ValueError, talvex.binddll, 1, "/" + "x" * 2047)
assert "2048 bytes" in str(e) and "2047" in str(e)
e = raises(ValueError, talvex.binddll, 1, "/" + "路" * 1024)   # 2049 bytes in GBK
e = raises(ValueError, talvex.binddll, 1, P + "\0.bak")
assert str(e) == "dllpath contains a NUL character"
e = raises(OverflowError, talvex.binddll, 2 ** 31, P)
raises(TypeError, talvex.binddll, "1", P)
e = raises(OverflowError, talvex.TDXDLL1, 65536, [1], 0, 0)
assert str(e) == "value too large to convert to unsigned short"
raises(TypeError, talvex.TDXDLL1, "1", [1], 0, 0)
raises(TypeError, talvex.TDXDLL1, 1, [1], 0)
# none of this started a host or wrote its file
assert INFO.srvmaintid == 0 and INFO.binddllinfo == {}
assert not os.path.exists(os.path.dirname(HOSTFILE))
INFO.srvmaintid = -1
raises(OverflowError, talvex.binddll, 1, P)
raises(OverflowError, talvex.TDXDLL1, 1, [1], 0, 0)
# more elements than a call block that the 32-bit host can map (the arrays' pages are never touched)
big = np.zeros((2 ** 31 - 1 - 4) // 16 + 1, np.float32)
e = raises(ValueError, talvex.TDXDLL1, 1, big, big, big)
assert "32-bit plug-in host" in str(e), e
