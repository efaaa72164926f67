// mkchd: writes CHD version-5 containers of our test discs, so that the CHD reader can be checked
// against the cue/bin form of the same disc. It reads the disc through the cue/bin reader and has
// its own map coder, CRC-16, Huffman code and FLAC framing, none shared with the CHD reader.
//
//   mkchd <disc.cue|disc.bin> <out.chd> [options]
//     --codecs LIST         up to four of cdlz, cdzl, cdfl, cdzs (default cdlz,cdzl,cdfl); "none"
//                           writes every hunk uncompressed with the uncompressed map
//     --pick first|cycle|smallest
//                           which codec a hunk gets: the first that works, the next in turn, or
//                           the one with the smallest result (default smallest)
//     --frames-per-hunk N   frames of 2448 bytes per hunk (default 8)
//     --uncompressed-every N  store every Nth compressed hunk uncompressed instead
//     --no-self             never refer to an earlier identical hunk
//     --chtr                CHTR track metadata (no pregaps) instead of CHT2
//     --pregap stored|unstored
//                           CHT2 pregaps kept as the tracks' first frames (a V type) or left out
//                           to read as zeros (default stored)
//     --data-type TYPE      how data tracks are stored: MODE1_RAW or MODE2_RAW (from the disc's
//                           own mode, the default), MODE1, MODE2_FORM1, MODE2_FORM2, MODE2,
//                           MODE2_FORM_MIX
//     --corrupt KIND        for tests: parent-ref, hunk-crc, meta-loop, map-crc
//   It prints a line of counts: hunks by kind and the frames whose sync and parity were dropped.
#include <FLAC/stream_encoder.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <queue>
#include <string>
#include <vector>

#include "cd_sector.h"
#include "core/hash.h"
#include "disc.h"

namespace {

// A frame is 2352 sector bytes followed by 96 subcode bytes, 2448 together. No track form here
// supplies subcode, so those 96 bytes stay zero in the frames written.
constexpr uint32_t kFrame = 2448, kSector = 2352, kSub = 96;

[[noreturn]] void die(const std::string &why) {
    std::fprintf(stderr, "mkchd: %s\n", why.c_str());
    std::exit(1);
}

// Appends the low bytes of v, most significant first. Bits above the given width are dropped
// silently, so the caller has to pick a width that holds the value.
void put_be(std::vector<uint8_t> &out, uint64_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out.push_back(uint8_t(v >> (8 * i)));
}
void set_be(uint8_t *p, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) p[i] = uint8_t(v >> (8 * (bytes - 1 - i)));
}

// Bit at a time, as the format defines it.
uint16_t crc16_bitwise(const uint8_t *p, size_t n) {
    // Starts at 0xFFFF, takes each byte in at the top and has no final inversion, so empty input
    // gives 0xFFFF. The same routine covers the hunks and the expanded map.
    uint16_t crc = 0xFFFF;
    for (size_t i = 0; i < n; ++i) {
        crc ^= uint16_t(p[i] << 8);
        for (int b = 0; b < 8; ++b) crc = (crc & 0x8000) ? uint16_t((crc << 1) ^ 0x1021) : uint16_t(crc << 1);
    }
    return crc;
}

// Packs fields from the top bit of each byte down, with zero bits filling the last byte. put(1, 4)
// then put(5, 3) gives 0001 101 and one pad bit, the byte 0x1A.
class BitWriter {
  public:
    // Zero bits write nothing, which the map relies on when a field's width comes out as 0.
    void put(uint32_t value, unsigned bits) {
        for (unsigned i = bits; i-- > 0;) {
            // A byte is added, already zero, when its first bit is due. A 0 bit therefore only
            // needs m_used to advance.
            if (m_used % 8 == 0) m_bytes.push_back(0);
            if ((value >> i) & 1) m_bytes.back() |= uint8_t(0x80 >> (m_used % 8));
            ++m_used;
        }
    }
    const std::vector<uint8_t> &bytes() const { return m_bytes; }

  private:
    std::vector<uint8_t> m_bytes;
    size_t m_used = 0;
};

// Bits needed to hold v: 255 gives 8, 256 gives 9, and 0 gives 0, so a field that is zero
// throughout takes no room.
unsigned width_of(uint64_t v) {
    unsigned w = 0;
    while (v) ++w, v >>= 1;
    return w;
}

