// Lets a kernel release the interpreter lock without knowing about Python: the kernel holds a
// LockRelease for the span of its loop. Defined in module/ (the only place that includes Python.h).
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
