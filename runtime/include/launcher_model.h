/* The generic launcher's model: one plain record a front end creates from the host's game and
 * settings records, reads and changes every frame through these operations, and ends with a commit
 * that hands the settings back. Every operation takes the model first and does nothing (or gives
 * the stated default) for a null model; indexes and values are clamped, never refused; texts are
 * copied cut to their NUL-terminated arrays. Label operations return constant texts or small
 * static buffers that the next call overwrites; they are for the front end's thread only.
 *
 * Index
 *   [SECTION] Host records the model reads
 *   [SECTION] Console profiles
 *   [SECTION] Working settings
 *   [SECTION] The game record's view
 *   [SECTION] The model
 *   [SECTION] Lifecycle and views
 *   [SECTION] Game image and discs
 *   [SECTION] Settings accessors
 *   [SECTION] Memory cards, multitap, paks and players
 *   [SECTION] BIOS choice
 *   [SECTION] Set-up jobs
 *   [SECTION] Player sources and binding capture
 *   [SECTION] Cartridge extras
 *   [SECTION] Internal pieces shared with tests
 */
#ifndef PSX_LAUNCHER_MODEL_H
#define PSX_LAUNCHER_MODEL_H

#include "launcher.h"

PSX_EXTERN_C_BEGIN

/* [SECTION] Host records the model reads --------------------------------------------------- */

/* A dump of the game's image the host knows of. Null or empty texts are not compared. */
typedef struct LauncherKnownDump {
    const char *label;
    const char *sha256; /* hexadecimal, any case */
    const char *sha1;
    const char *crc32;
    i32 accepted; /* the dump the game was built from */
    const char *note;
} LauncherKnownDump;

/* Text for a dump matching no row (non-zero: text written). */
typedef int (*LauncherUnknownDumpFn)(void *user, const u8 *data, size_t size, char *out, size_t out_size);
typedef void (*LauncherNetplayActiveFn)(int on, int view, int flag);
/* Describes a controller pak's cartridge into out (the host's own record); non-zero: described. */
typedef int (*LauncherPakDescribeFn)(const char *cartridge, const char *save, void *out, size_t out_size);
typedef int (*LauncherPersistFn)(void *user, const char *image, const char *bios);
typedef int (*LauncherPersistDiscsFn)(void *user, const char **discs, int count, const char *bios);
/* A set-up job on a path: input, output (512), status (256), progress with its job. */
typedef int (*LauncherJobFn)(const char *input, char *out, size_t out_size, char *status, size_t status_size,
                             MorvekLauncherCProgressFn progress, void *job);
/* Installing build tools: mode 0 from zip, 1 download, 2 download an update. */
typedef int (*LauncherEnsureFn)(int mode, const char *zip, char *status, size_t status_size,
                                MorvekLauncherCProgressFn progress, void *job);
typedef int (*LauncherBiosVerifyFullFn)(void *user, const char *bios, const char *image,
                                        MorvekLauncherCBiosVerify *out);

/* [SECTION] Console profiles --------------------------------------------------------------- */

typedef struct LauncherPadMode {
    const char *name;
    i32 value;   /* what player_pad_mode holds */
    i32 buttons; /* buttons the mode has */
} LauncherPadMode;

/* One console, read-only; the model points at one row. */
typedef struct LauncherSystemProfile {
    const char *id;
    const char *display_name; /* matched against the game's platform name */
    const char *art_id;
    const char *media_noun;
    const char *const *pad_buttons;
    i32 pad_button_count;
    const char *pad_art;
    const char *pad_art_analog;
    const char *pad_art_digital;
    i32 max_players; /* 0: no limit */
    i32 has_pad_modes;
    i32 controller_hint;
    const LauncherPadMode *pad_modes;
    i32 pad_mode_count;
    i32 gamepad_bind_flag;
    const i32 *gamepad_bind_order; /* rows x columns button indexes */
    i32 bind_order_rows;
    i32 bind_order_columns;
    i32 has_pak_ports;
    i32 save_panel_flags[2];
    int (*memcard_blocks_fallback)(const char *path);
    i32 feature_flags[16];
    i32 ws_cells_offered;
    i32 reserved_a;
    i32 disc_based;
    i32 reserved_b;
    int (*identity_fallback)(const char *path, MorvekLauncherCDiscVerify *out);
    u32 hotkey_mask;             /* bit n: launcher_hotkey_names[n] offered */
    const i32 *panels_dashboard; /* -1 ends each list */
    const i32 *panels_settings;
    const i32 *panels_controller;
    const char *const *screen_kind_names; /* null: the four built-in names */
    i32 screen_kind_count;
    const char *const *file_patterns;
    i32 file_pattern_count;
    const char *file_type_text;
    const char *const *renderer_labels; /* two, or null */
    i32 fixed_audio_rate;
    const char *brand_art;
    const char *wordmark_art;
} LauncherSystemProfile;

enum { LAUNCHER_PROFILE_COUNT = 11, LAUNCHER_HOTKEY_COUNT = 18 };

extern const LauncherSystemProfile kSystemProfilePsx, kSystemProfileSnes, kSystemProfileN64,
    kSystemProfileGenesis, kSystemProfileGba, kSystemProfileNes, kSystemProfileGbc, kSystemProfileGb,
    kSystemProfileNds, kSystemProfile_smsgg, kSystemProfile_vb;
extern const LauncherSystemProfile *const launcher_system_profiles[LAUNCHER_PROFILE_COUNT];
extern const char *const launcher_hotkey_names[LAUNCHER_HOTKEY_COUNT];

int lps_streq_ci(const char *a, const char *b); /* equal ignoring ASCII case; null equals only null */
/* The row whose display name (or alias) is name; null when none. */
const LauncherSystemProfile *launcher_profile_by_platform_name(const char *name);

/* [SECTION] Working settings --------------------------------------------------------------- */

/* The model's settings: every field the launcher uses, by its own names. Those the host record
 * places are mapped to it; the others live in the model for the run only. */
