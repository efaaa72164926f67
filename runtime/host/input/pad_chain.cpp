// The pad chain: once per frame port 1's pad is built from a mod controller source or the local
// devices (the player's gamepad through its map, the keyboard bindings, and with developer input
// every connected gamepad), optionally rewritten by a mod pad transform, folded with the local
// mouse, then written to the serial port. Also the stick maths, the forced pads of the self-check
// and PSX_HOLD_PADS.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "frame_window.h"
#include "input.h"
#include "input_internal.h"
#include "mod_input.h"
#include "netplay.h"
#include "sdl_layer.h"
#include "sio.h"
#include "state.h"

namespace {

constexpr u8 kCentre = 0x80;
constexpr int kTriggerLeft = 4, kTriggerRight = 5;

struct HoldPads {
    // After the first read, 1 means nothing to hold, 2 means one word and 3 means two.
    int read = 0; // 0 unread, else the words read + 1
    u16 words[2] = {0xFFFF, 0xFFFF};
} s_hold;

bool dev_local_any(int player) { return player == 0 && dev_any_input_enabled(); }

int effective_mode(const PlayerInput &p) { return effective_player_mode_for_sio(p); }

// Decides whether one mapped source is pressed. The ignore mask covers button indices below 32; a
// higher index cannot be masked, and the range test also keeps the shift within the word.
bool source_active(const ControllerSource &s, PsxSdlGamepad *g, bool analog, int threshold, u32 ignore) {
    switch (s.kind) {
    case CONTROLLER_SOURCE_BUTTON:
        return !(s.index < 32 && ((ignore >> s.index) & 1)) &&
               psx_sdl_gamepad_button(g, static_cast<int>(s.index));
    case CONTROLLER_SOURCE_AXIS_POS:
        // In analog mode axes 0 to 3 are delivered as sticks, so they must not press buttons as
        // well. Higher axes, such as the triggers at 4 and 5, still count.
        if (analog && s.index < 4) return false;
        return psx_sdl_gamepad_axis(g, static_cast<int>(s.index)) > threshold;
    case CONTROLLER_SOURCE_AXIS_NEG:
        if (analog && s.index < 4) return false;
        return psx_sdl_gamepad_axis(g, static_cast<int>(s.index)) < -threshold;
    default:
        return false;
    }
}

bool entry_active(const PsxButtonMap &e, PsxSdlGamepad *g, int threshold) {
    // Any one active source is enough. Analog is passed as false so that stick axes are not
    // skipped when a stick direction is mapped to them.
    for (const ControllerSource &s : e.sources)
        if (source_active(s, g, false, threshold, 0)) return true;
    return false;
}

bool stick_dz_moved(PsxSdlGamepad *g, int deadzone) {
    const double x = psx_sdl_gamepad_axis(g, 0), y = psx_sdl_gamepad_axis(g, 1);
    // Measures the distance from the centre, so a diagonal counts in full. Doubles keep the
    // squares from overflowing.
    return std::sqrt(x * x + y * y) > deadzone;
}

// A player deadzone of zero or less means not set, and the global one applies.
int player_deadzone(const PlayerInput &p) { return p.deadzone > 0 ? p.deadzone : controller_deadzone; }

// Every connected gamepad in SDL's order, opened when it is not open yet. An open one is found by
// its instance first: asking SDL whether a device is a gamepad walks its whole mapping table.
template <typename Fn> void for_each_gamepad(Fn fn) {
    const int n = psx_sdl_joystick_count();
    for (int i = 0; i < n; ++i) {
        PsxSdlGamepad *g = psx_sdl_gamepad_from_instance(psx_sdl_joystick_instance_id(i));
        if (!g && psx_sdl_joystick_is_gamepad(i)) g = psx_sdl_gamepad_open(i);
        if (g) fn(g);
    }
}

u16 gamepad_word_through_own_map(PsxSdlGamepad *g, bool analog) {
    char guid[40];
    psx_sdl_gamepad_guid_text(g, guid, sizeof guid);
    const ControllerMap *m = controller_map_for_guid(guid);
    // A gamepad without a map of its own uses the global map. The global deadzone applies here,
    // not the player's.
    return controller_pad_buttons(m ? *m : controller_map, g, analog, controller_deadzone, 0);
}

void note_pad(const PsxNetPad &pad) {
    psx_selfcheck_note_pad(0, pad.buttons, pad.analog[0], pad.analog[1], pad.analog[2], pad.analog[3],
                           pad.type);
}

void centre(PsxNetPad *pad) { std::memset(pad->analog, kCentre, sizeof pad->analog); }

// The frame loop's table.
int op_guard(void *) { return savestate_input_guard_active() ? 1 : 0; }
int op_capture(void *, int player, PsxNetPad *pad, int suppress) {
    return capture_pad_slot_view(player, pad, suppress, 0);
}
int op_source_sample(void *, int player, PsxModPadSourceState *state, int *released) {
    ZIDUraControllerState s;
    if (!mod_controller_source_sample(player, &s, released)) return 0;
    // These casts lose nothing, because the sampler has already checked the ranges or substituted
    // the neutral state.
    state->buttons = static_cast<u16>(s.buttons);
    state->sticks[0] = static_cast<u8>(s.lx);
    state->sticks[1] = static_cast<u8>(s.ly);
    state->sticks[2] = static_cast<u8>(s.rx);
    state->sticks[3] = static_cast<u8>(s.ry);
    state->analog = static_cast<u8>(s.analog);
    state->connected = static_cast<u8>(mod_controller_source_connected(player));
    return 1;
}
void op_source_release(void *, int player, PsxNetPad *pad) {
    const PlayerInput &p = g_players[0];
    (void)player;
    // The source no longer speaks for the port, so its connection goes back to following the local
    // devices.
    sio_set_pad_connected(0, p.device != PlayerDevice::none || dev_local_any(player));
    const PsxModControllerPolicy &policy = g_mod_controller_policy;
    const int mode = policy.callback ? policy.initial_mode : effective_mode(p);
    sio_set_pad_config_capable(0, policy.callback ? policy.flag != 0 : effective_mode(p) != 2 || p.is_wheel);
    pad->buttons = 0xFFFF;
    centre(pad);
    // Only mode 1 gives the analog type; any other mode falls back to digital for this neutral
    // frame.
    pad->type = mode == 1 ? 1 : 0;
    pad->valid = 1;
}
void op_source_resolve(void *, int player, const PsxModPadSourceState *state, int suppress, PsxNetPad *pad) {
    const PlayerInput &p = g_players[0];
    const bool no_analog_tap = sio_pad_on_multitap(0) && !sio_get_multitap_analog();
    // An unplugged source still fills the record, but the pad is marked invalid and the port is
    // disconnected. Mode, policy and suppression are skipped.
    if (!state->connected) {
        pad->buttons = state->buttons;
        std::memcpy(pad->analog, state->sticks, 4);
        pad->type = state->analog ? 1 : 0;
        pad->valid = 0;
        sio_set_pad_connected(0, 0);
        return;
    }
    std::memcpy(pad->analog, state->sticks, 4);
    pad->valid = 1;
    int mode = effective_mode(p);
    // A mod's forced mode of 1 or 2 replaces the player's choice, except behind a multitap without
    // analog support, where analog cannot be delivered.
    if ((g_mod_controller_mode_override == 1 || g_mod_controller_mode_override == 2) && !no_analog_tap)
        mode = g_mod_controller_mode_override;
    if (!state->analog || no_analog_tap) {
        pad->type = 0;
        centre(pad);
    } else {
        const PadSources src{p.device != PlayerDevice::none, true, dev_local_any(player)};
        // pad->buttons already holds the source folded with the local devices, and the policy sees
        // that combined word.
        if (controller_policy_resolve_mode(player, player + 1, mode, src, p, pad->buttons, pad->analog) ==
            1) {
            pad->type = 1;
        } else {
            pad->type = 0;
            centre(pad);
        }
    }
    // Done after the mode is settled, so a suppressed frame keeps its pad type and the game does
    // not see the controller change.
    if (suppress) {
        pad->buttons = 0xFFFF;
        centre(pad);
    }
    sio_set_pad_connected(0, 1);
    const PsxModControllerPolicy &policy = g_mod_controller_policy;
    sio_set_pad_config_capable(0, policy.callback ? policy.flag != 0 : state->analog && mode != 2);
}
void op_mouse_reset(void *) { psx_local_mouse_reset(); }
void op_mouse_fold(void *, int valid, int type, u16 *buttons, u8 *right_x, u8 *right_y) {
    // A missing button word becomes 0xFFFF, which the mouse policy takes as unknown.
    psx_local_mouse_pad(valid, type != 0, buttons ? *buttons : 0xFFFF, right_x, right_y);
}
void op_host_extras(void *, int player, u32 *flags, u8 *lt, u8 *rt) { host_extras(player, flags, lt, rt); }
int op_pad_transform(void *, int player, const void *frame, const void *current, void *out) {
    return mod_pad_transform_run(player, static_cast<const ZIDUraPadFrame *>(frame),
                                 static_cast<const ZIDUraPadOutput *>(current),
                                 static_cast<ZIDUraPadOutput *>(out));
}
int op_host_pad(void *, int player, u16 *buttons, u8 analog[4]) { return host_pad(player, buttons, analog); }

} // namespace

