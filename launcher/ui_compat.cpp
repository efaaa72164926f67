// Dear ImGui 1.86 forms of the newer calls the launcher's views use, each over public 1.86 calls
// or the internals of imgui_internal.h, and the font-file check the set-up window shares.
#include "ui_compat.h"

#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>
#include <unordered_map>

#include <imgui_internal.h>

#include "platform.h"

#define STBTT_STATIC
#define STB_TRUETYPE_IMPLEMENTATION
#include "third_party_begin.h"
#include <stb/stb_truetype.h>
#include "third_party_end.h"

namespace {

// [SECTION] State -----------------------------------------------------------------------------

double steady_seconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

UiClock s_clock = steady_seconds;

// The desktop opener: xdg-open with the address as its one argument, reaped off the UI thread so
// a slow browser start never holds a frame.
void xdg_open(const char *address) {
    std::string why;
    const int64_t pid = Velkaroth::platform::spawn_process({"xdg-open", address}, {}, why);
    if (pid > 0) std::thread([pid] { Velkaroth::platform::wait_process(pid); }).detach();
}

UiAddressOpener s_opener = xdg_open;
ImVec4 s_link_colour(0.26f, 0.59f, 0.98f, 1.0f);

// Auto-height children: the content height each id reached last frame.
std::unordered_map<ImGuiID, float> s_child_heights;
// Pushed by ui_begin_child and popped by ui_end_child, which takes no arguments and learns here
// which child it closes.
struct ChildFrame {
    ImGuiID id;
    bool auto_height;
};
ImVector<ChildFrame> s_children;

ImGuiID s_hover_id = 0;
double s_hover_since = 0.0;

uint32_t s_pad_now = 0, s_pad_before = 0;

} // namespace

// [SECTION] Clock -------------------------------------------------------------------------------

double ui_now() { return s_clock(); }
void ui_set_clock_for_test(UiClock clock) { s_clock = clock ? clock : steady_seconds; }

// [SECTION] Links -------------------------------------------------------------------------------

void ui_set_link_colour(const ImVec4 &colour) { s_link_colour = colour; }

void ui_set_address_opener_for_test(UiAddressOpener opener) { s_opener = opener ? opener : xdg_open; }

void ui_open_address(const char *address) {
    if (address && *address) s_opener(address);
}

bool ui_link(const char *label, const char *address) {
    ImGui::PushStyleColor(ImGuiCol_Text, s_link_colour);
    ImGui::TextUnformatted(label ? label : "");
    ImGui::PopStyleColor();
    const bool hovered = ImGui::IsItemHovered();
    if (hovered) {
        ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
        const ImVec2 lo = ImGui::GetItemRectMin(), hi = ImGui::GetItemRectMax();
        ImGui::GetWindowDrawList()->AddLine(ImVec2(lo.x, hi.y - 1), ImVec2(hi.x, hi.y - 1),
                                            ImGui::GetColorU32(s_link_colour));
    }
    const bool clicked = hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Left);
    if (clicked) ui_open_address(address);
    return clicked;
}

// [SECTION] Children, separators, overlap, bars ---------------------------------------------------

bool ui_begin_child(const char *id, ImVec2 size, unsigned child_flags, ImGuiWindowFlags window_flags) {
    // Hashed before BeginChild, in the parent's id scope, so the same string under two parents
    // keeps two heights.
    const ImGuiID key = ImGui::GetID(id);
    const bool auto_height = (child_flags & UiChild_AutoResizeY) != 0;
    if (auto_height) {
        const auto it = s_child_heights.find(key);
        // Until the first frame has measured it, one pixel: 0 would mean "fill the window".
        size.y = it == s_child_heights.end() ? 1.0f : it->second;
        // The height is one frame old, so content that has just grown would otherwise flash a
        // scrollbar.
        window_flags |= ImGuiWindowFlags_NoScrollbar;
    }
    // Pushed whatever BeginChild returns, because ui_end_child pops one entry per call and nested
    // children rely on that balance.
    s_children.push_back({key, auto_height});
    return ImGui::BeginChild(id, size, (child_flags & UiChild_Border) != 0, window_flags);
}

