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
/* Bit p of word p / 32: a hook lies in physical page p (4 KiB), so that the interpreter's runs of
 * plain words need ask about a page only when it holds one. */
extern u32 g_psx_mod_instruction_hook_pages[0x20000 / 32];
/* The first address from pc through last (one segment of KSEG0, KSEG1 or KUSEG; last >= pc)
 * holding an instruction or memory-address hook, else 0xFFFFFFFF. */
u32 psx_mod_instruction_hook_from(u32 pc, u32 last);
/* The plugin call context as a 32-byte record (all zero: no guest function entry): save returns
 * whether the running entry callback asked to skip its function. */
int mod_runtime_function_entry_context_save(void *record);
int mod_runtime_function_entry_context_restore(const void *record);
/* Called by a function-entry callback with its CPU state: the hooked function is skipped. 1 taken. */
int psx_mod_finish_function(CPUState *ctx);
/* The game's own entry hooks, run only in network play: 1 when stored (or already there), 0 for
 * address 0 or a null callable. Their filters may skip the function as a plugin's do. */
int psx_game_register_netplay_function_entry(u32 address, void (*fn)(CPUState *ctx, u32 address));
int psx_game_register_netplay_function_filter(u32 address, int (*fn)(CPUState *ctx, u32 address));

/* Function overrides: a native replacement of a whole game function at its physical address
 * (at most 128). A replacement returning nonzero handled the call. The add functions return 0
 * added, 1 table full, 2 bad argument, 3 address already overridden; guard words (up to 4) must
 * still begin the game's function, and a positive credit is charged in cycles when it handled it. */
typedef int (*PsxOverrideFn)(CPUState *ctx);
typedef int (*PsxOverrideInvoker)(CPUState *ctx, PsxOverrideFn fn, void *context);
int func_override_add(const char *name, u32 address, PsxOverrideFn fn, i32 credit);
int func_override_add_guarded(const char *name, u32 address, PsxOverrideFn fn, const u32 *words, u32 count,
                              i32 credit);
int func_override_add_package(const char *name, u32 address, PsxOverrideFn fn, const u32 *words, u32 count,
                              i32 credit);
int func_override_add_package_scoped(const char *name, u32 address, PsxOverrideFn fn, const u32 *words,
                                     u32 count, i32 credit, PsxOverrideInvoker invoker, void *context);
void func_override_install(void);
int func_override_reset_package_armed(void); /* the number removed */
int func_override_active(void);              /* 1 while a replacement runs */
void func_override_call_original(CPUState *ctx); /* from a replacement: the game function, once */
void func_override_guest_call(CPUState *ctx, u32 target, u32 return_address);
int func_override_count(void);
/* 1 with the entry's values (each out pointer may be null; the name cut to size - 1), 0 outside. */
int func_override_get(int index, char *name, int size, u32 *address, u64 *calls);
int func_override_get_ex(int index, char *name, int size, u32 *address, u64 *calls, u64 *guard_misses,
                         int *guard_count, int *credit);
/* A plugin's override, "plugin-id[:name]", armed when its plugin is in the session's plan. 1 stored. */
int psx_mod_register_function_override(const char *full_name, u32 address, PsxOverrideFn fn, const u32 *words,
                                       u32 count, i32 credit);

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
/* What plugins read: an option's value (the live one first), the current plugin's own option and
 * resource path; 1 with the text and its NUL in out, else 0 with out empty (never a cut text). */
int psx_mod_option_value(const char *mod, const char *feature, const char *option, char *out, size_t size);
int psx_mod_current_option_value(const char *option, char *out, size_t size);
int psx_mod_current_resource_path(const char *resource, char *out, size_t size);

/* A session's set-up activates the committed plan's plugins; on failure the error text (else null). */
void mod_runtime_activate_plugins(void);
const char *mod_runtime_activation_error(void);
int psx_mod_game_started(void); /* 1 once the game has started */

/* What the GPU asks of the mod runtime. */
void mod_runtime_on_vblank(void);                      /* counts the vblank, runs plugin hooks */
/* Named debug counters (at most 128; the name is copied, cut to 63 bytes): additions to a name
 * that finds the table full go to the overflow sum. The snapshot copies the first min(count, max)
 * (name, value, mod vblank of the last addition) and returns how many the table holds. */
void psx_mod_counter_add(const char *name, u32 amount);
int psx_mod_counters_snapshot(const char **names, u64 *counts, u64 *last_frames, int max, u64 *overflow);
/* Named commands (at most 16, names of 1..63 characters; a known name is replaced): 1 stored.
 * Running one writes its zero-terminated output into out; its result, or -1 when it cannot run. */
