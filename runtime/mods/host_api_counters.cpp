// Named counters plugins add to: the name is copied (so a temporary will do) and found again by
// its hash, then its text. Alone in its file, apart from the table the debug server reads, so that
// a test binary may put its own counter in place of this one.
#include <cstring>

#include "mod_runtime_internal.h"

namespace VelkarothV4 {
namespace {

// FNV-1a over at most 63 bytes; *length gets how many were hashed.
u32 name_hash(const char *name, size_t *length) {
    u32 h = 2166136261u;
    size_t n = 0;
    for (; n < kModNameBytes - 1 && name[n]; ++n)
        h = (h ^ u8(name[n])) * 16777619u;
    *length = n;
    return h;
}

} // namespace
} // namespace VelkarothV4

extern "C" void psx_mod_counter_add(const char *name, u32 amount) {
    using namespace VelkarothV4;
    if (!name || !*name) return;
    size_t length = 0;
    const u32 hash = name_hash(name, &length);
    for (int i = 0; i < g_mod_counter_count; ++i) {
        ModCounter &c = g_mod_counters[i];
        if (c.hash == hash && std::memcmp(c.name, name, length) == 0 && c.name[length] == '\0') {
            c.value += amount;
            c.last = g_mod_vblanks;
            return;
        }
    }
    if (g_mod_counter_count >= kMaxModCounters) {
        g_mod_counter_overflow += amount;
        return;
    }
    ModCounter &c = g_mod_counters[g_mod_counter_count++];
    c.hash = hash;
    std::memcpy(c.name, name, length);
    c.name[length] = '\0';
    c.value = amount;
    c.last = g_mod_vblanks;
}