// Builds an active-low word: it starts at 0xFFFF and each active entry clears its bits, so an
// entry with mask 0x4000 gives 0xBFFF. Entries add up and cannot undo each other. A null gamepad
// reads as nothing pressed.
u16 controller_pad_buttons(const ControllerMap &map, PsxSdlGamepad *g, bool analog, int threshold,
                           u32 ignore) {
    if (!g) return 0xFFFF;
    if (threshold <= 0) threshold = controller_deadzone;
    u16 word = 0xFFFF;
    for (const PsxButtonMap &e : map) {
        bool active = false;
        for (const ControllerSource &s : e.sources)
            if (source_active(s, g, analog, threshold, ignore)) {
                active = true;
                break;
            }
        if (!active) continue;
        word = static_cast<u16>(word & ~e.psx_mask);
        // With a digital pad a stick entry presses the d-pad instead. In analog mode the same
        // movement travels as stick bytes and must not appear twice.
        if (!analog) word = static_cast<u16>(word & ~e.stick_dpad_mask);
    }
    return word;
}

void pad_sticks_for(const PlayerInput &p, int player_number, u8 sticks[4]) {
    // Centred first, so a player without a usable device still gets valid sticks.
    std::memset(sticks, kCentre, 4);
    if (p.device == PlayerDevice::keyboard) {
        psx_keybinds_sticks(host_keyboard_view(), player_number, sticks);
        return;
    }
    if (p.device != PlayerDevice::gamepad || !p.gamepad) return;
    const ControllerMap &map = controller_map_for(p);
    const int dz = player_deadzone(p);
    for (int stick = 0; stick < 2; ++stick) {
        // Entries 16 to 19 belong to the left stick and 20 to 23 to the right one, with axes 0 and
        // 1, then 2 and 3.
        const int first = 16 + 4 * stick; // up, down, left, right
        const u32 ax = 2 * stick, ay = 2 * stick + 1;
        const auto single = [&](int entry, u32 kind, u32 axis) {
            const auto &s = map[entry].sources;
            return s.size() == 1 && s[0].kind == kind && s[0].index == axis;
        };
        // The stick counts as natural when each direction has exactly one source, the expected
        // half of its own axis. Any remap, swap or extra source takes the slower path below, which
        // knows just full deflection.
        const bool natural = single(first, CONTROLLER_SOURCE_AXIS_NEG, ay) &&
                             single(first + 1, CONTROLLER_SOURCE_AXIS_POS, ay) &&
                             single(first + 2, CONTROLLER_SOURCE_AXIS_NEG, ax) &&
                             single(first + 3, CONTROLLER_SOURCE_AXIS_POS, ax);
        u8 *out = sticks + 2 * stick;
        if (natural) {
            psx_stick_to_dualshock(psx_sdl_gamepad_axis(p.gamepad, static_cast<int>(ax)),
                                   psx_sdl_gamepad_axis(p.gamepad, static_cast<int>(ay)), dz,
                                   controller_anti_deadzone, &out[0], &out[1]);
            continue;
        }
        // Each active direction writes an extreme and later lines overwrite earlier ones, so right
        // wins over left and down wins over up when both are active.
        if (entry_active(map[first + 2], p.gamepad, dz)) out[0] = 0x00;
        if (entry_active(map[first + 3], p.gamepad, dz)) out[0] = 0xFF;
        if (entry_active(map[first], p.gamepad, dz)) out[1] = 0x00;
        if (entry_active(map[first + 1], p.gamepad, dz)) out[1] = 0xFF;
    }
}

