// The debug server's command table: the 373 command names in their fixed order with their
// handlers, and the lookup the safe point runs for each request.
#include <cstring>

#include "debug_internal.h"

#define PSX_DEBUG_TABLE_ENTRY(name, handler) {#name, handler},
extern "C" const DebugCommand s_commands[] = {PSX_DEBUG_COMMANDS(PSX_DEBUG_TABLE_ENTRY){nullptr, nullptr}};
#undef PSX_DEBUG_TABLE_ENTRY

extern "C" DebugHandler debug_command_find(const char *name) {
    for (const DebugCommand *c = s_commands; c->name; ++c)
        if (std::strcmp(c->name, name) == 0) return c->handler;
    return nullptr;
}
