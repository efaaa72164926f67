// The SDL side of the set-up window: Dear ImGui's SDL2 back end fed with the layer's events, the
// system cursors and BMP images decoded to RGBA. Kept in the SDL layer, the one library that
// links SDL.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <SDL2/SDL.h>
#include <imgui.h>
#include <backends/imgui_impl_sdl.h>

#include "platform.h"
#include "sdl_layer.h"

extern "C" {

// SDL expects this before SDL_Init in a program that keeps its own main instead of SDL's.
void psx_sdl_set_main_ready(void) { SDL_SetMainReady(); }

int psx_sdl_imgui_init_for_opengl(SDL_Window *window, PsxSdlGlContext context) {
    return ImGui_ImplSDL2_InitForOpenGL(window, context) ? 1 : 0;
}

void psx_sdl_imgui_shutdown(void) { ImGui_ImplSDL2_Shutdown(); }
void psx_sdl_imgui_new_frame(void) { ImGui_ImplSDL2_NewFrame(); }

// The bytes are copied into a real SDL_Event rather than cast in place, so the storage in e needs
// no particular alignment, but it must hold a full SDL_Event.
void psx_sdl_imgui_process_event(const PsxSdlEvent *e) {
    if (!e) return;
    SDL_Event sdl;
    std::memcpy(&sdl, e->sdl, sizeof sdl);
    ImGui_ImplSDL2_ProcessEvent(&sdl);
}

// Returns 1 only for motion and button events. Otherwise x and y keep their old values; unlike the
// window size outputs, both must be non-null.
int psx_sdl_event_mouse_position(const PsxSdlEvent *e, int *x, int *y) {
    if (!e) return 0;
    SDL_Event sdl;
    std::memcpy(&sdl, e->sdl, sizeof sdl);
    if (sdl.type == SDL_MOUSEMOTION) {
        *x = sdl.motion.x;
        *y = sdl.motion.y;
        return 1;
    }
    if (sdl.type == SDL_MOUSEBUTTONDOWN || sdl.type == SDL_MOUSEBUTTONUP) {
        *x = sdl.button.x;
        *y = sdl.button.y;
        return 1;
    }
    return 0;
}

int psx_sdl_event_window_size(const PsxSdlEvent *e, int *w, int *h) {
    if (!e) return 0;
    SDL_Event sdl;
    std::memcpy(&sdl, e->sdl, sizeof sdl);
    if (sdl.type != SDL_WINDOWEVENT ||
        (sdl.window.event != SDL_WINDOWEVENT_RESIZED && sdl.window.event != SDL_WINDOWEVENT_SIZE_CHANGED))
        return 0;
    if (w) *w = sdl.window.data1;
    if (h) *h = sdl.window.data2;
    return 1;
}

PsxSdlCursor *psx_sdl_create_system_cursor(int hand) {
    return reinterpret_cast<PsxSdlCursor *>(SDL_CreateSystemCursor(hand ? SDL_SYSTEM_CURSOR_HAND : SDL_SYSTEM_CURSOR_ARROW));
}

void psx_sdl_set_cursor(PsxSdlCursor *cursor) {
    if (cursor) SDL_SetCursor(reinterpret_cast<SDL_Cursor *>(cursor));
}

void psx_sdl_free_cursor(PsxSdlCursor *cursor) {
    if (cursor) SDL_FreeCursor(reinterpret_cast<SDL_Cursor *>(cursor));
}

// The result is a tightly packed buffer from SDL_malloc that the caller releases with
// psx_sdl_free. On failure it is null, and w and h stay unwritten.
u8 *psx_sdl_load_bmp_rgba(const char *path, int *w, int *h) {
    if (!path || !*path) return nullptr;
    // A picture the launcher shows is small; the bytes come through the program's one reader.
    constexpr uint64_t kBmpMax = uint64_t(64) << 20;
    std::vector<uint8_t> bytes;
    std::string why;
    if (!Velkaroth::platform::read_whole_file(path, kBmpMax, bytes, why) || bytes.empty()) return nullptr;
    // The stream reads straight from bytes, which must outlive this call. The final 1 has SDL
    // close the stream even when loading fails, and the 64 MiB read cap keeps the size within int.
    SDL_Surface *bmp = SDL_LoadBMP_RW(SDL_RWFromConstMem(bytes.data(), int(bytes.size())), 1);
    if (!bmp) return nullptr;
    // The format name counts from the high bits of a 32-bit value, so red is the first byte on a
    // little-endian host.
    SDL_Surface *rgba = SDL_ConvertSurfaceFormat(bmp, SDL_PIXELFORMAT_ABGR8888, 0); // R, G, B, A bytes
    SDL_FreeSurface(bmp);
    if (!rgba) return nullptr;
    u8 *out = nullptr;
    // Four bytes a pixel: a width of 100 gives 400. The limit of 16777216 pixels below therefore
    // caps the buffer at 64 MiB.
    const size_t row = static_cast<size_t>(rgba->w) * 4;
    if (rgba->w > 0 && rgba->h > 0 && static_cast<long long>(rgba->w) * rgba->h <= 16777216LL)
        out = static_cast<u8 *>(SDL_malloc(row * static_cast<size_t>(rgba->h)));
    // Rows are copied one by one because the surface's pitch may exceed row.
    if (out) {
        SDL_LockSurface(rgba);
        for (int y = 0; y < rgba->h; ++y)
            std::memcpy(out + row * static_cast<size_t>(y), static_cast<const u8 *>(rgba->pixels) + rgba->pitch * y, row);
        SDL_UnlockSurface(rgba);
        if (w) *w = rgba->w;
        if (h) *h = rgba->h;
    }
    // Reached with or without a buffer, so the converted surface is released either way.
    SDL_FreeSurface(rgba);
    return out;
}

void psx_sdl_free(void *p) { SDL_free(p); }

} // extern "C"
