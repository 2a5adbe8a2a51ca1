"""Debug mode: no host is started; bind and call fail and print why."""
import contextlib
import io
import os

import talvex
from prelude import HOSTFILE, INFO, P
from support.errors import raises, tb_names

INFO.debug = 1
buf = io.StringIO()
with contextlib.redirect_stdout(buf):
    e = raises(OSError, talvex.binddll, 1, P)
assert e.args == (1, "打开服务文件句柄失败")
assert "talvex.binddll" in tb_names(e)
assert buf.getvalue() == "[调试模式] 服务进程不存在！\n"
buf = io.StringIO()
with contextlib.redirect_stdout(buf):
    e = raises(OSError, talvex.TDXDLL1, 1, [1], 0, 0)
assert e.args == (3,)
assert buf.getvalue() == "[调试模式] 服务进程不存在！\n"
assert INFO.srvmaintid == 0 and not os.path.exists(os.path.dirname(HOSTFILE))
INFO.debug = False
assert talvex.binddll(1, P) is True