typedef int (*PsxModCommandFn)(const char *args, char *out, int out_size);
int psx_mod_register_command(const char *name, PsxModCommandFn callback);
int psx_mod_run_command(const char *name, const char *args, char *out, int size);
/* Texture banks: plugin images (VRAM-like 16-bit texels, at most 1024 x 512) numbered by the low 16
 * bits (0 is none), sampled instead of VRAM by triangles whose packets lie in texture-packet memory.
 * A bank is defined once: 1 when it now holds exactly these pixels. The resolver is asked for a
 * bank that has none yet; batching lets bank draws share batches. */
typedef void (*PsxTextureBankResolver)(u64 bank, i32 *width, i32 *height);
int psx_mod_define_texture_bank(u32 bank, u32 width, u32 height, const void *pixels);
void psx_mod_set_texture_bank_resolver(PsxTextureBankResolver resolver);
void psx_mod_set_texture_bank_batching(int on);
u32 psx_mod_alloc_texture_packet_memory(u32 length, u32 alignment); /* guest address, 0 refused */
/* What the renderer asks: a bank's pixels (null and 0 x 0 when undefined), and whether a draw with
 * the selected bank may be batched. */
const u16 *mod_texture_bank_pixels(u64 bank, i32 *width, i32 *height);
int mod_texture_bank_batchable(int bank_selected, int mask_check, int blend_mode);
void mod_texture_banks_reset_for_test(void); /* no banks, arenas, resolver or batching */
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

/* A title's network-play profile, registered once by title code and kept by pointer for the
 * rest of the process: how the title plays over the network and the identities peers compare.
 * Aspects: 0 4:3, 1 16:9, 2 21:9 (the bits of aspect_mask). */
typedef struct ZIDUraNetplayProfile {
    const char *sim_plugin; /* required */
    const char *version;    /* 1 to 63 characters */
    i32 rollback_supported;
    i32 savestates_supported;
    i32 fast_boot;
    u32 aspect_mask;             /* at most 7 */
    const char *renderer_plugin; /* null, or not empty */
    u32 (*state_digest)(void);   /* null: none */
    i32 requires_texture_banks;
    const char *settings_package; /* with settings_feature, or neither */
    const char *settings_feature;
    const char *renderer_option; /* with renderer_option_value, renderer_plugin and settings_package */
    const char *renderer_option_value;
} ZIDUraNetplayProfile;

int psx_mod_register_netplay_profile(const ZIDUraNetplayProfile *profile); /* the first one stays */
const ZIDUraNetplayProfile *psx_mod_netplay_profile(void);                 /* null when none */
const char *psx_mod_netplay_version(const char *fallback);
int psx_mod_netplay_rollback_supported(void);
int psx_mod_netplay_savestates_supported(void); /* 0: the active profile refuses save states */
void psx_mod_netplay_set_active(int active);
int psx_mod_netplay_is_active(void);
u32 psx_mod_netplay_session_id(u32 base);
int psx_mod_netplay_set_options_identity(const char *identity); /* "" or 64 hex digits */
int psx_mod_netplay_content_identity(const char *options, char out[65]);
int psx_mod_netplay_set_aspect(int code); /* 0 when the profile does not allow it */
int psx_mod_netplay_aspect(void);
int psx_mod_netplay_has_state_digest(void);
u32 psx_mod_netplay_state_digest(void);
int psx_mod_netplay_requires_texture_banks(void);
int psx_mod_netplay_renderer_allowed(int renderer_kind); /* 1 OpenGL */
void mod_runtime_on_savestate_loaded(void); /* re-apply the plan's writes whose guards still match */
/* The dispatcher's trace hook: applies the plan's boot-executable writes at the boot entry. */
void mod_runtime_on_dispatch(u32 pc);

/* What the host's video settings ask of the mod runtime: the host-enhancement requests of the
 * active built-in plugins (a group whose requested field is 0 keeps the host's own settings) and
 * the appliers the host installs for requests that change while the game runs. */
