// The SDL layer's calls for the on-screen display's cached textures over SDL2: the logical size
// it scales by, alpha blending, and the texture lock its uploads write through.
#include <SDL2/SDL.h>

#include "sdl_layer.h"

extern "C" {

int psx_sdl_get_render_logical_size(SDL_Renderer *renderer, int *w, int *h) {
    int a = 0, b = 0;
    if (renderer) SDL_RenderGetLogicalSize(renderer, &a, &b);
    if (w) *w = a;
    if (h) *h = b;
    return a > 0 && b > 0;
}

int psx_sdl_set_texture_blend_alpha(SDL_Texture *texture) {
    return texture && SDL_SetTextureBlendMode(texture, SDL_BLENDMODE_BLEND) == 0;
}

int psx_sdl_lock_texture(SDL_Texture *texture, void **pixels, int *pitch) {
    void *p = nullptr;
    int row = 0;
    const int ok = texture && SDL_LockTexture(texture, nullptr, &p, &row) == 0 && p;
    if (pixels) *pixels = ok ? p : nullptr;
    if (pitch) *pitch = ok ? row : 0;
    return ok;
}

void psx_sdl_unlock_texture(SDL_Texture *texture) {
    if (texture) SDL_UnlockTexture(texture);
}

} // extern "C"
