// Stand-in for texture residency until texture replacement is built: there is nothing to save,
// and a saved blob is never taken.
#include "textures.h"

extern "C" {
int gpu_hd_textures_residency_save(u8 **out_data, size_t *out_len) {
    if (out_data) *out_data = nullptr;
    if (out_len) *out_len = 0;
    return 0;
}
int gpu_hd_textures_residency_load(const u8 *, size_t) { return 0; }
}