// Lets a mod policy choose between mode 1 and mode 2. Without a policy, or for another player, the
// given mode comes back unchanged, as it does when the policy's answer is neither 1 nor 2.
int controller_policy_resolve_mode(int player, int player_number, int mode, const PadSources &sources,
                                   const PlayerInput &p, u16 buttons, const u8 sticks[4]) {
    const PsxModControllerPolicy &policy = g_mod_controller_policy;
    if (!policy.callback || player != 0) return mode;
    // The query is a fixed array of twelve words that starts with its own size in bytes. The
    // policy reads it by position, so the order of the entries is part of the interface.
    u32 query[12] = {};
    query[0] = sizeof query;
    query[1] = static_cast<u32>(player_number);
    query[2] = static_cast<u32>(player);
    // The policy is shown either 1 or 2: every mode other than 2 is presented as 1.
    query[3] = query[4] = mode == 2 ? 2u : 1u;
    bool moved = false, dpad = false;
    if (sources.has_device && p.gamepad) {
        moved = stick_dz_moved(p.gamepad, player_deadzone(p));
        // Read as analog, so a moved stick does not also report a d-pad press. The bits are active
        // low, so a result different from the full mask means that a direction is down.
        dpad = (controller_pad_buttons(controller_map_for(p), p.gamepad, true, player_deadzone(p), 0) &
                PSX_PAD_DPAD) != PSX_PAD_DPAD;
    }
    if (sources.any_gamepad)
        for_each_gamepad([&](PsxSdlGamepad *g) {
            moved = moved || stick_dz_moved(g, controller_deadzone);
            dpad = dpad || (gamepad_word_through_own_map(g, true) & PSX_PAD_DPAD) != PSX_PAD_DPAD;
        });
    // The keyboard is consulted only if no gamepad has already shown a d-pad press, since one is
    // enough to set the flag.
    if (!dpad && sources.keyboard_allowed) dpad = psx_keybinds_dpad_active(host_keyboard_view(), 1) != 0;
    query[5] = moved;
    query[6] = dpad;
    query[7] = buttons;
    for (int i = 0; i < 4; ++i)
        query[8 + i] = sticks ? sticks[i] : kCentre;
    const u32 r = policy.callback(query);
    if (r == 1 || r == 2) return static_cast<int>(r);
    std::fprintf(stderr, "velkaroth: mod controller policy returned invalid mode %u (player %u)\n", r,
                 static_cast<unsigned>(player_number));
    return mode;
}

