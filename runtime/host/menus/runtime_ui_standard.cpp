// The standard menu: the host's 23 stock items chosen by a 64-bit mask, built in a fixed order
// (not bit order), with the client's items after them. The items, the view mode's choices and the
// confirmation prompts belong to the model made from them.
#include <cstring>
#include <new>

#include "runtime_ui.h"
#include "runtime_ui_internal.h"

namespace {

enum Max { kFixed, kWindowScale, kResolution, kStateSlot };

struct StandardItem {
    int bit;
    const char *key, *section, *label;
    u32 kind;
    i32 min, max, step;
    Max max_from; // where max comes from when not fixed
    const char *const *choices;
    size_t choice_count;
    const char *help;
    const char *confirmation;
};

const char *const s_fullscreen[] = {"Windowed", "Borderless", "Exclusive"};
const char *const s_texture_filter[] = {"Nearest", "Linear"};
const char *const s_fmv_filter[] = {"Nearest", "Bilinear", "Sharp", "Bicubic"};

constexpr u32 T = MORVEK_RUNTIME_UI_TOGGLE, R = MORVEK_RUNTIME_UI_RANGE, C = MORVEK_RUNTIME_UI_CHOICE,
              A = MORVEK_RUNTIME_UI_ACTION;
constexpr int kViewModeBit = 2;

const StandardItem s_standard[] = {
    {0, "display.fullscreen", "Display", "Fullscreen", C, 0, 2, 1, kFixed, s_fullscreen, 3,
     "Choose windowed or fullscreen output.", nullptr},
    {1, "display.window_scale", "Display", "Window scale", R, 1, 8, 1, kWindowScale, nullptr, 0,
     "Resize the window in native-size steps.", nullptr},
    {kViewModeBit, "display.view_mode", "Display", "View mode", C, 0, 2, 1, kFixed, nullptr, 0,
     "Native, fixed widescreen, or live window aspect.", nullptr},
    {3, "display.widescreen_hud", "Display", "Edge HUD", T, 0, 1, 1, kFixed, nullptr, 0,
     "Anchor status groups to widescreen edges.", nullptr},
    {19, "display.menu_dim", "Display", "Game dimming", R, 0, 100, 10, kFixed, nullptr, 0,
     "How dark the game gets behind a menu.", nullptr},
    {19, "display.menu_opacity", "Display", "Menu opacity", R, 0, 100, 10, kFixed, nullptr, 0,
     "How solid the menus' backgrounds are.", nullptr},
    {4, "graphics.integer_scale", "Graphics", "Integer scaling", T, 0, 1, 1, kFixed, nullptr, 0,
     "Snap output to whole native-pixel multiples.", nullptr},
    {5, "graphics.linear_filter", "Graphics", "Linear filter", T, 0, 1, 1, kFixed, nullptr, 0,
     "Smooth the final game image.", nullptr},
    {6, "graphics.texture_filter", "Graphics", "Texture filtering", C, 0, 1, 1, kFixed, s_texture_filter, 2,
     "Choose nearest or linear sampling.", nullptr},
    {16, "graphics.fmv_filter", "Graphics", "FMV filtering", C, 0, 3, 1, kFixed, s_fmv_filter, 4,
     "Choose how full-motion video is scaled up.", nullptr},
    {7, "graphics.resolution_scale", "Graphics", "Resolution scale", R, 1, 8, 1, kResolution, nullptr, 0,
     "Set the internal rendering resolution.", nullptr},
    {8, "graphics.color_correction", "Graphics", "Color correction", T, 0, 1, 1, kFixed, nullptr, 0,
     "Use display-aware handheld color correction.", nullptr},
    {9, "graphics.lcd_ghosting", "Graphics", "LCD ghosting", T, 0, 1, 1, kFixed, nullptr, 0,
     "Simulate the original LCD response.", nullptr},
    {10, "audio.enabled", "Audio", "Audio", T, 0, 1, 1, kFixed, nullptr, 0,
     "Enable or mute game audio output.", nullptr},
    {11, "audio.volume", "Audio", "Volume", R, 0, 100, 5, kFixed, nullptr, 0, "Set the in-game mixer volume.",
     nullptr},
    {12, "system.resume", "System", "Resume game", A, 0, 0, 0, kFixed, nullptr, 0,
     "Close settings and return to the game.", nullptr},
    {21, "system.state_slot", "System", "State slot", R, 1, 10, 1, kStateSlot, nullptr, 0,
     "The slot Save state and Load state use.", nullptr},
    {13, "system.save_state", "System", "Save state", A, 0, 0, 0, kFixed, nullptr, 0,
     "Save the current state.", nullptr},
    {14, "system.load_state", "System", "Load state", A, 0, 0, 0, kFixed, nullptr, 0,
     "Load the current state slot.", nullptr},
    {20, "system.pause_in_menu", "System", "Pause in menu", T, 0, 1, 1, kFixed, nullptr, 0,
     "Hold the game while a menu is open.", nullptr},
    {15, "system.reset", "System", "Reset game", A, 0, 0, 0, kFixed, nullptr, 0,
     "Reset the emulated machine.", nullptr},
    {17, "system.return_to_launcher", "System", "Return to launcher", A, 0, 0, 0, kFixed, nullptr, 0,
     "Close the game, open the launcher. Press twice.", "Press again for the launcher"},
    {18, "system.quit", "System", "Quit game", A, 0, 0, 0, kFixed, nullptr, 0, "Close the game. Press twice.",
     "Press again to quit"},
};

template <class T> T *alloc_array(size_t n) {
    if (n == 0 || n > static_cast<size_t>(-1) / sizeof(T)) return nullptr;
    void *p = ::operator new(n * sizeof(T), std::nothrow);
    if (p) std::memset(p, 0, n * sizeof(T));
    return static_cast<T *>(p);
}

char *copy_string(const char *s) {
    const size_t n = std::strlen(s);
    char *out = alloc_array<char>(n + 1);
    if (out) std::memcpy(out, s, n);
    return out;
}

int max_of(const StandardItem &s, const MorvekRuntimeUiStandardDesc &d) {
    switch (s.max_from) {
    case kWindowScale:
        return d.window_scale_max < 1 ? 8 : d.window_scale_max;
    case kResolution:
        return d.resolution_max < 1 ? 8 : d.resolution_max;
    case kStateSlot:
        return d.state_slot_max < 1 ? 10 : d.state_slot_max;
    default:
        return s.max;
    }
}

// The view mode's choices: the native label always, the other two as the flags offer them.
bool build_view_mode(const MorvekRuntimeUiStandardDesc &d, RuntimeUiStandardParts *parts,
                     MorvekRuntimeUiItem *item) {
    parts->view_mode = alloc_array<RuntimeUiViewMode>(1);
    if (!parts->view_mode) return false;
    const struct {
        bool offered;
        const char *label, *fallback;
    } offers[] = {{true, d.native_label, "Native"},
                  {(d.view_mode_flags & 2) != 0, d.fixed_label, "16:9 fixed"},
                  {(d.view_mode_flags & 4) != 0, d.adaptive_label, "Adaptive"}};
    size_t n = 0;
    for (int value = 0; value < 3; ++value) {
        if (!offers[value].offered) continue;
        char *text = copy_string(offers[value].label ? offers[value].label : offers[value].fallback);
        if (!text) return false;
        parts->view_labels[n] = text;
        parts->view_mode->choices[n] = text;
        parts->view_mode->values[n] = value;
        ++n;
    }
    item->choices = parts->view_mode->choices;
    item->choice_count = n;
    item->values = parts->view_mode->values;
    return true;
}

} // namespace

