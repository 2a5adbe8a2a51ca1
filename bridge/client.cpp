// The client side of the plug-in bridge protocol (see protocol.h): starting the host, reading its
// main thread id, binding a plug-in and calling one of its functions, each with its result codes.
#include "bridge/client.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace talvex {
namespace bridge {

using namespace platform;

namespace {

// One wait of at most `ms`: a thread timer, one message, the timer killed again.
bool wait_message_for(Message* msg, uint32_t ms) {
    uintptr_t timer = set_timer(ms);
    int r = get_message(msg);
    kill_timer(timer);
    if (r == 0) return false;
    if (r < 0) {  // a failed take counts as another message
        msg->message = 0;
        return true;
    }
    return !(msg->message == msg_timer && msg->wparam == timer);
}

int64_t now_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// ---- the host this process started last -----------------------------------------------------------
// Kept so that a host that does not answer can be ended before another one starts, and so that a wait
// for a reply sees the host's end instead of waiting out its 5 seconds. Hosts that were ended are
// remembered by their main thread id for a while: waits on them end too.

std::mutex host_mutex;
Process* host_process = nullptr;
uint32_t host_main_tid = 0;
uint32_t ended_tids[16] = {};
size_t ended_next = 0;

void remember_ended(uint32_t tid) {
    ended_tids[ended_next] = tid;
    ended_next = (ended_next + 1) % (sizeof ended_tids / sizeof ended_tids[0]);
}

// The host whose main thread is `hosttid` is known to have ended.
bool host_ended(uint32_t hosttid) {
    std::lock_guard<std::mutex> g(host_mutex);
    if (hosttid == 0) return false;
    if (host_process && host_main_tid == hosttid) {
        int code;
        if (!wait_process(host_process, 0, &code)) return false;
        close_process(host_process);
        host_process = nullptr;
        remember_ended(hosttid);
        return true;
    }
    for (uint32_t t : ended_tids)
        if (t == hosttid) return true;
    return false;
}

// How often a wait looks whether its host has ended.
constexpr uint32_t host_check_ms = 100;

// ---- per client thread: its serials, its call block, the call it left to the host -------------------

struct ThreadState {
    uint32_t owner = 0;  // the thread it belongs to (a forked child inherits it, but not the thread)
    uint32_t serial = 0;
    // The call block, kept between calls and used again by a call that it fits.
    Mapping* block = nullptr;
    char* view = nullptr;
    uint64_t block_bytes = 0;
    // A call whose wait ended without its reply: the host may still run it on the block. Until its reply
    // comes, or its host has ended, the block is not written again.
    uint32_t pending_serial = 0;
    uint32_t pending_host = 0;