typedef struct PsxHostEnhRequests {
    i32 crt_requested;
    i32 crt_screen_kind;   /* 1 crt, 2 composite, 3 trinitron, -1 not set */
    i32 crt_scanlines;     /* 1 on, 0 off, -1 not set */
    i32 crt_strength;      /* 1..100 */
    i32 image_requested;
    i32 image_smoothing;   /* 1 smooth, 0 sharp, -1 not set */
    i32 image_texture_filter; /* 0 nearest, 1 bilinear, 3 xbr, -1 not set */
    i32 image_fmv_filter;  /* 0 nearest, 1 bilinear, 2 sharp, 3 bicubic, -1 not set */
    i32 audio_requested;
    i32 rewind_requested;
    i32 rewind_depth;      /* 50, 100, 150 or 200 */
    i32 rewind_interval;   /* 1, 4, 8, 12 or 15 */
    i32 resolution_requested;
    i32 resolution_value;  /* 0 none, 1 native, output lines, -1 match the display, -2 automatic */
} PsxHostEnhRequests;
/* The host's appliers, called with the group's three values or the resolution value. */
typedef int (*PsxHostEnhLookApplier)(int a, int b, int c);
typedef int (*PsxHostEnhResolutionApplier)(int value);
void psx_host_enh_reset(void); /* every field 0 */
void psx_host_enh_request_crt(int screen_kind, int scanlines, int strength);
void psx_host_enh_request_image(int smoothing, int texture_filter, int fmv_filter);
void psx_host_enh_request_audio(void);
void psx_host_enh_request_rewind(int depth, int interval);
void psx_host_enh_request_resolution(int value);
void psx_host_enh_requests(PsxHostEnhRequests *out);
void psx_host_enh_set_live_applier(PsxHostEnhLookApplier fn);
int psx_host_enh_apply_live(int a, int b, int c); /* 0 without an applier, else 1 */
void psx_host_enh_set_resolution_applier(PsxHostEnhResolutionApplier fn);
int psx_host_enh_apply_resolution_live(int value); /* 1 when the applier took it */
/* A plugin's internal resolution in output lines: 0 or 120..8192 stored (1), else 0. */
int psx_mod_set_internal_resolution(u32 lines);
int psx_mod_internal_resolution_request(void); /* 0 none, else 120..8192 lines */
void psx_mod_internal_resolution_reset(void);
/* The option texts the built-ins read, with each parser's fallback for any other text. */
int psx_host_enh_parse_screen_kind(const char *text);      /* crt 1, composite 2, trinitron 3; -1 */
int psx_host_enh_parse_tristate(const char *text);         /* on 1, off 0; -1 */
int psx_host_enh_parse_strength(const char *text);         /* 1..100; 50 */
int psx_host_enh_parse_smoothing(const char *text);        /* smooth 1, sharp 0; -1 */
int psx_host_enh_parse_texture_filter(const char *text);   /* nearest 0, bilinear 1, xbr 3; -1 */
int psx_host_enh_parse_fmv_filter(const char *text);       /* nearest 0, bilinear 1, sharp 2, bicubic 3; -1 */
int psx_host_enh_parse_rewind_depth(const char *text);     /* 50, 100, 150, 200; 50 */
int psx_host_enh_parse_rewind_interval(const char *text);  /* 1, 4, 8, 12; 15 */
int psx_host_enh_parse_internal_resolution(const char *text); /* the host's presets; 0 */
/* The built-in plugins' registrations, run before main in this order. */
void psx_register_builtin_speed_plugins(void);
void psx_register_builtin_pgxp_plugin(void);
void psx_register_builtin_bezel_plugin(void);
void psx_register_builtin_ram_plugins(void);
void psx_register_builtin_hd_textures_plugin(void);
void psx_register_builtin_crt_filter_plugin(void);
void psx_register_builtin_image_filtering_plugin(void);
void psx_register_builtin_enhanced_audio_plugin(void);
void psx_register_builtin_rewind_plugin(void);
void psx_register_builtin_internal_resolution_plugin(void);
/* The plugin being activated forced vsync off: a warning unless its manifest says so. */
void mod_runtime_note_vsync_forced_off(void);

/* Resident packs: chosen disc files and what plugin code derives from them, held in memory for a
 * plugin to serve the game's CD reads, cached on disk under a key of the committed plan, the
 * program build and the spec, and verified byte for byte on reuse. */
typedef struct PSXResidentFileSpec {
    const char *name;   /* the file's path on the disc */
    u32 size;           /* expected bytes; 0: any */
    const char *sha256; /* null, or the stock file's whole sectors as 64 lower-case hex digits */
} PSXResidentFileSpec;
typedef struct PSXResidentSink PSXResidentSink;
typedef struct PSXResidentPack PSXResidentPack;
/* 0 fails the preparation; data is the file's whole sectors; stock 1 when it matched its digest. */
typedef int (*PSXResidentDeriveFn)(PSXResidentSink *sink, u32 file_index, const u8 *data, u32 bytes, int stock,
                                   void *user);
typedef struct PSXResidentSpec {
    u32 size;           /* of the record as the caller built it; at least 72 */
    const char *title;  /* the cache folder: no '.', '/', ':' or '\\' */
    const char *format; /* letters, digits, '.', '_', '-'; the cache files' prefix */
    const PSXResidentFileSpec *files;
    u32 file_count;     /* at least 1 */
    u32 mode;           /* 1: a file with a digest must be the stock one */
    u32 max_file_bytes; /* 0: 737,280,000 */
    PSXResidentDeriveFn derive; /* may be null */
    void *user;
    u32 keep; /* older cache files of the format kept; 0: 3 */
} PSXResidentSpec;
typedef struct PSXResidentRange {
    u32 start, end; /* guest addresses [start, end) */
} PSXResidentRange;

