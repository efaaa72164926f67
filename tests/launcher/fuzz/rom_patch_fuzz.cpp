// Any input as a patch, applied to the fixtures' 64 KiB pattern ROM (so that the seed corpus's BPS
// patches pass their source check and reach the actions) and to an empty source. A success must
// hand out a buffer of the size it claims. Allocations above 64 MiB fail, which keeps the fuzzer
// inside its memory limit and drives the decoders' failed-allocation paths.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "launcher_services.h"

namespace {

// The pattern make_patches.py writes as rom.sfc.
const std::vector<uint8_t> &pattern_rom() {
    static const std::vector<uint8_t> rom = [] {
        std::vector<uint8_t> v(64 * 1024);
        for (size_t i = 0; i < v.size(); ++i)
            v[i] = static_cast<uint8_t>(((i * 7 + 3) ^ (i >> 8)) & 0xFF);
        return v;
    }();
    return rom;
}

void *bounded_realloc(void *p, size_t n) { return n > (size_t{64} << 20) ? nullptr : std::realloc(p, n); }

void apply(const uint8_t *source, size_t source_size, const uint8_t *data, size_t size) {
    uint8_t *out = nullptr;
    size_t out_size = 0;
    if (!rom_patch_apply(source, source_size, data, size, &out, &out_size)) {
        if (out) std::abort();
        return;
    }
    if (!out || out_size > (size_t{1} << 30)) std::abort();
    if (out_size) {
        volatile uint8_t sink = out[0] ^ out[out_size - 1];
        (void)sink;
    }
    std::free(out);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    rom_patch_set_realloc_for_test(bounded_realloc);
    apply(pattern_rom().data(), pattern_rom().size(), data, size);
    apply(nullptr, 0, data, size);
    return 0;
}
