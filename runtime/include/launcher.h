/* The launcher's C interface: the fixed-layout records the host fills and reads back around the
 * launcher window, and the callbacks through which the window asks the host to check and prepare
 * discs, BIOS images and memory cards. The records cross a module boundary, so every offset and
 * width is fixed; a field not named stays zero. Integers are 32-bit little-endian, text is UTF-8.
 *
 * Index
 *   [SECTION] Check records
 *   [SECTION] Settings and network-play launch records
 *   [SECTION] Mod provider records and table
 *   [SECTION] Game record
 *   [SECTION] Host callbacks and helpers
 */
#ifndef PSX_LAUNCHER_H
#define PSX_LAUNCHER_H

#include "psx_types.h"

PSX_EXTERN_C_BEGIN

/* [SECTION] Check records ------------------------------------------------------------------ */

/* What a disc check found (276 bytes). */
typedef struct MorvekLauncherCDiscVerify {
    char serial[16];
    char region[8];
    i32 iso;
    i32 verdict;        /* 1 good, 2 right game but another dump, 3 wrong or unreadable */
    i32 verdict_detail;
    i32 checked;
    char title_text[65];
    char detail_text[163];
    i32 reserved;
    i32 handoff;        /* the regional selector takes this disc */
} MorvekLauncherCDiscVerify;

/* What a BIOS check found (176 bytes). */
typedef struct MorvekLauncherCBiosVerify {
    i32 ok;
    i32 crc_mismatch;
    char message[160];
    i32 can_prepare;
    i32 uses_openbios;
} MorvekLauncherCBiosVerify;

/* One memory card as the window shows it (24 bytes). */
typedef struct MorvekLauncherCMemcard {
    i32 formatted;
    i32 blocks_used;
    u8 block_used[15]; /* 1 per directory block in use */
    u8 reserved_23[1];
} MorvekLauncherCMemcard;

/* One disc of a multi-disc game (24 bytes). */
typedef struct MorvekLauncherCDisc {
    i32 number; /* 1-based; <= 0: position + 1 */
    u8 reserved_4[4];
    const char * label; /* null: "Disc %d" */
    const char * path;
} MorvekLauncherCDisc;

/* [SECTION] Settings and network-play launch records --------------------------------------- */

/* A network-play session the window asks for (248 bytes). */
typedef struct MorvekLauncherCNetplayLaunch {
    i32 enabled;
    i32 slot;
    i32 input_player;
    char bind[64];
    char peer[64];
    u32 session_id;
    i32 input_delay;
    i32 prediction;
    u8 reserved_152[8];
    i32 seat_mask;
    u8 reserved_164[4];
    i32 force_turn;
    i32 mode; /* non-zero: rollback */
    u8 reserved_176[12];
    i32 guest_memcard;
    i32 host_spectates; /* non-zero: two slots */
    u8 reserved_196[44];
    i32 ice_hub;
    u8 reserved_244[4];
} MorvekLauncherCNetplayLaunch;

