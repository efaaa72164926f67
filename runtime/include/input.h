/* Keyboard and game controller input for port 1: the controller mapping read from input.ini, the
 * player's gamepad, the pad chain that turns devices into one pad record each frame, the keyboard
 * bindings of keybinds.ini, the host key map of config.ini's KeyMap section with the gamepad
 * hotkeys, and the keyboard view every reader of the keyboard shares.
 *
 * Index
 *   [SECTION] Pad word and controller maps
 *   [SECTION] Player devices
 *   [SECTION] The pad chain
 *   [SECTION] Keyboard bindings
 *   [SECTION] Host key map and gamepad hotkeys
 *   [SECTION] Keyboard view
 *   [SECTION] The host frame's input steps
 *   [SECTION] Wheel force feedback
 */
#ifndef PSX_INPUT_H
#define PSX_INPUT_H

#include "host.h"
#include "psx_types.h"

/* [SECTION] Pad word and controller maps --------------------------------------------------- */
/* The pad word is active low: a cleared bit is a pressed button. */
enum : u16 {
    PSX_PAD_SELECT = 0x0001,
    PSX_PAD_L3 = 0x0002,
    PSX_PAD_R3 = 0x0004,
    PSX_PAD_START = 0x0008,
    PSX_PAD_UP = 0x0010,
    PSX_PAD_RIGHT = 0x0020,
    PSX_PAD_DOWN = 0x0040,
    PSX_PAD_LEFT = 0x0080,
    PSX_PAD_L2 = 0x0100,
    PSX_PAD_R2 = 0x0200,
    PSX_PAD_L1 = 0x0400,
    PSX_PAD_R1 = 0x0800,
    PSX_PAD_TRIANGLE = 0x1000,
    PSX_PAD_CIRCLE = 0x2000,
    PSX_PAD_CROSS = 0x4000,
    PSX_PAD_SQUARE = 0x8000,
    PSX_PAD_DPAD = 0x00F0,
};

#include <array>
#include <string>
#include <string_view>
#include <vector>

struct PsxSdlGamepad;

enum {
    CONTROLLER_SOURCE_NONE = 0,
    CONTROLLER_SOURCE_BUTTON = 1,
    CONTROLLER_SOURCE_AXIS_POS = 2,
    CONTROLLER_SOURCE_AXIS_NEG = 3
};
struct ControllerSource {
    u32 kind;  /* CONTROLLER_SOURCE_* */
    u32 index; /* gamepad button 0..25, or axis 0..5 (lx, ly, rx, ry, left trigger, right trigger) */
    bool operator==(const ControllerSource &) const = default;
};

/* One entry of a controller map: the pad bits it presses while any source is active, and the
 * d-pad bits it also presses while the pad is presented as digital. */
struct PsxButtonMap {
    u16 psx_mask = 0;
    const char *name = "";
    std::vector<ControllerSource> sources;
    u16 stick_dpad_mask = 0;
};
constexpr int kControllerMapEntries = 24;
using ControllerMap = std::array<PsxButtonMap, kControllerMapEntries>;

extern ControllerMap controller_map; /* the default map */
extern int controller_deadzone;      /* on SDL's axis scale; 3277 */
extern int controller_anti_deadzone; /* 0..32767 */

/* The sources one value names, in the order written; unknown names add nothing. */
std::vector<ControllerSource> parse_source_list(const std::string &value);
const ControllerMap &controller_map_for(const PlayerInput &p);       /* its GUID's map, else the default */
const ControllerMap *controller_map_for_guid(std::string_view guid); /* null when none */
/* The text written to a missing input.ini. */
extern const char kInputIniDefaultText[];
/* input.ini read from text: the maps and the deadzone (the reset included); no keyboard bindings. */
void input_config_parse(const std::string &text);
/* load_input_config's work for the executable's folder: input.ini read (or written when missing),
 * then keybinds.ini beside it. */
void input_config_load_dir(const std::string &folder);

/* [SECTION] Player devices ----------------------------------------------------------------- */
extern "C" {
int psx_controller_name_is_wheel(const char *name);
int dev_any_input_enabled(void); /* PSX_DEV_INPUT, read once */
void dev_any_input_forget_for_test(void); /* tests: read it again */
void load_input_config(const char *argv0);
void refresh_player_devices(void);
}
void close_player(PlayerInput &p);
/* Windowed start-up: input.ini and keybinds.ini beside the executable, player 1's deadzone (the
 * configured one clamped, over the file's), the set-up window's pad choice (0 none), then the
 * first choice of gamepad. */
void input_startup(const char *argv0, int deadzone, int launcher_pad);
void input_shutdown(void);

