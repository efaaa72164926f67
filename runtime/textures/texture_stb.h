// Private to the decoder: the calls into stb_image, each under an allocation ceiling of the
// calling thread, from the one unit that holds stb_image's implementation.
#ifndef PSX_TEXTURES_TEXTURE_STB_H
#define PSX_TEXTURES_TEXTURE_STB_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "texture_image.h"

namespace texture_stb {

// The header of a PNG or JPEG: true with its size, false when stb_image refuses it.
bool info(const uint8_t *data, size_t size, uint64_t ceiling, int &width, int &height);
// The image as RGBA8 in out (resized to width x height x 4), false when stb_image fails,
// its allocations included. May throw std::bad_alloc from out alone.
bool load_rgba(const uint8_t *data, size_t size, uint64_t ceiling, int &width, int &height,
               std::vector<uint8_t> &out);
// The allocation figures of the last call on this thread.
TextureImageAllocStats last_stats();

} // namespace texture_stb

#endif
