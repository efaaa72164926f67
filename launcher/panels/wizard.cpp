// The first-run set-up wizard: the build-tools page, then the BIOS and game-file page with the
// optional prepare job. A view only: every decision and stored value is the model's.
#include <cstdio>
#include <cstring>

#include "frame/frame.h"
#include "ui_compat.h"
#include "panels.h"

namespace {

// The console family steers wording, file filters and a few extra controls. Whether a BIOS applies
// or a step is allowed comes from the model, not from here.
enum class Family { other, playstation, gba, snes };

// Setting bit 0x20 folds ASCII upper and lower case together, so "PSX" matches "psx". The same bit
// also merges a few punctuation pairs, which the plain words searched for here don't contain. The
// check on h[i] stops the comparison at the end of the text.
bool contains_ci(const char *hay, const char *needle) {
    const size_t n = std::strlen(needle);
    for (const char *h = hay; *h; ++h) {
        size_t i = 0;
        while (i < n && h[i] && (h[i] | 0x20) == (needle[i] | 0x20))
            ++i;
        if (i == n) return true;
    }
    return false;
}

// Matches on parts of the name, so "Sony PlayStation" and "PSX" land in the same family. The first
// match wins, and a null or unknown name becomes other, which gets neutral wording.
Family family_of(const char *system) {
    if (!system) return Family::other;
    if (contains_ci(system, "playstation") || contains_ci(system, "psx") || contains_ci(system, "ps1"))
        return Family::playstation;
    if (contains_ci(system, "game boy advance") || contains_ci(system, "gba")) return Family::gba;
    if (contains_ci(system, "super nintendo") || contains_ci(system, "snes")) return Family::snes;
    return Family::other;
}

// Wrapping is on by default for paragraphs. Pass false for short pieces that share a line with the
// item that follows.
void coloured(const LauncherColor &c, const char *text, bool wrap = true) {
    ImGui::PushStyleColor(ImGuiCol_Text, im_colour(c));
    if (wrap) ImGui::PushTextWrapPos(0.0f);
    ImGui::TextUnformatted(text);
    if (wrap) ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
}

void gap(float h) { ImGui::Dummy(ImVec2(0, h)); }

// Draws a button and reports it to the probe under its full label, including any part after "##".
// That hidden part keeps buttons with equal visible text apart, so changing it also changes the
// probe name.
bool probed_button(const char *label, ImVec2 size, bool enabled = true) {
    ImGui::BeginDisabled(!enabled);
    const bool pressed = ImGui::Button(label, size);
    ImGui::EndDisabled();
    lf_probe_last_item(label, label);
    return pressed && enabled;
}

// Refers to the last item drawn, so call it straight after the button it explains. The hover flag
// is needed because several tips say why a button is disabled, and disabled items normally don't
// count as hovered. A null text means there is nothing to say.
void tip_when_hovered(const char *text) {
    if (!text || !ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) return;
    ImGui::SetTooltip("%s", text);
    lf_probe_last_item("setup_tooltip", text);
}

// Ends with SameLine, so the caller's next item appears beside the mark.
void mark(bool ok, const LauncherTheme &th) {
    coloured(ok ? theme_role::success(th) : theme_role::warning(th), ok ? "OK" : "Needed", false);
    ImGui::SameLine();
}

// What the page functions share during one frame. It is built afresh in draw_setup_wizard_modal
// and owns nothing: the theme is a reference and the texts are borrowed pointers, so don't keep it
// beyond the draw.
struct Page {
    LauncherModel *m;
    const LauncherTheme &th;
    const char *title, *noun;
    Family fam;
    bool bios_choice;
};

// True when the page handed the screen to the progress dialog (the pop-up is already ended).
bool hand_to_progress(const Page &p) {
    // Undoes exactly what the modal has open at this point: one wrap position and the pop-up. Call
    // it only when nothing else is pushed. After true, the callers return false at once and
    // nothing more may be drawn in the pop-up or ended a second time.
    if (!p.m->job_running) return false;
    ImGui::PopTextWrapPos();
    ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
    draw_setup_progress_modal(p.m, p.th);
    return true;
}

void quit_button(LauncherModel *m) {
    // Quitting only records exit code 2 in the model; the pop-up isn't closed here.
    if (probed_button("Quit", ImVec2(100.0f, 34.0f))) m->exit_code = 2;
}

// Returns false when the pop-up was ended here.
bool build_tools_page(const Page &p) {
    LauncherModel *m = p.m;
    // The page has two modes. An update needs a working toolchain, a newer one on offer, and no
    // earlier choice to keep the current one; anything else gets the install wording and no skip
    // button.
    const bool update = m->toolchain_ready && m->toolchain_update_offered && !m->toolchain_update_kept;
    char buf[512];
    coloured(p.th.accent, update ? "Toolchain update" : "Build tools");
    std::snprintf(
        buf, sizeof buf,
        update ? "%s found a newer portable cmake/clang pack. Update now (recommended), keep your current "
                 "install for this session, or install from an offline zip."
               : "%s builds game sources on your machine. Install the portable cmake/clang pack "
                 "(cmake-clang-v1), or provide a matching zip for offline setup.",
        p.title);
    coloured(p.th.text_dim, buf);
    gap(12.0f);
    ImGui::TextUnformatted("1. Portable toolchain");
    coloured(
        p.th.text_dim,
        "Automatic download pulls the latest cmake-clang-v1 release and caches it for reuse across titles "
        "(no "
        "per-game version pin). Uncheck to browse a local zip instead (for offline machines, grab a release "
        "asset from the repo below).");
    const char *inst = m->toolchain_current_version, *latest = m->toolchain_offered_version;
    // The versions line appears for an update or as soon as either version is known. A dash stands
    // in for the unknown one.
    if (update || inst[0] || latest[0]) {
        gap(4.0f);
        char line[160];
        std::snprintf(line, sizeof line, "Installed: %s   Latest: %s", inst[0] ? inst : "\xE2\x80\x94",
                      latest[0] ? latest : "\xE2\x80\x94");
        coloured(update ? theme_role::warning(p.th) : theme_role::success(p.th), line);
        lf_probe_last_item("##tc_versions", line);
    }
    gap(4.0f);
    coloured(p.th.text_dim, "Source / manual download:", false);
    ImGui::SameLine();
    setup_url_link("velkaroth/zelquor-toolchains", "https://github.com/velkaroth/zelquor-toolchains");
    gap(6.0f);
    // The model stores an int while the checkbox needs a bool, so a local copy carries the value
    // across. Turning automatic download on also clears the last error; turning it off leaves it
    // showing.
    bool autodl = m->toolchain_auto_download != 0;
    if (ImGui::Checkbox(update ? "Download toolchain update##tc" : "Download latest portable toolchain##tc",
                        &autodl)) {
        m->toolchain_auto_download = autodl ? 1 : 0;
        if (autodl) m->error_text[0] = 0;
    }
    lf_probe_last_item("##tc_auto", "");
    if (!m->toolchain_auto_download) {
        gap(8.0f);
        ImGui::TextUnformatted("Toolchain zip");
        coloured(p.th.text_dim,
                 "Choose a cmake-clang-v1-*.zip from the releases of velkaroth/zelquor-toolchains.");
        setup_url_link("Open zelquor-toolchains releases",
                       "https://github.com/velkaroth/zelquor-toolchains/releases");
        gap(4.0f);
        // OK here says only that a path has been chosen. Nothing on this page opens the zip to
        // check it.
        mark(m->toolchain_zip_path[0] != 0, p.th);
        if (m->toolchain_zip_path[0]) {
            char shown[220];
            ImGui::TextUnformatted(elide_left(m->toolchain_zip_path, 320.0f, shown, sizeof shown));
        } else {
            coloured(p.th.text_dim, "(none selected)", false);
        }
        ImGui::SameLine();
        ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(12.0f, 6.0f));
        if (probed_button("Browse zip\xE2\x80\xA6##tc", ImVec2(128.0f, 32.0f))) {
            PickRequest r;
            r.title = "Select cmake-clang-v1 toolchain zip";
            r.patterns = {"*.zip"};
            r.description = "Toolchain zip archives";
            r.start_path = m->toolchain_zip_path;
            // An embedded request is shown within the wizard's own pop-up, which
            // draw_setup_wizard_modal turns into a browser while the picker is open.
            r.embedded = true;
            r.on_done = [m](const char *path) {
                if (!path) return;
                // The path is copied into the model, so it doesn't rely on the callback's string
                // staying alive. Choosing a file also clears the old error.
                std::snprintf(m->toolchain_zip_path, sizeof m->toolchain_zip_path, "%s", path);
                m->error_text[0] = 0;
            };
            ui_pick(m, std::move(r));
        }
        ImGui::PopStyleVar();
    }
    // The comma joins the gap and the text into one statement, so both depend on the condition and
    // no blank space is left when there is no message.
    if (m->status_text[0]) gap(8.0f), coloured(theme_role::success(p.th), m->status_text);
    if (m->error_text[0]) gap(6.0f), coloured(theme_role::warning(p.th), m->error_text);
    gap(14.0f);
    const bool can = launcher_model_can_advance_toolchain(m) != 0;
    if (probed_button(update ? "Update##tc_next" : "Next##tc_next", ImVec2(140.0f, 34.0f), can)) {
        // If starting leads to a running job, the progress dialog takes over within this same
        // frame. If no job is running afterwards, the page simply carries on, and a new error text
        // shows on the next draw, since the message lines above are already done.
        launcher_model_start_ensure_toolchain(m);
        if (hand_to_progress(p)) return false;
    }
    if (!can) tip_when_hovered("Enable automatic download or select a toolchain zip");
    if (update) {
        ImGui::SameLine();
        // The skip button exists only in update mode, where a usable toolchain is already
        // installed.
        if (probed_button("Skip for now##tc_skip", ImVec2(140.0f, 34.0f)))
            launcher_model_skip_toolchain_update(m);
        tip_when_hovered("Keep the installed toolchain for this session.");
    }
    ImGui::SameLine();
    quit_button(m);
    return true;
}

