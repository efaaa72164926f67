// The audio output's private seams: the sound processor's output ring and the host volume it
// reads (tests put a scripted source in their place), its rate-adaptive buffer, and the reading
// of VELKAROTH_AUDIO_LEGACY.
#ifndef PSX_HOST_AUDIO_OUTPUT_H
#define PSX_HOST_AUDIO_OUTPUT_H

#include "psx_types.h"
#include "rate_adaptive_buffer.h"

extern "C" {

// Where the pump takes its frames from; a null member keeps the real one.
struct AudioOutSources {
    void (*catch_up)(void);
    u32 (*available)(void);
    u32 (*pop)(u32 *frames, u32 max);
    void (*drop)(u32 n);
    void (*flush)(void);
    int (*volume)(void); // 0..100
};
void audio_out_set_sources_for_test(const AudioOutSources *s); // null: all real

// 1 for a value set and not "0" (null: unset).
int audio_legacy_from_env(const char *value);
int audio_legacy_mode(void); // VELKAROTH_AUDIO_LEGACY, read once

RabBuffer *audio_out_drc(void);
// Back to the state before start-up (the device closed first); the legacy choice is read again.
void audio_out_reset_for_test(void);

extern u32 sdl_audio_device;
extern int g_audio_unmute_resync, g_audio_host_rate, g_turbo_audio_sink_active;
extern u64 g_turbo_audio_sink_frames, g_legacy_underruns;
void sdl_drc_callback(void *user, u8 *buffer, i32 bytes);

} // extern "C"

#endif
