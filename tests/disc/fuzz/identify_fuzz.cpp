// Fuzz target: any bytes as the sectors from 16 on of a bare image, identified as a 2048-byte image
// and, repeated into the user data of raw sectors, as a raw one. Identification always returns.
#include <cstring>
#include <vector>

#include "disc.h"
#include "fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    using VelkarothV4::identify_disc;
    VelkarothV4::NetplayDiscExpect expect;
    expect.require_cue = true;
    const auto iso = disc_fuzz::put("fuzz.iso", data, size, 16 * 2048);
    (void)identify_disc(iso, "SLES-00000", 0, true, true, &expect);

    // The same bytes as the user data (from byte 24) of raw Mode 2 sectors 16 onward.
    static const uint8_t sync[12] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};
    const size_t sectors = 16 + (size + 2047) / 2048;
    std::vector<uint8_t> raw(sectors * 2352, 0);
    for (size_t s = 0; s < sectors; ++s) {
        std::memcpy(raw.data() + s * 2352, sync, 12);
        raw[s * 2352 + 15] = 2;
        const size_t from = s >= 16 ? (s - 16) * 2048 : size;
        if (from < size)
            std::memcpy(raw.data() + s * 2352 + 24, data + from, std::min<size_t>(2048, size - from));
    }
    const auto bin = disc_fuzz::put("fuzz.bin", raw.data(), raw.size());
    const VelkarothV4::DiscIdentity id = identify_disc(bin, "", 0, false, false, nullptr);
    if (!id.toc_opened || id.track_count != 1) disc_fuzz::broken("a raw image did not mount as one track");
    return 0;
}