// Chooses heading and introduction by priority: a needed BIOS rebuild first, then mere
// confirmation of files for a finished build, and last the full set-up text. Both texts are also
// given to the probe at full length.
void heading(const Page &p, bool confirm_only, bool needs_rebuild) {
    char h[256], intro[512];
    const LauncherModel *m = p.m;
    if (needs_rebuild) {
        // When the model offers its own way to prepare a BIOS, it also supplies the wording; the
        // general rebuild text covers the other case.
        if (launcher_model_bios_prepare_available(p.m)) {
            std::snprintf(h, sizeof h, "%s", launcher_model_bios_prepare_title(p.m));
            std::snprintf(intro, sizeof intro, "%s", launcher_model_bios_prepare_note(p.m));
        } else {
            std::snprintf(h, sizeof h, "Rebuild required for this BIOS");
            std::snprintf(
                intro, sizeof intro,
                "%s was built against a different BIOS. Keep your selection below and choose Generate & "
                "rebuild to compile this one in (you need a disc image for that), or switch back to "
                "OpenBIOS to play now.",
                p.title);
        }
    } else if (confirm_only) {
        // Both formats take the noun as their one argument. With the noun "ROM", the heading is
        // "Confirm BIOS and ROM" or "Confirm ROM".
        std::snprintf(h, sizeof h, p.bios_choice ? "Confirm BIOS and %s" : "Confirm %s", p.noun);
        if (p.bios_choice && p.fam == Family::playstation)
            std::snprintf(
                intro, sizeof intro,
                "This build is already generated. Select a PlayStation BIOS (or keep OpenBIOS) and a "
                "Redump-style .cue with sibling .bin tracks so %s can launch. Your previous disc/BIOS "
                "picks were cleared from settings.",
                p.title);
        else if (p.bios_choice)
            std::snprintf(
                intro, sizeof intro,
                "This build is already ready. Confirm a BIOS image and a playable %s below \xE2\x80\x94 "
                "previous picks were cleared from settings.",
                p.noun);
        else
            std::snprintf(
                intro, sizeof intro,
                "This build is already ready. Confirm a playable %s below \xE2\x80\x94 the previous pick "
                "was cleared from settings.",
                p.noun);
    } else {
        std::snprintf(h, sizeof h, "Setup required");
        // Each format chosen below must take exactly two strings, the title and then the noun,
        // because a single call at the end fills them all.
        const char *fmt =
            "%s needs a playable %s before you can launch. Pick your file below (you must legally own "
            "this dump).";
        // The order of these tests matters. Super Nintendo wins whether or not a BIOS applies, and
        // the general BIOS text comes last so that it doesn't hide the PlayStation and Game Boy
        // Advance ones.
        if (p.fam == Family::snes)
            fmt =
                "%s needs a playable Super Nintendo %s before you can launch. Pick your file below (you must "
                "legally own this dump).";
        else if (p.bios_choice && p.fam == Family::playstation)
            fmt = "%s needs a %s to launch. You must legally own the dumps.";
        else if (p.bios_choice && p.fam == Family::gba)
            fmt = "%s needs a Game Boy Advance BIOS dump and a playable %s before you can launch. Pick both "
                  "below "
                  "(you must legally own these dumps).";
        else if (p.bios_choice)
            fmt = "%s needs a BIOS image and a playable %s before you can launch. Pick both below (you must "
                  "legally own these dumps).";
        std::snprintf(intro, sizeof intro, fmt, p.title, p.noun);
    }
    (void)m;
    coloured(p.th.accent, h);
    lf_probe_last_item("##setup_heading", h);
    coloured(p.th.text_dim, intro);
    lf_probe_last_item("##setup_intro", intro);
    gap(10.0f);
}