// Huffman code lengths of the 16 map symbols from their counts (one used symbol gets length 1).
std::vector<unsigned> code_lengths(const std::vector<uint64_t> &freq) {
    struct Node {
        uint64_t w;
        int id;
    };
    // priority_queue serves the element that compares greatest, so the inverted test yields the
    // lightest node first. Ties go to the lower id, which makes the tree the same on every run.
    auto later = [](const Node &a, const Node &b) { return a.w > b.w || (a.w == b.w && a.id > b.id); };
    std::priority_queue<Node, std::vector<Node>, decltype(later)> q(later);
    // Ids 0 to 15 are the symbols and merged nodes count up from 16. Sixteen leaves need at most
    // 15 merges, so the highest id is 30 and fits. A parent of -1 marks the root.
    std::vector<int> parent(32, -1);
    int next = 16;
    for (int s = 0; s < 16; ++s)
        if (freq[size_t(s)]) q.push({freq[size_t(s)], s});
    std::vector<unsigned> len(16, 0);
    // A lone symbol is its own root and would come out at depth 0, a code of no bits, so it is
    // given length 1 here.
    if (q.size() == 1) {
        len[size_t(q.top().id)] = 1;
        return len;
    }
    while (q.size() > 1) {
        const Node a = q.top();
        q.pop();
        const Node b = q.top();
        q.pop();
        // Joins the two lightest nodes under a new one. Counts 5, 2, 1 merge 1 and 2 into 3, then
        // 3 and 5, giving lengths 1, 2, 2.
        parent[size_t(a.id)] = parent[size_t(b.id)] = next;
        q.push({a.w + b.w, next++});
    }
    for (int s = 0; s < 16; ++s) {
        if (!freq[size_t(s)]) continue;
        unsigned d = 0;
        // The length is the number of steps from the leaf to the root. With 16 symbols it cannot
        // exceed 15, so it fits the 4-bit fields of the length table.
        for (int n = s; parent[size_t(n)] >= 0; n = parent[size_t(n)]) ++d;
        len[size_t(s)] = d;
    }
    return len;
}

// The container's numbering: the longest codes first, in symbol order within a length.
std::vector<uint32_t> codes_for(const std::vector<unsigned> &len) {
    std::vector<int> order;
    for (int s = 0; s < 16; ++s)
        if (len[size_t(s)]) order.push_back(s);
    // The stable sort keeps symbols of equal length in ascending order, which the numbering
    // depends on: only lengths go into the file, so a reader has to arrive at the same codes from
    // them.
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return len[size_t(a)] > len[size_t(b)]; });
    std::vector<uint32_t> code(16, 0);
    uint32_t c = 0;
    unsigned cur = order.empty() ? 0 : len[size_t(order.front())];
    for (int s : order) {
        const unsigned l = len[size_t(s)];
        if (l < cur) {
            const unsigned drop = cur - l;
            // On moving to a shorter length the counter is rounded up and shifted, so the shorter
            // code is no prefix of a longer one. Lengths 1, 2, 2 give symbols 1 and 2 the codes 00
            // and 01, then (2 + 1) >> 1 = 1 for symbol 0.
            c = (c + (1u << drop) - 1) >> drop;
            cur = l;
        }
        code[size_t(s)] = c++;
    }
    return code;
}

// [SECTION] Compressors -------------------------------------------------------------------------

bool deflate_raw(const uint8_t *in, size_t n, std::vector<uint8_t> &out) {
    z_stream z{};
    // Negative window bits select a raw deflate stream, without zlib's header and checksum.
    if (deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK) return false;
    // deflateBound needs the initialised stream. Room of that size lets the single Z_FINISH call
    // below complete.
    out.resize(deflateBound(&z, uLong(n)));
    z.next_in = const_cast<Bytef *>(in);
    z.avail_in = uInt(n);
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    const int r = deflate(&z, Z_FINISH);
    out.resize(out.size() - z.avail_out);
    deflateEnd(&z);
    return r == Z_STREAM_END;
}

bool lzma_raw(const uint8_t *in, size_t n, std::vector<uint8_t> &out) {
    lzma_options_lzma opt{};
    // The preset fills every option, so it must come before the overrides. A raw stream records
    // none of lc, lp, pb or the dictionary size, so a decoder has to know them beforehand.
    if (lzma_lzma_preset(&opt, 9)) return false;
    opt.lc = 3, opt.lp = 0, opt.pb = 2;
    opt.dict_size = 1u << 20;
    opt.ext_flags = 0; // no end marker: the reader knows the size
    const lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
    lzma_stream s = LZMA_STREAM_INIT;
    if (lzma_raw_encoder(&s, filters) != LZMA_OK) return false;
    // There is one lzma_code call and no loop to grow the buffer. Should the result not fit, the
    // return value is not LZMA_STREAM_END and the codec counts as failed for this hunk.
    out.resize(n + n / 2 + 4096);
    s.next_in = in;
    s.avail_in = n;
    s.next_out = out.data();
    s.avail_out = out.size();
    const lzma_ret r = lzma_code(&s, LZMA_FINISH);
    out.resize(out.size() - s.avail_out);
    lzma_end(&s);
    return r == LZMA_STREAM_END;
}

