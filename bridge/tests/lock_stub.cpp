// The test program has no interpreter: releasing its lock does nothing.
#include "primitives/lock.h"

namespace talvex {
LockRelease::LockRelease() noexcept : state_(nullptr) {}
LockRelease::~LockRelease() {}
}  // namespace talvex
