// The footer below every view but the netplay browser and the lobby: the band, the boot options
// and "Restore Defaults", leaving a running game or entering netplay, and the play button with
// its press order and the first reason it is disabled.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include <imgui_internal.h>

#include "frame.h"
#include "ui_compat.h"

namespace {

// X in draw_footer is the row's right edge less kPlayW, and the side button sits 12 px further
// left: with W = 1000 play starts at 790 and the side button at 608, both relative to P.x.
constexpr float kRowH = 46.0f, kPlayW = 210.0f, kSideW = 170.0f;

// The first reason the play button is disabled, shown as its tooltip.
void disabled_play_tooltip(LauncherModel *m, ImVec2 pmin, ImVec2 pmax) {
    // An empty noun counts as missing, so the messages never read "a valid  first".
    const char *noun = m->media_noun && *m->media_noun ? m->media_noun : "ROM";
    char reason[256];
    // The model names no BIOS of the game's own, so "Select the <BIOS> first" has no label to
    // give: a missing BIOS is the invalid one below, still named before the disc.
    if (m->game.bios_applies && !m->bios_ok) {
        std::snprintf(reason, sizeof reason, "%s",
                      "Select a valid BIOS first (or Use OpenBIOS when this build allows it).");
    } else if (!m->rom_selected || !std::strcmp(m->rom_size_text, "--")) {
        // A size text of "--" counts as no selection even when rom_selected is set.
        std::snprintf(reason, sizeof reason, "Select a valid %s first", noun);
    } else if (m->profile && m->profile->disc_based && (m->disc.verdict == 0 || m->disc.verdict == 3)) {
        std::snprintf(reason, sizeof reason, "Select a verified %s first", noun);
    } else if (m->job_running) {
        std::snprintf(reason, sizeof reason, "%s", "Wait for the current setup job to finish");
    } else if (m->rom_note[0]) {
        // The note needs a headline and wrapped lines, so this branch builds its own tooltip and
        // returns before the shared one-line SetTooltip. Only the note, not the headline, reaches
        // the probe.
        char headline[64] = {};
        launcher_model_rom_headline(m, headline, sizeof headline);
        ImGui::BeginTooltip();
        ImGui::PushTextWrapPos(ImGui::GetFontSize() * 32.0f);
        ImGui::TextUnformatted(headline);
        ImGui::TextUnformatted(m->rom_note);
        ImGui::PopTextWrapPos();
        ImGui::EndTooltip();
        lf_probe("play_tooltip", pmin, pmax, m->rom_note);
        return;
    } else {
        // The last resort repeats the missing-media text, so reason is always filled before it is
        // shown.
        std::snprintf(reason, sizeof reason, "Select a valid %s first", noun);
    }
    ImGui::SetTooltip("%s", reason);
    lf_probe("play_tooltip", pmin, pmax, reason);
}

// Each step may end the press: the BIOS prompt, then the ROM patch, then the mod commit. exit_code
// becomes 1 only once a commit reports ready, so a stopped press leaves the launcher open.
void press_play(LauncherModel *m) {
    if (launcher_model_bios_blocks_play(m)) {
        launcher_model_bios_play_prompt(m);
        return;
    }
    // The preparation runs on every press that gets here, being the first operand. Its failure
    // stops play only while the patch is both offered and enabled; otherwise the launch goes on.
    if (!launcher_model_prepare_rom_patch(m) && m->game.rom_patch_offered && m->settings.rom_patch_enabled) {
        launcher_model_set_view(m, 4);
        return;
    }
    if (s_launch_commit) {
        const auto *provider = static_cast<const MorvekLauncherCModProvider *>(m->game.mod_provider);
        // kCommitQueued matches neither branch below: exit_code stays untouched while the commit
        // waits for its worker.
        const int r =
            s_launch_commit->launch(provider, m->game_running != 0, launcher_model_effective_rom_path(m));
        if (r == kCommitFailed) {
            lf_copy_text(m->mods_status, sizeof m->mods_status, s_launch_commit->failure_text());
            launcher_model_set_view(m, 4);
        } else if (r == kCommitReady) {
            // Drops the text an earlier failed attempt left behind.
            m->mods_status[0] = '\0';
            m->exit_code = 1;
        }
        return;
    }
    // Without a launch commit object the commit runs synchronously here; on false
    // mod_commit_launch has already put the reason in mods_status.
    if (mod_commit_launch(m)) m->exit_code = 1;
}

} // namespace

