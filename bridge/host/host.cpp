// The 32-bit plug-in host: started by the module for its own process, it loads 32-bit plug-ins into
// ten slots on request and runs their numbered functions on the client's shared call blocks, one call
// worker thread per client thread, answering by thread messages (protocol.h). It ends at the first
// 5-second sweep that finds no call worker, and at the latest with its client process.
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <cwchar>
#include <map>
#include <mutex>
#include <new>

#include "bridge/host/host_strings.h"
#include "bridge/platform/platform.h"
#include "bridge/protocol.h"

using namespace talvex::platform;
using namespace talvex::bridge;

namespace {

// Formats name format `id` of the program's string table with `arg` into `out`.
template <class T>
void format_name(char* out, size_t size, uint32_t id, T arg) {
    char format[name_chars];
    if (!load_string(id, format, sizeof format)) format[0] = 0;
    std::snprintf(out, size, format, arg);
}

uint32_t now_seconds() { return static_cast<uint32_t>(std::time(nullptr)); }  // low 32 bits

using PluginFunc = void (*)(int32_t n, float* out, float* a, float* b, float* c);
using RegisterFunc = int (*)(plugin_func_entry** table);

bool slot_in_range(uint32_t slot) { return slot >= first_slot && slot <= last_slot; }

// A call worker's stack: the Windows default of 1 MiB, not the 8 MiB that POSIX threads take by
// default, so that a thousand workers fit the 32-bit address space.
constexpr size_t worker_stack_bytes = 1 << 20;

void reply(uint32_t client_tid, uint32_t serial, Code code) {
    post_thread_message(client_tid, MSG_REPLY, serial, static_cast<uint32_t>(code));  // a failed post is ignored
}

// Serves one call: runs function `f` of `table` on the client thread's call block.
void CallPluginFunc(uint32_t f, const plugin_func_entry* table, uint32_t client_tid, uint32_t serial) {
    char name[name_chars];
    format_name(name, sizeof name, HOST_STRING_BLOCK, static_cast<int>(client_tid));
    Mapping* m = open_mapping(name, true);
    if (!m) return reply(client_tid, serial, Code::slot_bound);
    char* view = static_cast<char*>(map_view(m, true));
    if (!view) {
        close_mapping(m);
        return reply(client_tid, serial, Code::load_failed);
    }
    int32_t n;
    std::memcpy(&n, view, sizeof n);
    // A count that does not fit the block would let the plug-in write outside it.
    if (n < 0 || call_block_bytes(static_cast<uint64_t>(n)) > mapping_size(m)) {
        unmap_view(m, view);
        close_mapping(m);
        return reply(client_tid, serial, Code::load_failed);
    }
    Code code = Code::no_function;
    for (const plugin_func_entry* e = table; e && e->number != 0; ++e) {
        if (e->number != f) continue;
        PluginFunc fn = reinterpret_cast<PluginFunc>(static_cast<uintptr_t>(e->address));
        fn(n, reinterpret_cast<float*>(view + offset_out(n)), reinterpret_cast<float*>(view + offset_a(n)),
           reinterpret_cast<float*>(view + offset_b(n)), reinterpret_cast<float*>(view + offset_c(n)));
        code = Code::ok;
        break;
    }
    unmap_view(m, view);
    close_mapping(m);
    reply(client_tid, serial, code);
}

class CTdxDll {
public:
    Mapping* path_block = nullptr;
    char* path_view = nullptr;
    uint32_t main_tid;
    char* slot_paths[last_slot] = {};  // slot s at s - 1
    // A call worker's entry. The sweep ends only a worker that is not busy (running a call, or loading
    // its libraries) and whose last activity lies more than idle_seconds back.
    struct Worker {
        uint32_t tid;
        uint32_t last;  // the end of its last call, or its start (low 32 bits of the wall clock)
        bool busy;
    };
    std::map<uint32_t, Worker> workers;  // by client thread
    std::mutex workers_mutex;

    explicit CTdxDll(uint32_t tid) : main_tid(tid) {}

    void CreatePathBlock() {
        char name[long_name_chars];
        format_name(name, sizeof name, HOST_STRING_BLOCK, static_cast<int>(main_tid));
        path_block = create_mapping(name, path_block_bytes, nullptr);
        if (!path_block) return;
        path_view = static_cast<char*>(map_view(path_block, true));
        if (!path_view) {
            close_mapping(path_block);
            path_block = nullptr;
            return;
        }
        std::memset(path_view, 0, path_block_bytes);
    }

