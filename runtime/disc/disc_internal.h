// What the disc units share and keep to themselves: the rule that only regular files are opened,
// byte-wise upper-casing, and the sub-Q record they all build.
#ifndef PSX_DISC_INTERNAL_H
#define PSX_DISC_INTERNAL_H

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "chd_file.h"
#include "disc.h"

namespace PS1 {
class ISOReader;
}

namespace disc_detail {

// Regular files only (symbolic links are followed): a FIFO or device named by a sheet or chosen by
// the user would block the open, or never end. Never throws.
bool is_regular(const std::filesystem::path &path);
// Opens path for binary reading when it is a regular file; false otherwise.
bool open_regular_file(const std::filesystem::path &path, std::ifstream &stream);

// Upper-cases ASCII letters byte by byte; other bytes stay as they are.
std::string upper_ascii(std::string_view text);
bool equal_ci(std::string_view a, std::string_view b);

// Two decimal digits of v (the hundreds are dropped).
inline uint8_t to_bcd(uint32_t v) { return uint8_t(((v / 10) % 10) << 4 | (v % 10)); }

// The 12-byte sub-Q record: control, BCD track, index 01, the relative time of rel frames, the
// absolute time of lba + 150, a zero byte and the inverted CRC-16 (polynomial 1021h, MSB first,
// start 0) over bytes 0..9, low byte first.
void subq_fill(uint8_t out[12], uint8_t control, uint32_t track, uint32_t rel, uint32_t lba);

// The serial ("SLES-00000" form) of the boot file SYSTEM.CNF names on an open reader; empty when
// there is no volume descriptor, no SYSTEM.CNF or no boot line.
std::string boot_serial(PS1::ISOReader &reader);
// "NTSC-U", "PAL" or "NTSC-J" from a serial's prefix; empty when it is not known.
std::string serial_region(const std::string &serial);

} // namespace disc_detail

namespace PS1 {

// An open CHD image: the container, its LBA runs and the one decoded hunk.
struct CHDState {
    chd::File file;
    uint32_t hunk_bytes = 0;
    uint32_t frames_per_hunk = 0;
    int64_t cached_hunk = -1;
    uint32_t total_sectors = 0;
    std::vector<uint8_t> hunk;
    std::vector<CHDSpan> spans;
};

// The track table and LBA runs that an open CHD's CHT2 or CHTR metadata gives, walked down its
// chain. The reader opens a container through it and chdverify checks one through it, so the tool
// never passes a file the reader refuses. False, with the reason in *why when given.
struct CHDLayout {
    std::vector<CHDSpan> spans;
    std::vector<CDTrack> tracks;
    uint32_t total_sectors = 0;
};
bool chd_layout(chd::File &file, CHDLayout &out, std::string *why);

// The 2352 sector bytes at lba (audio samples little-endian, as on a bin), and the track's mode.
bool read_chd_raw(CHDState &state, uint32_t lba, uint8_t *out, CHDTrackMode *mode);

} // namespace PS1

#endif