// Drawn only when a BIOS applies to the game. For PlayStation the image is optional and an empty
// path shows as OpenBIOS; the other families show that nothing is selected.
void bios_section(const Page &p) {
    LauncherModel *m = p.m;
    const bool psx = p.fam == Family::playstation, gba = p.fam == Family::gba;
    ImGui::TextUnformatted(gba   ? "1. GBA BIOS (required)"
                           : psx ? "1. PlayStation BIOS (optional)"
                                 : "1. BIOS");
    coloured(
        p.th.text_dim,
        gba ? "Browse for your gba_bios.bin dump (16 KB, SHA-1 300c20df\xE2\x80\xA6 \xE2\x80\x94 dumped from "
              "a "
              "Game Boy Advance). Setup packages do not ship a redistributable GBA BIOS."
        : psx ? "Optional \xE2\x80\x94 OpenBIOS is used unless you browse for a retail dump (exactly 512 KB)."
              : "Browse for a BIOS image required by this console.");
    // The mark follows the model's verdict, not the presence of a path, so a file that was picked
    // but not accepted still reads "Needed".
    mark(m->bios_ok != 0, p.th);
    const char *path = m->settings.bios_path;
    if (path[0]) {
        char shown[220];
        ImGui::TextUnformatted(elide_left(path, 300.0f, shown, sizeof shown));
    } else {
        coloured(p.th.text_dim, psx ? "OpenBIOS" : "(none selected)", false);
    }
    // The probe receives the whole path, while the screen shows a version shortened to 300 pixels.
    lf_probe_last_item("##setup_bios_path", path[0] ? path : (psx ? "OpenBIOS" : "(none selected)"));
    ImGui::SameLine();
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(12.0f, 6.0f));
    if (probed_button("Browse BIOS##setup", ImVec2(120.0f, 32.0f)))
        request_bios_picker(m,
                            gba   ? "Select GBA BIOS (gba_bios.bin)"
                            : psx ? "Select PlayStation BIOS (SCPH1001.BIN)"
                                  : "Select BIOS file",
                            true);
    if (psx) {
        ImGui::SameLine();
        const bool set = path[0] != 0;
        // The button is enabled only while a retail image is set. Its tip covers both states,
        // which works because tips also appear on disabled items.
        if (probed_button("Use OpenBIOS##setup", ImVec2(128.0f, 32.0f), set))
            launcher_model_request_bios_path(m, "");
        tip_when_hovered(set ? "Switch to bundled OpenBIOS (no rebuild)." : "OpenBIOS is already selected.");
    }
    ImGui::PopStyleVar();
    // An unexpected image and one that needs a rebuild both use the warning colour; other BIOS
    // messages stay dim.
    if (m->bios_status[0])
        coloured((m->bios_unexpected_image || m->bios_needs_rebuild) ? theme_role::warning(p.th)
                                                                     : p.th.text_dim,
                 m->bios_status);
    gap(12.0f);
}