bool zstd_raw(const uint8_t *in, size_t n, std::vector<uint8_t> &out) {
    out.resize(ZSTD_compressBound(n));
    // On an error out keeps its full bound size with no valid content, so the caller must look at
    // the result before using it.
    const size_t r = ZSTD_compress(out.data(), out.size(), in, n, 19);
    if (ZSTD_isError(r)) return false;
    out.resize(r);
    return true;
}

// FLAC frames alone: the encoder's stream header and metadata are left out.
struct FlacSink {
    std::vector<uint8_t> bytes;
    bool frames_started = false;
};
FLAC__StreamEncoderWriteStatus flac_write(const FLAC__StreamEncoder *, const FLAC__byte buffer[], size_t bytes,
                                          uint32_t samples, uint32_t, void *client) {
    FlacSink &sink = *static_cast<FlacSink *>(client);
    // The encoder reports 0 samples for the stream marker and metadata blocks and a positive count
    // for audio frames, so nothing is kept until the first audio frame arrives.
    if (samples > 0) sink.frames_started = true;
    if (sink.frames_started) sink.bytes.insert(sink.bytes.end(), buffer, buffer + bytes);
    return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
}

bool flac_frames(const uint8_t *be_samples, size_t n, std::vector<uint8_t> &out) {
    FLAC__StreamEncoder *enc = FLAC__stream_encoder_new();
    if (!enc) return false;
    // Four bytes make one stereo pair of 16-bit samples. Eight sectors are 18816 bytes or 4704
    // pairs, coded as one block of 4608 and one of 96.
    const uint32_t count = uint32_t(n / 4);
    FLAC__stream_encoder_set_channels(enc, 2);
    FLAC__stream_encoder_set_bits_per_sample(enc, 16);
    FLAC__stream_encoder_set_sample_rate(enc, 44100);
    FLAC__stream_encoder_set_compression_level(enc, 8);
    FLAC__stream_encoder_set_blocksize(enc, std::min<uint32_t>(count, 4608));
    FLAC__stream_encoder_set_streamable_subset(enc, false);
    FlacSink sink;
    // No seek or tell callback is given, so the encoder cannot go back to rewrite its header, and
    // the sink can simply append.
    bool ok = FLAC__stream_encoder_init_stream(enc, flac_write, nullptr, nullptr, nullptr, &sink) ==
              FLAC__STREAM_ENCODER_INIT_STATUS_OK;
    // Samples are read high byte first, the order frame_bytes gives audio. The int16_t cast
    // restores the sign before widening: bytes FF FE become -2, not 65534.
    std::vector<FLAC__int32> pcm(size_t(count) * 2);
    for (size_t i = 0; i < pcm.size(); ++i)
        pcm[i] = int16_t(uint16_t(be_samples[2 * i] << 8 | be_samples[2 * i + 1]));
    ok = ok && FLAC__stream_encoder_process_interleaved(enc, pcm.data(), count);
    // Finishing flushes the last block through flac_write, so it must come before the sink's bytes
    // are moved out. It stands first in the expression so that it runs even after an earlier
    // failure.
    ok = FLAC__stream_encoder_finish(enc) && ok;
    FLAC__stream_encoder_delete(enc);
    out = std::move(sink.bytes);
    return ok;
}

// The code is the name's four ASCII letters as a big-endian number: c, d, l, z are 63 64 6C 7A. An
// unknown name ends the program, so no path returns without a value.
uint32_t codec_code(const std::string &name) {
    if (name == "cdlz") return 0x63646C7A;
    if (name == "cdzl") return 0x63647A6C;
    if (name == "cdfl") return 0x6364666C;
    if (name == "cdzs") return 0x63647A73;
    die("unknown codec '" + name + "'");
}

