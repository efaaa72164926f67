/* The mod runtime's session: the one RuntimeMods record every unit of the runtime reads and writes,
 * the statics beside it, and the helpers the session, plan installation and derived discs share.
 * Private to runtime/mods (and its tests).
 *
 * Index
 *   [SECTION] Session record     RuntimeMods, state()
 *   [SECTION] Beside the record  fingerprints, host hooks, disc request provider, progress
 *   [SECTION] Shared steps       image fingerprint, preparation progress, hook tables, indexes
 *   [SECTION] Boot executable and virtual disc   patch steps, installation checks, disc files
 *   [SECTION] Derived discs      the derived-disc step, the stock image file, the decoder
 */
#ifndef PSX_MOD_RUNTIME_INTERNAL_H
#define PSX_MOD_RUNTIME_INTERNAL_H

#include <algorithm>
#include <exception>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "mods.h"

namespace PS1 {
class ISOReader;
}

namespace VelkarothV4 {

/* [SECTION] Session record ------------------------------------------------------------------ */
// The plugin whose callback runs, the CPU state handed to it and the flag it may set. Kept apart
// from the record so that the context's save and restore need nothing else of the runtime.
struct PluginCallbackContext {
    const ModResolution::Plugin *plugin = nullptr;
    CPUState *cpu = nullptr;
    bool finish_requested = false;
};
extern PluginCallbackContext g_callback_context;
extern int function_entry_depth; // function-entry callbacks and filters now running

// Built on first use by state() and kept until the process ends. No lock: one thread at a time
// (start-up, then emulation, or the thread that calls the launcher's provider).
struct RuntimeMods {
    struct DiscExtent {
        uint32_t first_lba = 0;
        uint32_t count = 0;               // at least 1
        const uint8_t *sectors = nullptr; // count x 2336 bytes, borrowed from a plan resource
    };
    struct AudioTrack {
        uint32_t start = 0;           // first sector in the virtual audio layout
        uint32_t count = 0;           // at least 1
        uint32_t source_lba = 0;      // a copied track's first donor sector; 0 for PCM
        const uint8_t *pcm = nullptr; // count x 2352 bytes of CD-DA, or null for a copied track
    };
    using CallbackContext = PluginCallbackContext;
    using SectorIndex = std::map<uint32_t, std::vector<uint64_t>>; // sector -> positions, ascending

    std::vector<DiscExtent> extents;
    std::vector<AudioTrack> audio_tracks;
    uint32_t extent_base_sector = 0;
    bool activating = false;
    ModPackageManager manager;
    ModResolution plan;            // the committed plan; its fingerprint is the committed one
    ModResolution last_resolution; // the last plan handed to installation, kept on failure too
    SectorIndex raw_write_index;   // disc_raw writes by the raw sector they start in
    SectorIndex user_write_index;  // disc_user writes by user-data sector
    SectorIndex raw_overlay_index; // disc_raw overlays by every raw sector they touch
    SectorIndex user_overlay_index;
    std::string game_id;
    std::string last_error;
    std::string image_sha256; // of the program image; empty when it could not be computed
    std::string disc_sha256;  // measured from measured_disc_path; empty when not measured
    std::filesystem::path measured_disc_path;
    std::filesystem::path effective_disc_path; // the plan's derived disc, or empty
    uint32_t boot_address = 0;                 // physical
    uint32_t boot_extent_address = 0;          // the boot executable's load address and size, as
    uint32_t boot_extent_size = 0;             // the host gave them; size 0: unknown
    bool initialized = false;
    bool plan_installed = false;
    bool boot_patches_applied = false;
    bool disc_patches_enabled = false;
    bool disc_plan_rejected = false;
    bool boot_plan_rejected = false; // the boot dispatch found a guard broken and wrote nothing
    bool netplay_plan = false; // only one player's own-view features are committed
    CallbackContext &callback_context = g_callback_context;
};
RuntimeMods &state();

/* [SECTION] Beside the record --------------------------------------------------------------- */
std::string &session_plan_fp();
extern PsxModProgressHook g_progress_hook;
extern PsxModMountedDiscPathFn g_mounted_disc_path;
extern PsxModMountedDiscFn g_mounted_disc_index;
extern PsxModDiscRequestFn g_disc_request_provider;
extern const ModResolution::Plugin *g_disc_request_owner;
extern bool netplay_content_negotiation_enabled;
extern thread_local const ModProgressFn *active_prepare_progress;
// The catalogue as it was before a netplay session replaced it; initialisation drops it.
std::optional<ModPackageManager> &offline_manager_before_netplay();
void clear_disc_request_provider();
// Sets the plugin call context for one call into plugin code and restores it however the call
// ends; scopes nest.
class PluginCallScope {
  public:
    PluginCallScope(const ModResolution::Plugin *plugin, CPUState *cpu);
    ~PluginCallScope();
    PluginCallScope(const PluginCallScope &) = delete;
    PluginCallScope &operator=(const PluginCallScope &) = delete;

