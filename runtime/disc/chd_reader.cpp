// Disc images in CHD containers: the track list from the CHT2 or CHTR metadata, the LBA runs with
// stored and unstored pregaps, and one frame at a time out of the cached hunk.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "disc.h"
#include "disc_internal.h"

namespace PS1 {

namespace {

struct ModeName {
    const char *text;
    CHDTrackMode mode;
};
// Names match whole and case-sensitively through strcmp, so the order of entries does not matter:
// "MODE1_RAW" cannot stop at "MODE1".
const ModeName kModes[] = {
    {"MODE1", CHDTrackMode::Mode1},           {"MODE1_RAW", CHDTrackMode::Mode1Raw},
    {"MODE2", CHDTrackMode::Mode2},           {"MODE2_FORM1", CHDTrackMode::Mode2Form1},
    {"MODE2_FORM2", CHDTrackMode::Mode2Form2}, {"MODE2_FORM_MIX", CHDTrackMode::Mode2FormMix},
    {"MODE2_RAW", CHDTrackMode::Mode2Raw},    {"AUDIO", CHDTrackMode::Audio},
};

// On false, mode is left unassigned, so a caller must test the result before using it.
bool mode_of(const char *text, CHDTrackMode &mode) {
    for (const ModeName &m : kModes)
        if (std::strcmp(m.text, text) == 0) {
            mode = m.mode;
            return true;
        }
    return false;
}

// Where the 2048 user bytes of a frame start, by the track's stored sector form.
uint32_t user_offset(CHDTrackMode m) {
    switch (m) {
    case CHDTrackMode::Mode1:
    case CHDTrackMode::Mode2Form1:
    case CHDTrackMode::Mode2Form2: return 0;
    case CHDTrackMode::Mode2:
    case CHDTrackMode::Mode2FormMix: return 8;
    case CHDTrackMode::Mode1Raw: return 16;
    // 24 is the 12 sync bytes, the 4 header bytes and the 8-byte subheader of a raw mode 2 sector.
    // Audio, which has none of these, also lands here.
    default: return 24;
    }
}

bool stored_raw(CHDTrackMode m) {
    return m == CHDTrackMode::Mode1Raw || m == CHDTrackMode::Mode2Raw || m == CHDTrackMode::Audio;
}

// Subtracting the start instead of adding the count keeps the test from wrapping at 32 bits. An
// LBA past the last span gives nullptr.
const CHDSpan *span_of(const CHDState &s, uint32_t lba) {
    for (const CHDSpan &sp : s.spans)
        if (lba >= sp.start_lba && lba - sp.start_lba < sp.count) return &sp;
    return nullptr;
}

constexpr uint32_t kCht2 = chd::fourcc("CHT2");
constexpr uint32_t kChtr = chd::fourcc("CHTR");

} // namespace

// Writes 2352 bytes to out on success. The mode is reported as soon as the LBA falls in a span,
// even if the hunk then fails to read.
bool read_chd_raw(CHDState &s, uint32_t lba, uint8_t *out, CHDTrackMode *mode) {
    const CHDSpan *sp = span_of(s, lba);
    if (!sp) return false;
    if (mode) *mode = sp->mode;
    // A pregap the container does not store reads as zeros and leaves the cached hunk alone.
    if (!sp->present) {
        std::memset(out, 0, chd::kSectorBytes);
        return true;
    }
    // With 8 frames per hunk, frame 21 lies in hunk 2 at byte 5 * 2448 = 12240.
    const uint64_t frame = sp->file_frame + (lba - sp->start_lba);
    const uint64_t hunk = frame / s.frames_per_hunk;
    const size_t offset = size_t(frame % s.frames_per_hunk) * chd::kFrameBytes;
    if (hunk > 0xFFFFFFFFull || offset + chd::kSectorBytes > s.hunk.size()) return false;
    if (int64_t(hunk) != s.cached_hunk) {
        if (!s.file.read_hunk(uint32_t(hunk), s.hunk.data())) {
            // read_hunk decodes straight into the cache buffer, so a failure may leave it half
            // replaced; keeping the old number would serve those bytes as a good hunk.
            s.cached_hunk = -1;
            return false;
        }
        s.cached_hunk = int64_t(hunk);
    }
    std::memcpy(out, s.hunk.data() + offset, chd::kSectorBytes);
    // The two bytes of each 16-bit sample are swapped in the caller's copy. Swapping in the cache
    // would undo itself on the next read of the same frame.
    if (sp->mode == CHDTrackMode::Audio)
        for (uint32_t i = 0; i < chd::kSectorBytes; i += 2)
            std::swap(out[i], out[i + 1]);
    return true;
}

// Spans cover the disc from LBA 0 without holes, in track order. Any refusal empties out, so a
// partial layout is never returned.
bool chd_layout(chd::File &file, CHDLayout &out, std::string *why) {
    const auto refuse = [&](const char *text) {
        if (why) *why = text;
        out = {};
        return false;
    };
    out = {};
    const uint64_t file_frames = file.logical_bytes() / chd::kFrameBytes;
    uint64_t cur = 0, frame = 0;
    for (uint32_t k = 0; k < 99; ++k) {
        std::string meta;
        int r = file.metadata(kCht2, k, meta);
        bool cht2 = r == 1;
        // CHTR is tried only when CHT2 has no item k; a broken chain is refused, not taken for a
        // missing item.
        if (r == 0) r = file.metadata(kChtr, k, meta);
        if (r < 0)
            return refuse("the metadata chain is broken (it leaves the file, is too long or links back)");
        if (r == 0) break; // the list is complete
        char type[64] = {}, subtype[64] = {}, pgtype[64] = {}, pgsub[64] = {};
        long long track = 0, frames = 0, pregap = 0, postgap = 0;
        const std::string text = meta.substr(0, std::min<size_t>(meta.size(), 255));
        if (cht2) {
            if (std::sscanf(text.c_str(),
                            "TRACK:%lld TYPE:%63s SUBTYPE:%63s FRAMES:%lld PREGAP:%lld PGTYPE:%63s "
                            "PGSUB:%63s POSTGAP:%lld",
                            &track, type, subtype, &frames, &pregap, pgtype, pgsub, &postgap) != 8)
                return refuse("a CHT2 track entry that does not parse");
        } else if (std::sscanf(text.c_str(), "TRACK:%lld TYPE:%63s SUBTYPE:%63s FRAMES:%lld", &track, type,
                               subtype, &frames) != 4) {
            return refuse("a CHTR track entry that does not parse");
        }
        CHDTrackMode mode;
        if (track != k + 1 || frames < 1 || pregap < 0 || postgap < 0 || !mode_of(type, mode))
            return refuse("a track entry out of order, empty or of an unknown type");
        // These bounds come before the sums and 32-bit casts below, which rely on them to stay in
        // range.
        if (uint64_t(frames) > chd::kMaxFrames || uint64_t(pregap) > chd::kMaxFrames)
            return refuse("a track longer than 99 minutes");
        uint64_t stored = 0, data = cur;
        if (cht2 && pregap >= 1) {
            // A leading V means the pregap is counted inside FRAMES. With cur 1000, FRAMES 5000
            // and PREGAP 150, one span covers 1000 to 5999 and the track starts at 1150. Without
            // V, a zero-filled span takes 1000 to 1149, the stored frames start at 1150 and the
            // next track begins at 6150.
            if (pgtype[0] == 'V' || pgtype[0] == 'v') {
                stored = std::min<uint64_t>(uint64_t(pregap), uint64_t(frames));
            } else {
                out.spans.push_back({uint32_t(cur), uint32_t(pregap), 0, mode, false});
                data = cur + uint64_t(pregap);
            }
        }
        // The frames of every track must lie inside the container, and the disc inside 99 minutes.
        if (data + uint64_t(frames) > chd::kMaxFrames || frame + uint64_t(frames) > file_frames)
            return refuse("a track past the container's frames or past 99 minutes");
        out.spans.push_back({uint32_t(data), uint32_t(frames), frame, mode, true});
        out.tracks.push_back(
            {int32_t(track), mode == CHDTrackMode::Audio, uint32_t(data + stored), uint32_t(cur)});
        cur = data + uint64_t(frames);
        // Each track is padded to a multiple of 4 frames in the container but not on the disc:
        // after 5001 frames from 0, the next track is at file frame 5004 and LBA 5001.
        frame = (frame + uint64_t(frames) + 3) / 4 * 4;
    }
    if (out.tracks.empty()) return refuse("no track metadata");
    out.total_sectors = uint32_t(cur);
    return true;
}

// The container and layout are built in locals, so a failed open changes only the error text and
// keeps the reader's earlier tracks and state.
bool ISOReader::OpenCHD(const std::string &path) {
    auto st = std::make_unique<CHDState>();
    std::string why;
    CHDLayout layout;
    if (!st->file.open(path, &why) || !chd_layout(st->file, layout, &why)) {
        error = "The CHD image \"" + path + "\" cannot be read: " + why + ".";
        return false;
    }
    st->hunk_bytes = st->file.hunk_bytes();
    st->frames_per_hunk = st->hunk_bytes / chd::kFrameBytes;
    st->hunk.assign(st->hunk_bytes, 0);
    st->spans = std::move(layout.spans);
    st->total_sectors = layout.total_sectors;
    tracks = std::move(layout.tracks);
    chd = std::move(st);
    image_path = path;
    open = true;
    // A disc whose volume descriptor does not parse still opens, with an empty id and a zeroed
    // root directory.
    if (!ParseVolumeDescriptor()) {
        volume_id.clear();
        root_directory = {0, 0};
    }
    return true;
}

// Needs a successful OpenCHD first, since chd is dereferenced unchecked. out must hold 2352 bytes
// when raw is set, otherwise 2048.
bool ISOReader::ReadChdSector(uint32_t lba, uint8_t *out, bool raw) {
    uint8_t frame[chd::kSectorBytes];
    CHDTrackMode mode;
    if (!read_chd_raw(*chd, lba, frame, &mode)) return false;
    if (raw) {
        // A cooked track keeps only part of each sector: there is no raw sector to give.
        if (!stored_raw(mode)) return false;
        std::memcpy(out, frame, chd::kSectorBytes);
        return true;
    }
    std::memcpy(out, frame + user_offset(mode), 2048);
    return true;
}

} // namespace PS1