typedef struct LauncherSettings {
    i32 output_method;
    i32 scale;
    i32 fullscreen;
    i32 linear_filter;
    i32 widescreen;
    i32 audio_rate;
    i32 volume;
    i32 player_source[8];
    i32 player_deadzone[8];
    i32 skip_launcher;
    i32 msu1_enabled;
    char msu1_dir[512];
    i32 player_pad_mode[8];
    i32 aspect;
    i32 window_width;
    i32 renderer_index;
    i32 supersampling;
    i32 aa_samples;
    i32 texture_filter;
    i32 screen_kind;
    i32 frame_interp;
    i32 interp_fps;
    i32 spu_hq;
    i32 skip_fmv;
    i32 turbo_loads;
    i32 language;
    char bios_path[512];
    char memcard_path[2][512];
    i32 memcard_enabled[2]; /* 1 inserted, -1 removed */
    char audio_device[128];
    char pak_cartridge_path[4][512];
    char pak_save_path[4][512];
    i32 pak_enabled[4];
    i32 mouse_source;
    float mouse_sensitivity;
    i32 mouse_invert_x;
    i32 mouse_invert_y;
    i32 mouse_binds[3];
    i32 integer_scale;
    i32 hdpack_enabled;
    char hdpack_dir[512];
    i32 ws_cells;
    i32 adaptive_view;
    char player_guid[8][40];
    float gyro_sensitivity;
    i32 sharp_filter;
    i32 affine_filter;
    char solar_zip[16];
    char solar_country[8];
    i32 solar_source;
    i32 solar_manual_step;
    i32 solar_full_sun;
    i32 display_layout;
    i32 multitap;
    i32 multitap_analog;
    i32 fast_forward_speed;
    i32 player_keys[8][24];
    i32 player_pads[8][24];
    i32 assist_keys[8];
    i32 assist_pads[8];
    i32 rewind_depth;
    i32 rewind_interval;
    char shader_path[512];
    i32 fmv_filter;
    i32 vsync; /* 1 on, 2 off, 3 adaptive */
    i32 rom_patch_enabled;
    char rom_patch_path[512];
    char rom_patch_source_path[512];
    char rom_patch_output_sha1[41];
    char rom_patch_output_crc32[9];
    i32 rewind_enabled;
    i32 selected_disc; /* 1-based */
    i32 virtual_stylus;
    i32 frame_blend;
    i32 run_ahead;
    char renderer_id[64];
    i32 player_joystick[8];
    i32 scanlines;
    i32 scanline_strength_pct;
    i32 netplay_display;
    i32 internal_resolution;
    i32 zapper_mouse_override;
    i32 zapper_crosshair_override;
    i32 render_pipeline_children;
    char netplay_nickname[64];
    i32 ignore_aspect;
    i32 audio_enabled;
} LauncherSettings;

/* Host record -> working settings; fields the record does not place become zero. */
void lm_settings_view_read(const MorvekLauncherCSettings *host, LauncherSettings *out);
/* Working settings -> the placed fields of host; every other byte of host is kept. */
void lm_settings_view_write(const LauncherSettings *in, MorvekLauncherCSettings *host);

/* [SECTION] The game record's view --------------------------------------------------------- */

/* Everything the model reads of the game, in one place: members the host record places are read
 * by name, the code-generation set-up members from the host's set-up slots; the rest stay zero. */
