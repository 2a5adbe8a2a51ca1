// Internals of the POSIX layer shared by its files: named files under /dev/shm held with OFD locks.
#pragma once
#include <string>

#include "bridge/platform/platform.h"

namespace talvex {
namespace platform {

// "/dev/shm/tvx-<uid>-<kind>-<name>"; false for a name that cannot be a file name.
bool object_path(char kind, const char* name, std::string* out);
// Opens or creates the named file and takes a shared lock on it: 0 created (or found stale and
// renewed, `size` zero bytes), 1 a live one exists, -1 failure (also when another user owns it).
int named_create(const std::string& path, uint32_t size, int* fd);
// Opens a live named file and takes a shared lock; -1 when none is held by anybody.
int named_open(const std::string& path);
// Lets go; the last holder removes the name.
void named_close(int fd, const std::string& path);

// Removes the object and queue files of the current user that nobody holds any more (left by
// processes that ended without closing them, e.g. killed ones), with their message queues. At most
// every 10 seconds unless `force`.
void sweep_stale(bool force);
std::string queue_name(uint32_t tid);   // "/tvx-<uid>-q-<tid>"
std::string queue_lock_path(uint32_t tid);  // its companion lock file
bool still_named(int fd, const std::string& path);

bool ofd_lock(int fd, short type, bool wait);
bool others_hold(int fd);  // some other open file description holds a lock on the file
bool owned_by_me(int fd);  // a regular file of the current user, mode 0600 or narrower

}  // namespace platform
}  // namespace talvex