  private:
    RuntimeMods::CallbackContext saved_;
};
// Stops the process naming the plugin whose callback threw: an exception must not unwind through
// the C entry points of the GPU, SPU, dispatcher and interpreter.
[[noreturn]] void halt_for_plugin(const ModResolution::Plugin *plugin, const char *what);
// fn inside a plugin call scope of plugin with cpu; an exception stops the process.
template <class Fn> void call_hook(const ModResolution::Plugin &plugin, CPUState *cpu, Fn &&fn) {
    try {
        PluginCallScope scope(&plugin, cpu);
        fn();
    } catch (const std::exception &e) {
        halt_for_plugin(&plugin, e.what());
    } catch (...) {
        halt_for_plugin(&plugin, "unknown exception");
    }
}

// The running plan's guest hooks, each table sorted by physical address.
struct ActiveFunctionEntryHook {
    uint32_t address;
    ModEntryFn entry;                    // entry callback, or a guest function's native code
    ModFilterFn filter;                  // may be empty
    const ModResolution::Plugin *plugin; // null for the game's own network-play hooks
};
struct ActiveInstructionHook {
    uint32_t address;
    uint32_t word;
    ModEntryFn instruction; // may be empty
    const ModResolution::Plugin *plugin;
    ModMemoryFn memory; // may be empty
};
std::vector<ActiveFunctionEntryHook> &active_function_entry_hooks();
std::vector<ActiveFunctionEntryHook> &active_guest_functions();
std::vector<ActiveInstructionHook> &active_instruction_hooks();
void instruction_hooks_changed(); // the count and the page marks follow the table
void drop_plan_state(RuntimeMods &s); // the plan and all it installed, the catalogue left alone
std::vector<ActiveFunctionEntryHook> &game_netplay_entry_hooks();
extern int s_host_output_depth; // host-output callbacks now running on a sandbox copy
// 1 when plugin code may not change the guest machine: inside a host-output callback, or a
// host-output plugin's callback, of a network-play plan.
int mod_host_output_write_blocked();
bool in_host_output_scope();
// Whether len bytes from the guest address addr lie inside RAM: below the uncached segment's end,
// the start in RAM and the end not past it (so a range cannot wrap).
bool ram_range_ok(u32 addr, u32 len);
int update_function_entry_count();
void build_function_entry_hooks(const ModResolution &plan);
void clear_guest_hook_tables();
bool guest_hooks_gate_open(); // false while a network-play plan keeps guest hooks shut
int run_game_netplay_entry_hooks(CPUState *ctx, uint32_t address);
// The first record at physical or after it.
template <class Table> auto first_at(const Table &table, uint32_t physical) {
    return std::lower_bound(table.begin(), table.end(), physical,
                            [](const auto &r, uint32_t a) { return r.address < a; });
}

// Package overrides removed and every plugin record disarmed; arming gives the error text, or
// empty when every override of the plan's plugins is armed.
void disarm_function_overrides();
std::string arm_function_overrides(const RuntimeMods &s);
bool function_override_running();

// The catalogue changes the menu and the launcher make for the next session: 1 taken, else 0
// with the reason in last_error.
int feature_enable_impl(const char *package, const char *feature, int enable);
int feature_set_option_impl(const char *package, const char *feature, const char *option, const char *value);

// Plugin names (commands, counters) are copied: 63 characters and the NUL.
constexpr size_t kModNameBytes = 64;
constexpr int kMaxModCounters = 128;
// The named counters: entries [0, g_mod_counter_count) used, unique by text.
struct ModCounter {
    u32 hash; // FNV-1a of name, so that the scan compares one word per entry
    char name[kModNameBytes];
    u64 value;
    u64 last; // g_mod_vblanks at the last addition
};
extern ModCounter g_mod_counters[kMaxModCounters];
extern int g_mod_counter_count;
extern u64 g_mod_counter_overflow; // additions to names that found the table full

struct ActivePcmHook {
    ModPcmFn pcm;
    const ModResolution::Plugin *plugin;
};
// "<package>/<feature>" of every feature whose plugin switched vsync off in this run.
std::set<std::string> &vsync_forced_features();
std::vector<ActivePcmHook> &pcm_hooks(); // the plan's, in plan order
extern uint64_t g_mod_vblanks;           // guest vblanks seen since start
// Live option values by package, 0x1F, feature, 0x1F, option.
std::map<std::string, std::string> &live_option_values();

/* [SECTION] Shared steps -------------------------------------------------------------------- */
// SHA-256 of an image as 64 lower-case hex digits: a CHD sector by sector (2352 raw bytes each),
// anything else as the bytes of the data file resolve_disc_path names. An empty path gives an
// empty digest and true. error (may be null) gets the failure text.
bool sha256_file(const std::filesystem::path &path, std::string &digest, std::string *error);
// sha256_file inside a disc_hash scope, counting "startup.disc_hash".
bool measured_disc_digest(const std::filesystem::path &path, std::string &digest, std::string *error);
// false ("Preparation canceled.") when the thread's progress callback asks to stop.
bool preparation_continues(float progress, const std::string &message, std::string *error);
bool fail(std::string *error, std::string text); // sets last_error and *error; returns false
void clear_function_entry_hooks();
void build_disc_index();
// A plan's disc writes by the sector they start in and its overlays by every sector they touch.
struct DiscIndexes {
    RuntimeMods::SectorIndex raw_writes, user_writes, raw_overlays, user_overlays;
};
struct DiscIndexView {
    const RuntimeMods::SectorIndex &raw_writes, &user_writes, &raw_overlays, &user_overlays;
};
DiscIndexes index_disc_patches(const ModResolution &plan);
bool texture_install_check(const ModPackage &package, const std::string &feature, std::string *error,
                           bool force);
// The folder the media preparers put what they make in.
bool imports_folder(std::filesystem::path &folder, std::string *error);

/* [SECTION] Boot executable and virtual disc ----------------------------------------------- */
// Tells the tracer whether a boot patch waits for its dispatch; after every change of
// initialized or boot_patches_applied.
void sync_boot_patch_pending();
// Whether an executable write of length bytes at address stays inside the boot executable (the
// host's extent, else the 8 MiB of physical RAM) without wrapping.
bool main_write_inside_boot_executable(const RuntimeMods &s, uint64_t address, uint64_t length);
// The plan's patches for one sector just read (raw: the 2352-byte stream); nothing once a disc
// guard failed.
void patch_committed_disc_sector(uint32_t lba, bool raw, uint8_t *buffer, size_t length);
// The image the session mounts: the derived disc, else the measured one.
std::filesystem::path session_image_path(const RuntimeMods &s);
// Installation's disc checks of a new plan against the image the session will mount: no patch
// past its end, every disc guard on its stock bytes. Failure texts go to last_error.
bool check_plan_disc_writes(const ModResolution &plan, const std::filesystem::path &image);
// Installation's check that every executable write stays inside the boot executable.
bool check_plan_main_writes(const ModResolution &plan);

// The image disc files are read from: the session's, or the one the host's resolver names (the
// derived disc standing in for the disc it was derived from); empty when none.
std::filesystem::path mounted_disc_path(const RuntimeMods &s);
// One 2048-byte user sector with the plan's patches; false once a disc guard has failed.
bool read_effective_user_sector(PS1::ISOReader &reader, uint32_t lba, uint8_t *out);
// ISO 9660 lookup over patched sectors; lba and size follow the walk as it goes.
bool find_effective_file(PS1::ISOReader &reader, const std::string &path, uint32_t &lba, uint32_t &size,
                         bool &directory);

/* [SECTION] Derived discs ------------------------------------------------------------------- */
// Builds or reuses the plan's derived disc; path is empty when the plan has none. Failure texts
// go to last_error.
bool derived_disc_step(const ModResolution &resolution, std::filesystem::path &path);
// The file holding measured_disc_path's bytes (a cue sheet's first FILE); empty with last_error.
std::filesystem::path raw_image_path(size_t *file_count = nullptr);
// The first FILE of a cue sheet, or empty with the reason; file_count gets how many it names.
std::filesystem::path cue_source_file(const std::filesystem::path &cue, std::string &error,
                                      size_t *file_count);
bool run_xdelta_decode(const std::filesystem::path &decoder, const std::filesystem::path &source,
                       const std::filesystem::path &patch, const std::filesystem::path &output);
std::wstring quote_windows_argument(const std::wstring &argument);
bool valid_cached_disc(const std::filesystem::path &path, const ModResolution::DerivedDisc &disc);
std::filesystem::path xdelta_decoder_path();
// How long the decoder may run before its process group is killed.
void set_xdelta_timeout_ms_for_test(int ms);

} // namespace VelkarothV4

#endif
