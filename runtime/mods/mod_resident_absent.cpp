// Stand-in for the mod runtime's resident packs until they are built: no pack is resident and
// the sector service has served nothing, so both reports are their empty shapes.
#include <cstdio>
#include <cstring>

#include "mods.h"

namespace {

int put(char *buf, int size, const char *text) {
    const size_t n = std::strlen(text);
    if (!buf || size <= 0 || n + 1 > static_cast<size_t>(size)) return 0;
    std::memcpy(buf, text, n + 1);
    return 1;
}

} // namespace

extern "C" int psx_resident_status_json(char *buf, int size) { return put(buf, size, "[]"); }

extern "C" int psx_resident_events_json(char *buf, int size, u64, u64, unsigned) {
    return put(buf, size, "{\"total\":0,\"capacity\":0,\"entries\":[]}");
}
