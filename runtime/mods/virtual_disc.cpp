// The disc the guest sees with mods: the committed plan's guarded writes and overlays on every
// sector the drive reads, whole Mode 2 sectors that plugins append behind the image as one more
// data track, and CD-audio tracks of their own (PCM from a resource, or copies of an audio track
// of the mounted image). Everything runs on the emulation thread.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "disc.h"
#include "mod_runtime_internal.h"

namespace fs = std::filesystem;

namespace VelkarothV4 {

namespace {

constexpr uint32_t kRawSector = 2352;
constexpr uint32_t kUserSector = 2048;
constexpr uint32_t kStoredSector = 2336;  // a Mode 2 sector after its sync and header
constexpr uint32_t kExtentLimit = 449850; // one past 99:59:74
// One below the 99 tracks a CD can number.
constexpr size_t kMaxAudioTracks = 98;

// Where a disc guard did not hold: the sector and the byte in it.
struct GuardMiss {
    uint32_t lba = 0;
    // Where the failed write starts, not the byte that differed. It counts within the stream that
    // missed, so for the user pass over a raw sector, 0 is raw byte 24.
    size_t at = 0;
};

// One stream's patches (writes, then overlays) on one sector of it; false with miss at the first
// guard byte that does not hold, and then nothing of this stream is written.
bool patch_stream(const ModResolution &plan, const DiscIndexView &ix, uint32_t lba, bool raw, uint8_t *buf,
                  size_t len, GuardMiss &miss) {
    const RuntimeMods::SectorIndex &writes = raw ? ix.raw_writes : ix.user_writes;
    const RuntimeMods::SectorIndex &overlays = raw ? ix.raw_overlays : ix.user_overlays;
    const auto w = writes.find(lba);
    const auto o = overlays.find(lba);
    // Sectors that no patch touches leave here, before any address arithmetic.
    if (w == writes.end() && o == overlays.end()) return true;
    const ModPatchTarget target = raw ? ModPatchTarget::disc_raw : ModPatchTarget::disc_user;
    const uint64_t size = raw ? kRawSector : kUserSector;
    // Patch addresses are byte offsets into the whole stream. User sector 20 covers 40960 up to
    // 43008; a shorter buffer pulls the end in.
    const uint64_t pos = uint64_t(lba) * size, end = pos + std::min<uint64_t>(len, size);
    // Takes a write when its whole guard lies in the buffer's span. Both loops below must use this
    // same test, or bytes could be written whose guard was not compared. Bytes and fields have to
    // fit in the guard's span, since nothing else is measured here.
    const auto inside = [&](const ModResolution::Write &x) {
        return x.target == target && x.address >= pos && x.address + x.guard.size() <= end;
    };
    if (w != writes.end()) {
        // A full pass over the guards comes before the first write. Merging the loops would leave
        // a half-patched sector on a miss and let one write change the bytes that a later guard
        // expects.
        for (const uint64_t i : w->second) {
            const ModResolution::Write &x = plan.writes[i];
            if (!inside(x)) continue;
            const uint8_t *at = buf + (x.address - pos);
            const auto diff = std::mismatch(x.guard.begin(), x.guard.end(), at).first;
            if (diff != x.guard.end()) {
                miss = {lba, size_t(x.address - pos)};
                return false;
            }
        }
        for (const uint64_t i : w->second) {
            const ModResolution::Write &x = plan.writes[i];
            if (!inside(x)) continue;
            uint8_t *at = buf + (x.address - pos);
            // Without fields, the bytes replace the run from the write's start. With fields, just
            // those pieces are stored, each at its offset from that start, and the gaps keep what
            // the disc had.
            if (x.fields.empty()) std::copy(x.bytes.begin(), x.bytes.end(), at);
            for (const ModResolution::Write::Field &f : x.fields)
                std::copy(f.bytes.begin(), f.bytes.end(), at + f.offset);
        }
    }
    // Overlays carry no guard and come last, so they win where they overlap a write.
    if (o != overlays.end())
        for (const uint64_t i : o->second) {
            const ModResolution::Overlay &x = plan.overlays[i];
            // Clips the overlay to this sector. A 100-byte user payload at offset 2000 gives
            // sector 0 its first 48 bytes (2000 to 2048) and sector 1 the other 52, read from
            // payload index 48.
            const uint64_t lo = std::max(pos, x.offset), hi = std::min(end, x.offset + x.payload.size());
            if (lo < hi) std::memcpy(buf + (lo - pos), x.payload.data() + (lo - x.offset), hi - lo);
        }
    return true;
}

// Byte 15 is the header's mode and bit 0x20 of byte 18 is the subheader's Form 2 flag. The 2072
// bytes are 24 of sync, header and subheader plus 2048 of user data, so a true result also vouches
// for the room the user pass needs.
bool raw_form1(const uint8_t *buf, size_t len) { return len >= 2072 && buf[15] == 2 && !(buf[18] & 0x20); }

// Both passes a sector read gets: its own stream, then, for a raw Form 1 sector, the user stream
// on its data area.
bool patch_sector(const ModResolution &plan, const DiscIndexView &ix, uint32_t lba, bool raw, uint8_t *buf,
                  size_t len, GuardMiss &miss) {
    // Decided before the raw pass, so a raw patch that changes the mode or submode byte does not
    // change which passes run.
    const bool form1 = raw && raw_form1(buf, len);
    if (!patch_stream(plan, ix, lba, raw, buf, len, miss)) return false;
    return !form1 || patch_stream(plan, ix, lba, false, buf + 24, kUserSector, miss);
}

// The plugin's resource bytes, or null when it has none loaded under that id.
const std::vector<uint8_t> *current_resource(const char *id) {
    const RuntimeMods &s = state();
    // Resources belong to the plugin whose callback is running; outside a callback there is no
    // plugin to look up, and the result is null.
    if (!id || !*id || !s.initialized || !s.plan.ok || !s.callback_context.plugin) return nullptr;
    const ModResolution::Plugin &p = *s.callback_context.plugin;
    for (const ModResolution::Resource &r : s.plan.resources)
        if (r.package == p.package && r.feature == p.feature && r.id == id) return r.data.get();
    return nullptr;
}

// Places a track right behind the previous one, the first at 150. A null pcm marks a copy of the
// image's audio from source_lba; otherwise pcm points into resource bytes that are not copied, so
// they must outlive the track.
bool append_audio_track(uint32_t count, uint32_t source_lba, const uint8_t *pcm, uint32_t &start) {
    RuntimeMods &s = state();
    start = 0;
    if (count == 0 || !s.activating || s.audio_tracks.size() >= kMaxAudioTracks) return false;
    const uint32_t first =
        s.audio_tracks.empty() ? 150 : s.audio_tracks.back().start + s.audio_tracks.back().count;
    // Added in 64 bits so that a huge count cannot wrap past the limit. A first track at 150 may
    // hold up to 449699 sectors.
    if (uint64_t(first) + count > kExtentLimit - 1) return false;
    s.audio_tracks.push_back({first, count, source_lba, pcm});
    start = first;
    return true;
}

// One spec of a batch; false when it is refused.
bool append_cdda_spec(const PsxModCddaTrackSpec &spec, std::unique_ptr<PS1::ISOReader> &image,
                      uint32_t &start, uint32_t &count) {
    // A spec names either a resource or a donor track. Fields of the other kind must be zero, or
    // it is refused.
    if (spec.resource) {
        if (spec.donor_track != 0 || spec.sector_count == 0) return false;
        const std::vector<uint8_t> *bytes = current_resource(spec.resource);
        // The offset is compared first, so the subtraction cannot wrap below zero.
        if (!bytes || spec.offset > bytes->size() ||
            uint64_t(spec.sector_count) * kRawSector > bytes->size() - spec.offset)
            return false;
        if (!append_audio_track(spec.sector_count, 0, bytes->data() + spec.offset, start)) return false;
        count = spec.sector_count;
        return true;
    }
    if (spec.offset != 0 || spec.sector_count != 0) return false;
    // Opened at the first donor spec and kept by the caller, so later specs of the batch reuse the
    // reader.
    if (!image) {
        const fs::path path = session_image_path(state());
        auto reader = std::make_unique<PS1::ISOReader>();
        if (path.empty() || !reader->Open(path.string())) return false;
        image = std::move(reader);
    }
    const int t = spec.donor_track, tracks = int(image->TrackCount());
    if (t <= 0 || t > tracks || !image->TrackIsAudio(t)) return false;
    const uint32_t first = image->TrackStartLBA(t);
    // The copy stops where the next track's pregap begins, or at the image's end for the last
    // track.
    const uint32_t end = t < tracks ? image->TrackPregapLBA(t + 1) : image->GetSectorCount();
    if (end <= first) return false;
    if (!append_audio_track(end - first, first, nullptr, start)) return false;
    count = end - first;
    return true;
}

} // namespace

/* [SECTION] Sector patches ------------------------------------------------------------------ */

fs::path session_image_path(const RuntimeMods &s) {
    // The result can be empty when neither path is set, and callers test for that.
    return s.effective_disc_path.empty() ? s.measured_disc_path : s.effective_disc_path;
}

void patch_committed_disc_sector(uint32_t lba, bool raw, uint8_t *buffer, size_t length) {
    RuntimeMods &s = state();
    // Once a guard has failed, later reads pass through unpatched until the flag is cleared
    // elsewhere.
    if (!s.initialized || length == 0 || !buffer || s.disc_plan_rejected) return;
    const DiscIndexView ix{s.raw_write_index, s.user_write_index, s.raw_overlay_index, s.user_overlay_index};
    GuardMiss miss;
    if (patch_sector(s.plan, ix, lba, raw, buffer, length, miss)) return;
    s.disc_plan_rejected = true;
    std::fprintf(stderr,
                 "velkaroth: disc mod plan %s rejected at LBA %u+%zu (expected-byte guard failed; disc "
                 "overlay disabled)\n",
                 s.plan.fingerprint.c_str(), miss.lba, miss.at);
}

// Checks the plan against the image before it is used: first that each disc patch ends inside the
// image, then that the guards hold on its sectors.
bool check_plan_disc_writes(const ModResolution &plan, const fs::path &image) {
    const auto disc = [](ModPatchTarget t) { return t != ModPatchTarget::main_exe; };
    const bool any =
        std::any_of(plan.writes.begin(), plan.writes.end(), [&](const auto &w) { return disc(w.target); }) ||
        std::any_of(plan.overlays.begin(), plan.overlays.end(),
                    [](const auto &o) { return !o.payload.empty(); });
    // Without an image to hold them to (none measured, or gone) the reads alone check the guards.
    PS1::ISOReader reader;
    if (!any || image.empty() || !reader.Open(image.string())) return true;
    const uint32_t sectors = reader.GetSectorCount();
    const auto past = [&](const std::string &package, const std::string &feature, ModPatchTarget t,
                          uint64_t offset, uint64_t length) {
        // Finds the sector of the patch's last byte. A user patch of 16 bytes at 2040 ends at
        // 2055, in sector 1, so an image of one sector is refused. An empty length counts as one
        // byte.
        const uint64_t last = (offset + std::max<uint64_t>(length, 1) - 1) /
                              (t == ModPatchTarget::disc_raw ? kRawSector : kUserSector);
        if (last < sectors) return false;
        fail(nullptr, package + "/" + feature + ": disc patch past the end of the image (LBA " +
                          std::to_string(last) + ", the image has " + std::to_string(sectors) + " sectors)");
        return true;
    };
    for (const ModResolution::Write &w : plan.writes)
        if (disc(w.target) && past(w.package, w.feature, w.target, w.address, w.guard.size())) return false;
    for (const ModResolution::Overlay &o : plan.overlays)
        if (!o.payload.empty() && past(o.package, o.feature, o.target, o.offset, o.payload.size()))
            return false;

    // Each stream's guards on the stock sectors, as a read of that stream would check them.
    const DiscIndexes owned = index_disc_patches(plan);
    const DiscIndexView ix{owned.raw_writes, owned.user_writes, owned.raw_overlays, owned.user_overlays};
    uint8_t sector[kRawSector];
    GuardMiss miss;
    // Only sectors with writes are read, as overlays have no guard to compare. patch_stream also
    // patches the scratch sector, but the next read fills it afresh.
    for (const bool raw : {true, false})
        for (const auto &[lba, positions] : raw ? ix.raw_writes : ix.user_writes) {
            const bool read = raw ? reader.ReadRawSector(lba, sector) : reader.ReadSector(lba, sector);
            if (!read)
                return fail(nullptr, "cannot read sector " + std::to_string(lba) +
                                         " of the disc image for its patches");
            if (!patch_stream(plan, ix, lba, raw, sector, raw ? kRawSector : kUserSector, miss)) {
                char text[160];
                std::snprintf(text, sizeof text,
                              "disc mod plan %s rejected at LBA %u+%zu (expected-byte guard failed)",
                              plan.fingerprint.c_str(), miss.lba, miss.at);
                return fail(nullptr, text);
            }
        }
    return true;
}

void mod_runtime_activate_plugin_for_test(const std::string &plugin_id) {
    RuntimeMods &s = state();
    for (const ModResolution::Plugin &p : s.plan.plugins) {
        if (p.id != plugin_id) continue;
        // The append functions refuse to work unless activating is set, and resource lookups need
        // the plugin pointer. Both are cleared again after the callback.
        s.activating = true;
        s.callback_context.plugin = &p;
        mod_invoke_activation_plugin(p.id);
        s.callback_context.plugin = nullptr;
        s.activating = false;
    }
}

} // namespace VelkarothV4

