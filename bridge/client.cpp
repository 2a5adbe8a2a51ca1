// The client side of the plug-in bridge protocol (see protocol.h): starting the host, reading its
// main thread id, binding a plug-in and calling one of its functions, each with its result codes.
#include "bridge/client.h"

#include <chrono>
#include <cstdio>
#include <cstring>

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

// Each request of a thread carries the next serial 1..255; the host echoes it in its reply.
uint32_t next_serial() {
    thread_local uint32_t serial = 0;
    serial = serial % 255 + 1;
    return serial;
}

// Replies left in the queue by earlier requests that timed out are not answers to the next one.
void drain_queue() {
    Message m;
    while (peek_message(&m)) {}
}

// Waits for the reply to the request with `serial` and classifies it. A reply that carries another
// serial belongs to an earlier request that timed out: it is dropped and the wait goes on for what is
// left of the 5 seconds.
Code wait_reply(uint32_t serial) {
    const int64_t deadline = now_ms() + reply_wait_ms;
    for (;;) {
        int64_t left = deadline - now_ms();
        Message m;
        if (left <= 0 || !wait_message_for(&m, static_cast<uint32_t>(left))) return Code::no_reply;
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
    close_process(host);
    return code;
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
    if (*err == Code::ok) *err = wait_reply(serial);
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
    const uint32_t tid = current_thread_id();
    char name[name_chars];
    std::snprintf(name, sizeof name, block_name, static_cast<int>(tid));
    const uint64_t bytes = call_block_bytes(static_cast<uint64_t>(n));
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
    if (existed && existing_block_bytes(m, view) < bytes) {  // kept from a timed-out call with fewer elements
        unmap_view(m, view);
        close_mapping(m);
        *err = Code::open_failed;
        return false;
    }
    const size_t nb = 4 * static_cast<size_t>(n);
    CallBlockHeader h{n};
    std::memcpy(view, &h, sizeof h);
    if (nb) {
        std::memcpy(view + offset_a(n), a.data, nb);
        std::memcpy(view + offset_b(n), b.data, nb);
        std::memcpy(view + offset_c(n), c.data, nb);
        std::memset(view + offset_out(n), 0, nb);
    }
    if (!ensure_thread_queue()) {
        *err = Code::post_failed;
    } else {
        drain_queue();
        const uint32_t serial = next_serial();
        const uint32_t wparam = call_wparam(funcno, request_slot_field(slot, serial));
        *err = post_request(hosttid, MSG_CALL, wparam, tid);
        if (*err == Code::ok) *err = wait_reply(serial);
    }
    if (*err == Code::ok && nb) std::memcpy(out, view + offset_out(n), nb);
    unmap_view(m, view);
    close_mapping(m);
    return *err == Code::ok;
}

}  // namespace bridge
}  // namespace talvex