typedef struct LauncherGameInfoView {
    const char *title;
    const char *region;
    const char *config_path;
    u32 builtin_crc32;
    u32 has_builtin_crc32;
    const u8 (*builtin_sha256)[32];
    i32 builtin_sha256_count;
    const char *const *builtin_sha1;
    i32 builtin_sha1_count;
    i32 widescreen_offered;
    i32 player_count;
    i32 pak_port_count;
    LauncherPakDescribeFn pak_describe;
    i32 password_offered;
    const char *password_text;
    const char *platform_name;
    i32 pad_mode_offered;
    i32 pad_mode_selectable;
    i32 forced_pad_mode;
    i32 aspect_bits;
    i32 window_sizes_offered;
    i32 renderer_choice_offered;
    i32 internal_resolution_offered;
    i32 texture_filter_offered;
    i32 screen_model_offered;
    i32 interpolation_offered;
    i32 bios_applies;
    i32 deadzone_offered;
    i32 rewind_offered;
    i32 vsync_offered;
    i32 fmv_filter_offered;
    i32 scanlines_offered;
    i32 shader_offered;
    i32 run_ahead_offered;
    i32 frame_blend_offered;
    i32 affine_filter_offered;
    i32 sharp_filter_offered;
    i32 mouse_offered;
    i32 msu1_offered;
    i32 display_aspect_offered;
    i32 gyro_offered;
    i32 virtual_stylus_offered;
    i32 rom_patch_offered;
    i32 adaptive_view_offered;
    i32 render_pipeline_offered;
    i32 memcards_offered;
    i32 setup_mode;
    const char *const *languages;
    i32 language_count;
    MorvekLauncherCDiscVerifyFn disc_verify;
    MorvekLauncherCMemcardInspectFn memcard_inspect;
    const char *const *aspect_names;
    i32 aspect_name_count;
    const char *const *renderer_labels;
    const char *const *renderer_ids;
    i32 renderer_count;
    const char *renderer_note;
    const char *media_noun;
    i32 netplay_offered;
    const MorvekLauncherCNetplayCallbacks *netplay;
    MorvekLauncherCBiosVerifyFn bios_verify;
    MorvekLauncherCDiscPrepareFn disc_prepare;
    const char *disc_prepare_label;
    const char *disc_prepare_hint;
    MorvekLauncherCBiosPrepareFn bios_prepare;
    const char *bios_prepare_title;
    const char *bios_prepare_note;
    const char *bios_prepare_button;
    const char *bios_prepare_busy;
    const char *bios_prepare_done;
    const char *sidecar_name;
    const void *mod_provider;
    /* code-generation set-up */
    i32 setup_required;
    void *regenerate; /* a LauncherJobFn: sources from the disc */
    LauncherJobFn rebuild;
    LauncherJobFn pgo_optimize;
    LauncherJobFn fmv_timing;
    LauncherEnsureFn ensure_toolchain;
    LauncherBiosVerifyFullFn bios_verify_full;
    void *bios_verify_user;
    const void *bios_fallback;
    i32 build_required;
    const char *fmv_busy_text;
    const char *fmv_exit_text;
    i32 needs_setup;
    const char *rebuild_label;
    const char *rebuild_description;
    LauncherPersistFn persist;
    LauncherPersistDiscsFn persist_discs;
    void *persist_user;
    i32 build_after_generate;
    i32 restart_after_build;
    i32 toolchain_step_offered;
    const char *generate_label;
    const char *generate_busy_text;
    const char *generate_done_text;
    const char *rebuild_busy_text;
    const char *rebuild_exit_text;
    const char *pgo_busy_text;
    const char *pgo_exit_text;
    int (*toolchain_is_ready)(void);
    int (*toolchain_update_available)(char *installed, size_t installed_size, char *latest,
                                      size_t latest_size);
    const char *(*toolchain_note)(void);
    /* lists */
    const char *const *layout_names;
    i32 layout_count;
    const MorvekLauncherCSettings *default_settings;
    const char *const *assist_names;
    i32 assist_count;
    i32 assist_default_index;       /* 1-based */
    const i32 *assist_key_defaults; /* 8 entries */
    const i32 *assist_pad_defaults;
    i32 ff_min, ff_max, ff_divisor;
    const char *const *internal_resolution_labels;
    const i32 *internal_resolution_values;
    i32 internal_resolution_count;
    const char *internal_resolution_note;
    const LauncherKnownDump *known_dumps;
    i32 known_dump_count;
    LauncherUnknownDumpFn unknown_dump;
    void *unknown_dump_user;
    const char *requirement_note;
    const char *const *texture_filter_names;
    const i32 *texture_filter_values;
    i32 texture_filter_count;
    const char *const *netplay_display_names;
    i32 netplay_display_count;
    LauncherNetplayActiveFn netplay_active;
    const MorvekLauncherCDisc *discs;
    i32 disc_count;
    i32 image_locked;
    const char *regional_artwork;
    i32 regional_flag;
    i32 open_in_netplay;
    const char *join_code;
    /* cartridge extras: none of them is in the host record */
    const char *sram_path;          /* the battery save */
    const char *password_text_path; /* a one-line password file */
    const char *password_save_path; /* the save holding the password block */
    i32 password_save_size;         /* 2048 when 0 or less */
    i32 password_offset;            /* of the block; 0 when negative */
    const char *msu1_patch_path;    /* the MSU-1 IPS patch */
    i32 solar_offered;
    i32 integer_scale_offered;
    i32 hdpack_offered;
    i32 zapper_offered;
    const char *patch_cache_dir;     /* folder of patched ROM copies */
    const char *patch_expected_sha1; /* what a patched ROM must hash to; null or "": anything */
    /* the game's quick controls: the save panel's Quick Mods card and the features' choice of it */
    i32 quick_controls;
    /* settings-page offers the host record has no place for: off unless a host sets them */
    i32 supersampling_offered;
    i32 antialiasing_offered;
    i32 skip_fmv_offered;
    i32 spu_hq_offered;
    const char *const *audio_devices; /* output devices the host can open, in its order */
    i32 audio_device_count;
    i32 aspect_experimental;      /* the aspect row carries an "EXPERIMENTAL" badge */
    const char *aspect_row_label; /* null or "": "Aspect ratio" */
    const char *aspect_note;      /* the aspect row's tooltip, or null */
    const char *bios_label;       /* the name of the game's own BIOS, or null */
} LauncherGameInfoView;

/* Reads the host's game record into a complete view (null info: all zero). */
void lm_game_info_view(const MorvekLauncherCGameInfo *info, LauncherGameInfoView *view);

/* [SECTION] The model ---------------------------------------------------------------------- */

/* The one state record of a launcher run, in caller storage; launcher_model_init zero-fills it.
 * Every pointer taken from the game stays the host's and must outlive the model. Lists keep a
 * non-null pointer whenever their count is positive. */
