// Thread message queues and thread timers. A thread's queue is a ring of fixed-size records in a file
// under /dev/shm named after its thread id; the owning thread holds a shared OFD lock on it, so a post
// can tell a live queue from one left by a thread or process that has ended. No system-wide limit on
// message queues applies, and the owner keeps no file descriptor: its mapping keeps the locked file
// description open. Waiting is done with futexes on 32-bit words of the ring, which work between the
// 64-bit client and the 32-bit host (also under qemu-i386). Timers live in the owning thread and turn
// into msg_timer when no posted message waits.
#include <errno.h>
#include <fcntl.h>
#include <linux/futex.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "bridge/platform/posix_named.h"

namespace talvex {
namespace platform {
namespace {

int64_t mono_ns() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

timespec span(int64_t ns) {
    if (ns < 0) ns = 0;
    return timespec{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
}

// Shared futex operations (no FUTEX_PRIVATE_FLAG: the word is seen by other processes).
long futex_wait(uint32_t* word, uint32_t expected, int64_t timeout_ns) {
    timespec ts = span(timeout_ns);
    return syscall(SYS_futex, word, FUTEX_WAIT, expected, timeout_ns < 0 ? nullptr : &ts, nullptr, 0);
}
void futex_wake(uint32_t* word, int count) { syscall(SYS_futex, word, FUTEX_WAKE, count, nullptr, nullptr, 0); }

uint32_t load(const uint32_t* w) { return __atomic_load_n(w, __ATOMIC_SEQ_CST); }
void store(uint32_t* w, uint32_t v) { __atomic_store_n(w, v, __ATOMIC_SEQ_CST); }

// A thread that has ended, or the zombie of an ended process (its threads hold nothing any more).
bool thread_gone(uint32_t tid) {
    char path[40];
    std::snprintf(path, sizeof path, "/proc/%u/stat", static_cast<unsigned>(tid));
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT || errno == ESRCH;
    char buf[512];
    ssize_t n = read(fd, buf, sizeof buf - 1);
    close(fd);
    if (n <= 0) return true;
    buf[n] = 0;
    const char* p = std::strrchr(buf, ')');
    return p && p[1] == ' ' && (p[2] == 'Z' || p[2] == 'X');
}

// ---- the ring -----------------------------------------------------------------------------------------

// Producers take the ring's lock for the few stores of one record. The lock word holds the holder's
// thread id, so a holder that died in the middle (its process was killed) is recognised and replaced.
// False when the deadline passed first (a holder that is stopped, not dead).
bool lock_ring(const RingView& r, int64_t deadline_ns) {
    uint32_t* lock = r.word(ring_lock);
    const uint32_t me = current_thread_id();
    uint32_t expected = 0;
    if (__atomic_compare_exchange_n(lock, &expected, me, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST)) return true;
    __atomic_fetch_add(r.word(ring_lock_waiters), 1, __ATOMIC_SEQ_CST);
    bool got = false;
    int timeouts = 0;
    for (;;) {
        uint32_t holder = load(lock);
        if (holder == 0) {
            if (__atomic_compare_exchange_n(lock, &holder, me, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST)) {
                got = true;
                break;
            }
            continue;
        }
        if (futex_wait(lock, holder, 2000000) != 0 && errno == ETIMEDOUT && ++timeouts >= 2) {
            if (thread_gone(holder) &&
                __atomic_compare_exchange_n(lock, &holder, me, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST)) {
                got = true;  // the dead holder's record was never published: the ring is consistent
                break;
            }
            if (mono_ns() >= deadline_ns) break;
        }
    }
    __atomic_fetch_sub(r.word(ring_lock_waiters), 1, __ATOMIC_SEQ_CST);
    return got;
}

void unlock_ring(const RingView& r) {
    store(r.word(ring_lock), 0);
    if (load(r.word(ring_lock_waiters))) futex_wake(r.word(ring_lock), 1);
}

// The owner of a queue holds a shared lock on its file. An exclusive lock is a sweep's, which it gets
// only on a file that nobody held (the file of a thread that has ended), or the creator's while it sets
// the queue up: neither is a queue to post to.
bool queue_alive(int fd) { return others_lock(fd) == F_RDLCK; }

// A queue file: the owner's, or a target of posts.
bool valid_ring(const RingView& r) {
    return __atomic_load_n(r.word(ring_magic), __ATOMIC_ACQUIRE) == ring_magic_value &&
           load(r.word(ring_capacity_word)) == ring_capacity;
}

// ---- the calling thread's own queue -------------------------------------------------------------------

struct Timer {
    uintptr_t id;
    int64_t period_ns;
    int64_t due_ns;
};

struct ThreadQueue {
    uint32_t owner = 0;  // the thread id it was made for
    RingView ring{nullptr};
    std::string path;
    std::vector<Timer> timers;
    uintptr_t next_timer = 1;

    // A thread that ends takes its queue with it: later posts to its id fail.
    ~ThreadQueue() { drop(owner == current_thread_id()); }

    void drop(bool mine) {
        if (ring.base && mine) {  // a forked child does not have the mapping (MADV_DONTFORK)
            unlink(path.c_str());
            munmap(ring.base, ring_file_bytes);  // lets go of the lock with the file description
        }
        ring.base = nullptr;
        timers.clear();
    }
};

thread_local ThreadQueue tq;

bool open_own_queue() {
    const uint32_t tid = current_thread_id();
    std::string path = queue_path(tid);
    sweep_stale(false);
    // What stands in the way passes: a sweep holding the file under our name for a moment, or one that
    // locked our new file first and removes it. A sweep's moment can be long on a loaded machine (it
    // is not scheduled), so the bound is in time, not in attempts; it only keeps a stopped sweeper, or
    // a leftover some other process holds, from blocking the thread for ever.
    const int64_t deadline = mono_ns() + INT64_C(5000000000);
    int fd = -1;
    void* p = MAP_FAILED;
    while (p == MAP_FAILED) {
        if (mono_ns() > deadline) return false;
        // A new file each time: a file of an ended thread with this id may still be mapped by a poster,
        // so it is removed, never truncated under that mapping.
        fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno != EEXIST) return false;
            int old = open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
            if (old < 0) continue;
            if (!owned_by_me(old)) {  // not a file of ours: no wait makes it one
                close(old);
                return false;
            }
            // Nobody can hold a live queue of our own id; a sweep may hold the lock for a moment.
            const bool stale = ofd_lock(old, F_WRLCK, false) && still_named(old, path);
            if (stale) unlink(path.c_str());
            close(old);
            if (!stale) sleep_ms(1);
            continue;
        }
        // Exclusive while it is set up: a poster takes it for no queue (yet) and gives up. A sweep that
        // locked the new file first removes it: start again.
        if (!ofd_lock(fd, F_WRLCK, false) || !still_named(fd, path)) {
            close(fd);
            sleep_ms(1);
            continue;
        }
        if (ftruncate(fd, ring_file_bytes) == 0)
            p = mmap(nullptr, ring_file_bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (p == MAP_FAILED) {
            unlink(path.c_str());
            close(fd);
            return false;
        }
    }
    madvise(p, ring_file_bytes, MADV_DONTFORK);  // a forked child must not keep our queue alive
    RingView r{static_cast<char*>(p)};
    store(r.word(ring_capacity_word), ring_capacity);
    store(r.word(ring_owner), tid);
    __atomic_store_n(r.word(ring_magic), ring_magic_value, __ATOMIC_RELEASE);
    if (!ofd_lock(fd, F_RDLCK, false)) {
        munmap(p, ring_file_bytes);
        unlink(path.c_str());
        close(fd);
        return false;
    }
    close(fd);  // the mapping holds the locked file description from here on
    tq.owner = tid;
    tq.ring = r;
    tq.path = std::move(path);
    return true;
}

// 1 taken, 0 none before the time-out. timeout_ns < 0 waits without limit. Only the owner takes.
int receive(QueueRecord* w, int64_t timeout_ns) {
    const RingView& r = tq.ring;
    uint32_t* head = r.word(ring_head);
    uint32_t* tail = r.word(ring_tail);
    const int64_t deadline = timeout_ns < 0 ? -1 : mono_ns() + timeout_ns;
    for (;;) {
        const uint32_t h = load(head);
        const uint32_t t = load(tail);
        if (t != h) {
            std::memcpy(w, r.record(h), sizeof *w);
            store(head, h + 1);
            if (__atomic_exchange_n(r.word(ring_writer_waits), 0u, __ATOMIC_SEQ_CST))
                futex_wake(head, INT_MAX);  // producers waiting for room
            return 1;
        }
        int64_t left = -1;
        if (deadline >= 0) {
            left = deadline - mono_ns();
            if (left <= 0) return 0;
        }
        store(r.word(ring_reader_waits), 1);
        if (load(tail) == h) futex_wait(tail, h, left);
        store(r.word(ring_reader_waits), 0);
    }
}

int deliver(const QueueRecord& w, Message* m) {
    m->message = w.message;
    m->wparam = static_cast<uintptr_t>(w.wparam);  // a 32-bit program sees the low 32 bits
    m->lparam = static_cast<uintptr_t>(w.lparam);
    return w.message == msg_quit ? 0 : 1;
}

// ---- targets of posts -----------------------------------------------------------------------------------

// A mapped queue of another thread, kept for later posts. The descriptor serves the liveness check.
struct Target {
    uint32_t tid;
    int fd;
    RingView ring;
    ~Target() {
        munmap(ring.base, ring_file_bytes);
        close(fd);
    }
};

std::shared_ptr<Target> open_target(uint32_t tid) {
    int fd = open(queue_path(tid).c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st;
    if (!owned_by_me(fd) || fstat(fd, &st) != 0 || st.st_size < static_cast<off_t>(ring_file_bytes) ||
        !queue_alive(fd)) {
        close(fd);
        return nullptr;
    }
    void* p = mmap(nullptr, ring_file_bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) {
        close(fd);
        return nullptr;
    }
    std::shared_ptr<Target> t(new (std::nothrow) Target{tid, fd, RingView{static_cast<char*>(p)}});
    if (!t) {
        munmap(p, ring_file_bytes);
        close(fd);
        return nullptr;
    }
    if (!valid_ring(t->ring)) return nullptr;  // still being set up, or not a queue
    return t;
}

// Recently used targets, shared by the threads of the process (a client's threads all post to the
// host's main thread), most recent first. Bounded, so that descriptors do not grow with threads.
constexpr size_t max_targets = 32;
std::mutex targets_lock;
std::vector<std::shared_ptr<Target>>& targets() {
    static auto* v = new std::vector<std::shared_ptr<Target>>;  // never destroyed: threads may post at exit
    return *v;
}

std::shared_ptr<Target> cached_target(uint32_t tid) {
    std::lock_guard<std::mutex> g(targets_lock);
    auto& v = targets();
    for (size_t i = 0; i < v.size(); ++i)
        if (v[i]->tid == tid) {
            std::shared_ptr<Target> t = v[i];
            if (i > 0) std::rotate(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(i), v.begin() + static_cast<std::ptrdiff_t>(i) + 1);
            return t;
        }
    return nullptr;
}

void remember_target(const std::shared_ptr<Target>& t) {
    std::shared_ptr<Target> evicted;  // unmapped outside the lock
    std::lock_guard<std::mutex> g(targets_lock);
    auto& v = targets();
    for (auto& e : v)
        if (e->tid == t->tid) {
            evicted = std::move(e);
            e = t;
            return;
        }
    if (v.size() >= max_targets) {
        evicted = std::move(v.back());
        v.pop_back();
    }
    v.insert(v.begin(), t);
}

void forget_target(const std::shared_ptr<Target>& t) {
    std::lock_guard<std::mutex> g(targets_lock);
    auto& v = targets();
    for (size_t i = 0; i < v.size(); ++i)
        if (v[i] == t) {
            v.erase(v.begin() + static_cast<std::ptrdiff_t>(i));
            return;
        }
}

// Puts one record into a live target's ring; waits for room until the deadline.
Posted push(const Target& t, const QueueRecord& rec, int64_t deadline_ns) {
    const RingView& r = t.ring;
    uint32_t* head = r.word(ring_head);
    uint32_t* tail = r.word(ring_tail);
    for (;;) {
        if (!lock_ring(r, deadline_ns)) return Posted::full;
        const uint32_t tl = load(tail);
        const uint32_t h = load(head);
        if (tl - h < ring_capacity) {
            std::memcpy(r.record(tl), &rec, sizeof rec);
            store(tail, tl + 1);  // published
            unlock_ring(r);
            if (load(r.word(ring_reader_waits))) futex_wake(tail, 1);
            return Posted::ok;
        }
        unlock_ring(r);
        const int64_t left = deadline_ns - mono_ns();
        if (left <= 0) return Posted::full;
        // Full: sleep until the owner takes a record, looking again now and then whether it still lives.
        store(r.word(ring_writer_waits), 1);
        if (load(head) == h) futex_wait(head, h, left < 20000000 ? left : 20000000);
        if (!queue_alive(t.fd)) return Posted::gone;
    }
}

}  // namespace

bool ensure_thread_queue() {
    if (tq.ring.base) {
        if (tq.owner == current_thread_id()) return true;
        tq.drop(false);  // inherited through fork: the name belongs to the parent's thread
    }
    return open_own_queue();
}

Posted post_thread_message_waiting(uint32_t thread_id, uint32_t message, uint64_t wparam, uint64_t lparam,
                                   uint32_t wait_ms) {
    if (thread_id == 0) return Posted::gone;
    const int64_t deadline = mono_ns() + static_cast<int64_t>(wait_ms) * 1000000;
    const QueueRecord rec{message, 0, wparam, lparam};
    std::shared_ptr<Target> t = cached_target(thread_id);
    if (t && !queue_alive(t->fd)) {  // ended; a new thread with that id may have a new queue
        forget_target(t);
        t = nullptr;
    }
    if (!t) {
        t = open_target(thread_id);
        if (!t) return Posted::gone;  // no such thread, or it ended without a chance to clean up
        remember_target(t);
    }
    return push(*t, rec, deadline);
}

bool post_thread_message(uint32_t thread_id, uint32_t message, uint64_t wparam, uint64_t lparam) {
    return post_thread_message_waiting(thread_id, message, wparam, lparam, 0) == Posted::ok;
}

int get_message(Message* m) {
    if (!ensure_thread_queue()) return -1;
    for (;;) {
        QueueRecord w;
        Timer* next = nullptr;
        for (Timer& t : tq.timers)
            if (!next || t.due_ns < next->due_ns) next = &t;
        const int64_t now = mono_ns();
        if (next && next->due_ns <= now) {
            if (receive(&w, 0) == 1) return deliver(w, m);  // posted messages come before a due timer
            next->due_ns = now + next->period_ns;
            m->message = msg_timer;
            m->wparam = next->id;
            m->lparam = 0;
            return 1;
        }
        if (receive(&w, next ? next->due_ns - now : -1) == 1) return deliver(w, m);
    }
}

bool peek_message(Message* m) {
    if (!ensure_thread_queue()) return false;
    QueueRecord w;
    if (receive(&w, 0) != 1) return false;
    deliver(w, m);
    return true;
}

uintptr_t set_timer(uint32_t period_ms) {
    if (!ensure_thread_queue()) return 0;
    const int64_t period = static_cast<int64_t>(period_ms) * 1000000;
    uintptr_t id = tq.next_timer++;
    if (tq.next_timer == 0) tq.next_timer = 1;
    tq.timers.push_back(Timer{id, period, mono_ns() + period});
    return id;
}

bool kill_timer(uintptr_t id) {
    for (size_t i = 0; i < tq.timers.size(); ++i)
        if (tq.timers[i].id == id) {
            tq.timers.erase(tq.timers.begin() + static_cast<std::ptrdiff_t>(i));
            return true;
        }
    return false;
}

}  // namespace platform
}  // namespace talvex
