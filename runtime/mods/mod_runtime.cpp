// The mod runtime's session: the one record of a run's catalogue, committed plan and fingerprints,
// its initialisation from the mods folder (which may run again and starts over), the commit that
// measures the disc, prepares resources, resolves and hands the plan to installation, and what
// other subsystems read back: fingerprints, the save-state scope, the disc really mounted.
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "core/hash.h"
#include "core/patch_sites.h"
#include "disc.h"
#include "fntrace_hooks.h"
#include "host.h"
#include "mod_runtime_internal.h"
#include "platform.h"

namespace fs = std::filesystem;

namespace VelkarothV4 {

/* [SECTION] The record and its statics ------------------------------------------------------ */

std::string &session_plan_fp() {
    // A function-local static is built on first use, so code that runs during another file's
    // static initialisation can already reach it. Initialisation empties it.
    static std::string fp;
    return fp;
}

// Initialisation leaves this hook registered, while it clears the two mounted-disc resolvers and
// the disc request provider below. Those have to be registered again after each initialisation.
PsxModProgressHook g_progress_hook = nullptr;
PsxModMountedDiscPathFn g_mounted_disc_path = nullptr;
PsxModMountedDiscFn g_mounted_disc_index = nullptr;
PsxModDiscRequestFn g_disc_request_provider = nullptr;
// The plugin whose callback registered the provider. The two are set and cleared together, so a
// provider is not left without its owner.
const ModResolution::Plugin *g_disc_request_owner = nullptr;
bool netplay_content_negotiation_enabled = false;
// Points to the caller's own function object and is set by ProgressScope for the length of one
// commit. Being per thread, it does not report work done on other threads.
thread_local const ModProgressFn *active_prepare_progress = nullptr;

// Initialisation drops a held manager, so one kept from an earlier session cannot come back into a
// new one.
std::optional<ModPackageManager> &offline_manager_before_netplay() {
    static std::optional<ModPackageManager> held;
    return held;
}

std::set<std::string> &vsync_forced_features() {
    static std::set<std::string> keys;
    return keys;
}

// Keyed by live_option_key and emptied together with the plan whose values it overrides.
std::map<std::string, std::string> &live_option_values() {
    static std::map<std::string, std::string> values;
    return values;
}

void clear_disc_request_provider() {
    g_disc_request_provider = nullptr;
    g_disc_request_owner = nullptr;
}

// Records the message for the session as well as for the caller, and returns false so that a
// failing function can return it directly. Compare set_error, which writes only to the string it
// is given.
bool fail(std::string *error, std::string text) {
    RuntimeMods &s = state();
    s.last_error = std::move(text);
    if (error) *error = s.last_error;
    return false;
}

namespace {

// Save states carry the digest made with this tag: it never changes from build to build.
constexpr std::string_view kFixedImmediatesScopeTag = "velkaroth.fixed-immediates.v1";
// Stops the build when an edit changes the tag's length, since a changed tag would give existing
// save states a scope that no longer matches.
static_assert(kFixedImmediatesScopeTag.size() == 29);

// Writes the high half of each byte first, in lower case: 0xA7 becomes "a7". The 32 bytes give 64
// characters, the length that mod_runtime_plan_fingerprint_portable checks for.
std::string hex_digest(const uint8_t (&digest)[32]) {
    static const char kHex[] = "0123456789abcdef";
    std::string out(64, '0');
    for (size_t i = 0; i < 32; ++i) {
        out[2 * i] = kHex[digest[i] >> 4];
        out[2 * i + 1] = kHex[digest[i] & 15];
    }
    return out;
}

bool set_error(std::string *error, std::string text) {
    if (error) *error = std::move(text);
    return false;
}

// Every character but ASCII letters, digits, '-' and '_' becomes '_'; "game" for an empty id.
std::string texture_folder_name(const std::string &game_id) {
    if (game_id.empty()) return "game";
    std::string name = game_id;
    for (char &c : name) {
        const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                          c == '-' || c == '_';
        // Separators and dots are replaced too, so the result stays a single folder name: "ab/1.2"
        // becomes "ab_1_2" and ".." becomes "__". Bytes are handled singly, so a two-byte UTF-8
        // letter turns into two underscores.
        if (!keep) c = '_';
    }
    return name;
}

bool targets_game(const ModPackage &package, const std::string &game_id) {
    for (const ModTarget &t : package.targets)
        if (t.game_id == game_id || t.game_id == "*") return true;
    return false;
}

// A texture pack of an hd-textures feature without a folder of its own gets one under the mods
// root, with its two subfolders. Nothing here fails initialisation.
void give_texture_packs_folders(RuntimeMods &s) {
    const std::string folder = texture_folder_name(s.game_id);
    for (const auto &[package_id, selection] : s.manager.selections) {
        const ModPackage *package = s.manager.selected_package(package_id);
        if (!package || !targets_game(*package, s.game_id)) continue;
        for (const ModPlugin &plugin : package->plugins) {
            if (plugin.id != "psx.hd-textures") continue;
            const std::string &feature = plugin.feature;
            // A pack that already has a path keeps it; the generated default is for those with
            // none.
            if (!s.manager.feature_resource_path(package_id, feature, "pack").empty()) continue;
            const ModResource *pack = nullptr;
            for (const ModResource &r : package->resources)
                if (r.feature == feature && r.id == "pack" &&
                    (r.format == "folder" || r.format == "directory")) {
                    pack = &r;
                    break;
                }
            if (!pack) continue;
            std::string why;
            if (!s.manager.set_generated_feature_resource_default(package_id, feature, "pack",
                                                                  fs::path("texture-packs") / folder, &why)) {
                std::fprintf(stderr, "velkaroth: texture pack folder: %s\n", why.c_str());
                continue;
            }
            // Read back from the manager because the default given above is a relative path, and
            // the folders must be created where the manager places it.
            const fs::path path = s.manager.feature_resource_path(package_id, feature, "pack");
            for (const char *sub : {"replacements", "dumps"}) {
                std::error_code ec;
                fs::create_directories(path / sub, ec);
                if (ec) {
                    std::fprintf(stderr, "velkaroth: texture pack folder: %s\n", ec.message().c_str());
                    // Gives up on this pack's subfolders only; the loops go on with the next
                    // plugin.
                    break;
                }
            }
        }
    }
}

// Restores the thread's progress callback however the commit ends.
struct ProgressScope {
    // Holds whatever callback was active before, so nested scopes unwind to the outer one instead
    // of to none. Copying is deleted because a copy's destructor would restore the pointer a
    // second time, at the wrong moment.
    const ModProgressFn *saved;
    explicit ProgressScope(const ModProgressFn *now) : saved(active_prepare_progress) {
        active_prepare_progress = now;
    }
    ~ProgressScope() { active_prepare_progress = saved; }
    ProgressScope(const ProgressScope &) = delete;
    ProgressScope &operator=(const ProgressScope &) = delete;
};

} // namespace

/* [SECTION] Fingerprints and progress ------------------------------------------------------- */

bool sha256_file(const fs::path &path, std::string &digest, std::string *error) {
    // The digest is filled in only at the very end, so after any failure it is empty, not stale.
    // An empty path succeeds with an empty digest: callers must read that as "no disc", not as an
    // error.
    digest.clear();
    if (path.empty()) return true;
    const DiscPathResolution r = resolve_disc_path(path);
    uint8_t out[32];
    // A CHD is compressed, so its file bytes say little about the disc. Hashing the decoded
    // 2352-byte sectors in order gives the same digest as a plain image file that holds those
    // sectors back to back.
    if (path_has_extension_ci(r.mount_path, ".chd")) {
        PS1::ISOReader reader;
        if (!reader.Open(r.mount_path.string()))
            return set_error(error, "cannot decode image fingerprint: " + r.mount_path.string());
        PsxSha256Ctx ctx;
        psx_sha256_init(&ctx);
        uint8_t sector[2352];
        for (uint32_t lba = 0, n = reader.GetSectorCount(); lba < n; ++lba) {
            if (!reader.ReadRawSector(lba, sector))
                return set_error(error, "cannot finish decoding image fingerprint: " + r.mount_path.string());
            psx_sha256_update(&ctx, sector, sizeof sector);
        }
        psx_sha256_final(&ctx, out);
    } else if (const int rc = psx_sha256_file(r.data_path.c_str(), out); rc != 0) {
        return set_error(error,
                         (rc == 1 ? "cannot fingerprint image: " : "cannot finish fingerprinting image: ") +
                             r.data_path.string());
    }
    digest = hex_digest(out);
    return true;
}

// Wraps sha256_file with launch timing and a counter. An empty path is not counted, as nothing is
// hashed for it.
bool measured_disc_digest(const fs::path &path, std::string &digest, std::string *error) {
    HostLaunchTimingScope scope(HostLaunchStage::disc_hash);
    if (!path.empty()) psx_mod_counter_add("startup.disc_hash", 1);
    const bool ok = sha256_file(path, digest, error);
    scope.set_ok(ok);
    return ok;
}

// With no callback, or an empty one, the work goes on. A callback that returns false cancels it,
// and the caller gets false with a message as for any other failure.
bool preparation_continues(float progress, const std::string &message, std::string *error) {
    const ModProgressFn *report = active_prepare_progress;
    if (report && *report && !(*report)(progress, message)) return set_error(error, "Preparation canceled.");
    return true;
}

bool imports_folder(fs::path &folder, std::string *error) {
    if (const fs::path base = Velkaroth::platform::local_app_data_dir(); !base.empty()) {
        folder = base / "velkaroth" / "imports";
        return true;
    }
    // The shared temporary folder: our folder there must be ours alone.
    std::error_code ec;
    const fs::path own = fs::temp_directory_path(ec) / "velkaroth";
    // create_directory returns false for a folder that already exists, so permissions are set only
    // on one made here. An existing folder is left as it is and has to pass the privacy check
    // below on its own.
    if (fs::create_directory(own, ec)) fs::permissions(own, fs::perms::owner_all, ec);
    std::string why;
    if (!Velkaroth::platform::path_is_private(own, why)) return set_error(error, why);
    folder = own / "imports";
    return true;
}

/* [SECTION] Initialisation ------------------------------------------------------------------ */

void drop_plan_state(RuntimeMods &s) {
    clear_function_entry_hooks();
    s.extents.clear();
    s.audio_tracks.clear();
    s.extent_base_sector = 0;
    s.plan = ModResolution{};
    // Live values win over the plan, so any left here would override the options of the next one.
    live_option_values().clear();
    s.last_resolution = ModResolution{};
    s.raw_write_index.clear();
    s.user_write_index.clear();
    s.raw_overlay_index.clear();
    s.user_overlay_index.clear();
}

// Forgets the previous session completely, then loads the new one. The initialized flag is cleared
// early and set again only near the end, so a failed scan or state load leaves the runtime
// uninitialised, and a later commit then succeeds without doing anything.
bool mod_runtime_initialize(const fs::path &mods_root, const std::string &game_id, uint32_t boot_address,
                            const fs::path &program_image, std::string *error) {
    clear_disc_request_provider();
    g_mounted_disc_path = nullptr;
    g_mounted_disc_index = nullptr;
    psx_mod_netplay_set_active(0);
    psx_mod_netplay_set_options_identity("");
    RuntimeMods &s = state();
    offline_manager_before_netplay().reset();
    session_plan_fp().clear();
    // Emptied first and set again below. After a failed scan the root stays set, which is how
    // mod_runtime_savestate_scope tells an unusable catalogue from a run without mods.
    s.manager.set_root({});
    drop_plan_state(s);
    s.plan_installed = false;
    s.game_id.clear();
    s.last_error.clear();
    s.image_sha256.clear();
    s.disc_sha256.clear();
    s.measured_disc_path.clear();
    s.effective_disc_path.clear();
    s.boot_address = 0;
    s.boot_extent_address = s.boot_extent_size = 0;
    s.initialized = s.boot_patches_applied = s.disc_patches_enabled = s.disc_plan_rejected = false;
    s.boot_plan_rejected = s.netplay_plan = false;
    // Called once the flags above are cleared, and again after initialized is set, because the
    // pending state has to follow both changes.
    sync_boot_patch_pending();
    fntrace_set_mod_dispatch_hook(mod_runtime_on_dispatch);

    s.manager.set_root(mods_root);
    s.game_id = game_id;
    // Drops the segment bits of the MIPS address so that cached and uncached views compare equal:
    // 0x80010000 and 0xA0010000 both become 0x00010000.
    s.boot_address = boot_address & 0x1FFFFFFFu;
    if (!s.manager.scan(&s.last_error) || !s.manager.load_state(&s.last_error)) {
        if (error) *error = s.last_error;
        return false;
    }
    for (const std::string &message : s.manager.scan_messages)
        std::fprintf(stderr, "velkaroth: mod manifest ignored: %s\n", message.c_str());
    for (const std::string &id : s.manager.dormant_selections())
        std::printf("velkaroth: mod selection kept but inactive: %s is not in this build's mod catalog\n",
                    id.c_str());
    give_texture_packs_folders(s);
    // An unreadable program image does not fail initialisation. Its digest stays empty and the
    // error is wiped, so last_error does not report a problem the caller was never told about.
    if (!sha256_file(program_image, s.image_sha256, &s.last_error)) {
        s.image_sha256.clear();
        s.last_error.clear();
    }
    s.initialized = true;
    sync_boot_patch_pending();
    return true;
}

/* [SECTION] Commit -------------------------------------------------------------------------- */

bool mod_runtime_prepare_resources(const std::string &disc, std::string *error) {
    HostLaunchTimingScope scope(HostLaunchStage::prepare_resources);
    RuntimeMods &s = state();
    if (!s.initialized) {
        scope.set_ok();
        return true;
    }
    // A digest is reused only for the same path and only when there is one. After a failed
    // measurement in mod_runtime_commit the digest is empty, so the disc is measured again here,
    // and this time the error reaches the caller.
    if (!disc.empty() && (fs::path(disc) != s.measured_disc_path || s.disc_sha256.empty())) {
        std::string digest;
        if (!measured_disc_digest(disc, digest, &s.last_error)) {
            if (error) *error = s.last_error;
            return false;
        }
        s.measured_disc_path = disc;
        s.disc_sha256 = digest;
    }
    fs::path imports;
    if (!imports_folder(imports, &s.last_error)) {
        if (error) *error = s.last_error;
        return false;
    }
    // Outside a ProgressScope the manager gets an empty callback, not a null pointer to follow.
    const ModProgressFn progress = active_prepare_progress ? *active_prepare_progress : ModProgressFn{};
    const bool ok = s.manager.prepare_resources(s.game_id, disc, imports, &s.last_error, false, progress);
    if (!ok && error) *error = s.last_error;
    scope.set_ok(ok);
    return ok;
}

// The steps depend on their order: the disc digest and the prepared resources must be ready before
// resolve, and install_plan takes over the result. With an uninitialised runtime it returns true,
// so a run without mods is not held up.
bool mod_runtime_commit(const std::string &disc, std::string *error, bool local) {
    HostLaunchTimingScope scope(HostLaunchStage::commit);
    RuntimeMods &s = state();
    s.netplay_plan = false;
    if (!s.initialized) {
        scope.set_ok();
        return true;
    }
    // Asked before hashing starts, so a user who has already cancelled does not wait for a whole
    // disc to be read.
    if (!preparation_continues(-1.0f, "Checking selected content", &s.last_error)) {
        if (error) *error = s.last_error;
        return false;
    }
    // A local commit keeps the digest when the disc path is unchanged. A network session measures
    // again even for the same path, so its digest reflects the file as it is now.
    if (!(local && fs::path(disc) == s.measured_disc_path)) {
        std::string digest;
        // The error is dropped on purpose: an empty digest makes mod_runtime_prepare_resources try
        // again and report it.
        if (!measured_disc_digest(disc, digest, nullptr)) digest.clear();
        s.measured_disc_path = disc;
        s.disc_sha256 = digest;
    }
    if (!mod_runtime_prepare_resources(disc, error)) return false;
    ModResolution resolution;
    {
        HostLaunchTimingScope resolve(HostLaunchStage::resolve);
        resolution = s.manager.resolve(s.game_id, s.image_sha256, s.disc_sha256, false);
        resolve.set_ok(resolution.ok);
    }
    // A failed resolution is handed over as well; install_plan's answer decides the result of the
    // commit.
    const bool ok = install_plan(std::move(resolution), local, !local, error);
    scope.set_ok(ok);
    return ok;
}

bool mod_runtime_prepare_for_launcher(const std::string &disc, std::string *error,
                                      const ModProgressFn &progress) {
    // Keeps a pointer to the caller's object, which stays valid because the scope ends before this
    // function returns.
    ProgressScope scope(&progress);
    return mod_runtime_commit(disc, error, true);
}

bool mod_runtime_try_prepare_cached(const std::string &) { return false; }

/* [SECTION] What others read ---------------------------------------------------------------- */

const std::string &mod_runtime_fingerprint() { return state().plan.fingerprint; }
const std::string &mod_runtime_session_plan_fp() { return session_plan_fp(); }
void mod_runtime_set_session_plan_fp(const std::string &fingerprint) {
    state();
    session_plan_fp() = fingerprint;
}

// Resolves the present selections anew instead of reading the committed plan, which it leaves
// unchanged. The result is empty when resolving fails or when a data resource has no full
// 64-character digest, since such a fingerprint could not vouch for that content.
std::string mod_runtime_plan_fingerprint_portable() {
    RuntimeMods &s = state();
    if (!s.initialized) return {};
    const ModResolution fresh = s.manager.resolve(s.game_id, s.image_sha256, s.disc_sha256, false);
    if (!fresh.ok) return {};
    for (const ModResolution::Resource &r : fresh.resources)
        if (r.data && r.sha256.size() != 64) return {};
    return fresh.fingerprint;
}

// An empty scope with a true result means that save states need no separation. False means the
// scope could not be determined, and the error says why.
bool mod_runtime_savestate_scope(std::string &scope, std::string *error) {
    scope.clear();
    if (error) error->clear();
    RuntimeMods &s = state();
    if (!s.initialized) {
        if (s.manager.root.empty()) return true;
        return set_error(error, "Save-state mod catalog is unavailable");
    }
    if (!s.plan_installed) return set_error(error, "Save-state content plan has not been committed");
    // One isolated package is enough, because the scope is the fingerprint of the whole plan;
    // hence the break after the first.
    for (const ModPackage *package : s.plan.packages) {
        if (package->save_compatibility != "isolated") continue;
        if (!s.plan.ok || !is_lower_sha256(s.plan.fingerprint) ||
            !netplay_resources_verified(s.plan, nullptr))
            return set_error(error, "Isolated save states require a verified content plan");
        scope = s.plan.fingerprint;
        break;
    }
    if (g_psx_mod_immediate_live) {
        // Hashes the tag, the scope so far and the 64 selections, so states made with other
        // selections get another scope. With no isolated package and all selections 0, the text is
        // the tag, two newlines, then "0," 64 times. The commas keep 1,12 apart from 11,2. Any
        // change to this layout changes the scope of existing states.
        std::string text(kFixedImmediatesScopeTag);
        text += '\n';
        text += scope;
        text += '\n';
        for (u32 i = 0; i < 64; ++i) {
            text += std::to_string(static_cast<u32>(psx_mod_immediate_select(i)));
            text += ',';
        }
        uint8_t digest[32];
        psx_sha256_compute(reinterpret_cast<const u8 *>(text.data()), text.size(), digest);
        scope = hex_digest(digest);
    }
    return true;
}

const fs::path &mod_runtime_root() { return state().manager.root; }
bool mod_runtime_initialized() { return state().initialized; }
const fs::path &mod_runtime_effective_disc_path() { return state().effective_disc_path; }

void mod_runtime_set_netplay_content_negotiation(bool on) { netplay_content_negotiation_enabled = on; }
bool mod_runtime_netplay_content_negotiation() { return netplay_content_negotiation_enabled; }

// Initialisation clears this flag, so it has to be called after it.
void mod_runtime_enable_disc_patches() { state().disc_patches_enabled = true; }

void mod_runtime_set_netplay_plan_for_test(bool on) { state().netplay_plan = on; }

} // namespace VelkarothV4

extern "C" {
void mod_runtime_set_progress_hook(PsxModProgressHook hook) { VelkarothV4::g_progress_hook = hook; }

// Both are cleared by initialisation, so register them afterwards.
void mod_runtime_set_mounted_disc_resolver(PsxModMountedDiscPathFn path, PsxModMountedDiscFn disc) {
    VelkarothV4::g_mounted_disc_path = path;
    VelkarothV4::g_mounted_disc_index = disc;
}

// Null removes the provider at any time. A new one is accepted only from a plugin's callback
// during activation of a good plan, and not in network play. A refused call reports nothing and
// leaves the earlier provider in place.
void psx_mod_set_disc_request_provider(PsxModDiscRequestFn fn) {
    using namespace VelkarothV4;
    if (!fn) {
        clear_disc_request_provider();
        return;
    }
    const RuntimeMods &s = state();
    if (!s.initialized || !s.plan.ok || !s.activating || !s.callback_context.plugin || s.netplay_plan ||
        psx_netplay_active())
        return;
    g_disc_request_provider = fn;
    g_disc_request_owner = s.callback_context.plugin;
}
}