typedef struct LauncherModel {
    LauncherGameInfoView game; /* normalised: lists dropped without a pointer, counts clamped */
    const char *title;         /* "Unknown Game" without one */
    const char *region;
    const char *rom_sidecar_name;         /* "rom.cfg" without one */
    const char *media_noun;               /* "ROM" without one */
    const LauncherSystemProfile *profile; /* never null after init */
    i32 player_count;                     /* 1..8 */
    i32 pad_port_count;                   /* 0..4 */
    i32 default_assist;                   /* 0-based, -1 none */
    i32 assist_key_defaults[8];
    i32 assist_pad_defaults[8];
    /* discs */
    i32 disc_count;    /* 0..8 leading roster entries with a path */
    i32 disc_selected; /* -1 without discs */
    char disc_override[8][512];
    char disc_label_scratch[8][32];
    /* the selected image */
    u8 rom_selected;
    u8 rom_crc_match, rom_sha256_match, rom_sha1_match;
    u8 rom_image_locked;
    u8 password_prompt, password_dismissed;
    u8 regional_handoff;
    char rom_path[512];
    char rom_sha1_hex[41];
    char rom_name[128];
    char rom_size_text[48];
    i32 rom_verdict; /* 0..6 */
    char rom_sha256_hex[65];
    char rom_crc32_hex[9];
    char rom_identified_as[128];
    char rom_note[1024];
    char patched_rom_path[512];
    char password_text[256];
    MorvekLauncherCDiscVerify disc; /* the disc's identity on disc-based profiles */
    /* memory cards, per slot */
    u16 memcard_used_blocks[2]; /* bit i: block i + 1 in use */
    u8 memcard_present[2];
    u8 memcard_inspected[2];
    u8 memcard_created[2];
    /* controller paks, per port */
    u8 pak_info[4][256]; /* the host's description, opaque here */
    u8 pak_described[4];
    /* settings */
    LauncherSettings settings;
    LauncherSettings default_settings;
    u8 has_default_settings;
    MorvekLauncherCSettings host_settings; /* as given; commit writes the placed fields over it */
    /* views */
    i32 view;      /* 0..9 */
    i32 exit_code; /* 0 running, 1 play, 2 quit, 3 restart */
    i32 config_player;
    u8 setup_active;
    u8 wizard_shown;
    u8 confirm_restore_defaults;
    u8 toolchain_ready;
    u8 toolchain_update_offered;
    i32 toolchain_step_done;
    char toolchain_current_version[64];
    char toolchain_offered_version[64];
    char status_text[256];
    char error_text[256];
    u8 toolchain_auto_download; /* on by default */
    u8 toolchain_update_kept;
    char toolchain_zip_path[512];
    u8 confirm_pgo;
    u8 confirm_fmv_timing;
    u8 built;
    char built_exe_path[512];
    /* BIOS */
    u8 bios_ok;
    u8 bios_unexpected_image;
    u8 bios_needs_rebuild;
    u8 bios_not_needed;
    u8 bios_unusable_notice;
    u8 bios_confirm_pending;
    u8 bios_revert_available;
    u8 bios_resume_setup;
    u8 bios_play_prompt;
    char bios_status[256];
    char bios_pending_path[512];
    char bios_previous_path[512];
    u8 job_running;
    float job_spinner;
    float job_progress; /* -1 unknown */
    char job_title[128];
    /* bindings: the labels of players 1..8, as the binding files hold them */
    char key_labels[8][24][32];
    char pad_labels[8][24][32];
    char hotkey_labels[LAUNCHER_HOTKEY_COUNT][32];
    char alt_key_labels[8][24][32];
    char camera_labels[12][32];
    char pad_names[8][64];
    i32 pad_device_ids[8];
    u8 zapper_mouse, zapper_crosshair;
    u8 bindings_in_settings; /* bindings live in the settings, not in a binding file */
    u8 hide_bindings;        /* set by the host: the controller page shows no bindings, Zapper or shortcuts */
    /* capture: at most one of the button, hotkey and camera captures waits at a time */
    u8 capture_active;       /* a key or gamepad input is awaited for a button or assist tool */
    u8 capture_pad;          /* ... a gamepad input rather than a key */
    u8 capture_mouse_ok;     /* a mouse button may complete it */
    u8 assist_capture;       /* it binds an assist tool */
    u8 capture_wait_release; /* the gamepad must come to rest before the next input counts */
    u8 map_all_active;
    u8 map_all_pad; /* Map All runs on a gamepad */
    u8 camera_capture_active;
    u8 hotkey_capture_active;
    i32 capture_index; /* button, or assist tool */
    i32 capture_slot;  /* 0 primary key, 1 alternate */
    i32 map_all_step;  /* 0..23 */
    i32 camera_capture_index;
    i32 hotkey_capture_index;
    /* network play */
    u8 netplay_notified;
    u8 netplay_pending;
    u8 netplay_room_flag;
    char netplay_nickname[64];
    char netplay_room_name[96];
    char netplay_text[256];
    char netplay_host_port[8];
    char netplay_public_address[64];
    char netplay_join_address[64];
    char netplay_join_port[8];
    i32 netplay_room_limit;
    i32 netplay_counts[2];
    char netplay_join_code[96];
    /* what the footer's hosting action raises for the network-play dialogs */
    i32 netplay_mode;              /* 1 LAN or direct address; anything else online */
    u8 netplay_lan_only;           /* the lobby to host is LAN only */
    u8 netplay_list_requested;     /* the lobby list was asked for */
    u8 netplay_host_dialog;        /* the "Host Lobby" dialog is up */
    u8 netplay_name_dialog;        /* the "Player Name" dialog is up */
    char netplay_name_edit[64];    /* its edit buffer */
    char netplay_name_error[128];  /* its error line */
    char netplay_host_password[64];
    /* the network-play pages: status line, browser selection, join, addresses and settings file */
    i32 netplay_selected_row;          /* the browser's lobby row, -1 none */
    u8 netplay_join_password_dialog;   /* a locked room asks for its password */
    u8 netplay_name_shown;             /* the "Player Name" dialog was raised by a refusal */
    char netplay_join_password[64];
    char netplay_joined_endpoint[96];  /* host:port of the LAN room joined */
    i32 netplay_room_players;          /* seats of the room joined */
    i32 netplay_address_count;         /* 0..8 */
    char netplay_addresses[8][64];
    char netplay_address_labels[8][64];
    char netplay_preferred_ip[64];
    char netplay_lobby_url[256];
    char netplay_host_name_error[128];
    u8 netplay_launch_tried;           /* the pending launch's mod commit ran once and failed */
    u8 netplay_settings_dialog;        /* "Network Settings" */
    u8 netplay_join_direct_dialog;     /* "Join Direct" */
    u8 netplay_automatch_dialog;       /* the automatch queue list */
    u8 netplay_moderation_dialog;      /* the moderation list */
    i32 netplay_host_max_players;      /* the "Host Lobby" choice, 2..8 */
    char netplay_host_status[160];     /* why "Create Lobby" did not create */
    u8 netplay_match_found_shown;      /* the "Match found" dialog was opened for this offer */
    u8 netplay_report_dialog;          /* "Report Message" */
    u32 netplay_report_reason;         /* index into the report reasons */
    char netplay_report_message_id[40];
    char netplay_report_author[64];
    char netplay_report_note[512];
    char netplay_report_status[160];
    char netplay_server_chat[256];     /* the server chat's input */
    i32 netplay_server_chat_mark;      /* the last line scrolled to */
    u8 netplay_server_chat_focus;
    /* the lobby: the room's match settings, its dialogs and its chat */
    u8 netplay_room_settings_dialog; /* "Lobby Settings" is asked for */
    u8 netplay_room_mods_dialog;     /* "Lobby Mods" is asked for */
    u8 netplay_rollback_mode;        /* 1 rollback, 0 delay-sync */
    i32 netplay_input_delay;         /* frames, 2..20 */
    u8 netplay_input_delay_manual;   /* the user fixed the delay */
    i32 netplay_rollback_window;     /* frames, 2..16 */
    u8 netplay_rollback_window_manual;
    u8 netplay_multitap_analog;   /* host-enforced analog sticks on multitap seats */
    u8 netplay_public_ip_fetched; /* asked once per model */
    char netplay_public_ip[64];   /* "Unavailable" when the table had none */
    char netplay_relay_text[200]; /* the match relay, as the table describes it */
    char netplay_room_chat[256];  /* the room chat's input */
    i32 netplay_room_chat_mark;   /* the last line scrolled to */
    u8 netplay_room_chat_focus;
    /* cartridge extras */
    u8 msu1_patch_offered; /* the MSU-1 patch offer is open */
    u8 msu1_patch_done;    /* taken or declined */
    u8 skip_confirm_pending;
    char patch_status_text[256]; /* result of the last ROM patch operation */
    char patch_detail_text[128]; /* what the ROM patch switch needs first; "" when nothing */
    char patched_rom_sha1[41];
    /* the views: what the launcher's frame reads beyond the records, set by its host */
    char mods_status[256];       /* the last notice or error of a mod operation (the Mods view) */
    /* the mods pages: what survives a frame and a change of view */
    u8 mods_tab;              /* 0 the features, 1 the installed packages */
    i32 mod_selected;         /* the selected package, in the provider's numbering */
    i32 mod_feature_selected; /* the selected feature, in the provider's numbering */
    char mod_search[96];      /* the search field of both tabs */
    const char *boxart_path;     /* null or "": the bundled box art */
    const char *credits_text;    /* null or "": no Credits page */
    u8 game_running;             /* opened over a running game: Play resumes, closing commits */
    u8 motion_supported;         /* gamepad gyros are read */
    u8 assist_tools;             /* the game offers the Assist Tools page */
    u8 offers_nickname;          /* the game offers an online nickname (the identity panel) */
    u8 hide_controller_summary;  /* the Transfer Pak panel stands in for the controller summary */
    u8 save_on_exit_note;        /* the settings view says when changes are saved */
    u8 in_lobby;                 /* the user is in a network-play room */
    /* the Assist Tools page: set by the host, the switch read back after the run */
    const char *assist_description; /* null or "": the stock text */
    u8 assist_controls;             /* the game offers assist (or host shortcut) bindings */
    u8 assist_enabled;
} LauncherModel;