/* The window's settings (11,188 bytes): filled before the window opens, read back after it. */
typedef struct MorvekLauncherCSettings {
    i32 output_method; /* 2 */
    i32 window_scale;
    i32 fullscreen;
    i32 ignore_aspect_ratio;
    i32 linear_filtering;
    i32 widescreen;
    i32 widescreen_alt; /* not read back */
    i32 enable_audio;
    i32 audio_freq;
    i32 volume; /* 0..100 */
    i32 source_p1; /* 0 none, 1 keyboard, 2 gamepad */
    i32 source_p2;
    u8 reserved_48[24];
    i32 deadzone; /* percent */
    i32 deadzone_p2;
    u8 reserved_80[24];
    i32 skip_launcher;
    i32 msu1_enabled;
    char msu1_dir[512];
    i32 controller_mode;
    u8 reserved_628[28];
    i32 display_aspect; /* 0 4:3, 1 16:9, 2 21:9 */
    i32 window_width;
    i32 renderer_index; /* 0 software, 1 OpenGL, 2 Vulkan */
    i32 resolution_preset;
    u8 reserved_672[12];
    i32 frame_interpolation;
    i32 frame_interpolation_fps;
    i32 setup_window_flag;
    i32 skip_fmv;
    i32 turbo_loads;
    i32 language_index;
    char bios_path[512];
    char memcard1_path[512];
    char memcard2_path[512];
    i32 memcard1_inserted; /* 1 inserted, -1 removed */
    i32 memcard2_inserted;
    u8 reserved_2252[4796];
    char player_name[64];
    MorvekLauncherCNetplayLaunch netplay_launch;
    char guid_p1[40];
    char guid_p2[40];
    u8 reserved_7440[300];
    i32 controller_option;
    i32 multitap_analog;
    u8 reserved_7748[1540];
    i32 fast_forward_tenths;
    u8 reserved_9292[32];
    i32 pad_hotkey_rewind;
    i32 pad_hotkey_save_state_menu;
    i32 pad_hotkey_fast_forward;
    i32 pad_hotkey_fast_forward_toggle;
    u8 reserved_9340[16];
    i32 rewind_depth;
    i32 rewind_interval;
    u8 reserved_9364[64];
    char shader[512];
    u8 reserved_9940[4];
    i32 vsync; /* 1 on, 2 off, 3 adaptive */
    u8 reserved_9948[1080];
    i32 rewind_enabled;
    i32 selected_disc; /* 1-based */
    u8 reserved_11036[4];
    i32 frame_blend;
    i32 run_ahead;
    char renderer[64];
    i32 multitap_analog_result;
    u8 reserved_11116[52];
    i32 render_thread;
    i32 present_thread;
    i32 frame_generation;
    i32 fast_forward_toggle_mode;
    i32 freeze_heartbeat;
} MorvekLauncherCSettings;

/* [SECTION] Mod provider records and table ------------------------------------------------ */

/* The records a mod provider fills on request: plain C with no pointers, so a record stays valid
 * after the call. The provider clears the whole record first; a text longer than its field keeps
 * its first size - 1 bytes and is always terminated. */

/* One author link (320 bytes). */
typedef struct MorvekLauncherCModAuthorLink {
    char name[64];
    char url[256];
} MorvekLauncherCModAuthorLink;

/* One package at its selected version (4,148 bytes). */
typedef struct MorvekLauncherCModPackage {
    char id[96];
    char version[32];
    char name[128];
    char author[96];
    MorvekLauncherCModAuthorLink author_links[8];
    i32 author_link_count;
    char description[512];
    char license[64];
    char source_name[128];
    char source_url[256];
    char notice[256];
    i32 enabled; /* a feature of the selected version is enabled */
    i32 option_count;
    i32 removable; /* installed, not bundled, and nothing of it in use */
    i32 notice_flag;
} MorvekLauncherCModPackage;

/* One installed version of a package (40 bytes). */
typedef struct MorvekLauncherCModVersion {
    char version[32];
    i32 selected;
    i32 removable;
} MorvekLauncherCModVersion;

/* One option of a package or feature (1,128 bytes). */
typedef struct MorvekLauncherCModOption {
    char id[96];
    char label[128];
    char description[512];
    char group[96];
    char value[128];
    char default_value[128];
    i32 type; /* 0 boolean, 1 choice, 2 integer, 3 free text */
    i64 min;
    i64 max;
    i64 step;
    i32 choice_count;
    i32 disabled; /* the option's disabling boolean is "true" */
} MorvekLauncherCModOption;

/* One choice of a choice option (256 bytes). */
typedef struct MorvekLauncherCModChoice {
    char value[128];
    char label[128];
} MorvekLauncherCModChoice;

