// A recording SDL layer for the game window's tests: every function of runtime/platform/sdl_layer.h
// without SDL, keeping what the host asked of it (textures, uploads, draws, scale modes, vsync,
// presents, icons) and answering from a script (the clock, the pixels read back, failures).
#ifndef PSX_TESTS_HOST_SDL_RECORDING_H
#define PSX_TESTS_HOST_SDL_RECORDING_H

#include <string>
#include <vector>

#include "sdl_layer.h"

struct RecordedTexture {
    int w = 0, h = 0;
    int nearest = -1; // -1: never set
    bool destroyed = false;
};

struct SdlRecording {
    // What the host did.
    std::vector<RecordedTexture> textures;
    std::vector<PsxSdlRect> updates; // texture uploads (the whole texture as 0, 0, w, h)
    std::vector<PsxSdlFRect> draw_src, draw_dst;
    int scale_mode_sets = 0;
    int renderers_created = 0;
    int logical_w = 0, logical_h = 0;
    int presents = 0;
    std::vector<int> vsync_calls; // the values asked, in order
    int icons_set = 0, icon_w = 0, icon_h = 0;
    std::vector<std::string> boxes; // message box titles
    // The script.
    u64 ticks = 1000;  // what psx_sdl_ticks answers next
    u64 tick_step = 0; // added after each answer
    bool vsync_fails = false;
    bool texture_fails = false;
    int output_w = 640, output_h = 480; // the renderer's output (and read-back) size
    u8 fill = 0x40;                     // every read-back byte
    std::vector<PsxSdlEvent> events;    // what psx_sdl_poll_event hands out, first first
};

extern SdlRecording g_sdl_rec;
void sdl_recording_reset();         // a fresh recording; no window, renderer or texture kept
SDL_Window *sdl_recording_window(); // a window pointer the recording accepts

#endif
