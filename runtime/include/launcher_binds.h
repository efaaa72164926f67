/* The launcher's binding stores: each mirrors one text file that a console runtime reads at start.
 * Every operation takes the file's path first, loads the file on its first call and writes it
 * after every change (whole, through a temporary and a rename). A file that exists but cannot be
 * read is never rewritten: the change stays in memory and one "[launcher] " line says why. */
#ifndef PSX_LAUNCHER_BINDS_H
#define PSX_LAUNCHER_BINDS_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* [SECTION] Gamepad stores (input.ini) --------------------------------------------------------- */
enum { VUX_PAD_MAX_STORES = 4, VUX_PAD_MAX_KEYS = 24, VUX_PAD_MAX_PROFILES = 16 };

/* The constant description of one console's gamepad bindings. */
typedef struct PadSpec {
    const char *const *key_names;       /* binding keys, in slot order */
    const char *const *default_sources; /* default source of each key (null: unbound) */
    unsigned key_count;                 /* at most 24 are used */
    int cardinal_count;                 /* d-pad directions that healing looks at */
    unsigned default_deadzone;          /* percent, for a gamepad without a profile */
    int key_width;                      /* key column when written; 0 or less: longest key, >= 11 */
    const char *seed_text;              /* the top of a file that has no text of its own */
    const char *const *legacy_probe;    /* null-terminated prefixes; a file with none is rewritten */
    int cardinal_first;
} PadSpec;

extern const PadSpec kPsxPadSpec, kSnesPadSpec, kN64PadSpec;

/* A null path means "input.ini" in the working folder. */
void vux_pad_binds_init(const PadSpec *spec, const char *path);
void vux_pad_binds_label(const PadSpec *spec, const char *path, const char *guid, int slot, char *out,
                         size_t cap);
void vux_pad_binds_set(const PadSpec *spec, const char *path, const char *guid, int slot, int kind, int code,
                       int direction);
void vux_pad_binds_reset(const PadSpec *spec, const char *path, const char *guid);
void vux_pad_binds_remember(const PadSpec *spec, const char *path, const char *guid, const char *name,
                            int deadzone);
void vux_pad_binds_save_profile(const PadSpec *spec, const char *path, const char *guid, const char *name,
                                int custom, int deadzone);
void vux_pad_binds_rename(const PadSpec *spec, const char *path, const char *guid, const char *name);
void vux_pad_binds_delete(const PadSpec *spec, const char *path, const char *guid);
int vux_pad_binds_known_count(const PadSpec *spec, const char *path);
int vux_pad_binds_known_at(const PadSpec *spec, const char *path, int index, char *guid_out, size_t guid_cap,
                           char *name_out, size_t name_cap);
void vux_pad_binds_name(const PadSpec *spec, const char *path, const char *guid, char *out, size_t cap);
int vux_pad_binds_name_is_custom(const PadSpec *spec, const char *path, const char *guid);
int vux_pad_binds_deadzone(const PadSpec *spec, const char *path, const char *guid);
/* The folder of path (through its last '/' or '\') followed by file_name. */
void vux_pad_binds_sibling_path(const char *path, const char *file_name, char *out, size_t cap);

/* The three consoles' families: the same operations over their description. */
#define VUX_PAD_FAMILY(prefix, label_name)                                                                   \
    void prefix##_init(const char *path);                                                                    \
    void prefix##_##label_name(const char *path, const char *guid, int slot, char *out, size_t cap);         \
    void prefix##_set(const char *path, const char *guid, int slot, int kind, int code, int direction);      \
    void prefix##_reset(const char *path, const char *guid);                                                 \
    void prefix##_remember(const char *path, const char *guid, const char *name, int deadzone);              \
    void prefix##_save_profile(const char *path, const char *guid, const char *name, int custom,             \
                               int deadzone);                                                                \
    void prefix##_rename(const char *path, const char *guid, const char *name);                              \
    void prefix##_delete(const char *path, const char *guid);                                                \
    int prefix##_known_count(const char *path);                                                              \
    int prefix##_known_at(const char *path, int index, char *guid_out, size_t guid_cap, char *name_out,      \
                          size_t name_cap);                                                                  \
    void prefix##_name(const char *path, const char *guid, char *out, size_t cap);                           \
    int prefix##_name_is_custom(const char *path, const char *guid);                                         \
    int prefix##_deadzone(const char *path, const char *guid);