/* One feature of a package's selected version (4,420 bytes). */
typedef struct MorvekLauncherCModFeature {
    char id[96];
    char package_id[96];
    char package_version[32];
    char package_name[128];
    char name[128];
    char author[96];
    MorvekLauncherCModAuthorLink author_links[8];
    i32 author_link_count;
    char description[512];
    char source_name[128];
    char source_url[256];
    char group[96];
    char diagnostic[256]; /* the first diagnostic of the last resolution about it */
    i32 enabled;
    i32 option_count;
    i32 has_diagnostic;
    i32 camera;
    i32 hidden;
    i32 channel; /* 0 stable, 1 experimental, 2 developer */
    i32 quick;
    i32 vsync_off;
} MorvekLauncherCModFeature;

/* One resolution diagnostic about a feature (900 bytes). */
typedef struct MorvekLauncherCModDiagnostic {
    u32 severity;
    char resource[192];
    char message[512];
    char related_package[96];
    char related_feature[96];
} MorvekLauncherCModDiagnostic;

/* One user-supplied file or folder of a feature (2,344 bytes). */
typedef struct MorvekLauncherCModResource {
    char id[96];
    char label[128];
    char description[512];
    char path[1024];
    char status[256];
    char file_patterns[128]; /* comma-separated, for the file dialog */
    char file_description[128];
    i32 required;
    i32 ready;
    char format[64]; /* "file", "folder" or "directory" */
} MorvekLauncherCModResource;

/* The mod provider table (34 pointer-size words): the first argument of every entry is context.
 * Ids, versions, values and paths are caller-owned UTF-8 read only during the call. Results are
 * 0 for failure or nothing found, 1 for success, or the count. A null entry offers nothing. */
typedef struct MorvekLauncherCModProvider {
    void *context;
    int (*package_count)(void *ctx);
    int (*package_get)(void *ctx, int index, MorvekLauncherCModPackage *out);
    int (*option_get)(void *ctx, const char *package_id, int index, MorvekLauncherCModOption *out);
    int (*choice_get)(void *ctx, const char *package_id, const char *option_id, int index,
                      MorvekLauncherCModChoice *out);
    int (*version_count)(void *ctx, const char *package_id);
    int (*version_get)(void *ctx, const char *package_id, int index, MorvekLauncherCModVersion *out);
    int (*install)(void *ctx, const char *archive_path);
    int (*remove)(void *ctx, const char *package_id, const char *version);
    int (*enable)(void *ctx, const char *package_id, int enabled);
    int (*select)(void *ctx, const char *package_id, const char *version);
    int (*set_option)(void *ctx, const char *package_id, const char *option_id, const char *value);
    int (*commit)(void *ctx, const char *disc_path);
    const char *(*error)(void *ctx);
    int (*feature_count)(void *ctx);
    int (*feature_get)(void *ctx, int index, MorvekLauncherCModFeature *out);
    int (*feature_option_get)(void *ctx, const char *package_id, const char *feature_id, int index,
                              MorvekLauncherCModOption *out);
    int (*feature_choice_get)(void *ctx, const char *package_id, const char *feature_id,
                              const char *option_id, int index, MorvekLauncherCModChoice *out);
    int (*feature_enable)(void *ctx, const char *package_id, const char *feature_id, int enabled);
    int (*feature_set_option)(void *ctx, const char *package_id, const char *feature_id,
                              const char *option_id, const char *value);
    int (*diagnostic_count)(void *ctx, const char *package_id, const char *feature_id);
    int (*diagnostic_get)(void *ctx, const char *package_id, const char *feature_id, int index,
                          MorvekLauncherCModDiagnostic *out);
    const char *package_extension; /* null: ".zidura" */
    const char *package_file_type;
    int (*commit_netplay)(void *ctx, const char *disc_path);
    int (*feature_resource_count)(void *ctx, const char *package_id, const char *feature_id);
    int (*feature_resource_get)(void *ctx, const char *package_id, const char *feature_id, int index,
                                MorvekLauncherCModResource *out);
    int (*feature_resource_set_path)(void *ctx, const char *package_id, const char *feature_id,
                                     const char *resource_id, const char *path);
    int (*load_failure_count)(void *ctx);
    int (*load_failure_get)(void *ctx, int index, MorvekLauncherCModDiagnostic *out);
    u32 hide_hidden;     /* non-zero: features marked hidden are not shown */
    u32 prepare_enabled; /* non-zero with prepare and prepare_key: the launcher prepares in the background */
    int (*prepare)(void *ctx, const char *disc_path); /* 0 or 1 under way or done, else failure */
    u64 (*prepare_key)(void *ctx);                    /* changes whenever the selection changes */
    int (*feature_set_quick)(void *ctx, const char *package_id, const char *feature_id, int quick);
} MorvekLauncherCModProvider;

