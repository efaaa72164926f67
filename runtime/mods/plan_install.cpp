// Plan installation: a resolved plan becomes the running session only once everything it depends
// on has been checked (installed texture packs, netplay resources, the stock bytes under each disc
// overlay), its derived disc is built and the selections are saved; then the session switches to
// it in one step and the per-sector indexes of its disc writes and overlays are rebuilt.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <utility>

#include "core/hash.h"
#include "disc.h"
#include "mod_runtime_internal.h"
#include "spu.h"
#include "textures.h"

namespace fs = std::filesystem;

namespace VelkarothV4 {

namespace {

// Bytes per CD sector as stored raw and as user data. Offsets of disc_raw targets count in the
// first unit, those of disc_user targets in the second.
constexpr uint64_t kRawSector = 2352;
constexpr uint64_t kUserSector = 2048;

// The array reference fixes the length at 32 bytes at compile time. verify_stock_overlays compares
// the result as plain text, so its letter case must match that of expected_sha256.
std::string hex_of(const uint8_t (&digest)[32]) {
    return hex_bytes(std::vector<uint8_t>(digest, digest + 32));
}

// Hashes the stock bytes under the overlay from a CHD image, sector by sector.
bool hash_chd_range(const fs::path &image, const ModResolution::Overlay &o, std::string &digest) {
    PS1::ISOReader reader;
    if (!reader.Open(image.string())) return fail(nullptr, "cannot open stock CHD range: " + image.string());
    const bool raw = o.target == ModPatchTarget::disc_raw;
    const uint64_t size = raw ? kRawSector : kUserSector;
    PsxSha256Ctx ctx;
    psx_sha256_init(&ctx);
    // Sized for the larger sector, so both kinds of read fit.
    uint8_t sector[kRawSector];
    for (uint64_t pos = o.offset, left = o.payload.size(); left > 0;) {
        // For a user offset of 5000, lba is 2 and skip is 904, so the first pass hashes at most
        // 2048 - 904 = 1144 bytes. Later passes start at a sector boundary.
        const uint64_t lba = pos / size, skip = pos % size;
        // Tested before the sector number is narrowed to 32 bits for the read.
        if (lba >= reader.GetSectorCount()) return fail(nullptr, "overlay expected range exceeds stock CHD");
        const bool read =
            raw ? reader.ReadRawSector(uint32_t(lba), sector) : reader.ReadSector(uint32_t(lba), sector);
        if (!read) return fail(nullptr, "cannot decode stock CHD overlay range");
        const uint64_t n = std::min(size - skip, left);
        psx_sha256_update(&ctx, sector + skip, n);
        pos += n;
        left -= n;
    }
    uint8_t out[32];
    psx_sha256_final(&ctx, out);
    digest = hex_of(out);
    return true;
}

// Hashes the stock bytes under the overlay from the image's first file: user data sits 24 bytes
// into each raw Mode 2 Form 1 sector.
bool hash_file_range(const ModResolution::Overlay &o, std::string &digest) {
    RuntimeMods &s = state();
    const std::string checksum_text = o.package + "/" + o.feature + ": stock overlay range checksum failed";
    // Emptied first so that any text found after raw_image_path() comes from that call; if it
    // leaves none, the general checksum message is used.
    s.last_error.clear();
    const fs::path file = raw_image_path();
    if (file.empty()) return fail(nullptr, s.last_error.empty() ? checksum_text : s.last_error);
    std::ifstream in(file, std::ios::binary);
    if (!in) return fail(nullptr, "cannot open stock image range: " + file.string());
    in.seekg(0, std::ios::end);
    const std::streamoff end = in.tellg();
    // tellg reports failure as -1, which would turn into a huge size in the unsigned conversion
    // below.
    if (end < 0) return fail(nullptr, "cannot size stock image: " + file.string());
    const uint64_t file_size = uint64_t(end);
    bool raw_file = false;
    const bool user = o.target == ModPatchTarget::disc_user;
    // Only user offsets need the sector layout. A raw offset is already a position in the file,
    // and so is a user offset when the file holds bare 2048-byte sectors.
    if (user && !PS1::ISOReader::FirstFileIsRaw(s.measured_disc_path.string(), &raw_file))
        return fail(nullptr,
                    "cannot determine stock image sector geometry: " + s.measured_disc_path.string());
    PsxSha256Ctx ctx;
    psx_sha256_init(&ctx);
    char chunk[kUserSector];
    for (uint64_t off = o.offset, left = o.payload.size(); left > 0;) {
        uint64_t pos = off, n = std::min<uint64_t>(left, kUserSector);
        if (user && raw_file) {
            // User offset 5000 lies 904 bytes into sector 2, so pos is 2 * 2352 + 24 + 904 = 5632.
            // The next line cuts n to 1144, because the bytes that follow in the file are the
            // sector's trailing data and not the next user data.
            pos = (off / kUserSector) * kRawSector + 24 + off % kUserSector;
            n = std::min(n, kUserSector - off % kUserSector);
        }
        // The first test makes the subtraction valid, and subtracting avoids an overflow that pos
        // + n could have.
        if (pos > file_size || n > file_size - pos)
            return fail(nullptr, "overlay expected range exceeds stock image");
        in.clear();
        in.seekg(std::streamoff(pos));
        if (!in || !in.read(chunk, std::streamsize(n)))
            return fail(nullptr, "cannot read stock image overlay range");
        psx_sha256_update(&ctx, reinterpret_cast<const u8 *>(chunk), n);
        off += n;
        left -= n;
    }
    uint8_t out[32];
    psx_sha256_final(&ctx, out);
    digest = hex_of(out);
    return true;
}

// Every overlay that names the stock bytes it covers finds exactly those under it.
bool verify_stock_overlays(const ModResolution &resolution) {
    const fs::path &image = state().measured_disc_path;
    // The extension alone, in either letter case, picks the CHD reader or plain file access.
    const bool chd = path_has_extension_ci(image, ".chd");
    for (const ModResolution::Overlay &o : resolution.overlays) {
        // An overlay without an expected digest makes no claim about the stock bytes, and an empty
        // payload covers none.
        if (o.expected_sha256.empty() || o.payload.empty()) continue;
        std::string digest;
        if (!(chd ? hash_chd_range(image, o, digest) : hash_file_range(o, digest))) return false;
        if (digest != o.expected_sha256)
            return fail(nullptr, o.package + "/" + o.feature + ": stock overlay range checksum failed");
    }
    return true;
}

// Files entry i under each sector the range touches. Offset 4000 with length 200 and size 2048
// ends at byte 4199, so it goes under sectors 1 and 2. The length must not be 0: at offset 0 the -
// 1 would wrap around to a huge last sector.
void index_range(RuntimeMods::SectorIndex &index, uint64_t offset, uint64_t length, uint64_t size,
                 uint64_t i) {
    for (uint64_t sector = offset / size, last = (offset + length - 1) / size; sector <= last; ++sector)
        index[uint32_t(sector)].push_back(i);
}

} // namespace

/* [SECTION] Checks -------------------------------------------------------------------------- */

bool texture_install_check(const ModPackage &package, const std::string &feature, std::string *error,
                           bool force) {
    // Remembers results, failures included, for the life of the process. A pack changed on disk is
    // therefore looked at again only when force is set, as install_plan does.
    static std::map<std::string, std::pair<bool, std::string>> texture_install_status;
    RuntimeMods &s = state();
    // Only the exact value "false" skips the check; with other values it goes ahead.
    if (s.manager.feature_option_value(package.id, feature, "replacements") == "false") return true;
    for (const ModResource &r : package.resources) {
        if (r.feature != feature || r.texture_game_id.empty()) continue;
        const fs::path folder = s.manager.feature_resource_path(package.id, feature, r.id);
        // The newline keeps the game id and the folder apart, so the same folder checked for two
        // games gets two entries.
        const std::string key = r.texture_game_id + "\n" + folder.string();
        auto it = texture_install_status.find(key);
        if (it == texture_install_status.end() || force) {
            // The call fills both buffers, but only the message is kept, for a later failure
            // report.
            std::vector<char> description(4096), message(1024);
            const int ok = gpu_hd_textures_validate_install(folder.c_str(), r.texture_game_id.c_str(),
                                                            description.data(), description.size(),
                                                            message.data(), message.size());
            // insert_or_assign is needed for a forced check: a plain insert would leave the old
            // result in place when the key exists.
            it = texture_install_status
                     .insert_or_assign(key, std::make_pair(ok != 0, std::string(message.data())))
                     .first;
        }
        if (!it->second.first) {
            if (error) *error = it->second.second;
            return false;
        }
    }
    return true;
}

/* [SECTION] Tables of the running plan ------------------------------------------------------ */

void clear_function_entry_hooks() {
    // The plugin PCM mixer goes with the plan's hooks; activation attaches the next plan's.
    spu_set_pcm_overlay(nullptr);
    // Emptied only after the mixer has been detached above.
    pcm_hooks().clear();
    clear_guest_hook_tables();
}

void reset_live_option_overrides() { live_option_values().clear(); }

// The lists hold positions in plan.writes and plan.overlays, so they are valid only as long as
// those vectors stay as they are. Within one sector the positions ascend, which keeps the plan's
// order.
DiscIndexes index_disc_patches(const ModResolution &plan) {
    DiscIndexes ix;
    for (uint64_t i = 0; i < plan.writes.size(); ++i) {
        const ModResolution::Write &w = plan.writes[i];
        // A write is filed under the sector of its first byte only, while an overlay is filed
        // under each sector it touches.
        if (w.target == ModPatchTarget::disc_raw)
            ix.raw_writes[uint32_t(w.address / kRawSector)].push_back(i);
        if (w.target == ModPatchTarget::disc_user)
            ix.user_writes[uint32_t(w.address / kUserSector)].push_back(i);
    }
    for (uint64_t i = 0; i < plan.overlays.size(); ++i) {
        const ModResolution::Overlay &o = plan.overlays[i];
        if (o.payload.empty()) continue; // touches no sector
        if (o.target == ModPatchTarget::disc_raw)
            index_range(ix.raw_overlays, o.offset, o.payload.size(), kRawSector, i);
        if (o.target == ModPatchTarget::disc_user)
            index_range(ix.user_overlays, o.offset, o.payload.size(), kUserSector, i);
    }
    return ix;
}

// Replaces all four indexes of the session, so no entry of the previous plan remains. It works
// from s.plan and has to run after the new plan has been moved there.
void build_disc_index() {
    RuntimeMods &s = state();
    DiscIndexes ix = index_disc_patches(s.plan);
    s.raw_write_index = std::move(ix.raw_writes);
    s.user_write_index = std::move(ix.user_writes);
    s.raw_overlay_index = std::move(ix.raw_overlays);
    s.user_overlay_index = std::move(ix.user_overlays);
}

// Measures a write by the furthest byte that its guard, its bytes or one of its fields reaches. A
// 4-byte guard, 8 bytes of data and a 4-byte field at offset 12 give a length of 16, and that
// whole span must lie inside the boot executable.
bool check_plan_main_writes(const ModResolution &plan) {
    const RuntimeMods &s = state();
    for (const ModResolution::Write &w : plan.writes) {
        if (w.target != ModPatchTarget::main_exe) continue;
        uint64_t length = std::max(w.guard.size(), w.bytes.size());
        for (const ModResolution::Write::Field &f : w.fields)
            length = std::max<uint64_t>(length, f.offset + f.bytes.size());
        if (main_write_inside_boot_executable(s, w.address, length)) continue;
        char text[96];
        std::snprintf(text, sizeof text, ": executable write at 0x%08X+%u lies outside the boot executable",
                      unsigned(w.address), unsigned(length));
        return fail(nullptr, w.package + "/" + w.feature + text);
    }
    return true;
}

/* [SECTION] Installation -------------------------------------------------------------------- */

bool install_plan(ModResolution resolution, bool local, bool netplay, std::string *error) {
    // Control comes in two parts. Up to the save, each step may fail and return, and the running
    // plan and its indexes are still in place. From clear_disc_request_provider() on, no path
    // returns failure, so the session is not left half switched by an error return.
    RuntimeMods &s = state();
    // A copy, taken before the checks, so a rejected resolution is recorded too. The original is
    // moved into s.plan further down.
    s.last_resolution = resolution;
    for (const ModResolution::ImplicitFeature &f : resolution.implicit_features)
        std::printf("velkaroth: mod feature %s/%s activated implicitly (required by %s/%s)\n",
                    f.package.c_str(), f.feature.c_str(), f.required_by_package.c_str(),
                    f.required_by_feature.c_str());
    if (!resolution.ok) {
        std::string joined;
        for (size_t i = 0; i < resolution.errors.size(); ++i)
            joined += (i ? "\n" : "") + resolution.errors[i];
        return fail(error, std::move(joined));
    }
    // The installed packs are checked again at each installation, past the remembered results. A
    // plugin whose package is not selected is passed over.
    for (const ModResolution::Plugin &p : resolution.plugins) {
        if (p.id != "psx.hd-textures") continue;
        const ModPackage *package = s.manager.selected_package(p.package);
        if (package && !texture_install_check(*package, p.feature, &s.last_error, true))
            return fail(error, s.last_error);
    }
    // Local play skips both checks. In netplay the resources are checked first, and the session
    // plan is not looked at if they fail.
    if (netplay && (!netplay_resources_verified(resolution, &s.last_error) ||
                    !mod_runtime_verify_session_plan_fp(&s.last_error)))
        return fail(error, s.last_error);
    {
        HostLaunchTimingScope scope(HostLaunchStage::overlay_verify);
        if (!verify_stock_overlays(resolution)) return fail(error, s.last_error);
        // Reached only on success; an early return ends the scope without set_ok.
        scope.set_ok();
    }
    if (!check_plan_main_writes(resolution)) return fail(error, s.last_error);
    fs::path derived;
    {
        HostLaunchTimingScope scope(HostLaunchStage::derived_disc);
        // derived stays empty when the step succeeds without making a disc, and the code below
        // then falls back to the measured one.
        if (!derived_disc_step(resolution, derived)) return fail(error, s.last_error);
        scope.set_ok();
    }
    // The writes are checked against the disc that will really be used, so this has to wait until
    // the derived disc has been built.
    if (!check_plan_disc_writes(resolution, derived.empty() ? s.measured_disc_path : derived))
        return fail(error, s.last_error);
    // The last point at which the launch can be stopped before the selections are saved.
    if (!preparation_continues(1.0f, "Content ready", &s.last_error)) return fail(error, s.last_error);
    // Saving comes last among the steps that can fail, so selections reach the disk only with a
    // plan that has passed the checks. A plan that is not local leaves the user's file alone.
    if (local) {
        HostLaunchTimingScope scope(HostLaunchStage::save_state);
        if (!s.manager.save_state(&s.last_error)) return fail(error, s.last_error);
        scope.set_ok();
    }

    clear_disc_request_provider();
    clear_function_entry_hooks();
    s.extents.clear();
    s.audio_tracks.clear();
    s.extent_base_sector = 0;
    // resolution is moved from here on; later code must read s.plan.
    s.plan = std::move(resolution);
    s.plan_installed = true;
    reset_live_option_overrides();
    {
        HostLaunchTimingScope scope(HostLaunchStage::build_disc_index);
        build_disc_index();
        scope.set_ok();
    }
    // An empty path here means that no derived disc was made for this plan.
    s.effective_disc_path = derived;
    // The results of the previous plan's patches are reset before the pending state is worked out
    // for the new one.
    s.boot_patches_applied = s.boot_plan_rejected = false;
    s.disc_plan_rejected = false;
    sync_boot_patch_pending();
    // No boot entry is known without a game description: its executable writes could never apply.
    if (s.boot_address == 0 && std::any_of(s.plan.writes.begin(), s.plan.writes.end(), [](const auto &w) {
            return w.target == ModPatchTarget::main_exe;
        }))
        std::fprintf(stderr,
                     "velkaroth: mod plan %s writes into the boot executable, but without a game description "
                     "its entry is unknown: those writes are not applied\n",
                     s.plan.fingerprint.c_str());
    // A check that succeeded may still have left text behind, and a successful installation should
    // not show an old error.
    s.last_error.clear();
    return true;
}

} // namespace VelkarothV4
