// The BIOS choice: the host checks a chosen file and says whether it is usable, needs the game
// generated and rebuilt for it, or is not needed; a change that needs a rebuild is confirmed first
// and undone when the build does not happen. An empty path means OpenBIOS.
#include <sys/stat.h>

#include <filesystem>

#include "model_internal.h"

namespace {

// Absolute when the full path fits the field; always cut to it.
void bios_candidate(const char *path, char out[512]) {
    lm::copy(out, 512, path);
    // An empty path stays empty. Made absolute it would become the working directory and no longer
    // mean OpenBIOS.
    if (!out[0]) return;
    std::error_code ec;
    const std::string full = std::filesystem::absolute(out, ec).string();
    // On an error, or when the full path exceeds 511 characters, the text as given is kept, since
    // a cut absolute path would name another file.
    if (!ec && full.size() <= 511) lm::copy(out, 512, full.c_str());
}

// Two names are one BIOS when their bytes are equal, or both exist and resolve to one file.
bool same_bios(const char *a, const char *b) {
    // Also settles two empty paths as equal. Past the next test, an empty path matches no file.
    if (std::strcmp(a, b) == 0) return true;
    if (!*a || !*b) return false;
    std::error_code e1, e2;
    const auto ca = std::filesystem::canonical(a, e1), cb = std::filesystem::canonical(b, e2);
    return !e1 && !e2 && ca == cb;
}

// 1 with out filled by whichever verify callback the game has; 0 failed; -1 no callback.
int verify(LauncherModel *m, const char *bios, MorvekLauncherCBiosVerify *out) {
    // Cleared first, so fields a callback leaves alone read as zero.
    std::memset(out, 0, sizeof *out);
    int ok;
    // The fuller callback is preferred since it also gets the game image; without a selected one
    // it receives an empty string, not null.
    if (m->game.bios_verify_full)
        ok =
            m->game.bios_verify_full(m->game.bios_verify_user, bios, m->rom_selected ? m->rom_path : "", out);
    else if (m->game.bios_verify)
        ok = m->game.bios_verify(bios, out);
    else
        return -1;
    // The callback fills this buffer, so it is terminated here before anyone copies from it.
    out->message[sizeof out->message - 1] = '\0';
    return ok ? 1 : 0;
}

// Makes a choice final: the pending path and the way back are dropped, so a later revert does
// nothing. The path is set before the refresh, which reads it from the settings, and the sidecars
// are saved last.
void adopt(LauncherModel *m, const char *path) {
    char p[512];
    bios_candidate(path, p);
    lm::copy(m->settings.bios_path, p);
    m->bios_revert_available = 0;
    m->bios_confirm_pending = 0;
    m->bios_pending_path[0] = '\0';
    launcher_model_refresh_bios_status(m);
    lm_persist_setup_sidecars(m);
}

} // namespace

// Recomputes the BIOS flags and the status text from the path in the settings, so it has to run
// after each change of that path. It clears the status first; a message that should outlast it
// must be set again afterwards.
extern "C" void launcher_model_refresh_bios_status(LauncherModel *m) {
    if (!m) return;
    m->bios_not_needed = m->bios_unusable_notice = m->bios_ok = m->bios_unexpected_image = 0;
    m->bios_needs_rebuild = 0;
    m->bios_status[0] = '\0';
    if (!m->game.bios_applies) {
        m->bios_ok = 1;
        return;
    }
    const char *path = m->settings.bios_path;
    MorvekLauncherCBiosVerify r;
    const int rc = verify(m, path, &r);
    if (rc < 0) {
        if (*path) {
            // Without a verify callback, being able to open the file is the only test.
            m->bios_ok = lm::file_opens(path);
            if (!m->bios_ok) lm::copy(m->bios_status, "BIOS file not found.");
        } else {
            m->bios_ok = 1;
            lm::copy(m->bios_status, "Using OpenBIOS.");
        }
        return;
    }
    // The flags were cleared above, so a failed check leaves the BIOS as not ok and not in need of
    // a rebuild.
    if (rc == 0) {
        lm::copy(m->bios_status, "BIOS verification failed.");
        return;
    }
    m->bios_not_needed = r.uses_openbios != 0;
    m->bios_ok = r.uses_openbios || r.ok;
    m->bios_unexpected_image = r.crc_mismatch != 0;
    // Tied to a non-empty path: OpenBIOS does not ask for a rebuild, whatever the callback
    // reports.
    m->bios_needs_rebuild = *path && r.can_prepare;
    lm::copy(m->bios_status, r.message);
    if (!*path && !r.message[0] && (r.ok || r.uses_openbios) && !m->game.bios_fallback)
        lm::copy(m->bios_status, "Using OpenBIOS.");
}

