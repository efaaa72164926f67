// The launcher's chrome: the CRT backdrop behind every page, the glowing call-to-action button,
// the footer's network-play actions and the set-up progress dialog.
#include "widgets.h"

#include <cstdio>
#include <cstring>

#include "ui_compat.h"
#include "../netplay/netplay_pages.h"

namespace {

// Draws the launcher's shared decoration and its progress dialog afresh each frame, and turns a
// request to host a game into dialog flags on the model. The backdrop and the button take their
// colours from the installed theme or a fallback, while the progress dialog is handed its theme.
// The host action draws nothing: it checks its conditions in order, stops at the first that fails
// with a message or the name dialog, and otherwise prepares the fields before raising the host
// dialog's flag.
const LauncherTheme &theme() {
    static const LauncherTheme fallback = launcher_theme_by_name(nullptr);
    return g_th ? *g_th : fallback;
}

// UTF-8 continuation bytes have the top bits 10. Of the three bytes E2 80 A6 only E2 is a start,
// so a cut there never splits a character.
bool char_start(const char *s, size_t i) { return (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80; }

} // namespace

// Two vertical gradients meet in the same colour 42% of the way down, so no seam shows: at a
// height of 1000 that is 420. They go to the background list, behind the windows, and the
// scanlines to the foreground list, over them.
void draw_crt_background(ImVec2 pos, ImVec2 size) {
    const LauncherTheme &t = theme();
    ImDrawList *bg = ImGui::GetBackgroundDrawList();
    const float split = pos.y + 0.42f * size.y, right = pos.x + size.x, bottom = pos.y + size.y;
    const ImU32 top = im_u32(t.window_bg), mid = im_u32(t.window_bg_alt);
    bg->AddRectFilledMultiColor(pos, ImVec2(right, split), top, top, mid, mid);
    bg->AddRectFilledMultiColor(ImVec2(pos.x, split), ImVec2(right, bottom), mid, mid, top, top);
    // The clear end uses the accent at zero alpha, so the glow fades without shifting its hue.
    const ImU32 glow = im_u32(t.accent, 0.10f), none = im_u32(t.accent, 0.0f);
    bg->AddRectFilledMultiColor(pos, ImVec2(right, pos.y + 90.0f), glow, glow, none, none);
    if (!t.scanlines) return;
    ImDrawList *fg = ImGui::GetForegroundDrawList();
    const ImU32 line = im_u32(t.scanline);
    for (float y = pos.y; y < bottom; y += 3.0f)
        fg->AddRectFilled(ImVec2(pos.x, y), ImVec2(right, y + 1.0f), line);
}

// Returns true in the frame of a press, and only while enabled. The glow reaches 12 pixels beyond
// size on each side, but the layout reserves size alone, so the caller has to leave room around
// it.
bool neon_cta(const char *id, const char *label, ImVec2 size, bool enabled, bool arrow) {
    const LauncherTheme &t = theme();
    const ImVec2 p0 = ImGui::GetCursorScreenPos(), p1(p0.x + size.x, p0.y + size.y);
    if (!enabled) ImGui::BeginDisabled();
    const bool pressed = ImGui::InvisibleButton(id, size);
    // The item queries refer to the last item submitted, so they must directly follow the button.
    const bool hovered = enabled && ImGui::IsItemHovered();
    const bool focused = ImGui::IsItemFocused();
    ImDrawList *dl = ImGui::GetWindowDrawList();
    const float g = hovered ? 0.16f : 0.10f, r = t.frame_rounding;
    // The layers overlap and grow stronger inwards: unhovered, the outermost has alpha 0.10 / 6,
    // about 0.017, and the innermost 0.10.
    for (int k = 1; k <= 6; ++k) {
        const float d = 2.0f * static_cast<float>(7 - k); // 12 outermost .. 2 innermost
        dl->AddRectFilled(ImVec2(p0.x - d, p0.y - d), ImVec2(p1.x + d, p1.y + d),
                          im_u32(t.accent, static_cast<float>(k) * g / 6.0f), r + d);
    }
    dl->AddRectFilled(p0, p1, im_u32(theme_role::accent_dim(t)), r);
    dl->PushClipRect(p0, p1, true);
    dl->AddRectFilledMultiColor(p0, p1, im_u32(t.accent), im_u32(t.accent), im_u32(theme_role::accent_dim(t)),
                                im_u32(theme_role::accent_dim(t)));
    dl->PopClipRect();
    dl->AddRect(p0, p1, im_u32(t.accent, hovered ? 0.9f : 0.5f), r, 0, 1.0f);
    if (focused)
        dl->AddRect(ImVec2(p0.x - 2, p0.y - 2), ImVec2(p1.x + 2, p1.y + 2), im_u32(theme_role::focus(t)),
                    r + 2.0f, 0, theme_role::focus_thickness(t));
    const char *text = label ? label : "";
    const ImU32 ink = im_u32(theme_role::text_on_accent(t));
    // The arrow takes 21 pixels, 11 for the triangle and 10 for the gap. With a 200-pixel button
    // and 79-pixel text the group is 100 wide, starting at 50 with the text at 71.
    const float w = ImGui::CalcTextSize(text).x + (arrow ? 21.0f : 0.0f);
    const ImVec2 anchor(p0.x + (size.x - w) * 0.5f, p0.y + size.y * 0.5f);
    float x = anchor.x;
    if (arrow) {
        dl->AddTriangleFilled(ImVec2(anchor.x, anchor.y - 6.05f), ImVec2(anchor.x, anchor.y + 6.05f),
                              ImVec2(anchor.x + 11.0f, anchor.y), ink);
        x += 21.0f;
    }
    dl->AddText(ImVec2(x, anchor.y - 0.5f * ImGui::GetTextLineHeight()), ink, text);
    if (!enabled) ImGui::EndDisabled();
    return pressed && enabled;
}

void launcher_host_action(LauncherModel *model) {
    if (!model) return;
    if (!launcher_model_netplay_disc_ok(model)) {
        std::snprintf(model->netplay_text, sizeof model->netplay_text, "%s",
                      "Mount the supported .cue dump before hosting.");
        return;
    }
    // Signing in needs the back end's sign-in entries; without them the stored name is the player's.
    if (!model->netplay_nickname[0]) {
        // The nickname is empty on this path, so this blanks whatever an earlier edit left in the
        // field. The host dialog is not raised in this call.
        std::snprintf(model->netplay_name_edit, sizeof model->netplay_name_edit, "%s",
                      model->netplay_nickname);
        model->netplay_name_error[0] = '\0';
        model->netplay_name_dialog = 1;
        return;
    }
    // Set again on each call, so a change of mode since the last one takes effect. Mode 1 also
    // skips the list request below.
    model->netplay_lan_only = model->netplay_mode == 1;
    if (model->netplay_mode != 1 && model->game.netplay_offered && model->game.netplay) {
        // Online: the list is asked for; with no connection entry the lobby server is not reached yet.
        model->netplay_list_requested = 1;
        std::snprintf(model->netplay_text, sizeof model->netplay_text, "%s",
                      "Connecting to lobby server\xE2\x80\xA6");
    }
    np_refresh_host_ip(model);
    if (!model->netplay_room_name[0]) // a 63-byte name and the suffix always fit
        std::snprintf(model->netplay_room_name, sizeof model->netplay_room_name, "%s's Lobby",
                      model->netplay_nickname);
    // A password typed for an earlier room is not carried over, whereas the room name above is
    // kept once it is set.
    model->netplay_host_password[0] = '\0';
    model->netplay_host_dialog = 1;
}

// Meant to be called on each frame while the dialog should show: it reopens the popup by name, and
// passing no open flag leaves the title bar without a close button.
void draw_setup_progress_modal(LauncherModel *model, const LauncherTheme &theme) {
    if (!model) return;
    ImGui::OpenPopup("Setup progress");
    ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSize(ImVec2(480.0f, 0.0f), ImGuiCond_Always);
    const ImGuiWindowFlags flags = ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoResize |
                                   ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoCollapse;
    // When this returns false, EndPopup must not be called, hence the return before any style or
    // wrap push.
    if (!ImGui::BeginPopupModal("Setup progress", nullptr, flags)) return;
    // The wrap position is a window-local x, so the cursor's x is added to the remaining width to
    // get the right edge.
    const float wrap = ImGui::GetCursorPosX() + ImGui::GetContentRegionAvail().x;
    const char *heading = model->job_title[0] ? model->job_title : "Setup";
    ImGui::PushStyleColor(ImGuiCol_Text, im_colour(theme.accent));
    ImGui::TextUnformatted(heading);
    ImGui::PopStyleColor();
    const char *game = model->title && model->title[0] ? model->title : "this game";
    ImGui::PushTextWrapPos(wrap);
    ImGui::PushStyleColor(ImGuiCol_Text, im_colour(theme.text_dim));
    ImGui::Text("Please wait \xE2\x80\x94 %s is working. Do not close this window.", game);
    ImGui::PopStyleColor();
    ImGui::Dummy(ImVec2(0.0f, 14.0f));

    // The status gets exactly two lines: a longer one is cut at a character start, with "…".
    char s[260];
    std::snprintf(s, sizeof s, "%s", model->status_text[0] ? model->status_text : "Working\xE2\x80\xA6");
    const bool warn =
        std::strncmp(s, "WARNING", 7) == 0 || std::strstr(s, "Do not close") || std::strstr(s, "DO NOT");
    // The extra pixel absorbs rounding: at a line height of 17 the limit is 35, which two lines
    // meet and three do not.
    const float max = 2.0f * ImGui::GetTextLineHeight() + 1.0f;
    const float width = ImGui::GetContentRegionAvail().x;
    int shown = static_cast<int>(std::strlen(s));
    bool cut = false;
    if (ImGui::CalcTextSize(s, nullptr, false, width).y > max) {
        // Room for the longest case: 259 status bytes, 3 for the ellipsis and the terminator make
        // 263.
        char probe[264];
        const auto fits = [&](int n) {
            std::snprintf(probe, sizeof probe, "%.*s\xE2\x80\xA6", n, s);
            return ImGui::CalcTextSize(probe, nullptr, false, width).y <= max;
        };
        int lo = 0, hi = shown; // the longest fitting prefix lies in [lo, hi)
        // The prefix of lo bytes has been found to fit, or lo is 0. With 8 ASCII characters of
        // which 5 fit, mid goes 4, 6, 5 and the loop ends at lo 5, hi 6.
        while (lo + 1 < hi) {
            int mid = (lo + hi) / 2;
            while (mid > lo && !char_start(s, static_cast<size_t>(mid)))
                --mid;
            // Stepping back reached lo, so there is no new prefix to try; without this stop the
            // same range would be probed forever.
            if (mid == lo) break;
            if (fits(mid))
                lo = mid;
            else
                hi = mid;
        }
        shown = lo;
        cut = true;
    }
    const float top = ImGui::GetCursorPosY();
    ImGui::PushStyleColor(ImGuiCol_Text, im_colour(warn ? theme_role::warning(theme) : theme.accent));
    if (cut)
        ImGui::Text("%.*s\xE2\x80\xA6", shown, s);
    else
        ImGui::TextUnformatted(s);
    ImGui::PopStyleColor();
    // The cursor goes to a fixed depth whatever the status took, so the bar does not jump between
    // one-line and two-line messages.
    ImGui::SetCursorPosY(top + max);
    ImGui::Dummy(ImVec2(0.0f, 8.0f));
    // The model gives one progress; below 0 it is not known, so the bar sweeps.
    if (model->job_progress >= 0)
        ImGui::ProgressBar(model->job_progress, ImVec2(-1.0f, 14.0f), "");
    else
        ui_indeterminate_bar(ImVec2(-1.0f, 14.0f));
    if (model->error_text[0]) {
        ImGui::Dummy(ImVec2(0.0f, 8.0f));
        ImGui::PushStyleColor(ImGuiCol_Text, im_colour(theme_role::warning(theme)));
        ImGui::TextUnformatted(model->error_text);
        ImGui::PopStyleColor();
    }
    ImGui::PopTextWrapPos();
    ImGui::EndPopup();
}
