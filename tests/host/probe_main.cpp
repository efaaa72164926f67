// psx-runtime as the program tests run it, over whichever generated game it is linked with, plus
// a frame log: with PSX_TEST_FRAME_LOG set, a frame hook writes one line per host frame to that
// file, read by tests/host/program_test.cpp: the frame counter, whether the game has started, the
// CD-ROM's load state (load in progress, data read active, XA stream active, the read bursts so
// far and the newest one's last frame), the widescreen mode and the CRC-32 of VRAM. With
// PSX_TEST_VRAM_DUMP set to "<frame>:<file>", VRAM as it is at that frame is written whole to the
// file (1 MiB, 16-bit pixels of 1024 x 512).
#include <cstdio>
#include <cstdlib>

#include "cdrom.h"
#include "core/hash.h"
#include "debug.h"
#include "gpu.h"
#include "gpu_widescreen.h"
#include "host.h"

namespace {

std::FILE *s_log;
unsigned long long s_dump_frame;
const char *s_dump_path;

void log_frame() {
    CdromBurst newest{};
    cdrom_get_bursts(&newest, 1);
    const u8 *vram = reinterpret_cast<const u8 *>(gpu_get_vram());
    std::fprintf(s_log, "%llu %d %d %d %d %u %u %d %08x\n", static_cast<unsigned long long>(s_frame_count),
                 fntrace_is_game_started(), cdrom_load_in_progress(), cdrom_data_read_active(),
                 cdrom_xa_stream_active(), cdrom_get_burst_total(), newest.last_frame, ws_mode,
                 crc32_compute(vram, static_cast<size_t>(gpu_get_vram_bytes())));
    if (s_dump_path && s_frame_count == s_dump_frame)
        if (std::FILE *f = std::fopen(s_dump_path, "wb")) {
            std::fwrite(vram, 1, static_cast<size_t>(gpu_get_vram_bytes()), f);
            std::fclose(f);
        }
}

} // namespace

int main(int argc, char **argv) {
    if (const char *dump = std::getenv("PSX_TEST_VRAM_DUMP")) {
        char *colon = nullptr;
        s_dump_frame = std::strtoull(dump, &colon, 10);
        if (colon && *colon == ':') s_dump_path = colon + 1;
    }
    if (const char *path = std::getenv("PSX_TEST_FRAME_LOG")) {
        s_log = std::fopen(path, "w");
        if (s_log) mod_register_frame_hook(log_frame);
    }
    const int code = psx_host_main(argc, argv, PSX_BUILD_IDENTITY);
    if (s_log) std::fclose(s_log);
    return code;
}
