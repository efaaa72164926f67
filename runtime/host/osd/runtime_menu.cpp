// The fallback Game menu: a three-item menu model (choose a disc, insert it, resume) for
// multi-disc rosters while no menu provider is attached, drawn by the software renderer into a
// 640 x 480 image; and the menu overlay the present paths draw, this menu's image or else the
// save-state menu's. The model and its image take one mutex, since presenters copy the image out
// on other threads while the emulation thread drives the model.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "host.h"
#include "host_osd.h"
#include "state.h"

namespace {

// psx_runtime_menu_init builds the model when the roster has at least two discs; otherwise s_model
// stays null and the menu cannot open. Opening starts the selection at the mounted disc, and input
// goes to the model, which calls back to read or move the selection, insert the disc or close. The
// drive is not touched until the insert action hands the selection to psx_disc_tray_cycle. While
// the menu is open, a present path gets a freshly drawn image on every request.
constexpr int W = PSX_RUNTIME_MENU_W, H = PSX_RUNTIME_MENU_H;
constexpr u32 kBackground = 0xFF10151Cu;

std::recursive_mutex s_mu; // the model's callbacks come back into the calls below
MorvekRuntimeUi *s_model;
// Counted from 1, and separate from the mounted disc until the insert succeeds.
int s_selected;
int s_enabled = 1;
// The model's descriptor points at this buffer, and later changes rewrite the text in place, so it
// has to outlive the model.
char s_subtitle[64];
char s_status[128];
u32 s_image[W * H];

// The disc range must stay first, since init writes the disc count into s_items[0].max. The keys
// matter as well: the "media." prefix ties an item to the disc rules in enabled(), and action()
// looks for "media.insert".
MorvekRuntimeUiItem s_items[] = {
    {"media.disc", "Disc", "Selected disc", "Choose a disc, then select Insert disc and resume.",
     MORVEK_RUNTIME_UI_RANGE, 1, 2, 1, nullptr, 0, nullptr},
    {"media.insert", "Disc", "Insert disc and resume", "Change the disc while keeping your game running.",
     MORVEK_RUNTIME_UI_ACTION, 0, 0, 0, nullptr, 0, nullptr},
    {"system.resume", "Game", "Resume", "Return to your game without changing discs.",
     MORVEK_RUNTIME_UI_ACTION, 0, 0, 0, nullptr, 0, nullptr},
};

bool is_media(const MorvekRuntimeUiItem *item) { return item && std::strncmp(item->key, "media.", 6) == 0; }

// Ignores which item is asked about, as the disc range is the one item that carries a value.
int get_value(void *, const MorvekRuntimeUiItem *, int *out) {
    *out = s_selected;
    return 1;
}
int set_value(void *, const MorvekRuntimeUiItem *, int value) { return psx_runtime_menu_select_disc(value); }
// Any key other than "media.insert" closes the menu, which is all that Resume needs.
int action(void *, const MorvekRuntimeUiItem *item) {
    if (item && std::strcmp(item->key, "media.insert") == 0) return psx_runtime_menu_insert();
    psx_runtime_menu_close();
    return 1;
}
// Resume stays available even when netplay or a short roster disables the disc items, so the menu
// can still be left.
int enabled(void *, const MorvekRuntimeUiItem *item) {
    return !is_media(item) || (psx_disc_tray_disc_count() >= 2 && !psx_netplay_active());
}

// The caller holds s_mu. The last argument is the row length in bytes, 640 * 4 = 2560.
void render(u32 *dst) {
    std::fill(dst, dst + static_cast<size_t>(W) * H, kBackground);
    morvek_runtime_ui_render_argb8888(s_model, dst, W, H, W * 4);
}

} // namespace

