// Named file mappings, the named manual-reset event and the named mutex on files under /dev/shm,
// with the lifetime of kernel objects: a name exists while some process holds it. Also ids,
// threads, libraries and sleeping.
#include "bridge/platform/posix_named.h"

#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/futex.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

namespace talvex {
namespace platform {

uint32_t current_process_id() { return static_cast<uint32_t>(getpid()); }
uint32_t current_thread_id() { return static_cast<uint32_t>(syscall(SYS_gettid)); }

void sleep_ms(uint32_t ms) {
    timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {}
}

// ---- named objects -------------------------------------------------------------------------------

bool object_path(char kind, const char* name, std::string* out) {
    if (!name || !*name || std::strlen(name) > 200 || std::strchr(name, '/')) return false;
    char buf[64];
    std::snprintf(buf, sizeof buf, "/dev/shm/tvx-%u-%c-", static_cast<unsigned>(geteuid()), kind);
    *out = std::string(buf) + name;
    return true;
}

bool ofd_lock(int fd, short type, bool wait) {
    struct flock fl;
    std::memset(&fl, 0, sizeof fl);
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    for (;;) {
        if (fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl) == 0) return true;
        if (errno != EINTR) return false;
    }
}

short others_lock(int fd) {
    struct flock fl;
    std::memset(&fl, 0, sizeof fl);
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    if (fcntl(fd, F_OFD_GETLK, &fl) != 0) return F_UNLCK;
    return fl.l_type;
}

bool others_hold(int fd) { return others_lock(fd) != F_UNLCK; }

bool owned_by_me(int fd) {
    struct stat st;
    return fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
           (st.st_mode & 077) == 0;
}

// The file under `path` is still the one open on `fd` (not unlinked by a last holder meanwhile).
bool still_named(int fd, const std::string& path) {
    struct stat a, b;
    return fstat(fd, &a) == 0 && stat(path.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
           a.st_ino == b.st_ino;
}

std::string queue_path(uint32_t tid) {
    char buf[80];
    std::snprintf(buf, sizeof buf, "/dev/shm/tvx-%u-q-%u", static_cast<unsigned>(geteuid()), static_cast<unsigned>(tid));
    return buf;
}

static int64_t mono_ms();

void sweep_stale(bool force) {
    static std::atomic<int64_t> last{INT64_MIN / 2};
    const int64_t now = mono_ms();
    int64_t prev = last.load();
    if (!force && now - prev < 10000) return;
    if (!last.compare_exchange_strong(prev, now) && !force) return;
    char prefix[40];
    const int plen = std::snprintf(prefix, sizeof prefix, "tvx-%u-", static_cast<unsigned>(geteuid()));
    DIR* d = opendir("/dev/shm");
    if (!d) return;
    while (dirent* ent = readdir(d)) {
        if (std::strncmp(ent->d_name, prefix, static_cast<size_t>(plen)) != 0) continue;
        std::string path = std::string("/dev/shm/") + ent->d_name;
        int fd = open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) continue;
        // Holding the exclusive lock, nobody can be using it or about to renew it.
        if (owned_by_me(fd) && ofd_lock(fd, F_WRLCK, false) && still_named(fd, path)) unlink(path.c_str());
        close(fd);
    }
    closedir(d);
}

namespace {

// The object files of this user that this process has open (`fds`) or mapped: path and inode.
std::vector<std::pair<std::string, ino_t>> held_files() {
    std::vector<std::pair<std::string, ino_t>> out;
    char prefix[48];
    std::snprintf(prefix, sizeof prefix, "/dev/shm/tvx-%u-", static_cast<unsigned>(geteuid()));
    const size_t plen = std::strlen(prefix);
    if (FILE* maps = std::fopen("/proc/self/maps", "re")) {
        char line[1024];
        while (std::fgets(line, sizeof line, maps)) {
            unsigned long long inode = 0;
            int at = 0;
            if (std::sscanf(line, "%*s %*s %*s %*s %llu %n", &inode, &at) < 1 || at <= 0) continue;
            std::string path = line + at;
            while (!path.empty() && (path.back() == '\n' || path.back() == ' ')) path.pop_back();
            if (path.compare(0, plen, prefix) == 0) out.emplace_back(path, static_cast<ino_t>(inode));
        }
        std::fclose(maps);
    }
    if (DIR* d = opendir("/proc/self/fd")) {
        while (dirent* ent = readdir(d)) {
            char link[300], target[512];
            std::snprintf(link, sizeof link, "/proc/self/fd/%s", ent->d_name);
            ssize_t n = readlink(link, target, sizeof target - 1);
            struct stat st;
            if (n <= 0 || stat(link, &st) != 0) continue;
            target[n] = 0;
            if (std::strncmp(target, prefix, plen) == 0) out.emplace_back(target, st.st_ino);
        }
        closedir(d);
    }
    return out;
}

}  // namespace

void remove_held_names() {
    for (const auto& f : held_files()) {
        struct stat st;
        // Only while the name still leads to the very file (an unlinked one shows " (deleted)").
        if (stat(f.first.c_str(), &st) == 0 && st.st_ino == f.second) unlink(f.first.c_str());
    }
}

int named_create(const std::string& path, uint32_t size, int* fd_out) {
    sweep_stale(false);
    for (int attempt = 0; attempt < 1000; ++attempt) {
        int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) return -1;
        if (!owned_by_me(fd)) { close(fd); errno = EACCES; return -1; }
        if (ofd_lock(fd, F_WRLCK, false)) {
            // Nobody holds it: a new file or one left by a process that has ended.
            if (!still_named(fd, path)) { close(fd); continue; }
            if (ftruncate(fd, 0) != 0 || (size > 0 && posix_fallocate(fd, 0, size) != 0) ||
                !ofd_lock(fd, F_RDLCK, false)) {
                unlink(path.c_str());
                close(fd);
                return -1;
            }
            *fd_out = fd;
            return 0;
        }
        if (errno != EAGAIN && errno != EACCES) { close(fd); return -1; }
        // Live: wait for a creator that is still filling it, then share it.
        if (!ofd_lock(fd, F_RDLCK, true)) { close(fd); return -1; }
        if (!still_named(fd, path)) { close(fd); continue; }
        *fd_out = fd;
        return 1;
    }
    return -1;
}

