// The file picking layer: the desktop dialog first, the built-in browser behind it.
#include "panels.h"

#include "frame/frame.h"

BuiltinPickerState g_picker;
bool g_native_picker_failed = false;
const char *const kDiscPatterns[kDiscPatternCount] = {"*.cue", "*.bin", "*.img", "*.iso", "*.car", "*.chd"};

void ui_pick(LauncherModel *, PickRequest) {}
void open_builtin_picker(LauncherModel *, PickRequest &&) {}
bool builtin_picker_matches(const char *) { return true; }
void builtin_picker_finish(const char *) {}
PickRequest rom_pick_request(LauncherModel *, const char *, const char *const *, int, const char *, bool) {
    return {};
}
void request_rom_picker(LauncherModel *, const char *, const char *const *, int, const char *, bool) {}
void request_disc_slot_picker(LauncherModel *, int, const char *, const char *const *, int, const char *,
                              bool) {}
void request_bios_picker(LauncherModel *, const char *, bool) {}
void ui_pick_file(LauncherModel *, const char *, std::vector<std::string>, const char *, PickDone) {}
void ui_pick_folder(LauncherModel *, const char *, PickDone) {}

void draw_builtin_rom_picker_contents(LauncherModel *, bool) {}
bool builtin_picker_open() { return g_picker.open; }
bool builtin_picker_embedded() { return g_picker.embedded; }
