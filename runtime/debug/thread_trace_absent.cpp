// Stand-in for the debug server's guest-thread reports until they are built: nothing is logged.
// Kept apart from debug_absent.cpp so that test binaries with their own debug fakes still link.
#include "debug.h"

extern "C" {
void debug_server_log_thread_event(int, CPUState *, u32, u32, u32) {}
void parity_trace_record(int, u32, u32, u32, u32, u32 (*)(CPUState *, u32), CPUState *) {}
}
