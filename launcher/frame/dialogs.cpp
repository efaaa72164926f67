// The launcher's dialogs in their one fixed order, and the six confirmations drawn here: each
// shows a model request and calls the model's accept or cancel operation, holding no state of its
// own. A dialog that follows a model flag closes in the first frame the flag is clear.
#include <cstring>

#include "frame.h"

namespace {

// Draws the launcher's modal dialogs from request flags in the model and passes the player's
// answers back to it. draw_dialogs runs once per frame and calls each dialog in turn; the
// confirmations start with begin_flag_modal, which opens, keeps or closes the popup to match its
// flag. The two BIOS dialogs share their text helpers and bios_buttons, which receives the model
// operations to call as a BiosActions. Buttons go through probed_button, so each is reported under
// a fixed id.
ImVec2 viewport_centre() { return ImGui::GetMainViewport()->GetCenter(); }

// Opens the modal in the frame its flag is found set (and no other dialog is up); true while it is
// shown. A clear flag
// closes it. Pair a true answer with ImGui::EndPopup.
bool begin_flag_modal(const char *title, bool flag) {
    // One dialog at a time: with two requests raised, the earlier in the order shows first and the
    // other opens once it closes.
    if (flag && !ImGui::IsPopupOpen(title) && !ImGui::IsPopupOpen(nullptr, ImGuiPopupFlags_AnyPopupId))
        ImGui::OpenPopup(title);
    // Centred only when the popup appears, so it can be dragged afterwards.
    ImGui::SetNextWindowPos(viewport_centre(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
    if (!ImGui::BeginPopupModal(title, nullptr,
                                ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings))
        return false;
    // The popup has already begun here, because CloseCurrentPopup acts on the popup being drawn.
    // EndPopup must still run before returning false, as the caller won't call it.
    if (!flag) {
        ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
        return false;
    }
    return true;
}

void wrapped(const char *text, float width) {
    // The wrap position is measured from the window's left edge, not from the cursor: cursor at 8
    // and width 420 wraps at 428.
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width);
    ImGui::TextUnformatted(text);
    ImGui::PopTextWrapPos();
}

void coloured(const LauncherColor &c, const char *text, float width) {
    ImGui::PushStyleColor(ImGuiCol_Text, im_colour(c));
    wrapped(text, width);
    ImGui::PopStyleColor();
}

// The probe reads ImGui's last item, so it has to come straight after the button.
bool probed_button(const char *id, const char *label, ImVec2 size) {
    const bool pressed = ImGui::Button(label, size);
    lf_probe_last_item(id, label);
    return pressed;
}

// The BIOS dialogs' three buttons: the primary (prepare or generate), "Use OpenBIOS", "Cancel".
struct BiosActions {
    // The three members have the same type, so a set given in the wrong order still compiles; keep
    // to primary, openbios, cancel.
    void (*primary)(LauncherModel *);
    void (*openbios)(LauncherModel *); // null: cancel, then select the empty BIOS path
    void (*cancel)(LauncherModel *);
};

// The primary button prepares the BIOS when the model says that is available, and needs nothing
// else then. Otherwise it generates, which takes a selected disc with a path and a regenerate or
// rebuild operation in the game settings.
void bios_buttons(LauncherModel *m, const BiosActions &a) {
    const bool prepare = launcher_model_bios_prepare_available(m) != 0;
    const bool can_build = m->game.regenerate || m->game.rebuild;
    const bool enabled = prepare || (m->rom_selected && m->rom_path[0] && can_build);
    const char *label = prepare ? launcher_model_bios_prepare_button(m) : T("Generate & rebuild…");
    ImGui::Dummy(ImVec2(0, 12.0f));
    ImGui::BeginDisabled(!enabled);
    if (probed_button("bios_primary", label ? label : "", ImVec2(200.0f, 32.0f)) && enabled) a.primary(m);
    ImGui::EndDisabled();
    // Disabled items don't report hovering without this flag. The missing build operation is named
    // before the missing disc, so with both absent the first message shows. This must stay ahead
    // of SameLine and the next button, while the primary one is still the last item.
    if (!enabled && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
        if (!can_build)
            ImGui::SetTooltip("%s",
                              "Generate is unavailable (project/SDK not found).\nLaunch from Quessel, or run "
                              "the game from its source tree (src/current).");
        else
            ImGui::SetTooltip("%s", "Select a disc image first");
    }
    ImGui::SameLine();
    if (probed_button("bios_openbios", T("Use OpenBIOS"), ImVec2(130.0f, 32.0f))) {
        if (a.openbios) {
            a.openbios(m);
        } else {
            // The pending request is cancelled before the new path is requested, so the cancel
            // can't apply to the new one.
            a.cancel(m);
            launcher_model_request_bios_path(m, "");
        }
    }
    ImGui::SameLine();
    if (probed_button("bios_cancel", T("Cancel"), ImVec2(100.0f, 32.0f))) a.cancel(m);
}

// The prefix and the OpenBIOS text are translated; the path is data and is drawn as it is, on a
// line of its own.
void bios_selection(const LauncherTheme &th, const char *prefix, const char *openbios_text, const char *path,
                    float width) {
    ImGui::Dummy(ImVec2(0, 8.0f));
    if (!path || !*path) {
        coloured(th.text_dim, T(openbios_text), width);
    } else {
        coloured(th.text_dim, T(prefix), width);
        coloured(th.text_dim, path, width);
    }
}

void bios_status(LauncherModel *m, const LauncherTheme &th, float width) {
    // With no status the spacing is left out too, so the dialog doesn't keep an empty gap.
    if (!m->bios_status[0]) return;
    ImGui::Dummy(ImVec2(0, 6.0f));
    coloured(theme_role::warning(th), m->bios_status, width);
}

void switch_bios_dialog(LauncherModel *m, const LauncherTheme &th) {
    if (!begin_flag_modal("Switch BIOS?", m->bios_confirm_pending)) return;
    // The same question bios_buttons asks, so the explanation and the primary button's label
    // describe the same action.
    const bool prepare = launcher_model_bios_prepare_available(m) != 0;
    wrapped(
        prepare
            ? launcher_model_bios_prepare_note(m)
            : T("This retail BIOS is not compiled into the current build yet. Generate & rebuild will emit "
                "its BIOS C and rebuild the game binary with your current disc and toolchain. OpenBIOS "
                "switches never need this — use Use OpenBIOS instead."),
        420.0f);
    bios_selection(th, "Selected:", "Selected: OpenBIOS", m->bios_pending_path, 420.0f);
    bios_status(m, th, 420.0f);
    // The null picks the fallback in bios_buttons: cancel, then request the OpenBIOS selection.
    bios_buttons(m, {launcher_model_bios_confirm_accept, nullptr, launcher_model_bios_confirm_cancel});
    ImGui::EndPopup();
}

// Shows the BIOS path saved in the settings, where switch_bios_dialog shows the pending one. It
// has its own OpenBIOS operation, so the fallback in bios_buttons isn't used.
void bios_play_dialog(LauncherModel *m, const LauncherTheme &th) {
    if (!begin_flag_modal("BIOS not ready to Play", m->bios_play_prompt)) return;
    const bool prepare = launcher_model_bios_prepare_available(m) != 0;
    wrapped(prepare
                ? launcher_model_bios_prepare_note(m)
                : T("The selected retail BIOS is not compiled into this build. Generate & rebuild with it "
                    "(same disc and toolchain), switch to OpenBIOS to Play without rebuilding, or cancel and "
                    "keep the current selection."),
            440.0f);
    bios_selection(th, "Current selection:", "Current selection: OpenBIOS", m->settings.bios_path, 440.0f);
    bios_status(m, th, 440.0f);
    bios_buttons(m, {launcher_model_bios_play_generate, launcher_model_bios_play_use_openbios,
                     launcher_model_bios_play_cancel});
    ImGui::EndPopup();
}

void pgo_dialog(LauncherModel *m, const LauncherTheme &th) {
    if (!begin_flag_modal("Optimize FMV Playback?", m->confirm_pgo)) return;
    wrapped(
        T("This will rebuild an instrumented binary, run the intro FMV in PGO training mode (video window "
          "open — do not close or interact with it), then rebuild the game with those profiles. Existing "
          "generated C is reused; the setup wizard is not run."),
        460.0f);
    coloured(theme_role::warning(th),
             T("Expect several minutes. Keep this launcher open until training finishes, then the optimized "
               "binary "
               "relaunches."),
             460.0f);
    coloured(th.text_dim,
             T("Each peer may run this independently for rollback netplay. Digests must still match."),
             460.0f);
    ImGui::Dummy(ImVec2(0, 12.0f));
    // Neither button closes the popup itself; begin_flag_modal does that once it finds confirm_pgo
    // clear.
    if (probed_button("pgo_start", T("Start training"), ImVec2(160.0f, 32.0f)))
        launcher_model_pgo_confirm_accept(m);
    ImGui::SameLine();
    if (probed_button("pgo_cancel", T("Cancel"), ImVec2(100.0f, 32.0f))) launcher_model_pgo_confirm_cancel(m);
    ImGui::EndPopup();
}

void fmv_timing_dialog(LauncherModel *m, const LauncherTheme &th) {
    if (!begin_flag_modal("Apply FMV Timing Opt?", m->confirm_fmv_timing)) return;
    wrapped(T("This regenerates game C from game.toml (including load_charge_batch for VLC leaves), then "
              "rebuilds. "
              "It does not disable load-delay and does not run PGO training."),
            460.0f);
    coloured(theme_role::warning(th),
             T("Expect a few minutes for generate + rebuild. The launcher will relaunch the new binary when "
               "done."),
             460.0f);
    coloured(th.text_dim,
             T("Both peers need the same load_charge_batch setting for matching rollback digests."), 460.0f);
    ImGui::Dummy(ImVec2(0, 12.0f));
    // As in pgo_dialog, closing is left to the flag, here confirm_fmv_timing.
    if (probed_button("fmv_start", T("Generate & rebuild"), ImVec2(180.0f, 32.0f)))
        launcher_model_fmv_timing_confirm_accept(m);
    ImGui::SameLine();
    if (probed_button("fmv_cancel", T("Cancel"), ImVec2(100.0f, 32.0f)))
        launcher_model_fmv_timing_confirm_cancel(m);
    ImGui::EndPopup();
}

// Follows the picker's own state rather than a model flag, and leaves an embedded picker to be
// drawn elsewhere. Unlike the flag dialogs it checks only its own popup, so it doesn't wait for
// another dialog to close.
void picker_frame(LauncherModel *m) {
    if (!builtin_picker_open() || builtin_picker_embedded()) return;
    const char *id = "##builtin_picker_modal";
    if (!ImGui::IsPopupOpen(id)) ImGui::OpenPopup(id);
    // Centred each frame, because the height of 0 below lets the window fit its contents and the
    // centre would drift as they change.
    ImGui::SetNextWindowPos(viewport_centre(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSize(ImVec2(720.0f, 0.0f), ImGuiCond_Always);
    if (!ImGui::BeginPopupModal(id, nullptr, ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoTitleBar)) return;
    draw_builtin_rom_picker_contents(m, true);
    ImGui::EndPopup();
}

void skip_dialog(LauncherModel *m) {
    if (!begin_flag_modal("Skip the launcher on boot?", m->skip_confirm_pending)) return;
    wrapped(
        T("The launcher will no longer appear - the game boots straight in. Run with \"--launcher\" or set "
          "\"SkipLauncher = 0\" in config.ini to bring it back."),
        420.0f);
    ImGui::Spacing();
    if (probed_button("skip_cancel", T("Cancel"), ImVec2(120.0f, 0))) {
        launcher_model_skip_cancel(m);
        // Closes the popup in the frame of the click. The model call matters as much: if the flag
        // stayed set, begin_flag_modal would open the dialog again. The rest of the dialog is
        // still drawn, and EndPopup still has to run.
        ImGui::CloseCurrentPopup();
    }
    ImGui::SameLine();
    if (probed_button("skip_confirm", T("Skip on Boot"), ImVec2(140.0f, 0))) {
        launcher_model_skip_confirm(m);
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

void restore_dialog(LauncherModel *m) {
    if (!begin_flag_modal("Restore default settings?", m->confirm_restore_defaults)) return;
    wrapped(
        T("This resets display, audio, controller, and launcher choices. Your selected ROM, SRAM, and save "
          "states are not changed."),
        420.0f);
    ImGui::Spacing();
    if (probed_button("restore_cancel", T("Cancel"), ImVec2(120.0f, 0))) {
        launcher_model_cancel_restore_defaults(m);
        ImGui::CloseCurrentPopup();
    }
    ImGui::SameLine();
    if (probed_button("restore_confirm", T("Restore Defaults"), ImVec2(150.0f, 0))) {
        // The reset is carried out by the model; the dialog only closes its popup, in the same way
        // as skip_dialog.
        launcher_model_restore_defaults(m);
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

} // namespace

void draw_dialogs(LauncherModel *m, const LauncherTheme &th) {
    // While a launch is being committed no dialog is drawn and the prepare job isn't polled
    // either. The pointer may be null, which counts as not busy.
    if (s_launch_commit && s_launch_commit->busy) return;
    // One of the two runs per frame. The wizard needs setup to be active and either shown or
    // running a job; in all other cases the poll below is made.
    if (m->setup_active && (m->wizard_shown || m->job_running)) draw_setup_wizard_modal(m, th);
    else launcher_model_poll_prepare_disc(m); // a job started outside the wizard (the FMV ones) ends here
    // The order is also the priority: when two flags are raised in the same frame, the dialog
    // called first opens and the later one finds a popup already up. Moving a call changes which
    // request the player sees first.
    switch_bios_dialog(m, th);
    bios_play_dialog(m, th);
    pgo_dialog(m, th);
    fmv_timing_dialog(m, th);
    picker_frame(m);
    skip_dialog(m);
    draw_player_name_dialog(m, th);
    draw_network_settings_dialog(m, th);
    draw_host_lobby_dialog(m, th);
    draw_join_lobby_dialog(m, th);
    draw_join_direct_dialog(m, th);
    // Needs both netplay flags: the game must offer it and it must be switched on.
    if (m->game.netplay_offered && m->game.netplay) draw_automatch_dialogs(m, th);
    draw_moderation_dialog(m, th);
    draw_report_dialog(m, th);
    // Comes last, so the dialogs above get the first chance to open.
    restore_dialog(m);
}
