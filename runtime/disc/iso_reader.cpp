// The disc image reader for cue sheets and bare images: each track file is one segment, and an
// ordered list of spans maps every LBA to a file sector or to a gap that reads as zeros. The track
// table comes from the sheet's entries (one data track at LBA 0 for a bare image). Sub-Q records
// are synthesised from the table.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>

#include "disc.h"
#include "disc_internal.h"

namespace fs = std::filesystem;
using VelkarothV4::CueTrackRef;

namespace disc_detail {

void subq_fill(uint8_t out[12], uint8_t control, uint32_t track, uint32_t rel, uint32_t lba) {
    const uint32_t abs = lba + 150;
    out[0] = control;
    out[1] = to_bcd(track);
    out[2] = 0x01;
    out[3] = to_bcd(rel / 4500);
    out[4] = to_bcd((rel / 75) % 60);
    out[5] = to_bcd(rel % 75);
    out[6] = to_bcd(abs / 4500);
    out[7] = to_bcd((abs / 75) % 60);
    out[8] = to_bcd(abs % 75);
    out[9] = 0;
    uint16_t crc = 0;
    for (int i = 0; i < 10; ++i) {
        crc ^= uint16_t(out[i] << 8);
        for (int b = 0; b < 8; ++b)
            crc = uint16_t(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    crc = uint16_t(~crc);
    out[10] = uint8_t(crc);
    out[11] = uint8_t(crc >> 8);
}

} // namespace disc_detail

namespace PS1 {

namespace {

constexpr uint32_t kRaw = 2352;
constexpr uint32_t kUser = 2048;
// Every LBA must stay addressable through the C interface's int LBAs.
constexpr uint64_t kMaxLba = uint64_t(std::numeric_limits<int32_t>::max());
// The last absolute time a CD can name is 99:59:74, and LBA 0 is 00:02:00: the gaps a sheet inserts
// may not take the disc past it (a huge PREGAP would give a tiny image any sector count).
constexpr uint64_t kMaxDiscLbas = 100ull * 60 * 75 - 150;

const uint8_t kSync[12] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};

// The sector size the sheet gives for file index: the first one named, all bits set when two
// entries disagree, 0 when none names one.
uint32_t sector_size_hint(const std::vector<CueTrackRef> &cue, size_t index) {
    uint32_t hint = 0;
    for (const CueTrackRef &t : cue) {
        if (t.file_index != index || t.sector_size == 0) continue;
        if (hint == 0)
            hint = t.sector_size;
        else if (t.sector_size != hint)
            return 0xFFFFFFFFu;
    }
    return hint;
}

// Decides the sector format of one track file from the sheet's hint, else from its first bytes.
bool stored_file_is_raw(std::ifstream &stream, uint64_t size, uint32_t hint, bool &raw) {
    if (hint == 0) {
        stream.clear();
        stream.seekg(0);
        uint8_t head[12];
        stream.read(reinterpret_cast<char *>(head), sizeof head);
        const bool got = stream.gcount() == std::streamsize(sizeof head);
        stream.clear();
        raw = got ? std::memcmp(head, kSync, sizeof head) == 0 : size % kRaw == 0;
        return true;
    }
    // 2336-byte sectors and mixed sizes in one file are not supported.
    if (hint == 2336 || hint == 0xFFFFFFFFu) return false;
    raw = hint == kRaw;
    return true;
}

// Reads n bytes at offset. Reading on from where the last read ended keeps the stream's buffer, so
// the seek is left out then.
bool read_at(BinSegment &seg, uint64_t offset, uint8_t *out, size_t n) {
    std::ifstream &stream = seg.stream;
    if (seg.position != offset) {
        stream.clear();
        if (!stream.seekg(std::streamoff(offset))) {
            stream.clear();
            seg.position = ~0ull;
            return false;
        }
    }
    stream.read(reinterpret_cast<char *>(out), std::streamsize(n));
    const bool ok = stream.gcount() == std::streamsize(n);
    stream.clear();
    seg.position = ok ? offset + n : ~0ull;
    return ok;
}

// m:s:f of a frame count, as a sheet writes it.
std::string cue_time(uint64_t frames) {
    char text[32];
    std::snprintf(text, sizeof text, "%02llu:%02llu:%02llu", static_cast<unsigned long long>(frames / 4500),
                  static_cast<unsigned long long>(frames / 75 % 60),
                  static_cast<unsigned long long>(frames % 75));
    return text;
}

std::string in_quotes(const std::string &path) { return "\"" + path + "\""; }

} // namespace

ISOReader::ISOReader() = default;
ISOReader::~ISOReader() { Close(); }

void ISOReader::Close() {
    chd.reset();
    segments.clear();
    spans.clear();
    tracks.clear();
    volume_id.clear();
    image_path.clear();
    root_directory = {0, 0};
    total_sectors = 0;
    error.clear();
    directory_bytes_read = 0;
    open = false;
}

bool ISOReader::OpenTrackFile(const std::string &path, const std::vector<CueTrackRef> &cue, size_t index) {
    BinSegment seg;
    seg.path = path;
    if (!disc_detail::open_regular_file(path, seg.stream)) return false;
    seg.stream.seekg(0, std::ios::end);
    const std::streamoff end = seg.stream.tellg();
    if (end < 1) return false;
    const uint64_t size = uint64_t(end);
    if (!stored_file_is_raw(seg.stream, size, sector_size_hint(cue, index), seg.raw)) return false;
    const uint64_t count = size / (seg.raw ? kRaw : kUser);
    if (count > kMaxLba) return false;
    seg.sector_count = uint32_t(count);
    segments.push_back(std::move(seg));
    return true;
}

// Lays the files out one after another. A track's data between its index 00 and index 01 keeps its
// place in the file; PREGAP and POSTGAP lengths insert LBAs that read as zeros. An index past the
// end of its file, or a gap past the last time a CD can name, refuses the sheet.
bool ISOReader::LayOut(const std::vector<CueTrackRef> &cue, const std::string &sheet) {
    uint64_t cur = 0;
    bool fits = true;
    const auto span = [&](uint64_t count, int32_t segment, uint64_t file_sector) {
        if (cur + count > kMaxLba) fits = false;
        if (!fits) return;
        spans.push_back({uint32_t(cur), uint32_t(count), segment, uint32_t(file_sector)});
        cur += count;
    };
    const auto refuse = [&](const std::string &why) {
        error = "The cue sheet " + in_quotes(sheet) + " " + why + ".";
        return false;
    };
    uint64_t gaps = 0;
    for (size_t i = 0; i < segments.size() && fits; ++i) {
        const uint64_t n = segments[i].sector_count;
        uint64_t pos = 0;
        std::vector<const CueTrackRef *> entries;
        const auto past_end = [&](const CueTrackRef &t, const char *index, uint32_t at) {
            return refuse("puts track " + std::to_string(t.number) + "'s " + index + " at " + cue_time(at) +
                          ", past the end of " + in_quotes(segments[i].path) + ", which holds " +
                          std::to_string(n) + " sectors");
        };
        for (const CueTrackRef &t : cue) {
            if (t.file_index != i) continue;
            if (t.has_index0 && t.index0 >= n) return past_end(t, "INDEX 00", t.index0);
            if (t.index1 >= n) return past_end(t, "INDEX 01", t.index1);
            entries.push_back(&t);
        }
        const auto region_of = [&](const CueTrackRef &t, uint64_t floor) {
            const uint64_t region = std::max<uint64_t>(t.has_index0 ? t.index0 : t.index1, floor);
            return std::min(region, n);
        };
        for (size_t k = 0; k < entries.size() && fits; ++k) {
            const CueTrackRef &t = *entries[k];
            const uint64_t e = region_of(t, pos);
            if (e > pos) span(e - pos, int32_t(i), pos);
            pos = e;
            const uint64_t pregap_lba = cur;
            gaps += t.pregap;
            if (t.pregap > 0) span(t.pregap, -1, 0);
            const uint64_t start = t.index1 > e ? cur + (t.index1 - e) : cur;
            if (start > kMaxLba) fits = false;
            if (!fits) break;
            tracks.push_back({t.number, t.audio, uint32_t(start), uint32_t(pregap_lba)});
            if (t.postgap > 0) {
                const uint64_t next = k + 1 < entries.size() ? region_of(*entries[k + 1], e) : n;
                if (e < next) span(next - e, int32_t(i), e);
                pos = next;
                gaps += t.postgap;
                span(t.postgap, -1, 0);
            }
        }
        if (n > pos) span(n - pos, int32_t(i), pos);
    }
    total_sectors = uint32_t(cur);
    if (!fits) return refuse("lays out more sectors than a disc image may have");
    if (gaps > 0 && cur > kMaxDiscLbas)
        return refuse("inserts gaps (PREGAP, POSTGAP) of " + cue_time(gaps) + " that take the disc to " +
                      std::to_string(cur) + " sectors, past 99:59:74, the last time a CD can name");
    return true;
}

bool ISOReader::Open(const std::string &path_text) {
    Close();
    // A refusal keeps its reason past the Close that forgets everything else.
    const auto fail = [&] {
        std::string why = std::move(error);
        Close();
        error = std::move(why);
        return false;
    };
    const fs::path path(path_text);
    std::error_code ec;
    if (!fs::exists(fs::status(path, ec)) || ec) return false;
    if (VelkarothV4::path_has_extension_ci(path, ".chd")) return OpenCHD(path_text) || fail();

    std::vector<std::string> files;
    std::vector<CueTrackRef> cue;
    if (VelkarothV4::path_has_extension_ci(path, ".cue")) {
        VelkarothV4::CueSheet sheet = VelkarothV4::parse_cue_sheet(path);
        if (!sheet.opened || sheet.files.empty() || sheet.has_non_binary_file()) {
            error = sheet.error;
            return fail();
        }
        for (const auto &f : sheet.files)
            files.push_back(f.path.string());
        cue = std::move(sheet.tracks);
    } else {
        files.push_back(path_text);
    }
    for (size_t i = 0; i < files.size(); ++i)
        if (!OpenTrackFile(files[i], cue, i)) return fail();
    if (!LayOut(cue, path_text)) return fail();
    if (tracks.empty()) tracks.push_back({1, false, 0, 0});
    image_path = segments.front().path;
    open = true;
    if (!ParseVolumeDescriptor()) {
        volume_id.clear();
        root_directory = {0, 0};
    }
    return true;
}

const BinSpan *ISOReader::SpanForLBA(uint32_t lba) const {
    for (const BinSpan &s : spans)
        if (lba >= s.start_lba && lba - s.start_lba < s.count) return &s;
    return nullptr;
}

bool ISOReader::Locate(uint32_t lba, BinSegment *&segment, uint64_t &sector) {
    const BinSpan *s = SpanForLBA(lba);
    if (!s) return false;
    segment = s->segment < 0 ? nullptr : &segments[size_t(s->segment)];
    sector = uint64_t(lba - s->start_lba) + s->file_sector;
    return true;
}

bool ISOReader::ReadSector(uint32_t lba, uint8_t *out) {
    BinSegment *seg;
    uint64_t sector;
    if (!out || !open) return false;
    if (chd) return ReadChdSector(lba, out, false);
    if (!Locate(lba, seg, sector)) return false;
    if (!seg) {
        std::memset(out, 0, kUser);
        return true;
    }
    if (!seg->raw) return read_at(*seg, sector * kUser, out, kUser);
    // The user data of a Mode 1 sector starts at byte 16, that of Mode 2 (every console disc) at
    // byte 24 behind the subheader; the header's mode byte says which.
    uint8_t head[kRaw]; // the whole sector, so that the next one reads on without a seek
    if (!read_at(*seg, sector * kRaw, head, sizeof head)) return false;
    const bool mode1 = std::memcmp(head, kSync, sizeof kSync) == 0 && head[15] == 1;
    std::memcpy(out, head + (mode1 ? 16 : 24), kUser);
    return true;
}

bool ISOReader::ReadRawSector(uint32_t lba, uint8_t *out) {
    BinSegment *seg;
    uint64_t sector;
    if (!out || !open) return false;
    if (chd) return ReadChdSector(lba, out, true);
    if (!Locate(lba, seg, sector)) return false;
    if (!seg) {
        std::memset(out, 0, kRaw);
        return true;
    }
    return seg->raw && read_at(*seg, sector * kRaw, out, kRaw);
}

bool ISOReader::ReadSubChannelQ(uint32_t lba, uint8_t *out, bool *valid) {
    if (!out || !valid || !open) return false;
    int32_t track = 1;
    if (!tracks.empty() && lba >= tracks.front().start_lba) {
        track = tracks.front().number;
        for (size_t i = 1; i < tracks.size() && tracks[i].start_lba <= lba; ++i)
            track = tracks[i].number;
    }
    const CDTrack *t = FindTrack(track);
    const uint32_t rel = !t ? lba : lba >= t->start_lba ? lba - t->start_lba : 0;
    disc_detail::subq_fill(out, t && t->audio ? 0x01 : 0x41, uint32_t(track), rel, lba);
    *valid = true;
    return true;
}

uint32_t ISOReader::GetSectorCount() const {
    if (!open) return 0;
    return chd ? chd->total_sectors : total_sectors;
}

const CDTrack *ISOReader::FindTrack(int track) const {
    for (const CDTrack &t : tracks)
        if (t.number == track) return &t;
    return nullptr;
}

uint32_t ISOReader::TrackStartLBA(int track) const {
    const CDTrack *t = FindTrack(track);
    return t ? t->start_lba : 0;
}

uint32_t ISOReader::TrackPregapLBA(int track) const {
    const CDTrack *t = FindTrack(track);
    return t ? t->pregap_lba : 0;
}

bool ISOReader::TrackIsAudio(int track) const {
    const CDTrack *t = FindTrack(track);
    return t && t->audio;
}

bool ISOReader::ParseVolumeDescriptor() {
    uint8_t pvd[kUser];
    if (!ReadSector(16, pvd) || pvd[0] != 1 || std::memcmp(pvd + 1, "CD001", 5) != 0) return false;
    volume_id.clear();
    for (int i = 40; i < 72; ++i)
        if (pvd[i] != 0x00 && pvd[i] != 0x20) volume_id += char(pvd[i]);
    root_directory = {Read733(pvd + 158), Read733(pvd + 166)};
    return true;
}

bool ISOReader::FirstFileIsRaw(const std::string &path, bool *raw) {
    if (!raw) return false;
    std::string file = path;
    uint32_t hint = 0;
    if (VelkarothV4::path_has_extension_ci(path, ".cue")) {
        const VelkarothV4::CueSheet sheet = VelkarothV4::parse_cue_sheet(path);
        if (!sheet.opened || sheet.files.empty()) return false;
        file = sheet.files.front().path.string();
        hint = sector_size_hint(sheet.tracks, 0);
    }
    std::ifstream in;
    if (!disc_detail::open_regular_file(file, in)) return false;
    in.seekg(0, std::ios::end);
    const std::streamoff end = in.tellg();
    if (end < 1) return false;
    return stored_file_is_raw(in, uint64_t(end), hint, *raw);
}

} // namespace PS1