extern "C" MorvekRuntimeUi *morvek_runtime_ui_create_standard(const MorvekRuntimeUiStandardDesc *d) {
    if (!d) return nullptr;
    const size_t extras = d->extra_items ? d->extra_count : 0;
    // Room for every set bit, bit 19 twice, whether or not the bit names an item.
    size_t room = static_cast<size_t>(__builtin_popcountll(d->mask)) + ((d->mask >> 19) & 1u);
    if (extras > static_cast<size_t>(-1) - room) return nullptr;
    room += extras;
    size_t built = 0;
    for (const StandardItem &s : s_standard)
        built += (d->mask >> s.bit) & 1u;
    if (built + extras == 0) return nullptr;

    RuntimeUiStandardParts parts{};
    parts.items = alloc_array<MorvekRuntimeUiItem>(room);
    parts.confirmations = alloc_array<const char *>(room);
    bool ok = parts.items && parts.confirmations;
    size_t n = 0;
    for (const StandardItem &s : s_standard) {
        if (!ok || !((d->mask >> s.bit) & 1u)) continue;
        MorvekRuntimeUiItem &item = parts.items[n];
        item.key = s.key;
        item.section = s.section;
        item.label = s.label;
        item.help = s.help;
        item.kind = s.kind;
        item.min = s.min;
        item.max = max_of(s, *d);
        item.step = s.step;
        // The model only reads choice texts; the item record just spells them without const.
        item.choices = const_cast<const char **>(s.choices);
        item.choice_count = s.choice_count;
        if (s.bit == kViewModeBit) ok = build_view_mode(*d, &parts, &item);
        parts.confirmations[n] = s.confirmation;
        ++n;
    }
    for (size_t i = 0; ok && i < extras; ++i)
        parts.items[n++] = d->extra_items[i];
    parts.count = n;

    MorvekRuntimeUi *ui = nullptr;
    if (ok) {
        const MorvekRuntimeUiDesc desc{d->title,        d->subtitle,     parts.items,      n,
                                       d->user,         d->get_value,    d->set_value,     d->action,
                                       d->enabled,      d->changed,      d->visibility,    d->get_text,
                                       d->set_text,     d->theme,        d->confirm_label, d->back_label,
                                       d->layout_flags, d->skip_disabled};
        ui = morvek_runtime_ui_create(&desc);
        // The stock menu is whole or not made: one that lost a section would hide its items.
        if (ui && ui->sections_lost) {
            morvek_runtime_ui_destroy(ui);
            ui = nullptr;
        }
    }
    if (!ui) {
        runtime_ui_free_standard(&parts);
        return nullptr;
    }
    runtime_ui_adopt_standard(ui, parts);
    return ui;
}
