// Tests of the platform layer and of the client routines against the real 32-bit host and the sample
// plug-ins. One case per process (one host serves one client process): `bridge_test CASE`, exit status
// 0 when it passed; `bridge_test --list` names the cases. The host and plug-ins are taken from the
// directory of this program unless BRIDGE_HOST, BRIDGE_PLUGIN and BRIDGE_NOEXPORT name them. Built
// for both layers; the few cases that only one of them has are built there alone.
#ifdef _WIN32
#include <windows.h>
#else
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bridge/client.h"
#ifndef _WIN32
#include "bridge/platform/posix_named.h"
#endif

using namespace talvex;
using namespace talvex::bridge;
using namespace talvex::platform;

namespace {

int failures = 0;
std::map<std::string, void (*)()>& cases() {
    static std::map<std::string, void (*)()> m;
    return m;
}
struct Register {
    Register(const char* n, void (*f)()) { cases()[n] = f; }
};
#define CASE(name)                              \
    void case_##name();                         \
    Register reg_##name(#name, case_##name);    \
    void case_##name()
#define CHECK(c)                                                                   \
    do {                                                                           \
        if (!(c)) {                                                                \
            std::fprintf(stderr, "%s:%d: failed: %s\n", __FILE__, __LINE__, #c);   \
            ++failures;                                                            \
        }                                                                          \
    } while (0)
#define CHECK_EQ(a, b)                                                                               \
    do {                                                                                             \
        long long va_ = static_cast<long long>(a), vb_ = static_cast<long long>(b);                  \
        if (va_ != vb_) {                                                                            \
            std::fprintf(stderr, "%s:%d: failed: %s == %s (%lld != %lld)\n", __FILE__, __LINE__, #a, \
                         #b, va_, vb_);                                                              \
            ++failures;                                                                              \
        }                                                                                            \
    } while (0)

double seconds_since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}
auto now() { return std::chrono::steady_clock::now(); }

// ---- what differs between the platforms -------------------------------------------------------------
#ifdef _WIN32
const char* const plugin_suffix = ".dll";
const char* const missing_plugin = "C:\\nonexistent\\plugin.dll";
// A 64-bit library, which the 32-bit host cannot load (sysnative: not redirected to the 32-bit one).
const char* const wide_library = "C:\\windows\\sysnative\\kernel32.dll";
const char* const bad_name = "bad\\name";  // a backslash names a namespace that does not exist
const char sep = '\\';

std::string self_path() {
    char buf[MAX_PATH * 4];
    DWORD n = GetModuleFileNameA(nullptr, buf, sizeof buf);
    return std::string(buf, n < sizeof buf ? n : 0);
}

// The host's main thread is alive.
bool host_alive(uint32_t host_tid) {
    HANDLE h = OpenThread(SYNCHRONIZE, FALSE, host_tid);
    if (!h) return false;
    const bool alive = WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
    CloseHandle(h);
    return alive;
}

void kill_host(uint32_t host_tid) {
    HANDLE t = OpenThread(THREAD_QUERY_LIMITED_INFORMATION, FALSE, host_tid);
    if (!t) return;
    HANDLE p = OpenProcess(PROCESS_TERMINATE, FALSE, GetProcessIdOfThread(t));
    CloseHandle(t);
    if (!p) return;
    TerminateProcess(p, 9);
    CloseHandle(p);
}

[[noreturn]] void die_now() {
    TerminateProcess(GetCurrentProcess(), 9);
    std::abort();
}

// The host's console texts are GBK bytes on Windows, its standard output in text mode (\r\n).
std::string console_bytes(const std::string& text) {
    std::string utf8;
    for (char ch : text) utf8 += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
    std::wstring w(utf8.size() + 1, L'\0');
    int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &w[0], static_cast<int>(w.size()));
    std::string out(utf8.size() * 2 + 1, '\0');
    int m = WideCharToMultiByte(936, 0, w.data(), n, &out[0], static_cast<int>(out.size()), nullptr, nullptr);
    out.resize(m > 0 ? m : 0);
    return out;
}
#else
const char* const plugin_suffix = ".so";
const char* const missing_plugin = "/nonexistent/plugin.so";
const char* const wide_library = "/lib/x86_64-linux-gnu/libc.so.6";  // a 64-bit library
const char* const bad_name = "bad/name";
const char sep = '/';

std::string self_path() {
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    buf[n > 0 ? n : 0] = 0;
    return buf;
}

// On Linux the host's main thread id is its process id.
bool host_alive(uint32_t pid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%u/stat", pid);
    std::ifstream f(path);
    std::string s;
    if (!std::getline(f, s)) return false;
    size_t p = s.rfind(')');
    return p != std::string::npos && p + 2 < s.size() && s[p + 2] != 'Z' && s[p + 2] != 'X';
}

void kill_host(uint32_t host_tid) { kill(static_cast<pid_t>(host_tid), SIGKILL); }

[[noreturn]] void die_now() {
    kill(getpid(), SIGKILL);
    std::abort();
}

std::string console_bytes(const std::string& utf8) { return utf8; }
#endif

// The size that a block found existing reports: its own on POSIX, whole pages on Windows.
size_t existing_size(size_t bytes) {
#ifdef _WIN32
    SYSTEM_INFO si;
    GetSystemInfo(&si);
    return (bytes + si.dwPageSize - 1) / si.dwPageSize * si.dwPageSize;
#else
    return bytes;
#endif
}

std::string self_dir() {
    std::string s = self_path();
    return s.substr(0, s.rfind(sep));
}
std::string artefact(const char* env, const std::string& file) {
    const char* e = std::getenv(env);
    return e && *e ? e : self_dir() + sep + file;
}
std::string host_exe() { return artefact("BRIDGE_HOST", "quillard.exe"); }
std::string plugin() { return artefact("BRIDGE_PLUGIN", std::string("sample_plugin") + plugin_suffix); }
std::string noexport() { return artefact("BRIDGE_NOEXPORT", std::string("sample_plugin_noexport") + plugin_suffix); }

uint32_t start_host() {
    StartCode code = start_srv_process(host_exe().c_str());
    CHECK_EQ(code, 0);
    Code err = static_cast<Code>(-1);
    uint32_t tid = get_srv_main_tid(&err);
    CHECK_EQ(err, 0);
    CHECK(tid != 0);
    return tid;
}

struct Call {
    std::vector<float> a, b, c, out;
    Code err = static_cast<Code>(-1);
    bool ok = false;
    explicit Call(int n) : a(n), b(n), c(n), out(n, -1.0f) {
        for (int i = 0; i < n; ++i) { a[i] = i + 0.5f; b[i] = 10.0f * i; c[i] = 100.0f; }
    }
    bool run(uint16_t slot, uint16_t funcno, uint32_t tid, int n = -1) {
        if (n < 0) n = static_cast<int>(a.size());
        ok = srv_call_func(slot, funcno, n, {a.data(), (int64_t)a.size()}, {b.data(), (int64_t)b.size()},
                           {c.data(), (int64_t)c.size()}, out.data(), (int64_t)out.size(), &err, tid);
        return ok;
    }
};

// Seconds until the host is gone (its public-id block closed), or -1 past `limit`.
double wait_host_gone(double limit) {
    auto t = now();
    while (seconds_since(t) < limit) {
        Code err;
        get_srv_main_tid(&err);
        if (err == Code::open_failed) return seconds_since(t);
        sleep_ms(50);
    }
    return -1;
}

// ---- layer, in one process -------------------------------------------------------------------------

// A name of this run's own: runs of this program (one per build) may overlap and share the
// namespace of named objects.
std::string own_name(const char* base) { return std::string(base) + "_" + std::to_string(current_process_id()); }

CASE(layer_mapping) {
    bool existed = true;
    Mapping* a = create_mapping(own_name("tvxtest_map").c_str(), 100, &existed);
    CHECK(a && !existed);
    CHECK_EQ(mapping_size(a), 100);
    char* va = static_cast<char*>(map_view(a, true));
    CHECK(va && va[0] == 0 && va[99] == 0);
    std::strcpy(va, "hello");
    Mapping* b = create_mapping(own_name("tvxtest_map").c_str(), 400, &existed);  // the existing block, with its size
    CHECK(b && existed);
#ifdef _WIN32
    CHECK_EQ(mapping_size(b), 0);  // known once it is mapped
#endif
    void* vb = map_view(b, true);
    CHECK(vb != nullptr);
    CHECK_EQ(mapping_size(b), existing_size(100));
    unmap_view(b, vb);
    Mapping* r = open_mapping(own_name("tvxtest_map").c_str(), false);
    CHECK(r != nullptr);
    CHECK(map_view(r, true) == nullptr);  // opened for reading
    char* vr = static_cast<char*>(map_view(r, false));
    CHECK(vr && std::strcmp(vr, "hello") == 0);
    unmap_view(r, vr);
    CHECK(open_mapping(own_name("tvxtest_none").c_str(), false) == nullptr);
    CHECK(create_mapping(bad_name, 4, nullptr) == nullptr);
    unmap_view(a, va);
    close_mapping(a);
    close_mapping(b);
    close_mapping(r);
    CHECK(open_mapping(own_name("tvxtest_map").c_str(), false) == nullptr);  // the last holder took the name with it
    Mapping* c = create_mapping(own_name("tvxtest_map").c_str(), 8, &existed);
    CHECK(c && !existed && mapping_size(c) == 8);
    close_mapping(c);
}

#ifndef _WIN32
CASE(layer_stale_objects) {
    // A holder that dies without closing leaves files that are not taken for live objects.
    const std::string map = own_name("tvxtest_stale"), ev = own_name("tvxtest_stale_ev"),
                      mx = own_name("tvxtest_stale_mx");  // the parent's names, in the child too
    int pipefd[2];
    CHECK(pipe(pipefd) == 0);
    pid_t child = fork();
    if (child == 0) {
        Mapping* m = create_mapping(map.c_str(), 16, nullptr);
        std::memset(map_view(m, true), 0x5a, 16);
        create_event(ev.c_str(), nullptr);
        create_named_mutex(mx.c_str(), nullptr);
        ensure_thread_queue();
        uint32_t tid = current_thread_id();
        if (write(pipefd[1], &tid, sizeof tid) != sizeof tid) _exit(1);
        pause();
        _exit(0);
    }
    uint32_t child_tid = 0;
    CHECK(read(pipefd[0], &child_tid, sizeof child_tid) == sizeof child_tid);
    CHECK(post_thread_message(child_tid, 0x500, 1, 2));  // live
    Mapping* live = open_mapping(map.c_str(), false);
    CHECK(live != nullptr);
    close_mapping(live);
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    CHECK(open_mapping(map.c_str(), false) == nullptr);
    CHECK(open_event(ev.c_str()) == nullptr);
    CHECK(!post_thread_message(child_tid, 0x500, 1, 2));
    // The sweep removes what the dead holder left, its message queue included. A sweep of
    // another process may be first, and while it holds a file's lock ours passes that file by:
    // sweep again until both are gone, for at most two seconds.
    std::string qfile = queue_path(child_tid), mfile;
    object_path('x', mx.c_str(), &mfile);
    bool swept = false;
    for (int turn = 0; turn < 100 && !swept; ++turn) {
        if (turn) sleep_ms(20);
        sweep_stale(true);
        swept = access(qfile.c_str(), F_OK) != 0 && access(mfile.c_str(), F_OK) != 0;
    }
    CHECK(swept);
    bool existed = true;
    Mapping* m = create_mapping(map.c_str(), 16, &existed);
    CHECK(m && !existed);
    const char* v = static_cast<const char*>(map_view(m, false));
    CHECK(v && v[0] == 0 && v[15] == 0);  // renewed, not the dead holder's bytes
    existed = true;
    CHECK(create_named_mutex(mx.c_str(), &existed) && !existed);
    existed = true;
    CHECK(create_event(ev.c_str(), &existed) && !existed);
}

CASE(layer_foreign_owner) {
    // An object file of another user (or readable by others) is refused, never shared.
    std::string path = "/dev/shm/tvx-" + std::to_string(geteuid()) + "-m-" + own_name("tvxtest_foreign");
    unlink(path.c_str());
    FILE* f = std::fopen(path.c_str(), "w");
    CHECK(f != nullptr);
    std::fclose(f);
    chmod(path.c_str(), 0644);
    CHECK(create_mapping(own_name("tvxtest_foreign").c_str(), 4, nullptr) == nullptr);
    CHECK(open_mapping(own_name("tvxtest_foreign").c_str(), false) == nullptr);
    if (geteuid() == 0) {
        chmod(path.c_str(), 0600);
        CHECK(chown(path.c_str(), 65534, 65534) == 0);
        CHECK(create_mapping(own_name("tvxtest_foreign").c_str(), 4, nullptr) == nullptr);
        CHECK(open_mapping(own_name("tvxtest_foreign").c_str(), false) == nullptr);
    }
    unlink(path.c_str());
}
#endif

CASE(layer_event_and_mutex) {
    bool existed = true;
    Event* e = create_event(own_name("tvxtest_ev").c_str(), &existed);
    CHECK(e && !existed);
    Event* e2 = create_event(own_name("tvxtest_ev").c_str(), &existed);
    CHECK(e2 && existed);
    Event* o = open_event(own_name("tvxtest_ev").c_str());
    CHECK(o != nullptr);
    CHECK(open_event(own_name("tvxtest_ev_none").c_str()) == nullptr);
    auto t = now();
    CHECK(wait_event(o, 100) == Wait::timeout);
    CHECK(seconds_since(t) >= 0.09);
    std::thread setter([&] { sleep_ms(100); set_event(e); });
    CHECK(wait_event(o, 5000) == Wait::signalled);
    setter.join();
    CHECK(wait_event(e2, 0) == Wait::signalled);  // manual reset: stays set
    reset_event(e2);
    CHECK(wait_event(o, 20) == Wait::timeout);
    close_event(e);
    close_event(e2);
    close_event(o);

    NamedMutex* m1 = create_named_mutex(own_name("tvxtest_mx").c_str(), &existed);
    CHECK(m1 && !existed);
    NamedMutex* m2 = create_named_mutex(own_name("tvxtest_mx").c_str(), &existed);
    CHECK(m2 && existed);
    close_named_mutex(m2);
    close_named_mutex(m1);
    CHECK(create_named_mutex(own_name("tvxtest_mx").c_str(), &existed) && !existed);
}

CASE(layer_queues_and_timers) {
    std::atomic<uint32_t> receiver{0};
    std::vector<Message> got;
    std::thread r([&] {
        ensure_thread_queue();
        receiver = current_thread_id();
        Message m;
        while (get_message(&m) > 0) got.push_back(m);
        got.push_back(m);
    });
    while (!receiver) sleep_ms(1);
    CHECK(post_thread_message(receiver, 0x401, UINT64_C(0x100000007), UINT64_C(0xFFFFFFFF00000001)));
    CHECK(post_thread_message(receiver, 0x404, 0, 5));
    CHECK(post_thread_message(receiver, msg_quit, 0, 0));
    r.join();
    CHECK_EQ(got.size(), 3);
    if (got.size() == 3) {
        CHECK_EQ(got[0].message, 0x401);
        CHECK(got[0].wparam == static_cast<uintptr_t>(UINT64_C(0x100000007)));
        CHECK(got[0].lparam == static_cast<uintptr_t>(UINT64_C(0xFFFFFFFF00000001)));
        CHECK_EQ(got[1].lparam, 5);
        CHECK_EQ(got[2].message, msg_quit);
    }
    CHECK(!post_thread_message(receiver, 0x404, 0, 0));  // that thread has ended

    uint32_t no_queue = 0;
    std::atomic<bool> done{false};
    std::thread idle([&] { no_queue = current_thread_id(); while (!done) sleep_ms(1); });
    while (!no_queue) sleep_ms(1);
    CHECK(!post_thread_message(no_queue, 0x404, 0, 0));  // alive, but it has no queue
    done = true;
    idle.join();
    CHECK(!post_thread_message(0, 0x404, 0, 0));

    // A due timer yields msg_timer with its id; a posted message comes first.
    uintptr_t id = set_timer(50);
    CHECK(id != 0);
    auto t = now();
    Message m;
    CHECK(get_message(&m) == 1);
    CHECK(m.message == msg_timer && m.wparam == id);
    CHECK(seconds_since(t) >= 0.045 && seconds_since(t) < 1.0);
    sleep_ms(60);
    CHECK(post_thread_message(current_thread_id(), 0x777, 1, 2));
    CHECK(get_message(&m) == 1 && m.message == 0x777);
    CHECK(get_message(&m) == 1 && m.message == msg_timer);
    CHECK(kill_timer(id));
    CHECK(!kill_timer(id));
    CHECK(!peek_message(&m));
    CHECK(post_thread_message(current_thread_id(), 0x778, 0, 0));
    CHECK(peek_message(&m) && m.message == 0x778);
    // wait_thread_message: its own timer ends it with false; another timer's message is true.
    uintptr_t other = set_timer(20);
    CHECK(wait_thread_message(&m));
    CHECK(m.message == msg_timer && m.wparam == other);
    kill_timer(other);
}

#ifndef _WIN32
// A queue holds ring_capacity records. A post to a live full queue waits for room, or says full when
// it may not wait that long; a post to a thread that has ended, or ends meanwhile, says gone.
CASE(layer_queue_full) {
    std::atomic<uint32_t> owner{0};
    std::atomic<bool> drain{false};
    std::vector<uint64_t> got;
    std::thread r([&] {
        ensure_thread_queue();
        owner = current_thread_id();
        while (!drain) sleep_ms(1);
        Message m;
        while (get_message(&m) > 0) got.push_back(m.wparam);
    });
    while (!owner) sleep_ms(1);
    for (uint32_t i = 0; i < ring_capacity; ++i) CHECK(post_thread_message_waiting(owner, 0x500, i, 0, 0) == Posted::ok);
    CHECK(post_thread_message_waiting(owner, 0x500, 999, 0, 0) == Posted::full);
    CHECK(!post_thread_message(owner, 0x500, 999, 0));
    auto t = now();
    CHECK(post_thread_message_waiting(owner, 0x500, 999, 0, 100) == Posted::full);
    CHECK(seconds_since(t) >= 0.09);
    std::thread opener([&] { sleep_ms(200); drain = true; });
    t = now();
    CHECK(post_thread_message_waiting(owner, 0x500, ring_capacity, 0, 5000) == Posted::ok);
    const double waited = seconds_since(t);
    CHECK(waited > 0.15 && waited < 2.0);
    opener.join();
    CHECK(post_thread_message_waiting(owner, msg_quit, 0, 0, 5000) == Posted::ok);
    r.join();
    CHECK_EQ(got.size(), ring_capacity + 1);  // in order, none lost, none twice
    for (size_t i = 0; i < got.size(); ++i) CHECK_EQ(got[i], i);
    CHECK(post_thread_message_waiting(owner, 0x500, 0, 0, 1000) == Posted::gone);

    std::atomic<uint32_t> quitter{0};
    std::atomic<bool> leave{false};
    std::thread q([&] {
        ensure_thread_queue();
        quitter = current_thread_id();
        while (!leave) sleep_ms(1);
    });
    while (!quitter) sleep_ms(1);
    for (uint32_t i = 0; i < ring_capacity; ++i) CHECK(post_thread_message(quitter, 0x500, i, 0));
    std::thread leaver([&] { sleep_ms(200); leave = true; });
    t = now();
    CHECK(post_thread_message_waiting(quitter, 0x500, 0, 0, 5000) == Posted::gone);
    CHECK(seconds_since(t) < 1.0);  // not the whole wait
    leaver.join();
    q.join();
}

// A poster killed while it held a queue's lock leaves its thread id in the lock word: the next poster
// takes the lock over once that thread is gone, but waits for a holder that lives.
CASE(layer_queue_dead_poster) {
    ensure_thread_queue();
    const uint32_t me = current_thread_id();
    pid_t child = fork();
    if (child == 0) _exit(0);
    waitpid(child, nullptr, 0);
    int fd = open(queue_path(me).c_str(), O_RDWR);
    CHECK(fd >= 0);
    RingView ring{static_cast<char*>(mmap(nullptr, ring_file_bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0))};
    close(fd);
    __atomic_store_n(ring.word(ring_lock), static_cast<uint32_t>(child), __ATOMIC_SEQ_CST);
    auto t = now();
    CHECK(post_thread_message(me, 0x600, 7, 8));
    CHECK(seconds_since(t) < 1.0);
    Message m;
    CHECK(peek_message(&m) && m.message == 0x600 && m.wparam == 7 && m.lparam == 8);
    CHECK_EQ(__atomic_load_n(ring.word(ring_lock), __ATOMIC_SEQ_CST), 0);
    __atomic_store_n(ring.word(ring_lock), static_cast<uint32_t>(getpid()), __ATOMIC_SEQ_CST);  // alive
    t = now();
    CHECK(post_thread_message_waiting(me, 0x600, 0, 0, 100) == Posted::full);
    CHECK(seconds_since(t) >= 0.09);
    __atomic_store_n(ring.word(ring_lock), 0u, __ATOMIC_SEQ_CST);
    CHECK(post_thread_message(me, 0x600, 0, 0));
    munmap(ring.base, ring_file_bytes);
}

// Sweeps of other processes run at any time: a queue being made is never taken for a stale one.
CASE(layer_queue_made_under_sweeps) {
    std::atomic<bool> stop{false};
    std::thread sweeper([&] {
        while (!stop) sweep_stale(true);
    });
    std::atomic<int> failed{0};
    for (int round = 0; round < 10; ++round) {
        std::vector<std::thread> ts;
        for (int i = 0; i < 50; ++i)
            ts.emplace_back([&] {
                if (!ensure_thread_queue() || !post_thread_message(current_thread_id(), 0x500, 0, 0)) ++failed;
            });
        for (auto& t : ts) t.join();
    }
    stop = true;
    sweeper.join();
    CHECK_EQ(failed.load(), 0);
}

// On a loaded machine a sweep may hold the file under a thread's name for long (it is not scheduled):
// the queue is made once the sweep is done, it is not given up after a few quick tries.
CASE(layer_queue_made_after_slow_sweep) {
    bool locked = false, made = false, posted = false;
    std::thread t([&] {
        const std::string path = queue_path(current_thread_id());
        // The leftover of an ended thread with this id, which a sweep has locked and removes late.
        int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
        locked = fd >= 0 && ofd_lock(fd, F_WRLCK, false);
        std::thread sweep([&] {
            sleep_ms(300);
            unlink(path.c_str());
            close(fd);
        });
        made = ensure_thread_queue();
        posted = made && post_thread_message(current_thread_id(), 0x500, 0, 0);
        sweep.join();
    });
    t.join();
    CHECK(locked);
    CHECK(made);
    CHECK(posted);
}

// A sweep that opened a thread's file before the thread ended gets its lock afterwards, for a moment:
// that is no owner. A post to the ended thread fails, also through the cache of recent targets,
// instead of going into the dead ring.
CASE(layer_post_to_ended_under_sweep) {
    uint32_t tid = 0;
    int fd = -1;
    std::thread t([&] {
        ensure_thread_queue();
        tid = current_thread_id();
        fd = open(queue_path(tid).c_str(), O_RDWR);
        post_thread_message(tid, 0x500, 0, 0);  // now a cached target
    });
    t.join();
    CHECK(fd >= 0 && ofd_lock(fd, F_WRLCK, false));
    CHECK(!post_thread_message(tid, 0x500, 0, 0));
    close(fd);
}

int open_descriptors() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (readdir(d)) ++n;
        closedir(d);
    }
    return n;
}

