// The display commands' table, installed by the program's start-up (and by tests that serve them).
#include "debug_display.h"
#include "debug_display_handlers.h"

extern "C" void debug_display_commands_install(void) {
#define PSX_DEBUG_DISPLAY_ENTRY(name) &debug_display::handle_##name,
    static const DebugHandler kHandlers[] = {PSX_DEBUG_DISPLAY_COMMANDS(PSX_DEBUG_DISPLAY_ENTRY)};
#undef PSX_DEBUG_DISPLAY_ENTRY
    static_assert(sizeof kHandlers / sizeof kHandlers[0] == kDebugDisplayCount, "one handler a command");
    g_debug_display_handlers = kHandlers;
}