/* [SECTION] Lifecycle and views ------------------------------------------------------------ */

/* Zero-fills model and fills it from the host's records (either may be null); initial_path is the
 * image the host proposes. Returns model. */
LauncherModel *launcher_model_init(LauncherModel *model, const MorvekLauncherCSettings *settings,
                                   const MorvekLauncherCGameInfo *game_info, const char *initial_path);
/* Hands the settings back (settings_out may be null) and remembers a verified image. */
void launcher_model_commit(LauncherModel *model, MorvekLauncherCSettings *settings_out);
void launcher_model_set_view(LauncherModel *model, int view);      /* 0..9 only */
void launcher_model_open_config(LauncherModel *model, int player); /* view 2, player tab 0..7 */
int launcher_model_can_restore_defaults(LauncherModel *model);
void launcher_model_request_restore_defaults(LauncherModel *model);
void launcher_model_restore_defaults(LauncherModel *model);
void launcher_model_cancel_restore_defaults(LauncherModel *model);
int launcher_model_netplay_room_max_players(LauncherModel *model, int for_hosting); /* 2..8 */
int launcher_model_pak_ports(LauncherModel *model);                                 /* 0..4 */
const char *launcher_view_name(int view);                                           /* "?" outside 0..7 */
void launcher_model_password_reload(LauncherModel *model);

/* [SECTION] Game image and discs ----------------------------------------------------------- */

void launcher_model_set_rom(LauncherModel *model, const char *path); /* null or "": no image */
const char *launcher_model_rom_path(LauncherModel *model);
const char *launcher_model_effective_rom_path(LauncherModel *model);
int launcher_model_rom_verified(LauncherModel *model);
int launcher_model_rom_has_fingerprint(LauncherModel *model);
int launcher_model_rom_headline(LauncherModel *model, char *buffer, size_t size);
int launcher_model_rom_report(LauncherModel *model, char *buffer, size_t size);
int launcher_model_disc_count(LauncherModel *model);
int launcher_model_disc_selected(LauncherModel *model);
int launcher_model_disc_number(LauncherModel *model, int i);
const char *launcher_model_disc_label(LauncherModel *model, int i);
const char *launcher_model_disc_path(LauncherModel *model, int i);
const char *launcher_model_disc_suggested_name(LauncherModel *model, int i);
int launcher_model_disc_ready(LauncherModel *model, int i);
int launcher_model_discs_ready_count(LauncherModel *model);
void launcher_model_select_disc(LauncherModel *model, int i);
void launcher_model_set_disc_path(LauncherModel *model, int i, const char *path);
int launcher_model_autofill_sibling_discs(LauncherModel *model); /* slots filled */

/* [SECTION] Settings accessors ----------------------------------------------------------- */

