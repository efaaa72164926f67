// What the disc-image layer asks of the virtual disc for every sector and track query: the plan's
// sector patches, the extents behind the image and the mods' own CD-audio tracks. Every answer is
// the image's own until start-up enables patching. A unit of its own, so that the disc layer's
// tests can put their fake in its place.
#include <algorithm>
#include <cstring>

#include "mod_runtime_internal.h"

namespace {

constexpr uint32_t kRawSector = 2352;
constexpr uint32_t kUserSector = 2048;
constexpr uint32_t kStoredSector = 2336; // a Mode 2 sector after its sync and header

uint8_t bcd(uint32_t v) { return uint8_t((v / 10) * 16 + v % 10); }

} // namespace

extern "C" {

int mod_runtime_patch_disc_sector(int lba, int raw, u8 *buf, int len) {
    if (!VelkarothV4::state().disc_patches_enabled || lba < 0 || len <= 0) return 0;
    VelkarothV4::patch_committed_disc_sector(u32(lba), raw != 0, buf, size_t(len));
    return 0;
}

int mod_runtime_read_disc_extent(u32 lba, int raw, u8 *buf, u32 len) {
    using namespace VelkarothV4;
    const RuntimeMods &s = state();
    if (!s.disc_patches_enabled || s.extents.empty() || !buf || len < (raw ? kRawSector : kUserSector))
        return 0;
    const RuntimeMods::DiscExtent &last = s.extents.back();
    if (lba < s.extents.front().first_lba || lba >= last.first_lba + last.count) return 0;
    for (const RuntimeMods::DiscExtent &e : s.extents) {
        if (lba < e.first_lba || lba - e.first_lba >= e.count) continue;
        const uint8_t *stored = e.sectors + size_t(lba - e.first_lba) * kStoredSector;
        if (!raw) {
            std::memcpy(buf, stored + 8, kUserSector);
            return 1;
        }
        static const uint8_t kSync[12] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};
        std::memcpy(buf, kSync, sizeof kSync);
        const uint32_t at = lba + 150;
        buf[12] = bcd(at / 4500);
        buf[13] = bcd(at / 75 % 60);
        buf[14] = bcd(at % 75);
        buf[15] = 2;
        std::memcpy(buf + 16, stored, kStoredSector);
        return 1;
    }
    return 0;
}

u32 mod_runtime_disc_sector_count(u32 count) {
    const VelkarothV4::RuntimeMods &s = VelkarothV4::state();
    if (!s.disc_patches_enabled || s.extents.empty() || s.extent_base_sector == 0) return count;
    return std::max(count, s.extents.back().first_lba + s.extents.back().count);
}

u32 mod_runtime_disc_extent_start(void) {
    const VelkarothV4::RuntimeMods &s = VelkarothV4::state();
    return s.disc_patches_enabled && !s.extents.empty() ? s.extent_base_sector : 0;
}

int mod_runtime_cdda_track_count(void) {
    const VelkarothV4::RuntimeMods &s = VelkarothV4::state();
    return s.disc_patches_enabled && !s.audio_tracks.empty() ? int(s.audio_tracks.size()) + 1 : 0;
}

u32 mod_runtime_cdda_track_start(int track) {
    const VelkarothV4::RuntimeMods &s = VelkarothV4::state();
    if (mod_runtime_cdda_track_count() == 0) return 0;
    if (track == 0) return s.audio_tracks.back().start + s.audio_tracks.back().count;
    if (track >= 2 && size_t(track - 2) < s.audio_tracks.size())
        return s.audio_tracks[size_t(track - 2)].start;
    return 0;
}

int mod_runtime_read_cdda_sector(u32 lba, u8 *buf, u32 len, u32 *source_lba) {
    const VelkarothV4::RuntimeMods &s = VelkarothV4::state();
    if (!buf || !source_lba || len < kRawSector || !s.disc_patches_enabled) return 0;
    for (const VelkarothV4::RuntimeMods::AudioTrack &t : s.audio_tracks) {
        if (lba < t.start || lba - t.start >= t.count) continue;
        if (t.pcm) {
            std::memcpy(buf, t.pcm + size_t(lba - t.start) * kRawSector, kRawSector);
            return 1;
        }
        *source_lba = t.source_lba + (lba - t.start);
        return 2;
    }
    return 0;
}
}
