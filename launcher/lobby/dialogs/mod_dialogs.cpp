// "Game ROM needed", "Lobby Mods" and "Mod files needed": what every player needs before the match
// can start. Plan entries, features and resources are zeroed before and terminated after each
// call; their texts are drawn as given, never as formats.
#include <cfloat>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include <imgui.h>

#include "dialogs_internal.h"
#include "lobby_dialogs.h"
#include "mods_pages.h"
#include "panels.h"
#include "ui_compat.h"

namespace {

// Also cleared as soon as the local copy is present, so "Later" holds for one spell of missing the
// game, not for good.
bool s_lobby_rom_dismissed = false; // "Later" in "Game ROM needed"
bool s_lobby_files_open = false;    // "Mod files needed" should be open
std::string s_lobby_files_seen;     // the signature of the missing files last seen

// Matches the width of the two list boxes, so wrapped notes line up with them.
constexpr float kWrap = 520.0f;

template <size_t N> void term(char (&s)[N]) { s[N - 1] = '\0'; }

// Null and empty both fall back, so the texts built from it read "Select ROM" rather than ending
// in a gap.
const char *noun_of(const LauncherModel *m) {
    return m->media_noun && *m->media_noun ? m->media_noun : "ROM";
}
const char *title_of(const LauncherModel *m) { return m->title && *m->title ? m->title : "this game"; }

// One line in a colour, wrapped at width from the cursor (0: not wrapped), recorded under id.
void line(const char *id, const LauncherColor &colour, const char *text, float wrap = kWrap) {
    ImGui::PushStyleColor(ImGuiCol_Text, im_colour(colour));
    // ImGui takes a wrap position in window coordinates, not a width, hence the cursor's x is
    // added. This keeps indented lines at their full width.
    if (wrap > 0) ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + wrap);
    ImGui::TextUnformatted(text);
    if (wrap > 0) ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
    lf_probe_last_item(id, text);
}

// A width of 0 lets ImGui size the button to its label. The probe has to follow the button
// directly, since it records the last item.
bool button(const char *id, const char *label, float width) {
    const bool pressed = ImGui::Button(label, ImVec2(width, 0.0f));
    lf_probe_last_item(id, label);
    return pressed;
}

// Opens a modal that may open itself; false when it is not drawn this frame. The close box
// clears *request.
bool begin_modal(const char *title, bool want_open, bool *request) {
    // Opened once, not on each frame the request stands. The title is also the popup's ImGui id,
    // so both calls need the same string.
    if (want_open && !ImGui::IsPopupOpen(title)) ImGui::OpenPopup(title);
    bool open = true;
    // Runs even when want_open is false: a popup left open from an earlier frame is still drawn,
    // which gives the caller the chance to close it. On true the caller owes an EndPopup, on false
    // it must not call one. A null request means no close box.
    const bool shown =
        ImGui::BeginPopupModal(title, request ? &open : nullptr, ImGuiWindowFlags_AlwaysAutoResize);
    if (request && !open) *request = false;
    return shown;
}

// mods_status is the one message slot that failed toggles and failed downloads write to; a notice
// is shown in the success colour, anything else as a warning.
void mod_error_line(const LauncherModel *m, const LauncherTheme &th) {
    if (!m->mods_status[0]) return;
    line("lobby_mods.error", modrec::status_is_notice(m) ? theme_role::success(th) : theme_role::warning(th),
         m->mods_status);
}

// [SECTION] Lobby Mods: the host's feature list

void toggle_feature(LauncherModel *m, const MorvekLauncherCModProvider *p,
                    const MorvekLauncherCNetplayCallbacks *t, const MorvekLauncherCModFeature &f, bool on) {
    // The lobby hears of the change only after the provider accepted it, and the prompt for
    // missing files comes last, for a feature just switched on. On a refusal the plan is left
    // alone and the provider's error goes to the status line. feature_enable is not checked here:
    // the row disables the checkbox without it.
    if (p->feature_enable(p->context, f.package_id, f.id, on ? 1 : 0)) {
        if (t->mod_plan_changed) t->mod_plan_changed(t->user);
        if (on) prompt_missing_mod_resources(m, f.package_id, f.id, 0);
    } else {
        modrec::set_status(m, modrec::error_text(p));
    }
}