/* [SECTION] Game record -------------------------------------------------------------------- */

typedef void (*MorvekLauncherCProgressFn)(void *user, float fraction, const char *text);
typedef int (*MorvekLauncherCDiscVerifyFn)(const char *path, MorvekLauncherCDiscVerify *out);
typedef int (*MorvekLauncherCMemcardInspectFn)(const char *path, MorvekLauncherCMemcard *out);
typedef int (*MorvekLauncherCBiosVerifyFn)(const char *path, MorvekLauncherCBiosVerify *out);
typedef int (*MorvekLauncherCDiscPrepareFn)(const char *source, char *out, size_t out_size, char *err,
                                            size_t err_size);
typedef int (*MorvekLauncherCBiosPrepareFn)(const char *path, char *err, size_t err_size,
                                            MorvekLauncherCProgressFn progress, void *user);

/* A room as the lobby list gives it (240 bytes): id "lan:<host>:<port>" for LAN rooms. */
typedef struct MorvekLauncherCNetplayRoom {
    char id[64];
    char name[96];
    char country[4];
    i32 players;
    i32 latency_ms; /* negative: unknown */
    i32 kind;       /* 1: two-console link */
    i32 spectators_allowed;
    i32 spectators_max;
    i32 spectators;
    i32 latency_estimated;
    u8 reserved_192[32];
    i32 max_players;
    i32 locked; /* a password is set */
    u8 reserved_232[8];
} MorvekLauncherCNetplayRoom;

/* A player on the lobby server (272 bytes). */
typedef struct MorvekLauncherCNetplayPlayer {
    char name[64];
    char account[40];
    char country[4];
    i32 in_lobby;
    i32 hosting;
    char room_name[96];
    i32 is_self;
    u8 reserved_216[56];
} MorvekLauncherCNetplayPlayer;

/* One chat line (412 bytes). */
typedef struct MorvekLauncherCNetplayChatLine {
    char name[64];
    char message_id[40];
    char account[40];
    char text[256];
    i32 mine;
    i32 system;
    i32 sequence;
} MorvekLauncherCNetplayChatLine;

/* A room member as the seat tables read it (424 bytes). Flags are non-zero for yes. */
typedef struct MorvekLauncherCNetplayMember {
    i32 slot; /* global: seats 0..7, spectators from the room's spectator base */
    char name[64];
    char account[40];
    i32 ready;
    i32 host;
    i32 latency_ms; /* negative: unknown */
    i32 is_self;
    i32 bios_reported;
    i32 has_scph1001;
    i32 open_bios;
    i32 spectator;
    i32 memcard_capable; /* the member's launcher can bring a memory card */
    i32 has_memcard;     /* a slot-1 card */
    i32 offers_memcard;
    char country[4]; /* two letters */
    i32 mods_reported;
    i32 mods_missing;
    i32 files_missing;
    char files[256]; /* "package/feature" entries joined by ";" */
} MorvekLauncherCNetplayMember;

/* One mod of the room's plan (684 bytes). */
typedef struct MorvekLauncherCNetplayModPlanEntry {
    char package_id[96];
    char version[32];
    char name[64];
    i32 installed;
    char status[96];
    i32 builtin;
    i32 reserved_296;
    char host_runs[192];   /* what the host runs for it, one line each */
    char feature_ids[192]; /* comma-separated */
} MorvekLauncherCNetplayModPlanEntry;

