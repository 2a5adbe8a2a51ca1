// Lets the bridge's client routines release the interpreter lock without including Python.h (no
// kernel uses it: the bodies release the lock with NoGil). Defined in module/convert.cpp.
#pragma once

namespace talvex {

class LockRelease {
public:
    LockRelease() noexcept;
    ~LockRelease();
    LockRelease(const LockRelease&) = delete;
    LockRelease& operator=(const LockRelease&) = delete;
private:
    void* state_;
};

}  // namespace talvex
