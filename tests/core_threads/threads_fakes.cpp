// Recording fakes for the guest-thread tests.
#include "threads_fakes.h"

#include "core/dispatch.h"
#include "debug.h"

namespace threadfake {

std::vector<Event> events;
// The Threads fixture's SetUp clears events but leaves this and native_calls alone; the
// mixed-stack guard test sets both itself.
u32 native_fn;
int native_calls;

bool has_event(int kind) {
    for (const Event &e : events)
        if (e.kind == kind) return true;
    return false;
}

int last_event_kind() { return events.empty() ? 0 : events.back().kind; }

} // namespace threadfake

using namespace threadfake;

extern "C" {
void debug_server_log_thread_event(int kind, CPUState *, u32 a, u32 b, u32 c) {
    events.push_back({kind, a, b, c});
}

// The zero test keeps pc 0 from matching while native_fn is unset.
int psx_game_address_in_text(u32 pc) { return native_fn != 0 && pc == native_fn; }
int psx_game_is_function_entry(u32 pc) { return native_fn != 0 && pc == native_fn; }
int psx_game_text_native_ok(u32 pc) { return native_fn != 0 && pc == native_fn; }
int psx_game_text_native_ok_full(u32) { return 0; }
u32 psx_game_codegen_hash(void) { return PSX_NO_GAME_CODEGEN_HASH; }
// Leaves the CPU state untouched and only counts, so native_calls staying 0 shows that a call
// bailed before reaching native code.
int psx_dispatch_game_compiled(CPUState *, u32 pc) {
    if (pc != native_fn) return 0;
    ++native_calls;
    return 1;
}
}