/* An automatch queue (292 bytes) and a match offer (232 bytes). */
typedef struct MorvekLauncherCNetplayQueue {
    char name[64];
    char label[64];
    char description[128];
    char release[36];
} MorvekLauncherCNetplayQueue;
typedef struct MorvekLauncherCNetplayOffer {
    char opponent[64];
    char handle[64];
    char country[4];
    char queue[64];
    i32 latency_ms; /* negative: unknown */
    i32 seconds_left;
    u8 reserved_204[28];
} MorvekLauncherCNetplayOffer;

/* What a launcher asks of a host's network play; the user word comes first and is handed to every
 * entry. A null entry is not asked. */
typedef struct MorvekLauncherCNetplayCallbacks {
    void *user;
    int (*nickname)(void *user, char *out, size_t size);   /* the local player's name; 0: none */
    const char *(*text)(void *user);                        /* a line for the netplay page; null: none */
    int (*room_size)(void *user, int for_hosting);          /* the room's player limit; < 2: the game's */
    int (*room_check)(void *user, int limit);               /* < 0 no answer, else the room flag */
    /* lobby server and identity */
    const char *(*lobby_url)(void *user);
    void (*set_lobby_url)(void *user, const char *url);
    void (*connect)(void *user);                            /* begin connecting and listing */
    int (*is_connected)(void *user);
    int (*busy)(void *user);                                /* a connection attempt runs */
    void (*pump)(void *user);                               /* every frame on the network-play views */
    void (*set_player_name)(void *user, const char *name);
    int (*name_refused)(void *user, const char *name);      /* non-zero: refused */
    int (*sign_in_offered)(void *user);
    int (*start_sign_in)(void *user);                       /* non-zero: could not start */
    int (*sign_in_state)(void *user);                       /* 0 none, 1 waiting, 2 signed in, 3 failed */
    const char *(*signed_in_name)(void *user);
    const char *(*signed_in_handle)(void *user);
    const char *(*sign_in_error)(void *user);
    void (*sign_out)(void *user);
    int (*display_name_refused)(void *user, const char *name);
    void (*set_browse_mode)(void *user, int mode);          /* 1 LAN, 2 online */
    void (*settings_loaded)(void *user, int on);            /* once with 1 after the settings file */
    void (*settings_applied)(void *user, int on);           /* once with 1 after the settings file */
    /* lobby list and rooms; records: room 240 bytes, local address 128 (address 64, label 64) */
    void (*request_lobby_refresh)(void *user);
    int (*lobby_count)(void *user);
    int (*lobby_get)(void *user, int index, void *room_240);               /* non-zero: filled */
    int (*primary_local_address)(void *user, char *out, size_t size);     /* 64 bytes */
    int (*public_ip)(void *user, char *out, size_t size);                 /* 64 bytes */
    int (*local_address_get)(void *user, int index, void *address_128);   /* index 0..7 */
    int (*create_room)(void *user, const char *name, const char *endpoint, const char *password,
                       const MorvekLauncherCSettings *settings, int lan_only, int max_players); /* -4 port busy */
    int (*join)(void *user, const void *room_240, const char *password, const char *bind); /* -2, -3 */
    int (*join_address)(void *user, const char *lan_endpoint, const char *password, const char *bind);
    void (*leave_room)(void *user);
    int (*in_room)(void *user);
    int (*is_host)(void *user);
    /* members and seats; member record 424 bytes */
    int (*member_count)(void *user);
    int (*member_get)(void *user, int index, void *member_424);
    int (*move_member)(void *user, int from_slot, int to_slot);
    int (*move_self)(void *user, int to_slot);
    void (*kick)(void *user, int slot);
    int (*ask_swap)(void *user, int slot);
    int (*incoming_swap)(void *user, char *name_64, int *from_slot);
    void (*answer_swap)(void *user, int accept);
    int (*outgoing_swap_state)(void *user);                 /* -1 refused, 1 waiting, 2 accepted */
    void (*clear_outgoing_swap)(void *user);
    int (*room_allows_spectators)(void *user);
    int (*spectators_allowed)(void *user);
    void (*set_spectators_allowed)(void *user, int on);
    int (*spectator_seat_count)(void *user);
    int (*spectator_slot_base)(void *user);
    int (*host_may_spectate)(void *user);
    void (*set_memcard_offer)(void *user, int available, int offer);
    int (*guest_memcards_allowed)(void *user);
    void (*set_guest_memcards_allowed)(void *user, int on);
    /* match settings and start */
    int (*input_delay)(void *user);
    void (*set_input_delay)(void *user, int frames);
    int (*rollback_mode)(void *user);
    void (*set_rollback_mode)(void *user, int on);
    int (*rollback_window)(void *user);
    void (*set_rollback_window)(void *user, int frames);
    int (*set_max_players)(void *user, int n);
    int (*lobby_kinds_offered)(void *user);
    int (*lobby_kind)(void *user);                          /* 0 standard, 1 two-console link */
    void (*set_lobby_kind)(void *user, int kind);
    int (*multitap_analog)(void *user);
    void (*set_multitap_analog)(void *user, int on);
    void (*set_pre_start)(void *user, int on);
    int (*pre_start)(void *user);
    int (*start_match)(void *user, const MorvekLauncherCSettings *settings); /* 0 accepted */
    void (*set_can_launch)(void *user, int on);
    int (*match_ready)(void *user);
    int (*take_launch)(void *user, MorvekLauncherCNetplayLaunch *out); /* non-zero: filled, still pending */
    void (*clear_launch)(void *user);
    /* mods in the room; plan entry 684 bytes */
    void (*mod_plan_changed)(void *user);
    int (*mod_plan_count)(void *user);
    int (*mod_plan_get)(void *user, int index, void *entry_684);
    int (*mods_missing)(void *user);
    int (*can_download_mods)(void *user);
    int (*download_all)(void *user);
    int (*download_all_progress)(void *user);
    void (*cancel_download_all)(void *user);
    int (*download_one)(void *user, int index);
    int (*download_progress)(void *user, int index);
    int (*transfer_failure)(void *user, char *out, size_t size); /* 256 bytes */
    /* chat, players online and moderation; chat line 412 bytes, online player record 272 */
    int (*send_chat)(void *user, const char *text);          /* 0 sent */
    int (*chat_count)(void *user);
    int (*chat_get)(void *user, int index, void *line_412);
    int (*online_player_count)(void *user);
    int (*online_player_get)(void *user, int index, void *player_272);
    int (*send_server_chat)(void *user, const char *text);   /* 0 sent */
    int (*server_chat_count)(void *user);
    int (*server_chat_get)(void *user, int index, void *line_412);
    int (*report_message)(void *user, const char *const *ids, int count, const char *reason, const char *note);
    void (*push_block_list)(void *user, const char *ids);
    /* automatch; queue record 292 bytes, match offer 232 */
    int (*automatch_offered)(void *user);
    int (*queue_count)(void *user);
    int (*queue_get)(void *user, int index, void *queue_292);
    int (*join_queue)(void *user, const char *queue);        /* non-zero: failed; "" the default */
    void (*leave_queue)(void *user);
    int (*automatch_state)(void *user);                     /* 1 queued, 2 offered, 3 accepted */
    int (*seconds_queued)(void *user);
    int (*players_waiting)(void *user);
    int (*match_offer_get)(void *user, void *offer_232);
    void (*answer_offer)(void *user, int accept);
    const char *(*automatch_error)(void *user);
    /* connection and diagnostics */
    int (*connection_type_count)(void *user);
    const char *(*connection_type_get)(void *user, int index, int *id);
    int (*connection_type)(void *user);
    void (*set_connection_type)(void *user, int id);
    int (*relay_info)(void *user, char *out, size_t size);   /* 200 bytes */
    int (*relay_failure)(void *user);
    const char *(*last_error)(void *user);                  /* an error code */
    void (*clear_last_error)(void *user);
} MorvekLauncherCNetplayCallbacks;

