// The replacement-image decoder shared by every pack layout: PNG, JPEG and WebP in memory to
// RGBA8 under fixed limits and a caller's budget, with stb_image's allocations held to a ceiling
// per call so that no file can make a decode allocate without bound.
#ifndef PSX_TEXTURES_TEXTURE_IMAGE_H
#define PSX_TEXTURES_TEXTURE_IMAGE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// What the check found: the image's size and its container.
struct TextureImageProbe {
    int32_t width;
    int32_t height;
    int32_t kind; // 0 PNG, 1 JPEG, 2 WebP
};

enum { TEXTURE_IMAGE_PNG = 0, TEXTURE_IMAGE_JPEG = 1, TEXTURE_IMAGE_WEBP = 2 };

// A decoded image: width x height RGBA8 pixels, rows top to bottom, each exactly width x 4 bytes.
struct DecodedTextureImage {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> pixels;
};

constexpr uint64_t kTextureImageMaxEncoded = 67108864; // 64 MiB of encoded bytes
constexpr uint32_t kTextureImageMaxSide = 8192;
constexpr uint64_t kTextureImageMaxPixels = 16777216;

// Checks the encoded bytes against the limits and budget (width x height x 4 must not exceed
// it). true with the probe filled, or false with the probe zeroed and the reason in err. Pure;
// any thread, concurrently. Never throws.
bool texture_image_probe(const uint8_t *data, size_t size, uint64_t budget, TextureImageProbe &probe,
                         std::string &err);
// The same check, then the decode. true with the image filled, or false with it emptied and the
// reason in err. Never throws.
bool texture_image_decode(const uint8_t *data, size_t size, uint64_t budget, DecodedTextureImage &image,
                          std::string &err);

// stb_image's allocations on the calling thread go through a ceiling that the decoder sets before
// each call into it; beyond the ceiling an allocation fails and so does the call.
struct TextureImageAllocStats {
    uint64_t ceiling; // of the last call into stb_image on this thread
    uint64_t peak;    // the most bytes stb_image held at once during it
};
TextureImageAllocStats texture_image_alloc_stats();

// The ceiling a PNG decode runs under, from its header (width, height, bit depth, colour type,
// interlace method) and its encoded size: what stb_image needs for the largest images of that
// shape, and no more than a small constant for a tiny one whatever its data inflates to.
uint64_t texture_image_png_ceiling(uint32_t width, uint32_t height, uint32_t depth, uint32_t colour_type,
                                   uint32_t interlace, uint64_t encoded);

#endif
