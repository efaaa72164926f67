// A scriptable mod runtime for the disc tests (its disc side only) and a spy on the host spans.
// Everything starts inactive; reset() returns to that state, so tests can run in any order.
#ifndef PSX_TESTS_DISC_MOD_DISC_FAKE_H
#define PSX_TESTS_DISC_MOD_DISC_FAKE_H

#include <cstdint>
#include <vector>

namespace mod_disc_fake {

// One supplied CD-audio track: in memory (each sample word names its LBA, as mkdisc writes them) or
// read from the image starting at source_lba.
struct CddaTrack {
    uint32_t start = 0, length = 0;
    bool in_memory = true;
    uint32_t source_lba = 0;
};

struct Span {
    int kind;
    int detail;
};

void reset();
// An extent of count sectors at start: each stored 2336-byte sector is an 8-byte subheader
// (00 00 08 00 twice) followed by 32-bit words (lba << 10) | index.
void set_extent(uint32_t start, uint32_t count);
void set_cdda_tracks(const std::vector<CddaTrack> &tracks);
// Sets the byte at offset of every sector patched at lba (raw or cooked reads alike).
void set_patch(int lba, int offset, uint8_t value);
const std::vector<Span> &spans();

} // namespace mod_disc_fake

#endif