// Depends on bios_not_needed, which the last refresh worked out, so a refresh must come first for
// the answer to match the current path.
extern "C" int launcher_model_bios_applies(LauncherModel *m) {
    return m && m->game.bios_applies && !m->bios_not_needed;
}

extern "C" int launcher_model_bios_missing(LauncherModel *m) {
    return launcher_model_bios_applies(m) && !m->bios_ok;
}

// Takes the path at once, without asking for confirmation; the check in the refresh only affects
// the flags and status.
extern "C" void launcher_model_set_bios_path(LauncherModel *m, const char *path) {
    if (m) adopt(m, path);
}

// Checks the candidate before the settings change. It then ends in one of four ways: the same BIOS
// does nothing, a usable one is adopted, an unusable one is refused with a notice, and one that
// needs a build is held as pending.
extern "C" void launcher_model_request_bios_path(LauncherModel *m, const char *path) {
    if (!m) return;
    char p[512];
    bios_candidate(path, p);
    if (same_bios(p, m->settings.bios_path)) return;
    MorvekLauncherCBiosVerify r;
    const int rc = verify(m, p, &r);
    if (rc < 0) {
        adopt(m, p);
        return;
    }
    if (rc == 0) {
        // The result may be half filled after a failure, so it is wiped. can_prepare is then set
        // for a real path, which sends the file to the build question below and not to the
        // refusal.
        std::memset(&r, 0, sizeof r);
        lm::copy(r.message, "BIOS verification failed.");
        r.can_prepare = p[0] != '\0';
    }
    if (!p[0] || (r.ok && !r.can_prepare)) {
        adopt(m, p);
        return;
    }
    // The settings keep the old path; only the status text and the notice change.
    if (!r.ok && !r.can_prepare) {
        lm::copy(m->bios_status, r.message[0] ? r.message : "That file is not a usable BIOS.");
        m->bios_unusable_notice = 1;
        return;
    }
    static const char kNeedsBuild[] = "This retail BIOS is not compiled into the current build. Generate & "
                                      "rebuild to add it (or Use OpenBIOS).";
    char message[256];
    lm::copy(message, r.message[0] ? r.message : kNeedsBuild);
    lm::copy(m->bios_pending_path, p);
    lm::copy(m->bios_status, message);
    if (m->wizard_shown) {
        // The earlier path is saved on the first uncommitted choice only. Going from A to B and
        // then to C keeps A, so a revert returns to A and not to B, which was never built.
        if (!m->bios_revert_available) lm::copy(m->bios_previous_path, m->settings.bios_path);
        lm::copy(m->settings.bios_path, p);
        m->bios_revert_available = 1;
        launcher_model_refresh_bios_status(m);
        // The refresh has just replaced the status, so the build message is put back if nothing
        // else took its place.
        if (!m->bios_status[0]) lm::copy(m->bios_status, message);
    } else {
        m->bios_confirm_pending = 1;
    }
}

