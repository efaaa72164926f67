// Pad codes as the player reads them: 1..99 one button, 100..999 an axis direction, 1000 and up a
// chord of buttons (the mask above 1000); anything else is unbound. Also the players' pads as the
// page and the capture routing find them among the connected ones.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "controls.h"
#include "frame/frame.h"
#include "sdl_layer.h"

namespace {

// Turns pad codes into text using SDL's button and axis names, and finds a player's pad by the
// model's id or the saved GUID. settings_pad_label builds on settings_pad_button_label and works
// in a buffer of this size before copying out. The two pad lookups read the model and g_pads and
// change neither.
constexpr int kWork = 96;
constexpr int kSourceGamepad = 2;

struct Rename {
    const char *sdl, *shown;
};
// SDL names not listed here are shown as they are.
constexpr Rename kRenames[] = {{"back", "select"},
                               {"leftstick", "l3"},
                               {"rightstick", "r3"},
                               {"leftshoulder", "l1"},
                               {"rightshoulder", "r1"}};

bool is_id(const LauncherModel *m, const char *id) {
    return m && m->profile && m->profile->id && !std::strcmp(m->profile->id, id);
}

} // namespace

const char *settings_pad_button_label(int button) {
    const char *name = psx_sdl_gamepad_button_name(button);
    if (!name || !*name) return "button";
    for (const Rename &r : kRenames)
        if (!std::strcmp(name, r.sdl)) return r.shown;
    return name;
}

// buf may be null or size 0 to ask for the length alone, which is at most 95, the room in work.
int settings_pad_label(int code, char *buf, size_t size) {
    char work[kWork];
    work[0] = '\0';
    // Button codes are offset by 1: code 1 is SDL button 0.
    if (code >= 1 && code <= 99) {
        std::snprintf(work, sizeof work, "%s", settings_pad_button_label(code - 1));
    } else if (code >= 100 && code <= 999) {
        const char *axis = psx_sdl_gamepad_axis_name((code - 100) / 2);
        // Two codes per axis, even for minus and odd for plus: 100 is axis 0 "-", 103 is axis 1
        // "+".
        std::snprintf(work, sizeof work, "%s%c", axis && *axis ? axis : "axis", (code & 1) ? '+' : '-');
    } else if (code >= 1000) {
        // One bit per button: 1003 has mask 3, so buttons 0 and 1 joined by " + ". Code 1000 has
        // no bits and ends as "(unbound)".
        const unsigned mask = static_cast<unsigned>(code - 1000);
        size_t len = 0;
        for (int i = 0; i < 32 && len < kWork - 1; ++i) {
            if (!(mask & (1u << i))) continue;
            const int n = std::snprintf(work + len, sizeof work - len, "%s%s", len ? " + " : "",
                                        settings_pad_button_label(i));
            // snprintf returns the length it wanted, not what fitted, so the sum is capped to keep
            // the next write inside work.
            len = n < 0 ? len : std::min(len + static_cast<size_t>(n), sizeof work - 1);
        }
    }
    if (!work[0]) std::snprintf(work, sizeof work, "(unbound)");
    const int full = static_cast<int>(std::strlen(work));
    if (buf && size) std::snprintf(buf, size, "%s", work);
    return full;
}

int controls_kb_slots(const LauncherModel *model) {
    return is_id(model, "psx") || is_id(model, "gb") || is_id(model, "gbc") ? 2 : 1;
}

// A nonzero kept id is returned without checking that the pad is connected. id is written only
// when the result is true.
bool controls_player_pad(const LauncherModel *m, int player, u32 *id) {
    if (!m || player < 0 || player > 7) return false;
    if (m->pad_device_ids[player]) {
        *id = static_cast<u32>(m->pad_device_ids[player]);
        return true;
    }
    const char *guid = m->settings.player_guid[player];
    if (m->settings.player_source[player] != kSourceGamepad || !guid[0]) return false;
    for (int i = 0; i < g_pad_count; ++i)
        if (!std::strncmp(g_pads[i].guid, guid, sizeof g_pads[i].guid)) {
            *id = g_pads[i].id;
            return true;
        }
    return false;
}

// Unlike controls_player_pad, this accepts a pad only if it is found in g_pads, and the result
// points into that list.
const LauncherGamepadInfo *controls_player1_pad(const LauncherModel *m) {
    if (!m || m->settings.player_source[0] != kSourceGamepad) return nullptr;
    const i32 id = m->pad_device_ids[0];
    const char *guid = m->settings.player_guid[0];
    for (int i = 0; i < g_pad_count; ++i) {
        if (id && static_cast<i32>(g_pads[i].id) == id) return &g_pads[i];
        if (guid[0] && g_pads[i].guid[0] && !std::strncmp(g_pads[i].guid, guid, sizeof g_pads[i].guid))
            return &g_pads[i];
    }
    return nullptr;
}
