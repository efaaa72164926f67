// Fuzz target: any bytes as the sectors from 16 on of a 2048-byte image (so the input starts with
// the volume descriptor). Listing and reading files never leaves the image or the buffers.
#include <vector>

#include "disc.h"
#include "fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const auto image = disc_fuzz::put("fuzz.iso", data, size, 16 * 2048);
    PS1::ISOReader reader;
    if (!reader.Open(image.string())) return 0;
    std::vector<uint8_t> buf(64 * 1024);
    const auto root = reader.ListFiles("");
    for (size_t i = 0; i < root.size() && i < 64; ++i) {
        const auto &e = root[i];
        if (e.is_directory) {
            for (const auto &f : reader.ListFiles(e.name)) {
                PS1::ISOFileEntry found;
                if (reader.ReadFile(e.name + "/" + f.name, buf.data(), buf.size()) > buf.size())
                    disc_fuzz::broken("ReadFile copied more than the buffer");
                (void)reader.FindFile(e.name + "\\" + f.name, found);
            }
        } else if (reader.ReadFile(e.name, buf.data(), 3000) > 3000) {
            disc_fuzz::broken("ReadFile copied more than the buffer");
        }
    }
    PS1::ISOFileEntry e;
    (void)reader.FindFile("SYSTEM.CNF", e);
    (void)reader.FindFile("/A/B", e);
    return 0;
}
