// The CHD container, version 5, as CD images use it: the 124-byte header, the metadata chain, the
// hunk map (compressed or not) and the hunks, decoded one at a time and checked by their CRC-16.
// Private to the disc reader (and the tools that check containers); no parent files.
#ifndef PSX_DISC_CHD_FILE_H
#define PSX_DISC_CHD_FILE_H

#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace chd {

constexpr uint32_t kFrameBytes = 2448;  // 2352 sector bytes and 96 subcode bytes
constexpr uint32_t kSectorBytes = 2352;
constexpr uint32_t kSubcodeBytes = 96;
constexpr uint32_t kMaxHunkBytes = 524288;
constexpr uint64_t kMaxFrames = 99ull * 60 * 75; // 99 minutes

constexpr uint32_t fourcc(const char (&s)[5]) {
    return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 | uint32_t(uint8_t(s[2])) << 8 |
           uint32_t(uint8_t(s[3]));
}
constexpr uint32_t kCdZlib = fourcc("cdzl");
constexpr uint32_t kCdLzma = fourcc("cdlz");
constexpr uint32_t kCdFlac = fourcc("cdfl");
constexpr uint32_t kCdZstd = fourcc("cdzs"); // laid out like cdzl; not verified against real files

// One decoded map entry: the hunk's kind, its stored length and place, and the CRC-16 of its
// decoded bytes. Self references keep the earlier hunk's number in `offset`.
struct MapEntry {
    enum Kind : uint8_t { Codec0 = 0, Codec1, Codec2, Codec3, Uncompressed = 4, Self = 5 };
    uint8_t kind = 0;
    uint32_t length = 0;
    uint64_t offset = 0;
    uint16_t crc = 0;
    bool has_crc = false;
};

// CRC-16 with polynomial 1021h, most significant bit first, starting at FFFFh, not inverted.
uint16_t crc16(const uint8_t *data, size_t len, uint16_t crc = 0xFFFF);

// Huffman code lengths of the map's 16 types to codes, the longest codes numbered first. False
// when the lengths do not form a prefix code. codes[i] is valid where lengths[i] != 0.
bool assign_codes(const uint8_t lengths[16], uint16_t codes[16]);

class Decoders;

class File {
  public:
    File();
    ~File();
    File(const File &) = delete;
    File &operator=(const File &) = delete;

    // Reads the header and the map. False, with the reason in *why when given, for anything that
    // is not a version-5 CD container this reader can decode.
    bool open(const std::string &path, std::string *why = nullptr);
    bool is_open() const { return m_open; }

    uint32_t hunk_bytes() const { return m_hunk_bytes; }
    uint32_t unit_bytes() const { return m_unit_bytes; }
    uint64_t logical_bytes() const { return m_logical_bytes; }
    uint32_t hunk_count() const { return uint32_t(m_map.size()); }
    const uint8_t *raw_sha1() const { return m_raw_sha1; }
    uint32_t codec(int i) const { return m_codecs[i & 3]; }
    const std::vector<MapEntry> &map() const { return m_map; }

    // The index-th metadata item with this tag: 1 found (its bytes in data), 0 none, -1 the chain
    // is broken (out of the file, too long, or looping).
    int metadata(uint32_t tag, uint32_t index, std::string &data);

    // Decodes hunk n into out (hunk_bytes bytes). False when the hunk cannot be read or decoded,
    // or its CRC-16 differs.
    bool read_hunk(uint32_t n, uint8_t *out);

  private:
    bool fail(std::string *why, const char *text);
    bool read_at(uint64_t offset, uint8_t *out, size_t n);
    bool load_compressed_map(uint64_t map_offset, std::string *why);
    bool load_plain_map(uint64_t map_offset, std::string *why);
    bool decode(const MapEntry &e, uint8_t *out);

    std::ifstream m_file;
    uint64_t m_file_size = 0;
    bool m_open = false;
    uint32_t m_codecs[4] = {};
    uint64_t m_logical_bytes = 0;
    uint64_t m_meta_offset = 0;
    uint32_t m_hunk_bytes = 0;
    uint32_t m_unit_bytes = 0;
    uint8_t m_raw_sha1[20] = {};
    std::vector<MapEntry> m_map;
    std::vector<uint8_t> m_packed;           // one hunk as stored
    std::vector<uint8_t> m_sectors, m_subcode; // its two streams, decoded
    std::unique_ptr<Decoders> m_dec;
};

} // namespace chd

#endif
