// The services the plug-in bridge needs, shaped after the Windows ones it was designed on: named
// file mappings, a named manual-reset event, a named mutex, thread message queues with thread timers,
// process start with a kill-on-close job, library load, thread and process ids, the program's string
// table and console. The protocol code (client routines and host) is written against this header only;
// the build picks one implementation.
//
// Windows (win32_*.cpp): the services themselves. Names are handed over as narrow ASCII text and
// become the wide names Windows sees; objects live in the session's namespace of the two processes.
//
// POSIX (posix_*.cpp): every named object is a file under /dev/shm, created mode 0600 for the
// current user; each holder keeps a shared OFD lock on it, so an object exists exactly while some
// process holds it (a creator that can lock a file exclusively knows it is stale). A thread's message
// queue is a ring of records in such a file named after its thread id, guarded the same way, so no
// system-wide queue limit bounds the number of threads. Builds for 32 and 64 bits; nothing shared
// between processes depends on the word size.
#pragma once
#include <cstddef>
#include <cstdint>

namespace talvex {
namespace platform {

// ---- ids ---------------------------------------------------------------------------------------
uint32_t current_process_id();
uint32_t current_thread_id();

// ---- named file mappings -----------------------------------------------------------------------
struct Mapping;

// Creates the named block with `size` bytes, zero-filled. When a live block of that name exists
// already, returns it (with its own size) and sets *existed. nullptr on failure (also for a name
// held by another user).
Mapping* create_mapping(const char* name, uint32_t size, bool* existed);
// Opens a live block; nullptr when none of that name is held by any process.
Mapping* open_mapping(const char* name, bool writable);
// A view of the whole block; nullptr on failure (a write view of a block opened for reading).
void* map_view(Mapping* m, bool writable);
// The block's size as far as this process can know it: exact for a block it created anew; for one
// it opened or found existing, exact on POSIX, and on Windows 0 until a view is mapped, then the
// size of that view: the block's size rounded up to whole pages (every byte of it the block's own).
size_t mapping_size(const Mapping* m);
void unmap_view(Mapping* m, void* view);
void close_mapping(Mapping* m);

// ---- named manual-reset event ------------------------------------------------------------------
struct Event;
Event* create_event(const char* name, bool* existed);  // initially not signalled when new
Event* open_event(const char* name);
bool set_event(Event* e);
bool reset_event(Event* e);
enum class Wait { signalled, timeout, failed };
Wait wait_event(Event* e, uint32_t timeout_ms);
void close_event(Event* e);

// ---- named mutex (only its existence is observable: a second creator learns that it exists) ---
struct NamedMutex;
NamedMutex* create_named_mutex(const char* name, bool* existed);
void close_named_mutex(NamedMutex* m);

// ---- thread message queues and thread timers ------------------------------------------------------
constexpr uint32_t msg_quit = 0x12;    // WM_QUIT
constexpr uint32_t msg_timer = 0x113;  // WM_TIMER; wparam is the timer id

// wparam and lparam are pointer-sized, as the receiving program sees them: posts carry 64 bits and a
// 32-bit receiver sees their low 32 bits.
struct Message {
    uint32_t message;
    uintptr_t wparam;
    uintptr_t lparam;
};

// Gives the calling thread its queue if it has none yet (a thread gets one on first use of any
// queue service); false when the queue cannot be made.
bool ensure_thread_queue();
// Fails when the thread has no live queue (it has ended, or never used one) or the queue is full.
bool post_thread_message(uint32_t thread_id, uint32_t message, uint64_t wparam, uint64_t lparam);
// The same, but a live queue that is full is waited on for up to `wait_ms` until it has room; the
// result tells a full queue from a thread without a live queue.
enum class Posted { ok, full, gone };
Posted post_thread_message_waiting(uint32_t thread_id, uint32_t message, uint64_t wparam, uint64_t lparam,
                                   uint32_t wait_ms);
// Takes the next message of the calling thread, blocking; a due timer yields msg_timer when no
// posted message waits. Returns 1, 0 for msg_quit (the message is still filled in), -1 on failure.
int get_message(Message* m);
// Takes a waiting message without blocking (timers not included); false when none waits.
bool peek_message(Message* m);
// A periodic timer of the calling thread; returns its id (never 0), 0 on failure.
uintptr_t set_timer(uint32_t period_ms);
bool kill_timer(uintptr_t id);

// ---- processes and jobs -------------------------------------------------------------------------
struct Process;
// Starts `app` with the arguments parsed from `command_line` (blank-separated, double quotes group;
// the first is the program's own name). With `null_std` the standard handles go to /dev/null.
// A 32-bit program that the kernel cannot execute runs through qemu-i386 found on PATH.
Process* start_process(const char* app, const char* command_line, bool null_std);
bool terminate_process(Process* p, uint32_t exit_code);
// Waits for the end; true with the exit code (128 + signal for a killed one), false on time-out.
bool wait_process(Process* p, uint32_t timeout_ms, int* exit_code);
uint32_t process_id(const Process* p);
// The id of the process's first thread (on POSIX, where a process's first thread has the process's id,
// the same as process_id).
uint32_t process_main_thread_id(const Process* p);
void close_process(Process* p);

struct Job;
Job* create_job();
bool assign_process_to_job(Job* j, Process* p);
// From now on, closing the job or the end of this process ends every process in it.
bool set_job_kill_on_close(Job* j);
void close_job(Job* j);

// ---- libraries ---------------------------------------------------------------------------------
void* load_library(const char* path);
void* get_proc_address(void* lib, const char* name);
void free_library(void* lib);

// ---- the program itself (host side) ---------------------------------------------------------------
// The host's own entry, called by the layer's entry point (wmain on Windows) with the arguments as
// narrow text in the system's code page.
int host_main(int argc, char** argv);
// String `id` of the program's string table (a resource on Windows), as narrow text; false when
// there is none or it does not fit `size` bytes.
bool load_string(uint32_t id, char* out, size_t size);
// Writes a wide text to standard output in the console's narrow code page (the runtime library's
// locale on Windows; UTF-8 on POSIX).
void print_wide(const wchar_t* text);

// ---- threads -----------------------------------------------------------------------------------
// Starts a detached thread that runs body(arg) on a stack of `stack_bytes` (at least the system's
// minimum); false when it cannot be started.
bool start_thread(void (*body)(void*), void* arg, size_t stack_bytes);

// ---- clock -------------------------------------------------------------------------------------
void sleep_ms(uint32_t ms);

}  // namespace platform
}  // namespace talvex
