// Reading CHD version-5 containers of CD images: header, metadata chain, the Huffman-coded hunk map
// and the four CD codecs (raw deflate, raw LZMA1, headerless FLAC for audio and a zstd form laid
// out like the deflate one), with the sync and parity that the writer dropped put back. Every
// length and offset read from the file is checked against the file and the fixed limits before
// it is used.
#include "chd_file.h"

#include <cstring>
#include <set>

#include <FLAC/stream_decoder.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include "cd_sector.h"
#include "disc_internal.h"

namespace chd {

namespace {

constexpr uint32_t kHeaderBytes = 124;
// Together with the item limit this bounds what a metadata lookup can allocate and how far it can
// walk, whatever the file claims.
constexpr uint32_t kMetaMaxBytes = 65536;
constexpr uint32_t kMetaMaxItems = 1024;

uint16_t be16(const uint8_t *p) { return uint16_t(p[0] << 8 | p[1]); }
// The bytes are widened to unsigned before shifting, so a high byte of 0x80 or more cannot shift
// into the sign bit of an int.
uint32_t be24(const uint8_t *p) { return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]; }
uint32_t be32(const uint8_t *p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
// A 16-bit high part followed by a 32-bit low part, as the map stores its first data offset.
uint64_t be48(const uint8_t *p) { return uint64_t(be16(p)) << 32 | be32(p + 2); }
uint64_t be64(const uint8_t *p) { return uint64_t(be32(p)) << 32 | be32(p + 4); }

struct Crc16Table {
    uint16_t t[256];
};
// Builds the table for polynomial 0x1021, most significant bit first. For i = 1 the set bit
// reaches the top after seven shifts and the eighth folds the polynomial in, so t[1] is 0x1021.
constexpr Crc16Table make_crc16() {
    Crc16Table tab{};
    for (unsigned i = 0; i < 256; ++i) {
        uint16_t c = uint16_t(i << 8);
        for (int b = 0; b < 8; ++b)
            c = uint16_t((c & 0x8000) ? (c << 1) ^ 0x1021 : c << 1);
        tab.t[i] = c;
    }
    return tab;
}
constexpr Crc16Table kCrc16 = make_crc16();

// Most significant bit first over a byte run; reading past the end sets the overrun flag and
// gives zeros, so one test after a group of reads is enough.
class BitReader {
  public:
    BitReader(const uint8_t *data, size_t size) : m_data(data), m_size(size) {}
    // Reads n bits, at most 32, as an unsigned number. The byte 0xA5 gives 10 and then 5 for two
    // reads of 4 bits; n = 0 gives 0 and does not move, which suits a map field of zero width.
    uint32_t bits(unsigned n) {
        uint32_t v = 0;
        for (unsigned i = 0; i < n; ++i) {
            const size_t byte = m_pos >> 3;
            uint32_t bit = 0;
            if (byte < m_size) bit = (m_data[byte] >> (7 - (m_pos & 7))) & 1u;
            else m_overrun = true;
            ++m_pos;
            v = v << 1 | bit;
        }
        return v;
    }
    bool overrun() const { return m_overrun; }

  private:
    const uint8_t *m_data;
    size_t m_size;
    // Counted in bits, not bytes.
    size_t m_pos = 0;
    bool m_overrun = false;
};

// The map's 16-symbol code: the decoder walks one bit at a time and looks for a code of that
// length.
struct HuffCode {
    // A length of 0 marks an unused symbol. The decoder starts at length 1, so such a symbol
    // cannot match.
    uint8_t lengths[16] = {};
    uint16_t codes[16] = {};
    // Returns the symbol, or -1 if 16 bits match no code or the data ends first. Codes must have
    // been filled by assign_codes.
    int decode(BitReader &br) const {
        uint32_t code = 0;
        for (unsigned len = 1; len <= 16; ++len) {
            code = code << 1 | br.bits(1);
            for (int s = 0; s < 16; ++s)
                if (lengths[s] == len && codes[s] == code) return s;
            // A code completed by the zeros past the end can still match above and return a
            // symbol. The overrun flag stays set, so the test after each map entry catches it.
            if (br.overrun()) return -1;
        }
        return -1;
    }
};

} // namespace

// The crc argument is the value so far, so a long run can be checked in pieces by passing the
// previous result.
uint16_t crc16(const uint8_t *data, size_t len, uint16_t crc) {
    for (size_t i = 0; i < len; ++i)
        crc = uint16_t(crc << 8) ^ kCrc16.t[uint8_t(crc >> 8) ^ data[i]];
    return crc;
}

// Gives out codes from the longest length down to the shortest, the order in which the map's
// writer numbered them. Lengths 1, 2, 2 give the codes 1, 00 and 01. It fails when no symbol is
// used or when there are too many for a length; codes of unused symbols are not touched.
bool assign_codes(const uint8_t lengths[16], uint16_t codes[16]) {
    unsigned longest = 0;
    for (int s = 0; s < 16; ++s)
        if (lengths[s] > longest) longest = lengths[s];
    if (longest == 0 || longest > 16) return false;
    uint32_t code = 0;
    for (unsigned len = longest; len >= 1; --len) {
        for (int s = 0; s < 16; ++s) {
            if (lengths[s] != len) continue;
            // Three symbols of length 1 would need the codes 0, 1 and 2, and the third does not
            // fit in one bit.
            if (code >= (1u << len)) return false; // over-subscribed
            codes[s] = uint16_t(code++);
        }
        // Moves to the next shorter length, rounding up. After a lone 00 the next code is 1;
        // rounding down would give 0, which is a prefix of 00.
        code = (code + 1) >> 1;
    }
    return true;
}

// [SECTION] Codecs ------------------------------------------------------------------------------

// The decompressors, kept between hunks so that a hunk costs no allocation.
class Decoders {
  public:
    Decoders() {
        // zlib takes its allocator from this structure, and null pointers select the default one.
        std::memset(&m_z, 0, sizeof m_z);
        // Negative window bits mean raw deflate with no zlib header or checksum, here with the
        // full 32 KB window.
        m_z_ok = inflateInit2(&m_z, -15) == Z_OK;
        m_zstd = ZSTD_createDCtx();
    }
    ~Decoders() {
        if (m_z_ok) inflateEnd(&m_z);
        ZSTD_freeDCtx(m_zstd);
        if (m_flac) FLAC__stream_decoder_delete(m_flac);
    }

