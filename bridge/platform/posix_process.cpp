// Process start and kill-on-close jobs. Each started process gets one end of a socket pair whose other
// end stays with us; a job holds those ends for its processes. Once the job is kill-on-close it tells
// its processes so, and a process in such a job ends itself when the pair breaks: when the job is
// closed or this whole process ends, whichever thread started it. The watch in the started program is
// posix_job_watch.cpp.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "bridge/platform/platform.h"

extern char** environ;

namespace talvex {
namespace platform {

struct Process {
    pid_t pid;
    int job_end;  // our end of the pair until a job takes it
    bool reaped;
    int status;
};

struct Job {
    std::vector<int> ends;
    bool kill_on_close = false;
};

namespace {

std::mutex lock;
std::vector<pid_t> unreaped;  // closed before they ended: reaped later, so no zombies pile up
std::vector<Job*> jobs;

void reap_closed() {
    for (size_t i = 0; i < unreaped.size();) {
        if (waitpid(unreaped[i], nullptr, WNOHANG) != 0) unreaped.erase(unreaped.begin() + static_cast<std::ptrdiff_t>(i));
        else ++i;
    }
}

// A job's end whose process has gone keeps nothing alive: close it, so ends do not pile up.
void drop_dead_ends() {
    for (Job* j : jobs)
        for (size_t i = 0; i < j->ends.size();) {
            pollfd p{j->ends[i], 0, 0};
            if (poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLERR))) {
                close(j->ends[i]);
                j->ends.erase(j->ends.begin() + static_cast<std::ptrdiff_t>(i));
            } else {
                ++i;
            }
        }
}

std::vector<std::string> split_command_line(const char* s) {
    std::vector<std::string> out;
    std::string cur;
    bool in_quotes = false, have = false;
    for (; *s; ++s) {
        if (*s == '"') { in_quotes = !in_quotes; have = true; continue; }
        if ((*s == ' ' || *s == '\t') && !in_quotes) {
            if (have) out.push_back(cur);
            cur.clear();
            have = false;
            continue;
        }
        cur += *s;
        have = true;
    }
    if (have) out.push_back(cur);
    return out;
}

std::string find_on_path(const char* prog) {
    const char* path = std::getenv("PATH");
    std::string p = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= p.size()) {
        size_t end = p.find(':', start);
        if (end == std::string::npos) end = p.size();
        std::string dir = p.substr(start, end - start);
        if (dir.empty()) dir = ".";
        std::string full = dir + "/" + prog;
        if (access(full.c_str(), X_OK) == 0) return full;
        start = end + 1;
    }
    return std::string();
}

bool send_byte(int fd, char c) { return send(fd, &c, 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1; }

}  // namespace

Process* start_process(const char* app, const char* command_line, bool null_std) {
    if (!app || !command_line) return nullptr;
    std::lock_guard<std::mutex> g(lock);
    reap_closed();
    std::vector<std::string> args = split_command_line(command_line);
    if (args.empty()) args.push_back(app);

    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return nullptr;
    fcntl(pair[1], F_SETFD, 0);  // the child's end is inherited; ours is not

    std::vector<std::string> env_store;
    for (char** e = environ; e && *e; ++e)
        if (std::strncmp(*e, "TALVEX_JOB_FD=", 14) != 0) env_store.push_back(*e);
    env_store.push_back("TALVEX_JOB_FD=" + std::to_string(pair[1]));
    std::vector<char*> envp;
    for (std::string& s : env_store) envp.push_back(&s[0]);
    envp.push_back(nullptr);

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (null_std) {
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    }

    auto spawn = [&](const std::string& prog, std::vector<std::string> argv_s) {
        std::vector<char*> argv;
        for (std::string& s : argv_s) argv.push_back(&s[0]);
        argv.push_back(nullptr);
        pid_t pid = -1;
        int rc = posix_spawn(&pid, prog.c_str(), &fa, nullptr, argv.data(), envp.data());
        return rc == 0 ? pid : -rc;
    };

    pid_t pid = -ENOEXEC;
    const char* force = std::getenv("TALVEX_RUN_VIA_QEMU");
    if (!(force && *force && *force != '0')) pid = spawn(app, args);
    if (pid == -ENOEXEC) {
        // The kernel cannot run this (32-bit) program itself: qemu-i386 runs it, with its own name.
        std::string qemu = find_on_path("qemu-i386");
        if (!qemu.empty()) {
            std::vector<std::string> qargs{qemu, "-0", args[0], app};
            qargs.insert(qargs.end(), args.begin() + 1, args.end());
            pid = spawn(qemu, qargs);
        }
    }
    posix_spawn_file_actions_destroy(&fa);
    close(pair[1]);
    if (pid <= 0) {
        close(pair[0]);
        return nullptr;
    }
    Process* p = new (std::nothrow) Process{pid, pair[0], false, 0};
    if (!p) {
        kill(pid, SIGKILL);
        unreaped.push_back(pid);
        close(pair[0]);
    }
    return p;
}

bool terminate_process(Process* p, uint32_t) {
    if (!p) return false;
    if (p->reaped) return true;
    return kill(p->pid, SIGKILL) == 0;
}

bool wait_process(Process* p, uint32_t timeout_ms, int* exit_code) {
    if (!p) return false;
    for (uint32_t waited = 0;; waited += 5) {
        if (!p->reaped) {
            int st = 0;
            pid_t r = waitpid(p->pid, &st, WNOHANG);
            if (r == p->pid) { p->reaped = true; p->status = st; }
            else if (r < 0 && errno != EINTR) return false;
        }
        if (p->reaped) {
            if (exit_code)
                *exit_code = WIFEXITED(p->status) ? WEXITSTATUS(p->status) : 128 + WTERMSIG(p->status);
            return true;
        }
        if (waited >= timeout_ms) return false;
        sleep_ms(5);
    }
}

uint32_t process_id(const Process* p) { return p ? static_cast<uint32_t>(p->pid) : 0; }
uint32_t process_main_thread_id(const Process* p) { return process_id(p); }

void close_process(Process* p) {
    if (!p) return;
    std::lock_guard<std::mutex> g(lock);
    if (p->job_end >= 0) close(p->job_end);  // in no job: the child stops watching
    if (!p->reaped) unreaped.push_back(p->pid);
    reap_closed();
    delete p;
}

Job* create_job() {
    std::lock_guard<std::mutex> g(lock);
    drop_dead_ends();
    Job* j = new (std::nothrow) Job;
    if (j) jobs.push_back(j);
    return j;
}

bool assign_process_to_job(Job* j, Process* p) {
    if (!j || !p || p->job_end < 0) return false;
    std::lock_guard<std::mutex> g(lock);
    if (j->kill_on_close && !send_byte(p->job_end, 'K')) return false;
    j->ends.push_back(p->job_end);
    p->job_end = -1;
    return true;
}

bool set_job_kill_on_close(Job* j) {
    if (!j) return false;
    std::lock_guard<std::mutex> g(lock);
    j->kill_on_close = true;
    for (int fd : j->ends) send_byte(fd, 'K');
    return true;
}

void close_job(Job* j) {
    if (!j) return;
    std::lock_guard<std::mutex> g(lock);
    for (int fd : j->ends) close(fd);
    for (size_t i = 0; i < jobs.size(); ++i)
        if (jobs[i] == j) { jobs.erase(jobs.begin() + static_cast<std::ptrdiff_t>(i)); break; }
    delete j;
}

}  // namespace platform
}  // namespace talvex
