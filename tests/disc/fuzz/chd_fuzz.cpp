// Fuzz target: any bytes as a CHD file. Opening either fails or gives a disc within 99 minutes
// whose sectors, raw sectors and sub-Q records read or fail without harm; the container's own
// metadata lookups return found, not found or broken.
//
// The seeds were written once by tools/mkchd (--pick cycle --frames-per-hunk 4, and --codecs cdzs
// --chtr --frames-per-hunk 2) from the disc chd_seed_disc.json describes; they only start the
// search, nothing checks them.
#include <algorithm>
#include <string>

#include "chd_file.h"
#include "disc.h"
#include "fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const auto path = disc_fuzz::put("fuzz.chd", data, size);
    PS1::ISOReader r;
    if (r.Open(path.string())) {
        if (r.GetSectorCount() > chd::kMaxFrames) disc_fuzz::broken("a disc longer than 99 minutes");
        uint8_t sector[2352];
        bool valid = false;
        const uint32_t n = std::min<uint32_t>(r.GetSectorCount(), 512);
        for (uint32_t lba = 0; lba < n; ++lba) {
            (void)r.ReadSector(lba, sector);
            (void)r.ReadRawSector(lba, sector);
            (void)r.ReadSubChannelQ(lba, sector, &valid);
        }
    }
    chd::File f;
    if (f.open(path.string())) {
        std::string meta;
        for (uint32_t i = 0; i < 4; ++i) {
            const int res = f.metadata(chd::fourcc("CHT2"), i, meta);
            if (res < -1 || res > 1) disc_fuzz::broken("a metadata answer out of range");
        }
    }
    return 0;
}
