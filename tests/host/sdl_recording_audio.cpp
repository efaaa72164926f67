// The recording SDL layer's audio device: none ever opens, so the host's audio output runs as it
// does without a device, and pausing or closing it does nothing.
#include "sdl_layer.h"

extern "C" {

void psx_sdl3_audio_feed(void *, u8 *, int) {}
u32 psx_sdl_audio_open(const PsxSdlAudioRequest *, PsxSdlAudioRequest *) { return 0; }
int psx_sdl_audio_resume(u32) { return -1; }
void psx_sdl_audio_set_paused(u32, int) {}
void psx_sdl_audio_close(void) {}
void psx_sdl_audio_clear(void) {}
u32 psx_sdl_audio_queued_size(void) { return 0; }
int psx_sdl_audio_queue(u32, const void *, u32) { return -1; }
void psx_sdl_audio_lock(u32) {}
void psx_sdl_audio_unlock(u32) {}

} // extern "C"