VUX_PAD_FAMILY(vux_psx_pad_binds, label)
VUX_PAD_FAMILY(vux_snes_pad_binds, label)
VUX_PAD_FAMILY(vux_n64_pad_binds, source)

/* "input.ini" beside the N64 runner's input.cfg. */
void vux_n64_pad_binds_path(const char *input_cfg_path, char *out, size_t cap);
/* The current SDL name of an older SNES source name (case ignored); null when unknown. */
const char *vux_snes_pad_binds_legacy_token(const char *name);
/* The store slot of an on-screen SNES button (Up Down Left Right A B X Y L R Start Select), -1 beyond. */
int vux_snes_pad_binds_index_from_ui(int ui_index);

/* [SECTION] PlayStation keyboard (keybinds.ini, shared with the runtime) ------------------------- */
enum { VUX_PSX_PLAYERS = 5, VUX_PSX_INPUTS = 24 };
void vux_psx_binds_init(const char *path);
int vux_psx_binds_get(const char *path, int player, int input);
int vux_psx_binds_get_slot(const char *path, int player, int input, int slot);
void vux_psx_binds_set(const char *path, int player, int input, int code);
void vux_psx_binds_set_slot(const char *path, int player, int input, int slot, int code);
void vux_psx_binds_save(const char *path);
void vux_psx_binds_reset(const char *path, int player);
int psx_kb_write_ini(const char *path); /* 1 written, 0 not */
int psx_kb_name_to_scancode(const char *name);

/* [SECTION] Two-player keyboard (keybinds.ini of the other consoles) ----------------------------- */
enum { MORVEKUI_KEYBINDS_BUTTONS = 16 };
typedef struct MorvekuiPlayerBinds {
    int keys[MORVEKUI_KEYBINDS_BUTTONS];
} MorvekuiPlayerBinds;
int morvekui_keybinds_init(const char *path);           /* 1 loaded or written */
const MorvekuiPlayerBinds *morvekui_keybinds_get(void); /* both players */
int morvekui_keybinds_button_count(void);
const char *morvekui_keybinds_button_name(int index);
int morvekui_keybinds_get_button(int player, int index);
void morvekui_keybinds_set_button(int player, int index, int key);
void morvekui_keybinds_reset_player(int player);
int morvekui_keybinds_save(void); /* 1 written, 0 not */
int morvekui_keybinds_read_player(const unsigned char *keyboard_state, int player);

/* [SECTION] INI key writer ---------------------------------------------------------------------- */
/* Sets "key = value" in section (names without regard to ASCII case), replacing the live line, else
 * a commented-out one, else adding it after the section's body or in a new section. 1 written. */
int launcher_ini_kv_write(const char *path, const char *section, const char *key, const char *value);

/* [SECTION] The other consoles' stores --------------------------------------------------------- */
/* Each loads its runner's file on the first call and writes it after every change, keeping every line
 * it does not own; a file that exists but cannot be read is never rewritten. */
/* N64 input.cfg (null or empty path: "input.cfg"): device 0 keyboard, 1 pad; 18 inputs, two slots of
 * {kind, code}, kind 0 unbound (code -1), 1 key, 2 button, 3 axis+, 4 axis-, 5 joybtn, 6 joyaxis+,
 * 7 joyaxis-. Init, set: 1 read or written, 0 not. Get: the code; 1 for a bad input, 0 for a bad
 * device or slot. Label: the formatted length; 1 without a buffer, 0 for a size of 0. */
