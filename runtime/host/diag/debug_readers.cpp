// The frame loop's side of the debug server's device commands: the switches, rings and
// statistics they read, handed over as one table at start-up.
#include "../audio/audio_output.h"
#include "../host_frame.h"
#include "host.h"
#include "host_diag.h"

namespace {

int load_transition_fields(u64 seq, u32 out[6]) {
    LoadTransitionRecord r{};
    if (!load_transition_get(seq, &r)) return 0;
    out[0] = r.frame;
    out[1] = r.ticks_ms;
    out[2] = r.data_read_active;
    out[3] = r.load_in_progress;
    out[4] = r.turbo_active;
    out[5] = r.load_run;
    return 1;
}

} // namespace

extern u32 g_present_slow_count; // the software presenter's

extern "C" void psx_debug_host_readers_install(void) {
    static const PsxDebugHostReaders readers = {
        &g_turbo_loads_enabled,     &g_turbo_loads_frames,      &g_turbo_audio_sink_enabled,
        &g_turbo_audio_sink_active, &g_turbo_audio_sink_frames, load_transition_total,
        load_transition_fields,     psx_audio_out_stats,        debug_get_fmv_config,
        stack_profile_json,         &g_present_slow_count,      &g_present_vsync_disabled,
    };
    debug_set_host_readers(&readers);
}
