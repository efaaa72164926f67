/* Mod runtime: the services the core calls. */
#ifndef PSX_MODS_H
#define PSX_MODS_H

#include "cpu_state.h"
#include "core/switch_rows.h"

PSX_EXTERN_C_BEGIN

/* 0 when a mod-facing setter may act now; otherwise the value the setter returns unchanged. */
int psx_mod_host_output_scope(void);
/* g_psx_mod_guest_functions: a switch (core/switch_rows.h); nonzero while a plugin replaces guest functions */
/* 1 when a mod replacement ran for pc (ctx->pc then holds where to continue). */
int psx_mod_dispatch_guest_function(CPUState *ctx, u32 pc);
/* Function-entry hooks: nonzero while any is installed; 1 when a hook handled the entry at pc. */
extern int g_psx_mod_function_entry_hooks;
int psx_mod_function_entry(CPUState *ctx, u32 pc);
int psx_mod_function_entry_active(void); /* 1 while a hook or override runs guest code */
/* Plugin instruction and memory-address hooks of interpreted code: nonzero while any is installed. */
extern int g_psx_mod_instruction_hooks;
void psx_mod_instruction(CPUState *ctx, u32 pc, u32 insn); /* before the instruction runs */
/* The address an interpreted load or store uses; insn is the word as fetched. */
u32 psx_mod_memory_address(CPUState *ctx, u32 pc, u32 insn, u32 addr);
/* Restores the plugin call context from a 32-byte record (all zero: no guest function entry). */
int mod_runtime_function_entry_context_restore(const void *record);

/* The features the in-game menu changes: an option's value (saved, then applied live), a feature
 * switched on or off, the selection saved. 1 when taken. */
int psx_mod_feature_set_option(const char *mod, const char *feature, const char *option, const char *value);
int psx_mod_set_option_live(const char *mod, const char *feature, const char *option, const char *value);
int psx_mod_feature_enable(const char *mod, const char *feature, int on);
int psx_mod_save_selection(void);
/* Whether a feature's options may change while the game runs, and whether they are the host's
 * alone (so network play may change them too). */
int psx_mod_option_live_capable(const char *mod, const char *feature);
int psx_mod_option_live_host_only(const char *mod, const char *feature);

/* What the GPU asks of the mod runtime. */
void mod_runtime_on_vblank(void);                      /* counts the vblank, runs plugin hooks */
void psx_mod_counter_add(const char *name, int delta); /* named debug counter */
/* Up to max named counters (name, value, frame of the last change) and how many did not fit;
 * returns the number copied. */
int psx_mod_counters_snapshot(const char **names, u64 *counts, u64 *last_frames, int max, u64 *overflow);
/* Runs the command a plugin registered under name; its output text into out (at most size bytes).
 * The command's result, or -1 when no such command exists. */
int psx_mod_run_command(const char *name, const char *args, char *out, int size);
/* Bank of a GP0 texture packet in a registered arena; 0 when none. */
u16 mod_texture_packet_bank(u32 source, const u32 *words, int word_count);
/* Sub-pixel block after a texture packet: 3 perspective weights, then x, y of 3 vertices. */
int mod_texture_packet_precision(u32 source, float perspective[3], float positions[6]);

/* What the disc's sector interface asks of the mod runtime: the extent appended after the image,
 * sector patches and the mods' own CD-audio tracks. Every answer is that of inactive mods while no
 * plan is committed. */
u32 mod_runtime_disc_extent_start(void);         /* first LBA of the extent; 0 for none */
u32 mod_runtime_disc_sector_count(u32 count);    /* max(count, end of the last extent) */
/* 1 with the extent sector in buf (2352 bytes when raw, else 2048), 0 outside every extent. */
int mod_runtime_read_disc_extent(u32 lba, int raw, u8 *buf, u32 len);
int mod_runtime_patch_disc_sector(int lba, int raw, u8 *buf, int len); /* result unused */
int mod_runtime_cdda_track_count(void);          /* 0, or the supplied tracks + 1 */
u32 mod_runtime_cdda_track_start(int track);     /* track 0: end of the table */
/* 0 none, 1 copied from memory, 2 read the image at *source_lba instead. */
int mod_runtime_read_cdda_sector(u32 lba, u8 *buf, u32 len, u32 *source_lba);
/* Once per host frame: 1 with *disc set when a plugin wants a disc change; null gives 0. */
int mod_runtime_disc_request(int *disc);

