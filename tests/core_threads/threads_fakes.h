// Recording fakes for the guest-thread tests: the debug server's thread log and a game dispatch
// unit with one native function.
#ifndef PSX_TESTS_CORE_THREADS_FAKES_H
#define PSX_TESTS_CORE_THREADS_FAKES_H

#include <vector>

#include "psx_types.h"

namespace threadfake {

struct Event {
    int kind;
    u32 a, b, c;
};

extern std::vector<Event> events; // every debug_server_log_thread_event, in order
extern u32 native_fn;             // the one game address with native code
extern int native_calls;          // times psx_dispatch_game_compiled ran it

bool has_event(int kind);
int last_event_kind(); // 0 when none

} // namespace threadfake

#endif
