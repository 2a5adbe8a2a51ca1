// The protocol between the module (client, 64-bit) and the plug-in host (32-bit), included by both.
//
//   client thread                         host main thread                 call worker (one per client thread)
//   create event "__vantrel_pid_<pid>"
//   start host "<exe>" <pid>  ----------> create mutex, public-id block,
//   wait for the event (15 s) <---------- DLL-path block; set the event
//   read host tid from public-id block
//   write path into "__vantrel_<hosttid>"
//   MSG_BIND(slot, tid) ----------------> load, look up RegisterTdxFunc
//                       <---------------- MSG_REPLY(code)
//   create "__vantrel_<tid>", fill it
//   MSG_CALL(func:slot, tid) -----------> route by tid ------------------> run the function on the block
//                       <--------------------------------------------------- MSG_REPLY(code)
//   copy out the result
//
// Every field that crosses the process boundary is fixed-width and little-endian.
#pragma once
#include <cstddef>
#include <cstdint>

namespace talvex {
namespace bridge {

// ---- names (client pid and thread ids in decimal) ----------------------------------------------------
// The host's own formats (with the client process id as text) are in its string table,
// host/host_strings.h.
constexpr const char* ready_event_name = "__vantrel_pid_%d";
constexpr const char* server_mutex_name = "__vantrel_srv_mutex_pid_%s";
constexpr const char* pubid_block_name = "Global__tdxdll_srv_pubid_%d";
constexpr const char* block_name = "__vantrel_%d";  // DLL-path block (host tid), call block (client tid)
constexpr const char* command_line_format = "\"%s\" %d";
constexpr size_t name_chars = 260;         // buffer of a formatted name
constexpr size_t long_name_chars = 1024;   // the host's buffers of the public-id and DLL-path block names
constexpr size_t command_line_bytes = 1055;

// ---- blocks ------------------------------------------------------------------------------------------
constexpr uint32_t pubid_block_bytes = 4;  // uint32 host main thread id at offset 0
constexpr uint32_t path_block_bytes = 2048;  // GBK path, NUL-terminated, zero behind it
constexpr size_t max_path_bytes = path_block_bytes - 1;

// Call block: int32 n, then float32 a[n], b[n], c[n], out[n].
struct CallBlockHeader {
    int32_t n;
};
static_assert(sizeof(CallBlockHeader) == 4, "call block header");
constexpr uint64_t call_block_bytes(uint64_t n) { return 16 * n + 4; }
constexpr uint64_t offset_a(uint64_t) { return 4; }
constexpr uint64_t offset_b(uint64_t n) { return 4 + 4 * n; }
constexpr uint64_t offset_c(uint64_t n) { return 4 + 8 * n; }
constexpr uint64_t offset_out(uint64_t n) { return 4 + 12 * n; }
// The largest n whose block size fits 32 bits.
constexpr uint64_t max_call_count = (UINT64_C(0xFFFFFFFF) - 4) / 16;
static_assert(call_block_bytes(max_call_count) <= UINT64_C(0xFFFFFFFF), "call block size");
static_assert(call_block_bytes(max_call_count + 1) > UINT64_C(0xFFFFFFFF), "call block size");
// The largest call block that the 32-bit host can map. On Linux its mapping calls take a 32-bit file
// size (2 GiB - 1 bytes), well inside the largest free range of a 32-bit process there (about 2.5 GiB);
// on Windows a 32-bit process that is not large-address-aware has 2 GiB of address space in all, in
// which a free range of 1 GiB is what can be counted on.
#ifdef _WIN32
constexpr uint64_t max_host_block_bytes = UINT64_C(1) << 30;
#else
constexpr uint64_t max_host_block_bytes = (UINT64_C(1) << 31) - 1;
#endif
constexpr uint64_t max_host_call_count = (max_host_block_bytes - 4) / 16;
static_assert(call_block_bytes(max_host_call_count) <= max_host_block_bytes, "host block size");
static_assert(max_host_call_count <= max_call_count, "host block size");

// ---- thread messages -----------------------------------------------------------------------------------
constexpr uint32_t MSG_BIND = 0x401;           // wparam slot, lparam client thread id
constexpr uint32_t MSG_REPLY = 0x404;          // wparam serial echo, lparam result code
constexpr uint32_t MSG_RELEASE_EVENT = 0x405;  // no parameters, no reply
constexpr uint32_t MSG_CALL = 0x408;           // wparam funcno << 16 | slot field, lparam client thread id

// The slot field (the low 16 bits of MSG_CALL's wparam, and MSG_BIND's wparam) carries the slot 1..10
// in its low byte and a request serial 1..255 in its high byte. The host answers with the serial in
// MSG_REPLY's wparam, so a client can tell a late reply to an earlier, timed-out request from the
// answer to its current one. Serial 0 means "no serial" and is answered with wparam 0.
constexpr uint32_t slot_of(uint32_t field) { return field & 0xFF; }
constexpr uint32_t serial_of(uint32_t field) { return (field >> 8) & 0xFF; }
constexpr uint32_t slot_field(uint32_t slot, uint32_t serial) { return ((serial & 0xFF) << 8) | (slot & 0xFF); }
constexpr uint32_t call_wparam(uint32_t funcno, uint32_t field) { return ((funcno & 0xFFFF) << 16) | (field & 0xFFFF); }
constexpr uint32_t funcno_of(uint32_t wparam) { return wparam >> 16; }
constexpr uint32_t first_slot = 1, last_slot = 10;  // slot i is entry i - 1 of the host's tables

// ---- result codes -------------------------------------------------------------------------------------
// Of a bind or a call. A code that the host sends is passed on unchanged, whatever its value, so a
// Code may hold values other than those named here.
enum class Code : int {
    ok = 0,
    // set by the client routines
    open_failed = 1,   // DLL-path block cannot be opened / call block cannot be created
    map_failed = 2,    // its view cannot be mapped
    post_failed = 3,   // the request cannot be posted
    other_timer = 4,   // the wait took a timer message of another timer
    no_reply = 5,      // the wait ended without a reply
    // sent by the host
    slot_bound = 11,      // bind: slot bound already; call: call block cannot be opened
    load_failed = 12,     // bind: library cannot be loaded; call: call block cannot be mapped
    no_interface = 13,    // bind: no RegisterTdxFunc; call: slot not loaded in this worker
    no_function = 14,     // call: no entry with this function number
    // A slot outside 1..10 (the module sends none) is answered load_failed for a bind and
    // no_interface for a call, and never indexes the host's slot table.
};

// Of start_srv_process.
enum class StartCode : int {
    ok = 0,
    process_failed = 1,  // the process cannot be created
    event_failed = 2,    // the ready event cannot be created
    job_failed = 3,      // the process cannot be put into a job
    timeout = 6,         // no ready signal within start_wait_ms
};

constexpr int code_value(Code c) { return static_cast<int>(c); }
constexpr int code_value(StartCode c) { return static_cast<int>(c); }

// ---- time-outs --------------------------------------------------------------------------------------
constexpr uint32_t reply_wait_ms = 5000;
constexpr uint32_t start_wait_ms = 15000;
constexpr uint32_t sweep_period_ms = 5000;
constexpr uint32_t idle_seconds = 5;  // a worker idle for more than this many whole seconds ends

// ---- plug-in interface (32-bit) -----------------------------------------------------------------------
#pragma pack(push, 1)
struct plugin_func_entry {
    uint16_t number;   // 0 ends the table
    uint32_t address;  // cdecl void f(int32 n, float* out, float* a, float* b, float* c)
};
#pragma pack(pop)
static_assert(sizeof(plugin_func_entry) == 6, "plug-in table entry");
constexpr const char* register_export = "RegisterTdxFunc";

}  // namespace bridge
}  // namespace talvex