/* [SECTION] The pad chain ------------------------------------------------------------------ */
/* The mod controller source's state, as its sampler reports it. */
struct PsxModPadSourceState {
    u16 buttons;
    u8 sticks[4];
    u8 analog, connected;
};
struct PadSources {
    bool has_device, keyboard_allowed, any_gamepad;
};
struct PsxPadFrame; /* the mod transform's records (its issue) */
struct PadExtOps {
    void *user;
    int (*guard_active)(void *user);
    int (*capture_local)(void *user, int player, PsxNetPad *pad, int suppress);
    int (*source_sample)(void *user, int player, PsxModPadSourceState *state, int *released);
    void (*source_release)(void *user, int player, PsxNetPad *pad);
    void (*source_resolve)(void *user, int player, const PsxModPadSourceState *state, int suppress,
                           PsxNetPad *pad);
    void (*mouse_reset)(void *user);
    void (*mouse_fold)(void *user, int valid, int type, u16 *buttons, u8 *right_x, u8 *right_y);
    void (*host_extras)(void *user, int player, u32 *flags, u8 *left_trigger, u8 *right_trigger);
    int (*pad_transform)(void *user, int player, const void *frame, const void *current, void *out);
    int (*host_pad)(void *user, int player, u16 *buttons, u8 analog[4]);
};

extern "C" {
void sample_pad_into_sio(int player);
int pad_ext_resolve(const PadExtOps *ops, int player, PsxNetPad *pad);
int capture_pad_slot_view(int player, PsxNetPad *pad, int suppress, int analog_view);
void apply_input_override_to_sio(u16 buttons);
void psx_stick_to_dualshock(int x, int y, int deadzone, int anti, u8 *out_x, u8 *out_y);
void dev_any_controller_sticks(u8 sticks[4]);
int psx_mod_read_local_pad_sticks(int player, u8 sticks[4]);
void env_pad_hold_apply(void);
void env_pad_hold_forget_for_test(void); /* tests: read PSX_HOLD_PADS again */
void host_extras(int player, u32 *flags, u8 *left_trigger, u8 *right_trigger);
int host_pad(int player, u16 *buttons, u8 analog[4]);
}
u16 controller_pad_buttons(const ControllerMap &map, PsxSdlGamepad *gamepad, bool analog, int threshold,
                           u32 ignore_mask);
void pad_sticks_for(const PlayerInput &p, int player_number, u8 sticks[4]);
int controller_policy_resolve_mode(int player, int player_number, int mode, const PadSources &sources,
                                   const PlayerInput &p, u16 buttons, const u8 sticks[4]);

/* [SECTION] Keyboard bindings -------------------------------------------------------------- */
/* Controls: 0 none, 1..511 scancodes, 512 never pressed, 513..517 mouse buttons. */
enum { PSX_KEYBINDS_SLOTS = 5, PSX_KEYBINDS_INPUTS = 24, PSX_KEYBINDS_CONTROLS = 518 };
extern "C" {
int psx_keybinds_init(const char *path_or_exe);
int psx_keybinds_save(void);
int psx_keybinds_get_button(int slot, int input);
void psx_keybinds_set_button_for_test(int slot, int input, int control);
int psx_keybinds_get_button_alt(int slot, int input);
void psx_keybinds_set_button_alt_for_test(int slot, int input, int control);
int psx_keybinds_button_count(void);
const char *psx_keybinds_button_name(int input);
const char *psx_keybinds_button_label(int input);
u16 psx_keybinds_pad_word(const u8 *keyboard_state, int slot);
void psx_keybinds_sticks(const u8 *keyboard_state, int slot, u8 sticks[4]);
int psx_keybinds_dpad_active(const u8 *keyboard_state, int slot);
void psx_keybinds_suppress_control(int slot, int control);
void psx_keybinds_release_control(int slot, int control);
int psx_keybinds_control_suppressed(int slot, int control);
void psx_keybinds_host_keys(const u8 *keyboard_state, u8 out[512]);
void psx_keybinds_clear_session_players(void);
const char *psx_keybinds_path(void); /* the file in use; "" before init */
void psx_keybinds_reset_all_for_test(void); /* tests: the built-in tables again */
}
int keybinds_name_to_control(const char *name); /* 0 when unknown */
std::string keybinds_control_name(int control);
std::string keybinds_ini_text(void); /* the file as psx_keybinds_save writes it */