// Returns false when the pop-up was ended here.
bool game_file_section(const Page &p, bool can_prepare) {
    LauncherModel *m = p.m;
    const bool psx = p.fam == Family::playstation;
    // Step numbers shift by one when the BIOS section comes first: the game file is step 2 with it
    // and 1 without, and the prepare step below is 3 or 2.
    const char *num = p.bios_choice ? "2" : "1";
    char buf[512];
    const int discs = launcher_model_disc_count(m);
    const bool host_checked = m->profile->disc_based != 0;
    // A game with several discs gets a framed list with one row per disc. The single-file
    // controls, their verdict and the track warning belong to the other branch.
    if (discs > 1) {
        std::snprintf(buf, sizeof buf, "%s. Disc images (%d)", num, discs);
        ImGui::TextUnformatted(buf);
        draw_setup_disc_frame(m, p.th);
    } else {
        std::snprintf(buf, sizeof buf, "%s. %s image", num, p.noun);
        ImGui::TextUnformatted(buf);
        coloured(
            p.th.text_dim,
            p.fam == Family::gba    ? "Select your verified Game Boy Advance ROM (.gba)."
            : p.fam == Family::snes ? "Select your Super Nintendo ROM (.sfc / .smc)."
            : psx ? "velkaroth games need a .cue + .bin dump of the disc, a .chd compressed dump, or an "
                    "official "
                    "re-release image in the .car format. The number of tracks matters: multitrack discs are "
                    "usually Redump-formatted dumps, which you can make from your own disc with the redumper "
                    "tool. A single-track .bin or .iso cannot be converted to multitrack."
                  : "Select your game ROM file.");
        if (psx) setup_url_link("Open redumper", "https://github.com/redumper/redumper");
        // A size text of "--" means no size is known for the selection, so a chosen path alone
        // isn't enough to count as having the file.
        const bool have = m->rom_selected && std::strcmp(m->rom_size_text, "--") != 0;
        // Verdicts 0 and 3 don't count as usable. This matters for disc-based profiles only; for
        // the rest, a selected file with a known size earns the OK mark.
        const bool usable = m->disc.verdict != 0 && m->disc.verdict != 3;
        mark(have && (!host_checked || usable), p.th);
        char shown[220];
        const char *path = m->rom_selected ? m->rom_path : "";
        ImGui::TextUnformatted(path[0] ? elide_left(path, 360.0f, shown, sizeof shown) : "(none selected)");
        lf_probe_last_item("##setup_game_path", path[0] ? path : "(none selected)");
        char label[96], title[128];
        std::snprintf(label, sizeof label, "Browse %s##setup", p.noun);
        std::snprintf(title, sizeof title, psx ? "Select %s (.cue/.bin/.car/.chd)" : "Select %s", p.noun);
        ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(12.0f, 6.0f));
        if (probed_button(label, ImVec2(128.0f, 32.0f))) {
            const LauncherSystemProfile *pr = m->profile;
            // A profile without patterns gets a count of 0, and then both the patterns and their
            // description are passed as null so that the two agree.
            const int count = pr->file_patterns ? pr->file_pattern_count : 0;
            request_rom_picker(m, title, count > 0 ? pr->file_patterns : nullptr, count,
                               count > 0 ? pr->file_type_text : nullptr, true);
        }
        ImGui::PopStyleVar();
        if (host_checked) draw_verdict_block(m, p.th, ImGui::GetContentRegionAvail().x);
        // Warns when a track image was picked where a .cue would describe the whole disc. It is
        // advice and blocks nothing. Since the comparison covers everything after the last dot, a
        // dot in a folder name such as "a.bin/disc" doesn't match.
        if (psx && m->rom_selected) {
            const char *dot = std::strrchr(m->rom_path, '.');
            if (dot && (lps_streq_ci(dot, ".bin") || lps_streq_ci(dot, ".img"))) {
                std::snprintf(buf, sizeof buf,
                              "You picked a track image (%s). Prefer the matching .cue in the same folder so "
                              "multitrack discs are handled correctly.",
                              dot);
                coloured(theme_role::warning(p.th), buf);
                lf_probe_last_item("##setup_track_warning", buf);
            }
        }
    }
    // True tells the caller that the pop-up is still open and the footer may follow. False comes
    // only from the hand-over to the progress dialog.
    if (!can_prepare) return true;
    const LauncherGameInfoView &g = m->game;
    gap(12.0f);
    const char *n2 = p.bios_choice ? "3" : "2";
    // A label, hint or button text supplied by the game takes precedence; the built-in wording is
    // used when it is null or empty.
    if (g.disc_prepare_label && *g.disc_prepare_label)
        std::snprintf(buf, sizeof buf, "%s. %s", n2, g.disc_prepare_label);
    else
        std::snprintf(buf, sizeof buf, psx ? "%s. Generate from disc" : "%s. Convert raw dump (optional)",
                      n2);
    ImGui::TextUnformatted(buf);
    coloured(
        p.th.text_dim,
        (g.disc_prepare_hint && *g.disc_prepare_hint) ? g.disc_prepare_hint
        : psx
            ? "Uses the selected disc image (.cue + track .bin files, or a single-file .bin/.car) with the "
              "local SDK, then verifies digests against the game identity. Always point Generate at the .cue "
              "when one exists."
            : "If your disc image is a raw dump that this game cannot boot directly, convert it here. Output "
              "is written next to the game.");
    // The first text that applies is used: the game's own label, then the rebuild wording if the
    // game both builds after generating and has a rebuild step, then the PlayStation wording, and
    // finally the raw dump wording.
    const char *button = (g.generate_label && *g.generate_label) ? g.generate_label
                         : (g.build_after_generate && g.rebuild) ? "Generate & rebuild\xE2\x80\xA6"
                         : psx                                   ? "Prepare disc\xE2\x80\xA6"
                                                                 : "Convert raw dump\xE2\x80\xA6";
    // Two ways to start the job. With a regenerate step it uses the file already selected, so the
    // button waits for one. Without it, the button stays enabled and opens a picker for the dump
    // to convert.
    const bool from_selected = g.regenerate != nullptr;
    const bool have = m->rom_selected && std::strcmp(m->rom_size_text, "--") != 0;
    if (probed_button(button, ImVec2(240.0f, 32.0f), !from_selected || have)) {
        if (from_selected) {
            launcher_model_start_prepare_disc(m, m->rom_path);
        } else {
            PickRequest r;
            r.title = psx ? "Select disc (.cue/.bin/.car)" : "Select raw disc dump to convert";
            if (psx)
                r.patterns = {"*.cue", "*.bin", "*.car"};
            else
                r.patterns = {"*.cue", "*.iso", "*.bin", "*.img", "*.car", "*.chd", "*.*"};
            r.description = psx ? "PlayStation disc (.cue/.bin/.car)" : "Disc dump";
            r.embedded = true;
            // Here the job starts from the callback once a file is picked, and a null path starts
            // nothing. If the job isn't running by the check below, the modal's own test at the
            // start of a later frame brings up the progress dialog.
            r.on_done = [m](const char *path) {
                if (path) launcher_model_start_prepare_disc(m, path);
            };
            ui_pick(m, std::move(r));
        }
        if (hand_to_progress(p)) return false;
    }
    // This still refers to the prepare button, as nothing has been drawn since. Keep the two
    // together, or the tip will attach to another item.
    if (from_selected && !have) {
        std::snprintf(buf, sizeof buf, "Select a verified %s first", p.noun);
        tip_when_hovered(buf);
    }
    return true;
}

