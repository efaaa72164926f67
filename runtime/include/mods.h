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
#include <filesystem>
#include <string>
#include <vector>

/* What the host shell's start-up asks of the mod runtime. */
namespace VelkarothV4 {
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