void draw_feature_row(LauncherModel *m, const LauncherTheme &th, const MorvekLauncherCModProvider *p,
                      const MorvekLauncherCNetplayCallbacks *t, const MorvekLauncherCModFeature &f) {
    // Both ids are pushed because the checkbox label "##en" is the same in every row and two
    // packages may use the same feature id.
    ImGui::PushID(f.package_id);
    ImGui::PushID(f.id);
    // A copy for the checkbox to flip. The record f keeps the state read before the click, so the
    // options below follow a toggle on the next frame, when the features are read again.
    bool on = f.enabled != 0;
    ImGui::BeginDisabled(!p->feature_enable);
    if (ImGui::Checkbox("##en", &on)) toggle_feature(m, p, t, f, on);
    ImGui::EndDisabled();
    const std::string probe = std::string("lobby_mod.") + f.package_id + "/" + f.id;
    lf_probe_last_item(probe.c_str(), f.name);
    if (f.has_diagnostic) {
        ImGui::SameLine();
        ImGui::PushStyleColor(ImGuiCol_Text, im_colour(theme_role::warning(th)));
        ImGui::TextUnformatted("!");
        ImGui::PopStyleColor();
        if (ImGui::IsItemHovered() && f.diagnostic[0]) ImGui::SetTooltip("%s", f.diagnostic);
    }
    ImGui::SameLine();
    ImGui::TextUnformatted(f.name);
    // With a version but no package name, the package id takes the name's place: id "pack" and
    // version "1.2" give "(pack 1.2)".
    if (f.package_name[0] || f.package_version[0]) {
        char pkg[256];
        std::snprintf(pkg, sizeof pkg, "(%s %s)", f.package_name[0] ? f.package_name : f.package_id,
                      f.package_version);
        ImGui::SameLine();
        ImGui::PushStyleColor(ImGuiCol_Text, im_colour(th.text_dim));
        ImGui::TextUnformatted(pkg);
        ImGui::PopStyleColor();
    }
    // Options are shown for enabled features only. They are read from the provider again each
    // frame, and one it does not fill is left out without ending the list.
    if (f.enabled && f.option_count > 0 && p->feature_option_get) {
        ImGui::Indent(24.0f);
        const int n = modrec::clamp_count(f.option_count);
        for (int i = 0; i < n; ++i) {
            MorvekLauncherCModOption o;
            std::memset(&o, 0, sizeof o);
            if (!p->feature_option_get(p->context, f.package_id, f.id, i, &o)) continue;
            modrec::seal(o);
            draw_mod_feature_option(m, f, o);
        }
        ImGui::Unindent(24.0f);
    }
    ImGui::Separator();
    ImGui::PopID();
    ImGui::PopID();
}

void draw_host_features(LauncherModel *m, const LauncherTheme &th, const MorvekLauncherCModProvider *p,
                        const MorvekLauncherCNetplayCallbacks *t) {
    int rows = 0;
    // The child is ended on every path below, including the one without rows, as ImGui requires.
    ui_begin_child("##lobby_mod_list", ImVec2(520.0f, 300.0f), UiChild_Border);
    const int n = p->feature_count ? modrec::clamp_count(p->feature_count(p->context)) : 0;
    for (int i = 0; i < n; ++i) {
        MorvekLauncherCModFeature f;
        // get_feature must come first: it fills the record that the listing test reads.
        if (!modrec::get_feature(p, i, f) || !launcher_mod_feature_listed(p, &f)) continue;
        draw_feature_row(m, th, p, t, f);
        ++rows;
    }
    if (!rows)
        line("lobby_mods.none", th.text_dim,
             launcher_mod_listed_feature_count(p) ? T("No mods enabled \xE2\x80\x94 vanilla match.")
                                                  : T("No mod features installed."),
             0);
    ui_end_child();
}

