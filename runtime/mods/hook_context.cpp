// The session record and the plugin call context with the function-entry depth, saved and restored
// as one 32-byte record around interrupts, checkpoints and the scheduler's escape out of guest
// code, and the mod vblank count. Nothing else of the runtime is needed here, so the hooks the core calls
// link without it.
#include <cstdio>
#include <cstring>

#include "debug.h"

#include "mod_runtime_internal.h"

namespace VelkarothV4 {

PluginCallbackContext g_callback_context;
int function_entry_depth = 0;
// Here rather than beside the vblank hook, so that the counters link without the frame hooks.
uint64_t g_mod_vblanks = 0;

RuntimeMods &state() {
    static RuntimeMods s;
    return s;
}

PluginCallScope::PluginCallScope(const ModResolution::Plugin *plugin, CPUState *cpu)
    : saved_(g_callback_context) {
    g_callback_context = {plugin, cpu, false};
}

PluginCallScope::~PluginCallScope() { g_callback_context = saved_; }

void halt_for_plugin(const ModResolution::Plugin *plugin, const char *what) {
    char text[512];
    std::snprintf(text, sizeof text, "mod plugin %s failed: %s", plugin ? plugin->id.c_str() : "?", what);
    psx_fatal_halt(text);
}

namespace {
struct ModFunctionEntryContext {
    int depth;
    const ModResolution::Plugin *plugin;
    CPUState *cpu;
    bool finish_requested;
};
static_assert(sizeof(ModFunctionEntryContext) <= 32, "the scheduler passes 32 bytes");
} // namespace

} // namespace VelkarothV4

extern "C" {

int mod_runtime_function_entry_context_save(void *record) {
    using namespace VelkarothV4;
    // Zeroed as a whole first, so that two saves of one state are the same bytes (its padding too).
    ModFunctionEntryContext c;
    std::memset(&c, 0, sizeof c);
    c.depth = function_entry_depth;
    c.plugin = g_callback_context.plugin;
    c.cpu = g_callback_context.cpu;
    c.finish_requested = g_callback_context.finish_requested;
    std::memset(record, 0, 32);
    std::memcpy(record, &c, sizeof c);
    return c.finish_requested ? 1 : 0;
}

int mod_runtime_function_entry_context_restore(const void *record) {
    using namespace VelkarothV4;
    ModFunctionEntryContext c;
    std::memcpy(&c, record, sizeof c);
    function_entry_depth = c.depth;
    g_callback_context = {c.plugin, c.cpu, c.finish_requested};
    return 1;
}
}
