/* The display library's handlers, one per display command, named after it. */
#ifndef PSX_DEBUG_DISPLAY_HANDLERS_H
#define PSX_DEBUG_DISPLAY_HANDLERS_H

#include "debug_display.h"

namespace debug_display {
#define PSX_DEBUG_DISPLAY_DECLARE(name) void handle_##name(int id, const char *line);
PSX_DEBUG_DISPLAY_COMMANDS(PSX_DEBUG_DISPLAY_DECLARE)
#undef PSX_DEBUG_DISPLAY_DECLARE
} // namespace debug_display

#endif
