// Thread message queues and thread timers. A thread's queue is a POSIX message queue named after
// its thread id; the owning thread holds a shared OFD lock on a companion file, so a post can tell a
// live queue from one left by a thread or process that has ended. Timers live in the owning thread
// and turn into msg_timer when no posted message waits.
#include <errno.h>
#include <fcntl.h>
#include <mqueue.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bridge/platform/posix_named.h"

namespace talvex {
namespace platform {
namespace {

// What travels through the kernel queue: fixed-width fields only, the same for 32 and 64 bits.
struct Wire {
    uint32_t message;
    uint32_t reserved;
    uint64_t wparam;
    uint64_t lparam;
};
static_assert(sizeof(Wire) == 24, "queue record layout");

std::string lock_path(uint32_t tid) { return queue_lock_path(tid); }

int64_t mono_ns() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// mq_timedreceive takes an absolute time on the realtime clock.
timespec realtime_after(int64_t ns) {
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    int64_t t = static_cast<int64_t>(ts.tv_nsec) + (ns > 0 ? ns : 0);
    ts.tv_sec += static_cast<time_t>(t / 1000000000);
    ts.tv_nsec = static_cast<long>(t % 1000000000);
    return ts;
}

struct Timer {
    uintptr_t id;
    int64_t period_ns;
    int64_t due_ns;
};

struct ThreadQueue {
    uint32_t owner = 0;  // the thread id it was made for (a forked child inherits it, but not its names)
    mqd_t q = static_cast<mqd_t>(-1);
    int lock_fd = -1;
    std::string lock_file, name;
    std::vector<Timer> timers;
    uintptr_t next_timer = 1;

    // A thread that ends takes its queue with it: later posts to its id fail.
    ~ThreadQueue() { drop(owner == current_thread_id()); }

    void drop(bool remove_names) {
        if (q != static_cast<mqd_t>(-1)) {
            if (remove_names) mq_unlink(name.c_str());
            mq_close(q);
        }
        if (lock_fd >= 0) {
            if (remove_names) unlink(lock_file.c_str());
            close(lock_fd);
        }
        q = static_cast<mqd_t>(-1);
        lock_fd = -1;
        timers.clear();
    }
};

thread_local ThreadQueue tq;

bool open_own_queue() {
    const uint32_t tid = current_thread_id();
    std::string lf = lock_path(tid), qn = queue_name(tid);
    sweep_stale(false);
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        fd = open(lf.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) return false;
        // Exclusive while we set up; a sweep holding it briefly may remove the file meanwhile.
        if (!owned_by_me(fd) || !ofd_lock(fd, F_WRLCK, true)) { close(fd); return false; }
        if (!still_named(fd, lf)) { close(fd); fd = -1; }
    }
    if (fd < 0) return false;
    mq_unlink(qn.c_str());  // left by an ended thread that had this id
    mq_attr attr;
    std::memset(&attr, 0, sizeof attr);
    attr.mq_msgsize = sizeof(Wire);
    mqd_t q = static_cast<mqd_t>(-1);
    bool swept = false;
    for (long cap : {64L, 10L}) {  // the system's per-queue limit may be as low as 10
        attr.mq_maxmsg = cap;
        q = mq_open(qn.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600, &attr);
        if (q == static_cast<mqd_t>(-1) && !swept &&
            (errno == EMFILE || errno == ENFILE || errno == ENOSPC || errno == ENOMEM)) {
            sweep_stale(true);  // queues left by killed processes count against the user's limits
            swept = true;
            q = mq_open(qn.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600, &attr);
        }
        if (q != static_cast<mqd_t>(-1) || (errno != EINVAL && errno != EMFILE && errno != ENOMEM)) break;
    }
    if (q == static_cast<mqd_t>(-1) || !ofd_lock(fd, F_RDLCK, false)) {
        if (q != static_cast<mqd_t>(-1)) { mq_unlink(qn.c_str()); mq_close(q); }
        unlink(lf.c_str());
        close(fd);
        return false;
    }
    tq.owner = tid;
    tq.q = q;
    tq.lock_fd = fd;
    tq.lock_file = std::move(lf);
    tq.name = std::move(qn);
    return true;
}

// 1 taken, 0 none before the time-out, -1 failure. timeout_ns < 0 waits without limit.
int receive(Wire* w, int64_t timeout_ns) {
    for (;;) {
        ssize_t r;
        if (timeout_ns < 0) {
            r = mq_receive(tq.q, reinterpret_cast<char*>(w), sizeof(Wire), nullptr);
        } else {
            timespec ts = realtime_after(timeout_ns);
            r = mq_timedreceive(tq.q, reinterpret_cast<char*>(w), sizeof(Wire), nullptr, &ts);
        }
        if (r == static_cast<ssize_t>(sizeof(Wire))) return 1;
        if (r >= 0) continue;  // not one of ours: drop it
        if (errno == EINTR) continue;
        if (errno == ETIMEDOUT) return 0;
        return -1;
    }
}

int deliver(const Wire& w, Message* m) {
    m->message = w.message;
    m->wparam = static_cast<uintptr_t>(w.wparam);  // a 32-bit program sees the low 32 bits
    m->lparam = static_cast<uintptr_t>(w.lparam);
    return w.message == msg_quit ? 0 : 1;
}

}  // namespace

bool ensure_thread_queue() {
    if (tq.q != static_cast<mqd_t>(-1)) {
        if (tq.owner == current_thread_id()) return true;
        tq.drop(false);  // inherited through fork: the names belong to the parent's thread
    }
    return open_own_queue();
}

bool post_thread_message(uint32_t thread_id, uint32_t message, uint64_t wparam, uint64_t lparam) {
    if (thread_id == 0) return false;
    int fd = open(lock_path(thread_id).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    const bool live = owned_by_me(fd) && others_hold(fd);
    close(fd);
    if (!live) return false;  // no such thread, or it ended without a chance to clean up
    mqd_t q = mq_open(queue_name(thread_id).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (q == static_cast<mqd_t>(-1)) return false;
    struct stat st;
    bool ok = fstat(q, &st) == 0 && st.st_uid == geteuid();
    Wire w{message, 0, wparam, lparam};
    ok = ok && mq_send(q, reinterpret_cast<const char*>(&w), sizeof w, 0) == 0;
    mq_close(q);
    return ok;
}

int get_message(Message* m) {
    if (!ensure_thread_queue()) return -1;
    for (;;) {
        Wire w;
        Timer* next = nullptr;
        for (Timer& t : tq.timers)
            if (!next || t.due_ns < next->due_ns) next = &t;
        const int64_t now = mono_ns();
        if (next && next->due_ns <= now) {
            int r = receive(&w, 0);  // posted messages come before a due timer
            if (r == 1) return deliver(w, m);
            if (r < 0) return -1;
            next->due_ns = now + next->period_ns;
            m->message = msg_timer;
            m->wparam = next->id;
            m->lparam = 0;
            return 1;
        }
        int r = receive(&w, next ? next->due_ns - now : -1);
        if (r == 1) return deliver(w, m);
        if (r < 0) return -1;
    }
}

bool peek_message(Message* m) {
    if (!ensure_thread_queue()) return false;
    Wire w;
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