    // Succeeds when exactly out_len bytes come out. The output may fill up before the end marker
    // has been read, so Z_OK and Z_BUF_ERROR are accepted as long as no room is left.
    bool inflate_exact(const uint8_t *in, size_t in_len, uint8_t *out, size_t out_len) {
        if (!m_z_ok || inflateReset(&m_z) != Z_OK) return false;
        m_z.next_in = const_cast<Bytef *>(in);
        m_z.avail_in = uInt(in_len);
        m_z.next_out = out;
        m_z.avail_out = uInt(out_len);
        const int r = inflate(&m_z, Z_FINISH);
        return (r == Z_STREAM_END || r == Z_OK || r == Z_BUF_ERROR) && m_z.avail_out == 0;
    }

    // The data has no LZMA header, so the properties a header would carry are set by hand and must
    // match the ones used for compression.
    bool lzma_exact(const uint8_t *in, size_t in_len, uint8_t *out, size_t out_len) {
        lzma_options_lzma opt{};
        // Unlike most liblzma calls, this one returns true on failure.
        if (lzma_lzma_preset(&opt, 0)) return false;
        opt.lc = 3;
        opt.lp = 0;
        opt.pb = 2;
        // A dictionary as large as the output covers any distance that can occur in it, with the
        // library's minimum as the lower bound.
        opt.dict_size = out_len < LZMA_DICT_SIZE_MIN ? LZMA_DICT_SIZE_MIN : uint32_t(out_len);
        // Tells the decoder the uncompressed size, so it can finish without an end marker in the
        // data.
        lzma_set_ext_size(opt, uint64_t(out_len));
        const lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
        lzma_stream s = LZMA_STREAM_INIT;
        if (lzma_raw_decoder(&s, filters) != LZMA_OK) return false;
        s.next_in = in;
        s.avail_in = in_len;
        s.next_out = out;
        s.avail_out = out_len;
        const lzma_ret r = lzma_code(&s, LZMA_FINISH);
        const bool ok = (r == LZMA_STREAM_END || r == LZMA_OK) && s.avail_out == 0;
        lzma_end(&s);
        return ok;
    }

