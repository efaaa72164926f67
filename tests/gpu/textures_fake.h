/* Recording fake of texture replacement for the GPU tests. */
#ifndef PSX_TESTS_GPU_TEXTURES_FAKE_H
#define PSX_TESTS_GPU_TEXTURES_FAKE_H

#include <string>
#include <vector>

#include "textures.h"

namespace texfake {
void reset(bool active, bool dump); /* also withdraws the offered image and zeroes the counts */
std::vector<std::string> &log();
/* Every later acquire_gl_draw answers a copy of image (null: none) until the next offer. */
void offer_image(const GpuHdTextureImage *image);
struct ImageCounts {
    int acquired, released, applied;
    int cache_uploads, cache_evictions; /* the renderer's GL cache notes */
};
ImageCounts image_counts();
} // namespace texfake

#endif