/* [SECTION] Host key map and gamepad hotkeys ----------------------------------------------- */
enum {
    HOST_ACTION_FULLSCREEN,
    HOST_ACTION_TURBO,
    HOST_ACTION_VOLUME_UP,
    HOST_ACTION_VOLUME_DOWN,
    HOST_ACTION_DISPLAY_PERF,
    HOST_ACTION_REWIND,
    HOST_ACTION_SAVE_STATE_MENU,
    HOST_ACTION_SCANLINES,
    HOST_ACTION_TURBO_TOGGLE,
    HOST_ACTION_CAPTURE_MARK,
    HOST_ACTION_OPEN_LAUNCHER,
    HOST_ACTION_COUNT
};
extern "C" {
int host_keymap_load(const char *path);
int host_keymap_load_text_for_test(const char *text); /* the same over text (null: the defaults) */
int host_keymap_match_event(int action, i32 key, i32 scancode, u16 mods);
int host_keymap_down(int action, const u8 *keyboard_state, u16 mods);
const char *host_keymap_label(int action, char *buf, size_t size);
void host_keymap_forget_for_test(void); /* tests: unloaded again */
int hotkey_shortcut_down(int slot, int code);
int hotkey_direct_shortcut_allowed(int slot);
/* The claimed buttons of player 1 for this frame (the latch carried over). */
u32 hotkey_claim_step(u32 held_buttons);
}
/* The settings' direct shortcut as a hotkey code for its slot: 1 with slot and code set, 0 with
 * the line printed when the slot or the button is not recognised. */
bool direct_shortcut_code(const std::string &shortcut, const std::string &button, int *slot, int *code);

/* [SECTION] Keyboard view ------------------------------------------------------------------ */
/* SDL's keyboard state merged with the keys held by the key events the drain has seen. */
extern "C" {
const u8 *host_keyboard_view(void); /* 512 bytes */
void host_keyboard_view_event(const void *psx_sdl_event);
void host_keyboard_view_clear(void);
u32 host_mouse_buttons(void); /* bit n - 1 for button n */
}

/* [SECTION] The host frame's input steps ----------------------------------------------------- */
extern "C" {
void input_frame_claim(void);      /* the direct-shortcut claim over player 1's held buttons */
void input_frame_shortcuts(void);  /* the chord, recovery and the gamepad shortcuts */
int input_fast_forward_held(void); /* the Turbo action (focused) or the fast-forward pad code */
void input_rumble_step(void);
void input_late_resample(void); /* after pacing: gamepads updated, the pad sampled again */
/* The drain's key actions for one key-down event (a PsxSdlEvent); 0 when the run must end. */
int input_drain_key(const void *psx_sdl_event);
}
extern int savestate_menu_slot, savestate_menu_open_key;
extern bool savestate_menu_ignore_toggle_release, runtime_menu_chord_was;
void savestate_menu_toggle(int open_key); /* open_key: the key code that opened it, 0 none */
void input_fast_forward_toggle(void);     /* flips the latch and says so */
/* Every toast the input steps and loops show goes to the on-screen display and to the hook. */
typedef void (*InputToastHook)(const char *text, int ms);
void input_set_toast_hook_for_test(InputToastHook hook); /* tests; null: none */
void input_toast(const char *text, int ms);
void savestate_menu_submit(bool save); /* the selected slot's save or load */
void rewind_poll_nav(u64 now_ms);      /* keyboard and pad for the rewind browser */
bool input_guard_held(void);           /* a confirming key, a keyboard pad input or a gamepad button */

/* [SECTION] Wheel force feedback ----------------------------------------------------------- */
/* A wheel presented as a JogCon turns the game's motor command into haptic effects: a constant
 * force for the two direction commands, a spring for the others. */
struct PsxJogconHapticBackend {
    void *user; /* the haptic state */
    void (*ffb_play)(void *user, const PsxJogconFfb *ffb, u32 length_ms);
    void (*ffb_stop)(void *user);
};
extern bool g_jogcon_ffb, g_jogcon_ffb_invert;
extern "C" {
int psx_jogcon_ffb_set_player_enabled(int on); /* the new switch */
int psx_jogcon_ffb_player_enabled(void);
int psx_jogcon_haptic_open(PsxJogconHapticState *state, PsxSdlGamepad *joystick); /* 1 opened */
void psx_jogcon_haptic_close(PsxJogconHapticState *state);
void psx_jogcon_haptic_backend(PsxJogconHapticBackend *out, PsxJogconHapticState *state);
}
/* Start-up: the title's default for the switch and the sign, with its line when it turns it on. */
void jogcon_ffb_title_default(bool on, bool invert);
/* The force for one frame: none unless on and the pad is a JogCon (type 2). */
PsxJogconFfb jogcon_ffb_force(bool on, int pad_type, u8 command, u8 strength, bool invert);
/* The rumble step's part: the haptic device opened once per gamepad, the force played or stopped. */
void wheel_ffb_frame(PlayerInput &p, int pad_type, u8 command, u8 strength, bool trace);
void wheel_ffb_zero(PlayerInput &p); /* a playing force stopped and forgotten */
/* Tests: the back end used in place of the haptic device's (null: the device's). */
void wheel_ffb_set_backend_override_for_test(const PsxJogconHapticBackend *backend);

#endif