/* What the window knows of the game (1,200 bytes). Every text outlives the window. */
typedef struct MorvekLauncherCGameInfo {
    const char * title;
    const char * subtitle;
    u8 reserved_16[44];
    i32 players;
    i32 has_msu1;
    u8 reserved_68[28];
    const char * platform_name;
    const char * platform_id;
    const char * config_ini_path;
    const char * keybinds_path;
    i32 flag_128; /* 1 */
    i32 pad_mode_selectable;
    i32 controller_mode;
    i32 game_controller_flag;
    u8 reserved_144[4];
    i32 flag_148; /* 1 */
    i32 has_renderer_choice;
    u8 reserved_156[36];
    i32 bios_selectable;
    i32 flag_196; /* 1 */
    const char * media_word;
    const char *const * language_labels;
    i32 language_count;
    u8 reserved_220[4];
    MorvekLauncherCDiscVerifyFn disc_verify;
    MorvekLauncherCMemcardInspectFn memcard_inspect;
    u8 reserved_240[40];
    const char *const * renderer_labels;
    i32 renderer_count;
    u8 reserved_292[132];
    i32 setup_required;
    u8 reserved_428[4];
    MorvekLauncherCBiosVerifyFn bios_verify;
    MorvekLauncherCDiscPrepareFn disc_prepare;
    const char * disc_prepare_label;
    const char * disc_prepare_hint;
    u8 reserved_464[24];
    const void * mod_provider;
    u8 reserved_496[56];
    void * regenerate; /* the code-generation host's callback */
    u8 reserved_560[108];
    i32 has_rewind;
    i32 has_vsync;
    u8 reserved_676[68];
    i32 has_host_shortcuts;
    u8 reserved_748[4];
    const char *const * host_shortcut_labels;
    i32 host_shortcut_count;
    u8 reserved_764[12];
    i32 has_shader;
    u8 reserved_780[4];
    const i32 * shortcut_key_defaults; /* four entries */
    const i32 * shortcut_pad_defaults; /* four entries */
    i32 value_800; /* 10 */
    i32 value_804; /* 50 */
    u8 reserved_808[32];
    const MorvekLauncherCDisc * discs;
    i32 disc_count;
    u8 reserved_852[4];
    const char * icon_path;
    u8 reserved_864[24];
    i32 has_frame_blend;
    i32 has_run_ahead;
    i32 has_aspect_choice;
    u8 reserved_900[140];
    i32 offer_render_pipeline;
    u8 reserved_1044[12];
    MorvekLauncherCBiosPrepareFn bios_prepare;
    const char * bios_prepare_title;
    const char * bios_prepare_note;
    const char * bios_prepare_button;
    const char * bios_prepare_busy;
    const char * bios_prepare_done;
    i32 title_shortcut_number; /* 1-based; 0 none */
    u8 reserved_1108[68];
    i32 value_1176; /* 10 */
    i32 disc_selection_locked;
    const char * regional_artwork;
    i32 quick_controls;
    i32 flag_1196; /* 1 */
} MorvekLauncherCGameInfo;

