// The host program's file: the per-user folder, the size and digest test against the host the
// module carries, and its write-out.
#pragma once
#include "module/api.h"

namespace talvex {
namespace bridge {

// The path (str) of the host's file `quillard.exe` in the folder `vantrel` of the per-user local
// data folder, written out first when it is missing or differs from the carried host. `os`, `zlib`
// and `hashlib` are the standard modules.
Ref host_file(PyObject* os, PyObject* zlib, PyObject* hashlib);

}  // namespace bridge
}  // namespace talvex