/* Guards are the game's offers: an operation whose offer is missing changes nothing. */
int launcher_model_cycle_scale(LauncherModel *model);
void launcher_model_set_scale(LauncherModel *model, int v);
const char *launcher_model_scale_label(LauncherModel *model);
int launcher_model_cycle_fullscreen(LauncherModel *model);
int launcher_model_toggle_fullscreen(LauncherModel *model);
void launcher_model_set_fullscreen(LauncherModel *model, int v);
const char *launcher_model_fullscreen_label(LauncherModel *model);
void launcher_model_toggle_filter(LauncherModel *model);
void launcher_model_cycle_scaling_filter(LauncherModel *model);
const char *launcher_model_scaling_filter_label(LauncherModel *model);
void launcher_model_toggle_affine_filter(LauncherModel *model);
void launcher_model_toggle_frame_blend(LauncherModel *model);
void launcher_model_set_run_ahead(LauncherModel *model, int v);
void launcher_model_toggle_widescreen(LauncherModel *model);
void launcher_model_toggle_adaptive_view(LauncherModel *model);
void launcher_model_cycle_view_mode(LauncherModel *model);
const char *launcher_model_view_mode_label(LauncherModel *model);
int launcher_model_aspect_offered(LauncherModel *model, int type);
void launcher_model_cycle_aspect(LauncherModel *model);
const char *launcher_model_aspect_label(LauncherModel *model);
void launcher_model_cycle_display_layout(LauncherModel *model);
const char *launcher_model_display_layout_label(LauncherModel *model);
void launcher_model_ws_cells_delta(LauncherModel *model, int delta);
const char *launcher_model_ws_cells_label(LauncherModel *model);
int launcher_model_cycle_freq(LauncherModel *model);
const char *launcher_model_freq_label(LauncherModel *model);
void launcher_model_volume_delta(LauncherModel *model, int delta);
int launcher_model_cycle_window_size(LauncherModel *model);
const char *launcher_model_window_size_label(LauncherModel *model);
int launcher_model_renderer_count(LauncherModel *model);
int launcher_model_renderer_offered(LauncherModel *model);
void launcher_model_set_renderer(LauncherModel *model, int i);
void launcher_model_set_renderer_id(LauncherModel *model, const char *id);
void launcher_model_toggle_renderer(LauncherModel *model);
const char *launcher_model_renderer_label_at(LauncherModel *model, int i);
const char *launcher_model_renderer_label(LauncherModel *model);
const char *launcher_model_renderer_id(LauncherModel *model);
const char *launcher_model_renderer_note(LauncherModel *model);
int launcher_model_cycle_supersampling(LauncherModel *model);
const char *launcher_model_supersampling_label(LauncherModel *model);
void launcher_model_cycle_aa(LauncherModel *model);
const char *launcher_model_aa_label(LauncherModel *model);
int launcher_model_internal_resolution_offered(LauncherModel *model);
int launcher_model_internal_resolution_count(LauncherModel *model);
const char *launcher_model_internal_resolution_label_at(LauncherModel *model, int i);
int launcher_model_internal_resolution_index(LauncherModel *model);
const char *launcher_model_internal_resolution_label(LauncherModel *model);
void launcher_model_set_internal_resolution(LauncherModel *model, int i);
const char *launcher_model_internal_resolution_note(LauncherModel *model);
void launcher_model_apply_internal_resolution_settings(LauncherModel *model);
int launcher_model_normalize_texture_filter(LauncherModel *model, int value);
int launcher_model_toggle_texture_filter(LauncherModel *model);
const char *launcher_model_texture_filter_label(LauncherModel *model);
void launcher_model_cycle_fmv_filter(LauncherModel *model);
const char *launcher_model_fmv_filter_label(LauncherModel *model);
void launcher_model_set_shader_path(LauncherModel *model, const char *path);
void launcher_model_clear_shader_path(LauncherModel *model);
int launcher_model_screen_kind_count(LauncherModel *model);
int launcher_model_cycle_screen_kind(LauncherModel *model);
void launcher_model_set_screen_kind(LauncherModel *model, int v);
const char *launcher_model_screen_kind_name(LauncherModel *model, int i);
const char *launcher_model_screen_kind_label(LauncherModel *model);
void launcher_model_toggle_scanlines(LauncherModel *model);
void launcher_model_set_scanline_strength_pct(LauncherModel *model, int v);
int launcher_model_scanline_strength_pct(LauncherModel *model);
int launcher_model_toggle_frame_interp(LauncherModel *model);
int launcher_model_cycle_interp_fps(LauncherModel *model);
const char *launcher_model_interp_fps_label(LauncherModel *model);
void launcher_model_toggle_spu_hq(LauncherModel *model);
void launcher_model_toggle_rewind_enabled(LauncherModel *model);
void launcher_model_cycle_rewind_depth(LauncherModel *model);
const char *launcher_model_rewind_depth_label(LauncherModel *model);
void launcher_model_cycle_rewind_interval(LauncherModel *model);
const char *launcher_model_rewind_interval_label(LauncherModel *model);
void launcher_model_cycle_vsync(LauncherModel *model);
void launcher_model_set_vsync(LauncherModel *model, int v);
void launcher_model_toggle_vsync(LauncherModel *model);
const char *launcher_model_vsync_label(LauncherModel *model);
const char *launcher_model_vsync_forced_off_by(LauncherModel *model);
int launcher_model_toggle_skip_fmv(LauncherModel *model);
int launcher_model_toggle_turbo_loads(LauncherModel *model);
void launcher_model_cycle_language(LauncherModel *model);
const char *launcher_model_language_label(LauncherModel *model);
int launcher_model_cycle_deadzone_pct(LauncherModel *model);
const char *launcher_model_deadzone_pct_label(LauncherModel *model);
int launcher_model_render_pipeline_offered(LauncherModel *model);
int launcher_model_render_pipeline_children_enabled(LauncherModel *model);
void launcher_model_set_audio_device(LauncherModel *model, const char *name);
const char *launcher_model_audio_device_label(LauncherModel *model);
int launcher_model_each_cycle_label(LauncherModel *model, void (*cycle)(LauncherModel *),
                                    const char *(*label)(LauncherModel *), void (*out)(const char *, void *),
                                    void *user); /* distinct labels, at most 64 */
void launcher_model_apply_renderer_settings(LauncherModel *model);

/* [SECTION] Memory cards, multitap, paks and players -------------------------------------- */

