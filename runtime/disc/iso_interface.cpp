// The iso_ sector interface: one heap reader per mounted image, combined with what the mod runtime
// does to the disc the guest sees (an extent after the last LBA that counts as one more data track,
// patches applied after every read, and a CD-audio track table of its own). Keeps no state.
#include <cstdio>

#include "debug.h"
#include "disc.h"
#include "disc_internal.h"
#include "mods.h"

namespace {

// Callers' buffers are checked against these sizes: 2048 bytes for a sector's user data, 2352 for
// the whole sector as stored.
constexpr int kUser = 2048;
constexpr int kRaw = 2352;
constexpr int kSpanDiscRead = 16;

// The handle is the reader's own address under an opaque type, so only a pointer from iso_open may
// come in here. Null isn't tested; the callers do that first.
PS1::ISOReader *reader(IsoDisc *disc) { return reinterpret_cast<PS1::ISOReader *>(disc); }

int image_track_count(IsoDisc *disc) { return int(reader(disc)->TrackCount()); }

// One timed read through the mod extent first, then the image, then the patches.
int read_through_mods(IsoDisc *disc, int lba, u8 *out, int out_len, int raw) {
    const int size = raw ? kRaw : kUser;
    if (!disc || !out || out_len < size) return 0;
    const u64 start = host_span_begin();
    // The image is read only when the extent returns 0 for this LBA, so a sector it supplies
    // replaces whatever the image would have given.
    bool ok = mod_runtime_read_disc_extent(u32(lba), raw, out, u32(out_len)) != 0;
    if (!ok) ok = raw ? reader(disc)->ReadRawSector(u32(lba), out) : reader(disc)->ReadSector(u32(lba), out);
    // The span is closed before the result is tested, so a failed read is timed and ended as well.
    // Patching falls outside it.
    host_span_end(kSpanDiscRead, start, lba);
    if (!ok) return 0;
    // Patches also apply to sectors that came from the extent. They get the sector's size, not
    // out_len, so a larger buffer doesn't widen what they may touch.
    mod_runtime_patch_disc_sector(lba, raw, out, size);
    return 1;
}

} // namespace

extern "C" {

IsoDisc *iso_open(const char *path) {
    if (!path) return nullptr;
    auto *r = new PS1::ISOReader();
    if (!r->Open(path)) {
        // A missing path leaves no error text and prints nothing. The text is read before the
        // delete because the reader owns it.
        if (!r->GetError().empty()) std::fprintf(stderr, "disc: %s\n", r->GetError().c_str());
        delete r;
        return nullptr;
    }
    return reinterpret_cast<IsoDisc *>(r);
}

void iso_close(IsoDisc *disc) {
    if (!disc) return;
    reader(disc)->Close();
    delete reader(disc);
}

int iso_read_sector(IsoDisc *disc, int lba, u8 *out, int out_len) {
    return read_through_mods(disc, lba, out, out_len, 0);
}

int iso_read_raw_sector(IsoDisc *disc, int lba, u8 *out, int out_len) {
    return read_through_mods(disc, lba, out, out_len, 1);
}

int iso_read_subq(IsoDisc *disc, unsigned lba, u8 *out, int out_len, int *valid) {
    if (!disc || !out || !valid || out_len < 12) return 0;
    const u32 extent = mod_runtime_disc_extent_start();
    // An extent start of 0 means there is none. With two image tracks and an extent at 300000, LBA
    // 300075 is reported as track 3, relative time 00:01:00, absolute time 66:43:00, with the data
    // control 0x41.
    if (extent != 0 && lba >= extent && lba < mod_runtime_disc_sector_count(extent)) {
        disc_detail::subq_fill(out, 0x41, u32(image_track_count(disc) + 1), lba - extent, lba);
        *valid = 1;
        return 1;
    }
    bool v = false;
    if (!reader(disc)->ReadSubChannelQ(lba, out, &v)) return 0;
    *valid = v ? 1 : 0;
    return 1;
}

unsigned iso_sector_count(IsoDisc *disc) {
    return disc ? mod_runtime_disc_sector_count(reader(disc)->GetSectorCount()) : 0;
}

int iso_track_count(IsoDisc *disc) {
    if (!disc) return 1;
    return image_track_count(disc) + (mod_runtime_disc_extent_start() != 0 ? 1 : 0);
}

unsigned iso_track_start_lba(IsoDisc *disc, int track) {
    if (!disc) return 0;
    const u32 extent = mod_runtime_disc_extent_start();
    // The reader's table doesn't know the extra track and would answer 0 for it, which is a real
    // LBA, so its number is caught here.
    if (extent != 0 && track == image_track_count(disc) + 1) return extent;
    return reader(disc)->TrackStartLBA(track);
}

unsigned iso_track_pregap_lba(IsoDisc *disc, int track) {
    if (!disc) return 0;
    const u32 extent = mod_runtime_disc_extent_start();
    // The extent has no pregap, so both queries give the same LBA for its track.
    if (extent != 0 && track == image_track_count(disc) + 1) return extent;
    return reader(disc)->TrackPregapLBA(track);
}

// The extent's track is missing from the reader's table, and the lookup then says "not audio",
// which is right for a data track.
int iso_track_is_audio(IsoDisc *disc, int track) { return disc && reader(disc)->TrackIsAudio(track) ? 1 : 0; }

int iso_cdda_track_count(IsoDisc *disc) {
    // A nonzero count means the supplied table replaces the image's as a whole. The other
    // iso_cdda_ queries test the same count, so they switch over together.
    const int c = mod_runtime_cdda_track_count();
    if (c != 0) return c;
    return iso_track_count(disc);
}

unsigned iso_cdda_track_start_lba(IsoDisc *disc, int track) {
    if (mod_runtime_cdda_track_count() != 0) return mod_runtime_cdda_track_start(track);
    return iso_track_start_lba(disc, track);
}

// A supplied track has no pregap of its own: its region starts where it starts.
unsigned iso_cdda_track_pregap_lba(IsoDisc *disc, int track) {
    if (mod_runtime_cdda_track_count() != 0) return mod_runtime_cdda_track_start(track);
    return iso_track_pregap_lba(disc, track);
}

int iso_cdda_track_is_audio(IsoDisc *disc, int track) {
    const int c = mod_runtime_cdda_track_count();
    // Track 1 of a supplied table is the data track: with c = 5, tracks 2 to 5 are audio, while 1
    // and 6 give 0.
    if (c != 0) return track > 1 && track <= c ? 1 : 0;
    return iso_track_is_audio(disc, track);
}

unsigned iso_cdda_sector_count(IsoDisc *disc) {
    // Track 0 asks the supplied table for its end, used here as the sector count.
    if (mod_runtime_cdda_track_count() != 0) return mod_runtime_cdda_track_start(0);
    return iso_sector_count(disc);
}

int iso_read_cdda_sector(IsoDisc *disc, int lba, u8 *out, int out_len) {
    if (!disc || !out || out_len < kRaw) return 0;
    if (mod_runtime_cdda_track_count() == 0) return iso_read_raw_sector(disc, lba, out, out_len);
    u32 source = 0;
    // Result 1 means out is already filled; 2 means source names an image LBA to read instead.
    // That read goes straight to the reader, past the extent and the patches.
    switch (mod_runtime_read_cdda_sector(u32(lba), out, u32(out_len), &source)) {
    case 1:
        return 1;
    case 2:
        return reader(disc)->ReadRawSector(source, out) ? 1 : 0;
    default:
        return 0;
    }
}

} // extern "C"