// [SECTION] Lobby Mods: the guest's view of the host's plan

// The arrow of a row's download square: a shaft, a filled head and a tray under it.
void draw_download_arrow(const LauncherTheme &th, ImVec2 a, ImVec2 b, bool hovered) {
    ImDrawList *dl = ImGui::GetWindowDrawList();
    // All positions are fractions of the square's side, so the arrow scales with the font. With a
    // side of 20 the shaft runs from 3.6 to 10.4 below the top, the head from 9.2 to 14 and the
    // tray lies at 16.4. Head and shaft overlap so that no gap shows between them.
    const float s = b.x - a.x;
    if (hovered) dl->AddRectFilled(a, b, im_u32(th.accent, 0.14f), s * 0.2f);
    const ImU32 c = im_u32(hovered ? th.accent_active : th.accent);
    const float cx = a.x + s * 0.5f, t = s > 16.0f ? 2.0f : 1.5f;
    dl->AddLine(ImVec2(cx, a.y + s * 0.18f), ImVec2(cx, a.y + s * 0.52f), c, t);
    dl->AddTriangleFilled(ImVec2(cx - s * 0.22f, a.y + s * 0.46f), ImVec2(cx + s * 0.22f, a.y + s * 0.46f),
                          ImVec2(cx, a.y + s * 0.70f), c);
    const float ty = a.y + s * 0.82f;
    dl->AddLine(ImVec2(a.x + s * 0.20f, a.y + s * 0.66f), ImVec2(a.x + s * 0.20f, ty), c, t);
    dl->AddLine(ImVec2(a.x + s * 0.20f, ty), ImVec2(a.x + s * 0.80f, ty), c, t);
    dl->AddLine(ImVec2(a.x + s * 0.80f, ty), ImVec2(a.x + s * 0.80f, a.y + s * 0.66f), c, t);
}

void start_download_one(LauncherModel *m, const MorvekLauncherCNetplayCallbacks *t, int index,
                        const MorvekLauncherCNetplayModPlanEntry &e) {
    // The result 0 means started, -2 that another download is running; anything else, including
    // the -1 used without the entry, reads as a failed start.
    const int r = t->download_one ? t->download_one(t->user, index) : -1;
    char text[256];
    if (r == 0) {
        // A started download removes the message an earlier attempt left behind.
        m->mods_status[0] = '\0';
        return;
    }
    std::snprintf(text, sizeof text,
                  r == -2 ? "Already downloading \xE2\x80\x94 let it finish, then get %s."
                          : "Could not start the download for %s.",
                  e.name);
    modrec::set_status(m, text);
}

