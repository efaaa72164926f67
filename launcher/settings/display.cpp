// The DISPLAY section: a compact layout for games that offer none of the extended options, else
// the full one. Rows are chosen again every frame from the offers and the current settings.
#include <algorithm>
#include <cstdio>
#include <string>

#include "frame/frame.h"
#include "panels.h"
#include "settings.h"
#include "ui_compat.h"

using namespace theme_role;

namespace {

// Entry i holds value i + 1, and scale_row relies on that to find a label from a picked value. Its
// count of 6 is written out there too, so a new entry means changing both places.
constexpr SettingsChoice kScaleChoices[] = {{1, "1x"}, {2, "2x"}, {3, "3x"}, {4, "4x"}, {5, "5x"}, {6, "6x"}};
constexpr SettingsChoice kRunAheadChoices[] = {
    {0, "Off"}, {1, "1 frame"}, {2, "2 frames"}, {3, "3 frames"}, {4, "4 frames"}};
// The list order is for display and the stored values do not follow it: 2 is off, 1 is on and 3 is
// adaptive. Code that asks whether VSync is on must therefore compare with 2, not with 0.
constexpr SettingsChoice kVsyncChoices[] = {{2, "Off"}, {1, "On"}, {3, "Adaptive"}};
constexpr SettingsChoice kFullscreenChoices[] = {{0, "Off"}, {1, "Borderless"}, {2, "Exclusive"}};

using CycleFn = void (*)(LauncherModel *);
using LabelFn = const char *(*)(LauncherModel *);

// Hands out the live settings, not a copy, so a read after a setter or toggle sees what that call
// changed in the model.
LauncherSettings *S(LauncherModel *m) { return &m->settings; }
// Null and empty text measure as zero, which lets callers pass model labels without checking them
// first.
float text_w(const char *s) { return (s && *s) ? ImGui::CalcTextSize(s).x : 0.0f; }

// Speaks about the last submitted item, so call it right after the widget it explains.
// AllowWhenDisabled makes it work on greyed-out rows, where the reason is needed most. By default
// the pointer must rest for half a second; pass false to show the text at once. The text goes
// through "%s", so a percent sign in it is harmless.
void tip(const char *text, bool delayed = true) {
    const ImGuiHoveredFlags f = ImGuiHoveredFlags_AllowWhenDisabled;
    if (delayed ? (ImGui::IsItemHovered(f) && ui_item_hovered_for(0.5f)) : ImGui::IsItemHovered(f))
        ImGui::SetTooltip("%s", text);
}

// Sizes the button for the widest label in the cycle instead of the current one, so the row does
// not shift as the user clicks through the values.
float cycle_width(LauncherModel *m, CycleFn cycle, LabelFn label, const char *row,
                  const LauncherTheme &theme) {
    float widest = 0.0f;
    launcher_model_each_cycle_label(m, cycle, label, settings_measure_label, &widest);
    return settings_control_width(widest, text_w(T(row)), false, theme);
}

// A cycle-button row; true when clicked (the cycle has run once).
bool cycle_row(LauncherModel *m, const LauncherTheme &theme, const char *row, const char *scope,
               CycleFn cycle, LabelFn label, const char *probe_id = nullptr, bool enabled = true,
               const char *shown = nullptr) {
    // The width comes from the cycle's own labels; a text given through shown is not measured.
    const float w = cycle_width(m, cycle, label, row, theme);
    row_label_right(row, theme, w);
    // ImGui builds a button's id from its label, and here the label is the current value. Two rows
    // that both read "Off" would clash without this scope. The untranslated row name serves when
    // no scope is given.
    ImGui::PushID(scope ? scope : row);
    ImGui::BeginDisabled(!enabled);
    // A disabled button never reports a click, so with enabled false the cycle cannot run and the
    // stored value stays.
    const bool clicked = ImGui::Button(T(shown ? shown : label(m)), ImVec2(w, 30));
    ImGui::EndDisabled();
    ImGui::PopID();
    if (probe_id) lf_probe_last_item(probe_id, shown ? shown : label(m));
    // Runs after the probe, so the button and the probe both carry the old label in the frame of
    // the click. Callers must not cycle again when they get true.
    if (clicked) cycle(m);
    return clicked;
}

// A checkbox row; true when the box was clicked this frame.
bool check_row(const LauncherTheme &theme, const char *row, const char *id, bool on, float label_w = 0.0f) {
    row_label_right(row, theme, label_w > 0.0f ? label_w : ImGui::GetFrameHeight());
    bool v = on;
    const bool clicked = ImGui::Checkbox(id, &v);
    // Skips the two leading characters of the id, so "##vsync" is probed as "vsync". Each id
    // passed in must therefore begin with "##".
    lf_probe_last_item(id + 2, v ? "on" : "off");
    return clicked;
}

void scale_row(LauncherModel *m, const LauncherTheme &theme) {
    // A stored scale of zero or less is treated as 1, since the choices start there.
    const int current = std::max(S(m)->scale, 1);
    const int picked = settings_combo_row("Window scale", theme, "##window_scale", kScaleChoices, 6, current);
    // The clamp protects the table lookup only: a picked 3 reads entry 2, "3x", and a 9 would read
    // the last entry. The setter below still receives the value as picked.
    lf_probe_last_item("window_scale", kScaleChoices[std::clamp(picked, 1, 6) - 1].label);
    // Called on every frame with the row's result, not just after a click.
    launcher_model_set_scale(m, picked);
}

void run_ahead_row(LauncherModel *m, const LauncherTheme &theme) {
    // As with the scale, the result of the combo goes to the setter on each frame. The 5 is the
    // length of kRunAheadChoices and has to grow with it.
    launcher_model_set_run_ahead(
        m, settings_combo_row("Run-ahead", theme, "##run_ahead", kRunAheadChoices, 5, S(m)->run_ahead));
    tip("Emulate ahead and show a frame from the future, so\nthe game's own input lag is hidden. Each frame "
        "of "
        "depth\ncosts one extra emulated frame -- start at 1.\n\nLocal only: the runtime turns it off during "
        "netplay,\nwhere a peer's input cannot be predicted.");
}

// Draws a combo over a list that the model owns, reached by index through label_at. The set
// callback runs only for an entry that is clicked, and it gets that entry's index in the model's
// list.
void list_combo_row(LauncherModel *m, const LauncherTheme &theme, const char *row, const char *id, int count,
                    const char *(*label_at)(LauncherModel *, int), int current, const char *preview,
                    void (*set)(LauncherModel *, int)) {
    // A negative count becomes an empty list, and a count of 80 is cut to 64, so entries beyond
    // that cannot be picked here.
    count = std::clamp(count, 0, 64);
    float widest = 0.0f;
    for (int i = 0; i < count; ++i)
        widest = std::max(widest, text_w(label_at(m, i)));
    const float w = settings_control_width(widest, text_w(T(row)), true, theme);
    row_label_right(row, theme, w);
    ImGui::SetNextItemWidth(w);
    // The preview may be null, for which an empty string is shown.
    if (ImGui::BeginCombo(id, preview ? preview : "")) {
        for (int i = 0; i < count; ++i) {
            const char *l = label_at(m, i);
            // Entries without a label are left out, but i keeps counting. If entry 1 is blank, the
            // next visible line is still index 2, which is what set and the selected mark expect.
            if (!l || !*l) continue;
            ImGui::PushID(i);
            if (ImGui::Selectable(l, i == current)) set(m, i);
            ImGui::PopID();
        }
        ImGui::EndCombo();
    }
}

void note(const LauncherTheme &theme, const char *text, bool wrap) {
    if (!text || !*text) return;
    ImGui::PushStyleColor(ImGuiCol_Text, im_colour(theme.text_dim));
    // A wrap position of 0 means the right edge of the window. The pop below depends on the same
    // flag, so the wrap stack stays balanced.
    if (wrap) ImGui::PushTextWrapPos(0.0f);
    ImGui::TextUnformatted(text);
    if (wrap) ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
}

// Draws at most one filter row. Sharp scaling wins over the others, texture filtering comes next
// but only in the full layout, and the plain linear checkbox is the fallback unless the offers
// hide it.
void filter_rows(LauncherModel *m, const LauncherTheme &theme, const SettingsOffers &o, bool full) {
    if (o.sharp_scaling) {
        cycle_row(m, theme, "Scaling filter", nullptr, launcher_model_cycle_scaling_filter,
                  launcher_model_scaling_filter_label);
    } else if (full && o.texture_filter) {
        cycle_row(
            m, theme, "Texture filtering", nullptr,
            [](LauncherModel *x) { launcher_model_toggle_texture_filter(x); },
            launcher_model_texture_filter_label);
    } else if (!o.hides_linear_filter) {
        if (check_row(theme, "Linear filtering", "##filter", S(m)->linear_filter != 0))
            launcher_model_toggle_filter(m);
    }
}

void pipeline_rows(LauncherModel *m, const LauncherTheme &theme) {
    // A game without the pipeline gets none of the three rows.
    if (!launcher_model_render_pipeline_offered(m)) return;
    // The render thread is the pipeline itself; its children follow render_pipeline_children.
    const bool children = launcher_model_render_pipeline_children_enabled(m) != 0;
    // All three rows reserve the same 150 px, so their boxes line up; the default of check_row
    // would reserve just the box.
    if (check_row(theme, "Render thread", "##render_thread", S(m)->render_pipeline_children != 0, 150.0f))
        S(m)->render_pipeline_children = S(m)->render_pipeline_children ? 0 : 1;
    tip("Draws on a separate thread so the game keeps running while a frame renders.\nTurn off if you see "
        "stutter or "
        "glitches. Applies at next launch.");
    ImGui::BeginDisabled(!children);
    bool v = children;
    row_label_right("Present thread", theme, 150.0f);
    ImGui::Checkbox("##present_thread", &v);
    ImGui::EndDisabled();
    tip("Shows finished frames from another thread so waiting for the display never stalls drawing.\nNeeds "
        "Render "
        "thread. Applies at next launch.");
    ImGui::BeginDisabled(!children);
    row_label_right("Smooth motion", theme, 150.0f);
    ImGui::Checkbox("##frame_generation", &v);
    ImGui::EndDisabled();
    tip("Adds extra in-between frames up to your display's refresh rate, made from the camera.\nAdds up to "
        "one frame "
        "of delay. Needs Render thread. Applies at next launch.");
}

void hdpack_compact(LauncherModel *m, const LauncherTheme &theme) {
    bool on = S(m)->hdpack_enabled != 0;
    if (ImGui::Checkbox(T("HD texture pack"), &on)) launcher_model_toggle_hdpack(m);
    ImGui::SameLine(0.0f, 14.0f);
    char buf[192];
    const char *dir = S(m)->hdpack_dir[0] ? S(m)->hdpack_dir : T("(not set)");
    ImGui::AlignTextToFramePadding();
    ImGui::PushStyleColor(ImGuiCol_Text, im_colour(theme.text_dim));
    // Same sum as in the MSU-1 row: the available width less 78 for Browse and a gap, with a floor
    // of 50 px so that some of the path stays readable.
    ImGui::TextUnformatted(elide_left(
        dir, std::max(50.0f, ImGui::GetContentRegionAvail().x - 78 - gap_small(theme)), buf, sizeof buf));
    ImGui::PopStyleColor();
    ImGui::SameLine();
    ImGui::SetCursorPosX(std::max(ImGui::GetCursorPosX(), ImGui::GetWindowContentRegionMax().x - 78));
    // The model pointer is captured raw and must outlive the folder dialog. When the dialog hands
    // back null, the old folder is kept.
    if (ImGui::Button(T("Browse"), ImVec2(78, 30)))
        ui_pick_folder(m, T("Select HD pack folder (contains hires.txt)"), [m](const char *path) {
            if (path) launcher_model_set_hdpack_dir(m, path);
        });
}

// Unlike the compact version this has no Browse button. It shows only the last part of the folder,
// and the tooltip gives the whole path.
void hdpack_full(LauncherModel *m, const LauncherTheme &theme) {
    bool on = S(m)->hdpack_enabled != 0;
    if (ImGui::Checkbox(T("HD textures"), &on)) launcher_model_toggle_hdpack(m);
    ImGui::SameLine(0.0f, 14.0f);
    const std::string last = display_folder_last_component(S(m)->hdpack_dir);
    char buf[192];
    ImGui::PushStyleColor(ImGuiCol_Text, im_colour(theme.text_dim));
    ImGui::TextUnformatted(elide_left(last.empty() ? T("(none selected)") : last.c_str(),
                                      ImGui::GetContentRegionAvail().x, buf, sizeof buf));
    ImGui::PopStyleColor();
    // Probes the text after shortening, so the reported value can be shorter than the folder name.
    lf_probe_last_item("hd_pack_dir", buf);
    // Still refers to the folder text, as no other widget has been submitted since. The path is
    // passed as an argument and not as the format, because a folder name may contain a percent
    // sign.
    if (S(m)->hdpack_dir[0] && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", S(m)->hdpack_dir);
}

void vsync_checkbox(LauncherModel *m, const LauncherTheme &theme, const SettingsOffers &o) {
    // The order of the two tests matters: the override row draws itself as a side effect, so it
    // must not be asked when the game offers no VSync. When it has drawn, the normal checkbox is
    // left out.
    if (!o.vsync || draw_vsync_overridden_row(m, theme)) return;
    // Anything but 2 counts as on, so a stored adaptive mode (3) shows a ticked box here.
    if (check_row(theme, "VSync", "##vsync", S(m)->vsync != 2)) launcher_model_toggle_vsync(m);
    tip("On: the swap waits for the panel — no tearing.\nOff: swap immediately — lowest display latency, may "
        "tear.\n\nThe runtime still paces frames to the console's own rate either way, so Off does not run "
        "the game "
        "fast.");
}

void compact(LauncherModel *m, const LauncherTheme &theme, const SettingsOffers &o) {
    scale_row(m, theme);
    pipeline_rows(m, theme);
    row_fullscreen(m, theme);
    if (m->game.layout_count > 0)
        cycle_row(m, theme, "Screen layout", "screen_layout", launcher_model_cycle_display_layout,
                  launcher_model_display_layout_label);
    draw_aspect_row(m, theme);
    // The pattern used for the optional rows: the offer is tested first, so the && keeps check_row
    // from drawing a row that is not offered, and the toggle runs only on a click.
    if (o.integer_scale && check_row(theme, "Integer scaling", "##intscale", S(m)->integer_scale != 0))
        launcher_model_toggle_integer_scale(m);
    filter_rows(m, theme, o, false);
    if (o.affine_smoothing &&
        check_row(theme, "Affine background smoothing", "##affine_filter", S(m)->affine_filter != 0))
        launcher_model_toggle_affine_filter(m);
    if (o.frame_blend && check_row(theme, "Frame blending", "##frame_blend", S(m)->frame_blend != 0))
        launcher_model_toggle_frame_blend(m);
    if (o.run_ahead) run_ahead_row(m, theme);
    vsync_checkbox(m, theme, o);
    if (o.shaders) draw_shader_row(m, theme);
    if (o.hd_pack) hdpack_compact(m, theme);
}

void full(LauncherModel *m, const LauncherTheme &theme, const SettingsOffers &o) {
    // Window size and window scale exclude each other: a game that offers sizes never sees the
    // scale row.
    if (o.window_size)
        cycle_row(
            m, theme, "Window size", nullptr, [](LauncherModel *x) { launcher_model_cycle_window_size(x); },
            launcher_model_window_size_label, "window_size");
    else
        scale_row(m, theme);
    if (o.integer_scale && check_row(theme, "Integer scaling", "##intscale", S(m)->integer_scale != 0))
        launcher_model_toggle_integer_scale(m);
    // The renderer is asked of the model directly rather than read from the offers. Its note is
    // not wrapped, while the one for internal resolution is.
    if (launcher_model_renderer_offered(m)) {
        list_combo_row(m, theme, "Renderer", "##renderer", launcher_model_renderer_count(m),
                       launcher_model_renderer_label_at, S(m)->renderer_index,
                       launcher_model_renderer_label(m), launcher_model_set_renderer);
        tip(launcher_model_renderer_label(m));
        note(theme, launcher_model_renderer_note(m), false);
    }
    if (launcher_model_internal_resolution_offered(m)) {
        list_combo_row(m, theme, "Internal resolution", "##internal_resolution",
                       launcher_model_internal_resolution_count(m),
                       launcher_model_internal_resolution_label_at,
                       launcher_model_internal_resolution_index(m),
                       launcher_model_internal_resolution_label(m), launcher_model_set_internal_resolution);
        note(theme, launcher_model_internal_resolution_note(m), true);
    } else if (o.supersampling) {
        cycle_row(
            m, theme, "Supersampling", "supersampling",
            [](LauncherModel *x) { launcher_model_cycle_supersampling(x); },
            launcher_model_supersampling_label, "supersampling");
    }
    row_fullscreen(m, theme);
    if (m->game.layout_count > 0)
        cycle_row(m, theme, "Screen layout", "screen_layout", launcher_model_cycle_display_layout,
                  launcher_model_display_layout_label);
    draw_aspect_row(m, theme);
    filter_rows(m, theme, o, true);
    if (o.frame_blend && check_row(theme, "Frame blending", "##frame_blend", S(m)->frame_blend != 0))
        launcher_model_toggle_frame_blend(m);
    if (o.antialiasing)
        cycle_row(m, theme, "Antialiasing", "antialiasing", launcher_model_cycle_aa, launcher_model_aa_label,
                  "antialiasing");
    if (o.fmv_filter) {
        // Hard pixels apply only if the game offers antialiasing and it is set to 0 samples. The
        // row then stays visible but disabled and reads "Nearest", while the stored FMV filter is
        // left alone and shows again once antialiasing is back on.
        const bool hard = o.antialiasing && S(m)->aa_samples == 0;
        cycle_row(m, theme, "FMV filtering", "fmv_filter", launcher_model_cycle_fmv_filter,
                  launcher_model_fmv_filter_label, "fmv_filter", !hard, hard ? "Nearest" : nullptr);
        // Shown without the usual delay, since it explains why the button is dead. It has to
        // follow cycle_row directly to hit that button.
        if (hard) tip("Antialiasing is off, so video is presented with hard pixels.", false);
    }
    if (o.affine_smoothing &&
        check_row(theme, "Affine background smoothing", "##affine_filter", S(m)->affine_filter != 0))
        launcher_model_toggle_affine_filter(m);
    if (o.shaders) draw_shader_row(m, theme);
    if (o.screen_kind)
        cycle_row(
            m, theme, "Screen model", nullptr, [](LauncherModel *x) { launcher_model_cycle_screen_kind(x); },
            launcher_model_screen_kind_label);
    if (o.scanlines) {
        ImGui::AlignTextToFramePadding();
        ImGui::TextColored(im_colour(theme.text_dim), "%s", T("Scanlines"));
        ImGui::SameLine(0.0f, gap_label(theme));
        bool on = S(m)->scanlines != 0;
        if (ImGui::Checkbox("##scanlines", &on)) launcher_model_toggle_scanlines(m);
        // Reads the setting again instead of using the local copy, so the slider depends on what
        // the toggle left in the model.
        if (S(m)->scanlines) {
            ImGui::AlignTextToFramePadding();
            ImGui::TextColored(im_colour(theme.text_dim), "%s", T("Scanline strength"));
            ImGui::SameLine(0.0f, gap_label(theme));
            ImGui::PushID("scanline_strength");
            // The slider works on a local percentage from 1 to 100, and the setter is called only
            // when the value moved.
            int v = launcher_model_scanline_strength_pct(m);
            ImGui::SetNextItemWidth(150);
            if (ImGui::SliderInt("##scanline_strength", &v, 1, 100, "%d%%"))
                launcher_model_set_scanline_strength_pct(m, v);
            ImGui::PopID();
        }
    }
    // Needs a renderer index other than 0 as well as the offer. The presentation target below
    // appears only while interpolation is switched on.
    if (o.frame_interp && S(m)->renderer_index != 0) {
        if (check_row(theme, "Frame interpolation", "##fi", S(m)->frame_interp != 0))
            launcher_model_toggle_frame_interp(m);
        if (S(m)->frame_interp)
            cycle_row(
                m, theme, "Presentation target", nullptr,
                [](LauncherModel *x) { launcher_model_cycle_interp_fps(x); },
                launcher_model_interp_fps_label);
    }
    if (o.vsync && !draw_vsync_overridden_row(m, theme)) {
        // The lambda draws the combo and returns the mode to store. It starts from the current
        // setting, so a closed list or one without a pick hands the same value back to the setter.
        launcher_model_set_vsync(m, [&] {
            const float w = vsync_combo_w(theme);
            row_label_right("VSync", theme, w);
            ImGui::SetNextItemWidth(w);
            int v = S(m)->vsync;
            if (ImGui::BeginCombo("##vsync_mode", T(launcher_model_vsync_label(m)))) {
                for (const SettingsChoice &c : kVsyncChoices) {
                    if (ImGui::Selectable(T(c.label), c.value == S(m)->vsync)) v = c.value;
                    // Each open entry is probed under its untranslated label, for example
                    // "vsync_mode.Adaptive", so the ids do not change with the interface language.
                    lf_probe_last_item((std::string("vsync_mode.") + c.label).c_str(), c.label);
                }
                ImGui::EndCombo();
            }
            lf_probe_last_item("vsync_mode", launcher_model_vsync_label(m));
            return v;
        }());
    }
    if (o.skip_fmv && check_row(theme, "Skip FMVs", "##skipfmv", S(m)->skip_fmv != 0))
        launcher_model_toggle_skip_fmv(m);
    if (o.rewind) {
        if (check_row(theme, "Rewind", "##rewind_enabled", S(m)->rewind_enabled != 0))
            launcher_model_toggle_rewind_enabled(m);
        const bool on = S(m)->rewind_enabled != 0; // after the click: the children follow in this frame
        // Buffer and interval stay on screen when rewind is off, only disabled, so the layout
        // below does not jump.
        cycle_row(m, theme, "Rewind buffer", nullptr, launcher_model_cycle_rewind_depth,
                  launcher_model_rewind_depth_label, "rewind_buffer", on);
        cycle_row(m, theme, "Rewind interval", nullptr, launcher_model_cycle_rewind_interval,
                  launcher_model_rewind_interval_label, "rewind_interval", on);
    }
    if (o.run_ahead) run_ahead_row(m, theme);
    if (o.hd_pack) hdpack_full(m, theme);
}

} // namespace

std::string display_folder_last_component(const char *dir) {
    // Null and empty input both give an empty string, for which hdpack_full shows its "(none
    // selected)" text.
    if (!dir || !*dir) return {};
    const std::string_view d(dir);
    size_t end = d.size();
    // Both slash styles count as separators. For "packs/hd" the last one is at 5, so the result is
    // "hd"; a name without a separator is returned whole.
    size_t cut = d.find_last_of("/\\");
    // The test end > 1 keeps end - 2 below from wrapping around on a path that is a single slash.
    if (cut != std::string_view::npos && cut + 1 == end && end > 1) {
        cut = d.find_last_of("/\\", end - 2);
    }
    return std::string(cut == std::string_view::npos ? d : d.substr(cut + 1));
}

// Gathers what the game offers into one flat value that the sections test. A null model yields the
// value-initialised offers. A model without a profile keeps its sample rate row, since only a
// profile can hide it.
SettingsOffers settings_offers(const LauncherModel *m) {
    SettingsOffers o{};
    if (!m) return o;
    const LauncherGameInfoView &g = m->game;
    o.window_size = g.window_sizes_offered;
    o.texture_filter = g.texture_filter_offered;
    o.fmv_filter = g.fmv_filter_offered;
    o.screen_kind = g.screen_model_offered;
    o.scanlines = g.scanlines_offered;
    o.frame_interp = g.interpolation_offered;
    o.rewind = g.rewind_offered;
    o.vsync = g.vsync_offered;
    o.integer_scale = g.integer_scale_offered;
    o.hd_pack = g.hdpack_offered;
    o.sharp_scaling = g.sharp_filter_offered;
    o.affine_smoothing = g.affine_filter_offered;
    o.frame_blend = g.frame_blend_offered;
    o.run_ahead = g.run_ahead_offered;
    o.shaders = g.shader_offered;
    o.msu1 = g.msu1_offered;
    o.supersampling = g.supersampling_offered;
    o.antialiasing = g.antialiasing_offered;
    o.skip_fmv = g.skip_fmv_offered;
    o.spu_hq = g.spu_hq_offered;
    // The device list is borrowed, not copied: the pointer is good only as long as the game's own
    // list.
    o.audio_devices = g.audio_devices;
    o.audio_device_count = g.audio_device_count;
    // A console whose output rate is fixed has no sample rate to choose.
    o.hides_sample_rate = m->profile && m->profile->fixed_audio_rate;
    return o;
}

// One of these options is enough to choose the full layout. Options such as shaders, run-ahead,
// integer scaling or the HD pack are not asked about, because the compact layout has rows for them
// too. The renderer question goes to the model, which is why it is a parameter here.
bool display_layout_compact(LauncherModel *m, const SettingsOffers &o) {
    return !(o.window_size || launcher_model_renderer_offered(m) || o.supersampling || o.antialiasing ||
             o.texture_filter || o.screen_kind || o.scanlines || o.fmv_filter || o.frame_interp ||
             o.skip_fmv || o.rewind);
}

void draw_display_controls(LauncherModel *m, const LauncherTheme &theme) {
    // The same offers decide the layout and then fill it, so the choice and the rows cannot
    // disagree within a frame.
    const SettingsOffers o = settings_offers(m);
    eyebrow_tracked(T("DISPLAY"));
    if (display_layout_compact(m, o))
        compact(m, theme, o);
    else
        full(m, theme, o);
}

void row_fullscreen(LauncherModel *m, const LauncherTheme &theme) {
    // The setter gets the row's result on each frame. The 3 must match the length of
    // kFullscreenChoices.
    launcher_model_set_fullscreen(
        m, settings_combo_row("Fullscreen", theme, "##fullscreen", kFullscreenChoices, 3, S(m)->fullscreen));
}

void draw_aspect_row(LauncherModel *m, const LauncherTheme &theme) {
    if (!m) return;
    const LauncherGameInfoView &g = m->game;
    // The row needs either a list of named ratios or at least one aspect bit; with neither there
    // is nothing to cycle.
    if (!((g.aspect_names && g.aspect_name_count > 0) || g.aspect_bits != 0)) return;
    // A game can rename the row; a null or empty name falls back to the default.
    const char *row = g.aspect_row_label && *g.aspect_row_label ? g.aspect_row_label : "Aspect ratio";
    float widest = 0.0f;
    launcher_model_each_cycle_label(m, launcher_model_cycle_aspect, launcher_model_aspect_label,
                                    settings_measure_label, &widest);
    const float w = settings_control_width(widest, text_w(T(row)), false, theme);
    const char *badge = T("EXPERIMENTAL");
    // The badge sits right of the button, so the row reserves room for both.
    row_label_right(row, theme, g.aspect_experimental ? w + text_w(badge) + 8.0f : w);
    lf_probe_last_item("aspect_label", T(row));
    ImGui::PushID("aspect_ratio");
    const bool clicked = ImGui::Button(launcher_model_aspect_label(m), ImVec2(w, 30));
    ImGui::PopID();
    lf_probe_last_item("aspect_ratio", launcher_model_aspect_label(m));
    if (g.aspect_experimental) {
        // An item with an id of its own, so that the note's hover delay can be timed on it.
        ImGui::SameLine(0.0f, 8.0f);
        // Taken before the button is submitted, because that moves the cursor and the badge text
        // has to be painted over the button's area.
        const ImVec2 at = ImGui::GetCursorScreenPos();
        // ImGui asserts on an invisible button of zero width, so an empty translation still gets 1
        // px.
        ImGui::InvisibleButton("##aspect_badge",
                               ImVec2(std::max(text_w(badge), 1.0f), ImGui::GetFrameHeight()));
        // The draw list ignores layout, so the frame padding is added by hand to put the badge on
        // the same line as the button's text.
        ImGui::GetWindowDrawList()->AddText(ImVec2(at.x, at.y + ImGui::GetStyle().FramePadding.y),
                                            ImGui::GetColorU32(im_colour(warning(theme))), badge);
        lf_probe_last_item("aspect_badge", badge);
    }
    // Belongs to the last item, which is the badge for an experimental ratio and the ratio button
    // otherwise.
    if (g.aspect_note && *g.aspect_note) tip(g.aspect_note);
    // Cycling waits until the row is finished, so the button and its probe show the same ratio
    // during the frame of the click.
    if (clicked) launcher_model_cycle_aspect(m);
}

// Returns true only when it has drawn a replacement row, and the caller must then skip its own
// VSync control. The stored VSync mode is not touched, so it applies again when the mod no longer
// forces it off.
bool draw_vsync_overridden_row(LauncherModel *m, const LauncherTheme &theme) {
    const char *mod = launcher_model_vsync_forced_off_by(m);
    if (!mod) return false;
    const float w = vsync_combo_w(theme);
    row_label_right("VSync", theme, w);
    ImGui::SetNextItemWidth(w);
    ImGui::BeginDisabled();
    // EndCombo may be called only when BeginCombo returned true, even for this disabled combo that
    // serves purely as a display.
    if (ImGui::BeginCombo("##vsync_overridden", T("Off"))) ImGui::EndCombo();
    ImGui::EndDisabled();
    ImGui::PushStyleColor(ImGuiCol_Text, im_colour(theme.text_dim));
    ImGui::PushTextWrapPos(0.0f);
    char line[320];
    // A long mod name is cut so that the line fits in 319 characters and the terminator.
    std::snprintf(line, sizeof line, "%s %s", T("Off while this mod is on:"),
                  mod); // the name is never a format
    ImGui::TextUnformatted(line);
    ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
    lf_probe_last_item("vsync_overridden_note", line);
    return true;
}