// The queue file as the other side reads it: fixed-width header words and records at fixed offsets
// (the 32-bit host is built from the same layout; bind_codes reads its main thread's header). Neither
// a queue nor a mapped block keeps a descriptor open, so threads do not use up the process's limit.
CASE(layer_queue_layout) {
    ensure_thread_queue();
    const uint32_t me = current_thread_id();
    int fd = open(queue_path(me).c_str(), O_RDONLY);
    struct stat st;
    CHECK(fd >= 0 && fstat(fd, &st) == 0);
    CHECK_EQ(st.st_size, ring_file_bytes);
    CHECK_EQ(st.st_mode & 0777, 0600);
    uint32_t words[9];
    CHECK(pread(fd, words, sizeof words, 0) == sizeof words);
    CHECK_EQ(words[0], 0x51585654);
    CHECK_EQ(words[1], 128);
    CHECK_EQ(words[2], me);
    const uint32_t tail = words[ring_tail / 4];
    CHECK(post_thread_message(me, 0x401, UINT64_C(0x100000007), UINT64_C(0xFFFFFFFF00000001)));
    unsigned char rec[24];
    CHECK(pread(fd, rec, sizeof rec, static_cast<off_t>(64 + 24 * (tail % 128))) == sizeof rec);
    const unsigned char expect[24] = {0x01, 0x04, 0, 0, 0, 0, 0, 0, 0x07, 0, 0, 0, 0x01, 0, 0, 0,
                                      0x01, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
    CHECK(std::memcmp(rec, expect, sizeof rec) == 0);
    close(fd);
    Message m;
    while (peek_message(&m)) {}

    const int before = open_descriptors();
    constexpr int threads = 200;
    const std::string prefix = "tvxtest_fd_" + std::to_string(current_process_id()) + "_";  // runs may overlap
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> ts;
    for (int i = 0; i < threads; ++i)
        ts.emplace_back([&, i] {
            ensure_thread_queue();
            Mapping* b = create_mapping((prefix + std::to_string(i)).c_str(), 64, nullptr);
            void* v = map_view(b, true);
            ++ready;
            while (!go) sleep_ms(1);
            post_thread_message(me, 0x402, 0, 0);
            unmap_view(b, v);
            close_mapping(b);
        });
    while (ready < threads) sleep_ms(1);
    CHECK(open_descriptors() - before < 10);
    // Each block is still held by its view alone: live for others, and removed by its last holder.
    const std::string seventh = prefix + "7";
    Mapping* live = open_mapping(seventh.c_str(), false);
    CHECK(live != nullptr);
    close_mapping(live);
    go = true;
    for (auto& t : ts) t.join();
    CHECK(open_mapping(seventh.c_str(), false) == nullptr);
    std::string path;
    object_path('m', seventh.c_str(), &path);
    CHECK(access(path.c_str(), F_OK) != 0);
}
#endif

// ---- host program ---------------------------------------------------------------------------------

int run_host(const char* args, int* code, bool null_std = true) {
    std::string cl = "\"" + host_exe() + "\"" + args;
    Process* p = start_process(host_exe().c_str(), cl.c_str(), null_std);
    if (!p) return -1;
    bool ended = wait_process(p, 10000, code);
    if (!ended) terminate_process(p, 0);
    close_process(p);
    return ended ? 0 : -1;
}

CASE(host_exit_codes) {
    int code = -1;
    CHECK(run_host("", &code) == 0);
    CHECK_EQ(code, 1);
    CHECK(run_host(" 999999999", &code) == 0);  // no ready event for that client
    CHECK_EQ(code, 2);
    // A second host for the same client sets the ready event and exits with 3; the first goes on.
    uint32_t tid = start_host();
    char ev[64];
    std::snprintf(ev, sizeof ev, ready_event_name, (int)current_process_id());
    Event* e = open_event(ev);  // the first host still holds it
    CHECK(e != nullptr);
    reset_event(e);
    CHECK(run_host((" " + std::to_string(current_process_id())).c_str(), &code) == 0);
    CHECK_EQ(code, 3);
    CHECK(wait_event(e, 0) == Wait::signalled);
    close_event(e);
    Code err;
    CHECK_EQ(get_srv_main_tid(&err), tid);
    // A start while the host runs returns at once and leaves it in place.
    auto t = now();
    CHECK_EQ(start_srv_process(host_exe().c_str()), 0);
    CHECK(seconds_since(t) < 3.0);
    CHECK_EQ(get_srv_main_tid(&err), tid);
    CHECK(host_alive(tid));
}

// Runs the host with `args`, its standard output into `out_file`; its exit code, -1 on failure.
#ifdef _WIN32
int run_host_output(const std::string& args, const std::string& out_file) {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE f = CreateFileA(out_file.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &sa, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return -1;
    STARTUPINFOA si;
    std::memset(&si, 0, sizeof si);
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = f;
    si.hStdError = f;
    std::string cl = "\"" + host_exe() + "\"" + args;
    PROCESS_INFORMATION pi;
    int code = -1;
    if (CreateProcessA(host_exe().c_str(), &cl[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
        DWORD c = 0;
        if (WaitForSingleObject(pi.hProcess, 20000) == WAIT_OBJECT_0 && GetExitCodeProcess(pi.hProcess, &c))
            code = static_cast<int>(c);
        else
            TerminateProcess(pi.hProcess, 1);
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
    }
    CloseHandle(f);
    return code;
}
#else
int run_host_output(const std::string& args, const std::string& out_file) {
    std::string cmd = "\"" + host_exe() + "\"" + args + " > " + out_file;
    int rc = std::system(cmd.c_str());
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}
#endif

CASE(host_console_texts) {
    // Started by hand with its output kept: the start-up and end texts.
    std::string ev = "__vantrel_pid_" + std::to_string(current_process_id());
    Event* e = create_event(ev.c_str(), nullptr);
    std::string out = self_dir() + sep + "tvxtest_host_out_" + std::to_string(current_process_id());
    auto t = now();
    CHECK_EQ(run_host_output(" " + std::to_string(current_process_id()), out), 0);
    CHECK(seconds_since(t) > 4.0 && seconds_since(t) < 8.0);  // no call: ends at its first sweep
    CHECK(wait_event(e, 0) == Wait::signalled);
    std::string text;
    {
        std::ifstream f(out, std::ios::binary);
        text.assign((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    }
    std::remove(out.c_str());
    std::string name = "Global__tdxdll_srv_pubid_" + std::to_string(current_process_id());
    const std::string ready = console_bytes("[服务端消息]共享内存已经初始化完毕！公共共享内存name=" + name + ",本端线程id：");
    const std::string path_done = console_bytes("初始化dll路径传递内存成功\n");
    const std::string end = console_bytes("系统资源释放完毕！\n");
    CHECK(text.find(ready) == 0);
    CHECK(text.find(path_done) != std::string::npos);
    CHECK(text.size() > end.size() && text.substr(text.size() - end.size()) == end);
    if (failures) std::fprintf(stderr, "host output: %s\n", text.c_str());
    close_event(e);
}

CASE(no_host) {
    Code err = static_cast<Code>(-1);
    CHECK_EQ(get_srv_main_tid(&err), 0);
    CHECK_EQ(err, 1);
    CHECK(!srv_bind_dll(1, plugin().c_str(), &err, 0));
    CHECK_EQ(err, 1);
    Call c(3);
    CHECK(!c.run(1, 1, 0));
    CHECK_EQ(c.err, 3);
    CHECK_EQ(start_srv_process("/nonexistent/quillard.exe"), 1);
}

CASE(bind_codes) {
    uint32_t tid = start_host();
    Code err = static_cast<Code>(-1);
    CHECK(srv_bind_dll(1, plugin().c_str(), &err, tid));
    CHECK_EQ(err, 0);
    CHECK(!srv_bind_dll(1, plugin().c_str(), &err, tid));
    CHECK_EQ(err, 11);
    CHECK(!srv_bind_dll(2, missing_plugin, &err, tid));
    CHECK_EQ(err, 12);
    CHECK(!srv_bind_dll(3, noexport().c_str(), &err, tid));
    CHECK_EQ(err, 13);
    CHECK(!srv_bind_dll(4, wide_library, &err, tid));
    CHECK_EQ(err, 12);
    for (int slot : {0, 11, -1, 256, 0x101}) {  // outside 1..10: refused, the table untouched
        CHECK(!srv_bind_dll(slot, plugin().c_str(), &err, tid));
        CHECK_EQ(err, 12);
    }
    std::string long_path(2048, 'x');
    CHECK(!srv_bind_dll(5, long_path.c_str(), &err, tid));
    CHECK_EQ(err, 2);
    CHECK(srv_bind_dll(5, plugin().c_str(), &err, tid));  // nothing was posted for the long one
    // The 32-bit host sees the low 32 bits of a request's 64-bit parameters: slot 6, serial 9, our id.
    Message m;
    while (peek_message(&m)) {}
    CHECK(post_thread_message(tid, MSG_BIND, (UINT64_C(0xABCD) << 32) | slot_field(6, 9),
                              (UINT64_C(0x1234) << 32) | current_thread_id()));
    CHECK(wait_thread_message(&m));
    CHECK(m.message == MSG_REPLY && m.wparam == 9 && m.lparam == 0);  // the block still held the plug-in
    CHECK(!srv_bind_dll(6, plugin().c_str(), &err, tid));
    CHECK_EQ(err, 11);
    CHECK(!srv_bind_dll(1, plugin().c_str(), &err, tid + 1000000));  // no block of that id
    CHECK_EQ(err, 1);
#ifndef _WIN32
    // The 32-bit host set up its main thread's queue with the same header as ours.
    int fd = open(queue_path(tid).c_str(), O_RDONLY);
    uint32_t words[3] = {};
    CHECK(fd >= 0 && pread(fd, words, sizeof words, 0) == sizeof words);
    CHECK(words[0] == ring_magic_value && words[1] == ring_capacity && words[2] == tid);
    if (fd >= 0) close(fd);
#endif
}

CASE(call_codes) {
    uint32_t tid = start_host();
    Code err = static_cast<Code>(-1);
    CHECK(srv_bind_dll(1, plugin().c_str(), &err, tid));
    Call c(5);
    CHECK(c.run(1, 1, tid));
    for (int i = 0; i < 5; ++i) CHECK(c.out[i] == c.a[i] + c.b[i] + c.c[i]);
    CHECK(c.run(1, 3, tid));
    for (int i = 0; i < 5; ++i) CHECK(c.out[i] == 5000.0f + i);
    Call e(0);
    CHECK(e.run(1, 3, tid));  // n = 0: a 4-byte block, nothing copied
    CHECK_EQ(e.err, 0);
    Call big(1 << 16);
    CHECK(big.run(1, 1, tid));
    CHECK(big.out[65535] == big.a[65535] + big.b[65535] + big.c[65535]);
    CHECK(!c.run(2, 1, tid));  // never bound
    CHECK_EQ(c.err, 13);
    std::fill(c.out.begin(), c.out.end(), -7.0f);
    CHECK(!c.run(1, 99, tid));
    CHECK_EQ(c.err, 14);
    CHECK(c.out[0] == -7.0f);  // written only on success
    for (uint16_t slot : {0, 11, 255, 256}) {
        CHECK(!c.run(slot, 1, tid));
        CHECK_EQ(c.err, 13);
    }
    // Bound after this thread's worker started: not loaded in it.
    CHECK(srv_bind_dll(4, plugin().c_str(), &err, tid));
    CHECK(!c.run(4, 1, tid));
    CHECK_EQ(c.err, 13);
    // Refusals before anything is made.
    CHECK(!c.run(1, 1, tid, 6));  // arrays shorter than n
    CHECK_EQ(c.err, 1);
    Call neg(1);
    CHECK(!srv_call_func(1, 1, -5, {neg.a.data(), 1}, {neg.b.data(), 1}, {neg.c.data(), 1}, neg.out.data(), 1, &err, tid));
    CHECK_EQ(err, 1);
    CHECK(!srv_call_func(1, 1, 268435456, {neg.a.data(), INT64_MAX}, {neg.b.data(), INT64_MAX},
                         {neg.c.data(), INT64_MAX}, neg.out.data(), INT64_MAX, &err, tid));  // 16n+4 > 2^32-1
    CHECK_EQ(err, 1);
    // Function number 0 gets no reply: 5 after the 5-second wait.
    auto t = now();
    CHECK(!c.run(1, 0, tid));
    CHECK_EQ(c.err, 5);
    CHECK(seconds_since(t) > 4.8 && seconds_since(t) < 6.5);
    CHECK(c.run(1, 1, tid));  // the host is still there
}

CASE(two_threads) {
    uint32_t tid = start_host();
    Code err;
    CHECK(srv_bind_dll(1, plugin().c_str(), &err, tid));
    Call c1(4), c2(4);
    for (int i = 0; i < 4; ++i) { c1.a[i] = 800 + i; c2.a[i] = 800 + 10 * i; }
    auto t = now();
    std::thread t1([&] { c1.run(1, 4, tid); });  // each sleeps 0.8 s in its own worker
    std::thread t2([&] { c2.run(1, 4, tid); });
    t1.join();
    t2.join();
    CHECK(c1.ok && c2.ok);
    CHECK(seconds_since(t) < 1.5);  // side by side, not one after the other
    for (int i = 0; i < 4; ++i) {
        CHECK(c1.out[i] == 2 * c1.a[i]);
        CHECK(c2.out[i] == 2 * c2.a[i]);
    }
}

CASE(host_ends_without_calls) {
    start_host();
    Code err;
    CHECK(srv_bind_dll(1, plugin().c_str(), &err, get_srv_main_tid(&err)));  // binds do not keep it
    double s = wait_host_gone(10);
    CHECK(s > 4.0 && s < 6.5);
}

CASE(host_ends_after_idle_worker) {
    uint32_t tid = start_host();
    Code err;
    CHECK(srv_bind_dll(1, plugin().c_str(), &err, tid));
    Call c(2);
    CHECK(c.run(1, 1, tid));
    double s = wait_host_gone(25);
    CHECK(s > 10.0 && s < 17.5);
    CHECK(!c.run(1, 1, tid));
    CHECK_EQ(c.err, 3);
}

CASE(host_killed_mid_call) {
    uint32_t tid = start_host();
    Code err;
    CHECK(srv_bind_dll(1, plugin().c_str(), &err, tid));
    Call c(2);
    c.a[0] = 3000;
    std::thread killer([&] { sleep_ms(300); kill_host(tid); });
    auto t = now();
    CHECK(!c.run(1, 4, tid));
    killer.join();
    CHECK_EQ(c.err, 5);
    CHECK(seconds_since(t) < 1.5);  // the wait sees the host's end
    CHECK(!c.run(1, 1, tid));
    CHECK_EQ(c.err, 3);
    // A plug-in function that crashes takes the host down the same way.
    tid = start_host();
    CHECK(srv_bind_dll(1, plugin().c_str(), &err, tid));
    t = now();
    CHECK(!c.run(1, 5, tid));
    CHECK_EQ(c.err, 5);
    CHECK(seconds_since(t) < 1.5);
    CHECK(!c.run(1, 1, tid));
    CHECK_EQ(c.err, 3);
}

CASE(stale_reply) {
    uint32_t tid = start_host();
    Code err;
    CHECK(srv_bind_dll(1, plugin().c_str(), &err, tid));
    Call slow(4);
    slow.a[0] = 6500;  // longer than the reply wait
    CHECK(!slow.run(1, 4, tid));
    CHECK_EQ(slow.err, 5);
    // The host still runs the slow call on this thread's block. The next call waits for it to end
    // before it writes the block, so the slow call's output (2a) cannot land in its result: function 6
    // leaves the zero-filled output as it is.
    Call next(4);
    for (int i = 0; i < 4; ++i) next.a[i] = 7.0f + i;
    auto t = now();
    CHECK(next.run(1, 6, tid));
    CHECK(seconds_since(t) > 1.0 && seconds_since(t) < 3.5);
    for (int i = 0; i < 4; ++i) CHECK(next.out[i] == 0.0f);
    // A larger call gets a larger block.
    Call larger(8);
    CHECK(larger.run(1, 1, tid));
    for (int i = 0; i < 8; ++i) CHECK(larger.out[i] == larger.a[i] + larger.b[i] + larger.c[i]);
}

CASE(hung_call) {
    uint32_t tid = start_host();
    Code err;
    CHECK(srv_bind_dll(1, plugin().c_str(), &err, tid));
    Call hung(2);
    hung.a[0] = 40000;  // as good as never returning
    CHECK(!hung.run(1, 4, tid));
    CHECK_EQ(hung.err, 5);
    // The next call waits for the hung one within its own reply wait, and fails without touching the
    // block, which the host still holds.
    Call next(2);
    auto t = now();
    CHECK(!next.run(1, 1, tid));
    CHECK_EQ(next.err, 5);
    CHECK(seconds_since(t) > 4.8 && seconds_since(t) < 6.5);
    // Ended before a new one starts, the hung host costs nothing more: the next host serves the call.
    end_srv_process();
    CHECK(!host_alive(tid));
    tid = start_host();
    CHECK(srv_bind_dll(1, plugin().c_str(), &err, tid));
    CHECK(next.run(1, 1, tid));
    for (int i = 0; i < 2; ++i) CHECK(next.out[i] == next.a[i] + next.b[i] + next.c[i]);
}

CASE(long_call_keeps_worker) {
    // A call that runs across two sweeps: its worker is not told to quit, and a call forwarded to it
    // after the second sweep is served once the long one is done.
    const auto started = now();
    uint32_t tid = start_host();
    Code err;
    CHECK(srv_bind_dll(1, plugin().c_str(), &err, tid));
    char name[name_chars];
    std::snprintf(name, sizeof name, block_name, static_cast<int>(current_thread_id()));
    Mapping* m = create_mapping(name, static_cast<uint32_t>(call_block_bytes(2)), nullptr);
    char* view = m ? static_cast<char*>(map_view(m, true)) : nullptr;
    CHECK(view != nullptr);
    if (!view) return;
    const int32_t n = 2;
    const float a[2] = {11500.0f, 1.0f};
    std::memcpy(view, &n, 4);
    std::memcpy(view + offset_a(2), a, sizeof a);
    CHECK(post_thread_message(tid, MSG_CALL, call_wparam(4, slot_field(1, 1)), current_thread_id()));
    while (seconds_since(started) < 10.7) sleep_ms(50);  // past the sweep at 10 s
    CHECK(post_thread_message(tid, MSG_CALL, call_wparam(3, slot_field(1, 2)), current_thread_id()));
    bool first = false, second = false;
    for (int k = 0; k < 4 && !(first && second); ++k) {
        Message msg;
        if (wait_thread_message(&msg) && msg.message == MSG_REPLY && msg.lparam == 0) {
            if (msg.wparam == 1) first = true;
            if (msg.wparam == 2) second = true;
        }
    }
    CHECK(first && second);
    float out[2];
    std::memcpy(out, view + offset_out(2), sizeof out);
    CHECK(out[0] == 2000.0f && out[1] == 2001.0f);
    unmap_view(m, view);
    close_mapping(m);
}

// The child of host_ends_with_client: starts the host from a thread that ends, writes the host's
// main thread id into `file`, then dies.
[[noreturn]] void client_that_dies(const char* file) {
    uint32_t tid = 0;
    std::thread([&] {
        if (start_srv_process(host_exe().c_str()) == StartCode::ok) {
            Code err;
            tid = get_srv_main_tid(&err);
            Call c(1);
            c.run(1, 1, tid);  // a worker, so the host would outlive the sweep
        }
    }).join();
    {
        std::ofstream f(file);
        f << tid << "\n";
    }
    sleep_ms(300);
    die_now();
}

CASE(host_ends_with_client) {
    // The client process starts the host from a thread that ends, then dies: the host goes with it.
    const std::string file = self_dir() + sep + "tvxtest_client_" + std::to_string(current_process_id());
    const std::string cl = "\"" + self_path() + "\" --client-that-dies \"" + file + "\"";
    Process* child = start_process(self_path().c_str(), cl.c_str(), true);
    CHECK(child != nullptr);
    int code;
    CHECK(child && wait_process(child, 20000, &code));
    const uint32_t child_pid = process_id(child);
    close_process(child);
    uint32_t host = 0;
    {
        std::ifstream f(file);
        f >> host;
    }
    std::remove(file.c_str());
    CHECK(host != 0);
    auto t = now();
    while (host_alive(host) && seconds_since(t) < 3.0) sleep_ms(20);
    CHECK(!host_alive(host));
    CHECK(seconds_since(t) < 2.0);
#ifndef _WIN32
    // Before it ended, the host removed the names it held: nothing is left for a later sweep.
    std::string pubid, path_block;
    object_path('m', ("Global__tdxdll_srv_pubid_" + std::to_string(child_pid)).c_str(), &pubid);
    object_path('m', ("__vantrel_" + std::to_string(host)).c_str(), &path_block);
    CHECK(access(pubid.c_str(), F_OK) != 0);
    CHECK(access(path_block.c_str(), F_OK) != 0);
    CHECK(access(queue_path(host).c_str(), F_OK) != 0);
#else
    (void)child_pid;
#endif
}

#ifndef _WIN32
CASE(host_via_qemu) {
    setenv("TALVEX_RUN_VIA_QEMU", "1", 1);
    uint32_t tid = start_host();
    char path[64], exe[4096] = {};
    std::snprintf(path, sizeof path, "/proc/%u/exe", tid);
    CHECK(readlink(path, exe, sizeof exe - 1) > 0);
    CHECK(std::strstr(exe, "qemu-i386") != nullptr);
    Code err;
    CHECK(srv_bind_dll(1, plugin().c_str(), &err, tid));
    Call c(3);
    CHECK(c.run(1, 2, tid));
    CHECK(c.out[0] == c.a[0]);
    CHECK(!c.run(1, 99, tid));
    CHECK_EQ(c.err, 14);
}

#endif

CASE(start_timeout) {
    // A program that never signals readiness (this one, refusing its argument): the start waits
    // 15 s, ends it and gives 6.
    auto t = now();
    CHECK_EQ(start_srv_process(self_path().c_str()), 6);
    CHECK(seconds_since(t) > 14.5 && seconds_since(t) < 17.0);
}

}  // namespace

int main(int argc, char** argv) {
#ifndef _WIN32
    signal(SIGPIPE, SIG_IGN);
#endif
    if (argc == 3 && std::strcmp(argv[1], "--client-that-dies") == 0) client_that_dies(argv[2]);
    if (argc == 2 && std::strcmp(argv[1], "--list") == 0) {
        for (auto& c : cases()) std::printf("%s\n", c.first.c_str());
        return 0;
    }
    if (argc != 2 || !cases().count(argv[1])) {
        std::fprintf(stderr, "usage: bridge_test --list | CASE\n");
        return 2;
    }
    cases()[argv[1]]();
    if (failures) std::fprintf(stderr, "%s: %d check(s) failed\n", argv[1], failures);
    return failures ? 1 : 0;
}