/* The pack of (title, format), loaded or built; null on failure. It stays owned by its status
 * record: the next preparation of the same title and format destroys it. */
PSXResidentPack *psx_resident_prepare(const PSXResidentSpec *spec);
/* From a derive callback: data as a blob of file_index (key16 null: zeros); 0 when refused. */
int psx_resident_emit(PSXResidentSink *sink, u32 file_index, u32 kind, const u8 *key16, const u8 *data, u32 bytes);
u32 psx_resident_file_count(const PSXResidentPack *pack);
const u8 *psx_resident_file(const PSXResidentPack *pack, u32 index, u32 *size, u32 *bytes);
u32 psx_resident_file_lba(const PSXResidentPack *pack, u32 index);
u32 psx_resident_file_stock(const PSXResidentPack *pack, u32 index);
u32 psx_resident_modified_files(const PSXResidentPack *pack);
/* The bytes of sector lba when bytes bytes from there lie inside one file's sectors. */
const u8 *psx_resident_find_lba(const PSXResidentPack *pack, u32 lba, u32 bytes, u32 *file_index);
u32 psx_resident_derived_count(const PSXResidentPack *pack);
const u8 *psx_resident_derived(const PSXResidentPack *pack, u32 index, u32 *file, u32 *kind, u8 key[16], u32 *size);
/* 1 when the SHA-256 of the guest bytes of every range, in order, is sha256_hex exactly. */
int psx_resident_guest_ranges_match(const PSXResidentRange *ranges, u32 count, const char *sha256_hex);
/* Appends a sector-service event (op cut to 63 bytes; null or empty: "?"); returns served != 0. */
int psx_resident_record(const char *op, int file, u32 lba, u32 bytes, int served);
/* Reads a cached pack file with every check against spec and key: 1 when it would be used. */
int psx_resident_load_for_test(const char *path, const PSXResidentSpec *spec, const u8 key[32]);
/* The build identity in every pack key; a test stands in for a program update with it. */
void psx_resident_set_build_identity_for_test(const char *identity);

/* The resident packs as the debug server reports them: 1 with the JSON text and its NUL in buf
 * when it fits in size bytes, else 0 with buf unchanged. The status is an array of packs; the
 * events one object, limited to frame_lo <= frame <= frame_hi (all ones: no bound) and the
 * newest count events. */
int psx_resident_status_json(char *buf, int size);
int psx_resident_events_json(char *buf, int size, u64 frame_lo, u64 frame_hi, unsigned count);


/* Launch timing: one record per closed scope around a slow step of starting a session with mods. */
typedef struct HostLaunchTimingRecord {
    u64 seq;              /* closing order, from 1 */
    u64 scope_id;         /* opening order, from 1 */
    u64 parent_id;        /* the scope open around it on its thread and ring; 0 for none */
    i64 start_us;         /* steady clock */
    i64 duration_us;
    u32 stage;            /* a HostLaunchStage */
    u32 ok;               /* 1 when the step succeeded */
    u8 labels_truncated;  /* a label was cut to 63 bytes */
    char package[64];
    char feature[64];
} HostLaunchTimingRecord;
/* Copies the n newest records (n = min(capacity, 256, appended)), oldest first, into out (may be
 * null); *total gets every record ever appended, *lost those overwritten. Returns n. */
unsigned host_launch_timing_snapshot(HostLaunchTimingRecord *out, unsigned capacity, u64 *total, u64 *lost);
const char *host_launch_timing_stage_name(unsigned stage); /* "unknown" above 15 */

/* The host interface of plugin code. Guest addresses are checked against the active RAM size; a
 * refusal is 0 with nothing changed. Inside a host-output scope (psx_mod_host_output_scope) reads
 * peek without device side effects and everything that would change the machine is refused. */
u8 psx_mod_read_byte(u32 addr);
u16 psx_mod_read_half(u32 addr);
u32 psx_mod_read_word(u32 addr);
void psx_mod_write_byte(u32 addr, u8 value);
void psx_mod_write_half(u32 addr, u16 value);
void psx_mod_write_word(u32 addr, u32 value);
void psx_mod_write_code_word(u32 addr, u32 value);       /* and the word leaves the pre-generated image */
int psx_mod_host_write_ram(u32 addr, const u8 *data, u32 len);
int psx_mod_dma_write_ram(u32 addr, const void *data, u32 len, int tag); /* as CD-ROM DMA would */
u32 psx_mod_alloc_guest_memory(u32 len, u32 align);     /* zeroed, in the 1 MiB mod arena */
u32 psx_mod_alloc_gpu_dma_memory(u32 len, u32 align);   /* zeroed, in the 8 MiB GPU-DMA arena */
/* Runs guest code at pc until it returns to return_address and gives its v0; the registers, pc,
 * HI and LO are left as they were. The uncharged forms run in a cycle window that is not charged
 * unless more than budget (non-zero) cycles pass: *charged 1 then; *counted the cycles counted. */
