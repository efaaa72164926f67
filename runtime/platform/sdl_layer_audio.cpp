// The SDL layer's audio device over SDL2, in the shape of SDL3's device stream: one playback
// stream at a time on the default device, fed either by a pull callback on SDL's audio thread
// (SDL2's callback device, whose lock is the stream lock) or by bytes the program queues (SDL2's
// queue device). Allowed changes are 0, so SDL converts to the device and the format asked for
// is the format obtained.
#include <cstring>

#include <SDL2/SDL.h>

#include "sdl_layer.h"

namespace {

constexpr int kFeedChunk = 16384; // bytes per call of the pull callback

SDL_AudioDeviceID s_device;
PsxSdlAudioPull s_pull; // cleared before the device closes, so a late feed stops
void *s_pull_user;

} // namespace

extern "C" {

void psx_sdl3_audio_feed(void *, u8 *stream, int bytes) {
    int at = 0;
    while (at < bytes) {
        const PsxSdlAudioPull pull = s_pull;
        if (!pull) break;
        const int n = bytes - at < kFeedChunk ? bytes - at : kFeedChunk;
        pull(s_pull_user, stream + at, n);
        at += n;
    }
    if (at < bytes) std::memset(stream + at, 0, static_cast<size_t>(bytes - at));
}

u32 psx_sdl_audio_open(const PsxSdlAudioRequest *want, PsxSdlAudioRequest *obtained) {
    if (!want || s_device) return 0;
    SDL_AudioSpec w;
    std::memset(&w, 0, sizeof w);
    w.freq = want->freq;
    w.format = want->format == PSX_SDL_AUDIO_S16 ? AUDIO_S16LSB : want->format;
    w.channels = want->channels;
    w.samples = want->samples;
    const bool pull = want->use_callback && want->callback;
    if (pull) {
        s_pull = want->callback;
        s_pull_user = want->userdata;
        w.callback = psx_sdl3_audio_feed;
    }
    SDL_AudioSpec got;
    s_device = SDL_OpenAudioDevice(nullptr, 0, &w, &got, 0);
    if (!s_device) {
        s_pull = nullptr;
        s_pull_user = nullptr;
        return 0;
    }
    if (obtained) {
        *obtained = *want;
        if (!pull) obtained->callback = nullptr;
    }
    return s_device;
}

int psx_sdl_audio_resume(u32) {
    if (!s_device) return -1;
    SDL_PauseAudioDevice(s_device, 0);
    return 0;
}

void psx_sdl_audio_set_paused(u32, int paused) {
    if (s_device) SDL_PauseAudioDevice(s_device, paused ? 1 : 0);
}

void psx_sdl_audio_close(void) {
    if (!s_device) return;
    SDL_LockAudioDevice(s_device);
    s_pull = nullptr;
    s_pull_user = nullptr;
    SDL_UnlockAudioDevice(s_device);
    SDL_CloseAudioDevice(s_device); // waits for the audio thread
    s_device = 0;
}

void psx_sdl_audio_clear(void) {
    if (s_device) SDL_ClearQueuedAudio(s_device);
}

u32 psx_sdl_audio_queued_size(void) { return s_device ? SDL_GetQueuedAudioSize(s_device) : 0; }

int psx_sdl_audio_queue(u32, const void *data, u32 bytes) {
    if (!s_device) return -1;
    return SDL_QueueAudio(s_device, data, bytes) == 0 ? 0 : -1;
}

void psx_sdl_audio_lock(u32) {
    if (s_device) SDL_LockAudioDevice(s_device);
}
void psx_sdl_audio_unlock(u32) {
    if (s_device) SDL_UnlockAudioDevice(s_device);
}

} // extern "C"