    // zstd reports errors through the same size_t as the length, so the error test comes before
    // the comparison.
    bool zstd_exact(const uint8_t *in, size_t in_len, uint8_t *out, size_t out_len) {
        if (!m_zstd) return false;
        const size_t r = ZSTD_decompressDCtx(m_zstd, out, out_len, in, in_len);
        return !ZSTD_isError(r) && r == out_len;
    }

    // Headerless FLAC frames of 16-bit stereo into big-endian samples; *consumed tells where the
    // frames ended.
    bool flac_exact(const uint8_t *in, size_t in_len, uint8_t *out, size_t out_len, size_t *consumed);

  private:
    static FLAC__StreamDecoderReadStatus flac_read(const FLAC__StreamDecoder *, FLAC__byte buffer[], size_t *bytes,
                                                   void *client);
    static FLAC__StreamDecoderTellStatus flac_tell(const FLAC__StreamDecoder *, FLAC__uint64 *offset, void *client);
    static FLAC__StreamDecoderWriteStatus flac_write(const FLAC__StreamDecoder *, const FLAC__Frame *frame,
                                                     const FLAC__int32 *const buffer[], void *client);
    static void flac_error(const FLAC__StreamDecoder *, FLAC__StreamDecoderErrorStatus, void *client);

    z_stream m_z;
    bool m_z_ok = false;
    ZSTD_DCtx *m_zstd = nullptr;
    FLAC__StreamDecoder *m_flac = nullptr;

