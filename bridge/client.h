// The client routines of the plug-in bridge: start the host, read its main thread id, bind a plug-in,
// call a plug-in function. Plain routines on the platform layer that touch no Python object; the
// caller of srv_call_func releases the interpreter lock around it.
#pragma once
#include <cstdint>

#include "bridge/platform/platform.h"
#include "bridge/protocol.h"

namespace talvex {
namespace bridge {

// Starts the host and waits for its ready signal. `exe` is the host's path (GBK bytes, NUL-terminated).
// The host started is remembered, so that end_srv_process can end it and waits for replies see its end.
StartCode start_srv_process(const char* exe);

// Ends the host that start_srv_process started last, if it still runs (its process, which takes every
// worker and view of a call block with it), and waits for its end; from then on, waits for its replies
// end at once. Before a new host is started: a host that did not answer is not left running.
void end_srv_process();

// The host's main thread id from the public-id block; 0 with err open_failed (no block) or
// map_failed (no view).
uint32_t get_srv_main_tid(Code* err);

// Binds `path` to `slot` in the host; false with the code in err. A path over 2047 bytes is refused
// with 2 before anything is posted.
bool srv_bind_dll(int32_t slot, const char* path, Code* err, uint32_t hosttid);

// A float32 input or output with the number of elements it holds.
struct Floats {
    const float* data;
    int64_t len;
};

// Runs function `funcno` of `slot` on n elements; `out` is written only on success. Refused with 1
// before anything is created when n is negative, when its block would exceed 2^32-1 bytes, or when an
// array holds fewer than n elements; also 1 when a block of that name exists already (held by another
// process) but is smaller than this call needs.
// The thread keeps its call block and uses it again for a later call that fits. When a call's wait ends
// without its reply, the host may still run it on that block: the thread's next call first waits (up to
// the reply time-out) for that reply, and fails with the wait's code (5) without writing the block when
// it does not come, unless the host has ended meanwhile. So a late write never reaches another call.
bool srv_call_func(uint16_t slot, uint16_t funcno, int32_t n, Floats a, Floats b, Floats c, float* out,
                   int64_t out_len, Code* err, uint32_t hosttid);

// Takes one message from the calling thread's queue, with a 5 s thread timer; false when it was
// WM_QUIT or the wait's own timer.
bool wait_thread_message(platform::Message* msg);

}  // namespace bridge
}  // namespace talvex