int named_open(const std::string& path) {
    for (int attempt = 0; attempt < 1000; ++attempt) {
        int fd = open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) return -1;
        if (!owned_by_me(fd)) { close(fd); errno = EACCES; return -1; }
        if (!ofd_lock(fd, F_RDLCK, true)) { close(fd); return -1; }
        if (!still_named(fd, path)) { close(fd); continue; }
        if (!others_hold(fd)) {
            // Left behind by a holder that crashed: no such object.
            named_close(fd, path);
            errno = ENOENT;
            return -1;
        }
        return fd;
    }
    return -1;
}

void named_close(int fd, const std::string& path) {
    // The last holder removes the name; a holder that is not last just lets go.
    if (ofd_lock(fd, F_WRLCK, false) && still_named(fd, path)) unlink(path.c_str());
    close(fd);
}

// ---- file mappings --------------------------------------------------------------------------------

// Once it has a view, a block is held through that view: the mapping keeps the locked file
// description open, and no descriptor stays open per block (a thousand threads in calls would need a
// thousand). The protocol code unmaps its views before it closes a block.
struct Mapping {
    int fd;  // -1 once a view holds the file description
    std::string path;
    bool writable;
    size_t size;
    dev_t dev;
    ino_t ino;
    int views;
};

static Mapping* make_mapping(int fd, std::string path, bool writable) {
    struct stat st;
    if (fstat(fd, &st) != 0) { named_close(fd, path); return nullptr; }
    Mapping* m = new (std::nothrow)
        Mapping{fd, std::move(path), writable, static_cast<size_t>(st.st_size), st.st_dev, st.st_ino, 0};
    if (!m) named_close(fd, path);
    return m;
}