    // The stream the FLAC decoder reads: a made-up stream header, then the hunk's frames.
    uint8_t m_flac_head[42] = {};
    const uint8_t *m_flac_in = nullptr;
    size_t m_flac_in_len = 0;
    // Positions below 42 are in the made-up header; from 42 on they are in the hunk's data.
    size_t m_flac_pos = 0; // over head and frames
    uint8_t *m_flac_out = nullptr;
    size_t m_flac_out_len = 0, m_flac_out_pos = 0;
    bool m_flac_bad = false;
};

// Presents the header and the hunk's data to libFLAC as one stream. A first request for 100 bytes
// gets the 42 header bytes and then 58 bytes of frames.
FLAC__StreamDecoderReadStatus Decoders::flac_read(const FLAC__StreamDecoder *, FLAC__byte buffer[], size_t *bytes,
                                                  void *client) {
    Decoders &d = *static_cast<Decoders *>(client);
    const size_t total = sizeof d.m_flac_head + d.m_flac_in_len;
    if (d.m_flac_pos >= total) {
        *bytes = 0;
        return FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
    }
    size_t n = 0;
    while (n < *bytes && d.m_flac_pos < total) {
        const size_t at = d.m_flac_pos;
        if (at < sizeof d.m_flac_head) {
            const size_t k = std::min(*bytes - n, sizeof d.m_flac_head - at);
            std::memcpy(buffer + n, d.m_flac_head + at, k);
            n += k;
            d.m_flac_pos += k;
        } else {
            const size_t k = std::min(*bytes - n, total - at);
            std::memcpy(buffer + n, d.m_flac_in + (at - sizeof d.m_flac_head), k);
            n += k;
            d.m_flac_pos += k;
        }
    }
    *bytes = n;
    return FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
}

// libFLAC needs this callback to answer FLAC__stream_decoder_get_decode_position. It reports the
// bytes handed out so far, and the library takes off what it has buffered but not yet used.
FLAC__StreamDecoderTellStatus Decoders::flac_tell(const FLAC__StreamDecoder *, FLAC__uint64 *offset, void *client) {
    *offset = static_cast<Decoders *>(client)->m_flac_pos;
    return FLAC__STREAM_DECODER_TELL_STATUS_OK;
}

// Interleaves a decoded block into the output, 4 bytes per stereo sample. The format and the
// remaining room are checked before the first write, so a frame that does not fit writes nothing
// and ends the decode.
FLAC__StreamDecoderWriteStatus Decoders::flac_write(const FLAC__StreamDecoder *, const FLAC__Frame *frame,
                                                    const FLAC__int32 *const buffer[], void *client) {
    Decoders &d = *static_cast<Decoders *>(client);
    const unsigned n = frame->header.blocksize;
    if (frame->header.channels != 2 || frame->header.bits_per_sample != 16 ||
        d.m_flac_out_pos + size_t(n) * 4 > d.m_flac_out_len) {
        d.m_flac_bad = true;
        return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    }
    uint8_t *o = d.m_flac_out + d.m_flac_out_pos;
    for (unsigned i = 0; i < n; ++i) {
        for (int c = 0; c < 2; ++c) {
            // The cast keeps the low 16 bits in two's complement, so -2 becomes 0xFFFE and is
            // stored as FF FE.
            const uint16_t v = uint16_t(buffer[c][i]);
            *o++ = uint8_t(v >> 8);
            *o++ = uint8_t(v);
        }
    }
    d.m_flac_out_pos += size_t(n) * 4;
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

// libFLAC would resynchronise after an error and carry on. The flag makes flac_exact give up
// instead, since the hunk's samples would no longer be exact.
void Decoders::flac_error(const FLAC__StreamDecoder *, FLAC__StreamDecoderErrorStatus, void *client) {
    static_cast<Decoders *>(client)->m_flac_bad = true;
}

// Fills out with exactly out_len bytes of samples and reports the length of the frames, which
// decode needs to find the subcode behind them. A failure leaves consumed unset.
bool Decoders::flac_exact(const uint8_t *in, size_t in_len, uint8_t *out, size_t out_len, size_t *consumed) {
    if (!m_flac) m_flac = FLAC__stream_decoder_new();
    if (!m_flac) return false;
    // "fLaC" and one STREAMINFO block (last): block sizes 16..65535, frame sizes unknown, 44,100 Hz,
    // 2 channels, 16 bits, length and MD5 unknown.
    uint8_t *h = m_flac_head;
    std::memset(h, 0, sizeof m_flac_head);
    std::memcpy(h, "fLaC", 4);
    h[4] = 0x80; // last metadata block, type STREAMINFO
    // The STREAMINFO body is 34 bytes long. With the 4-byte marker and the 4-byte block header
    // that makes the 42 bytes of m_flac_head.
    h[7] = 34;
    h[8] = 0x00, h[9] = 0x10;  // minimum block size 16
    h[10] = 0xFF, h[11] = 0xFF; // maximum block size 65535
    const uint32_t rate = 44100;
    // The rate takes 20 bits, followed by channels - 1 in 3 bits and bits - 1 in 5. 44100 is
    // 0xAC44, so these four bytes are 0A, C4, 42 and F0.
    h[18] = uint8_t(rate >> 12);
    h[19] = uint8_t(rate >> 4);
    h[20] = uint8_t((rate & 0xF) << 4 | (2 - 1) << 1 | ((16 - 1) >> 4));
    h[21] = uint8_t(((16 - 1) & 0xF) << 4);
    // The callbacks work from these fields, so they must be set before libFLAC starts reading.
    m_flac_in = in;
    m_flac_in_len = in_len;
    m_flac_pos = 0;
    m_flac_out = out;
    m_flac_out_len = out_len;
    m_flac_out_pos = 0;
    m_flac_bad = false;
    FLAC__stream_decoder_set_md5_checking(m_flac, false);
    if (FLAC__stream_decoder_init_stream(m_flac, flac_read, nullptr, flac_tell, nullptr, nullptr, flac_write, nullptr,
                                         flac_error, this) != FLAC__STREAM_DECODER_INIT_STATUS_OK)
        return false;
    bool ok = FLAC__stream_decoder_process_until_end_of_metadata(m_flac);
    // Goes frame by frame and stops once the output is full. What follows the last frame is
    // compressed subcode, which must not be parsed as audio.
    while (ok && !m_flac_bad && m_flac_out_pos < out_len) {
        if (!FLAC__stream_decoder_process_single(m_flac)) ok = false;
        const FLAC__StreamDecoderState st = FLAC__stream_decoder_get_state(m_flac);
        if (st == FLAC__STREAM_DECODER_END_OF_STREAM || st == FLAC__STREAM_DECODER_ABORTED) break;
    }
    FLAC__uint64 pos = 0;
    // Must be asked before the finish call, which resets the decoder and its position.
    const bool have_pos = ok && FLAC__stream_decoder_get_decode_position(m_flac, &pos);
    FLAC__stream_decoder_finish(m_flac);
    // The lower and upper bounds on pos keep the subtraction from wrapping and the reported length
    // within the input, which decode relies on.
    if (!ok || m_flac_bad || m_flac_out_pos != out_len || !have_pos || pos < sizeof m_flac_head ||
        pos - sizeof m_flac_head > in_len)
        return false;
    *consumed = size_t(pos - sizeof m_flac_head);
    return true;
}

// [SECTION] File --------------------------------------------------------------------------------

File::File() : m_dec(new Decoders) {}
// Defaulted here, where Decoders is a complete type and can be destroyed.
File::~File() = default;

// Leaves the object closed with an empty map and returns false, so callers can return its result
// directly. why may be null.
bool File::fail(std::string *why, const char *text) {
    if (why) *why = text;
    m_open = false;
    m_map.clear();
    return false;
}

// Reads exactly n bytes or fails. The second comparison subtracts instead of adding, so a huge
// offset from the file cannot wrap round and pass.
bool File::read_at(uint64_t offset, uint8_t *out, size_t n) {
    if (offset > m_file_size || n > m_file_size - offset) return false;
    // An earlier short read leaves the fail bit set, and a seek on such a stream would fail.
    m_file.clear();
    if (!m_file.seekg(std::streamoff(offset))) {
        m_file.clear();
        return false;
    }
    m_file.read(reinterpret_cast<char *>(out), std::streamsize(n));
    const bool ok = m_file.gcount() == std::streamsize(n);
    m_file.clear();
    return ok;
}

// Checks the header, loads the map and sizes the work buffers. Any earlier file is dropped first,
// and m_open is set last, so metadata and read_hunk refuse to work after a failed open.
bool File::open(const std::string &path, std::string *why) {
    m_open = false;
    m_map.clear();
    m_file.close();
    if (!disc_detail::open_regular_file(path, m_file)) return fail(why, "cannot open the file");
    m_file.seekg(0, std::ios::end);
    const std::streamoff end = m_file.tellg();
    if (end < 0) return fail(why, "cannot size the file");
    m_file_size = uint64_t(end);

    uint8_t h[kHeaderBytes];
    if (!read_at(0, h, sizeof h)) return fail(why, "shorter than a header");
    if (std::memcmp(h, "MComprHD", 8) != 0) return fail(why, "not a CHD file");
    if (be32(h + 12) != 5 || be32(h + 8) != kHeaderBytes) return fail(why, "not a version-5 header");
    for (int i = 0; i < 4; ++i) {
        m_codecs[i] = be32(h + 16 + 4 * i);
        const uint32_t c = m_codecs[i];
        if (c != 0 && c != kCdZlib && c != kCdLzma && c != kCdFlac && c != kCdZstd)
            return fail(why, "a codec this reader does not decode");
    }
    m_logical_bytes = be64(h + 32);
    const uint64_t map_offset = be64(h + 40);
    m_meta_offset = be64(h + 48);
    m_hunk_bytes = be32(h + 56);
    m_unit_bytes = be32(h + 60);
    std::memcpy(m_raw_sha1, h + 64, 20);
    static const uint8_t kNoParent[20] = {};
    if (std::memcmp(h + 104, kNoParent, 20) != 0) return fail(why, "needs a parent file");
    // A hunk must hold a whole number of frames. This also keeps the divisions by the hunk size
    // below from dividing by zero.
    if (m_hunk_bytes == 0 || m_hunk_bytes % kFrameBytes || m_hunk_bytes > kMaxHunkBytes)
        return fail(why, "bad hunk size");
    if (m_unit_bytes != kFrameBytes) return fail(why, "not a CD image");
    // Limits the number of hunks before the map is allocated from it.
    if (m_logical_bytes == 0 || m_logical_bytes > kMaxFrames * kFrameBytes) return fail(why, "bad logical size");
    if (map_offset < kHeaderBytes || map_offset >= m_file_size) return fail(why, "map offset past the end");
    if (m_meta_offset != 0 && (m_meta_offset < kHeaderBytes || m_meta_offset >= m_file_size))
        return fail(why, "metadata offset past the end");
    // Rounds up for a partly filled last hunk: 10 frames in hunks of 8 give 2 hunks.
    const uint64_t hunks = (m_logical_bytes + m_hunk_bytes - 1) / m_hunk_bytes;
    m_map.resize(size_t(hunks));
    // An empty first codec slot means that the hunks are stored uncompressed and the map is a
    // plain table.
    if (!(m_codecs[0] == 0 ? load_plain_map(map_offset, why) : load_compressed_map(map_offset, why))) return false;
    // The extra 64 bytes match the longest entry that load_compressed_map accepts. The two must
    // change together, or decode could read past this buffer.
    m_packed.resize(m_hunk_bytes + 64);
    m_sectors.resize(size_t(m_hunk_bytes / kFrameBytes) * kSectorBytes);
    m_subcode.resize(size_t(m_hunk_bytes / kFrameBytes) * kSubcodeBytes);
    m_open = true;
    return true;
}

// Each 4-byte entry counts in units of the hunk size: an entry of 3 with hunks of 4896 bytes means
// offset 14688. Offset 0 is refused because the header lies there. This map has no CRCs, so
// has_crc is false.
bool File::load_plain_map(uint64_t map_offset, std::string *why) {
    std::vector<uint8_t> raw(m_map.size() * 4);
    if (!read_at(map_offset, raw.data(), raw.size())) return fail(why, "map past the end");
    for (size_t i = 0; i < m_map.size(); ++i) {
        const uint64_t off = uint64_t(be32(&raw[4 * i])) * m_hunk_bytes;
        if (off == 0 || off > m_file_size || m_hunk_bytes > m_file_size - off) return fail(why, "hunk past the end");
        m_map[i] = {MapEntry::Uncompressed, m_hunk_bytes, off, 0, false};
    }
    return true;
}

// The map is one bit stream with three parts in order: the code lengths, a type for each hunk, and
// the fields those types call for. The entries are rebuilt in their 12-byte form to check the CRC.
bool File::load_compressed_map(uint64_t map_offset, std::string *why) {
    uint8_t mh[16];
    if (!read_at(map_offset, mh, sizeof mh)) return fail(why, "map header past the end");
    const uint32_t length = be32(mh);
    // The 16-byte header was just read in full, so the subtraction cannot wrap.
    if (length > m_file_size - map_offset - sizeof mh) return fail(why, "map longer than the file");
    uint64_t next_offset = be48(mh + 4);
    const uint16_t want_crc = be16(mh + 10);
    const unsigned len_bits = mh[12], self_bits = mh[13], parent_bits = mh[14];
    // The bit reader returns at most 32 bits, so wider fields would lose their top bits.
    if (len_bits > 32 || self_bits > 32 || parent_bits > 32) return fail(why, "bad map field widths");
    std::vector<uint8_t> packed(length);
    if (!read_at(map_offset + sizeof mh, packed.data(), packed.size())) return fail(why, "map past the end");
    BitReader br(packed.data(), packed.size());

    // The code lengths of the 16 types; a 1 escapes a literal 1 or a run of one length.
    HuffCode huff;
    for (int i = 0; i < 16;) {
        uint32_t val = br.bits(4);
        uint32_t num = 1;
        if (val == 1) {
            val = br.bits(4);
            // The values 1, 5, 2 give the length 5 to 2 + 3 = 5 symbols, while 1, 1 gives one
            // symbol the length 1.
            if (val != 1) num = br.bits(4) + 3;
        }
        if (br.overrun() || i + int(num) > 16) return fail(why, "bad map code");
        for (uint32_t j = 0; j < num; ++j)
            huff.lengths[i++] = uint8_t(val);
    }
    if (!assign_codes(huff.lengths, huff.codes)) return fail(why, "bad map code");

    // The types, with runs of the last one.
    std::vector<uint8_t> types(m_map.size());
    uint8_t last = 0;
    // run counts the hunks still to get the last type, including the current one. A run that goes
    // past the last hunk is simply cut off.
    for (size_t i = 0, run = 0; i < types.size(); ++i) {
        if (run == 0) {
            const int x = huff.decode(br);
            if (x < 0) return fail(why, "bad map code");
            if (x == 7) {
                const int a = huff.decode(br);
                if (a < 0) return fail(why, "bad map code");
                // A short run: a second symbol of 2 repeats the last type for 5 hunks.
                run = size_t(a) + 3;
            } else if (x == 8) {
                const int a = huff.decode(br), b = huff.decode(br);
                if (a < 0 || b < 0) return fail(why, "bad map code");
                // A long run takes up where the short one ends. The symbols 1 and 4 give 16 + 4 +
                // 19 = 39 hunks, high digit first.
                run = size_t(a) * 16 + size_t(b) + 19;
            } else {
                last = uint8_t(x);
                run = 1;
            }
        }
        types[i] = last;
        --run;
    }

    // Lengths, places and CRCs.
    uint64_t self = 0;
    std::vector<uint8_t> entries(m_map.size() * 12);
    for (size_t i = 0; i < m_map.size(); ++i) {
        MapEntry e;
        uint8_t t = types[i];
        if (t < 4) {
            e.kind = t;
            e.length = br.bits(len_bits);
            e.crc = uint16_t(br.bits(16));
            e.has_crc = true;
            // Compressed and uncompressed hunks lie one after another in the file, so the map
            // stores lengths and the offsets are added up here.
            e.offset = next_offset;
            next_offset += e.length;
            if (m_codecs[t] == 0 || e.length == 0) return fail(why, "a hunk with no codec");
        } else if (t == 4) {
            e.kind = MapEntry::Uncompressed;
            e.length = m_hunk_bytes;
            e.crc = uint16_t(br.bits(16));
            e.has_crc = true;
            e.offset = next_offset;
            next_offset += e.length;
        } else if (t == 5 || t == 9 || t == 10) {
            // Type 5 names the earlier hunk, 9 repeats the last reference and 10 takes the one
            // after it. After a reference to hunk 12, type 9 gives 12 and type 10 gives 13.
            if (t == 5) self = br.bits(self_bits);
            else if (t == 10) ++self;
            e.kind = MapEntry::Self;
            e.offset = self;
            // A reference must point backwards. This is what makes the loop in read_hunk come to
            // an end.
            if (self >= i) return fail(why, "a self reference to a later hunk");
        } else {
            return fail(why, t == 6 || (t >= 11 && t <= 13) ? "a parent reference" : "bad map type");
        }
        if (br.overrun()) return fail(why, "map cut short");
        // For a self reference the offset is a hunk number, not a place in the file, so the range
        // checks do not apply to it.
        if (e.kind != MapEntry::Self && (e.offset > m_file_size || e.length > m_file_size - e.offset))
            return fail(why, "hunk past the end");
        if (e.kind != MapEntry::Self && e.length > m_hunk_bytes + 64) return fail(why, "hunk longer than its data");
        uint8_t *p = &entries[12 * i];
        // The kind is written, not the type read from the stream, so types 9 and 10 enter the CRC
        // as ordinary self references.
        p[0] = e.kind;
        p[1] = uint8_t(e.length >> 16), p[2] = uint8_t(e.length >> 8), p[3] = uint8_t(e.length);
        for (int k = 0; k < 6; ++k)
            p[4 + k] = uint8_t(e.offset >> (8 * (5 - k)));
        p[10] = uint8_t(e.crc >> 8), p[11] = uint8_t(e.crc);
        m_map[i] = e;
    }
    if (crc16(entries.data(), entries.size()) != want_crc) return fail(why, "map CRC mismatch");
    return true;
}

// Finds the index-th item with the given tag, counting from 0. Returns 1 when found, 0 when the
// chain ends without it, and -1 when the file is not open or the chain is damaged.
int File::metadata(uint32_t tag, uint32_t index, std::string &data) {
    if (!m_open) return -1;
    std::set<uint64_t> seen;
    uint32_t found = 0;
    for (uint64_t at = m_meta_offset; at != 0;) {
        // The chain is linked by file offsets, so one that leads back to itself would loop for
        // ever. A repeated offset is treated as an error.
        if (seen.size() >= kMetaMaxItems || !seen.insert(at).second) return -1;
        uint8_t h[16];
        if (!read_at(at, h, sizeof h)) return -1;
        const uint32_t len = be24(h + 5);
        if (len > kMetaMaxBytes) return -1;
        // found goes up only on a matching tag, because the second test is skipped for the others.
        if (be32(h) == tag && found++ == index) {
            data.assign(len, '\0');
            if (!read_at(at + sizeof h, reinterpret_cast<uint8_t *>(data.data()), len)) return -1;
            return 1;
        }
        at = be64(h + 8);
    }
    return 0;
}

// Unpacks one hunk into out, which must hold m_hunk_bytes. Sector data and subcode are compressed
// separately and woven back together at the end. e must not be a self reference; read_hunk
// resolves those first.
bool File::decode(const MapEntry &e, uint8_t *out) {
    if (e.kind == MapEntry::Uncompressed) return read_at(e.offset, out, m_hunk_bytes);
    if (!read_at(e.offset, m_packed.data(), e.length)) return false;
    const uint8_t *in = m_packed.data();
    const size_t len = e.length;
    const uint32_t codec = m_codecs[e.kind & 3];
    const uint32_t frames = m_hunk_bytes / kFrameBytes;
    std::vector<uint8_t> &sectors = m_sectors, &subcode = m_subcode;

    const uint8_t *ecc = nullptr;
    size_t sub_at = 0;
    // FLAC hunks carry neither a parity bitmap nor a length field. The subcode starts where the
    // decoder says the frames ended.
    if (codec == kCdFlac) {
        size_t consumed = 0;
        if (!m_dec->flac_exact(in, len, sectors.data(), sectors.size(), &consumed)) return false;
        sub_at = consumed;
    } else {
        // One bit per frame, rounded up to bytes. For 8 frames in a hunk under 65536 bytes the
        // bitmap takes 1 byte and the length 2, so the data starts at 3; with 500 bytes of data
        // the subcode starts at 503.
        const size_t ecc_bytes = (frames + 7) / 8;
        const size_t size_bytes = m_hunk_bytes < 65536 ? 2 : 3;
        if (len < ecc_bytes + size_bytes) return false;
        ecc = in;
        const size_t base_len = size_bytes == 2 ? be16(in + ecc_bytes) : be24(in + ecc_bytes);
        const size_t base_at = ecc_bytes + size_bytes;
        if (base_len > len - base_at) return false;
        const uint8_t *base = in + base_at;
        const bool ok = codec == kCdLzma   ? m_dec->lzma_exact(base, base_len, sectors.data(), sectors.size())
                        : codec == kCdZstd ? m_dec->zstd_exact(base, base_len, sectors.data(), sectors.size())
                                           : m_dec->inflate_exact(base, base_len, sectors.data(), sectors.size());
        if (!ok) return false;
        sub_at = base_at + base_len;
    }
    // The zstd codec packs the subcode with zstd too, while the other three use raw deflate for
    // it.
    const bool sub_ok = codec == kCdZstd
                            ? m_dec->zstd_exact(in + sub_at, len - sub_at, subcode.data(), subcode.size())
                            : m_dec->inflate_exact(in + sub_at, len - sub_at, subcode.data(), subcode.size());
    if (!sub_ok) return false;
    for (uint32_t f = 0; f < frames; ++f) {
        uint8_t *frame = out + size_t(f) * kFrameBytes;
        std::memcpy(frame, &sectors[size_t(f) * kSectorBytes], kSectorBytes);
        std::memcpy(frame + kSectorBytes, &subcode[size_t(f) * kSubcodeBytes], kSubcodeBytes);
        // Bits count from the lowest: frame 10 is bit 2 of byte 1. The sync and parity must be
        // back before read_hunk takes the CRC, which covers the complete frames.
        if (ecc && (ecc[f / 8] >> (f % 8) & 1)) cd_sector::regenerate(frame);
    }
    return true;
}

// Reads hunk n into out, which must hold m_hunk_bytes. On failure out may already contain unpacked
// data and should not be used. Calls share the file position and the work buffers, so they must
// not overlap.
bool File::read_hunk(uint32_t n, uint8_t *out) {
    if (!m_open || n >= m_map.size()) return false;
    const MapEntry *e = &m_map[n];
    while (e->kind == MapEntry::Self) e = &m_map[size_t(e->offset)]; // always an earlier hunk
    if (!decode(*e, out)) return false;
    // Checked against the entry that was decoded, so a self reference is verified with the CRC of
    // the hunk it points to.
    return !e->has_crc || crc16(out, m_hunk_bytes) == e->crc;
}

} // namespace chd
