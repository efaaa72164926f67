// The AUDIO section (and LOCALIZATION when the game has several interface languages).
#include <algorithm>
#include <cstring>

#include "frame/frame.h"
#include "panels.h"
#include "settings.h"
#include "ui_compat.h"

using namespace theme_role;

namespace {

// Gives a cycle button one fixed width: widest starts at zero and is passed by address to the
// label walk, so the button keeps its size while its text changes. The row name is measured after
// translation. The last flag is false for buttons like these, while list_combo_row in the display
// section passes true for a combo.
float cycle_w(LauncherModel *m, void (*cycle)(LauncherModel *), const char *(*label)(LauncherModel *),
              const char *row, const LauncherTheme &theme) {
    float widest = 0.0f;
    launcher_model_each_cycle_label(m, cycle, label, settings_measure_label, &widest);
    return settings_control_width(widest, ImGui::CalcTextSize(T(row)).x, false, theme);
}

void sample_rate_row(LauncherModel *m, const LauncherTheme &theme) {
    // Without captures the lambda converts to the plain function pointer that cycle_w takes.
    auto cycle = [](LauncherModel *x) { launcher_model_cycle_freq(x); };
    const float w = cycle_w(m, cycle, launcher_model_freq_label, "Sample rate", theme);
    row_label_right("Sample rate", theme, w);
    ImGui::PushID("freq");
    if (ImGui::Button(T(launcher_model_freq_label(m)), ImVec2(w, 30))) launcher_model_cycle_freq(m);
    ImGui::PopID();
    lf_probe_last_item("sample_rate", launcher_model_freq_label(m));
    if (ImGui::IsItemHovered())
        ImGui::SetTooltip("Choose the host audio output sample rate. Game and music speed stay unchanged.");
}

void volume_row(LauncherModel *m, const LauncherTheme &theme) {
    // The 150 reserved here is the sum of the parts below: 32 for minus, a gap of 6, 74 for the
    // number, a gap of 6 and 32 for plus. Change one part and this total must follow.
    row_label_right("Volume", theme, 150.0f);
    ImGui::PushID("vol");
    const bool minus = ImGui::Button("-", ImVec2(32, 30));
    ImGui::SameLine(0.0f, 6.0f);
    const float cell = ImGui::GetCursorPosX();
    char text[32];
    std::snprintf(text, sizeof text, "%d%s", m->settings.volume, "%");
    // Centres the number in its 74 px cell: text 30 px wide starts 22 px in. Plus is then placed
    // from the cell and not from the text, so it stays put when 95% becomes 100%.
    ImGui::SetCursorPosX(cell + (74.0f - ImGui::CalcTextSize(text).x) / 2.0f);
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(text);
    lf_probe_last_item("volume", text);
    ImGui::SameLine(0.0f, 0.0f);
    ImGui::SetCursorPosX(cell + 74.0f + 6.0f);
    const bool plus = ImGui::Button("+", ImVec2(32, 30));
    // Read at once, because IsItemHovered speaks of the last submitted item.
    const bool plus_hovered = ImGui::IsItemHovered();
    ImGui::PopID();
    if (plus)
        launcher_model_volume_delta(m, +5);
    else if (minus)
        launcher_model_volume_delta(m, -5);
    if (plus_hovered) ImGui::SetTooltip("Adjust the game's output volume.");
}

void device_row(LauncherModel *m, const LauncherTheme &theme, const SettingsOffers &o) {
    if (o.audio_device_count <= 0 || !o.audio_devices) return;
    ImGui::AlignTextToFramePadding();
    ImGui::TextColored(im_colour(theme.text_dim), "%s", T("Output device"));
    ImGui::SameLine(0.0f, gap_label(theme));
    ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x);
    const char *current = m->settings.audio_device;
    if (ImGui::BeginCombo("##audiodev", launcher_model_audio_device_label(m))) {
        // An empty stored name stands for the system default, and picking this entry passes null
        // to the setter.
        if (ImGui::Selectable(T("(system default)"), !*current)) launcher_model_set_audio_device(m, nullptr);
        // Lists at most 256 devices. The index serves as the id, so two devices with the same name
        // stay separate entries, though both are marked when that name is the stored one. A stored
        // device that is not in the list leaves no entry marked.
        const int n = std::min(o.audio_device_count, 256);
        for (int i = 0; i < n; ++i) {
            const char *name = o.audio_devices[i];
            if (!name || !*name) continue;
            ImGui::PushID(i);
            if (ImGui::Selectable(name, std::strcmp(name, current) == 0))
                launcher_model_set_audio_device(m, name);
            ImGui::PopID();
        }
        ImGui::EndCombo();
    }
    lf_probe_last_item("audiodev", launcher_model_audio_device_label(m));
}

