// The small panels of the dashboard and the settings page, each one child window.
#include <algorithm>
#include <cstring>

#include "frame/frame.h"
#include "panels.h"
#include "settings.h"
#include "ui_compat.h"

using namespace theme_role;

namespace {

// Edit mode has to outlive a frame, since the panel is redrawn from scratch each time. The flags
// also stay set while the editors are hidden, so an open edit reappears when the live source is
// chosen again.
bool s_zip_editing = false, s_cc_editing = false;
// Drafts of the typed text, kept apart from the settings until Save. They hold 15 and 7 characters
// plus the terminator.
char s_zip_buf[16], s_cc_buf[8];
// Static storage keeps the title pointer given to request_bios_picker valid after the drawing
// function returns. Both BIOS row functions write here, so a new request replaces the previous
// title.
char named_bios_picker_title[160];

constexpr unsigned kAutoGrow = UiChild_Border | UiChild_AutoResizeY;

// Leaves the cursor on the same line, so the next item drawn becomes the value of this label. The
// frame padding step lowers the text to the baseline of the button or input beside it.
void dim_label(const LauncherTheme &th, const char *text) {
    ImGui::AlignTextToFramePadding();
    ImGui::TextColored(im_colour(th.text_dim), "%s", T(text));
    ImGui::SameLine(0.0f, gap_label(th));
}

// Call after SameLine, with the width of the item about to be drawn. With a content edge at 400
// and w = 78 the cursor moves to 322; if it already stands at 350 it stays there, so the item
// never covers what was drawn before it.
void flush_right(float w) {
    ImGui::SetCursorPosX(std::max(ImGui::GetCursorPosX(), ImGui::GetWindowContentRegionMax().x - w));
}

// A compact child takes the remaining height and cannot scroll, while the other kind grows with
// its content. Callers ignore the result and close the child unconditionally, as ImGui requires
// for child windows.
bool compact_child(const char *id, bool compact) {
    return compact ? ui_begin_child(id, ImVec2(0, 0), UiChild_Border,
                                    ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse)
                   : ui_begin_child(id, ImVec2(0, 0), kAutoGrow);
}

// The postal-code and country editors: a value with "Edit", or an input with "Save" and "Cancel".
void solar_editor(LauncherModel *m, const LauncherTheme &th, const char *label, const char *input_id,
                  const char *sfx, bool &editing, char *buf, size_t size, const char *value,
                  const char *empty, float min_w, void (*store)(LauncherModel *, const char *)) {
    dim_label(th, label);
    char save[24], cancel[24], edit[24];
    // ImGui derives a button's identity from its whole label but hides everything from "##" on.
    // The suffix therefore keeps "Save##cc" of the country row distinct from "Save" of the
    // postal-code row in the same window.
    std::snprintf(save, sizeof save, "%s%s", T("Save"), sfx);
    std::snprintf(cancel, sizeof cancel, "%s%s", T("Cancel"), sfx);
    std::snprintf(edit, sizeof edit, "%s%s", T("Edit"), sfx);
    if (editing) {
        // The input gets what two 78-wide buttons and two gaps leave over: with 400 available and
        // a gap of 8, that is 400 - 156 - 16 = 228. In a narrow panel min_w takes over and the
        // buttons are pushed right.
        ImGui::SetNextItemWidth(std::max(ImGui::GetContentRegionAvail().x - 156 - 2 * gap_small(th), min_w));
        const bool enter = ImGui::InputText(input_id, buf, size, ImGuiInputTextFlags_EnterReturnsTrue);
        ImGui::SameLine(0.0f, gap_small(th));
        // The button must stay on the left of the ||. With the operands swapped, pressing Enter
        // would skip the call and the button would be missing for that frame.
        if (ImGui::Button(save, ImVec2(78, 28)) || enter) {
            store(m, buf);
            editing = false;
        }
        ImGui::SameLine(0.0f, gap_small(th));
        // Cancel needs no cleanup of the draft, because Edit fills the buffer again from the
        // stored value.
        if (ImGui::Button(cancel, ImVec2(78, 28))) editing = false;
        return;
    }
    if (*value)
        ImGui::TextUnformatted(value);
    else
        ImGui::TextColored(im_colour(th.text_dim), "%s", empty);
    // Skips the leading "##", so "##solarzip" is reported as "solarzip". Every input_id passed in
    // must start with those two characters.
    lf_probe_last_item(input_id + 2, *value ? value : empty);
    ImGui::SameLine();
    flush_right(78);
    if (ImGui::Button(edit, ImVec2(78, 28))) {
        // Starts the draft from the stored value, cut to size - 1 characters if it is longer.
        std::snprintf(buf, size, "%s", value);
        editing = true;
    }
}

} // namespace