u32 psx_mod_call_guest(CPUState *cpu, u32 pc, u32 return_address, u32 a0, u32 a1, u32 a2, u32 a3);
u32 psx_mod_call_guest_uncharged(CPUState *cpu, u32 pc, u32 return_address, u32 a0, u32 a1, u32 a2, u32 a3,
                                 u32 budget, int *charged);
u32 psx_mod_call_guest_uncharged_counted(CPUState *cpu, u32 pc, u32 return_address, u32 a0, u32 a1, u32 a2,
                                         u32 a3, u32 budget, int *charged, u64 *counted);
int psx_mod_spu_sample_bank(u32 bank, const void *data, u32 len);
int psx_mod_spu_bind_voice_bank(u32 voice, u32 bank);
int psx_mod_spu_private_voice_play(u32 voice, u32 bank, const void *params, u32 mode);
void psx_mod_spu_private_voice_stop(u32 voice_mask);
int psx_mod_spu_private_voice_volume(u32 voice, i16 left, i16 right);
u32 psx_mod_spu_private_voice_active(void);             /* answered in a host-output scope too */
/* bytes from guest RAM into sound RAM at spu_addr by the transfer registers; restore stops the
 * transfer mode afterwards. */
int psx_mod_spu_upload(u32 spu_addr, u32 guest_addr, u32 bytes, int restore);
/* A w x h rectangle of 16-bit pixels from guest RAM to VRAM at (x, y), as the console SDK sends it. */
int psx_mod_psyq_load_image(u32 x, u32 y, u32 w, u32 h, u32 guest_addr);
u32 psx_mod_display_width(void);
u32 psx_mod_display_height(void);
/* The widescreen forwarders: arguments and results as the widescreen code's own. */
int psx_mod_widescreen_x_margin(void);
int psx_mod_widescreen_view_x_margin(void);
int psx_mod_set_widescreen_view_anchor(int on, int x);
void psx_mod_tag_hud_primitive(u32 packet, int anchor);
void psx_mod_anchor_hud_primitive(u32 packet, int anchor);
void psx_mod_anchor_hud_primitive_projected(u32 packet, int anchor);
void psx_mod_tag_world_primitive(u32 packet, int flag);
void psx_mod_tag_screen_mask_quad(u32 packet);
void psx_mod_tag_radial_screen_mask_quad(u32 packet, float factor);
void psx_mod_tag_feedback_rect(u32 packet);
int psx_mod_set_gte_sxy_tracking(int on);
int psx_mod_gte_sxy_recent(u32 x, u32 y);
void psx_mod_set_adaptive_backdrop_preload(int on);
/* Texture replacement on the current plugin's folder resource; 1 started (each prints its line). */
int psx_mod_set_hd_texture_pack(const char *resource, int replacements, int dumping);
int psx_mod_set_hd_texture_dump(int on); /* 0 without a session */
int psx_mod_reload_hd_texture_pack(void);
/* Completes the drive's pending read of count sectors at lba from data (count x 2048 bytes) into
 * guest_addr; the sector form delivers the drive's next sector at once. 1 taken. */
int psx_mod_resident_cd_read(u32 guest_addr, const u8 *data, u32 lba, u32 count);
int psx_mod_resident_cd_sector(u32 lba, const u8 sector[2048]);

/* The plugin registry's C entries for compiled-in plugin code: 1 when stored, 0 when refused (a
 * null or malformed id, a null callable, an address outside the hook's range, a field already
 * set, a duplicate). Nothing is printed; a refusal leaves the registry as it was. */
typedef void (*PsxModPluginFn)(void);
typedef void (*PsxModPcmFn)(i16 *samples, u32 frames); /* interleaved stereo, changed in place */
typedef void (*PsxModEntryFn)(CPUState *ctx, u32 address);
typedef int (*PsxModFilterFn)(CPUState *ctx, u32 address);
/* (state, instruction address, instruction word, effective address) -> the address to use */
typedef u32 (*PsxModMemoryFn)(const CPUState *ctx, u32 pc, u32 insn, u32 address);
typedef int (*PsxModOptionChangedFn)(const char *option, const char *value); /* 1: applied */
int psx_mod_register_activation_plugin(const char *id, PsxModPluginFn fn);
int psx_mod_register_session_reset_plugin(const char *id, PsxModPluginFn fn);
int psx_mod_register_vblank_plugin(const char *id, PsxModPluginFn fn);
int psx_mod_register_pcm_plugin(const char *id, PsxModPcmFn fn);
int psx_mod_register_savestate_plugin(const char *id, PsxModPluginFn fn);
int psx_mod_register_function_entry_plugin(const char *id, u32 address, PsxModEntryFn fn);
int psx_mod_register_function_filter_plugin(const char *id, u32 address, PsxModFilterFn fn);
int psx_mod_register_guest_function_plugin(const char *id, u32 address, PsxModEntryFn fn);
int psx_mod_register_instruction_plugin(const char *id, u32 address, u32 word, PsxModEntryFn fn);
int psx_mod_register_memory_address_plugin(const char *id, u32 address, u32 word, PsxModMemoryFn fn);
/* No id rule here; a later registration for the same id replaces the earlier one. */
int psx_mod_register_option_changed_plugin(const char *id, PsxModOptionChangedFn fn);