int launcher_model_memcard_blocks_used(LauncherModel *model, int slot); /* bit i: block i + 1 */
void launcher_model_set_memcard_path(LauncherModel *model, int slot, const char *path);
void launcher_model_toggle_memcard(LauncherModel *model, int slot);               /* 1 on, -1 off */
int launcher_model_new_memcard(LauncherModel *model, int slot, const char *path); /* 0 written */
int launcher_model_multitap_available(LauncherModel *model);
int launcher_model_multitap_enabled(LauncherModel *model);
void launcher_model_toggle_multitap(LauncherModel *model);
int launcher_model_multitap_analog_available(LauncherModel *model);
int launcher_model_multitap_analog_enabled(LauncherModel *model);
void launcher_model_toggle_multitap_analog(LauncherModel *model);
int launcher_model_visible_player_count(LauncherModel *model);
int launcher_model_tpak_enabled(LauncherModel *model, int port);
void launcher_model_toggle_tpak(LauncherModel *model, int port);
void launcher_model_set_tpak_rom(LauncherModel *model, int port, const char *path);
void launcher_model_set_tpak_save(LauncherModel *model, int port, const char *path);
void launcher_model_clear_tpak(LauncherModel *model, int port);
int launcher_model_virtual_stylus_available(LauncherModel *model);
int launcher_model_virtual_stylus_enabled(LauncherModel *model);
void launcher_model_toggle_virtual_stylus(LauncherModel *model);

/* [SECTION] BIOS choice ------------------------------------------------------------------ */

void launcher_model_refresh_bios_status(LauncherModel *model);
int launcher_model_bios_applies(LauncherModel *model);
int launcher_model_bios_missing(LauncherModel *model);
void launcher_model_set_bios_path(LauncherModel *model, const char *path);     /* "" or null: OpenBIOS */
void launcher_model_request_bios_path(LauncherModel *model, const char *path); /* checked first */
void launcher_model_bios_confirm_accept(LauncherModel *model);
void launcher_model_bios_confirm_cancel(LauncherModel *model);
int launcher_model_bios_blocks_play(LauncherModel *model);
void launcher_model_bios_play_prompt(LauncherModel *model);
void launcher_model_bios_play_use_openbios(LauncherModel *model);
void launcher_model_bios_play_generate(LauncherModel *model);
void launcher_model_bios_play_cancel(LauncherModel *model);
int launcher_model_setup_media_confirm_only(LauncherModel *model);
int launcher_model_setup_needs_bios_regen(LauncherModel *model);
int launcher_model_bios_prepare_available(LauncherModel *model);
const char *launcher_model_bios_prepare_title(LauncherModel *model);
const char *launcher_model_bios_prepare_note(LauncherModel *model);
const char *launcher_model_bios_prepare_button(LauncherModel *model);
const char *launcher_model_setup_bios_regen_blocker(LauncherModel *model); /* null: nothing blocks */
int launcher_model_can_start_bios_regen(LauncherModel *model);
void launcher_model_setup_start_bios_regen(LauncherModel *model);
void launcher_model_begin_bios_prepare(LauncherModel *model);

/* [SECTION] Set-up jobs -------------------------------------------------------------------- */

/* One job runs at a time, on a worker thread; the front end polls once per frame. */
void launcher_model_start_prepare_disc(LauncherModel *model, const char *path);
void launcher_model_start_rebuild(LauncherModel *model);
void launcher_model_begin_rebuild_locked(LauncherModel *model);
void launcher_model_request_pgo_optimize(LauncherModel *model);
void launcher_model_pgo_confirm_cancel(LauncherModel *model);
void launcher_model_pgo_confirm_accept(LauncherModel *model);
void launcher_model_request_fmv_timing_optimize(LauncherModel *model);
void launcher_model_fmv_timing_confirm_cancel(LauncherModel *model);
void launcher_model_fmv_timing_confirm_accept(LauncherModel *model);
void launcher_model_start_ensure_toolchain(LauncherModel *model);
void launcher_model_skip_toolchain_update(LauncherModel *model);
void launcher_model_poll_prepare_disc(LauncherModel *model);
int launcher_model_can_advance_toolchain(LauncherModel *model);
int launcher_model_can_finish_setup(LauncherModel *model);
void launcher_model_finish_setup(LauncherModel *model);
int launcher_model_can_open_mods(LauncherModel *model);
int launcher_model_can_launch(LauncherModel *model);
int launcher_model_netplay_disc_ok(LauncherModel *model);

/* [SECTION] Player sources and binding capture --------------------------------------------- */

/* Players are 0-based and clamped to 0..7. Sources: 0 none, 1 keyboard, 2 gamepad. */
void launcher_model_set_source(LauncherModel *model, int player, int kind, int device_id, const char *name,
                               const char *guid);
int launcher_model_cycle_player_src(LauncherModel *model, int player); /* the clamped player */
void launcher_model_set_mouse_source(LauncherModel *model, int on);
void launcher_model_set_mouse_sensitivity(LauncherModel *model, float value); /* 0.01..0.5 */
void launcher_model_toggle_mouse_invert_x(LauncherModel *model);
void launcher_model_toggle_mouse_invert_y(LauncherModel *model);
void launcher_model_set_mouse_bind(LauncherModel *model, int mouse_button, int pad_button); /* <0: none */
void launcher_model_set_gyro_sensitivity(LauncherModel *model, float value);                /* 0.25..4 */
int launcher_model_deadzone_delta(LauncherModel *model, int player, int delta); /* the new 0..100 */
void launcher_model_set_deadzone(LauncherModel *model, int player, int value);
void launcher_model_set_pad_mode(LauncherModel *model, int player, int mode);
int launcher_model_active_button_count(LauncherModel *model, int player); /* 0..24 */
const char *launcher_model_player_src_label(LauncherModel *model, int player);

/* Captures: each begin ends the other kinds; a capture stays active after its input is stored
 * until it is cancelled or Map All moves on. The begin operations return the profile's limit. */