// Keeps the old path for the revert before the pending one takes its place. The flag has to be set
// before lm_bios_kick_generate, which may undo the choice when no build can start.
extern "C" void launcher_model_bios_confirm_accept(LauncherModel *m) {
    if (!m || m->job_running) return;
    m->bios_confirm_pending = 0;
    lm::copy(m->bios_previous_path, m->settings.bios_path);
    lm::copy(m->settings.bios_path, m->bios_pending_path);
    m->bios_revert_available = 1;
    launcher_model_refresh_bios_status(m);
    lm_bios_kick_generate(m);
}

// The pending path never reached the settings, so there is nothing to restore; the refresh
// replaces the question's text with the status of the current BIOS.
extern "C" void launcher_model_bios_confirm_cancel(LauncherModel *m) {
    if (!m) return;
    m->bios_confirm_pending = 0;
    m->bios_pending_path[0] = '\0';
    if (m->bios_resume_setup) {
        m->bios_resume_setup = 0;
        m->wizard_shown = 1;
    }
    launcher_model_refresh_bios_status(m);
}

// Puts back the path from before an unbuilt choice. The flag is cleared, so a second call does
// nothing, and the sidecars are saved again to match the restored path.
extern "C" void lm_bios_revert_uncommitted(LauncherModel *m) {
    if (!m || !m->bios_revert_available) return;
    lm::copy(m->settings.bios_path, m->bios_previous_path);
    m->bios_revert_available = 0;
    m->bios_pending_path[0] = '\0';
    launcher_model_refresh_bios_status(m);
    lm_persist_setup_sidecars(m);
}

// Picks the first route that can make the BIOS usable: the host's own prepare step, then
// regeneration from the selected image once any offered toolchain is ready. Without a route the
// choice is undone and the wizard shown.
extern "C" void lm_bios_kick_generate(LauncherModel *m) {
    if (!m || m->job_running) return;
    if (!m->setup_active) {
        lm_bios_revert_uncommitted(m);
        m->bios_resume_setup = 0;
        return;
    }
    m->wizard_shown = 0;
    m->bios_confirm_pending = 0;
    m->bios_play_prompt = 0;
    // Tried first because it depends on neither the toolchain nor a selected image.
    if (m->game.bios_prepare && m->settings.bios_path[0]) {
        launcher_model_begin_bios_prepare(m);
        return;
    }
    if (m->game.toolchain_step_offered) {
        // Asked again here, as the toolchain may have become ready since the last check; the
        // answer can set the flag but not clear it.
        if (m->game.toolchain_is_ready && m->game.toolchain_is_ready()) m->toolchain_ready = 1;
        if (!m->toolchain_ready) {
            // Setup goes on at the toolchain step and the chosen path is kept, so the build can
            // follow later.
            if (m->bios_resume_setup || m->game.build_required) {
                m->wizard_shown = 1;
                m->toolchain_step_done = 0;
            } else if (!m->wizard_shown) {
                lm_bios_revert_uncommitted(m);
            }
            m->bios_resume_setup = 0;
            return;
        }
    }
    if (m->rom_selected && (m->game.regenerate || m->game.disc_prepare)) {
        // The chosen BIOS path is saved before the job starts.
        lm_persist_setup_sidecars(m);
        launcher_model_start_prepare_disc(m, m->rom_path);
        return;
    }
    lm_bios_revert_uncommitted(m);
    m->wizard_shown = 1;
    m->toolchain_step_done = 1;
    m->bios_resume_setup = 0;
}

extern "C" int launcher_model_bios_blocks_play(LauncherModel *m) {
    // Play is not blocked over the BIOS while a job runs or no game image with a known size is
    // selected.
    if (!launcher_model_bios_applies(m) || m->job_running || !m->rom_selected ||
        std::strcmp(m->rom_size_text, "--") == 0)
        return 0;
    if (m->profile->disc_based && (m->disc.verdict == 0 || m->disc.verdict == 3)) return 0;
    if (!m->settings.bios_path[0]) return 0;
    // With a fallback an unusable file does not block play; only a BIOS still waiting for its
    // build does.
    if (m->game.bios_fallback) return m->bios_needs_rebuild;
    return m->bios_needs_rebuild || !m->bios_ok;
}