// Shows messages and the buttons that leave the page. There are three outcomes: a rebuild for the
// chosen BIOS, an automatic finish for games that must be built, or a button the player presses to
// finish.
void footer(const Page &p, bool confirm_only, bool needs_rebuild, bool can_prepare) {
    LauncherModel *m = p.m;
    if (m->status_text[0]) gap(8.0f), coloured(theme_role::success(p.th), m->status_text);
    if (m->error_text[0]) gap(6.0f), coloured(theme_role::warning(p.th), m->error_text);
    gap(14.0f);
    if (m->game.toolchain_step_offered) {
        if (probed_button("Back", ImVec2(100.0f, 34.0f))) {
            // Clearing the done flag makes the modal draw the build-tools page again on the next
            // frame. Clearing the kept flag lets an update that was skipped be offered once more.
            m->toolchain_step_done = 0;
            m->toolchain_update_kept = 0;
            m->status_text[0] = m->error_text[0] = 0;
        }
        ImGui::SameLine();
    }
    // When preparing is possible, game_file_section already has a button for it, so the separate
    // rebuild buttons appear only without that section.
    if (needs_rebuild && !can_prepare) {
        const bool prep = launcher_model_bios_prepare_available(m) != 0;
        // A null blocker means the rebuild can start. Otherwise its text serves both to disable
        // the button and to explain why in the tip.
        const char *blocker = launcher_model_setup_bios_regen_blocker(m);
        if (probed_button(prep ? launcher_model_bios_prepare_button(m) : "Generate & rebuild",
                          ImVec2(220.0f, 34.0f), blocker == nullptr))
            launcher_model_setup_start_bios_regen(m);
        if (blocker) tip_when_hovered(blocker);
        ImGui::SameLine();
        if (probed_button("Use OpenBIOS", ImVec2(130.0f, 34.0f))) launcher_model_request_bios_path(m, "");
        tip_when_hovered("Play now with the bundled OpenBIOS (no rebuild).");
    } else {
        const bool can_finish = launcher_model_can_finish_setup(m) != 0;
        if (m->game.build_required) {
            // A game that must be built has no button to continue: set-up finishes by itself in
            // the first frame where the model allows it. The test on exit code 3 keeps that from
            // being repeated on later frames once the code is set.
            if (can_finish && m->exit_code != 3) {
                launcher_model_finish_setup(m);
                ImGui::CloseCurrentPopup();
            }
        } else {
            char label[96];
            if (confirm_only)
                std::snprintf(label, sizeof label, p.bios_choice ? "Confirm BIOS and %s" : "Confirm %s",
                              p.noun);
            else
                std::snprintf(label, sizeof label, "Continue to launcher");
            if (probed_button(label, ImVec2(220.0f, 34.0f), can_finish)) {
                launcher_model_finish_setup(m);
                ImGui::CloseCurrentPopup();
            }
            // Finds the first unmet condition to explain the disabled button, starting with the
            // file, since the later checks mean little without one. If none of the known reasons
            // applies, the pointer stays null and no tip is shown.
            if (!can_finish) {
                char why[96];
                const char *reason = nullptr;
                if (!m->rom_selected) {
                    std::snprintf(why, sizeof why, "Select a %s first", p.noun);
                    reason = why;
                } else if (m->job_running) {
                    reason = "Wait for the current job to finish";
                } else if (p.bios_choice && m->bios_needs_rebuild) {
                    reason = launcher_model_bios_prepare_available(m)
                                 ? "Prepare this BIOS first, or switch to OpenBIOS"
                                 : "Generate & rebuild with this BIOS first, or switch to OpenBIOS";
                } else if (p.bios_choice && !m->bios_ok) {
                    reason = "BIOS check required";
                } else if (m->game.netplay_offered && m->profile->disc_based &&
                           !launcher_model_netplay_disc_ok(m)) {
                    reason = "Disc mount / track layout not accepted";
                }
                tip_when_hovered(reason);
            }
        }
    }
    ImGui::SameLine();
    quit_button(m);
}

} // namespace

