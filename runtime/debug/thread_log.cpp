// The guest-thread hook of the TCB save and restore, the thread switches, the fiber entry and
// the interrupt check: no thread log is kept, so it does nothing. Alone in its file so that a
// test's recording fake of it takes its place.
#include "debug.h"

extern "C" void debug_server_log_thread_event(int, CPUState *, u32, u32, u32) {}
