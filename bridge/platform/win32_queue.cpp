// Thread message queues and thread timers: Windows' own. A thread gets its queue from its first
// PeekMessage; timers are thread timers (SetTimer without a window), whose WM_TIMER Windows makes
// when no posted message waits. Posting differs between the two sides (win32_client.cpp,
// win32_host.cpp).
#include "bridge/platform/win32_side.h"

namespace talvex {
namespace platform {

namespace {

void fill(const MSG& msg, Message* m) {
    m->message = msg.message;
    m->wparam = msg.wParam;
    m->lparam = static_cast<uintptr_t>(msg.lParam);
}

}  // namespace

bool ensure_thread_queue() {
    MSG msg;
    PeekMessageW(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);  // makes the queue; takes nothing
    return true;
}

int get_message(Message* m) {
    MSG msg;
    const BOOL r = GetMessageW(&msg, nullptr, 0, 0);
    if (r == -1) return -1;
    fill(msg, m);
    return r ? 1 : 0;
}

bool peek_message(Message* m) {
    // Timers not included: below WM_TIMER, then above it.
    MSG msg;
    if (!PeekMessageW(&msg, nullptr, 0, WM_TIMER - 1, PM_REMOVE) &&
        !PeekMessageW(&msg, nullptr, WM_TIMER + 1, 0xFFFFFFFF, PM_REMOVE))
        return false;
    fill(msg, m);
    return true;
}

uintptr_t set_timer(uint32_t period_ms) { return SetTimer(nullptr, 0, period_ms, nullptr); }

bool kill_timer(uintptr_t id) { return KillTimer(nullptr, id) != 0; }

}  // namespace platform
}  // namespace talvex
