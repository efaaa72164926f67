// Stand-in for sound output until it is built: no device opens, so every pump takes the SPU's
// output (its ring never fills) and counts it; the frame's update only pumps, whatever the frame
// is, and pausing the device does nothing.
#include "host.h"
#include "spu.h"

namespace {
u64 s_audio_frames;
u32 s_audio_buf[2048];
} // namespace

int sdl_audio_fadein_left;

extern "C" {
u64 psx_host_audio_frames(void) { return s_audio_frames; }

void sdl_audio_pump(int) {
    spu_catch_up();
    for (u32 n; (n = spu_output_pop(s_audio_buf, 2048)) != 0;)
        s_audio_frames += n;
}

void sdl_audio_pump_midframe(void) { sdl_audio_pump(0); }
int spu_output_suppressed(void) { return 0; }

void sdl_audio_frame_update(u32 frame, int, int) {
    audio_trace_note_frame(frame);
    sdl_audio_pump(0);
}

void psx_sdl_audio_set_paused(u32, int) {}
}
