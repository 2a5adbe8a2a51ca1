// The started program's half of a kill-on-close job (see posix_process.cpp): a thread that reads the
// inherited end of the job's pair; once told 'K' (kill on close), the end of the pair ends the process.
// Before that it removes the names of the objects that the process holds, and the files that the
// ended client left, so that nothing stays behind for the next bridge use to sweep.
// Linked into programs that the bridge starts, never into the module.
#include <pthread.h>
#include <signal.h>
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

#include "bridge/platform/posix_named.h"

namespace {

void* watch(void* arg) {
    const int fd = static_cast<int>(reinterpret_cast<intptr_t>(arg));
    bool kill_on_close = false;
    for (;;) {
        char c;
        ssize_t r = read(fd, &c, 1);
        if (r == 1) {
            if (c == 'K') kill_on_close = true;
            continue;
        }
        if (r < 0 && errno == EINTR) continue;
        break;
    }
    if (kill_on_close) {
        talvex::platform::remove_held_names();
        talvex::platform::sleep_ms(50);  // the client's last descriptors are closing just now
        talvex::platform::sweep_stale(true);
        kill(getpid(), SIGKILL);
    }
    close(fd);
    return nullptr;
}

__attribute__((constructor)) void start_job_watch() {
    const char* s = std::getenv("TALVEX_JOB_FD");
    if (!s || !*s) return;
    const int fd = std::atoi(s);
    unsetenv("TALVEX_JOB_FD");  // not for the programs that this one might start
    if (fd < 0 || fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) return;
    pthread_t t;
    pthread_attr_t a;
    pthread_attr_init(&a);
    pthread_attr_setdetachstate(&a, PTHREAD_CREATE_DETACHED);
    if (pthread_create(&t, &a, watch, reinterpret_cast<void*>(static_cast<intptr_t>(fd))) != 0) close(fd);
    pthread_attr_destroy(&a);
}

}  // namespace
