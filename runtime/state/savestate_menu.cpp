// The save-state menu image: twelve slots shown three at a time with their thumbnails and dates, the
// selected one highlighted, and the key hints, drawn by the runtime into a 640 x 480 ARGB image that
// the host lays over the picture while the menu is open. The image is redrawn into a back buffer and
// published under a lock, so a presenter on another thread copying the front buffer never sees a
// half-drawn image; either form of getting it redraws an image that is out of date.
#include <atomic>
#include <ctime>
#include <mutex>

#include "host.h"
#include "state_internal.h"

using namespace psx_state;

namespace {

constexpr int W = SAVESTATE_MENU_W, H = SAVESTATE_MENU_H;
constexpr int TW = SAVESTATE_THUMB_W, TH = SAVESTATE_THUMB_H;

std::atomic<bool> s_open;
std::atomic<int> s_selected;
std::atomic<bool> s_up_to_date;
u32 s_image[2][W * H];
std::atomic<int> s_front; // the published buffer
std::mutex s_redraw;      // one redraw at a time: the back buffer is the drawer's
std::mutex s_publish;     // held while the front buffer changes or is copied
u32 s_thumbs[SAVESTATE_SLOTS][TW * TH];
bool s_thumb_present[SAVESTATE_SLOTS];

void format_local_time(i64 t, char *out, size_t size) {
    const std::time_t tt = static_cast<std::time_t>(t);
    std::tm tm{};
#if defined(_WIN32)
    localtime_s(&tm, &tt);
#else
    localtime_r(&tt, &tm);
#endif
    std::strftime(out, size, "%Y-%m-%d %H:%M", &tm);
}

void redraw(u32 *px) {
    Canvas c{px, W, H};
    c.fill_rect(0, 0, W, H, 0xFF0F1118u);
    c.fill_rect(0, 0, W, 46, 0xFF171B25u);
    c.text(24, 14, "SAVE STATES", 0xFFFFD24Du, 2);
    char line[96];
    char keybuf[32];
    const char *key = host_keymap_label(6, keybuf, sizeof keybuf);
    std::snprintf(line, sizeof line, "%s MENU", key && *key ? key : "F7");
    c.text(432, 18, line, 0xFFB8BDC8u, 1);

    for (int s = 0; s < SAVESTATE_SLOTS; ++s)
        s_thumb_present[s] = savestate_read_thumb(s, s_thumbs[s], TW, TH) != 0;
    const int selected = s_selected;
    const int sel_clamped = selected < 1 ? 1 : selected;
    const int first = (sel_clamped > 10 ? 10 : sel_clamped) - 1;
    std::snprintf(line, sizeof line, "%02d-%02d / %02d", first + 1, first + 3, SAVESTATE_SLOTS);
    c.text(24, 42, line, 0xFF7F8796u, 1);

    for (int r = 0; r < 3; ++r) {
        const int s = first + r, t = 114 * r;
        const bool sel = s == selected;
        c.fill_rect(28, 58 + t, 584, 108, sel ? 0xFF2B2830u : 0xFF191D27u);
        c.stroke_rect(28, 58 + t, 584, 108, sel ? 0xFFFFD24Du : 0xFF303746u);
        std::snprintf(line, sizeof line, "SLOT %02d", s + 1);
        c.text(46, 76 + t, line, sel ? 0xFFFFD24Du : 0xFFE2E5EBu, 1);
        if (s_thumb_present[s]) {
            for (int j = 0; j < 102; ++j)
                for (int i = 0; i < 136; ++i)
                    c.put(146 + i, 61 + t + j, s_thumbs[s][(j * 96 / 102) * TW + i * 128 / 136] | 0xFF000000u);
        } else {
            c.fill_rect(146, 61 + t, 136, 102, 0xFF242A35u);
            c.stroke_rect(146, 61 + t, 136, 102, 0xFF3A4352u);
            c.text(197, 104 + t, "NEW", 0xFF707887u, 1);
        }
        i64 mtime = 0;
        if (savestate_slot_mtime(s, &mtime))
            format_local_time(mtime, line, sizeof line);
        else
            std::snprintf(line, sizeof line, "NEW SLOT");
        c.text(306, 100 + t, line, sel ? 0xFFFFFFFFu : 0xFFB2B8C2u, 1);
        if (sel) c.text(524, 140 + t, "SELECT", 0xFFFFD24Du, 1);
    }

    c.fill_rect(0, 410, W, 70, 0xFF171B25u);
    constexpr int kCentre = 433;
    const struct {
        int glyph_x;
        char code;
        int label_x;
        const char *label;
    } hints[] = {{32, 'd', 56, "SLOT"}, {132, 'x', 156, "LOAD"}, {230, 's', 254, "SAVE"}, {328, 'o', 352, "BACK"}};
    for (const auto &h : hints) {
        c.button(h.glyph_x, kCentre, h.code, 0xFF171B25u, true);
        c.text(h.label_x, 428, h.label, 0xFFE2E5EBu, 1);
    }
    c.text(32, 454, "KEYS: ARROWS SLOT  ENTER/L LOAD  SHIFT+ENTER/S SAVE  ESC BACK", 0xFFB8BDC8u, 1);
}

// Redraws into the back buffer and publishes it when the image is out of date.
void refresh() {
    if (s_up_to_date) return;
    std::lock_guard<std::mutex> drawing(s_redraw);
    if (s_up_to_date) return;
    s_up_to_date = true; // a change from here on marks it out of date again
    const int back = 1 - s_front;
    redraw(s_image[back]);
    std::lock_guard<std::mutex> lock(s_publish);
    s_front = back;
}

} // namespace

extern "C" {

void psx_savestate_menu_set_state(int open, int slot) {
    const bool o = open != 0;
    const int s = slot < 0 ? 0 : slot >= SAVESTATE_SLOTS ? SAVESTATE_SLOTS - 1 : slot;
    const bool changed = o != s_open || s != s_selected;
    s_open = o;
    s_selected = s;
    if (changed) s_up_to_date = false; // after the new state, so that a redraw sees it
}

void psx_savestate_menu_note_slots_changed(void) { s_up_to_date = false; }
int psx_savestate_menu_needs_present(void) { return s_open; }

int psx_savestate_menu_overlay_image(const u32 **out_pixels, int *out_width, int *out_height) {
    if (!s_open) {
        if (out_pixels) *out_pixels = nullptr;
        if (out_width) *out_width = 0;
        if (out_height) *out_height = 0;
        return 0;
    }
    refresh();
    if (out_pixels) *out_pixels = s_image[s_front];
    if (out_width) *out_width = W;
    if (out_height) *out_height = H;
    return 1;
}

int psx_savestate_menu_copy_image(u32 *dst, size_t capacity_pixels) {
    if (!dst || capacity_pixels < static_cast<size_t>(W) * H) return 0;
    if (s_open) refresh();
    std::lock_guard<std::mutex> lock(s_publish);
    std::memcpy(dst, s_image[s_front], sizeof s_image[0]);
    return 1;
}

} // extern "C"