// Compact applies in the two-column layout when none of these optional controls is offered; a
// single one makes the panel grow instead. A new optional row in the display controls belongs in
// this list too, since a compact child has no scrolling to reach overflowing content.
bool video_panel_compact(LauncherModel *m) {
    const SettingsOffers o = settings_offers(m);
    const LauncherGameInfoView &g = m->game;
    return g_settings_two_col &&
           !(o.window_size || launcher_model_renderer_offered(m) || o.supersampling || o.antialiasing ||
             o.texture_filter || o.screen_kind || o.scanlines || o.fmv_filter || o.frame_interp ||
             o.skip_fmv || o.rewind || (g.aspect_names && g.aspect_name_count > 0) || g.aspect_bits != 0 ||
             o.shaders || o.sharp_scaling || o.affine_smoothing || o.frame_blend || o.vsync || o.run_ahead ||
             g.layout_count > 0 || o.integer_scale || o.hd_pack);
}

// Same rule as for video: any optional audio row switches the panel to the growing layout.
bool audio_panel_compact(LauncherModel *m) {
    const SettingsOffers o = settings_offers(m);
    return g_settings_two_col && !(o.spu_hq || m->game.language_count > 0 || o.audio_device_count > 0);
}

void panel_identity_draw(LauncherModel *m, const LauncherTheme *th) {
    ui_begin_child("identity", ImVec2(0, 0), kAutoGrow);
    eyebrow_tracked(T("ONLINE"));
    ImGui::TextUnformatted(T("Player name"));
    ImGui::SetNextItemWidth(-1.0f);
    // The input edits the settings array in place, so there is no Save step here and each
    // keystroke changes the nickname. The hint shows while the array is empty.
    ImGui::InputTextWithHint("##identity_name", T("console default"), m->settings.netplay_nickname,
                             sizeof m->settings.netplay_nickname);
    lf_probe_last_item("identity_name", m->settings.netplay_nickname);
    if (ImGui::IsItemHovered())
        ImGui::SetTooltip("%s",
                          T("The name other players see online (the console nickname). Leave empty for the "
                            "default."));
    (void)th;
    ui_end_child();
    // Once the child is closed, the last item is the child itself, so this reports the whole panel
    // and not the input. The other panels end the same way.
    lf_probe_last_item("identity", "");
}

void panel_tpak_draw(LauncherModel *m, const LauncherTheme *th) {
    // Enabled ports are packed to the front while keeping their real numbers: ports 0 and 2 give
    // {0, 2} and n = 2. The clamp to 4 matches the array size.
    int ports[4], n = 0;
    const int count = std::clamp(launcher_model_pak_ports(m), 0, 4);
    for (int p = 0; p < count && n < 4; ++p)
        if (launcher_model_tpak_enabled(m, p)) ports[n++] = p;
    // Leaves before the child is opened, so no empty frame is drawn and the panel is not reported.
    if (n == 0) return;
    ui_begin_child("tpak", ImVec2(0, 0), kAutoGrow);
    const float gl = gap_label(*th), avail = ImGui::GetContentRegionAvail().x;
    // k cards need k * 300 plus k - 1 gaps, hence the extra gap on both sides of the division.
    // With avail = 920 and a gap of 10, 930 / 310 allows 3 per row; two cards then get (920 - 10)
    // / 2 = 455 each, four cards get 300 each.
    const int per_row = std::min(n, std::max(1, int((avail + gl) / (300 + gl))));
    float w = (avail - (per_row - 1) * gl) / per_row;
    if (w < 1.0f) w = avail;
    for (int i = 0; i < n; ++i) {
        if (i > 0) {
            // With three per row, cards 1 and 2 continue the line, while card 3 starts a new row
            // below a vertical gap.
            if (i % per_row)
                ImGui::SameLine(0.0f, gl);
            else
                ImGui::Dummy(ImVec2(0, gl));
        }
        // Grouping turns the whole card into one item, so SameLine puts the next card beside it
        // and not beside its last widget.
        ImGui::BeginGroup();
        draw_pak_card(m, *th, ports[i], w);
        ImGui::EndGroup();
    }
    ui_end_child();
    lf_probe_last_item("tpak", "");
}