extern "C" void launcher_model_bios_play_prompt(LauncherModel *m) {
    if (m) m->bios_play_prompt = 1;
}
extern "C" void launcher_model_bios_play_use_openbios(LauncherModel *m) {
    if (!m) return;
    m->bios_play_prompt = 0;
    // The empty path is adopted without a question, even when verification fails, unless it is
    // already the current one.
    launcher_model_request_bios_path(m, "");
}
extern "C" void launcher_model_bios_play_generate(LauncherModel *m) {
    if (!m || m->job_running) return;
    m->bios_play_prompt = 0;
    lm_bios_kick_generate(m);
}
extern "C" void launcher_model_bios_play_cancel(LauncherModel *m) {
    if (m) m->bios_play_prompt = 0;
}

extern "C" int launcher_model_setup_media_confirm_only(LauncherModel *m) {
    return m && m->setup_active && !m->game.build_required && (m->game.disc_prepare || m->game.regenerate);
}
extern "C" int launcher_model_setup_needs_bios_regen(LauncherModel *m) {
    return m && m->setup_active && m->game.bios_applies && m->settings.bios_path[0] && m->bios_needs_rebuild;
}
extern "C" int launcher_model_bios_prepare_available(LauncherModel *m) {
    return m && m->setup_active && m->game.bios_prepare;
}
extern "C" const char *launcher_model_bios_prepare_title(LauncherModel *m) {
    return m && !lm::empty(m->game.bios_prepare_title) ? m->game.bios_prepare_title : "Prepare this BIOS";
}
extern "C" const char *launcher_model_bios_prepare_note(LauncherModel *m) {
    if (m && !lm::empty(m->game.bios_prepare_note)) return m->game.bios_prepare_note;
    return "This BIOS is not part of the build yet. Preparing it compiles a backend from your own image on "
           "this "
           "machine, once; no disc or rebuild is needed. Or switch back to OpenBIOS to play now.";
}
extern "C" const char *launcher_model_bios_prepare_button(LauncherModel *m) {
    return m && !lm::empty(m->game.bios_prepare_button) ? m->game.bios_prepare_button : "Prepare BIOS";
}

// Gives the first reason that stops the build, or null. Null also comes back when no build is
// needed, so launcher_model_can_start_bios_regen checks both.
extern "C" const char *launcher_model_setup_bios_regen_blocker(LauncherModel *m) {
    if (!launcher_model_setup_needs_bios_regen(m)) return nullptr;
    if (m->job_running) return "Wait for the current job to finish";
    // The host's prepare step needs no disc, so the image checks below are skipped.
    if (m->game.bios_prepare) return nullptr;
    if (!m->game.disc_prepare && !m->game.regenerate)
        return "Generate is unavailable (project/SDK not found)";
    // The file is opened again, since a selected image may have been moved or deleted since.
    if (!m->rom_selected || !lm::file_opens(m->rom_path)) return "Select a disc image first";
    if (m->disc_count > 1 && launcher_model_discs_ready_count(m) < m->disc_count)
        return "Locate every disc of the set first";
    if (m->profile->disc_based && (m->disc.verdict == 0 || m->disc.verdict == 3))
        return "Disc image not accepted";
    return nullptr;
}
extern "C" int launcher_model_can_start_bios_regen(LauncherModel *m) {
    return launcher_model_setup_needs_bios_regen(m) && !launcher_model_setup_bios_regen_blocker(m);
}
extern "C" void launcher_model_setup_start_bios_regen(LauncherModel *m) {
    if (!launcher_model_can_start_bios_regen(m)) return;
    // Noted before the kick, which hides the wizard; the flag lets cancelling or a missing
    // toolchain bring it back.
    if (m->wizard_shown) m->bios_resume_setup = 1;
    lm_bios_kick_generate(m);
}