int vux_n64_binds_init(const char *path);
int vux_n64_binds_get(const char *path, int device, int input, int slot, int *kind, int *code);
int vux_n64_binds_set(const char *path, int device, int input, int slot, int kind, int code);
void vux_n64_binds_reset_device(const char *path, int device);
int vux_n64_binds_label(int kind, int code, char *out, size_t cap);
/* NES keybinds.ini: four players of eight keys (up down left right a b start select), the Zapper's
 * switches, twelve 3D-camera keys; one line changed at a time. */
void vux_nes_binds_init(const char *path);
int vux_nes_binds_get(const char *path, int player, int input);
void vux_nes_binds_set(const char *path, int player, int input, int key);
void vux_nes_binds_reset(const char *path, int player);
void vux_nes_zapper_get(const char *path, int *mouse, int *crosshair);
void vux_nes_zapper_set(const char *path, int mouse, int crosshair); /* does not load the file */
int vux_nes_camera_bind_get(const char *path, int action);
void vux_nes_camera_bind_set(const char *path, int action, int key);
void vux_nes_camera_bind_reset(const char *path);
int nes_kb_name_to_scancode(const char *name); /* SDL's name or a lower-case alias; 0 unknown */
/* Genesis settings.ini, sections [input.p1]..[input.p4]: a key and a pad input {kind 0 none, 1 button,
 * 2 axis; code; direction -1/+1 for an axis} per button. Init: 1 read, 0 missing or unreadable. */
int vux_genesis_binds_init(const char *path);
int vux_genesis_binds_get_key(const char *path, int player, int button);
int vux_genesis_binds_get_pad(const char *path, int player, int button, int *kind, int *code, int *direction);
void vux_genesis_binds_set_key(const char *path, int player, int button, int key);
void vux_genesis_binds_set_pad(const char *path, int player, int button, int kind, int code, int direction);
void vux_genesis_binds_reset(const char *path, int player);
int gen_write_player(const char *path, int player); /* that player's section rewritten: 1 written */
int gen_button_by_name(const char *name);           /* exact, case-sensitive; -1 unknown */
/* Game Boy runtime_prefs.ini: player 1, eight inputs, two key slots; a key is in one binding at a time.
 * A null path keeps the bindings in memory only. Set: 0 stored, 1 refused (input, slot or a key of
 * 512 or more), 2 stored but not written. */
void vux_gb_binds_init(const char *path);
int vux_gb_binds_get_slot(const char *path, int input, int slot);
int vux_gb_binds_get(const char *path, int input);
int vux_gb_binds_set_slot(const char *path, int input, int slot, int key);
int vux_gb_binds_set(const char *path, int input, int key);
void vux_gb_binds_reset(const char *path);
void gb_take_key(int key, int input, int slot); /* the key taken from every other binding */
int gb_write_prefs(const char *path);           /* the sixteen lines written: 1 written */

/* [SECTION] Binding pages ---------------------------------------------------------------------- */
/* The model's label tables filled from, and captured bindings written to, the active console's
 * stores. config_path null or empty: "config.ini"; binds_path: the console's own default file. Both
 * texts are kept, not copied. Players are 1-based. */
struct LauncherModel;
void launcher_binds_load(struct LauncherModel *model, const char *config_path, const char *binds_path);
void launcher_binds_refresh(struct LauncherModel *model);
void launcher_binds_refresh_camera(struct LauncherModel *model);
void launcher_binds_set_button(struct LauncherModel *model, int player, int button, int code);
void launcher_binds_set_button_slot(struct LauncherModel *model, int player, int button, int slot, int code);
void launcher_binds_set_field(struct LauncherModel *model, int player, int input, int slot, int kind,
                              int code);
void launcher_binds_set_pad_button(struct LauncherModel *model, int player, int button, int kind, int code,
                                   int direction);