void panel_video_draw(LauncherModel *m, const LauncherTheme *th) {
    compact_child("disp", video_panel_compact(m));
    draw_display_controls(m, *th);
    ui_end_child();
    lf_probe_last_item("video", "");
}

void panel_audio_draw(LauncherModel *m, const LauncherTheme *th) {
    compact_child("audio", audio_panel_compact(m));
    draw_audio_controls(m, *th);
    ui_end_child();
    lf_probe_last_item("audio", "");
}

void panel_input_draw(LauncherModel *m, const LauncherTheme *th) {
    ui_begin_child("input", ImVec2(0, 0), kAutoGrow);
    eyebrow_tracked(T("INPUT"));
    // One checkbox per entry: avail decides whether it is drawn, on reads the state and toggle
    // flips it. A null tip means no tooltip.
    struct Row {
        const char *label, *tip;
        int (*avail)(LauncherModel *), (*on)(LauncherModel *);
        void (*toggle)(LauncherModel *);
    };
    static const Row kRows[] = {
        {"Multitap",
         "Enable SCPH-1070 multitap for 3+ player seats. Off limits Play Local to two native controller "
         "ports. "
         "Netplay lobbies with 3 or more players always use multitap.",
         launcher_model_multitap_available, launcher_model_multitap_enabled, launcher_model_toggle_multitap},
        {"Multitap analog (hack)",
         "Allow DualShock sticks on multitap tap seats (not faithful — many titles expect digital taps). "
         "Saved to "
         "game.toml / settings. Netplay hosts can enforce this for the lobby.",
         launcher_model_multitap_analog_available, launcher_model_multitap_analog_enabled,
         launcher_model_toggle_multitap_analog},
        {"Virtual Stylus", nullptr, launcher_model_virtual_stylus_available,
         launcher_model_virtual_stylus_enabled, launcher_model_toggle_virtual_stylus},
    };
    // Tracks drawn rows, not table positions, so no gap appears above the first visible row when
    // earlier ones are unavailable.
    bool first = true;
    for (const Row &r : kRows) {
        if (!r.avail(m)) continue;
        if (!first) ImGui::Dummy(ImVec2(0, gap_small(*th)));
        first = false;
        bool v = r.on(m) != 0;
        // toggle flips the state and takes no target value, so it runs only if the checkbox now
        // disagrees with the model. The local v is read afresh each frame.
        if (ImGui::Checkbox(r.label, &v) && v != (r.on(m) != 0)) r.toggle(m);
        if (r.tip && ImGui::IsItemHovered() && ui_item_hovered_for(0.5f)) {
            ImGui::BeginTooltip();
            // Wraps the long tips at about 320 units; without a wrap position the tooltip would
            // widen to fit the text on one line.
            ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 320.0f);
            ImGui::TextUnformatted(r.tip);
            ImGui::PopTextWrapPos();
            ImGui::EndTooltip();
        }
    }
    ui_end_child();
    lf_probe_last_item("input", "");
}

