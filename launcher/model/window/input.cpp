// The launcher's gamepads: each poll lists the connected gamepads with their names and GUIDs,
// opens every new one into one of eight slots (saying so once), reads the gyros when asked, and
// closes the slots of gamepads that are gone. Buttons and rest are read from the open slots.
#include <cstdio>
#include <cstring>

#include "launcher_platform.h"
#include "sdl_layer.h"

namespace {

constexpr int kButtons = 26;     // SDL's gamepad buttons 0..25
constexpr int kAxes = 6;         // sticks and triggers
constexpr int kRestLimit = 7999; // a stick this close to centre counts as let go

// A slot is free while its pad is null. Name and GUID are kept from the opening: SDL finds them
// by searching its mapping list, too slow to repeat for every pad on every poll.
struct Slot {
    i32 id;
    PsxSdlGamepad *pad;
    int gyro; // the gyro sensor is switched on
    char name[64];
    char guid[40];
};
Slot s_open[LAUNCHER_MAX_GAMEPADS];

Slot *slot_of(u32 id) {
    for (Slot &s : s_open)
        if (s.pad && static_cast<u32>(s.id) == id) return &s;
    return nullptr;
}

void copy_cut(char *dst, size_t size, const char *src) { std::snprintf(dst, size, "%s", src ? src : ""); }

void close_slot(Slot &s) {
    if (s.gyro) psx_sdl_gamepad_set_gyro(s.pad, 0);
    psx_sdl_gamepad_close(s.pad);
    s = Slot{};
}

Slot *open_slot(int index, i32 id, const LauncherGamepadInfo &entry) {
    Slot *free_slot = nullptr;
    for (Slot &s : s_open)
        if (!s.pad) {
            free_slot = &s;
            break;
        }
    if (!free_slot) return nullptr; // eight in use: listed, not opened
    PsxSdlGamepad *pad = psx_sdl_gamepad_open(index);
    if (!pad) return nullptr;
    *free_slot = Slot{id, pad, 0, {}, {}};
    std::memcpy(free_slot->name, entry.name, sizeof free_slot->name);
    std::memcpy(free_slot->guid, entry.guid, sizeof free_slot->guid);
    char mapping[1024];
    psx_sdl_gamepad_mapping_text(pad, mapping, sizeof mapping);
    std::fprintf(stderr, "[launcher] gamepad opened: id=%u name=\"%s\" guid=%s mapping=\"%s\"\n",
                 static_cast<unsigned>(id), entry.name[0] ? entry.name : "Gamepad",
                 entry.guid[0] ? entry.guid : "unknown", mapping);
    return free_slot;
}

void read_gyro(Slot &s, LauncherGamepadInfo &entry, int want_gyro) {
    if (!want_gyro) {
        if (s.gyro) psx_sdl_gamepad_set_gyro(s.pad, 0);
        s.gyro = 0;
        return;
    }
    if (!s.gyro && psx_sdl_gamepad_has_gyro(s.pad)) s.gyro = psx_sdl_gamepad_set_gyro(s.pad, 1);
    float v[3] = {0, 0, 0};
    if (s.gyro && psx_sdl_gamepad_read_gyro(s.pad, v)) {
        entry.has_gyro = 1;
        entry.gyro_z = v[2];
    }
}

} // namespace

extern "C" {

int launcher_input_poll(LauncherGamepadInfo *pads, int capacity, int want_gyro) {
    if (!pads || capacity < 1) return 0;
    const int cap = capacity < LAUNCHER_MAX_GAMEPADS ? capacity : LAUNCHER_MAX_GAMEPADS;
    std::memset(pads, 0, sizeof *pads * static_cast<size_t>(cap));
    int n = 0;
    const int listed = psx_sdl_joystick_count();
    for (int i = 0; i < listed && n < cap; ++i) {
        const i32 id = psx_sdl_joystick_instance_id(i);
        if (id < 0) continue;
        Slot *s = slot_of(static_cast<u32>(id));
        if (!s && !psx_sdl_joystick_is_gamepad(i)) continue;
        LauncherGamepadInfo &entry = pads[n++];
        entry.id = static_cast<u32>(id);
        if (s) {
            std::memcpy(entry.name, s->name, sizeof entry.name);
            std::memcpy(entry.guid, s->guid, sizeof entry.guid);
        } else {
            const char *name = psx_sdl_joystick_gamepad_name(i);
            copy_cut(entry.name, sizeof entry.name, name && *name ? name : "Gamepad");
            psx_sdl_joystick_guid_text(i, entry.guid, sizeof entry.guid);
            s = open_slot(i, id, entry);
        }
        if (s) read_gyro(*s, entry, want_gyro);
    }
    for (Slot &s : s_open) {
        if (!s.pad) continue;
        bool listed_now = false;
        for (int k = 0; k < n && !listed_now; ++k)
            listed_now = pads[k].id == static_cast<u32>(s.id);
        if (!listed_now) close_slot(s);
    }
    return n;
}

u32 launcher_input_gamepad_button_mask(u32 id) {
    const Slot *s = slot_of(id);
    if (!s) return 0;
    u32 mask = 0;
    for (int b = 0; b < kButtons; ++b)
        if (psx_sdl_gamepad_button(s->pad, b)) mask |= 1u << b;
    return mask;
}

int launcher_input_gamepad_at_rest(u32 id) {
    const Slot *s = slot_of(id);
    if (!s) return 1;
    if (launcher_input_gamepad_button_mask(id)) return 0;
    for (int a = 0; a < kAxes; ++a) {
        const int v = psx_sdl_gamepad_axis(s->pad, a);
        if (v < -kRestLimit || v > kRestLimit) return 0;
    }
    return 1;
}

void launcher_input_shutdown(void) {
    for (Slot &s : s_open)
        if (s.pad) close_slot(s);
}

} // extern "C"
