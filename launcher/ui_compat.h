// The few Dear ImGui calls the launcher's views need that the packaged 1.86 library lacks, each
// written once here over 1.86 (and its imgui_internal.h): links, auto-height children, hover
// timers, the navigation highlight, fonts rasterised at the display density, an indeterminate
// bar, separator headings, overlapping items, gamepad keys, and the one font-file check.
//
// Index
//   [SECTION] Clock
//   [SECTION] Links and the address opener
//   [SECTION] Children, separators, overlap, bars
//   [SECTION] Hover timer and navigation highlight
//   [SECTION] Gamepad keys
//   [SECTION] Fonts
#ifndef PSX_LAUNCHER_UI_COMPAT_H
#define PSX_LAUNCHER_UI_COMPAT_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <imgui.h>

// [SECTION] Clock ---------------------------------------------------------------------------

using UiClock = double (*)();              // seconds, monotonic
double ui_now();                           // the clock the bar and the hover timers read
void ui_set_clock_for_test(UiClock clock); // null restores the steady clock

// [SECTION] Links and the address opener ----------------------------------------------------

// Receives one web address or file: URL; must not wait for the program it starts.
using UiAddressOpener = void (*)(const char *address);
void ui_set_address_opener_for_test(UiAddressOpener opener); // null restores the desktop's xdg-open
void ui_open_address(const char *address);                   // null and "" are ignored
void ui_set_link_colour(const ImVec4 &colour);               // the style slot 1.86 lacks; the theme sets it
// A text in the link colour with the hand cursor on hover; true (and the address handed to
// the opener) on a click.
bool ui_link(const char *label, const char *address);

// [SECTION] Children, separators, overlap, bars ---------------------------------------------

enum UiChildFlags : unsigned {
    UiChild_None = 0,
    UiChild_Border = 1u << 0,      // a bordered child
    UiChild_AutoResizeY = 1u << 1, // height = the content height the same id had last frame
};
// The 1.86 child with the newer flags; always pair with ui_end_child, whatever it returned.
bool ui_begin_child(const char *id, ImVec2 size, unsigned child_flags = UiChild_None,
                    ImGuiWindowFlags window_flags = 0);
void ui_end_child();
void ui_separator_text(const char *label); // a heading text followed by a rule to the right edge
void ui_allow_overlap();                   // the last item lets later items overlap it
constexpr ImGuiSelectableFlags kUiSelectableAllowOverlap = ImGuiSelectableFlags_AllowItemOverlap;
// A bar whose block sweeps across the width forever; size as ImGui::ProgressBar's.
void ui_indeterminate_bar(ImVec2 size);

// [SECTION] Hover timer and navigation highlight --------------------------------------------

float ui_hovered_seconds();              // how long the last item has been hovered; 0 when not
bool ui_item_hovered_for(float seconds); // hovered for at least that long
void ui_set_nav_always_visible(bool on); // call each frame: keep the ring shown after mouse use

// [SECTION] Gamepad keys --------------------------------------------------------------------

// Numbered as SDL2's game controller buttons.
enum UiGamepadKey : int {
    UiPad_FaceDown = 0, // A / cross
    UiPad_FaceRight = 1,
    UiPad_FaceLeft = 2,
    UiPad_FaceUp = 3,
    UiPad_Back = 4,
    UiPad_Start = 6,
    UiPad_L1 = 9,
    UiPad_R1 = 10,
    UiPad_DpadUp = 11,
    UiPad_DpadDown = 12,
    UiPad_DpadLeft = 13,
    UiPad_DpadRight = 14,
};
// Once per frame: the held-button masks of the open pads (bit n: button n), all pads merged.
void ui_gamepad_new_frame(const uint32_t *masks, int count);
bool ui_gamepad_key_pressed(UiGamepadKey key); // went down this frame

// [SECTION] Fonts ---------------------------------------------------------------------------

constexpr uint64_t kUiFontFileMax = uint64_t(32) << 20;
// True when the bytes hold a font stb_truetype can open (face 0).
bool ui_font_bytes_usable(const std::vector<uint8_t> &bytes);
// Reads a font file (at most kUiFontFileMax bytes) and checks it; false for missing, empty, huge
// or not-a-font files, bytes then empty.
bool ui_font_file_read(const char *path, std::vector<uint8_t> &bytes);
// Adds a checked font rasterised at size × density and drawn at size (ImFont::Scale = 1 / density).
// The atlas does not own the bytes: they must outlive it. Null when the atlas refuses the font.
// A merge (cfg.MergeMode) returns the font merged into.
ImFont *ui_add_font(ImFontAtlas *atlas, const std::vector<uint8_t> &bytes, float size, float density,
                    const ImFontConfig &cfg, const ImWchar *ranges);
ImFont *ui_add_default_font(ImFontAtlas *atlas, float size, float density, const ImFontConfig &cfg);

#endif