namespace {

// A tooltip on the last item, disabled or not; the probe keeps what it said.
void item_tip(const char *text) {
    // ImGui reports a disabled item as not hovered unless this flag is given, and the tips that
    // explain a greyed-out button depend on it.
    if (!ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) return;
    ImGui::SetTooltip("%s", text);
    lf_probe_last_item("system_tip", text);
}

// Ends with the cursor set for a right-aligned button, so the caller must draw one of exactly
// button_w next. With 500 available, a button of 120 and a gap of 8, the text gets 372; it is
// never given less than 50.
void bios_value(const LauncherTheme &th, const char *value, bool chosen, float button_w) {
    char buf[192];
    elide_left(value, std::max(ImGui::GetContentRegionAvail().x - button_w - gap_small(th), 50.0f), buf,
               sizeof buf);
    ImGui::AlignTextToFramePadding();
    ImGui::TextColored(im_colour(chosen ? th.text : th.text_dim), "%s", buf);
    lf_probe_last_item("bios_value", buf);
    ImGui::SameLine();
    flush_right(button_w);
}

// The game's own BIOS, named by the game: found beside it or chosen by the user.
void named_bios_rows(LauncherModel *m, const LauncherTheme &th, const char *label) {
    const char *path = m->settings.bios_path;
    // A chosen path wins, then the automatic find, then the "not selected" text. The last two are
    // placeholders, so they are drawn dim.
    bios_value(th, *path ? path : m->bios_ok ? T("Found automatically") : T("Not selected"), *path, 120);
    if (ImGui::Button(T("Select BIOS..."), ImVec2(120, 34))) {
        std::snprintf(named_bios_picker_title, sizeof named_bios_picker_title, "Select %s", label);
        request_bios_picker(m, named_bios_picker_title, false);
    }
    char status[320];
    // A status text from the model takes precedence; otherwise the line is built from the label
    // and bios_ok, giving the label followed by "OK" or "required".
    if (m->bios_status[0])
        std::snprintf(status, sizeof status, "%s", m->bios_status);
    else
        std::snprintf(status, sizeof status, "%s %s", label, T(m->bios_ok ? "OK" : "required"));
    // A usable BIOS that is not the image the game expects still reads as a warning.
    const LauncherColor &colour = m->bios_ok && !m->bios_unexpected_image ? success(th) : warning(th);
    ImGui::PushStyleColor(ImGuiCol_Text, im_colour(colour));
    ImGui::PushTextWrapPos(0.0f);
    ImGui::TextUnformatted(status);
    ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
    lf_probe_last_item("bios_status", status);
    // Without a chosen path there is nothing to forget, so the Clear button is left out.
    if (!*path) return;
    if (ImGui::Button(T("Clear"), ImVec2(0, 34))) launcher_model_request_bios_path(m, "");
    lf_probe_last_item("bios_clear", "");
    char tip[320];
    std::snprintf(tip, sizeof tip,
                  "Forget this file and look for %s automatically (beside the game, then in bios/).", label);
    item_tip(tip);
}

// indent is the x position where the BIOS value starts. It has to be set again after each Dummy,
// because a new line returns the cursor to the left margin.
void pgo_rows(LauncherModel *m, const LauncherTheme &th, float indent) {
    ImGui::Dummy(ImVec2(0, 14));
    ImGui::SetCursorPosX(indent);
    ImGui::PushStyleColor(ImGuiCol_Text, im_colour(th.text_dim));
    ImGui::PushTextWrapPos(0.0f);
    ImGui::TextUnformatted(
        "Train this PC on the intro FMV, then rebuild with profile-guided optimization. Safe "
        "for rollback netplay — each peer may optimize independently.");
    ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
    ImGui::Dummy(ImVec2(0, 8));
    ImGui::SetCursorPosX(indent);
    // Needs a selected disc with a path, a size text other than "--", and no job in progress.
    const bool ready =
        m->rom_selected && m->rom_path[0] && std::strcmp(m->rom_size_text, "--") != 0 && !m->job_running;
    ImGui::BeginDisabled(!ready);
    if (ImGui::Button(T("Optimize FMV Playback"), ImVec2(0, 34))) launcher_model_request_pgo_optimize(m);
    ImGui::EndDisabled();
    lf_probe_last_item("pgo_optimize", ready ? "enabled" : "disabled");
    // A running job is named before a missing disc, so the tip reads "already running" when both
    // apply.
    item_tip(ready
                 ? "Instrument → play intro (~3 min) → rebuild with PGO. Uses existing generated C (no setup "
                   "wizard)."
             : m->job_running ? "A build job is already running."
                              : "Select a disc image first.");
}

// Any other game: the profile decides the words.
void profile_bios_rows(LauncherModel *m, const LauncherTheme &th, float indent) {
    const char *path = m->settings.bios_path;
    // Without a profile the id matches neither name, and the rows fall through to the generic
    // wording.
    const char *id = m->profile ? m->profile->id : "";
    const bool gba = std::strcmp(id, "gba") == 0, psx = std::strcmp(id, "psx") == 0;
    bios_value(th, *path ? path : gba ? T("Retail GBA BIOS required") : "OpenBIOS", *path, 96);
    if (ImGui::Button(T("Browse"), ImVec2(96, 34))) {
        std::snprintf(named_bios_picker_title, sizeof named_bios_picker_title, "%s",
                      gba ? "Select Game Boy Advance BIOS (gba_bios.bin)" : "Select BIOS file");
        request_bios_picker(m, T(named_bios_picker_title), false);
    }
    // With no path, other profiles have nothing to clear. The psx profile carries on, because it
    // shows its OpenBIOS button disabled and may add the optimisation rows.
    if (!*path && !psx) return;
    ImGui::SetCursorPosX(indent);
    if (!psx) {
        if (ImGui::Button(T("Clear"), ImVec2(0, 34))) launcher_model_request_bios_path(m, "");
        lf_probe_last_item("bios_clear", "");
        item_tip(gba ? "Remove this selection. A retail GBA BIOS is required before the game can launch."
                     : "Stop using this BIOS and go back to the one included with this build.");
        return;
    }
    ImGui::BeginDisabled(!*path);
    if (ImGui::Button(T("Use OpenBIOS"), ImVec2(0, 34))) launcher_model_request_bios_path(m, "");
    ImGui::EndDisabled();
    lf_probe_last_item("use_openbios", *path ? "enabled" : "disabled");
    item_tip(*path ? "Switch to bundled OpenBIOS (no rebuild)." : "OpenBIOS is already selected.");
    // Reached by the psx profile alone, as the others have returned above.
    if (m->game.pgo_optimize) pgo_rows(m, th, indent);
}

} // namespace

