// The gate of the display commands: the core's table names handle_<command> for each of them,
// and each passes its request to the handler the display library installed.
#include "debug_display.h"

const DebugHandler *g_debug_display_handlers = nullptr;

#define PSX_DEBUG_DISPLAY_GATE(name)                                                                         \
    void handle_##name(int id, const char *line) {                                                           \
        if (!g_debug_display_handlers) return debug_server_send_error(id, "display commands not installed"); \
        g_debug_display_handlers[kDebugDisplay_##name](id, line);                                            \
    }

extern "C" {
PSX_DEBUG_DISPLAY_COMMANDS(PSX_DEBUG_DISPLAY_GATE)
}