void draw_footer(LauncherModel *m, const LauncherTheme &th) {
    const ImVec2 P = ImGui::GetCursorScreenPos();
    const float W = ImGui::GetContentRegionAvail().x;
    ImDrawList *dl = ImGui::GetWindowDrawList();
    const ImU32 left = im_u32(th.border, 0.2f), right = im_u32(theme_role::link(th), 0.7f);
    // The colours go clockwise from the upper left, so left, right, right, left gives a purely
    // horizontal gradient.
    dl->AddRectFilledMultiColor(P, ImVec2(P.x + W, P.y + 1.5f), left, right, right, left);
    const float row_top = P.y + 1.5f + 22.25f;
    auto place = [](float x, float y) { ImGui::SetCursorScreenPos(ImVec2(x, y)); };

    if (m->view == 1 && launcher_model_can_restore_defaults(m)) {
        // 6 px centres the 34 px button in the 46 px row: (46 - 34) / 2.
        place(P.x, row_top + 6.0f);
        if (ImGui::Button(T("Restore Defaults"), ImVec2(150.0f, 34.0f)))
            launcher_model_request_restore_defaults(m);
        lf_probe_last_item("restore_defaults", T("Restore Defaults"));
    }
    if (m->view == 0) {
        place(P.x, row_top + (kRowH - ImGui::GetFrameHeight()) * 0.5f);
        // The checkbox flips only this local copy; the change itself goes through the request, and
        // the next frame reads the setting again.
        bool skip = m->settings.skip_launcher != 0;
        if (ImGui::Checkbox(T("Skip launcher on boot"), &skip)) launcher_model_request_skip_toggle(m);
        lf_probe_last_item("skip_launcher", T("Skip launcher on boot"));
        ImGui::SameLine(0, 16.0f);
        bool beat = m->host_settings.freeze_heartbeat != 0;
        if (ImGui::Checkbox(T("Heartbeat diagnostics"), &beat))
            m->host_settings.freeze_heartbeat = beat ? 1 : 0;
        lf_probe_last_item("heartbeat", T("Heartbeat diagnostics"));
        if (ImGui::IsItemHovered())
            ImGui::SetTooltip("%s", "Logs runtime stats to psx_freeze_heartbeat.json to diagnose freezes "
                                    "(disabled by default)");
    }

    // The focus hop to the footer's first button.
    const ImGuiIO &io = ImGui::GetIO();
    // Typing, an active item or an open popup keeps these keys for itself, so Backspace in a text
    // field does not move the focus. SetKeyboardFocusHere aims at the next widget submitted, so
    // this must stay ahead of the buttons below.
    if (!io.WantTextInput && !ImGui::IsAnyItemActive() &&
        !ImGui::IsPopupOpen(nullptr, ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel) &&
        (ui_gamepad_key_pressed(UiPad_FaceRight) || ui_gamepad_key_pressed(UiPad_Start) ||
         ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Backspace), false)))
        ImGui::SetKeyboardFocusHere();

    const float X = P.x + W - kPlayW;
    // QUIT GAME and NETPLAY share one slot, so they exclude each other and a running game wins.
    if (m->game_running) {
        place(X - kSideW - 12.0f, row_top);
        if (ImGui::Button(T("QUIT GAME"), ImVec2(kSideW, kRowH))) m->exit_code = 2;
        lf_probe_last_item("quit_game", T("QUIT GAME"));
    } else if (m->game.netplay_offered && m->view >= 0 && m->view <= 2) {
        place(X - kSideW - 12.0f, row_top);
        if (ImGui::Button(T("NETPLAY"), ImVec2(kSideW, kRowH))) launcher_model_set_view(m, 8);
        lf_probe_last_item("netplay", T("NETPLAY"));
    }
    if (m->view == 8) return;
    place(X, row_top);
    // A blocking BIOS keeps the button enabled on purpose: press_play then opens the prompt
    // instead of launching.
    const bool enabled = launcher_model_can_launch(m) || launcher_model_bios_blocks_play(m);
    const char *label = T(m->game_running ? "RESUME" : "PLAY");
    const bool pressed = neon_cta("##play", label, ImVec2(kPlayW, kRowH), enabled, true);
    const ImVec2 pmin(X, row_top), pmax(X + kPlayW, row_top + kRowH);
    lf_probe("##play", pmin, pmax, label);
    if (enabled) {
        // Applies to the last submitted item, so no widget may come between neon_cta and this
        // call.
        ImGui::SetItemDefaultFocus();
        if (pressed) press_play(m);
        return;
    }
    // The hover test uses the button's rectangle, not its item state, and the flag lets it succeed
    // even while another item is active.
    const bool hovered = ImGui::IsWindowHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem) &&
                         ImGui::IsMouseHoveringRect(pmin, pmax);
    if (!hovered) return;
    disabled_play_tooltip(m, pmin, pmax);
    // Only clicks inside the disabled button get here, because of the return above; during setup
    // such a click asks for the wizard.
    if (m->setup_active && ImGui::IsMouseClicked(ImGuiMouseButton_Left)) {
        m->wizard_shown = 1;
        ImGui::SetItemDefaultFocus();
    }
}