void panel_system_draw(LauncherModel *m, const LauncherTheme *th) {
    // Pushed before the child opens and popped after it closes, so the wider padding covers every
    // framed widget in the panel and the style stack stays balanced.
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(14, 8));
    ui_begin_child("system", ImVec2(0, 0), kAutoGrow);
    eyebrow_tracked(T("SYSTEM"));
    dim_label(*th, "BIOS");
    // Must be read right after the label, while the cursor still stands where the value begins.
    const float indent = ImGui::GetCursorPosX();
    const char *label = m->game.bios_label;
    if (label && *label)
        named_bios_rows(m, *th, label);
    else
        profile_bios_rows(m, *th, indent);
    ui_end_child();
    lf_probe_last_item("system", "");
    ImGui::PopStyleVar();
}

void panel_solar_draw(LauncherModel *m, const LauncherTheme *th) {
    ui_begin_child("solar", ImVec2(0, 0), kAutoGrow);
    eyebrow_tracked(T("SOLAR SENSOR"));
    LauncherSettings &s = m->settings;
    dim_label(*th, "Light source");
    if (ImGui::Button(s.solar_source == 0 ? "Live ✓" : "Live", ImVec2(96, 28)))
        launcher_model_set_solar_source(m, 0);
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("Read the current sunlight where you are.");
    ImGui::SameLine(0.0f, gap_small(*th));
    if (ImGui::Button(s.solar_source == 1 ? "Fixed ✓" : "Fixed", ImVec2(96, 28)))
        launcher_model_set_solar_source(m, 1);
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("Hold a chosen level. Makes no network request.");
    ImGui::Dummy(ImVec2(0, 4));
    // Any source other than 1 gets the live controls, although the tick on "Live" requires exactly
    // 0.
    if (s.solar_source == 1) {
        dim_label(*th, "Level");
        int step = s.solar_manual_step;
        ImGui::SetNextItemWidth(200);
        if (ImGui::SliderInt("##solarlevel", &step, 0, 8, "%d / 8"))
            launcher_model_set_solar_manual_step(m, step);
    } else {
        solar_editor(m, *th, "Postal code", "##solarzip", "", s_zip_editing, s_zip_buf, sizeof s_zip_buf,
                     s.solar_zip, T("(not set — sensor stays dark)"), 80.0f, launcher_model_set_solar_zip);
        ImGui::Dummy(ImVec2(0, 4));
        // "us" is the dimmed text for an empty country; drawing it stores nothing.
        solar_editor(m, *th, "Country", "##solarcc", "##cc", s_cc_editing, s_cc_buf, sizeof s_cc_buf,
                     s.solar_country, "us", 60.0f, launcher_model_set_solar_country);
        ImGui::Dummy(ImVec2(0, 4));
        dim_label(*th, "Full sun");
        // Zero or less counts as unset and shows as 900. The setting itself changes only when the
        // slider is moved.
        int sun = s.solar_full_sun > 0 ? s.solar_full_sun : 900;
        ImGui::SetNextItemWidth(200);
        if (ImGui::SliderInt("##solarfullsun", &sun, 300, 1200, "%d W/m²"))
            launcher_model_set_solar_full_sun(m, sun);
        lf_probe_last_item("solarfullsun", std::to_string(sun).c_str());
        if (ImGui::IsItemHovered())
            ImGui::SetTooltip(
                "Irradiance that reads as a full gauge. Lower it in winter or at high latitude.");
    }
    ui_end_child();
    lf_probe_last_item("solar", "");
}