void draw_plan_row(LauncherModel *m, const LauncherTheme &th, const MorvekLauncherCNetplayCallbacks *t,
                   int index, const MorvekLauncherCNetplayModPlanEntry &e, bool can_download, float s) {
    // The plan index keeps "##get" apart between rows. It is also the index the table's download
    // calls expect, so it must be the entry's place in the plan, not the number of the drawn row.
    ImGui::PushID(index);
    // 0 to 99 is a running download and -2 a failed one. Other values, such as -1 without the
    // entry, count as idle.
    const int progress = t->download_progress ? t->download_progress(t->user, index) : -1;
    const bool downloading = progress >= 0 && progress <= 99;
    const std::string id = "lobby_plan." + std::to_string(index);
    if (e.installed)
        line((id + ".mark").c_str(), theme_role::success(th), "OK", 0);
    else
        line((id + ".mark").c_str(), theme_role::warning(th), "--", 0);
    ImGui::SameLine();
    ImGui::TextUnformatted(e.name);
    lf_probe_last_item((id + ".name").c_str(), e.name);
    // A failed download outranks the plan's own status text, which in turn outranks the plain "not
    // installed". An installed mod without a status shows its version alone.
    const char *status = progress == -2 ? "download failed"
                         : e.status[0]  ? e.status
                         : e.installed  ? ""
                                        : "not installed";
    char detail[512];
    // The dash appears only with a status: version "1.2", not installed and built-in gives "1.2",
    // a dash, "not installed" and "[built-in]".
    std::snprintf(detail, sizeof detail, "%s%s%s%s", e.version, status[0] ? "  \xE2\x80\x94 " : "", status,
                  e.builtin ? "  [built-in]" : "");
    ImGui::SameLine();
    line((id + ".status").c_str(), th.text_dim, detail, 0);

    // Places the square flush with the right edge, whatever the length of the texts before it.
    ImGui::SameLine(ImGui::GetWindowContentRegionMax().x - s);
    // A failed download lands here too, so its arrow comes back and the user can try again.
    if (!downloading) {
        char tip[512];
        // Each of the three formats takes exactly the name and the version, in that order; a new
        // variant must do the same.
        std::snprintf(tip, sizeof tip,
                      !can_download ? "%s %s cannot be downloaded from the host in this build"
                      : e.installed
                          ? "Get %s %s from the host again (replaces your copy \xE2\x80\x94 use this "
                            "if the mod is not working)"
                          : "Download %s %s from the host",
                      e.name, e.version);
        bool pressed = false;
        // When downloads are impossible a Dummy takes the same space: the row keeps its shape and
        // still shows the tooltip, but cannot be pressed.
        if (can_download)
            pressed = ImGui::InvisibleButton("##get", ImVec2(s, s));
        else
            ImGui::Dummy(ImVec2(s, s));
        // Read straight after the square, because the hover test and the rectangle below refer to
        // the last item.
        const bool hovered = ImGui::IsItemHovered();
        lf_probe_last_item((id + ".get").c_str(), tip);
        draw_download_arrow(th, ImGui::GetItemRectMin(), ImGui::GetItemRectMax(), hovered);
        if (hovered) ImGui::SetTooltip("%s", tip);
        if (pressed) start_download_one(m, t, index, e);
    } else {
        // The empty overlay text suppresses ImGui's own percentage, which would not fit the small
        // square; the tooltip gives it instead.
        ImGui::ProgressBar(float(progress) / 100.0f, ImVec2(s, s), "");
        char tip[64];
        std::snprintf(tip, sizeof tip, "Downloading\xE2\x80\xA6 %d%%", progress);
        lf_probe_last_item((id + ".progress").c_str(), tip);
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", tip);
    }

    // host_runs holds lines split by newlines. For "x\ny", at goes from 0 to 2 and then to 4, past
    // the size of 3, which ends the loop. Blank lines take no row. Finding the end relies on
    // lobby_plan_entry_get having terminated the text.
    const std::string_view runs(e.host_runs);
    for (size_t at = 0; at < runs.size();) {
        size_t end = runs.find('\n', at);
        if (end == std::string_view::npos) end = runs.size();
        if (end > at) {
            ImGui::Indent(24.0f);
            char text[256];
            // The precision cuts the text at the line's end, since the next line follows in the
            // same buffer. A line has at most 191 characters, so with the 11 of the prefix it fits
            // in 256.
            std::snprintf(text, sizeof text, "host runs: %.*s", int(end - at), e.host_runs + at);
            line((id + ".runs").c_str(), th.text_dim, text, 460.0f);
            ImGui::Unindent(24.0f);
        }
        at = end + 1;
    }
    ImGui::Separator();
    ImGui::PopID();
}