void ui_end_child() {
    if (!s_children.empty()) {
        const ChildFrame f = s_children.back();
        s_children.pop_back();
        if (f.auto_height) {
            // Must be read before EndChild, while the child is still the current window.
            const ImGuiWindow *w = ImGui::GetCurrentWindow();
            const float pad = w->WindowPadding.y; // none on a borderless child
            // 80 px of content with 8 px padding gives 96. The floor of 1 keeps an empty child
            // from storing 0.
            s_child_heights[f.id] = std::fmax(1.0f, w->DC.CursorMaxPos.y - w->DC.CursorStartPos.y + 2 * pad);
        }
    }
    ImGui::EndChild();
}

void ui_separator_text(const char *label) {
    ImGui::TextUnformatted(label ? label : "");
    const ImVec2 lo = ImGui::GetItemRectMin(), hi = ImGui::GetItemRectMax();
    const float x0 = hi.x + ImGui::GetStyle().ItemSpacing.x;
    // The content region is relative to the window, so the window position is added to get screen
    // coordinates. A label that reaches the edge leaves no room and gets no line.
    const float x1 = ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x;
    const float y = std::floor((lo.y + hi.y) * 0.5f);
    if (x1 > x0)
        ImGui::GetWindowDrawList()->AddLine(ImVec2(x0, y), ImVec2(x1, y),
                                            ImGui::GetColorU32(ImGuiCol_Separator));
}

void ui_allow_overlap() { ImGui::SetItemAllowOverlap(); }

void ui_indeterminate_bar(ImVec2 size) {
    ImGuiWindow *w = ImGui::GetCurrentWindow();
    if (w->SkipItems) return;
    const ImGuiStyle &style = ImGui::GetStyle();
    const ImVec2 at = w->DC.CursorPos;
    const ImVec2 sz =
        ImGui::CalcItemSize(size, ImGui::CalcItemWidth(), ImGui::GetFontSize() + style.FramePadding.y * 2);
    const ImRect bb(at, ImVec2(at.x + sz.x, at.y + sz.y));
    // Space is claimed even for a clipped bar, so scrolling it out of view does not shift the
    // layout.
    ImGui::ItemSize(sz, style.FramePadding.y);
    if (!ImGui::ItemAdd(bb, 0)) return;
    ImGui::RenderFrame(bb.Min, bb.Max, ImGui::GetColorU32(ImGuiCol_FrameBg), true, style.FrameRounding);
    // A block a third of the width enters on the left and leaves on the right every 1.5 s.
    const float phase = static_cast<float>(std::fmod(ui_now(), 1.5) / 1.5);
    const float block = sz.x / 3.0f;
    // For a 300 px bar the block is 100 px: its left end is at -100 for phase 0, at 100 for 0.5
    // and nears 300 towards 1, so it starts and ends outside the bar. The clamping below cuts it
    // to the visible part.
    const float x0 = bb.Min.x + (sz.x + block) * phase - block;
    const ImVec2 lo(ImMax(bb.Min.x, x0), bb.Min.y), hi(ImMin(bb.Max.x, x0 + block), bb.Max.y);
    if (hi.x > lo.x)
        w->DrawList->AddRectFilled(lo, hi, ImGui::GetColorU32(ImGuiCol_PlotHistogram), style.FrameRounding);
}

// [SECTION] Hover timer and navigation highlight ----------------------------------------------------

float ui_hovered_seconds() {
    const ImGuiID id = ImGui::GetItemID();
    if (!ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
        // Other unhovered items may ask in the same frame; without this test they would reset the
        // timer of the hovered one.
        if (s_hover_id == id) s_hover_id = 0;
        return 0.0f;
    }
    const double now = ui_now();
    // Items without an id, such as plain text, cannot be told apart, so their time restarts at
    // every call and stays 0.
    if (s_hover_id != id || id == 0) {
        s_hover_id = id;
        s_hover_since = now;
    }
    return static_cast<float>(now - s_hover_since);
}

bool ui_item_hovered_for(float seconds) {
    // An unhovered item reports 0 seconds, which would pass a limit of 0 without the hover test.
    return ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled) && ui_hovered_seconds() >= seconds;
}

void ui_set_nav_always_visible(bool on) {
    if (on) GImGui->NavDisableHighlight = false;
}

// [SECTION] Gamepad keys ------------------------------------------------------------------------

void ui_gamepad_new_frame(const uint32_t *masks, int count) {
    // A second call in the same frame would copy the new state over the old and lose this frame's
    // presses.
    s_pad_before = s_pad_now;
    s_pad_now = 0;
    for (int i = 0; masks && i < count; ++i)
        s_pad_now |= masks[i];
}