// One hunk with a CD codec: the ECC bitmap (sync and parity dropped where they can be recomputed),
// the sector stream's length, the sector stream and the subcode stream.
bool encode_cd(uint32_t codec, const uint8_t *hunk, uint32_t frames, uint32_t hunk_bytes,
               std::vector<uint8_t> &out, uint64_t &ecc_frames) {
    // Sector data and subcode are split into separate streams. The sectors are copies, so clearing
    // parts of them below leaves the hunk, whose CRC and SHA-1 were taken whole, untouched.
    std::vector<uint8_t> sectors(size_t(frames) * kSector), subs(size_t(frames) * kSub);
    // One bit per frame, rounded up to bytes: 8 frames take 1 byte, 9 take 2.
    std::vector<uint8_t> ecc((frames + 7) / 8, 0);
    uint64_t dropped = 0;
    for (uint32_t f = 0; f < frames; ++f) {
        const uint8_t *fr = hunk + size_t(f) * kFrame;
        uint8_t *sec = &sectors[size_t(f) * kSector];
        std::memcpy(sec, fr, kSector);
        std::memcpy(&subs[size_t(f) * kSub], fr + kSector, kSub);
        // FLAC hunks carry no bitmap, so nothing could tell a reader to rebuild what was dropped.
        // Their sectors must stay complete.
        if (codec != 0x6364666C && cd_sector::regenerable(sec)) {
            // Bits count from the low end of each byte: frame 10 sets 0x04 in byte 1.
            ecc[f / 8] |= uint8_t(1u << (f % 8));
            std::memset(sec, 0, 12);
            std::memset(sec + cd_sector::kEccOffset, 0, cd_sector::kEccBytes);
            ++dropped;
        }
    }
    std::vector<uint8_t> base, sub;
    bool ok;
    if (codec == 0x6364666C) ok = flac_frames(sectors.data(), sectors.size(), base);
    else if (codec == 0x63646C7A) ok = lzma_raw(sectors.data(), sectors.size(), base);
    else if (codec == 0x63647A73) ok = zstd_raw(sectors.data(), sectors.size(), base);
    else ok = deflate_raw(sectors.data(), sectors.size(), base);
    if (!ok) return false;
    // The subcode follows the sector codec only for cdzs. The other three, cdlz and cdfl included,
    // use deflate for it.
    ok = codec == 0x63647A73 ? zstd_raw(subs.data(), subs.size(), sub) : deflate_raw(subs.data(), subs.size(), sub);
    if (!ok) return false;
    out.clear();
    if (codec != 0x6364666C) {
        out.insert(out.end(), ecc.begin(), ecc.end());
        // The length field grows with the hunk size: 26 frames are 63648 bytes and use 2 bytes, 27
        // are 66096 and use 3.
        const int size_bytes = hunk_bytes < 65536 ? 2 : 3;
        // put_be would cut a longer length without notice, so such a result is refused instead.
        if (base.size() >> (8 * size_bytes)) return false;
        put_be(out, base.size(), size_bytes);
    }
    out.insert(out.end(), base.begin(), base.end());
    out.insert(out.end(), sub.begin(), sub.end());
    // Added only once the hunk is fully encoded, so a failed attempt leaves the caller's count
    // alone.
    ecc_frames += dropped;
    return true;
}

// [SECTION] Disc to frames ----------------------------------------------------------------------

struct Track {
    int number;
    std::string type;
    // The frame count as the metadata states it, without the padding frames that follow the track.
    uint32_t frames, pregap;
    std::string pgtype;
    std::vector<uint32_t> lbas; // the stored frames' LBAs; ~0 for a frame of zeros
};

std::string data_type_of(PS1::ISOReader &r, uint32_t lba) {
    uint8_t raw[kSector];
    if (!r.ReadRawSector(lba, raw)) die("the disc has no raw sectors to read");
    // Byte 15 is the mode byte, after 12 sync bytes and a 3-byte address. Every value other than 1
    // is taken as mode 2.
    return raw[15] == 1 ? "MODE1_RAW" : "MODE2_RAW";
}

// Bytes of one frame as the container keeps it: the stored sector form, then zeros.
void frame_bytes(PS1::ISOReader &r, uint32_t lba, const std::string &type, uint8_t *frame) {
    // Cleared first because the shorter sector forms and the subcode area are not written below
    // and must read as zeros.
    std::memset(frame, 0, kFrame);
    if (lba == ~0u) return;
    uint8_t raw[kSector];
    if (!r.ReadRawSector(lba, raw)) die("cannot read LBA " + std::to_string(lba));
    if (type == "AUDIO") {
        // Audio samples are little-endian on the disc and big-endian in the container, so each
        // byte pair is swapped.
        for (uint32_t i = 0; i < kSector; i += 2) frame[i] = raw[i + 1], frame[i + 1] = raw[i];
    } else if (type == "MODE1_RAW" || type == "MODE2_RAW") {
        std::memcpy(frame, raw, kSector);
    } else if (type == "MODE1") {
        // User data follows the 12 sync and 4 header bytes.
        std::memcpy(frame, raw + 16, 2048);
    } else if (type == "MODE2_FORM1") {
        // Mode 2 data with a form starts 8 bytes later, after the subheader: 16 + 8 = 24.
        std::memcpy(frame, raw + 24, 2048);
    } else if (type == "MODE2_FORM2") {
        std::memcpy(frame, raw + 24, 2324);
    } else {
        std::memcpy(frame, raw + 16, 2336); // MODE2 and MODE2_FORM_MIX: subheader, then data
    }
}

} // namespace

