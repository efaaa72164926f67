// The gamepad hotkeys: the codes of the four host shortcuts (Back with a button or a stick, chords
// and single-button masks), the direct shortcuts a mod allows, the buttons they claim away from
// the game until released, and the settings' direct shortcut as a code.
#include <cstdio>
#include <string>

#include "input.h"
#include "sdl_layer.h"
#include "state.h"

namespace {

constexpr int kBack = 4, kButtons = 26, kAxisPush = 16000;
// Buttons claimed earlier and still held, kept so that a claim outlasts the permission that
// created it.
u32 s_latched_claims;

} // namespace

u32 g_p1_claimed_buttons = 0;

extern "C" {

// Each slot has one bit in the allowed mask; slots outside 0 to 3 are refused. Slot 0, rewind,
// must also be enabled and not blocked at the title.
int hotkey_direct_shortcut_allowed(int slot) {
    if (slot < 0 || slot > 3 || !((g_direct_shortcut_allowed >> slot) & 1)) return 0;
    if (slot == 0) return psx_rewind_enabled() && !psx_rewind_title_blocked();
    return 1;
}

int hotkey_shortcut_down(int slot, int code) {
    PsxSdlGamepad *g = g_players[0].gamepad;
    if (!g || code <= 0 || code == 1000) return 0;
    const bool back = psx_sdl_gamepad_button(g, kBack) != 0;
    if (code < 1000) {
        if (!back) return 0;
        // Codes 1 to 26 are Back with button code - 1, so code 1 is button 0.
        if (code >= 1 && code <= kButtons) return psx_sdl_gamepad_button(g, code - 1);
        if (code >= 100 && code <= 111) {
            // Two codes per axis, even for negative and odd for positive: 103 gives axis 1 and
            // needs more than 16000, 102 the same axis below -16000.
            const int v = psx_sdl_gamepad_axis(g, (code - 100) / 2);
            return (code & 1) ? v > kAxisPush : v < -kAxisPush;
        }
        return 0;
    }
    const unsigned mask = static_cast<unsigned>(code - 1000);
    // Clearing the lowest set bit leaves something only if several were set. Code 1048 has mask
    // 48, bits 4 and 5, a chord that works alone; 1001 is a single button and needs Back unless
    // its direct shortcut is allowed.
    const bool chord = (mask & (mask - 1)) != 0;
    if (!hotkey_direct_shortcut_allowed(slot) && !chord && !back) return 0;
    for (int b = 0; b < 32; ++b) {
        if (!((mask >> b) & 1)) continue;
        if (b >= kButtons || !psx_sdl_gamepad_button(g, b)) return 0;
    }
    return 1;
}

u32 hotkey_claim_step(u32 held_buttons) {
    const int codes[4] = {g_hotkey_pad_rewind, g_hotkey_pad_save_state_menu, g_hotkey_pad_fast_forward,
                          g_hotkey_pad_fast_forward_toggle};
    u32 claimed = 0;
    for (int slot = 0; slot < 4; ++slot) {
        // Only permitted single-button codes claim anything; Back codes and chords leave their
        // buttons to the game.
        if (!hotkey_direct_shortcut_allowed(slot) || codes[slot] <= 1000) continue;
        const u32 mask = static_cast<u32>(codes[slot] - 1000);
        if (mask && !(mask & (mask - 1))) claimed |= mask;
    }
    // With code 1512 the mask is 512. If permission ends while that button is held, the latch
    // keeps 512 until the release, so the game does not see the rest of the press as its own.
    s_latched_claims = (s_latched_claims | claimed) & held_buttons;
    g_p1_claimed_buttons = s_latched_claims | claimed;
    return g_p1_claimed_buttons;
}

} // extern "C"

// Slot numbers follow the order of the names, which must match the codes array in the claim step.
// Either output may be null, and both stay untouched on failure.
bool direct_shortcut_code(const std::string &shortcut, const std::string &button, int *slot, int *code) {
    static constexpr const char *kSlots[] = {"rewind", "save_state_menu", "fast_forward",
                                             "fast_forward_toggle"};
    int s = -1;
    for (int i = 0; i < 4; ++i)
        if (shortcut == kSlots[i]) s = i;
    const int b = psx_sdl_gamepad_button_from_name(button.c_str());
    if (s < 0 || b < 0 || b >= kButtons) {
        std::fprintf(stderr,
                     "velkaroth: [controller] direct_shortcut '%s' / button '%s' not recognised; ignored\n",
                     shortcut.c_str(), button.c_str());
        return false;
    }
    if (slot) *slot = s;
    // Button 9 becomes 1000 + 512 = 1512.
    if (code) *code = 1000 + (1 << b);
    return true;
}