/* [SECTION] Host callbacks and helpers ----------------------------------------------------- */

extern char g_lnch_expected_serial[32];
extern u32 g_lnch_expected_crc;
extern int g_lnch_has_crc;
extern const char *g_lnch_argv0;
extern int g_lnch_can_regen;             /* the window can regenerate, or no BIOS back end is built */
extern const char *g_vux_config_ini_path; /* sidecar paths the window shows; null or "" when none */
extern const char *g_vux_keybinds_path;
extern int g_title_direct_shortcut;      /* 0..3: the host shortcut the game puts on a pad button; -1 none */
extern int g_title_direct_button;
extern int g_title_quick_controls;        /* the game description's choices the record passes on */
extern int g_title_offer_render_pipeline;

int ae_disc_verify(const char *path, MorvekLauncherCDiscVerify *out); /* 0 only for no path or record */
int ae_bios_verify(const char *path, MorvekLauncherCBiosVerify *out); /* 0 only for no record */
/* Builds a back end for a user's image; 1 when one now exists for it. */
int ae_bios_prepare(const char *path, char *err, size_t err_size, MorvekLauncherCProgressFn progress, void *user);
void ae_bios_prepare_progress(void *relay, float fraction, const char *text); /* no relay or callback: nothing */
/* Converts a 2448-byte-per-sector dump with the preparation script beside the program. */
int ae_prepare_disc(const char *source, char *out, size_t out_size, char *err, size_t err_size);
int ae_memcard_inspect(const char *path, MorvekLauncherCMemcard *out); /* 1 when the card was inspected */
/* The constant and computed fields of the game record; language_labels may be null. */
void ae_fill_psx_launcher_game_info(MorvekLauncherCGameInfo *info, const char *title, const char *region,
                                    int players, int vulkan_offered, int pad_mode_fixed, int game_controller_flag,
                                    int pad_mode, const char *const *language_labels, int language_count);
