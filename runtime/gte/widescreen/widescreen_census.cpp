/* The primitive census: where each primitive came from, where it was drawn and whether it was
 * tagged, dumped to CSV for working out tagging tables offline. The GPU records; this reads. */
#include <cstdio>
#include <filesystem>
#include <string>

#include "widescreen_internal.h"

int ws_census_on; /* off until debugging asks: the ring is 48 MiB */

namespace {

std::string s_dump_dir = "dumps";

/* A plain file name: letters, digits, '.', '_' and '-', not starting with '.', at most 128. */
bool plain_name(const char *name) {
    if (!name || !*name || *name == '.') return false;
    size_t n = 0;
    for (const char *p = name; *p; p++, n++) {
        const char c = *p;
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                        c == '_' || c == '-';
        if (!ok || n >= 128) return false;
    }
    return true;
}

} // namespace

extern "C" {

int gpu_ws_census_set(int on) { return ws_census_on = on != 0; }
u64 gpu_ws_census_seq(void) { return ws_census_seq; }

void gpu_ws_census_set_dump_dir(const char *dir) { s_dump_dir = dir && *dir ? dir : "dumps"; }

u32 gpu_ws_census_dump(u32 frame_lo, u32 frame_hi, const char *name) {
    if (!ws_census) return 0;
    if (!plain_name(name)) return 0xFFFFFFFFu;
    std::error_code ec;
    std::filesystem::create_directories(s_dump_dir, ec);
    const std::filesystem::path path = std::filesystem::path(s_dump_dir) / name;
    std::FILE *f = std::fopen(path.string().c_str(), "w");
    if (!f) return 0xFFFFFFFFu;
    std::fputs("frame,src_addr,cam_x,cam_y,x,y,xmin,xmax,base_x,opcode,tagged\n", f);
    const u64 n = ws_census_seq < (u64)WS_CENSUS_SLOTS ? ws_census_seq : (u64)WS_CENSUS_SLOTS;
    u32 rows = 0;
    for (u64 i = ws_census_seq - n; i < ws_census_seq; i++) {
        const WsCensusRecord &c = ws_census[i % WS_CENSUS_SLOTS];
        if (c.frame < frame_lo || c.frame > frame_hi) continue;
        std::fprintf(f, "%u,0x%08X,%d,%d,%d,%d,%d,%d,%d,0x%02X,%u\n", c.frame, c.src_addr, (i16)c.cam_x, (i16)c.cam_y,
                     c.x, c.y, c.xmin, c.xmax, (i16)c.base_x, c.opcode, c.tagged);
        rows++;
    }
    const bool failed = std::ferror(f) != 0;
    if (std::fclose(f) != 0 || failed) return 0xFFFFFFFFu;
    return rows;
}

} // extern "C"