// One column per full 280 units, from 1 to 3: a width of 200 gives 1, 600 gives 2, and 1400 would
// give 5 but is held at 3.
int hotkey_columns(float width) { return std::clamp(int(width / 280.0f), 1, 3); }

// Bit i stands for hotkey i. Without a profile bits 0 to 10 are shown; a game that offers the
// solar sensor adds bits 11 to 13 to whichever mask applies.
unsigned hotkeys_shown(const LauncherModel *m) {
    unsigned mask = m->profile ? m->profile->hotkey_mask : 0x7FFu;
    if (m->game.solar_offered) mask |= 0x3800u;
    return mask;
}

void panel_hotkeys_draw(LauncherModel *m, const LauncherTheme *th) {
    ui_begin_child("hotkeys", ImVec2(0, 0), kAutoGrow);
    eyebrow_tracked(T("HOTKEYS"));
    const unsigned mask = hotkeys_shown(m);
    // Measured in a pass of its own before drawing, over the translated names of the shown
    // hotkeys, so that all key buttons can share one offset.
    float widest = 0.0f;
    for (int i = 0; i < LAUNCHER_HOTKEY_COUNT; ++i)
        if (mask & (1u << i)) widest = std::max(widest, ImGui::CalcTextSize(T(launcher_hotkey_name(i))).x);
    const int cols = hotkey_columns(ImGui::GetContentRegionAvail().x);
    lf_probe_last_item("hotkey_columns", std::to_string(cols).c_str());
    if (ImGui::BeginTable("hk", cols)) {
        for (int i = 0; i < LAUNCHER_HOTKEY_COUNT; ++i) {
            if (!(mask & (1u << i))) continue;
            ImGui::TableNextColumn();
            // Several buttons can carry the same label, such as "(unbound)"; the index keeps their
            // ImGui identities apart.
            ImGui::PushID(i);
            const char *name = T(launcher_hotkey_name(i));
            ImGui::AlignTextToFramePadding();
            ImGui::TextColored(im_colour(th->text_dim), "%s", name);
            // Pads shorter names so the buttons line up: with widest = 120 and a name of 80 the
            // spacing is 56, putting the button 136 from the start of the name.
            ImGui::SameLine(0.0f, widest + 16.0f - ImGui::CalcTextSize(name).x);
            // Fixed before the button is drawn, so the colour push and pop stay paired even when
            // this very click starts the capture.
            const bool capturing = m->hotkey_capture_active && m->hotkey_capture_index == i;
            const char *key = m->hotkey_labels[i][0] ? m->hotkey_labels[i] : T("(unbound)");
            if (capturing) ImGui::PushStyleColor(ImGuiCol_Button, im_colour(th->accent));
            if (ImGui::Button(capturing ? T("[ press... ]") : key, ImVec2(130, 0)))
                launcher_model_begin_hk_capture(m, i);
            if (capturing) ImGui::PopStyleColor();
            ImGui::PopID();
        }
        ImGui::EndTable();
    }
    ui_end_child();
    lf_probe_last_item("hotkeys", "");
}

// Opens no child window of its own, unlike the other panels here; th must not be null, as it is
// dereferenced at once.
void panel_controller_config_draw(LauncherModel *m, const LauncherTheme *th) {
    draw_controller_config_view(m, *th);
}