void launcher_binds_set_hotkey(struct LauncherModel *model, int hotkey, int keycode, int modifiers);
void launcher_binds_set_camera(struct LauncherModel *model, int action, int code);
void launcher_binds_reset_camera(struct LauncherModel *model);
void launcher_binds_set_zapper(int mouse, int crosshair);
void launcher_binds_reset_player(struct LauncherModel *model, int player);
void launcher_binds_save_psx_keyboard(struct LauncherModel *model, int player);

/* [SECTION] Gamepad profiles ------------------------------------------------------------------ */
/* Saved gamepads of the PlayStation and N64 (input.ini beside the keyboard file) and the SNES
 * ("Controller.<guid>" sections of config.ini), and which connected pad each player gets. Players
 * are 1-based except where named player0; pads is the polling's list (may be null). Every change
 * refreshes the labels of the players it touches. */
struct LauncherGamepadInfo;
void launcher_binds_hydrate_psx_pad_names(struct LauncherModel *model);
void launcher_binds_sync_psx_pad_sources(struct LauncherModel *model, const struct LauncherGamepadInfo *pads,
                                         int count);
void launcher_binds_prepare_psx_launch(struct LauncherModel *model, const struct LauncherGamepadInfo *pads,
                                       int count);
void launcher_binds_apply_psx_pad_profile(struct LauncherModel *model, int player0);
void launcher_binds_save_psx_gamepad(struct LauncherModel *model, int player);
void launcher_binds_rename_psx_gamepad(struct LauncherModel *model, int player, const char *name);
void launcher_binds_delete_psx_gamepad(struct LauncherModel *model, int player);
int launcher_binds_psx_known_count(void);
int launcher_binds_psx_known_at(int index, char *guid, size_t guid_cap, char *name, size_t name_cap);
int launcher_binds_psx_name_is_custom(const char *guid);
/* 1 when a gamepad player other than player0 holds guid (an empty GUID never is held). */
int psx_guid_claimed_by_other(const struct LauncherModel *model, int player0, const char *guid);
void launcher_binds_save_n64_gamepad(struct LauncherModel *model, int player);
void launcher_binds_rename_n64_gamepad(struct LauncherModel *model, int player, const char *name);
void launcher_binds_delete_n64_gamepad(struct LauncherModel *model, int player);
int launcher_binds_snes_profile_exists(struct LauncherModel *model, int player);
void launcher_binds_apply_snes_pad_profile(struct LauncherModel *model, int player);
void launcher_binds_save_snes_gamepad(struct LauncherModel *model, int player);
void launcher_binds_rename_snes_gamepad(struct LauncherModel *model, int player, const char *name);
void launcher_binds_delete_snes_gamepad(struct LauncherModel *model, int player);
void launcher_binds_hydrate_snes_pad_names(struct LauncherModel *model,
                                           const struct LauncherGamepadInfo *pads, int count);
/* The value of key in guid's "Controller." section, trimmed and cut to cap - 1; 1 when non-empty. */
int snes_profile_get(const char *guid, const char *key, char *out, size_t cap);

/* [SECTION] Launcher settings file (config.ini of the Super Nintendo games) ------------------------ */
struct LauncherSettings;
struct LauncherGameInfoView;
/* 1 when the game's console is "SUPER NINTENDO" (ASCII case ignored); both others do nothing else. */
int launcher_settings_supported(const struct LauncherGameInfoView *game);
/* The file (the game's config path, else "config.ini") read into settings; absent keys leave fields. */
void launcher_settings_load(struct LauncherSettings *settings, const struct LauncherGameInfoView *game);
/* Every applicable value of settings that differs from baseline written, each line on its own. */
void launcher_settings_save(const struct LauncherSettings *settings, const struct LauncherSettings *baseline,
                            const struct LauncherGameInfoView *game);

#ifdef __cplusplus
}
#endif

#endif
