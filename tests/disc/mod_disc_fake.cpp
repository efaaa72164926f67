// The fake mod runtime's disc calls and the host-span spy (see mod_disc_fake.h).
#include "mod_disc_fake.h"

#include <cstring>

#include "debug.h"
#include "mods.h"

// Answers the mod runtime's disc queries from a scripted extent, track list and patch list, and
// records each host span as it ends. Tests fill this file-wide state through the setters, and the
// C entry points read it when called. Sector contents are computed from the LBA on demand, so a
// reader can tell from any data word which sector it came from.
struct HostSpanRecord;

namespace mod_disc_fake {

namespace {

struct Patch {
    int lba, offset;
    uint8_t value;
};

uint32_t s_extent_start, s_extent_count;
std::vector<CddaTrack> s_tracks;
std::vector<Patch> s_patches;
std::vector<Span> s_spans;
uint64_t s_clock;

uint8_t bcd(uint32_t v) { return uint8_t((v / 10) << 4 | (v % 10)); }

void stored_sector(uint32_t lba, uint8_t out[2336]) {
    static const uint8_t sub[8] = {0, 0, 8, 0, 0, 0, 8, 0};
    std::memcpy(out, sub, 8);
    for (uint32_t k = 0; k < (2336 - 8) / 4; ++k) {
        // The index stays below 582, so it fits under the 10-bit shift: LBA 3, word 5 gives 3077
        // (0xC05).
        const uint32_t w = lba << 10 | k;
        std::memcpy(out + 8 + 4 * k, &w, 4);
    }
}

} // namespace

void reset() {
    s_extent_start = s_extent_count = 0;
    s_tracks.clear();
    s_patches.clear();
    s_spans.clear();
}

void set_extent(uint32_t start, uint32_t count) {
    s_extent_start = start;
    s_extent_count = count;
}

void set_cdda_tracks(const std::vector<CddaTrack> &tracks) { s_tracks = tracks; }
void set_patch(int lba, int offset, uint8_t value) { s_patches.push_back({lba, offset, value}); }
const std::vector<Span> &spans() { return s_spans; }

} // namespace mod_disc_fake

using namespace mod_disc_fake;

extern "C" {

u32 mod_runtime_disc_extent_start(void) { return s_extent_count ? s_extent_start : 0; }

u32 mod_runtime_disc_sector_count(u32 count) {
    const u32 end = s_extent_start + s_extent_count;
    return s_extent_count && end > count ? end : count;
}

int mod_runtime_read_disc_extent(u32 lba, int raw, u8 *buf, u32 len) {
    // Subtracting the start, once lba is known not to precede it, avoids the overflow that start +
    // count could have.
    if (!buf || !s_extent_count || lba < s_extent_start || lba - s_extent_start >= s_extent_count) return 0;
    if (len < (raw ? 2352u : 2048u)) return 0;
    uint8_t stored[2336];
    stored_sector(lba, stored);
    if (!raw) {
        std::memcpy(buf, stored + 8, 2048);
        return 1;
    }
    static const uint8_t sync[12] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};
    // The header address counts 75 frames a second from 150 frames before LBA 0: LBA 16 becomes
    // 166, stored as BCD 00 02 16.
    const u32 abs = lba + 150;
    std::memcpy(buf, sync, 12);
    buf[12] = bcd(abs / 4500);
    buf[13] = bcd(abs / 75 % 60);
    buf[14] = bcd(abs % 75);
    buf[15] = 2;
    std::memcpy(buf + 16, stored, 2336);
    return 1;
}

int mod_runtime_patch_disc_sector(int lba, int, u8 *buf, int len) {
    // Patches apply in the order they were set, so the last one for a byte wins.
    for (const auto &p : s_patches)
        if (p.lba == lba && p.offset < len) buf[p.offset] = p.value;
    return 0;
}

// Supplied tracks are numbered from 2, hence the extra one in the count; track 0 asks for the end
// of the last track.
int mod_runtime_cdda_track_count(void) { return s_tracks.empty() ? 0 : int(s_tracks.size()) + 1; }

u32 mod_runtime_cdda_track_start(int track) {
    if (s_tracks.empty()) return 0;
    if (track == 0) return s_tracks.back().start + s_tracks.back().length;
    if (track < 2 || size_t(track - 2) >= s_tracks.size()) return 0;
    return s_tracks[size_t(track - 2)].start;
}

int mod_runtime_read_cdda_sector(u32 lba, u8 *buf, u32 len, u32 *source) {
    if (!buf || !source || len < 2352) return 0;
    for (const auto &t : s_tracks) {
        if (lba < t.start || lba - t.start >= t.length) continue;
        if (!t.in_memory) {
            *source = lba - t.start + t.source_lba;
            // Result 2 leaves buf untouched and hands the caller the image sector to read instead.
            return 2;
        }
        for (int j = 0; j < 588; ++j) {
            // Left holds the low 16 bits of the LBA, right the sample index above LBA bits 16-19:
            // LBA 0x12345, sample 3 gives 0x2345 and 0x0031.
            const uint16_t left = uint16_t(lba), right = uint16_t(j << 4 | (lba >> 16 & 15));
            std::memcpy(buf + 4 * j, &left, 2);
            std::memcpy(buf + 4 * j + 2, &right, 2);
        }
        return 1;
    }
    return 0;
}

u64 host_span_begin(void) { return ++s_clock; }
void host_span_end(int kind, u64, int detail) { s_spans.push_back({kind, detail}); }
// The rest of the span ring's face, which the profiling commands and frame stamps reach.
u64 host_clock_us(void) { return s_clock; }
void host_span_note_frame(u32) {}
u64 host_span_total(void) { return 0; }
int host_span_get(u64, struct HostSpanRecord *) { return 0; }
const char *host_span_kind_name(unsigned) { return "?"; }

} // extern "C"