// Shows the full address on hover, so the player can see where the link leads before clicking.
void setup_url_link(const char *label, const char *url) {
    ui_link(label, url);
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", url);
}

// Lists the discs of a multi-disc game, each with its own Browse button, plus a button that looks
// for the rest. The count line turns to the success colour only when all discs are located.
void draw_setup_disc_frame(LauncherModel *m, const LauncherTheme &th) {
    const int n = launcher_model_disc_count(m), r = launcher_model_discs_ready_count(m);
    char buf[256];
    std::snprintf(buf, sizeof buf, "%d of %d located", r, n);
    coloured(r == n ? theme_role::success(th) : theme_role::warning(th), buf, false);
    lf_probe_last_item("##setup_discs_count", buf);
    ImGui::SameLine();
    coloured(th.text_dim, "- all discs are required.", false);
    ImGui::SameLine();
    coloured(th.text_dim, "(?)", false);
    if (ImGui::IsItemHovered()) {
        ImGui::BeginTooltip();
        ImGui::PushTextWrapPos(ImGui::GetFontSize() * 32.0f);
        ImGui::TextUnformatted("velkaroth games need a .cue + .bin dump of the disc, a .chd compressed dump, "
                               "or an official re-release "
                               "image in the .car format. A single-track .bin or .iso cannot be converted to "
                               "multitrack. Redump-style "
                               "dumps are the usual source; you can make your own from your disc with the "
                               "redumper tool. Always point "
                               "Generate at the .cue when one exists.");
        ImGui::PopTextWrapPos();
        ImGui::EndTooltip();
    }
    const ImGuiStyle &st = ImGui::GetStyle();
    // The frame has no scrollbar, so its height must fit all rows: n rows with spacing plus
    // padding above and below. Four rows of 28 and a padding of 8 give 128.
    const float h = float(n) * ImGui::GetFrameHeightWithSpacing() + 2.0f * st.WindowPadding.y;
    ImGui::BeginChild("##setup_discs", ImVec2(0, h), true, ImGuiWindowFlags_NoScrollbar);
    for (int i = 0; i < n; ++i) {
        ImGui::PushID(i);
        ImGui::AlignTextToFramePadding();
        ImGui::TextUnformatted(launcher_model_disc_label(m, i));
        ImGui::SameLine(72.0f);
        // Keeps 100 pixels free at the right for the Browse button, which takes 88 of them.
        const float room = ImGui::GetContentRegionAvail().x - 100.0f;
        char shown[260];
        // A row shows one of three things: the located path, the file name to look for, or a plain
        // note that nothing is selected. Hovering the first two gives the text at full length.
        if (launcher_model_disc_ready(m, i)) {
            const char *path = launcher_model_disc_path(m, i);
            ImGui::TextUnformatted(elide_left(path, room, shown, sizeof shown));
            if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", path);
        } else if (const char *s = launcher_model_disc_suggested_name(m, i); s && *s) {
            coloured(th.text_dim, elide_left(s, room, shown, sizeof shown), false);
            if (ImGui::IsItemHovered()) ImGui::SetTooltip("Look for a file named:\n%s", s);
        } else {
            coloured(th.text_dim, "(not selected)", false);
        }
        ImGui::SameLine();
        const float left = ImGui::GetContentRegionAvail().x;
        // Moves the button to the right edge so the buttons line up in a column. With too little
        // room it stays directly after the text.
        if (left > 88.0f) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + left - 88.0f);
        if (ImGui::Button("Browse", ImVec2(88.0f, 0))) {
            // The count text in this buffer has been drawn and reported by now, so the buffer can
            // be reused for the dialog title.
            std::snprintf(buf, sizeof buf, "Select %s (.cue/.bin/.car/.chd)",
                          launcher_model_disc_label(m, i));
            request_disc_slot_picker(m, i, buf, kDiscPatterns, kDiscPatternCount,
                                     "Disc image (.cue .bin .img .iso .car .chd)", true);
        }
        ImGui::PopID();
    }
    ImGui::EndChild();
    // The search needs at least one located disc to start from and at least one still to find.
    // With two of four located it is enabled; with none or all four it isn't.
    const bool enabled = r > 0 && r < n;
    if (probed_button("Find other discs", ImVec2(150.0f, 28.0f), enabled)) {
        // The result goes into the model's status text, which the footer draws later in the same
        // frame.
        const int found = launcher_model_autofill_sibling_discs(m);
        if (found > 0)
            std::snprintf(m->status_text, sizeof m->status_text, "Located %d more disc image(s).", found);
        else
            std::snprintf(m->status_text, sizeof m->status_text,
                          "No sibling disc images found next to the one you picked -- browse for them.");
    }
    if (r == 0) tip_when_hovered("Pick one disc first, then this looks for the rest.");
}

