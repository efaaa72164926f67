// Named commands that plugins offer to the debug server, and the counter table as it reads it.
// The command table copies the names it is given, so a plugin may pass a temporary.
#include <cstring>
#include <mutex>

#include "mod_runtime_internal.h"

namespace VelkarothV4 {
namespace {

constexpr int kMaxCommands = 16;

using ModCommandFn = int (*)(const char *args, char *out, int out_size);

struct ModCommand {
    char name[kModNameBytes];
    ModCommandFn callback;
};
ModCommand g_mod_commands[kMaxCommands];
int g_mod_command_count = 0;
std::mutex g_mod_commands_lock;

} // namespace

ModCounter g_mod_counters[kMaxModCounters];
int g_mod_counter_count = 0;
u64 g_mod_counter_overflow = 0;

} // namespace VelkarothV4

extern "C" {

int psx_mod_register_command(const char *name, int (*callback)(const char *args, char *out, int out_size)) {
    using namespace VelkarothV4;
    if (!name || !*name || !callback || std::strlen(name) >= kModNameBytes) return 0;
    const std::lock_guard<std::mutex> lock(g_mod_commands_lock);
    for (int i = 0; i < g_mod_command_count; ++i)
        if (std::strcmp(g_mod_commands[i].name, name) == 0) {
            g_mod_commands[i].callback = callback;
            return 1;
        }
    if (g_mod_command_count >= kMaxCommands) return 0;
    ModCommand &c = g_mod_commands[g_mod_command_count++];
    std::strcpy(c.name, name);
    c.callback = callback;
    return 1;
}

int psx_mod_run_command(const char *name, const char *args, char *out, int out_size) {
    using namespace VelkarothV4;
    if (!out || out_size <= 0) return -1;
    ModCommandFn callback = nullptr;
    {
        const std::lock_guard<std::mutex> lock(g_mod_commands_lock);
        for (int i = 0; name && i < g_mod_command_count; ++i)
            if (std::strcmp(g_mod_commands[i].name, name) == 0) callback = g_mod_commands[i].callback;
    }
    // Run without the lock, so that a command may register others.
    out[0] = '\0';
    if (!callback) return -1;
    const int result = callback(args ? args : "", out, out_size);
    out[out_size - 1] = '\0';
    return result;
}

int psx_mod_counters_snapshot(const char **names, u64 *values, u64 *last, int max, u64 *overflow) {
    using namespace VelkarothV4;
    for (int i = 0; i < g_mod_counter_count && i < max; ++i) {
        if (names) names[i] = g_mod_counters[i].name;
        if (values) values[i] = g_mod_counters[i].value;
        if (last) last[i] = g_mod_counters[i].last;
    }
    if (overflow) *overflow = g_mod_counter_overflow;
    return g_mod_counter_count;
}
}
