// Internals of the POSIX layer shared by its files: named files under /dev/shm held with OFD locks,
// and the layout of a thread's queue file.
#pragma once
#include <cstddef>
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
// processes that ended without closing them, e.g. killed ones). At most every 10 seconds unless `force`.
void sweep_stale(bool force);
// Removes the names of every object file that this process holds (open or mapped). For a process
// whose client has ended, just before it ends itself: nobody can use those objects any more.
void remove_held_names();
std::string queue_path(uint32_t tid);  // "/dev/shm/tvx-<uid>-q-<tid>"
bool still_named(int fd, const std::string& path);

bool ofd_lock(int fd, short type, bool wait);
bool others_hold(int fd);  // some other open file description holds a lock on the file
// The kind of lock some other open file description holds (F_RDLCK holders, or the one F_WRLCK
// holder), F_UNLCK when none.
short others_lock(int fd);
bool owned_by_me(int fd);  // a regular file of the current user, mode 0600 or narrower

// ---- a thread's queue file ---------------------------------------------------------------------------
// One page: a header of 32-bit words, then a ring of fixed-size records. The 64-bit client and the
// 32-bit host both read and write it, so every field has a fixed width and offset; waits are futexes
// on the 32-bit words.
struct QueueRecord {
    uint32_t message;
    uint32_t reserved;
    uint64_t wparam;
    uint64_t lparam;
};
static_assert(sizeof(QueueRecord) == 24 && offsetof(QueueRecord, wparam) == 8 && offsetof(QueueRecord, lparam) == 16,
              "queue record layout");

// Offsets of the header words.
constexpr size_t ring_magic = 0;           // ring_magic_value once the ring is set up
constexpr size_t ring_capacity_word = 4;   // ring_capacity
constexpr size_t ring_owner = 8;           // the owning thread's id
constexpr size_t ring_lock = 12;           // 0, or the id of the posting thread that holds the ring
constexpr size_t ring_lock_waiters = 16;   // posting threads waiting for that lock
constexpr size_t ring_tail = 20;           // records ever posted, modulo 2^32
constexpr size_t ring_head = 24;           // records ever taken, modulo 2^32
constexpr size_t ring_reader_waits = 28;   // 1 while the owner sleeps on ring_tail
constexpr size_t ring_writer_waits = 32;   // nonzero while posting threads sleep on ring_head for room
constexpr size_t ring_records_offset = 64;
constexpr uint32_t ring_magic_value = 0x51585654;  // "TVXQ"
constexpr uint32_t ring_capacity = 128;            // a power of two, so indices survive the wrap
constexpr size_t ring_file_bytes = 4096;
static_assert(ring_records_offset + ring_capacity * sizeof(QueueRecord) <= ring_file_bytes, "queue file size");
static_assert(ring_records_offset % 8 == 0 && (ring_capacity & (ring_capacity - 1)) == 0, "queue ring layout");

struct RingView {
    char* base;
    uint32_t* word(size_t offset) const { return reinterpret_cast<uint32_t*>(base + offset); }
    QueueRecord* record(uint32_t index) const {
        return reinterpret_cast<QueueRecord*>(base + ring_records_offset) + (index & (ring_capacity - 1));
    }
};

}  // namespace platform
}  // namespace talvex