/* What the machine state asks of the mod runtime. */
int psx_mod_netplay_savestates_supported(void); /* 0: the mod set refuses save states */
int psx_mod_netplay_has_state_digest(void);
u32 psx_mod_netplay_state_digest(void);
const void *psx_mod_netplay_profile(void);   /* the title's network-play profile; null when none */
int psx_mod_netplay_set_aspect(int code);    /* 0 4:3, 1 16:9, 2 21:9; 0 when the profile refuses */
void mod_runtime_on_savestate_loaded(void); /* re-apply the plan's writes whose guards still match */

/* What the host's video settings ask of the mod runtime: the host-enhancement requests of the
 * active mods and the appliers the host installs for requests that change while the game runs. */
typedef struct PsxHostEnhRequests {
    int crt_requested, screen_model; /* -1: unchanged */
    int crt_filter;                  /* -1 unchanged, 0 off, 1 on */
    int scanline_percent;
    int image_requested, smoothing;  /* -1, 0 sharp, 1 smooth */
    int texture_filter, fmv_filter;  /* -1: unchanged */
    int audio_requested, rewind_requested, rewind_depth, rewind_interval;
    int resolution_requested, resolution_lines; /* 0 none, 1 native, lines, -1 display, -2 auto */
} PsxHostEnhRequests;
typedef int (*PsxHostEnhApplier)(void);
void psx_host_enh_requests(PsxHostEnhRequests *out);
void psx_host_enh_set_live_applier(PsxHostEnhApplier fn);
void psx_host_enh_set_resolution_applier(PsxHostEnhApplier fn);
int psx_mod_internal_resolution_request(void); /* 0 none, else 120..8192 lines */
void psx_mod_internal_resolution_reset(void);
void psx_host_enh_reset(void);
void psx_mod_set_adaptive_backdrop_preload(int on);
/* The plugin being activated forced vsync off: a warning unless its manifest says so. */
void mod_runtime_note_vsync_forced_off(void);

/* The resident packs as the debug server reports them: 1 with the JSON text and its NUL in buf
 * when it fits in size bytes, else 0 with buf unchanged. The status is an array of packs; the
 * events one object, limited to frame_lo <= frame <= frame_hi (all ones: no bound) and the
 * newest count events. */
int psx_resident_status_json(char *buf, int size);
int psx_resident_events_json(char *buf, int size, u64 frame_lo, u64 frame_hi, unsigned count);

PSX_EXTERN_C_END

#ifdef __cplusplus
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "mod_packages.h"

