// The Vulkan renderer's entry points: absent from this edition, each refuses or does nothing, so
// the host and the debug server can call them unconditionally and fall back to software.
#include <cstring>

#include "gl.h"

extern "C" {
int vk_renderer_init_context(struct SDL_Window *) { return 0; }
int vk_renderer_present_vram(int, int, int, int) { return 0; }
int vk_renderer_present_wide(int, int, int, int) { return 0; }
void vk_renderer_sync_cpu(void) {}
void vk_renderer_restage_vram_after_savestate(void) {}
void vk_renderer_set_display_aspect(int, int) {}
int vk_perf_json(char *buf, int size) {
    if (!buf || size < 3) return 0;
    std::memcpy(buf, "[]", 3);
    return 2;
}
const GpuRenderBackend *vk_backend_get(void) { return nullptr; }
}
