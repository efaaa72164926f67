// The decoder's snapshot reader under arbitrary bytes: a refused snapshot must leave the decoder
// exactly as it was, the validator must agree with the reader, and a restored decoder must write
// a snapshot it accepts again and keep running on the input taken as command and parameter words.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "mdec.h"

namespace {

std::vector<u8> snapshot() {
    std::vector<u8> s(mdec_snapshot_bytes());
    mdec_snapshot_write(s.data());
    return s;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const bool powered = (mdec_init(), true);
    (void)powered;
    const u32 n = size > 0x7FFFFFFFu ? 0x7FFFFFFFu : static_cast<u32>(size);
    const std::vector<u8> before = snapshot();
    const int valid = mdec_snapshot_validate(data, n);
    const int restored = mdec_snapshot_read(data, n);
    if (valid != restored) std::abort();
    if (!restored) {
        if (snapshot() != before) std::abort();
        return 0;
    }
    const std::vector<u8> after = snapshot();
    if (!mdec_snapshot_validate(after.data(), static_cast<u32>(after.size()))) std::abort();
    for (size_t i = 0; i + 4 <= size && i < 4096; i += 4) {
        u32 w;
        std::memcpy(&w, data + i, 4);
        mdec_dma_write_word(w);
        while (mdec_dma_read_ready())
            mdec_dma_read_word();
    }
    (void)mdec_read(0x1F801824u);
    return 0;
}