    void drop_block() {
        if (block) {
            unmap_view(block, view);
            close_mapping(block);
        }
        block = nullptr;
        view = nullptr;
        block_bytes = 0;
    }
    ~ThreadState() { drop_block(); }
};

thread_local ThreadState ts;

ThreadState& state() {
    const uint32_t tid = current_thread_id();
    if (ts.owner != tid) {
        // Inherited through fork: the block is the parent thread's; let go of it (its name stays the
        // parent's) and start afresh.
        ts.drop_block();
        ts.pending_serial = ts.pending_host = 0;
        ts.owner = tid;
    }
    return ts;
}

// Each request of a thread carries the next serial 1..255; the host echoes it in its reply.
uint32_t next_serial() {
    ThreadState& t = state();
    t.serial = t.serial % 255 + 1;
    return t.serial;
}

// A reply taken from the queue: the answer to a call left to the host frees its block.
void note_reply(const Message& m) {
    if (m.message == MSG_REPLY && ts.pending_serial != 0 && static_cast<uint32_t>(m.wparam) == ts.pending_serial)
        ts.pending_serial = ts.pending_host = 0;
}

// Replies left in the queue by earlier requests that timed out are not answers to the next one.
void drain_queue() {
    state();
    Message m;
    while (peek_message(&m)) note_reply(m);
}

// Waits for the reply to the request with `serial`, sent to `hosttid`, and classifies it. A reply that
// carries another serial belongs to an earlier request that timed out: it is dropped and the wait goes
// on for what is left of the 5 seconds. The wait ends early, with no_reply, when the host has ended.
Code wait_reply(uint32_t serial, uint32_t hosttid) {
    const int64_t deadline = now_ms() + reply_wait_ms;
    for (;;) {
        const int64_t left = deadline - now_ms();
        if (left <= 0) return Code::no_reply;
        const uint32_t slice = left < host_check_ms ? static_cast<uint32_t>(left) : host_check_ms;
        Message m;
        if (!wait_message_for(&m, slice)) {
            if (m.message == msg_quit) return Code::no_reply;
            if (host_ended(hosttid)) return Code::no_reply;
            continue;  // our own timer: the wait goes on
        }
        note_reply(m);
        if (m.message == MSG_REPLY) {
            if (static_cast<uint32_t>(m.wparam) != serial) continue;
            return static_cast<Code>(static_cast<uint32_t>(m.lparam));
        }
        if (m.message == msg_timer) return Code::other_timer;
        return Code::no_reply;
    }
}

// Posts a request to the host's main thread. A full queue (a busy host) is waited on for up to the reply
// time-out; only a host whose thread is gone gives post_failed, and one that takes no request within
// the time-out has not answered.
Code post_request(uint32_t hosttid, uint32_t message, uint32_t wparam, uint32_t tid) {
    switch (post_thread_message_waiting(hosttid, message, wparam, tid, reply_wait_ms)) {
        case Posted::ok: return Code::ok;
        case Posted::full: return Code::no_reply;
        case Posted::gone: break;
    }
    return Code::post_failed;
}

// A call block left by an earlier call of this thread (the host still held it when that call timed
// out) keeps its size, which its own count tells where the layer knows the size only to whole pages.
uint64_t existing_block_bytes(const Mapping* m, const char* view) {
    const uint64_t known = mapping_size(m);
    if (known < sizeof(CallBlockHeader)) return known;
    CallBlockHeader h;
    std::memcpy(&h, view, sizeof h);
    if (h.n < 0) return known;
    const uint64_t counted = call_block_bytes(static_cast<uint64_t>(h.n));
    return counted < known ? counted : known;
}

uint32_t request_slot_field(int64_t slot, uint32_t serial) {
    // A slot outside 1..255 goes out as 0, which the host refuses like any slot outside 1..10.
    return slot_field(slot >= 1 && slot <= 255 ? static_cast<uint32_t>(slot) : 0, serial);
}

}  // namespace

bool wait_thread_message(Message* msg) { return wait_message_for(msg, reply_wait_ms); }

StartCode start_srv_process(const char* exe) {
    char command_line[command_line_bytes];
    const int pid = static_cast<int>(current_process_id());
    int len = std::snprintf(command_line, sizeof command_line, command_line_format, exe, pid);
    if (len < 0 || static_cast<size_t>(len) >= sizeof command_line) return StartCode::process_failed;

    char event_name[name_chars];
    std::snprintf(event_name, sizeof event_name, ready_event_name, pid);
    Event* ready = create_event(event_name, nullptr);  // an earlier host's event is reused
    if (!ready) return StartCode::event_failed;

    Process* host = start_process(exe, command_line, true);
    if (!host) {
        close_event(ready);
        return StartCode::process_failed;
    }
    Job* job = create_job();
    if (!job || !assign_process_to_job(job, host)) {
        terminate_process(host, 0xFFFFFFFF);
        close_process(host);
        if (job) close_job(job);
        close_event(ready);
        return StartCode::job_failed;
    }
    set_job_kill_on_close(job);  // a failure here is ignored
    // The job stays open for the rest of this process, so the host ends with it.

    StartCode code = StartCode::ok;
    if (wait_event(ready, start_wait_ms) == Wait::signalled) {
        reset_event(ready);
    } else {
        terminate_process(host, 0xFFFFFFFF);
        code = StartCode::timeout;
    }
    close_event(ready);
    if (code != StartCode::ok) {
        close_process(host);
        return code;
    }
    std::lock_guard<std::mutex> g(host_mutex);
    if (host_process) close_process(host_process);  // one not ended before: no longer ours to watch
    host_process = host;
    host_main_tid = process_main_thread_id(host);
    return code;
}

void end_srv_process() {
    Process* p;
    {
        std::lock_guard<std::mutex> g(host_mutex);
        p = host_process;
        host_process = nullptr;
        if (p) remember_ended(host_main_tid);  // from now on, waits on it end
    }
    if (!p) return;
    int code;
    if (!wait_process(p, 0, &code)) {
        terminate_process(p, 0xFFFFFFFF);
        wait_process(p, start_wait_ms, &code);  // gone, with every view of a call block it held
    }
    close_process(p);
}

uint32_t get_srv_main_tid(Code* err) {
    *err = Code::ok;
    char name[name_chars];
    std::snprintf(name, sizeof name, pubid_block_name, static_cast<int>(current_process_id()));
    Mapping* m = open_mapping(name, false);
    if (!m) {
        *err = Code::open_failed;
        return 0;
    }
    void* view = map_view(m, false);
    if (view && mapping_size(m) < pubid_block_bytes) {
        unmap_view(m, view);
        view = nullptr;
    }
    if (!view) {
        close_mapping(m);
        *err = Code::map_failed;
        return 0;
    }
    uint32_t tid;
    std::memcpy(&tid, view, sizeof tid);
    unmap_view(m, view);
    close_mapping(m);
    return tid;
}

bool srv_bind_dll(int32_t slot, const char* path, Code* err, uint32_t hosttid) {
    *err = Code::ok;
    const size_t len = std::strlen(path);
    if (len > max_path_bytes) {
        *err = Code::map_failed;  // the path does not fit the block
        return false;
    }
    char name[name_chars];
    std::snprintf(name, sizeof name, block_name, static_cast<int>(hosttid));
    Mapping* m = open_mapping(name, true);
    if (!m) {
        *err = Code::open_failed;
        return false;
    }
    void* view = map_view(m, true);
    if (view && mapping_size(m) < path_block_bytes) {
        unmap_view(m, view);
        view = nullptr;
    }
    if (!view) {
        close_mapping(m);
        *err = Code::map_failed;
        return false;
    }
    std::memset(view, 0, path_block_bytes);
    std::memcpy(view, path, len + 1);
    unmap_view(m, view);
    close_mapping(m);

    if (!ensure_thread_queue()) {  // the reply needs our queue
        *err = Code::post_failed;
        return false;
    }
    drain_queue();
    const uint32_t serial = next_serial();
    *err = post_request(hosttid, MSG_BIND, request_slot_field(slot, serial), current_thread_id());
    if (*err == Code::ok) *err = wait_reply(serial, hosttid);
    return *err == Code::ok;
}

bool srv_call_func(uint16_t slot, uint16_t funcno, int32_t n, Floats a, Floats b, Floats c, float* out,
                   int64_t out_len, Code* err, uint32_t hosttid) {
    *err = Code::ok;
    if (n < 0 || static_cast<uint64_t>(n) > max_call_count || a.len < n || b.len < n || c.len < n ||
        out_len < n) {
        *err = Code::open_failed;
        return false;
    }
    if (!ensure_thread_queue()) {
        *err = Code::post_failed;
        return false;
    }
    ThreadState& t = state();
    drain_queue();
    if (t.pending_serial != 0) {
        // An earlier call of this thread may still run on the block: wait (within the reply time-out)
        // for its reply before the block is written again, so that its late output cannot land in
        // this call's result. A host that has been replaced since runs it no more.
        if (t.pending_host == hosttid && !host_ended(hosttid)) {
            const Code c = wait_reply(t.pending_serial, hosttid);
            if (t.pending_serial != 0 && !host_ended(hosttid)) {
                *err = c;  // no_reply, or what else ended the wait
                return false;
            }
        }
        t.pending_serial = t.pending_host = 0;
    }
    const uint32_t tid = current_thread_id();
    const uint64_t bytes = call_block_bytes(static_cast<uint64_t>(n));
    // The block of an earlier call is used again when it fits (and is not far larger than needed).
    if (t.block && (t.block_bytes < bytes || (t.block_bytes > 4 * bytes && t.block_bytes > (UINT64_C(1) << 20))))
        t.drop_block();
    if (!t.block) {
        char name[name_chars];
        std::snprintf(name, sizeof name, block_name, static_cast<int>(tid));
        bool existed = false;
        Mapping* m = create_mapping(name, static_cast<uint32_t>(bytes), &existed);
        if (!m) {
            *err = Code::open_failed;
            return false;
        }
        char* view = static_cast<char*>(map_view(m, true));
        if (!view) {
            close_mapping(m);
            *err = Code::map_failed;
            return false;
        }
        const uint64_t usable = existed ? existing_block_bytes(m, view) : bytes;
        if (usable < bytes) {  // kept by a host from a call with fewer elements
            unmap_view(m, view);
            close_mapping(m);
            *err = Code::open_failed;
            return false;
        }
        t.block = m;
        t.view = view;
        t.block_bytes = usable;
    }
    char* view = t.view;
    const size_t nb = 4 * static_cast<size_t>(n);
    CallBlockHeader h{n};
    std::memcpy(view, &h, sizeof h);
    if (nb) {
        std::memcpy(view + offset_a(n), a.data, nb);
        std::memcpy(view + offset_b(n), b.data, nb);
        std::memcpy(view + offset_c(n), c.data, nb);
        std::memset(view + offset_out(n), 0, nb);
    }
    const uint32_t serial = next_serial();
    const uint32_t wparam = call_wparam(funcno, request_slot_field(slot, serial));
    *err = post_request(hosttid, MSG_CALL, wparam, tid);
    if (*err == Code::ok) {
        *err = wait_reply(serial, hosttid);
        if ((*err == Code::no_reply || *err == Code::other_timer) && funcno != 0 && !host_ended(hosttid)) {
            // The wait ended without the answer: the host may still run this call on the block (not
            // one with function number 0, which the host drops unopened).
            t.pending_serial = serial;
            t.pending_host = hosttid;
        }
    }
    if (*err == Code::ok && nb) std::memcpy(out, view + offset_out(n), nb);
    return *err == Code::ok;
}

}  // namespace bridge
}  // namespace talvex