    void Bind(uint32_t wparam, uint32_t client_tid) {
        const uint32_t slot = slot_of(wparam), serial = serial_of(wparam);
        Code code;
        bool bound;
        {
            std::lock_guard<std::mutex> g(workers_mutex);
            bound = slot_in_range(slot) && slot_paths[slot - 1] != nullptr;
        }
        if (!slot_in_range(slot) || !path_view) {
            code = Code::load_failed;
        } else if (bound) {
            code = Code::slot_bound;
        } else {
            char path[path_block_bytes];
            const size_t len = strnlen(path_view, path_block_bytes - 1);
            std::memcpy(path, path_view, len);
            path[len] = 0;
            void* lib = load_library(path);
            if (!lib) {
                code = Code::load_failed;
            } else if (!get_proc_address(lib, register_export)) {
                free_library(lib);
                code = Code::no_interface;
            } else {
                free_library(lib);  // each call worker loads it again
                char* copy = static_cast<char*>(std::malloc(len + 1));
                if (copy) {
                    std::memcpy(copy, path, len + 1);
                    std::lock_guard<std::mutex> g(workers_mutex);
                    slot_paths[slot - 1] = copy;  // stored once the copy is complete
                    code = Code::ok;
                } else {
                    code = Code::load_failed;
                }
            }
        }
        reply(client_tid, serial, code);
    }

    void RouteCall(uint32_t wparam, uint32_t client_tid) {
        if (funcno_of(wparam) == 0) return;  // function number 0 names no function: dropped
        std::unique_lock<std::mutex> g(workers_mutex);
        auto it = workers.find(client_tid);
        if (it != workers.end()) {
            post_thread_message(it->second.tid, MSG_CALL, wparam, 0);
            return;
        }
        g.unlock();
        struct Start { CTdxDll* ctx; uint32_t client_tid, wparam; };
        auto body = [](void* p) {
            Start s = *static_cast<Start*>(p);
            delete static_cast<Start*>(p);
            s.ctx->ServeClient(s.client_tid, s.wparam);
        };
        Start* s = new (std::nothrow) Start{this, client_tid, wparam};
        if (s && !start_thread(body, s, worker_stack_bytes)) delete s;  // no worker: the client's wait ends without a reply
    }

    // Returns true when no worker is left.
    bool Sweep() {
        std::fflush(stdout);
        const uint32_t now = now_seconds();
        std::lock_guard<std::mutex> g(workers_mutex);
        for (auto& w : workers)
            if (!w.second.busy && now - w.second.last > idle_seconds) post_thread_message(w.second.tid, msg_quit, 0, 0);
        return workers.empty();
    }

    void ServeClient(uint32_t client_tid, uint32_t first_wparam) {
        const uint32_t own = current_thread_id();
        const uint32_t start = now_seconds();
        // Our queue exists before the main thread can find us in the table and forward to us.
        ensure_thread_queue();
        {
            std::unique_lock<std::mutex> g(workers_mutex);
            auto it = workers.find(client_tid);
            if (it != workers.end()) {
                const uint32_t other = it->second.tid;
                g.unlock();
                post_thread_message(other, MSG_CALL, first_wparam, 0);
                return;
            }
            workers[client_tid] = Worker{own, start, true};  // busy until its first call is served
        }
        char* paths[last_slot] = {};
        {
            std::lock_guard<std::mutex> g(workers_mutex);
            for (uint32_t i = 0; i < last_slot; ++i)
                if (slot_paths[i]) paths[i] = strdup(slot_paths[i]);
        }
        void* libs[last_slot] = {};
        plugin_func_entry* tables[last_slot] = {};
        bool loaded[last_slot] = {};
        for (uint32_t i = 0; i < last_slot; ++i) {
            if (!paths[i]) continue;
            libs[i] = load_library(paths[i]);
            std::free(paths[i]);
            if (!libs[i]) continue;
            RegisterFunc reg = reinterpret_cast<RegisterFunc>(get_proc_address(libs[i], register_export));
            if (!reg) {
                free_library(libs[i]);
                libs[i] = nullptr;
                continue;
            }
            reg(&tables[i]);
            loaded[i] = true;
        }
        // Marks this worker's entry (gone while it serves what was left in its queue after a quit).
        auto set_busy = [&](bool busy, bool active) {
            std::lock_guard<std::mutex> g(workers_mutex);
            auto it = workers.find(client_tid);
            if (it == workers.end() || it->second.tid != own) return;
            it->second.busy = busy;
            if (active) it->second.last = now_seconds();
        };
        auto serve = [&](uint32_t wparam) {
            const uint32_t slot = slot_of(wparam), serial = serial_of(wparam);
            if (!slot_in_range(slot) || !loaded[slot - 1]) {
                set_busy(false, false);  // a reply 13 leaves the last activity as it was
                return reply(client_tid, serial, Code::no_interface);
            }
            set_busy(true, false);
            CallPluginFunc(funcno_of(wparam), tables[slot - 1], client_tid, serial);
            set_busy(false, true);
        };
        serve(first_wparam);
        Message m;
        for (;;) {
            int r = get_message(&m);
            if (r <= 0) break;
            if (m.message == MSG_CALL) serve(static_cast<uint32_t>(m.wparam));
        }
        {
            std::lock_guard<std::mutex> g(workers_mutex);
            workers.erase(client_tid);
        }
        // Out of the table, nothing more is forwarded here; a call forwarded before the sweep told this
        // worker to quit is still served, not lost with its queue.
        while (peek_message(&m))
            if (m.message == MSG_CALL) serve(static_cast<uint32_t>(m.wparam));
        for (void* lib : libs) free_library(lib);
    }