// With 0b0001 held before and 0b0011 now, only bit 1 is new, so key 1 reports a press. As the pads
// are merged, a button already held on one pad masks a press of it on another.
bool ui_gamepad_key_pressed(UiGamepadKey key) { return ((s_pad_now & ~s_pad_before) >> key) & 1u; }

// [SECTION] Fonts ---------------------------------------------------------------------------------

namespace {

uint32_t be32(const uint8_t *p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

// The table directory of an sfnt face lies inside the bytes and every table it names does too, so
// that the rasteriser, which trusts the offsets, never reads past the buffer.
bool tables_inside(const std::vector<uint8_t> &bytes, size_t face) {
    if (face + 12 > bytes.size()) return false;
    const size_t tables = size_t(bytes[face + 4]) << 8 | bytes[face + 5];
    // Ten tables need 12 + 10 * 16 = 172 bytes from the start of the face before their records may
    // be read.
    if (tables == 0 || face + 12 + tables * 16 > bytes.size()) return false;
    for (size_t i = 0; i < tables; ++i) {
        const uint8_t *rec = bytes.data() + face + 12 + i * 16;
        // Offsets count from the start of the file, even for a face inside a collection. 64 bits
        // keep the sum from wrapping: in 32 bits 0xFFFFFFF0 + 0x20 would be 0x10 and pass.
        const uint64_t offset = be32(rec + 8), length = be32(rec + 12);
        if (offset + length > bytes.size()) return false;
    }
    return true;
}

} // namespace

bool ui_font_bytes_usable(const std::vector<uint8_t> &bytes) {
    if (bytes.size() < 12 || bytes.size() > kUiFontFileMax) return false;
    const int offset = stbtt_GetFontOffsetForIndex(bytes.data(), 0);
    // The tables must be checked before stbtt_InitFont, which follows their offsets without
    // knowing the buffer's size. A negative offset means the bytes were not recognised as a font.
    if (offset < 0 || static_cast<size_t>(offset) >= bytes.size() || !tables_inside(bytes, size_t(offset)))
        return false;
    stbtt_fontinfo info;
    return stbtt_InitFont(&info, bytes.data(), offset) != 0;
}

bool ui_font_file_read(const char *path, std::vector<uint8_t> &bytes) {
    bytes.clear();
    if (!path || !*path) return false;
    std::string why;
    if (!Velkaroth::platform::read_whole_file(path, kUiFontFileMax, bytes, why) ||
        !ui_font_bytes_usable(bytes)) {
        // The read may have succeeded and only the font check failed, so the bytes are dropped
        // here.
        bytes.clear();
        return false;
    }
    return true;
}

ImFont *ui_add_font(ImFontAtlas *atlas, const std::vector<uint8_t> &bytes, float size, float density,
                    const ImFontConfig &cfg, const ImWchar *ranges) {
    if (!atlas || !ui_font_bytes_usable(bytes) || size <= 0) return nullptr;
    // The negated comparison also catches NaN, which falls back to 1.
    if (!(density > 0)) density = 1.0f;
    ImFontConfig c = cfg;
    // The buffer belongs to the caller's vector, so the atlas must not free it.
    c.FontDataOwnedByAtlas = false;
    ImFont *font = atlas->AddFontFromMemoryTTF(const_cast<uint8_t *>(bytes.data()),
                                               static_cast<int>(bytes.size()), size * density, &c, ranges);
    // Size 16 at density 2 is rasterised at 32 and drawn with Scale 0.5, so at 16 again. A merge
    // returns the font merged into, whose scale is left as it was.
    if (font && !cfg.MergeMode) font->Scale = 1.0f / density;
    return font;
}

ImFont *ui_add_default_font(ImFontAtlas *atlas, float size, float density, const ImFontConfig &cfg) {
    if (!atlas) return nullptr;
    if (!(density > 0)) density = 1.0f;
    ImFontConfig c = cfg;
    // A size of 0 or less falls back to 13 px, the size ImGui's built-in font is designed for; at
    // density 2 that is rasterised at 26.
    c.SizePixels = (size > 0 ? size : 13.0f) * density;
    ImFont *font = atlas->AddFontDefault(&c);
    if (font) font->Scale = 1.0f / density;
    return font;
}
