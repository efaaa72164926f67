// The parts of a raw CD-ROM sector that can be computed from the rest: the sync pattern and the
// Reed-Solomon P and Q parity of Mode 1 and Mode 2 Form 1 sectors. Compressed containers drop
// them and the reader puts them back; the container writer uses the same rule to decide which
// sectors it may drop them from.
#ifndef PSX_DISC_CD_SECTOR_H
#define PSX_DISC_CD_SECTOR_H

#include <cstdint>

namespace cd_sector {

constexpr uint32_t kRawBytes = 2352;
constexpr uint32_t kEccOffset = 0x81C; // P parity (172 bytes), then Q parity (104 bytes)
constexpr uint32_t kEccBytes = 276;
extern const uint8_t kSync[12];

// Writes the sync pattern and the P and Q parity for the mode byte at offset 15: Mode 1 over the
// header as it stands, Mode 2 with the four header bytes taken as zero (the header is left as it
// was). Other modes get the sync pattern only.
void regenerate(uint8_t sector[kRawBytes]);

// True when regenerate would leave the sector exactly as it is (sync and parity both right).
bool regenerable(const uint8_t sector[kRawBytes]);

} // namespace cd_sector

#endif