int ae_np_launch_is_ice_hub(const MorvekLauncherCNetplayLaunch *launch); /* 0 without a lobby */
const char *region_label_from_serial(const char *serial); /* "(USA)", "(Europe)", "(Japan)" or "" */
void launcher_boot_timing_mark(const char *label); /* PSX_LAUNCHER_BOOT_TIMING / TVR_BOOT_TIMING */

/* [SECTION] The launcher window and its services ------------------------------------------- */

/* The set-up window: runs modally and hands back the chosen disc in out (size bytes). 0 start,
 * 1 quit, 2 no window could be created. title, game and exe_dir are not read. */
int morvek_launcher_run_window(const char *title, MorvekLauncherCSettings *settings, MorvekLauncherCGameInfo *game,
                               const char *exe_dir, const char *disc, char *out, size_t size);
void morvek_launcher_set_preserve_sdl(int preserve); /* 1: closing a launcher window keeps SDL up */
int morvek_launcher_quits_sdl(void);                 /* what a closing window does with SDL */
int morvek_launcher_relaunch_exe(char *buf, size_t size); /* 0: nothing to relaunch, buf untouched */
void morvek_launcher_set_relaunch_exe_for_test(const char *path); /* what a launcher would record */
void ae_vux_set_sidecar_paths(const char *argv0);         /* config.ini and keybinds.ini beside it */
/* An image file as an OpenGL texture of the current context (name 0: none). */
typedef struct LauncherTexture {
    u32 tex;
    int width, height;
} LauncherTexture;
/* A controller pak's cartridge as the game's pak callback describes it (152 bytes, at the start
 * of the model's record of the port). */
typedef struct LauncherPakCartInfo {
    u8 reserved_0[4];
    char title[96];
    char detail[32]; /* the save type, for one */
    char id[16];
    i32 kind; /* 1..4: the cartridge's icon; anything else the plain one */
} LauncherPakCartInfo;
/* 8-bit RGBA rows, top first; null for no path, an undecodable file or a refused size. */
unsigned char *launcher_image_load_rgba(const char *path, int *width, int *height);
void launcher_image_free(unsigned char *pixels); /* null is ignored */
LauncherTexture *launcher_texture_load(LauncherTexture *t, const char *path);
/* Pixels within tolerance (<= 0: exactly) of the first pixel's RGB on all three channels get alpha 0. */
LauncherTexture *launcher_texture_load_colorkey(LauncherTexture *t, const char *path, int tolerance);
void launcher_texture_free(LauncherTexture *t); /* null and name 0 are ignored; the size is kept */
/* Tests only: called before every decode (null: none). */
void launcher_texture_set_decode_hook(void (*hook)(void));

PSX_EXTERN_C_END

#endif