/* The session's hooks into the host: the progress hook long disc-file reads call, the mounted-disc
 * resolver of a multi-disc game (the path of the disc in the drive; the disc number), and a
 * plugin's disc-change request, taken only from a plugin being activated outside network play. */
typedef void (*PsxModProgressHook)(void);
typedef const char *(*PsxModMountedDiscPathFn)(void);
typedef int (*PsxModMountedDiscFn)(void);
typedef int (*PsxModDiscRequestFn)(i32 *disc);
void mod_runtime_set_progress_hook(PsxModProgressHook hook);
void mod_runtime_set_mounted_disc_resolver(PsxModMountedDiscPathFn path, PsxModMountedDiscFn disc);
void psx_mod_set_disc_request_provider(PsxModDiscRequestFn fn);

/* What a plugin's activation appends behind the disc, from its own resources (1 done, 0 refused
 * with nothing appended). The resource lookup answers for the plugin whose callback runs. */
int psx_mod_current_resource_bytes(const char *id, const u8 **data, u64 *size);
/* count Mode 2 sectors of 2336 bytes each (subheader twice, then the data) from offset. */
int psx_mod_append_disc_extent(const char *resource, u64 offset, u32 count, u32 *first_lba);
typedef struct PsxModCddaTrackSpec {
    const char *resource; /* PCM: count x 2352 bytes from offset; null for a copied track */
    u64 offset;
    u32 sector_count;
    i32 donor_track; /* a copied track: an audio track of the mounted disc; 0 for PCM */
} PsxModCddaTrackSpec;
/* All tracks of the batch or none; starts and counts get each track's place (0 on refusal). */
int psx_mod_append_cdda_tracks(const PsxModCddaTrackSpec *specs, u32 count, u32 *starts, u32 *counts);

/* Files of the mounted disc as the guest reads them with the plan's patches. */
int psx_mod_mounted_disc(void); /* the roster's 1-based disc number; 0 without a roster */
int psx_mod_disc_file_extent(const char *path, u32 *lba, u32 *size);
/* A null buffer with size 0 asks the size; otherwise the whole file or nothing counted. */
int psx_mod_read_disc_file(const char *path, void *buffer, u64 buffer_size, u64 *length);

PSX_EXTERN_C_END

#ifdef __cplusplus
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "mod_packages.h"

struct PsxLobbyMatchCaps;