// Entry point for the wizard, called while drawing a frame. It polls the job, then shows the
// progress dialog, the embedded file browser, or one of the two pages. A running job is enough to
// enter even when the wizard itself isn't marked as shown.
void draw_setup_wizard_modal(LauncherModel *m, const LauncherTheme &th) {
    if (!m || !m->setup_active || !(m->wizard_shown || m->job_running)) return;
    // Polling comes before the test below, so a job that has just ended is noticed at once and
    // this frame goes back to the wizard page.
    launcher_model_poll_prepare_disc(m);
    if (m->job_running) {
        draw_setup_progress_modal(m, th);
        return;
    }
    const char *id = "First-run setup";
    if (!ImGui::IsPopupOpen(id)) ImGui::OpenPopup(id);
    const ImGuiViewport *vp = ImGui::GetMainViewport();
    const bool browsing = g_picker.open && g_picker.embedded;
    // The pivot of 0.5 puts the window's middle at the viewport's centre. The position is set on
    // each frame, so the window stays centred as its height changes between pages.
    ImGui::SetNextWindowPos(vp->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    // Height 0 lets the window fit its content, up to the limit below: 92% of the work area, or
    // 920 pixels out of 1000.
    ImGui::SetNextWindowSize(ImVec2(browsing ? 720.0f : 640.0f, 0.0f), ImGuiCond_Always);
    ImGui::SetNextWindowSizeConstraints(ImVec2(520.0f, 0.0f), ImVec2(FLT_MAX, vp->WorkSize.y * 0.92f));
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoMove | ImGuiWindowFlags_AlwaysAutoResize;
    // EndPopup may be called only after BeginPopupModal has returned true, so this exit must skip
    // it.
    if (!ImGui::BeginPopupModal(id, nullptr, flags)) return;
    lf_probe_last_item("##setup_wizard", id);
    // The browser replaces the page inside the same pop-up, and the page comes back when the
    // picker closes. No page state is lost, since the choices live in the model.
    if (browsing) {
        draw_builtin_rom_picker_contents(m, false);
        ImGui::EndPopup();
        return;
    }
    // Null or empty names get fallback words here, so the page functions can put title and noun
    // into their texts without checking.
    Page p{m,
           th,
           (m->title && *m->title) ? m->title : "this game",
           (m->media_noun && *m->media_noun) ? m->media_noun : "ROM",
           family_of(m->game.platform_name ? m->game.platform_name : m->profile->display_name),
           m->game.bios_applies != 0};
    // This push needs exactly one matching pop on each way out. The branches below pop it
    // themselves, except where a page returned false, because hand_to_progress has then already
    // popped it and ended the pop-up.
    ImGui::PushTextWrapPos(0.0f);
    if (m->game.toolchain_step_offered && !m->toolchain_step_done) {
        if (!build_tools_page(p)) return;
        ImGui::PopTextWrapPos();
    } else {
        // These answers are taken once before anything is drawn, so heading, file section and
        // footer agree within the frame even if a button changes the model halfway through.
        const bool confirm_only = launcher_model_setup_media_confirm_only(m) != 0;
        const bool needs_rebuild = launcher_model_setup_needs_bios_regen(m) != 0;
        // Preparing needs a game that provides one of the two steps, and it is left out when the
        // files merely have to be confirmed for a finished build.
        const bool can_prepare = !confirm_only && (m->game.regenerate || m->game.disc_prepare);
        heading(p, confirm_only, needs_rebuild);
        if (p.bios_choice) bios_section(p);
        if (!game_file_section(p, can_prepare)) return;
        footer(p, confirm_only, needs_rebuild, can_prepare);
        ImGui::PopTextWrapPos();
    }
    ImGui::EndPopup();
    // A page may have closed the pop-up while the model still wants the wizard, for example when
    // finishing didn't end it. It is then opened again at the same ID level, after EndPopup.
    if (m->wizard_shown && !ImGui::IsPopupOpen(id)) ImGui::OpenPopup(id);
}
