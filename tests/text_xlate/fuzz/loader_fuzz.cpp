// The loader over fuzzed TOML text in a translations folder, in one of a few languages, then the
// report, the VRAM pass and the patch passes over whatever loaded: nothing may crash or hang, and
// every write stays in guest RAM and VRAM.
#include <cstdint>
#include <vector>

#include "fuzz_scratch.h"
#include "gpu.h"
#include "text_xlate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const char *const kLangs[] = {"en", "fr", "off", "jp", ""};
    const char *lang = kLangs[size ? data[0] % 5 : 0];
    xlate_fuzz::put_table(data, size);
    static const bool gpu = (gpu_init(), true);
    (void)gpu;
    text_xlate_test_support_reset();
    text_xlate_init(xlate_fuzz::game_dir().c_str(), lang);
    static std::vector<char> buf(1 << 16);
    for (const char *sub : {"stats", "glyph", "vpatch", "all"})
        text_xlate_debug_json(sub, buf.data(), static_cast<int>(buf.size()));
    text_xlate_vram_upload(0, 0, 1024, 512);
    CPUState ctx{};
    ctx.gpr[29] = 0x801FFF00u;
    text_xlate_on_dispatch(&ctx, 0x80010000u);
    text_xlate_test_support_reset();
    return 0;
}