namespace VelkarothV4 {

/* [SECTION] Plugin registry ----------------------------------------------------------------
 * Native code compiled in under plugin ids, which a mod package's plugins name, and the media
 * preparers and built-in resolvers packages name. Filled while static constructors run (in any
 * order), read afterwards; no lock. An id is 1 to 96 bytes of a-z, 0-9, '-', '.' and '_' with no
 * '.' at either end. A registration returns true only when it stored something: a malformed id,
 * an empty callable, an address outside its range, a field already set or a duplicate is refused
 * silently, the registry stays as it was and the first registration stays. */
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
using ModPluginFn = std::function<void()>;
using ModPcmFn = std::function<void(int16_t *, uint32_t)>;
using ModEntryFn = std::function<void(CPUState *, uint32_t)>;
using ModFilterFn = std::function<int(CPUState *, uint32_t)>;
using ModMemoryFn = std::function<uint32_t(const CPUState *, uint32_t, uint32_t, uint32_t)>;
using ModOptionChangedFn = std::function<int(const char *, const char *)>;

bool mod_register_activation_plugin(const std::string &id, ModPluginFn fn);
bool mod_register_session_reset_plugin(const std::string &id, ModPluginFn fn);
bool mod_register_vblank_plugin(const std::string &id, ModPluginFn fn);
bool mod_register_pcm_plugin(const std::string &id, ModPcmFn fn);
bool mod_register_savestate_plugin(const std::string &id, ModPluginFn fn);
// Entry and filter: address not 0, not twice in one plugin after masking with 0x1FFFFFFF.
bool mod_register_function_entry_plugin(const std::string &id, uint32_t address, ModEntryFn fn);
bool mod_register_function_filter_plugin(const std::string &id, uint32_t address, ModFilterFn fn);
// Word-aligned, at most 0xBFFFFFFF, physical 0x0F000000..0x0FFFFFFF, once across all plugins.
bool mod_register_guest_function_plugin(const std::string &id, uint32_t address, ModEntryFn fn);
// Word-aligned, at most 0xBFFFFFFF, physical below 0x800000; memory hooks on loads and stores only.
bool mod_register_instruction_plugin(const std::string &id, uint32_t address, uint32_t word, ModEntryFn fn);
bool mod_register_memory_address_plugin(const std::string &id, uint32_t address, uint32_t word, ModMemoryFn fn);
bool mod_register_function_override_marker(const std::string &id); // true when newly set

// An entry with any callback or hook, or one registered as present by its marker.
bool mod_plugin_registered(const std::string &id);
std::vector<std::string> mod_registered_plugin_ids(); // with code; a marker alone does not count
void mod_reset_plugin_sessions();                     // every session_reset, in id order
void mod_invoke_activation_plugin(const std::string &id); // each: nothing when unset
void mod_invoke_vblank_plugin(const std::string &id);
void mod_invoke_savestate_plugin(const std::string &id);
ModPcmFn mod_pcm_callback(const std::string &id); // empty when none
std::vector<ModFunctionEntryHook> mod_function_entry_hooks(const std::string &id);
std::vector<ModFunctionEntryHook> mod_guest_functions(const std::string &id);
std::vector<ModInstructionHook> mod_instruction_hooks(const std::string &id);
std::map<std::string, ModOptionChangedFn> &option_changed_plugins(); // by plugin id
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

// The manifests under some folders against the plugins built in (--audit-mod-plugins).
struct ModPluginAudit {
    std::vector<std::string> undeclared; // registered ids no manifest read declares, in id order
    std::vector<std::string> declared;   // distinct ids the manifests declare, sorted
    std::vector<std::string> errors;     // one per root or manifest that could not be read
    uint64_t manifests = 0;              // manifests read
};
ModPluginAudit mod_audit_registered_plugins(const std::vector<std::filesystem::path> &roots);

/* [SECTION] Launch timing ------------------------------------------------------------------- */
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
constexpr unsigned kHostLaunchTimingCapacity = 256;

// The last 256 records; the mutex guards everything in it and is held only for the identity
// counter, one record copy and a snapshot copy.
struct HostLaunchTimingRing {
    std::mutex mutex;
    HostLaunchTimingRecord records[kHostLaunchTimingCapacity] = {};
    uint64_t last_scope_id = 0;
    uint64_t appended = 0;
    unsigned snapshot(HostLaunchTimingRecord *out, unsigned capacity, uint64_t *total, uint64_t *lost);
};
HostLaunchTimingRing &host_launch_timing_ring(); // the process's ring

// Opened around a step and closed on the thread that opened it; its owner calls set_ok() when the
// step succeeded, and closing appends the record. Labels (a package and a feature id, either may
// be null) are copied, at most 63 bytes each. Opening and closing never allocate.
class HostLaunchTimingScope {
  public:
    explicit HostLaunchTimingScope(HostLaunchStage stage, const char *package = nullptr,
                                   const char *feature = nullptr, HostLaunchTimingRing &ring = host_launch_timing_ring());
    HostLaunchTimingScope(const HostLaunchTimingScope &) = delete;
    HostLaunchTimingScope &operator=(const HostLaunchTimingScope &) = delete;
    ~HostLaunchTimingScope();
    void set_ok(bool ok = true) { record_.ok = ok ? 1u : 0u; }

    struct Parent {
        HostLaunchTimingRing *ring = nullptr;
        uint64_t scope_id = 0;
    };