extern "C" {

void psx_runtime_menu_init(void) {
    std::lock_guard<std::recursive_mutex> lock(s_mu);
    // The old model goes first, so init can run again for another roster; with fewer than two
    // discs there is then no menu at all.
    morvek_runtime_ui_destroy(s_model);
    s_model = nullptr;
    s_selected = 0;
    s_enabled = 1;
    s_status[0] = '\0';
    const int count = psx_disc_tray_disc_count();
    if (count < 2) return;
    s_items[0].max = count;
    std::snprintf(s_subtitle, sizeof s_subtitle, "Mounted: Disc %d", psx_disc_tray_mounted_disc());
    MorvekRuntimeUiDesc d{};
    d.title = "Game menu";
    d.subtitle = s_subtitle;
    d.items = s_items;
    d.item_count = sizeof s_items / sizeof s_items[0];
    d.get_value = get_value;
    d.set_value = set_value;
    d.action = action;
    d.enabled = enabled;
    d.theme = "psx";
    d.confirm_label = "Enter / Cross";
    d.back_label = "Esc / Circle";
    s_model = morvek_runtime_ui_create(&d);
}

MorvekRuntimeUi *psx_runtime_menu_model_for_test(void) {
    std::lock_guard<std::recursive_mutex> lock(s_mu);
    return s_model;
}

int psx_runtime_menu_open(void) {
    std::lock_guard<std::recursive_mutex> lock(s_mu);
    if (!s_model || !s_enabled || psx_netplay_active()) return 0;
    s_selected = psx_disc_tray_mounted_disc();
    // 0 means the drive is empty. The subtitle says so, but the selection still needs a valid
    // disc, so it starts at 1.
    if (s_selected == 0) {
        std::snprintf(s_subtitle, sizeof s_subtitle, "No disc inserted");
        s_selected = 1;
    } else {
        std::snprintf(s_subtitle, sizeof s_subtitle, "Mounted: Disc %d", s_selected);
    }
    morvek_runtime_ui_open(s_model);
    s_status[0] = '\0';
    // Removes the message of a failed insert from the last time the menu was open.
    morvek_runtime_ui_set_status(s_model, "");
    return 1;
}

void psx_runtime_menu_close(void) {
    std::lock_guard<std::recursive_mutex> lock(s_mu);
    morvek_runtime_ui_close(s_model);
}

int psx_runtime_menu_is_open(void) {
    std::lock_guard<std::recursive_mutex> lock(s_mu);
    return morvek_runtime_ui_is_open(s_model);
}

int psx_runtime_menu_selected_disc(void) {
    std::lock_guard<std::recursive_mutex> lock(s_mu);
    return s_selected;
}

void psx_runtime_menu_input(unsigned action, int repeat) {
    // A negative value passed in becomes a huge unsigned one, so this single test rejects both
    // ends.
    if (action > MORVEK_RUNTIME_UI_INPUT_CONFIRM) return;
    std::lock_guard<std::recursive_mutex> lock(s_mu);
    morvek_runtime_ui_handle_input(s_model, static_cast<int>(action), 1, repeat);
}

// Out-of-range numbers are refused, not clamped, and leave the selection as it was.
int psx_runtime_menu_select_disc(int n) {
    std::lock_guard<std::recursive_mutex> lock(s_mu);
    if (!morvek_runtime_ui_is_open(s_model) || n < 1 || n > psx_disc_tray_disc_count() ||
        psx_netplay_active())
        return 0;
    s_selected = n;
    return 1;
}

// Success closes the menu. A failure keeps it open with a message, so that another disc can be
// chosen or the game resumed.
int psx_runtime_menu_insert(void) {
    std::lock_guard<std::recursive_mutex> lock(s_mu);
    if (!morvek_runtime_ui_is_open(s_model)) return 0;
    const int result = psx_disc_tray_cycle(s_selected, PSX_DISC_ORIGIN_MENU);
    if (result == PSX_DISC_TRAY_OK) {
        morvek_runtime_ui_close(s_model);
        return 1;
    }
    // A failed change can leave the drive empty, which would make the "Mounted" subtitle untrue.
    if (psx_disc_tray_mounted_disc() == 0) std::snprintf(s_subtitle, sizeof s_subtitle, "No disc inserted");
    // Worded to fit the panel's 38 columns at the fallback image's scale.
    std::snprintf(s_status, sizeof s_status, "%s",
                  result == PSX_DISC_TRAY_OPEN_FAILED ? "Could not open that disc. Check files."
                                                      : "Disc changes are unavailable in this game mode.");
    morvek_runtime_ui_set_status(s_model, s_status);
    return 0;
}

// Disabling also closes an open menu; enabling again does not reopen it.
void psx_runtime_menu_set_fallback_enabled(int enabled_flag) {
    std::lock_guard<std::recursive_mutex> lock(s_mu);
    s_enabled = enabled_flag ? 1 : 0;
    if (!s_enabled) morvek_runtime_ui_close(s_model);
}

int psx_runtime_menu_overlay_image(const u32 **pixels, int *width, int *height) {
    std::lock_guard<std::recursive_mutex> lock(s_mu);
    const bool open = morvek_runtime_ui_is_open(s_model) != 0;
    if (open) render(s_image);
    if (pixels) *pixels = open ? s_image : nullptr;
    if (width) *width = open ? W : 0;
    if (height) *height = open ? H : 0;
    return open ? 1 : 0;
}

// Draws straight into the caller's buffer, which needs 640 * 480 = 307,200 pixels, and leaves
// s_image alone.
int psx_runtime_menu_copy_image(u32 *dst, size_t capacity_pixels) {
    if (!dst || capacity_pixels < static_cast<size_t>(W) * H) return 0;
    std::lock_guard<std::recursive_mutex> lock(s_mu);
    if (!morvek_runtime_ui_is_open(s_model)) return 0;
    render(dst);
    return 1;
}

// This menu wins when both have an image; the save-state menu is asked when this one is closed.
int psx_host_menu_overlay_image(const u32 **pixels, int *width, int *height) {
    if (psx_runtime_menu_overlay_image(pixels, width, height)) return 1;
    return psx_savestate_menu_overlay_image(pixels, width, height);
}

int psx_host_menu_copy_overlay_image(u32 *dst, size_t capacity_pixels, int *out_width, int *out_height) {
    if (!dst) return 0;
    if (!psx_runtime_menu_copy_image(dst, capacity_pixels)) {
        // The save-state menu's published image counts only while that menu is open.
        if (!psx_savestate_menu_needs_present() || !psx_savestate_menu_copy_image(dst, capacity_pixels))
            return 0;
    }
    if (out_width) *out_width = W;
    if (out_height) *out_height = H;
    return 1;
}

} // extern "C"