int launcher_model_begin_capture(LauncherModel *model, int button);
int launcher_model_begin_capture_slot(LauncherModel *model, int button, int slot);
int launcher_model_begin_pad_capture(LauncherModel *model, int button);
void launcher_model_begin_assist_capture(LauncherModel *model, int tool, int pad);
void launcher_model_set_captured_key(LauncherModel *model, int code);
void launcher_model_set_captured_pad(LauncherModel *model, int code);
int launcher_model_assist_pad_button_capture_binding(LauncherModel *model, int tool, int button);
void launcher_model_cancel_capture(LauncherModel *model);
void launcher_model_begin_map_all(LauncherModel *model); /* PlayStation only */
void launcher_model_map_all_advance(LauncherModel *model);
void launcher_model_begin_hk_capture(LauncherModel *model, int hotkey);
void launcher_model_cancel_hk_capture(LauncherModel *model);
void launcher_model_begin_camera_capture(LauncherModel *model, int action);
void launcher_model_cancel_camera_capture(LauncherModel *model);
void launcher_model_reset_player_bindings(LauncherModel *model, int player);
void launcher_model_reset_assist_bindings(LauncherModel *model);
const char *launcher_button_name(int index); /* "?" outside 0..11 */
const char *launcher_hotkey_name(int index); /* "?" outside 0..17 */
/* The PlayStation order in which Map All visits the buttons. */
extern const int kPsxGamepadBindOrder[24];

/* [SECTION] Cartridge extras --------------------------------------------------------------- */

/* Battery save: the old save is first copied to "<save>.bak"; importing the save onto itself is
 * refused, and clearing removes the save only once the backup reads back the same. */
void launcher_model_import_sram(LauncherModel *model, const char *path);
void launcher_model_clear_sram(LauncherModel *model);
/* Twelve digits 1..8 (blanks, tabs, "-" and line ends skipped), stored in the save's check-summed
 * block or the one-line password file, then reloaded; anything else writes nothing. */
void launcher_model_password_commit(LauncherModel *model, const char *text);
void launcher_model_toggle_msu1(LauncherModel *model);
void launcher_model_set_msu1_dir(LauncherModel *model, const char *dir);
/* Writes the MSU-1 patched copy beside the ROM ("name.msu1.sfc") and selects it. */
void launcher_model_apply_msu1_patch(LauncherModel *model);
void launcher_model_skip_msu1_patch(LauncherModel *model);
void launcher_model_set_solar_zip(LauncherModel *model, const char *text);     /* trimmed, 15 */
void launcher_model_set_solar_country(LauncherModel *model, const char *text); /* trimmed, 7 */
void launcher_model_set_solar_source(LauncherModel *model, int value);         /* 0 live, 1 manual */
void launcher_model_set_solar_manual_step(LauncherModel *model, int step);     /* 0..8 */
void launcher_model_set_solar_full_sun(LauncherModel *model, int value);       /* 300..1200 W/m2 */
void launcher_model_toggle_integer_scale(LauncherModel *model);
void launcher_model_toggle_hdpack(LauncherModel *model);
void launcher_model_set_hdpack_dir(LauncherModel *model, const char *dir);
void launcher_model_toggle_zapper_mouse(LauncherModel *model);
void launcher_model_toggle_zapper_crosshair(LauncherModel *model);
void launcher_model_set_rom_patch(LauncherModel *model, const char *path);
void launcher_model_clear_rom_patch(LauncherModel *model);
void launcher_model_toggle_rom_patch(LauncherModel *model); /* needs a patch path */
/* Before play: patches a verified ROM into the cache folder; 1 when play may go on, 0 with
 * patch_status_text saying why not. */
int launcher_model_prepare_rom_patch(LauncherModel *model);
void launcher_model_request_skip_toggle(LauncherModel *model); /* on asks first, off at once */
void launcher_model_skip_confirm(LauncherModel *model);
void launcher_model_skip_cancel(LauncherModel *model);
/* The message of a network-play relay error code; null for null, "" and unknown codes. */
const char *launcher_model_relay_error_text(const char *code, int no_connection);

/* Internal pieces of the extras. */
void lm_media_extras_init(LauncherModel *model);    /* at initialisation: opens the MSU-1 offer */
int lm_copy_file(const char *from, const char *to); /* 1 copied whole (durably), 0 failed */
/* "folder/name.msu1.ext" (or "name.msu1" without a dot) in 600 bytes; 0 when it does not fit. */
int lm_msu1_target_path(const char *rom_path, char out[600]);
/* A whole file (at most 1 GiB) in a malloc'd buffer (one byte for an empty file); 1, or 0 with
 * nothing returned. */
int lm_read_whole_file(const char *path, uint8_t **out_buffer, size_t *out_length);
const char *lm_path_extension(const char *path); /* the name's extension under 13 characters, else ".rom" */

/* [SECTION] Internal pieces shared with tests ---------------------------------------------- */

/* launcher_model_init over an already-read game view (view null: no game info). */
LauncherModel *lm_model_init_view(LauncherModel *model, const MorvekLauncherCSettings *settings,
                                  const LauncherGameInfoView *view, const char *initial_path);
/* Identifies a cartridge image from its bytes into the model's image fields. */
void lm_identify_rom(LauncherModel *model, const u8 *data, size_t size);
void lm_rom_requirement(LauncherModel *model, char out[640]);
size_t lm_appendf(char *buffer, size_t size, const char *format, ...) __attribute__((format(printf, 3, 4)));
int lm_load_cached_rom_path(const LauncherGameInfoView *game, const char *proposed, char out[1024]);
int lm_try_cached_rom_name(const char *name, char out[1024]);
int lm_cache_candidate_path(const char *folder, const char *name, char *out, size_t size);
int lm_write_sidecar_in_dir(const char *folder, const char *name, const char *text);
void lm_persist_setup_sidecars(LauncherModel *model);
void lm_bios_kick_generate(LauncherModel *model);
void lm_bios_revert_uncommitted(LauncherModel *model);
/* Called just before a job's worker thread starts; it may throw std::system_error. */
void lm_set_thread_start_fault_for_test(void (*fault)(void));
/* Where sidecars "beside the executable" go (null: the real folder; "": nowhere). */
void lm_set_exe_dir_for_test(const char *dir);

PSX_EXTERN_C_END

#endif