void draw_guest_plan(LauncherModel *m, const LauncherTheme &th, const MorvekLauncherCModProvider *p,
                     const MorvekLauncherCNetplayCallbacks *t) {
    // Each table entry is optional and has a default: without mods_missing nothing counts as
    // missing, without a progress entry no download is running, and without can_download_mods
    // downloading is allowed.
    const int plans = lobby_plan_count(t);
    const int missing = t->mods_missing ? t->mods_missing(t->user) : 0;
    const int all = t->download_all_progress ? t->download_all_progress(t->user) : -1;
    const bool can_download = t->can_download_mods ? t->can_download_mods(t->user) != 0 : true;
    const float s = ImGui::GetTextLineHeight() + 4.0f;
    int filled = 0;
    bool other_dump = false;
    ui_begin_child("##lobby_plan_list", ImVec2(520.0f, 260.0f), UiChild_Border);
    for (int i = 0; i < plans; ++i) {
        MorvekLauncherCNetplayModPlanEntry e;
        if (!lobby_plan_entry_get(t, i, e)) continue;
        // Counts the entries that were read, not the rows drawn. A plan made up solely of hidden
        // packages thus still counts as having mods, and the "vanilla match" line stays away.
        ++filled;
        // Picked up from the word "image" in the status of a mod that is not installed; it adds
        // the note that downloading will not help.
        if (!e.installed && std::strstr(e.status, "image")) other_dump = true;
        // Packages kept off the mod lists are hidden only once installed. A missing one is drawn
        // all the same, as the guest has to get it before the match can start.
        if (e.installed && !launcher_mod_package_listed(p, e.package_id)) continue;
        draw_plan_row(m, th, t, i, e, can_download, s);
    }
    if (!filled)
        line("lobby_mods.vanilla", th.text_dim,
             T("The host has not enabled any mods \xE2\x80\x94 vanilla match."), 0);
    ui_end_child();

    char text[512];
    // The summary goes by the table's own count, not by the rows above. With nothing missing and
    // an empty plan it says nothing, because the list already shows the vanilla line.
    if (missing <= 0) {
        if (filled)
            line("lobby_mods.have_all", theme_role::success(th), T("You have every mod this lobby needs."));
    } else {
        std::snprintf(text, sizeof text, "%d mod(s) unavailable. The match cannot start until they are.",
                      missing);
        line("lobby_mods.unavailable", theme_role::warning(th), text);
        if (other_dump)
            line("lobby_mods.other_dump", theme_role::warning(th),
                 T("One or more mods target a different dump of this game than yours. Downloading will not "
                   "help \xE2\x80\x94 the host and you need the same disc image."));
        if (can_download) {
            std::snprintf(text, sizeof text,
                          "Download All fetches the %d missing mod(s) one after another; the arrow beside a "
                          "row fetches just that one. Downloading runs the host's code on your machine "
                          "\xE2\x80\x94 only accept mods from a host you trust.",
                          missing);
            line("lobby_mods.download_note", th.text_dim, text);
            // Outside 0 to 99 no batch is running, so the button is offered; inside, the bar and
            // "Cancel" take its place.
            if (all < 0 || all > 99) {
                if (button("lobby_mods.download_all", missing == 1 ? T("Download") : T("Download All"),
                           200.0f)) {
                    // A missing download_all entry and a refused start end in the same message.
                    // Success clears the old one.
                    if (t->download_all && t->download_all(t->user) == 0)
                        m->mods_status[0] = '\0';
                    else
                        modrec::set_status(m, T("The download did not start. Leave and re-join to be offered "
                                                "these mods, or install them yourself."));
                }
            } else {
                ImGui::ProgressBar(float(all) / 100.0f, ImVec2(320.0f, 0.0f));
                lf_probe_last_item("lobby_mods.all_progress", std::to_string(all).c_str());
                ImGui::SameLine();
                if (button("lobby_mods.cancel", T("Cancel"), 100.0f) && t->cancel_download_all)
                    t->cancel_download_all(t->user);
            }
        } else {
            line(
                "lobby_mods.no_download", th.text_dim,
                T("This build cannot download mods from the host yet. Install them yourself to play. You can "
                  "stay in the lobby \xE2\x80\x94 the match simply will not start until every player has "
                  "them."));
        }
    }
    // Stands outside the branches above, so a failed transfer is reported whatever the count of
    // missing mods says. The text is terminated before it is read, and an empty one draws nothing.
    char failure[256] = {};
    if (t->transfer_failure && t->transfer_failure(t->user, failure, sizeof failure)) {
        term(failure);
        if (failure[0]) {
            std::snprintf(text, sizeof text, "Transfer failed: %s", failure);
            line("lobby_mods.transfer_failed", theme_role::warning(th), text);
        }
    }
}

} // namespace

