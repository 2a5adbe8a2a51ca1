// The host's lifecycle as the bridge functions see it: starting it (__CreateDllsrv), recording its
// main thread id in __publicinfo, binding the recorded plug-ins again after each start, and the
// retry rules of binddll and TDXDLL (one start of a host and one retry per request).
#pragma once
#include <functional>
#include <new>

#include "bridge/protocol.h"
#include "module/api.h"
#include "module/state.h"

namespace talvex {
namespace bridge {

// `text` (a str) encoded to GBK bytes, strict: the code page of the paths the host receives.
Ref gbk(PyObject* text);

// binddll's request: binds the GBK path `path` (bytes) to slot `no` and records `dllpath` in
// binddllinfo. True when bound, false when the slot is bound already; a start of a host, when the
// first attempt finds none, and one retry; OSError(code, message) for any other code. The whole request
// holds the bridge's lock (binds and starts one at a time); the interpreter lock is released while it
// waits for the host.
bool bind_with_restart(int32_t no, PyObject* path, PyObject* dllpath);

// TDXDLL's request: `call(hosttid, &err)` runs one exchange with the host (the caller releases the
// interpreter lock inside it). When it finds the host gone or silent, a start of a host and one
// retry; OSError(code) when it fails. Threads that meet the same host's end wait for one start, under
// the bridge's lock, and retry on the host it started.
void call_with_restart(const std::function<bool(uint32_t hosttid, Code* err)>& call);

// Runs `f` as a module-private routine: its errors get the traceback entry of `code`.
template <class F>
auto traced(PyObject* code, F f) -> decltype(f()) {
    try {
        return f();
    } catch (PyError&) {
        add_traceback(code);
        throw;
    } catch (std::bad_alloc&) {
        PyErr_NoMemory();
        add_traceback(code);
        throw PyError{};
    }
}

}  // namespace bridge
}  // namespace talvex
