// The end of a run: the exit trace (where the guest stood, its last calls, the words around its
// stack pointer), the console summary, the exit code, and the orderly release of the runtime.
#include <cstdio>
#include <cstdlib>

#include "core/slicing.h"
#include "core/dirty_ram.h"
#include "cpu_state.h"
#include "debug.h"
#include "debug_recorders.h"
#include "host.h"
#include "input.h"
#include "menu_host.h"
#include "netplay.h"
#include "overlays.h"
#include "sio.h"
#include "state.h"

bool write_exit_trace(const char *path, const CPUState *cpu) {
    std::FILE *f = std::fopen(path, "wb");
    if (!f) return false;
    const u32 sp = cpu->gpr[29];
    std::fprintf(f, "{\n  \"final_pc\": \"0x%08X\",\n  \"final_ra\": \"0x%08X\",\n  \"final_sp\": \"0x%08X\",\n  \"fntrace_seq\": %llu,\n  \"tail\": [\n",
                 cpu->pc, cpu->gpr[31], sp, static_cast<unsigned long long>(g_fntrace_seq));
    const u64 n = g_fntrace_seq < 128 ? g_fntrace_seq : 128;
    for (u64 k = 0; k < n; ++k) {
        const u64 seq = g_fntrace_seq - n + k;
        const PsxFntraceRecord &r = g_fntrace_ring[seq % FNTRACE_RING_SIZE];
        std::fprintf(f,
                     "    {\"seq\":%llu,\"frame\":%u,\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"s3\":\"0x%08X\",\"sp\":\"0x%08X\"}%s\n",
                     static_cast<unsigned long long>(seq), r.frame, r.target, r.ra, r.a0, r.a1, r.a2, r.a3, r.s3,
                     r.sp, k + 1 < n ? "," : "");
    }
    std::fputs("  ],\n  \"stack\": [\n", f);
    const u32 base = sp & ~3u;
    for (int i = 0; i < 40; ++i) {
        const u32 addr = base + static_cast<u32>(-64 + 4 * i);
        const u32 val = cpu->read32 ? cpu->read32(addr) : 0;
        std::fprintf(f, "    {\"addr\":\"0x%08X\",\"val\":\"0x%08X\"}%s\n", addr, val, i < 39 ? "," : "");
    }
    std::fputs("  ]\n}\n", f);
    return std::fclose(f) == 0;
}

int host_run_end_code(int exited, int code, u32 pc) {
    if (exited) return code;
    // A guest that leaves the top level without our BIOS's exit has not ended normally.
    std::fprintf(stderr, "velkaroth: the guest returned to the top level without exiting (PC=0x%08X); exit code 1\n", pc);
    return 1;
}

namespace {
void (*s_overlay_detach)(void); // set while a menu provider is attached
} // namespace

void run_end_set_overlay_detach(void (*detach)(void)) { s_overlay_detach = detach; }

void shutdown_runtime(void) {
    psx_local_mouse_clear(); // a captured mouse is the player's again before anything else goes
    // The menu provider lets go of its GL objects while the context still exists.
    if (void (*detach)(void) = s_overlay_detach) detach();
    psx_netplay_shutdown();
    psx_rewind_shutdown();
    memcard_flush_all();
    host_audio_shutdown();
    input_shutdown(); // the pad's motors stop and it is closed before SDL goes
    // The compile child and the capture writers end first, so the last store holds everything.
    autocompile_shutdown();
    overlay_autocapture_shutdown();
    overlay_capture_wait_pending();
    overlay_capture_write_json();
    debug_server_shutdown();
}