// [SECTION] Game ROM needed

void lobby_pick_game_rom(LauncherModel *m) {
    if (!m) return;
    char title[64];
    std::snprintf(title, sizeof title, "Select %s", noun_of(m));
    const LauncherSystemProfile *pr = m->profile;
    // Patterns, count and type text go to the picker together or not at all. Without a profile,
    // patterns or a positive count it gets null, 0 and null.
    const int count = pr && pr->file_patterns && pr->file_pattern_count > 0 ? pr->file_pattern_count : 0;
    request_rom_picker(m, title, count ? pr->file_patterns : nullptr, count,
                       count ? pr->file_type_text : nullptr, false);
}

void lobby_rom_dismissed_clear() { s_lobby_rom_dismissed = false; }

// Drawn every frame with the current answer to whether the local copy is missing. "Later" silences
// the dialog, and a copy turning up both lifts that and closes a popup still on screen.
void draw_lobby_rom_dialog(LauncherModel *m, const LauncherTheme &th, bool local_copy_missing) {
    if (!m) return;
    const char *title = T("Game ROM needed");
    if (!local_copy_missing) s_lobby_rom_dismissed = false;
    // While the file picker is up the dialog does not open itself. The null request leaves out the
    // close box, so "Later" is the way to put it off.
    if (!begin_modal(title, local_copy_missing && !s_lobby_rom_dismissed && !g_picker.open, nullptr)) return;
    // The popup was opened on an earlier frame and the copy has been found since. It was begun in
    // this frame, so EndPopup is still due before returning.
    if (!local_copy_missing) {
        ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
        return;
    }
    char text[512];
    std::snprintf(
        text, sizeof text,
        "Every player runs the match from their own copy of %s. Select your %s so the match can start.",
        title_of(m), noun_of(m));
    line("lobby_rom.note", th.text, text);
    // A file was picked and the copy still counts as missing, so the picked file is named as the
    // reason.
    if (m->rom_selected && m->rom_name[0]) {
        ImGui::Spacing();
        std::snprintf(text, sizeof text, "%s is not a recognized copy of %s.", m->rom_name, title_of(m));
        line("lobby_rom.unrecognized", theme_role::warning(th), text);
    }
    ImGui::Spacing();
    char select[96];
    std::snprintf(select, sizeof select, "Select %s\xE2\x80\xA6", noun_of(m));
    // The popup is not closed here; that happens above once the copy is no longer missing, so a
    // cancelled or wrong pick leaves the user with the question.
    if (button("lobby_rom.select", select, 180.0f)) lobby_pick_game_rom(m);
    ImGui::SameLine();
    if (button("lobby_rom.later", T("Later"), 120.0f)) {
        s_lobby_rom_dismissed = true;
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

// [SECTION] Lobby Mods

void draw_lobby_mods_dialog(LauncherModel *m, const LauncherTheme &th,
                            const MorvekLauncherCNetplayCallbacks *t, bool is_host) {
    const MorvekLauncherCModProvider *p = modrec::provider(m);
    if (!m || !t || !p) return;
    // The model's flag is the request to show the dialog, and it survives the picker, which only
    // holds back opening. The close box clears the local copy, which must be written back before
    // the early return: on that frame the modal is not drawn, and a flag left at 1 would open it
    // again.
    bool request = m->netplay_room_mods_dialog != 0;
    const bool shown = begin_modal(T("Lobby Mods"), request && !g_picker.open, &request);
    m->netplay_room_mods_dialog = request;
    if (!shown) return;
    line("lobby_mods.intro", th.text_dim,
         is_host ? T("Everyone in this lobby runs the mods you pick here.")
                 : T("The host picks this lobby's mods. You will run this set when the match starts."));
    ImGui::Spacing();
    if (is_host)
        draw_host_features(m, th, p, t);
    else
        draw_guest_plan(m, th, p, t);
    // Drawn after the rows, so a message set by a click on this frame shows at once.
    mod_error_line(m, th);
    ImGui::Spacing();
    if (button("lobby_mods.close", T("Close"), 120.0f)) m->netplay_room_mods_dialog = 0;
    // Tests the flag rather than the button, so a request withdrawn elsewhere also closes the
    // popup.
    if (!m->netplay_room_mods_dialog) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
}

// [SECTION] Mod files needed

void draw_lobby_files_dialog(LauncherModel *m, const LauncherTheme &th,
                             const MorvekLauncherCNetplayCallbacks *t, bool is_host,
                             bool local_copy_missing) {
    // One dialog at a time: this one waits for "Lobby Mods" and "Game ROM needed". The signature
    // is not updated meanwhile, so files that became missing in between are noticed afterwards.
    if (!m || !t || m->netplay_room_mods_dialog || local_copy_missing) return;
    const std::vector<LobbyMissingFile> files = lobby_local_missing_files(m, t);
    std::vector<std::string> parts;
    std::string signature;
    for (const LobbyMissingFile &f : files) {
        // Package, feature and resource id name one file. The part goes into the signature and is
        // also the ImGui id of the file's row further down.
        parts.push_back(f.package_id + "/" + f.feature_id + "/" + f.resource.id + ";");
        signature += parts.back();
    }
    if (signature != s_lobby_files_seen) {
        // Opens when the signature grows. After "Later", satisfying one of two files shortens it,
        // which is recorded without bringing the dialog back. The first missing file always opens
        // it, as the signature starts out empty.
        if (signature.size() > s_lobby_files_seen.size()) s_lobby_files_open = true;
        s_lobby_files_seen = signature;
    }
    if (files.empty()) s_lobby_files_open = false;
    bool request = s_lobby_files_open;
    const bool shown =
        begin_modal(T("Mod files needed"), !files.empty() && s_lobby_files_open && !g_picker.open, &request);
    // Stored before the early return so that the close box counts as "Later": the files stay
    // missing, but the unchanged signature does not open the dialog again.
    s_lobby_files_open = request;
    if (!shown) return;
    line(
        "lobby_files.intro", th.text,
        is_host
            ? T("Mods enabled for this lobby use files from your own copy of other games. Select them before "
                "you start the match.")
            : T("The host enabled mods that use files from your own copy of other games. Select them so the "
                "match can start."));
    ImGui::Spacing();
    for (size_t i = 0; i < files.size(); ++i) {
        const LobbyMissingFile &f = files[i];
        const std::string id = "lobby_files." + std::to_string(i);
        ImGui::PushID(parts[i].c_str());
        ImGui::Separator();
        ImGui::TextUnformatted(f.resource.label);
        lf_probe_last_item((id + ".label").c_str(), f.resource.label);
        ImGui::SameLine();
        const std::string mod = "(" + f.mod_name + ")";
        line((id + ".mod").c_str(), th.text_dim, mod.c_str(), 0);
        if (f.resource.description[0])
            line((id + ".description").c_str(), th.text_dim, f.resource.description);
        line((id + ".state").c_str(), theme_role::warning(th),
             f.resource.status[0] ? f.resource.status : T("Not selected"));
        // The path decides the wording: a file that was chosen but is not ready offers "Change
        // file". The row goes away by itself once the provider reports the resource as ready,
        // since the list is rebuilt every frame.
        if (button((id + ".pick").c_str(), f.resource.path[0] ? T("Change file") : T("Select file"), 0.0f))
            pick_mod_feature_resource(m, f.package_id.c_str(), f.feature_id.c_str(), f.resource, nullptr);
        ImGui::PopID();
    }
    ImGui::Separator();
    ImGui::Spacing();
    if (button("lobby_files.later", T("Later"), 120.0f)) s_lobby_files_open = false;
    // The list can run empty while the popup is up, after the last file was selected. The popup is
    // then still drawn once, without rows, and closed here.
    if (!s_lobby_files_open || files.empty()) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
}