extern "C" {

/* [SECTION] What plugins append --------------------------------------------------------------- */

int psx_mod_current_resource_bytes(const char *id, const u8 **data, u64 *size) {
    // Each output that was given is cleared before any refusal, so a caller never reads a stale
    // pointer or size after a 0.
    if (data) *data = nullptr;
    if (size) *size = 0;
    if (!data || !size) return 0;
    const std::vector<uint8_t> *bytes = VelkarothV4::current_resource(id);
    if (!bytes) return 0;
    *data = bytes->data();
    *size = bytes->size();
    return 1;
}

// Appends count sectors of 2336 bytes from a resource and reports the LBA where they begin. The
// extent keeps a pointer into the resource, not a copy.
int psx_mod_append_disc_extent(const char *resource, u64 offset, u32 count, u32 *first_lba) {
    using namespace VelkarothV4;
    if (!first_lba) return 0;
    *first_lba = 0;
    RuntimeMods &s = state();
    if (count == 0 || !s.activating) return 0;
    try {
        const std::vector<uint8_t> *bytes = current_resource(resource);
        if (!bytes || offset > bytes->size() || uint64_t(count) * kStoredSector > bytes->size() - offset)
            return 0;
        uint32_t first = 0;
        // Extents run on without gaps: after one at 200000 with 10 sectors, the next begins at
        // 200010. The first begins at the image's sector count.
        if (!s.extents.empty()) {
            first = s.extents.back().first_lba + s.extents.back().count;
        } else {
            const fs::path path = session_image_path(s);
            PS1::ISOReader reader;
            // The appended sectors become one more track, so an image that already has 99 leaves
            // no number for it.
            if (path.empty() || !reader.Open(path.string()) || reader.TrackCount() >= 99) return 0;
            first = reader.GetSectorCount();
            if (first == 0) return 0;
        }
        if (uint64_t(first) + count > kExtentLimit) return 0;
        const uint8_t *sectors = bytes->data() + offset;
        // A Mode 2 sector stores its 4-byte subheader twice. Comparing the copies catches data
        // with another layout or a wrong offset before anything is appended.
        for (uint32_t i = 0; i < count; ++i)
            if (std::memcmp(sectors + size_t(i) * kStoredSector, sectors + size_t(i) * kStoredSector + 4,
                            4) != 0)
                return 0;
        // Must come before the push, while the list is still empty, so that later extents keep the
        // first one's base.
        if (s.extents.empty()) s.extent_base_sector = first;
        s.extents.push_back({first, count, sectors});
        *first_lba = first;
        return 1;
    } catch (...) {
        // Exceptions must not cross the C interface, so a failed allocation also becomes 0, with
        // first_lba still zero.
        return 0;
    }
}

// Appends a batch whole or not at all, giving each spec's start and length at the same index.
int psx_mod_append_cdda_tracks(const PsxModCddaTrackSpec *specs, u32 count, u32 *starts, u32 *counts) {
    using namespace VelkarothV4;
    // The count is bounded before the arrays are filled, since it decides how far the fills write.
    if (count == 0 || count > kMaxAudioTracks || !starts || !counts) return 0;
    std::fill(starts, starts + count, 0u);
    std::fill(counts, counts + count, 0u);
    RuntimeMods &s = state();
    if (!specs || !s.activating || s.audio_tracks.size() + count > kMaxAudioTracks) return 0;
    // The length to fall back to if a later spec is refused.
    const size_t before = s.audio_tracks.size();
    bool ok = true;
    try {
        std::unique_ptr<PS1::ISOReader> image;
        for (u32 i = 0; ok && i < count; ++i)
            ok = append_cdda_spec(specs[i], image, starts[i], counts[i]);
    } catch (...) {
        ok = false;
    }
    if (ok) return 1;
    // Drops the tracks that earlier specs of this batch added and clears their reported positions,
    // so a failed call leaves the list as it was.
    s.audio_tracks.resize(before);
    std::fill(starts, starts + count, 0u);
    std::fill(counts, counts + count, 0u);
    return 0;
}
}