// The whole container is built in memory in file order: room for the header, metadata, hunks, map.
// The header is filled in last because it needs the map's offset and the SHA-1 of all hunks.
int main(int argc, char **argv) {
    if (argc < 3) die("usage: mkchd <disc.cue|disc.bin> <out.chd> [options]");
    const std::string in_path = argv[1], out_path = argv[2];
    std::vector<std::string> codec_names = {"cdlz", "cdzl", "cdfl"};
    std::string pick = "smallest", pregap_kind = "stored", data_type, corrupt;
    uint32_t fph = 8, uncompressed_every = 0;
    bool self_refs = true, chtr = false;
    for (int i = 3; i < argc; ++i) {
        const std::string a = argv[i];
        // Advances i past the option's value, so the loop does not take the value for an option.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) die(a + " needs a value");
            return argv[++i];
        };
        if (a == "--codecs") {
            codec_names.clear();
            std::string v = value(), item;
            // Runs one step past the end so that the end of the string closes the last item as a
            // comma does.
            for (size_t p = 0; p <= v.size(); ++p) {
                if (p == v.size() || v[p] == ',') {
                    // "none" and empty items add nothing, so "none" alone leaves the list empty.
                    // That empty list is what selects the uncompressed container further down.
                    if (!item.empty() && item != "none") codec_names.push_back(item);
                    item.clear();
                } else {
                    item += v[p];
                }
            }
            if (codec_names.size() > 4) die("at most four codecs");
        } else if (a == "--pick") pick = value();
        else if (a == "--frames-per-hunk") fph = uint32_t(std::strtoul(value().c_str(), nullptr, 10));
        else if (a == "--uncompressed-every") uncompressed_every = uint32_t(std::strtoul(value().c_str(), nullptr, 10));
        else if (a == "--no-self") self_refs = false;
        else if (a == "--chtr") chtr = true;
        else if (a == "--pregap") pregap_kind = value();
        else if (a == "--data-type") data_type = value();
        else if (a == "--corrupt") corrupt = value();
        else die("unknown option " + a);
    }
    // 214 frames make 523872 bytes and pass; 215 make 526320 and are refused.
    if (fph == 0 || fph * kFrame > 524288) die("bad --frames-per-hunk");

    PS1::ISOReader disc;
    if (!disc.Open(in_path)) die("cannot open " + in_path);
    const uint32_t total = disc.GetSectorCount();

    // Tracks and the LBA of every stored frame, each track padded to a multiple of 4 frames.
    std::vector<Track> tracks;
    std::vector<uint32_t> frames;
    const int n_tracks = int(disc.TrackCount());
    for (int t = 1; t <= n_tracks; ++t) {
        const uint32_t region = disc.TrackPregapLBA(t), start = disc.TrackStartLBA(t);
        // A track ends where the next one's pregap begins, and the last one at the end of the
        // disc, so no sector is counted twice.
        const uint32_t end = t < n_tracks ? disc.TrackPregapLBA(t + 1) : total;
        Track tr{t, "", 0, 0, "", {}};
        const bool audio = disc.TrackIsAudio(t);
        // An explicit type applies to data tracks only. Without one, the sector at the track's
        // start decides for the whole track.
        tr.type = audio ? "AUDIO" : !data_type.empty() ? data_type : data_type_of(disc, start);
        uint32_t first = region;
        if (chtr) {
            // The pregap sectors are stored here too, but this metadata form has no field for
            // them, so they count as ordinary frames of the track.
            tr.frames = end - region;
        } else if (pregap_kind == "stored") {
            tr.frames = end - region;
            tr.pregap = start - region;
            tr.pgtype = "V" + tr.type;
        } else {
            tr.frames = end - start;
            tr.pregap = start - region;
            tr.pgtype = tr.type;
            // The pregap's length stays in the metadata while its sectors are skipped.
            first = start;
        }
        // The padding added after this loop is not counted in tr.frames: a track of 10 frames gets
        // 2 frames of zeros and still states 10.
        for (uint32_t k = 0; k < tr.frames; ++k) frames.push_back(first + k);
        while (frames.size() % 4) frames.push_back(~0u);
        tracks.push_back(tr);
    }

    const uint32_t hunk_bytes = fph * kFrame;
    const uint64_t logical = uint64_t(frames.size()) * kFrame;
    // Rounded up, as the frames need not fill the last hunk: 1004 frames at 8 per hunk give 126
    // hunks, the last half full.
    const uint32_t hunks = uint32_t((logical + hunk_bytes - 1) / hunk_bytes);
    std::vector<uint32_t> codecs;
    for (const auto &c : codec_names) codecs.push_back(codec_code(c));

    // Metadata chain, right after the header.
    std::vector<uint8_t> file(124, 0);
    const uint64_t meta_offset = file.size();
    for (size_t i = 0; i < tracks.size(); ++i) {
        const Track &t = tracks[i];
        char text[256];
        if (chtr)
            std::snprintf(text, sizeof text, "TRACK:%d TYPE:%s SUBTYPE:NONE FRAMES:%u", t.number, t.type.c_str(), t.frames);
        else
            std::snprintf(text, sizeof text, "TRACK:%d TYPE:%s SUBTYPE:NONE FRAMES:%u PREGAP:%u PGTYPE:%s PGSUB:RW POSTGAP:0",
                          t.number, t.type.c_str(), t.frames, t.pregap, t.pgtype.c_str());
        // The stored length includes the terminating NUL.
        const size_t len = std::strlen(text) + 1;
        const uint64_t here = file.size();
        // Each entry has 16 bytes before its text: tag 4, flags 1, length 3, next offset 8. A next
        // offset of 0 ends the chain.
        const uint64_t next = i + 1 < tracks.size() ? here + 16 + len : 0;
        put_be(file, chtr ? 0x43485452 : 0x43485432, 4);
        file.push_back(1);
        put_be(file, len, 3);
        // The meta-loop test points the last entry back at the first, so the chain has no end.
        put_be(file, corrupt == "meta-loop" && i + 1 == tracks.size() ? meta_offset : next, 8);
        file.insert(file.end(), text, text + len);
    }

    // Hunks. Uncompressed containers keep every hunk whole at a multiple of the hunk size.
    if (codecs.empty()) {
        // The uncompressed map holds nothing but block numbers and has no form for a reference to
        // another hunk.
        self_refs = false;
        // Aligning the first hunk is enough: each later one is appended whole, so all start at
        // multiples of hunk_bytes.
        file.resize((file.size() + hunk_bytes - 1) / hunk_bytes * hunk_bytes, 0);
    }
    struct Entry {
        uint8_t type; // 0..3 codec, 4 uncompressed, 5 self
        uint32_t length = 0;
        // A file position for stored hunks, but the number of the earlier hunk for type 5.
        uint64_t offset = 0;
        uint16_t crc = 0;
    };
    std::vector<Entry> map;
    // Keyed by the full contents, so a match is exact and needs no second comparison. The price is
    // a copy of each distinct hunk in memory.
    std::map<std::vector<uint8_t>, uint32_t> seen;
    const uint64_t first_block = file.size();
    PsxSha1Ctx sha;
    psx_sha1_init(&sha);
    uint64_t counts[6] = {}, ecc_frames = 0, compressed_seen = 0;
    std::vector<uint8_t> hunk(hunk_bytes);
    for (uint32_t h = 0; h < hunks; ++h) {
        for (uint32_t f = 0; f < fph; ++f) {
            const size_t idx = size_t(h) * fph + f;
            const uint32_t lba = idx < frames.size() ? frames[idx] : ~0u;
            std::string type = "MODE2_RAW";
            for (size_t t = 0, acc = 0; t < tracks.size(); ++t) {
                // Spans are rounded up to 4 just as the frame list was padded; the two must agree
                // or later tracks would be read with the wrong type. Indexes past the last track
                // keep the default type, which is harmless because their LBA is ~0 and gives
                // zeros.
                const size_t span = (tracks[t].frames + 3) / 4 * 4;
                if (idx < acc + span) {
                    type = tracks[t].type;
                    break;
                }
                acc += span;
            }
            frame_bytes(disc, lba, type, hunk.data() + size_t(f) * kFrame);
        }
        // The SHA-1 stops at the logical size while the CRC below covers the whole hunk with its
        // zero fill. For 1004 frames at 8 per hunk, the last hunk adds 9792 of its 19584 bytes to
        // the hash.
        const uint64_t keep = std::min<uint64_t>(hunk_bytes, logical - uint64_t(h) * hunk_bytes);
        psx_sha1_update(&sha, hunk.data(), keep);
        Entry e;
        e.crc = crc16_bitwise(hunk.data(), hunk.size());
        auto dup = seen.find(hunk);
        if (self_refs && dup != seen.end()) {
            e.type = 5;
            // Duplicates are not entered in seen, so a reference leads to a hunk that was itself
            // stored and references do not chain.
            e.offset = dup->second;
            map.push_back(e);
            ++counts[5];
            continue;
        }
        seen.emplace(hunk, h);
        std::vector<uint8_t> best;
        int best_codec = -1;
        // The counter moves only when the option is on, and duplicates have already left the loop.
        // With N = 3 the third, sixth and ninth distinct hunks are stored plain when self
        // references are on.
        const bool force_plain = codecs.empty() || (uncompressed_every && ++compressed_seen % uncompressed_every == 0);
        for (size_t c = 0; c < codecs.size() && !force_plain; ++c) {
            // Cycle starts at the hunk's turn and falls back to the codecs after it: hunk 4 with
            // three codecs tries 1, 2, 0.
            const size_t which = pick == "cycle" ? (h + c) % codecs.size() : c;
            std::vector<uint8_t> out;
            uint64_t dropped = 0;
            // A result no smaller than the hunk is worth nothing. When no codec does better, the
            // hunk is stored plain.
            if (!encode_cd(codecs[which], hunk.data(), fph, hunk_bytes, out, dropped) || out.size() >= hunk_bytes) continue;
            // The strict comparison lets the earlier codec win a tie. For the other picks the
            // first usable result ends the loop.
            if (best_codec < 0 || out.size() < best.size()) {
                best = std::move(out);
                best_codec = int(which);
                if (pick != "smallest") {
                    ecc_frames += dropped;
                    break;
                }
            }
        }
        if (pick == "smallest" && best_codec >= 0) {
            std::vector<uint8_t> again;
            uint64_t dropped = 0;
            // Repeats the winning encoding only for its count of dropped frames; the bytes written
            // are still those in best.
            encode_cd(codecs[size_t(best_codec)], hunk.data(), fph, hunk_bytes, again, dropped);
            ecc_frames += dropped;
        }
        e.offset = file.size();
        if (best_codec < 0) {
            e.type = 4;
            e.length = hunk_bytes;
            file.insert(file.end(), hunk.begin(), hunk.end());
        } else {
            e.type = uint8_t(best_codec);
            e.length = uint32_t(best.size());
            // The bit is flipped after the CRC was taken from the good data, so the map describes
            // contents the stored bytes no longer give. It has an effect only if hunk 1 is
            // compressed.
            if (corrupt == "hunk-crc" && h == 1) best[best.size() / 2] ^= 0x40;
            file.insert(file.end(), best.begin(), best.end());
        }
        ++counts[e.type];
        map.push_back(e);
    }
    uint8_t raw_sha1[20];
    psx_sha1_final(&sha, raw_sha1);

    // The map.
    const uint64_t map_offset = file.size();
    if (codecs.empty()) {
        for (const Entry &e : map) {
            if (e.type != 4 || e.offset % hunk_bytes) die("an uncompressed map needs every hunk stored whole and aligned");
            put_be(file, e.offset / hunk_bytes, 4);
        }
    } else {
        // Replaced before the symbols are derived, so the codes and the map CRC agree with the
        // altered entry.
        if (corrupt == "parent-ref" && map.size() > 1) map[1] = Entry{6, 0, 0, 0};
        // The symbols: explicit types, with "same self" and "next self" forms, then runs.
        std::vector<uint8_t> syms;
        uint64_t last_self = 0;
        std::vector<uint8_t> kinds;
        for (const Entry &e : map) {
            uint8_t k = e.type;
            if (k == 5) {
                // Kind 9 repeats the last reference and 10 is one past it; neither needs an offset
                // field. References to 5, 6, 6 become kinds 5, 10, 9. The starting value 0 makes a
                // first reference to hunk 0 a kind 9.
                if (e.offset == last_self) k = 9;
                else if (e.offset == last_self + 1) k = 10;
                last_self = e.offset;
            }
            kinds.push_back(k);
        }
        std::vector<uint32_t> sym_seq; // symbols in order, the RLE ones followed by their counts
        for (size_t i = 0; i < kinds.size();) {
            size_t run = 1;
            while (i + run < kinds.size() && kinds[i + run] == kinds[i]) ++run;
            sym_seq.push_back(kinds[i]);
            size_t left = run - 1;
            while (left >= 3) {
                if (left >= 19) {
                    // Symbol 8 covers 19 to 274 repeats with two count digits, symbol 7 covers 3
                    // to 18 with one. Thirty equal kinds become the kind, then 8, 0, 10: 29
                    // repeats less 19 is 10.
                    const size_t take = std::min<size_t>(left, 19 + 15 * 16 + 15);
                    const size_t v = take - 19;
                    sym_seq.push_back(8);
                    sym_seq.push_back(uint32_t(v / 16));
                    sym_seq.push_back(uint32_t(v % 16));
                    left -= take;
                } else {
                    const size_t take = std::min<size_t>(left, 18);
                    sym_seq.push_back(7);
                    sym_seq.push_back(uint32_t(take - 3));
                    left -= take;
                }
            }
            // One or two leftover repeats are written out, as the run symbols start at 3.
            for (; left; --left) sym_seq.push_back(kinds[i]);
            i += run;
        }
        std::vector<uint64_t> freq(16, 0);
        // Run counts go through the same Huffman code as the kinds, so they have to be counted
        // here too.
        for (uint32_t s : sym_seq) ++freq[s];
        const std::vector<unsigned> len = code_lengths(freq);
        const std::vector<uint32_t> code = codes_for(len);
        uint64_t max_len = 0, max_self = 0;
        for (const Entry &e : map) {
            if (e.type < 4) max_len = std::max<uint64_t>(max_len, e.length);
            if (e.type == 5) max_self = std::max<uint64_t>(max_self, e.offset);
        }
        const unsigned len_bits = width_of(max_len), self_bits = width_of(max_self);
        BitWriter bw;
        for (int s = 0; s < 16;) {
            int run = 1;
            while (s + run < 16 && len[size_t(s + run)] == len[size_t(s)] && run < 18) ++run;
            // Length 1 is the escape in this table. A run of 3 or more equal lengths is written as
            // 1, length, run - 3, so five zeros become 1, 0, 2. A real length of 1 is written as
            // 1, 1.
            if (len[size_t(s)] != 1 && run >= 3) {
                bw.put(1, 4), bw.put(len[size_t(s)], 4), bw.put(uint32_t(run - 3), 4);
                s += run;
            } else if (len[size_t(s)] == 1) {
                bw.put(1, 4), bw.put(1, 4);
                ++s;
            } else {
                bw.put(len[size_t(s)], 4);
                ++s;
            }
        }
        for (uint32_t s : sym_seq) bw.put(code[s], len[s]);
        last_self = 0;
        std::vector<uint8_t> entries;
        for (size_t i = 0; i < map.size(); ++i) {
            const Entry &e = map[i];
            const uint8_t k = kinds[i];
            // No file offset is written for stored hunks. They lie back to back in hunk order, so
            // a reader can add up the lengths from first_block.
            if (k < 4) bw.put(e.length, len_bits), bw.put(e.crc, 16);
            else if (k == 4) bw.put(e.crc, 16);
            else if (k == 5) bw.put(uint32_t(e.offset), self_bits);
            // These 12-byte rows are the expanded map and exist only for its CRC. They use the
            // plain type 5 and full offset, not kinds 9 and 10, so the CRC checks the result of
            // decoding.
            entries.push_back(e.type);
            put_be(entries, e.type == 5 ? 0 : e.length, 3);
            put_be(entries, e.offset, 6);
            put_be(entries, e.type == 5 ? 0 : e.crc, 2);
        }
        uint16_t map_crc = crc16_bitwise(entries.data(), entries.size());
        if (corrupt == "map-crc") map_crc ^= 1;
        // The map header is 16 bytes: size 4, first offset 6, CRC 2, the two field widths and two
        // zero bytes. The bit stream follows directly.
        put_be(file, bw.bytes().size(), 4);
        put_be(file, first_block, 6);
        put_be(file, map_crc, 2);
        file.push_back(uint8_t(len_bits));
        file.push_back(uint8_t(self_bits));
        file.push_back(0);
        file.push_back(0);
        file.insert(file.end(), bw.bytes().begin(), bw.bytes().end());
    }

    // Header.
    uint8_t *h = file.data();
    // h points into file's storage, so nothing may be appended to file from here on.
    std::memcpy(h, "MComprHD", 8);
    set_be(h + 8, 124, 4);
    set_be(h + 12, 5, 4);
    // Unused codec slots keep the zeros the header room was created with.
    for (size_t i = 0; i < codecs.size(); ++i) set_be(h + 16 + 4 * i, codecs[i], 4);
    set_be(h + 32, logical, 8);
    set_be(h + 40, map_offset, 8);
    set_be(h + 48, meta_offset, 8);
    set_be(h + 56, hunk_bytes, 4);
    set_be(h + 60, kFrame, 4);
    std::memcpy(h + 64, raw_sha1, 20);
    std::memcpy(h + 84, raw_sha1, 20); // the SHA-1 with metadata is not computed: the raw one stands in
    std::ofstream out(out_path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(file.data()), std::streamsize(file.size()));
    if (!out) die("cannot write " + out_path);
    std::printf("mkchd: %u hunks: %llu codec0, %llu codec1, %llu codec2, %llu codec3, %llu uncompressed, %llu self; "
                "%llu frames without sync and parity\n",
                hunks, (unsigned long long)counts[0], (unsigned long long)counts[1], (unsigned long long)counts[2],
                (unsigned long long)counts[3], (unsigned long long)counts[4], (unsigned long long)counts[5],
                (unsigned long long)ecc_frames);
    return 0;
}