    void End() {
        std::lock_guard<std::mutex> g(workers_mutex);  // a worker may be starting still
        for (char*& p : slot_paths) {
            std::free(p);
            p = nullptr;
        }
        if (path_block) {
            unmap_view(path_block, path_view);
            close_mapping(path_block);
        }
    }
};

// The wide start-up text with the public-id block's name (ASCII) and the main thread id.
void print_ready_text(const char* pubid_name, uint32_t main_tid) {
    wchar_t wide_name[long_name_chars];
    size_t i = 0;
    for (; pubid_name[i] && i + 1 < long_name_chars; ++i) wide_name[i] = static_cast<unsigned char>(pubid_name[i]);
    wide_name[i] = 0;
    wchar_t text[long_name_chars + 64];
    std::swprintf(text, sizeof text / sizeof text[0],
                  L"[服务端消息]共享内存已经初始化完毕！公共共享内存name=%ls,本端线程id：%d\n", wide_name,
                  static_cast<int>(main_tid));
    print_wide(text);
}

}  // namespace

namespace talvex {
namespace platform {

int host_main(int argc, char** argv) {
    // With it, wide texts print in the GBK code page (absent on most POSIX systems, where all text
    // is UTF-8).
    std::setlocale(LC_ALL, "chs");
    if (argc < 2) return 1;
    const char* pid_text = argv[1];

    char name[name_chars];
    format_name(name, sizeof name, HOST_STRING_READY_EVENT, pid_text);
    Event* ready = open_event(name);
    if (!ready) return 2;

    std::snprintf(name, sizeof name, server_mutex_name, pid_text);
    bool existed = false;
    NamedMutex* server_mutex = create_named_mutex(name, &existed);
    if (server_mutex && existed) {  // another host serves this client
        set_event(ready);
        close_event(ready);
        close_named_mutex(server_mutex);
        return 3;
    }

    const uint32_t main_tid = current_thread_id();
    char pubid_name[long_name_chars];
    format_name(pubid_name, sizeof pubid_name, HOST_STRING_PUBID_BLOCK, pid_text);
    Mapping* pubid = create_mapping(pubid_name, pubid_block_bytes, &existed);
    void* pubid_view = nullptr;
    if (pubid && existed) {
        std::printf("该共享内存已经存在！\n");
        close_mapping(pubid);
        pubid = nullptr;
    } else if (pubid) {
        pubid_view = map_view(pubid, true);
        if (pubid_view) {
            std::memcpy(pubid_view, &main_tid, sizeof main_tid);
            print_ready_text(pubid_name, main_tid);
        } else {
            close_mapping(pubid);
            pubid = nullptr;
        }
        std::printf("初始化dll路径传递内存成功\n");
    }

    CTdxDll ctx(main_tid);
    ctx.CreatePathBlock();
    ensure_thread_queue();  // requests can be posted once the client sees the ready signal
    set_event(ready);
    set_timer(sweep_period_ms);

    Message m;
    for (;;) {
        int r = get_message(&m);
        if (r == 0) break;
        if (r < 0) {
            sleep_ms(10);  // failures are ignored; do not spin on them
            continue;
        }
        switch (m.message) {
            case MSG_BIND: ctx.Bind(static_cast<uint32_t>(m.wparam), static_cast<uint32_t>(m.lparam)); break;
            case MSG_CALL: ctx.RouteCall(static_cast<uint32_t>(m.wparam), static_cast<uint32_t>(m.lparam)); break;
            case MSG_RELEASE_EVENT:
                if (ready) {
                    close_event(ready);
                    ready = nullptr;
                }
                break;
            case msg_timer:
                if (ctx.Sweep()) post_thread_message(main_tid, msg_quit, 0, 0);
                break;
            default: break;
        }
    }

    ctx.End();
    if (pubid) {
        unmap_view(pubid, pubid_view);
        close_mapping(pubid);
        std::printf("系统资源释放完毕！\n");
    }
    if (ready) close_event(ready);
    close_named_mutex(server_mutex);
    return 0;
}

}  // namespace platform
}  // namespace talvex
