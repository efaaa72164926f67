// Stand-in for texture replacement until it is built: no session is ever active, so the
// renderer facade's notices have nowhere to go and no draw gets a replacement image.
#include "textures.h"

extern "C" {
int gpu_hd_textures_active(void) { return 0; }
int gpu_hd_textures_dump_enabled(void) { return 0; }
void gpu_hd_textures_set_vram(u16 *) {}
void gpu_hd_textures_begin_copy(int, int, int, int, int, int) {}
void gpu_hd_textures_end_copy(void) {}
void gpu_hd_textures_begin_upload(int, int, int, int) {}
void gpu_hd_textures_invalidate(int, int, int, int) {}
void gpu_hd_textures_observe_draw(int, int, int, const i32 *, u32, int) {}
void gpu_hd_textures_track_upload(int, int, int, int, const u16 *) {}
int gpu_hd_textures_acquire_gl_draw(u16, u16, u16, const i32 *, u32, int, GpuHdTextureImage *out) {
    if (out) *out = GpuHdTextureImage{};
    return 0;
}
void gpu_hd_textures_release_image(GpuHdTextureImage *image) {
    if (image) *image = GpuHdTextureImage{};
}
void gpu_hd_textures_note_applied(void) {}
}