void msu1_rows(LauncherModel *m, const LauncherTheme &theme) {
    bool on = m->settings.msu1_enabled != 0;
    if (ImGui::Checkbox(T("Enable MSU-1 music"), &on)) launcher_model_toggle_msu1(m);
    ImGui::SameLine(0.0f, 14.0f);
    char buf[192];
    const char *dir = m->settings.msu1_dir[0] ? m->settings.msu1_dir : T("(not set)");
    ImGui::AlignTextToFramePadding();
    ImGui::PushStyleColor(ImGuiCol_Text, im_colour(theme.text_dim));
    // The path gets the room left by the 78 px Browse button and a gap, but at least 50 px: with
    // 300 px left and a gap of 8 it may take 214.
    ImGui::TextUnformatted(elide_left(
        dir, std::max(50.0f, ImGui::GetContentRegionAvail().x - 78 - gap_small(theme)), buf, sizeof buf));
    ImGui::PopStyleColor();
    ImGui::SameLine();
    // Moves Browse to the right edge; the max keeps it from sliding back over the path in a narrow
    // window.
    ImGui::SetCursorPosX(std::max(ImGui::GetCursorPosX(), ImGui::GetWindowContentRegionMax().x - 78));
    // The callback keeps the raw model pointer, so the model must still exist when it runs. A null
    // path leaves the stored folder as it was.
    if (ImGui::Button(T("Browse"), ImVec2(78, 30)))
        ui_pick_folder(m, T("Select MSU-1 music folder"), [m](const char *path) {
            if (path) launcher_model_set_msu1_dir(m, path);
        });
}

} // namespace

void draw_audio_controls(LauncherModel *m, const LauncherTheme &theme) {
    const SettingsOffers o = settings_offers(m);
    eyebrow_tracked(T("AUDIO"));
    if (!o.hides_sample_rate) sample_rate_row(m, theme);
    volume_row(m, theme);
    device_row(m, theme, o);
    if (o.spu_hq) {
        row_label_right("High-quality SPU", theme, ImGui::GetFrameHeight());
        bool on = m->settings.spu_hq != 0;
        if (ImGui::Checkbox("##spuhq", &on)) launcher_model_toggle_spu_hq(m);
        // Checkbox has already flipped the local copy, so a click is reported with its new state.
        lf_probe_last_item("spuhq", on ? "on" : "off");
        if (ImGui::IsItemHovered())
            ImGui::SetTooltip(
                "Enhance supported SPU voices after verification. CD/XA movie audio immediately uses the "
                "full original mix; other unsupported mixes fall back after verification. No extra "
                "delay is added.");
    }
    if (o.msu1) msu1_rows(m, theme);
    // With a count of zero neither the spacing nor the heading is drawn.
    if (m->game.language_count > 0) {
        ImGui::Dummy(ImVec2(0, 6));
        eyebrow_tracked(T("LOCALIZATION"));
        const float w =
            cycle_w(m, launcher_model_cycle_language, launcher_model_language_label, "Language", theme);
        row_label_right("Language", theme, w);
        if (ImGui::Button(T(launcher_model_language_label(m)), ImVec2(w, 30)))
            launcher_model_cycle_language(m);
    }
}
