// Save-state notices: what the host does when the machine state reports a save, a load, a refusal
// or a rollback snapshot (toasts, the post-load input guard, and resetting presentation, audio and
// input so nothing from before a load leaks into the next frame); the mod frame-hook list; and the
// frame-end stamp of the runtime performance diagnostics.
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "cdrom.h"
#include "core/cycles.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "debug.h"
#include "gpu.h"
#include "host.h"
#include "mdec.h"
#include "mods.h"
#include "platform.h"
#include "state.h"

// Turns save-state and rollback events into flags and timers that later code picks up, instead of
// drawing or waiting on the spot. A full load raises one-shot fields in g_host_load_resync; the
// host frame takes and clears the forced present and the pacer reset when it next starts. The load
// notice arms an input guard that psx_post_load_guard_active polls and finally disarms. Mod hooks
// are kept in registration order and run when the frame asks for them.
PsxHostLoadResync g_host_load_resync;
PsxHostRendererHooks g_host_renderer_hooks;
int g_audio_cycle_resync;

namespace {

// Both count from the load. For a load at 1000 ms, input stays blocked until 1090, and from there
// until 1700 only while something is still held.
constexpr u64 kGuardEarliestMs = 90, kGuardLatestMs = 700;

u64 s_guard_earliest, s_guard_latest;
bool s_guard_armed;

int s_post_load_probe_enabled = -1; // PSX_POST_LOAD_PROBE, read once

// A function-local static is built on first use, so a mod may register during static
// initialisation whatever order the program's globals are built in.
std::vector<PsxModFrameHook> &mod_frame_hooks() {
    static std::vector<PsxModFrameHook> hooks;
    return hooks;
}


bool probe_enabled() {
    if (s_post_load_probe_enabled < 0) {
        const char *v = std::getenv("PSX_POST_LOAD_PROBE");
        s_post_load_probe_enabled = v && v[0] == '1';
    }
    return s_post_load_probe_enabled == 1;
}

void restage_and_invalidate() {
    if (g_host_renderer_hooks.restage_vram) g_host_renderer_hooks.restage_vram();
}

} // namespace

extern "C" {

// Slots count from zero here and from one on screen, so slot 0 reads "slot 1". Only a successful
// load arms the guard; a failed one leaves the guard as it was.
void psx_frontend_on_savestate_notify(int is_load, int slot, int ok) {
    char text[64];
    if (ok && !is_load) {
        psx_savestate_menu_note_slots_changed();
        std::snprintf(text, sizeof text, "Saved slot %d", slot + 1);
    } else if (ok) {
        psx_local_mouse_reset();
        const u64 now = psx_host_mono_ms();
        s_guard_earliest = now + kGuardEarliestMs;
        s_guard_latest = now + kGuardLatestMs;
        s_guard_armed = true;
        std::snprintf(text, sizeof text, "Loaded slot %d", slot + 1);
    } else if (is_load) {
        std::snprintf(text, sizeof text, "Load failed slot %d", slot + 1);
    } else {
        std::snprintf(text, sizeof text, "Save failed slot %d", slot + 1);
    }
    host_osd_push(text, 2000);
}

void psx_frontend_on_savestate_refused(int, int, const char *reason) {
    if (reason) host_osd_push(reason, 3000);
}

void psx_frontend_on_savestate_loaded(void) {
    psx_local_mouse_reset();
    mod_runtime_on_savestate_loaded();
    debug_server_note_savestate_loaded(); // the fingerprint reset a debug client armed
    psx_dynres_post_hold(2.0);
    g_host_load_resync.disabled_frame_presented = 0;
    // Raised with disabled_frame_presented at zero, so a restored state whose display is off still
    // gets one black frame over the old picture.
    g_host_load_resync.force_present_after_load = 1;
    g_host_load_resync.smoothing_reset = 1;
    g_host_load_resync.pacer_reset = 1;
    g_audio_cycle_resync = 1;
    gpu_depth24_on_savestate_loaded();
    g_host_load_resync.d24_cutover_blank = 0;
    g_host_load_resync.d24_saw_gap = 0;
    g_host_load_resync.d24_prev_mdec = gpu_display_is_depth24();
    restage_and_invalidate();
    if (probe_enabled()) {
        post_load_probe_arm();
        std::fprintf(stderr, "savestate: post_load_probe armed (300 vblanks; PSX_POST_LOAD_PROBE=1; live_pc/ci/adv diag "
                             "on)\n");
    }
}

// Lighter than a full load: no guard, pacer or smoothing reset. A present is forced only while
// video or disc streaming is under way.
void psx_frontend_on_rb_snap_loaded(void) {
    g_audio_cycle_resync = 1;
    g_host_load_resync.d24_cutover_blank = 0;
    const bool video = gpu_display_is_depth24() || mdec_recently_active(8) || cdrom_data_read_active() ||
                       cdrom_xa_stream_active();
    if (video) {
        g_host_load_resync.d24_saw_gap = 0;
        g_host_load_resync.d24_prev_mdec = gpu_display_is_depth24() || mdec_recently_active(8);
        g_host_load_resync.disabled_frame_presented = 0;
        g_host_load_resync.force_present_after_load = 1;
    }
    restage_and_invalidate();
}

int psx_post_load_guard_active(u64 now_ms, int anything_held) {
    if (!s_guard_armed) return 0;
    if (now_ms < s_guard_earliest) return 1;
    if (now_ms < s_guard_latest && anything_held) return 1;
    // The release latches: a button pressed at 300 ms, after an idle poll at 100 ms, is not
    // blocked again.
    s_guard_armed = false;
    return 0;
}

int psx_post_load_probe_armed(void) { return post_load_probe_frames_left(); }

void mod_register_frame_hook(PsxModFrameHook fn) {
    if (fn) mod_frame_hooks().push_back(fn);
}

void mod_frame_hooks_run(void) {
    for (PsxModFrameHook fn : mod_frame_hooks())
        fn();
}

} // extern "C"

RuntimePerfFrameScope::~RuntimePerfFrameScope() {
    if (psx_runtime_perf_enabled()) psx_runtime_perf_note_frame_end(psx_host_mono_ms());
}