  private:
    HostLaunchTimingRing *ring_;
    HostLaunchTimingRecord record_;
    Parent saved_; // the thread's parent slot as it was when the scope opened
};

/* [SECTION] Session ------------------------------------------------------------------------
 * One mod session per run: initialised from the mods folder, then committed (measure the disc,
 * prepare resources, resolve, install all or nothing). Every operation returns false with the
 * reason in *error (may be null) and in the session's last error; nothing throws to the caller. */
bool mod_runtime_initialize(const std::filesystem::path &mods_root, const std::string &game_id,
                            uint32_t boot_address, const std::filesystem::path &program_image, std::string *error);
// local: a local session (1 from the host); false when a netplay commit calls it.
bool mod_runtime_commit(const std::string &disc, std::string *error, bool local);
bool mod_runtime_prepare_for_launcher(const std::string &disc, std::string *error, const ModProgressFn &progress);
bool mod_runtime_try_prepare_cached(const std::string &disc); // always false
bool mod_runtime_prepare_resources(const std::string &disc, std::string *error);
const std::string &mod_runtime_fingerprint();     // the committed plan's; empty before a commit
const std::string &mod_runtime_session_plan_fp(); // the one a netplay session agreed on
void mod_runtime_set_session_plan_fp(const std::string &fingerprint);
std::string mod_runtime_plan_fingerprint_portable(); // empty unless comparable across machines
// The scope save states of this session carry (empty: any fits); false when none can be given.
bool mod_runtime_savestate_scope(std::string &scope, std::string *error);
const std::filesystem::path &mod_runtime_root();
bool mod_runtime_initialized(); // the catalogue and selections loaded
const std::filesystem::path &mod_runtime_effective_disc_path(); // the derived disc, or empty
void mod_runtime_set_netplay_content_negotiation(bool on);
bool mod_runtime_netplay_content_negotiation();
void mod_runtime_enable_disc_patches();
// The boot executable's load address and size (both non-zero), before the commit: executable
// writes must stay inside it.
void mod_runtime_set_boot_extent(uint32_t address, uint32_t size);
// A disc file as the guest reads it, in whole 2048-byte sectors (maximum 0: no limit); false
// with "<path>: <reason>" in *error.
bool mod_runtime_read_disc_file_sectors(const std::string &path, uint64_t maximum,
                                        std::vector<uint8_t> &bytes, uint32_t &lba, uint32_t &size,
                                        std::string *error);
// Runs the activation callback of each plan plugin with that id, as activation will.
void mod_runtime_activate_plugin_for_test(const std::string &plugin_id);
// Marks the installed plan as a network-play plan, as the own-view netplay commit does.
void mod_runtime_set_netplay_plan_for_test(bool on);

// Installs a resolved plan: checks what it depends on, builds its derived disc, saves the
// selections when local, and only then replaces the running plan. The plan is consumed.
bool install_plan(ModResolution resolution, bool local, bool netplay, std::string *error);
void reset_live_option_overrides();
bool netplay_resources_verified(const ModResolution &plan, std::string *error);
bool mod_runtime_verify_session_plan_fp(std::string *error);

// The network-play commits. The view commit keeps this player's own-view features (always true);
// the lobby commit takes the host's offer, the direct commit the user's selections with their
// portable fingerprint; both put the catalogue back on failure and hold it until the end of
// netplay. The profile commit is the title profile's.
bool mod_runtime_commit_netplay_view(const std::string &disc, std::string *error);
bool mod_runtime_commit_netplay(const std::string &disc, std::string *error);
bool mod_runtime_commit_for_netplay(const std::string &disc, std::string *error);
bool mod_runtime_commit_for_direct_netplay(const std::string &disc, std::string *error);
void commit_netplay_own_features(const std::string &disc, std::string *error, bool host_only);
// "<package>/<feature>" of the plan's features whose plugins all have a netplay role and which
// write nothing to the game or a derived disc; ascending.
std::vector<std::string> mod_runtime_netplay_view_features(const ModResolution &plan);
bool mod_runtime_feature_host_only(const std::string &package, const std::string &feature);
bool mod_runtime_netplay_input_active();
bool mod_runtime_netplay_view_active();
void mod_runtime_end_netplay(); // back to the catalogue held before the session
// Under a title's profile: the trusted settings (one feature's option values, the user's or the
// host's offer on the defaults) into plan's selections, with their SHA-256 fingerprint.
bool prepare_profile_settings(const ZIDUraNetplayProfile &profile, const PsxLobbyMatchCaps *caps, ModResolution &plan,
                              std::string &fingerprint, std::string *error);
// The settings fingerprint an offer leads to; false ("... offer is missing") without a usable one.
bool mod_runtime_netplay_settings_fingerprint(const PsxLobbyMatchCaps &caps, std::string &fingerprint,
                                              std::string *error);
// A network-play host's feature list: ',' tokens of a name, then optionally '=' and '+' items of
// option '~' value. An empty list wants every feature. Applying sets the first token of the
// feature that carries options; false with the text in *error (may be null).
void feat_token_split(const std::string &token, std::string &name, std::string &options);
bool feat_csv_wants(const char *list, const std::string &feature);
bool feat_csv_apply_options(ModPackageManager &manager, const std::string &package,
                            const std::string &feature, const char *list, std::string *error);
// Back to the vanilla session for network play: no plan, hooks, patches or overrides; the
// catalogue and selections stay. Always true.
bool mod_runtime_clear_for_netplay(std::string *error);
// The launcher's mod provider table (a MorvekLauncherCModProvider), the same one every call.
const void *mod_runtime_launcher_provider();
void mod_runtime_set_hide_hidden_features(bool hide); // the table's first flag

} // namespace VelkarothV4
#endif

#endif
