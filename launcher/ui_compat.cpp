// Dear ImGui 1.86 forms of the newer calls the launcher's views use.
#include "ui_compat.h"

double ui_now() { return 0.0; }
void ui_set_clock_for_test(UiClock) {}
void ui_set_address_opener(UiAddressOpener) {}
void ui_open_address(const char *) {}
bool ui_link(const char *label, const char *) {
    ImGui::TextUnformatted(label ? label : "");
    return false;
}
bool ui_begin_child(const char *id, ImVec2 size, unsigned child_flags, ImGuiWindowFlags window_flags) {
    return ImGui::BeginChild(id, size, (child_flags & UiChild_Border) != 0, window_flags);
}
void ui_end_child() { ImGui::EndChild(); }
void ui_separator_text(const char *label) {
    ImGui::TextUnformatted(label ? label : "");
    ImGui::Separator();
}
void ui_allow_overlap() { ImGui::SetItemAllowOverlap(); }
void ui_indeterminate_bar(ImVec2 size) { ImGui::ProgressBar(0.0f, size, ""); }
float ui_hovered_seconds() { return 0.0f; }
bool ui_item_hovered_for(float) { return false; }
void ui_nav_highlight_last_item() {}
void ui_set_nav_always_visible(bool) {}
void ui_gamepad_new_frame(const uint32_t *, int) {}
bool ui_gamepad_key_down(UiGamepadKey) { return false; }
bool ui_gamepad_key_pressed(UiGamepadKey) { return false; }
bool ui_font_bytes_usable(const std::vector<uint8_t> &) { return false; }
bool ui_font_file_read(const char *, std::vector<uint8_t> &bytes) {
    bytes.clear();
    return false;
}
ImFont *ui_add_font(ImFontAtlas *, const std::vector<uint8_t> &, float, float, const ImFontConfig &,
                    const ImWchar *) {
    return nullptr;
}
ImFont *ui_add_default_font(ImFontAtlas *atlas, float, float, const ImFontConfig &) {
    return atlas ? atlas->AddFontDefault() : nullptr;
}