// A new descriptor of the block's own file, while its name still leads there; -1 otherwise.
static int reopen(const Mapping* m) {
    int fd = open(m->path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    struct stat st;
    if (fd >= 0 && (fstat(fd, &st) != 0 || st.st_dev != m->dev || st.st_ino != m->ino)) {
        close(fd);
        fd = -1;
    }
    return fd;
}

Mapping* create_mapping(const char* name, uint32_t size, bool* existed) {
    std::string path;
    int fd;
    if (!object_path('m', name, &path) || size == 0) return nullptr;
    int r = named_create(path, size, &fd);
    if (r < 0) return nullptr;
    if (existed) *existed = r == 1;
    return make_mapping(fd, std::move(path), true);
}

Mapping* open_mapping(const char* name, bool writable) {
    std::string path;
    if (!object_path('m', name, &path)) return nullptr;
    int fd = named_open(path);
    if (fd < 0) return nullptr;
    return make_mapping(fd, std::move(path), writable);
}

void* map_view(Mapping* m, bool writable) {
    if (!m || (writable && !m->writable) || m->size == 0) return nullptr;
    const bool first = m->fd >= 0;
    const int fd = first ? m->fd : reopen(m);
    if (fd < 0) return nullptr;
    void* p = mmap(nullptr, m->size, PROT_READ | (writable ? PROT_WRITE : 0), MAP_SHARED | MAP_POPULATE, fd, 0);
    if (first && p == MAP_FAILED) return nullptr;  // still held through the descriptor
    close(fd);
    if (first) m->fd = -1;  // the view keeps the locked description from here on
    if (p == MAP_FAILED) return nullptr;
    ++m->views;
    return p;
}

size_t mapping_size(const Mapping* m) { return m ? m->size : 0; }

void unmap_view(Mapping* m, void* view) {
    if (!m || !view) return;
    munmap(view, m->size);
    --m->views;
}

void close_mapping(Mapping* m) {
    if (!m) return;
    if (m->fd >= 0) {
        named_close(m->fd, m->path);
    } else if (m->views == 0) {
        // Held no more since its last view went: the name goes unless some other process holds it.
        const int fd = reopen(m);
        if (fd >= 0) named_close(fd, m->path);
    }  // else the views still hold it; the name is left to a sweep once they are gone
    delete m;
}

// ---- manual-reset event: a 32-bit futex word in a named block ---------------------------------------

struct Event {
    int fd;
    std::string path;
    uint32_t* word;
};

static Event* make_event(int fd, std::string path) {
    void* p = mmap(nullptr, sizeof(uint32_t), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) { named_close(fd, path); return nullptr; }
    Event* e = new (std::nothrow) Event{fd, std::move(path), static_cast<uint32_t*>(p)};
    if (!e) { munmap(p, sizeof(uint32_t)); named_close(fd, path); }
    return e;
}

Event* create_event(const char* name, bool* existed) {
    std::string path;
    int fd;
    if (!object_path('e', name, &path)) return nullptr;
    int r = named_create(path, sizeof(uint32_t), &fd);
    if (r < 0) return nullptr;
    if (existed) *existed = r == 1;
    return make_event(fd, std::move(path));
}

Event* open_event(const char* name) {
    std::string path;
    if (!object_path('e', name, &path)) return nullptr;
    int fd = named_open(path);
    if (fd < 0) return nullptr;
    return make_event(fd, std::move(path));
}

static long futex(uint32_t* word, int op, uint32_t val, const timespec* ts) {
    return syscall(SYS_futex, word, op, val, ts, nullptr, 0);
}

bool set_event(Event* e) {
    if (!e) return false;
    __atomic_store_n(e->word, 1u, __ATOMIC_SEQ_CST);
    futex(e->word, FUTEX_WAKE, INT_MAX, nullptr);  // shared futex: waiters in other processes
    return true;
}

bool reset_event(Event* e) {
    if (!e) return false;
    __atomic_store_n(e->word, 0u, __ATOMIC_SEQ_CST);
    return true;
}

int64_t mono_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

Wait wait_event(Event* e, uint32_t timeout_ms) {
    if (!e) return Wait::failed;
    const int64_t deadline = mono_ms() + timeout_ms;
    while (__atomic_load_n(e->word, __ATOMIC_SEQ_CST) == 0) {
        int64_t left = deadline - mono_ms();
        if (left <= 0) return Wait::timeout;
        timespec ts{static_cast<time_t>(left / 1000), static_cast<long>(left % 1000) * 1000000L};
        if (futex(e->word, FUTEX_WAIT, 0, &ts) != 0 && errno != EAGAIN && errno != EINTR &&
            errno != ETIMEDOUT)
            return Wait::failed;
    }
    return Wait::signalled;
}

void close_event(Event* e) {
    if (!e) return;
    munmap(e->word, sizeof(uint32_t));
    named_close(e->fd, e->path);
    delete e;
}

// ---- named mutex: nobody waits on it, only its existence tells -------------------------------------

struct NamedMutex {
    int fd;
    std::string path;
};

NamedMutex* create_named_mutex(const char* name, bool* existed) {
    std::string path;
    int fd;
    if (!object_path('x', name, &path)) return nullptr;
    int r = named_create(path, 0, &fd);
    if (r < 0) return nullptr;
    if (existed) *existed = r == 1;
    NamedMutex* m = new (std::nothrow) NamedMutex{fd, path};
    if (!m) named_close(fd, path);
    return m;
}

void close_named_mutex(NamedMutex* m) {
    if (!m) return;
    named_close(m->fd, m->path);
    delete m;
}

// ---- threads -----------------------------------------------------------------------------------

namespace {
struct ThreadStart {
    void (*body)(void*);
    void* arg;
};
void* thread_main(void* p) {
    ThreadStart s = *static_cast<ThreadStart*>(p);
    delete static_cast<ThreadStart*>(p);
    s.body(s.arg);
    return nullptr;
}
}  // namespace

bool start_thread(void (*body)(void*), void* arg, size_t stack_bytes) {
    ThreadStart* s = new (std::nothrow) ThreadStart{body, arg};
    if (!s) return false;
    pthread_attr_t a;
    pthread_attr_init(&a);
    pthread_attr_setdetachstate(&a, PTHREAD_CREATE_DETACHED);
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    size_t bytes = stack_bytes < static_cast<size_t>(PTHREAD_STACK_MIN) ? PTHREAD_STACK_MIN : stack_bytes;
    bytes = (bytes + page - 1) / page * page;
    pthread_attr_setstacksize(&a, bytes);
    pthread_t t;
    const bool ok = pthread_create(&t, &a, thread_main, s) == 0;
    pthread_attr_destroy(&a);
    if (!ok) delete s;
    return ok;
}

// ---- libraries ---------------------------------------------------------------------------------

void* load_library(const char* path) { return path ? dlopen(path, RTLD_NOW | RTLD_LOCAL) : nullptr; }
void* get_proc_address(void* lib, const char* name) { return lib ? dlsym(lib, name) : nullptr; }
void free_library(void* lib) {
    if (lib) dlclose(lib);
}

}  // namespace platform
}  // namespace talvex
