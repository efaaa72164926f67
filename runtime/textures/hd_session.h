// The texture-replacement session's private face, for its own units and tests: the renderer
// services it calls (replaceable by a test's recording fake) and the session's upload list.
#ifndef PSX_TEXTURES_HD_SESSION_H
#define PSX_TEXTURES_HD_SESSION_H

#include <array>
#include <vector>

#include "psx_types.h"

extern "C" {
// The replacement-image cache of the OpenGL renderer.
void gl_renderer_clear_hd_texture_cache(void);
int gl_renderer_hd_texture_cached(u64 key, u64 generation, u32 *width, u32 *height);
}

namespace hdtex {

// What the session asks of the renderer: its replacement mode, its image cache and the pause of
// its render thread.
struct RendererServices {
    void (*set_mode)(int on);
    void (*clear_cache)(void);
    int (*cached)(u64 key, u64 generation, u32 *width, u32 *height);
    void (*sync)(const char *label);
};
// Null puts the renderer's own services back.
void set_renderer_for_test(const RendererServices *services);

// The session's recent uploads of known hash-named textures (x, y, w, h), oldest first.
std::vector<std::array<u16, 4>> recent_uploads();
u64 generation();

} // namespace hdtex

#endif