namespace VelkarothV4 {

/* The plugin registry: native code compiled in under plugin ids, which a mod package's plugins
 * name, and the media preparers and built-in resolvers packages name. Filled while static
 * constructors run (in any order), read afterwards; no lock. An id is 1 to 96 bytes of a-z, 0-9,
 * '-', '.' and '_' with no '.' at either end. A registration returns true only when it stored
 * something: a malformed id, an empty callable or a field already set is refused silently and
 * the first registration stays. */
struct ModFunctionEntryHook {
    uint32_t address = 0;                            // as given; physical for guest functions
    std::function<void(CPUState *, uint32_t)> entry; // entry callback or native guest function
    std::function<int(CPUState *, uint32_t)> filter;
};
struct ModInstructionHook {
    uint32_t address = 0; // physical, word-aligned, inside main RAM
    uint32_t word = 0;    // the instruction expected there
    std::function<void(CPUState *, uint32_t)> instruction;
    // (state, instruction address, instruction word, effective address) -> address to use
    std::function<uint32_t(const CPUState *, uint32_t, uint32_t, uint32_t)> memory;
};
struct RegisteredPlugin {
    std::function<void()> savestate; // after a save state is restored
    std::function<void()> activation;
    std::function<void()> session_reset;
    std::function<void()> vblank;
    std::function<void(int16_t *, uint32_t)> pcm; // interleaved stereo samples, frame count
    std::vector<ModFunctionEntryHook> entry_hooks;
    std::vector<ModFunctionEntryHook> guest_functions;
    std::vector<ModInstructionHook> instruction_hooks;
    bool override_marker = false; // owns function overrides
};

bool mod_register_function_override_marker(const std::string &id); // true when newly set
// An entry with any callback or hook, or one registered as present by its marker.
bool mod_plugin_registered(const std::string &id);
void mod_clear_plugins_for_tests();

// Appends a package's writes (and messages) to the plan being made; false when it failed.
using ModBuiltinResolver =
    std::function<bool(const ModPackage &, const ModSelection &, const ModBuiltinResolverContext &,
                       std::vector<ModResolution::Write> &, std::vector<std::string> &)>;
std::map<std::string, ModBuiltinResolver> &builtin_resolvers(); // by resolver id
bool mod_register_builtin_resolver(const std::string &id, ModBuiltinResolver fn);
void mod_clear_builtin_resolvers_for_tests();

// Fills outputs (output resource id -> path) and, on failure, the message; true when done.
using ModMediaPrepareFn = std::function<bool(const ModPrepareContext &,
                                             std::map<std::string, std::filesystem::path> &, std::string &)>;
struct MediaPreparer {
    ModMediaPrepareFn primary;   // always set
    ModMediaPrepareFn alternate; // may be empty
};
std::map<std::string, MediaPreparer> &media_preparers(); // by preparer id
bool mod_register_media_preparer(const std::string &id, ModMediaPrepareFn primary,
                                 ModMediaPrepareFn alternate);

/* Launch timing: one scope around each slow step of starting a session with mods. */
enum class HostLaunchStage : uint32_t {
    provider_commit = 0,
    runtime_commit = 1,
    commit = 2,
    disc_hash = 3,
    prepare_resources = 4,
    media_provider = 5,
    resolve = 6,
    overlay_verify = 7,
    derived_disc = 8,
    save_state = 9,
    build_disc_index = 10,
    overlay_worker = 11,
    overlay_join = 12,
    plugin_activation = 13,
    plugin_callback = 14,
    provider_netplay_commit = 15,
};
// Opened around a step; its owner calls set_ok() when the step succeeded, and closing records it.
// Labels (a package and a feature id, either may be null) are copied.
class HostLaunchTimingScope {
  public:
    HostLaunchTimingScope(HostLaunchStage stage, const char *package, const char *feature);
    HostLaunchTimingScope(const HostLaunchTimingScope &) = delete;
    HostLaunchTimingScope &operator=(const HostLaunchTimingScope &) = delete;
    ~HostLaunchTimingScope();
    void set_ok();

  private:
    HostLaunchStage stage_;
    bool ok_ = false;
};

/* What the host shell's start-up asks of the mod runtime. */
struct ModPluginAudit {
    std::vector<std::string> undeclared; // plugin ids built in but no manifest declares
    std::vector<std::string> declared;
    std::vector<std::string> manifest_errors;
    size_t manifests_read = 0;
};
ModPluginAudit mod_audit_registered_plugins(const std::vector<std::string> &manifest_paths);
std::vector<std::string> mod_registered_plugin_ids();
bool mod_runtime_initialize(const std::filesystem::path &mods_dir, const std::string &serial, uint32_t entry,
                            const std::filesystem::path &overlay_dir, std::string *error);
bool mod_runtime_commit(const std::string &disc, std::string *error, int offline);
bool mod_runtime_commit_netplay_view(const std::string &disc, std::string *error);
bool mod_runtime_commit_netplay(const std::string &disc, std::string *error);
bool mod_runtime_commit_for_netplay(const std::string &disc, std::string *error);
bool mod_runtime_commit_for_direct_netplay(const std::string &disc, std::string *error);
void mod_runtime_enable_disc_patches();
// The launcher's mod pages' provider (the launcher reads it as an opaque record); null when none.
const void *mod_runtime_launcher_provider();
} // namespace VelkarothV4
#endif

#endif
