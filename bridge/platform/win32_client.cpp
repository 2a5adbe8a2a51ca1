// The module's side of the Windows layer: its posts (PostThreadMessageA), process start with the
// hidden start-up information, and kill-on-close job objects.
#include <cstring>
#include <new>
#include <string>

#include "bridge/platform/win32_side.h"

namespace talvex {
namespace platform {

const DWORD mapping_write_access = FILE_MAP_WRITE;

bool post_thread_message(uint32_t thread_id, uint32_t message, uint64_t wparam, uint64_t lparam) {
    if (thread_id == 0) return false;  // no thread has id 0; Windows refuses it, wine 8 takes the post
    return PostThreadMessageA(thread_id, message, static_cast<WPARAM>(wparam), static_cast<LPARAM>(lparam)) != 0;
}

// A full queue (ERROR_NOT_ENOUGH_QUOTA) is tried again until the wait is over; any other failure
// (ERROR_INVALID_THREAD_ID: no such thread, or it has no queue) is final.
Posted post_thread_message_waiting(uint32_t thread_id, uint32_t message, uint64_t wparam, uint64_t lparam,
                                   uint32_t wait_ms) {
    if (thread_id == 0) return Posted::gone;
    const ULONGLONG deadline = GetTickCount64() + wait_ms;
    for (;;) {
        if (PostThreadMessageA(thread_id, message, static_cast<WPARAM>(wparam), static_cast<LPARAM>(lparam)))
            return Posted::ok;
        if (GetLastError() != ERROR_NOT_ENOUGH_QUOTA) return Posted::gone;
        if (GetTickCount64() >= deadline) return Posted::full;
        Sleep(1);
    }
}

// ---- processes ------------------------------------------------------------------------------------

struct Process {
    HANDLE handle;
    DWORD pid;
    DWORD main_tid;
};

Process* start_process(const char* app, const char* command_line, bool null_std) {
    if (!app || !command_line) return nullptr;
    STARTUPINFOA si;
    std::memset(&si, 0, sizeof si);
    si.cb = sizeof si;
    // Hidden; with null_std its standard output goes nowhere, otherwise it shares ours (for tests
    // that read it).
    si.dwFlags = STARTF_USESHOWWINDOW | STARTF_USESTDHANDLES;
    si.wShowWindow = SW_HIDE;
    BOOL inherit = FALSE;
    if (!null_std) {
        si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        si.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
        si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
        inherit = TRUE;
    }
    std::string cl(command_line);  // CreateProcessA may write into its command line
    PROCESS_INFORMATION pi;
    if (!CreateProcessA(app, &cl[0], nullptr, nullptr, inherit, 0, nullptr, nullptr, &si, &pi)) return nullptr;
    CloseHandle(pi.hThread);
    Process* p = new (std::nothrow) Process{pi.hProcess, pi.dwProcessId, pi.dwThreadId};
    if (!p) {
        TerminateProcess(pi.hProcess, 0xFFFFFFFF);
        CloseHandle(pi.hProcess);
    }
    return p;
}

bool terminate_process(Process* p, uint32_t exit_code) { return p && TerminateProcess(p->handle, exit_code); }

bool wait_process(Process* p, uint32_t timeout_ms, int* exit_code) {
    if (!p || WaitForSingleObject(p->handle, timeout_ms) != WAIT_OBJECT_0) return false;
    DWORD code = 0;
    if (!GetExitCodeProcess(p->handle, &code)) return false;
    if (exit_code) *exit_code = static_cast<int>(code);
    return true;
}

uint32_t process_id(const Process* p) { return p ? p->pid : 0; }
uint32_t process_main_thread_id(const Process* p) { return p ? p->main_tid : 0; }

void close_process(Process* p) {
    if (!p) return;
    CloseHandle(p->handle);
    delete p;
}

// ---- jobs -----------------------------------------------------------------------------------------

struct Job {
    HANDLE handle;
};

Job* create_job() {
    HANDLE h = CreateJobObjectA(nullptr, nullptr);
    if (!h) return nullptr;
    Job* j = new (std::nothrow) Job{h};
    if (!j) CloseHandle(h);
    return j;
}

bool assign_process_to_job(Job* j, Process* p) { return j && p && AssignProcessToJobObject(j->handle, p->handle); }

bool set_job_kill_on_close(Job* j) {
    if (!j) return false;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION info;
    std::memset(&info, 0, sizeof info);
    info.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    return SetInformationJobObject(j->handle, JobObjectExtendedLimitInformation, &info, sizeof info) != 0;
}

void close_job(Job* j) {
    if (!j) return;
    CloseHandle(j->handle);
    delete j;
}

}  // namespace platform
}  // namespace talvex