extern "C" {

int pad_ext_live(const PadExtLiveState *s) {
    // The states are joined with a bitwise or, so a single nonzero one, the reserved field
    // included, makes the answer 0. A null pointer gives 0 too.
    return s && !(s->reserved | s->headless | s->netplay_active | s->netplay_resimulating |
                  s->selfcheck_input_locked | s->selfcheck_resimulating | s->render_pass_active |
                  s->savestate_menu_open | s->rewind_open | s->input_guard | s->ui_capture);
}

// Scales the stick by its distance from the centre and not per axis, so the direction survives.
// With deadzone 8192, anti 0, x 20480 and y 0, t is 12288 / 24575, the scaled value is 16384, and
// 16384 >> 8 plus 0x80 gives 0xC0. Inside the deadzone both bytes stay at 0x80.
void psx_stick_to_dualshock(int x, int y, int deadzone, int anti, u8 *out_x, u8 *out_y) {
    anti = std::clamp(anti, 0, 32767);
    u8 ox = kCentre, oy = kCentre;
    const double r = std::sqrt(static_cast<double>(x) * x + static_cast<double>(y) * y);
    const double dz = std::max(deadzone, 0);
    // A deadzone below 32767 keeps the divisor 32767 - dz above zero. At or beyond it the stick
    // reads as centred.
    if (deadzone < 32767 && r > dz && r != 0) {
        // A diagonal can be longer than 32767, so the distance is capped before it is turned into
        // a fraction.
        const double t = std::clamp((std::min(r, 32767.0) - dz) / (32767.0 - dz), 0.0, 1.0);
        // The anti-deadzone is the output just past the deadzone: t of 0 gives anti and t of 1
        // gives 32767. Dividing by r turns that length into a factor for each axis.
        const double scale = ((32767.0 - anti) * t + anti) / r;
        const auto byte = [&](int v) {
            long s = std::lround(v * scale);
            s = s < -32767 ? -32768 : s > 32767 ? 32767 : s;
            // The shift leaves -128 to 127 and adding 0x80 moves that to 0 to 255, so -32767
            // becomes 0x00 and 32767 becomes 0xFF.
            return static_cast<u8>(((s >> 8) + 0x80) & 0xFF);
        };
        ox = byte(x);
        oy = byte(y);
    }
    if (out_x) *out_x = ox;
    if (out_y) *out_y = oy;
}

// Reads the local devices into one pad. A return of 0 means there is no local controller, and the
// pad is then neutral and invalid. With analog_view set, sticks are delivered even when the pad's
// type is digital, and stick movement is kept out of the buttons.
int capture_pad_slot_view(int player, PsxNetPad *pad, int suppress, int analog_view) {
    if (!pad) return 0;
    pad->buttons = 0xFFFF;
    centre(pad);
    pad->type = 0;
    pad->valid = 0;
    const bool any = dev_local_any(player);
    const PlayerInput &p = g_players[0];
    if (player != 0 || (p.device == PlayerDevice::none && !any)) return 0;
    const bool no_analog_tap = sio_pad_on_multitap(0) && !sio_get_multitap_analog();
    // A multitap without analog support forces digital mode, whatever the player chose. A policy,
    // if there is one, may still answer with another mode below.
    int mode = no_analog_tap ? 2 : p.pad_mode;
    const bool policy = g_mod_controller_policy.callback != nullptr;
    u8 sticks[4] = {kCentre, kCentre, kCentre, kCentre};
    // A policy needs the sticks before the mode is known, so they are read for it even when the
    // pad may turn out digital.
    if (mode == 1 || p.is_wheel || analog_view || policy) pad_sticks_for(p, player + 1, sticks);
    const u32 claimed = player == 0 ? g_p1_claimed_buttons : 0;
    const u8 *keys = host_keyboard_view();
    if (policy) {
        u16 first = 0xFFFF;
        // This first word is for the policy's query alone. It is read as analog because the mode
        // is still open; the delivered word is built again below once the mode is settled.
        if (p.device == PlayerDevice::gamepad)
            first =
                controller_pad_buttons(controller_map_for(p), p.gamepad, true, player_deadzone(p), claimed);
        else if (p.device == PlayerDevice::keyboard)
            first = psx_keybinds_pad_word(keys, player + 1);
        const PadSources src{p.device != PlayerDevice::none, true, any};
        mode = controller_policy_resolve_mode(player, player + 1, mode, src, p, first, sticks);
    }
    pad->type = p.is_wheel ? 2 : mode == 1 ? 1 : 0;
    // The type is already set here, so a suppressed pad stays connected and keeps its kind while
    // its buttons and sticks are neutral.
    if (suppress || psx_host_ui_capture_active()) {
        pad->valid = 1;
        return 1;
    }
    const bool analog = analog_view || p.is_wheel || mode == 1;
    u16 word = 0xFFFF;
    if (p.device == PlayerDevice::gamepad)
        word = controller_pad_buttons(controller_map_for(p), p.gamepad, analog, player_deadzone(p), claimed);
    // The keyboard is folded in for gamepad players too. Pressed bits are zero, so the and joins
    // the presses of both devices.
    word &= psx_keybinds_pad_word(keys, player + 1);
    if (any) for_each_gamepad([&](PsxSdlGamepad *g) { word &= gamepad_word_through_own_map(g, analog); });
    pad->buttons = word;
    if (analog_view || mode == 1) {
        // Applied over the sticks from the player's device, after which developer gamepads may
        // overwrite them. The order decides who wins.
        psx_keybinds_sticks(keys, player + 1, sticks);
        if (any) dev_any_controller_sticks(sticks);
    } else if (!p.is_wheel) {
        // A digital pad reports centred sticks, even if they were read above for the policy.
        std::memset(sticks, kCentre, 4);
    }
    std::memcpy(pad->analog, sticks, 4);
    // Asked again once the devices have been read, so a capture that is active by now still yields
    // a neutral pad.
    if (psx_host_ui_capture_active()) {
        pad->buttons = 0xFFFF;
        centre(pad);
    }
    pad->valid = 1;
    return 1;
}

// Runs one frame in a fixed order: source or local capture, then the transform, then the mouse.
// Each hook may be null, and its step is then skipped. A result of 0 means there is no pad to
// write.
int pad_ext_resolve(const PadExtOps *ops, int player, PsxNetPad *pad) {
    if (!ops || !pad) return 0;
    void *u = ops->user;
    const int suppress = ops->guard_active ? ops->guard_active(u) : 0;
    PsxModPadSourceState state{};
    int released = 0;
    const int sourced = ops->source_sample ? ops->source_sample(u, player, &state, &released) : 0;
    const auto reset_mouse = [&] {
        if (player == 0 && ops->mouse_reset) ops->mouse_reset(u);
    };
    // The owed neutral frame skips local capture, the transform and the mouse, so nothing can
    // press a button in it.
    if (sourced && released) {
        if (ops->source_release) ops->source_release(u, player, pad);
        reset_mouse();
        return 1;
    }
    const bool from_source = sourced != 0;
    if (from_source) {
        pad->buttons = state.buttons;
        // Captured into a separate record, because only the local buttons are wanted and the
        // sticks must stay the source's. For example 0xFFFE from the source and 0xBFFF from the
        // local pad join to 0xBFFE.
        PsxNetPad local{};
        if (ops->capture_local && ops->capture_local(u, player, &local, suppress))
            pad->buttons &= local.buttons;
        // Comes after the buttons are joined, since the mode policy reads them from the pad, and
        // since suppression must clear the local presses as well.
        if (ops->source_resolve) ops->source_resolve(u, player, &state, suppress, pad);
    } else if (!ops->capture_local || !ops->capture_local(u, player, pad, suppress)) {
        reset_mouse();
        return 0;
    }
    if (ops->pad_transform) {
        // The transform receives two views: frame is the input as the devices gave it, and current
        // is the pad that will be delivered if nothing is changed.
        ZIDUraPadFrame frame{};
        ZIDUraPadOutput current{}, out{};
        frame.struct_size = sizeof frame;
        frame.player = static_cast<u32>(player);
        frame.buttons = pad->buttons;
        for (int i = 0; i < 4; ++i)
            frame.analog[i] = pad->analog[i];
        frame.type = pad->type;
        u8 lt = 0, rt = 0;
        if (ops->host_extras) ops->host_extras(u, player, &frame.flags, &lt, &rt);
        frame.left_trigger = suppress ? 0 : lt;
        frame.right_trigger = suppress ? 0 : rt;
        u16 hb = 0xFFFF;
        u8 ha[4];
        // A digital pad has lost its sticks and may show them as d-pad presses. The host view
        // gives the transform the real stick positions and the plain buttons instead. Sources and
        // suppressed frames do not use it.
        if (!from_source && !suppress && pad->type == 0 && ops->host_pad &&
            ops->host_pad(u, player, &hb, ha)) {
            frame.buttons = hb;
            for (int i = 0; i < 4; ++i)
                frame.analog[i] = ha[i];
        }
        if (from_source) frame.flags |= ZIDURA_PAD_FRAME_FROM_SOURCE;
        current.struct_size = out.struct_size = sizeof current;
        current.buttons = pad->buttons;
        current.type = pad->type;
        for (int i = 0; i < 4; ++i)
            current.analog[i] = pad->analog[i];
        // The output starts as the current pad, so a transform that changes one field leaves the
        // others as they were.
        out = current;
        if (ops->pad_transform(u, player, &frame, &current, &out)) {
            // Suppression is applied again after the transform, which could otherwise press
            // buttons while input is blocked. The type it chose is kept.
            pad->buttons = suppress ? 0xFFFF : static_cast<u16>(out.buttons);
            pad->type = static_cast<u8>(out.type);
            if (suppress || pad->type == 0) {
                centre(pad);
            } else if (pad->type == 3) {
                // For type 3 the stick bytes carry other values: index 0 stays an axis, and 1, 2
                // and 3 hold negcon values 2, 0 and 1. psx_pad_apply_to_sio() unpacks the same
                // order, so the two must change together.
                pad->analog[0] = static_cast<u8>(out.analog[0]);
                pad->analog[1] = static_cast<u8>(out.negcon[2]);
                pad->analog[2] = static_cast<u8>(out.negcon[0]);
                pad->analog[3] = static_cast<u8>(out.negcon[1]);
            } else {
                for (int i = 0; i < 4; ++i)
                    pad->analog[i] = static_cast<u8>(out.analog[i]);
            }
        }
    }
    if (player == 0) {
        // The mouse writes to the right stick bytes, which hold negcon values in type 3, so it is
        // released there instead of folded in.
        if (suppress || pad->type == 3)
            reset_mouse();
        else if (ops->mouse_fold)
            ops->mouse_fold(u, pad->valid, pad->type, &pad->buttons, &pad->analog[2], &pad->analog[3]);
    }
    return 1;
}

void sample_pad_into_sio(int player) {
    u16 mash = 0xFFFF;
    // A forced word from the self-check replaces the whole chain for this frame. The mouse is
    // released first, so that no capture outlives the skipped fold.
    if (psx_selfcheck_mash_override(&mash)) {
        psx_local_mouse_reset();
        apply_input_override_to_sio(mash);
        return;
    }
    const PadExtOps ops = {nullptr,           op_guard,
                           op_capture,        op_source_sample,
                           op_source_release, op_source_resolve,
                           op_mouse_reset,    op_mouse_fold,
                           op_host_extras,    mod_pad_transform_pending() ? op_pad_transform : nullptr,
                           op_host_pad};
    PsxNetPad pad{};
    // Without a pad the port is not written and keeps its earlier state.
    if (!pad_ext_resolve(&ops, player, &pad)) return;
    psx_pad_apply_to_sio(0, &pad);
    note_pad(pad);
}

void apply_input_override_to_sio(u16 buttons) {
    const PlayerInput &p = g_players[0];
    sio_set_pad_state_slot(0, buttons);
    int mode = p.device == PlayerDevice::none && dev_any_input_enabled() ? 1 : p.pad_mode;
    if (g_mod_controller_policy.callback) {
        const u8 centred[4] = {kCentre, kCentre, kCentre, kCentre};
        PadSources src{p.device != PlayerDevice::none, true, false};
        // The query's d-pad flag follows the forced word: no devices are read.
        PlayerInput none;
        // An empty player without a gamepad keeps the policy query away from the real devices, so
        // a forced run does not depend on what is plugged in.
        none.device = PlayerDevice::none;
        src.keyboard_allowed = false;
        mode = controller_policy_resolve_mode(0, 1, mode, src, none, buttons, centred);
    }
    u8 lx = kCentre, ly = kCentre;
    if (mode == 1) {
        // In analog mode the forced d-pad also drives the left stick. Bits are active low and
        // right is tested before left, so both together give 0xFF; no direction gives the centre.
        lx = !(buttons & PSX_PAD_RIGHT) ? 0xFF : !(buttons & PSX_PAD_LEFT) ? 0x00 : kCentre;
        ly = !(buttons & PSX_PAD_DOWN) ? 0xFF : !(buttons & PSX_PAD_UP) ? 0x00 : kCentre;
    }
    sio_set_pad_sticks(0, lx, ly, kCentre, kCentre);
    const int type = p.is_wheel ? 2 : mode == 1 ? 1 : 0;
    sio_request_pad_type(0, type);
    psx_selfcheck_note_pad(0, buttons, lx, ly, kCentre, kCentre, static_cast<u8>(type));
}

// Flag 1 says that a gamepad is present, 2 that its left trigger exists and 4 the right one. A
// trigger resting at 0 can thus be told from a missing one. The outputs are written even without a
// gamepad, as zeros.
void host_extras(int player, u32 *flags, u8 *lt, u8 *rt) {
    u32 f = 0;
    u8 l = 0, r = 0;
    PsxSdlGamepad *g = g_players[0].gamepad;
    if (player == 0 && g) {
        f = 1;
        const auto scale = [](int v) -> u8 {
            if (v <= 0) return 0;
            if (v >= 32767) return 255;
            // Rounds to the nearest step by adding half the divisor: 16384 becomes 4194303 /
            // 32767, which is 128.
            return static_cast<u8>((v * 255 + 16383) / 32767);
        };
        if (psx_sdl_gamepad_has_axis(g, kTriggerLeft)) {
            f |= 2;
            l = scale(psx_sdl_gamepad_axis(g, kTriggerLeft));
        }
        if (psx_sdl_gamepad_has_axis(g, kTriggerRight)) {
            f |= 4;
            r = scale(psx_sdl_gamepad_axis(g, kTriggerRight));
        }
    }
    if (flags) *flags = f;
    if (lt) *lt = l;
    if (rt) *rt = r;
}

int host_pad(int player, u16 *buttons, u8 analog[4]) {
    if (player != 0) return 0;
    PsxNetPad view{};
    // Asks for the analog view without suppression, so the sticks come through whatever mode the
    // player has chosen.
    if (!capture_pad_slot_view(player, &view, 0, 1)) return 0;
    if (buttons) *buttons = view.buttons;
    if (analog) std::memcpy(analog, view.analog, 4);
    return 1;
}

void dev_any_controller_sticks(u8 sticks[4]) {
    if (!sticks) return;
    for_each_gamepad([&](PsxSdlGamepad *g) {
        for (int stick = 0; stick < 2; ++stick) {
            u8 x, y;
            psx_stick_to_dualshock(psx_sdl_gamepad_axis(g, 2 * stick), psx_sdl_gamepad_axis(g, 2 * stick + 1),
                                   controller_deadzone, controller_anti_deadzone, &x, &y);
            // A centred stick leaves the bytes as they are, so an idle gamepad does not erase
            // another one's movement. Among moved sticks the last gamepad wins, for each stick
            // separately.
            if (x == kCentre && y == kCentre) continue;
            sticks[2 * stick] = x;
            sticks[2 * stick + 1] = y;
        }
    });
}

int psx_mod_read_local_pad_sticks(int player, u8 sticks[4]) {
    if (!sticks) return 0;
    // The sticks are centred before any refusal, so a caller that ignores the result still reads a
    // neutral position.
    std::memset(sticks, kCentre, 4);
    // During netplay or a resimulation the local sticks are withheld, so a mod cannot read values
    // that the other side does not have.
    if (player != 0 || psx_netplay_active() || psx_netplay_is_resimulating()) return 0;
    const PlayerInput &p = g_players[0];
    const bool any = dev_any_input_enabled() != 0;
    if (p.device == PlayerDevice::keyboard || (p.device == PlayerDevice::gamepad && p.gamepad)) {
        // Takes the player's own device through its bindings. The developer gamepads below are a
        // fallback for when there is none.
        pad_sticks_for(p, 1, sticks);
        return 1;
    }
    if (!any) return 0;
    psx_keybinds_sticks(host_keyboard_view(), 1, sticks);
    dev_any_controller_sticks(sticks);
    return 1;
}

void env_pad_hold_apply(void) {
    // The variable is read on the first call and the outcome kept, also when it is absent, so
    // later frames do not parse it again.
    if (s_hold.read == 0) {
        s_hold.read = 1;
        if (const char *v = std::getenv("PSX_HOLD_PADS"); v && *v) {
            unsigned a = 0xFFFF, b = 0xFFFF;
            // Takes one or two hexadecimal words. "fffe" gives n of 1 and holds the first port;
            // "fffe,ffff" gives 2 and holds both. Text that does not start with a hexadecimal
            // number leaves the hold off.
            const int n = std::sscanf(v, "%x,%x", &a, &b);
            if (n >= 1) {
                s_hold.words[0] = static_cast<u16>(a);
                s_hold.words[1] = static_cast<u16>(n >= 2 ? b : 0xFFFF);
                s_hold.read = 1 + n;
                std::printf("velkaroth: PSX_HOLD_PADS %d port(s)\n", n);
            }
        }
    }
    if (s_hold.read < 2) return;
    sio_set_pad_state_slot(0, s_hold.words[0]);
    if (s_hold.read >= 3) {
        // The second port is marked connected before its word is set, and only when a second word
        // was given.
        sio_set_pad_connected(1, 1);
        sio_set_pad_state_slot(1, s_hold.words[1]);
    }
}
// Returns to the unread state, so the next apply reads the variable again.
void env_pad_hold_forget_for_test(void) { s_hold = HoldPads{}; }

} // extern "C"
