// Fuzz target: the image probe and decoder over any bytes, with a budget from the first byte (so
// that both small and roomy budgets are tried). What they accept must hold to the limits.
#include <cstdint>
#include <string>

#include "texture_image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    const uint64_t budget = uint64_t(1) << (data[0] % 26);
    ++data;
    --size;
    TextureImageProbe probe{};
    std::string err;
    const bool probed = texture_image_probe(data, size, budget, probe, err);
    if (probed) {
        if (probe.width < 1 || probe.width > 8192 || probe.height < 1 || probe.height > 8192)
            __builtin_trap();
        if (uint64_t(probe.width) * uint64_t(probe.height) * 4 > budget) __builtin_trap();
    } else if (err.empty()) {
        __builtin_trap();
    }
    DecodedTextureImage image;
    const bool decoded = texture_image_decode(data, size, budget, image, err);
    if (decoded) {
        if (!probed || image.width != uint32_t(probe.width) || image.height != uint32_t(probe.height))
            __builtin_trap();
        if (image.pixels.size() != uint64_t(image.width) * image.height * 4) __builtin_trap();
    } else if (err.empty() || !image.pixels.empty()) {
        __builtin_trap();
    }
    return 0;
}
