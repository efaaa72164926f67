// The game panel: the cover, the disc verdict or the ROM headline, the file table, the browse
// buttons with the built-in browser behind them, and the notices under them.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "frame/frame.h"
#include "launcher_platform.h"
#include "panels.h"

namespace {

// Both a null and an empty noun give "ROM", so callers can print the result without a check.
const char *noun_of(const LauncherModel *m) {
    return (m->media_noun && *m->media_noun) ? m->media_noun : "ROM";
}

// The override patterns of the game when it has some, else the profile's.
void file_patterns(const LauncherModel *m, const char *const **pats, int *count, const char **desc) {
    *pats = m->profile->file_patterns;
    *count = (*pats && m->profile->file_pattern_count > 0) ? m->profile->file_pattern_count : 0;
    *desc = *count ? m->profile->file_type_text : nullptr;
    // The three outputs agree: either a list with a positive count, or null, 0 and null. The
    // description is dropped together with the list it describes.
    if (!*count) *pats = nullptr;
}

void dim_text(const LauncherTheme &th, const char *text) {
    ImGui::PushStyleColor(ImGuiCol_Text, im_colour(th.text_dim));
    ImGui::TextUnformatted(text);
    ImGui::PopStyleColor();
}

// A wrap position of 0 wraps at the right edge of the content region, so the caller passes no
// width.
void wrapped_in(const LauncherColor &c, const char *text) {
    ImGui::PushStyleColor(ImGuiCol_Text, im_colour(c));
    ImGui::PushTextWrapPos(0.0f);
    ImGui::TextUnformatted(text);
    ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
}

bool load_texture(LauncherTexture *t, const char *path) {
    *t = LauncherTexture{};
    // Success is judged by the texture id alone. The reset above makes sure that an id left from
    // an earlier load cannot pass for a new one.
    launcher_texture_load(t, path);
    return t->tex != 0;
}

// The cover gallery of the disc profile, keyed by the selected disc's serial.
void draw_artwork_gallery(LauncherModel *m, float width, float cover_h) {
    ArtworkGallery &g = g_artwork;
    // The folder scan and the image loads run only on a frame where the serial differs from the
    // stored key. Other frames reuse the textures. The key is stored even when nothing was found,
    // so an empty folder is not scanned again on each frame.
    if (g.key != m->disc.serial) {
        g.clear();
        g.key = m->disc.serial;
        const std::string root = launcher_artwork::root(asset("")).string();
        g.images = launcher_artwork::scan(root, g.key);
        std::vector<std::string> paths;
        for (const auto &p : g.images)
            paths.push_back(p.string());
        g.textures = gallery_load_textures(paths, load_texture, launcher_texture_free);
    }
    const size_t n = g.textures.size();
    // The placeholder needs both sources to be empty. With no gallery images but a box art
    // texture, the code goes on and shows the box art.
    if (n == 0 && !g_boxart.tex) {
        hero_boxart_centered(LauncherTexture{}, cover_h, width);
        ImGui::TextDisabled("%s", T("No readable cover images in this folder."));
        ImGui::Dummy(ImVec2(0, 10.0f));
        return;
    }
    // The index can outlive the set it was chosen in. It goes back to the first cover before it is
    // used as a subscript.
    if (g.index >= n) g.index = 0;
    // This reference is taken before the arrows are handled, so a click on an arrow changes the
    // picture on the next frame, while the counter below already shows the new number.
    const LauncherTexture &shown = n ? g.textures[g.index] : g_boxart;
    const float fh = ImGui::GetFrameHeight();
    // Room for an arrow on each side, only when there is something to step through. With a frame
    // height of 20 the inset is 24, and a width of 300 leaves 252 for the cover.
    const float inset = n >= 2 ? fh + 4.0f : 0.0f;
    const ImVec2 start = ImGui::GetCursorPos();
    ImGui::SetCursorPosX(start.x + inset);
    if (artwork_thumbnail(shown, std::max(width - 2.0f * inset, 1.0f), cover_h, "##enlarge_cover")) {
        g.enlarged = true;
        ImGui::OpenPopup("Cover gallery");
    }
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", T("Click to enlarge"));
    // The arrows are placed beside the cover with absolute positions. The saved cursor is restored
    // after them so that the counter lands under the cover.
    const ImVec2 after = ImGui::GetCursorPos();
    if (n >= 2) {
        ImGui::SetCursorPos(ImVec2(start.x, start.y + cover_h * 0.5f - fh * 0.5f));
        // n is added before the subtraction because the index is unsigned. With three covers,
        // index 0 gives (3 + 0 - 1) % 3 = 2, the last one.
        if (ImGui::ArrowButton("##cover_previous", ImGuiDir_Left)) g.index = (n + g.index - 1) % n;
        ImGui::SetCursorPos(ImVec2(start.x + width - fh, start.y + cover_h * 0.5f - fh * 0.5f));
        if (ImGui::ArrowButton("##cover_next", ImGuiDir_Right)) g.index = (g.index + 1) % n;
        ImGui::SetCursorPos(after);
        char count[32];
        std::snprintf(count, sizeof count, "%u / %u", unsigned(g.index + 1), unsigned(n));
        ImGui::TextDisabled("%s", count);
        lf_probe_last_item("##cover_count", count);
    }
    if (g.enlarged) {
        const ImVec2 ds = ImGui::GetIO().DisplaySize;
        ImGui::SetNextWindowSize(ImVec2(ds.x * 0.8f, ds.y * 0.85f), ImGuiCond_Appearing);
        // ImGui clears the flag through this pointer when the window's own close box is used. The
        // Close button has to clear it by hand and close the popup as well.
        if (ImGui::BeginPopupModal("Cover gallery", &g.enlarged, ImGuiWindowFlags_NoSavedSettings)) {
            const ImVec2 av = ImGui::GetContentRegionAvail();
            // Two rows of frame height stay free for the Close button. The floor of 1 keeps the
            // height positive in a very small window.
            artwork_thumbnail(shown, av.x, std::max(av.y - 2.0f * ImGui::GetFrameHeightWithSpacing(), 1.0f),
                              "##large_cover");
            if (ImGui::Button(T("Close"))) {
                g.enlarged = false;
                ImGui::CloseCurrentPopup();
            }
            ImGui::EndPopup();
        }
    }
    ImGui::Dummy(ImVec2(0, 10.0f));
}

} // namespace

// The budget counts pixels, not bytes or files. Two covers of 4000 x 4000 make 32,000,000 and fit.
// A 1000 x 1000 one brings the total to 33,000,000 and fits too, and a second such one would reach
// 34,000,000 and is released. The caller owns the returned textures.
std::vector<LauncherTexture> gallery_load_textures(const std::vector<std::string> &paths, GalleryLoadFn load,
                                                   GalleryFreeFn release) {
    constexpr uint64_t kBudget = 33554432;
    std::vector<LauncherTexture> out;
    uint64_t total = 0;
    for (const std::string &p : paths) {
        LauncherTexture t{};
        if (!load(&t, p.c_str())) continue;
        // Both sides are widened before they are multiplied, so large dimensions cannot overflow
        // an int.
        const uint64_t px = uint64_t(t.width) * uint64_t(t.height);
        if (total + px > kBudget) {
            release(&t);
            continue;
        }
        total += px;
        out.push_back(t);
    }
    return out;
}

// The verdict counts only while a file is selected. Values 1 to 3 choose text, icon and colour
// together; any other value reads as not recognized and keeps the icon of the empty state.
void draw_verdict_block(LauncherModel *m, const LauncherTheme &th, float width) {
    static const LauncherColor kRed{0.945f, 0.322f, 0.322f, 1.0f};
    const bool has_file = m->rom_selected;
    const char *text = T("No disc selected");
    const LauncherTexture *icon = &g_verdict_none;
    LauncherColor colour = th.text_dim;
    if (has_file) {
        switch (m->disc.verdict) {
        case 1:
            text = T("Disc verified"), icon = &g_verdict_ok, colour = theme_role::success(th);
            break;
        case 2:
            text = T("Disc verified (warnings)"), icon = &g_verdict_warn, colour = theme_role::warning(th);
            break;
        case 3:
            text = T("Disc verification failed"), icon = &g_verdict_bad, colour = kRed;
            break;
        default:
            text = T("Disc not recognized"), colour = theme_role::warning(th);
            break;
        }
    }
    const float ih = ImGui::GetTextLineHeight() * 1.35f;
    // The icon keeps its aspect ratio at the fixed height. Without a texture, or with a height of
    // 0 that would divide by zero, a square is reserved instead.
    const float iw = (icon->tex && icon->height > 0) ? ih * float(icon->width) / float(icon->height) : ih;
    const float tw = ImGui::CalcTextSize(text).x;
    // Centres the icon, the gap of 6 and the text as one group. For a width of 300, a text of 120
    // and an icon of 20 the shift is (300 - 146) / 2 = 77. A group wider than the panel gives a
    // negative shift and starts at the left edge.
    const float shift = (width - (tw + 6.0f + iw)) * 0.5f;
    if (shift > 0) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + shift);
    const ImVec2 at = ImGui::GetCursorScreenPos();
    if (icon->tex) {
        ImGui::GetWindowDrawList()->AddImage(ImTextureID(intptr_t(icon->tex)), at,
                                             ImVec2(at.x + iw, at.y + ih));
        // AddImage only paints and does not move the layout. The dummy takes up the same space, so
        // that SameLine puts the text beside the picture.
        ImGui::Dummy(ImVec2(iw, ih));
    } else if (has_file) {
        // The fallback mark takes a plain yes or no, so a pass with warnings is handed over as no.
        // The text and its colour still tell the two apart.
        state_mark(m->disc.verdict == 1, th);
    } else {
        ImGui::Dummy(ImVec2(iw, ih));
    }
    ImGui::SameLine(0.0f, 6.0f);
    ImGui::PushStyleColor(ImGuiCol_Text, im_colour(colour));
    ImGui::TextUnformatted(text);
    ImGui::PopStyleColor();
    lf_probe_last_item("##verdict", text);
    ImGui::Dummy(ImVec2(0, 8.0f));

    // The choice of disc is offered only for a set of two or more, and not once the image is
    // locked.
    if (!m->rom_image_locked && launcher_model_disc_count(m) >= 2) {
        dim_text(th, T("Disc Selection"));
        ImGui::Dummy(ImVec2(0, 4.0f));
        ImGui::SetNextItemWidth(width);
        const int sel = launcher_model_disc_selected(m);
        // A negative selection means that no disc is chosen. The preview is then empty and no
        // label is looked up.
        if (ImGui::BeginCombo("##disc_selection", sel >= 0 ? launcher_model_disc_label(m, sel) : "")) {
            for (int i = 0; i < launcher_model_disc_count(m); ++i) {
                // The loop index goes into the ID, so two discs with the same label remain
                // separate entries.
                ImGui::PushID(i);
                if (ImGui::Selectable(launcher_model_disc_label(m, i), i == sel))
                    launcher_model_select_disc(m, i);
                if (i == sel) ImGui::SetItemDefaultFocus();
                ImGui::PopID();
            }
            ImGui::EndCombo();
        }
        ImGui::Dummy(ImVec2(0, 10.0f));
    }
    // The key column is measured from the translated text, so a longer translation widens it. It
    // never gets narrower than 96.
    const float key_w = std::fmax(ImGui::CalcTextSize(T("ISO header")).x + 18.0f, 96.0f);
    if (ImGui::BeginTable("verdict_checklist", 3, ImGuiTableFlags_SizingStretchProp)) {
        ImGui::TableSetupColumn("k", ImGuiTableColumnFlags_WidthFixed, key_w);
        ImGui::TableSetupColumn("v", ImGuiTableColumnFlags_WidthStretch);
        ImGui::TableSetupColumn("m", ImGuiTableColumnFlags_WidthFixed, 28.0f);
        const MorvekLauncherCDiscVerify &d = m->disc;
        // Without a file the rows stay in place with placeholders, so the table keeps its three
        // rows when a disc is picked.
        if (has_file) {
            kv_row("Serial", d.serial[0] ? d.serial : "\xE2\x80\x94", th, true, d.serial[0] != 0);
            kv_row("Region", d.region[0] ? d.region : "\xE2\x80\x94", th, true, d.region[0] != 0);
            kv_row("ISO header", d.iso ? "OK" : "Mismatch", th, true, d.iso != 0);
        } else {
            kv_row("Serial", "\xE2\x80\x94", th, false, false);
            kv_row("Region", "\xE2\x80\x94", th, false, false);
            kv_row("ISO header", "\xE2\x80\x94", th, false, false);
        }
        ImGui::EndTable();
    }
}

void panel_game_draw(LauncherModel *m, const LauncherTheme *theme) {
    const LauncherTheme &th = *theme;
    const ImGuiWindowFlags flags = g_game_fill_h ? 0 : ImGuiWindowFlags_AlwaysAutoResize;
    if (!ImGui::BeginChild("game", ImVec2(0, 0), true, flags | (g_game_fill_h ? 0 : ImGuiWindowFlags_None))) {
        // ImGui wants EndChild even when BeginChild returns false.
        ImGui::EndChild();
        return;
    }
    const float width = ImGui::GetContentRegionAvail().x;
    const bool disc = m->profile->disc_based != 0;
    const char *noun = noun_of(m);
    const bool note = g_native_picker_failed || !launcher_native_file_picker_available();

    // The budget estimates the height of everything except the cover, which gets what is left.
    // Disc mode with two discs and the picker note needs 372 + 62 + 84 = 518. With 800 visible and
    // a padding of 8 the cover gets 800 - 16 - 518 = 266. A new block in this panel needs its
    // share here, or it pushes the rest down.
    float budget = disc ? 372.0f : 198.0f;
    if (launcher_model_disc_count(m) > 1) budget += 62.0f;
    if (m->game.sram_path) budget += 96.0f;
    if (m->game.password_text_path || m->game.password_save_path) budget += 96.0f;
    if (launcher_model_bios_missing(m)) budget += 110.0f;
    if (note) budget += 84.0f;
    // The note is measured wrapped at the panel width, so each extra line of text takes height
    // from the cover.
    if (!disc && m->rom_note[0]) budget += ImGui::CalcTextSize(m->rom_note, nullptr, false, width).y + 40.0f;
    if (m->status_text[0])
        budget +=
            ImGui::CalcTextSize(m->status_text, nullptr, false, width).y + ImGui::GetStyle().ItemSpacing.y;
    float cover = std::fmin(g_game_visible_h - 2.0f * ImGui::GetStyle().WindowPadding.y - budget, 368.0f);
    // Under 96 the cover is dropped altogether, not drawn tiny. The negated comparison also turns
    // a NaN into 0.
    if (!(cover >= 96.0f)) cover = 0.0f;
    if (cover > 0.0f && disc) {
        draw_artwork_gallery(m, width, cover);
    } else if (cover > 0.0f) {
        hero_boxart_centered(g_boxart, cover, width);
        ImGui::Dummy(ImVec2(0, 10.0f));
    }

    if (disc) {
        draw_verdict_block(m, th, width);
    } else {
        char headline[64] = {};
        launcher_model_rom_headline(m, headline, sizeof headline);
        const bool ok = launcher_model_rom_verified(m) != 0;
        // The row is the mark, taken as one line height wide, the gap of 6 and the headline. It is
        // centred only when it is narrower than the panel.
        const float row = ImGui::CalcTextSize(headline).x + ImGui::GetTextLineHeight() + 6.0f;
        if (width > row) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (width - row) * 0.5f);
        state_mark(ok, th);
        ImGui::SameLine(0.0f, 6.0f);
        ImGui::PushStyleColor(ImGuiCol_Text,
                              im_colour(ok ? theme_role::success(th) : theme_role::warning(th)));
        ImGui::TextUnformatted(headline);
        ImGui::PopStyleColor();
        lf_probe_last_item("##rom_headline", headline);
        if (m->rom_note[0]) {
            ImGui::Dummy(ImVec2(0, 4.0f));
            ImGui::PushStyleColor(ImGuiCol_Text, im_colour(th.text_dim));
            // The wrap position is local to the window, not a width, so the cursor's x is added to
            // it.
            ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width);
            ImGui::TextUnformatted(m->rom_note);
            ImGui::PopTextWrapPos();
            ImGui::PopStyleColor();
            if (ImGui::SmallButton(T("Copy details"))) {
                char report[2048] = {};
                launcher_model_rom_report(m, report, sizeof report);
                ImGui::SetClipboardText(report); // the window back end hands it to the desktop
            }
            if (ImGui::IsItemHovered())
                ImGui::SetTooltip("%s", T("Copy this file's checksums and the required ROM"));
        }
    }
    ImGui::Dummy(ImVec2(0, 10.0f));
    if (ImGui::BeginTable("meta", 2, ImGuiTableFlags_SizingStretchProp)) {
        ImGui::TableSetupColumn("k", ImGuiTableColumnFlags_WidthFixed, 76.0f);
        ImGui::TableSetupColumn("v", ImGuiTableColumnFlags_WidthStretch);
        // A disc profile shows its region in the verdict checklist, so this row is for the other
        // profiles.
        if (!disc && m->region && *m->region) {
            ImGui::TableNextRow();
            ImGui::TableSetColumnIndex(0);
            dim_text(th, T("Region"));
            ImGui::TableSetColumnIndex(1);
            ImGui::TextUnformatted(m->region);
            lf_probe_last_item("##meta_region", m->region);
        }
        ImGui::TableNextRow();
        ImGui::TableSetColumnIndex(0);
        dim_text(th, T("File"));
        ImGui::TableSetColumnIndex(1);
        // The name is read only while a file is selected; otherwise the cell stays empty.
        ImGui::TextUnformatted(m->rom_selected ? m->rom_name : "");
        lf_probe_last_item("##game_file", m->rom_selected ? m->rom_name : "");
        ImGui::EndTable();
    }
    ImGui::Dummy(ImVec2(0, 12.0f));

    if (m->rom_image_locked) {
        ImGui::TextDisabled(
            "%s", T("This disc was chosen before the game started. To change it, quit and start again."));
    } else {
        const char *const *pats;
        int count;
        const char *desc;
        file_patterns(m, &pats, &count, &desc);
        const int sel = launcher_model_disc_selected(m);
        // Zero means an unnumbered label. With the noun "Disc", number 2 gives "Browse For Disc
        // 2", and a single disc gives "Browse For Disc".
        const int number = launcher_model_disc_count(m) > 1 ? launcher_model_disc_number(m, sel) : 0;
        char label[48], title[64];
        if (number >= 1) {
            std::snprintf(label, sizeof label, "%s %s %d", T("Browse For"), T(noun), number);
            std::snprintf(title, sizeof title, "Select %s %d", noun, number);
        } else {
            std::snprintf(label, sizeof label, "%s %s", T("Browse For"), T(noun));
            std::snprintf(title, sizeof title, "Select %s", noun);
        }
        if (ImGui::Button(label, ImVec2(width, 34.0f)))
            request_rom_picker(m, title, pats, count, desc, false);
        lf_probe_last_item("##browse_game", label);
        // The second button appears when a desktop dialog failed earlier or no dialog program is
        // available. It goes straight to the built-in browser and never tries the desktop dialog.
        if (note) {
            dim_text(th, g_native_picker_failed ? "The desktop file picker could not run."
                                                : "No desktop file picker (zenity/kdialog) found.");
            char builtin[64];
            std::snprintf(builtin, sizeof builtin, "%s %s (built-in)", T("Browse For"), T(noun));
            if (ImGui::Button(builtin, ImVec2(width, 28.0f))) {
                std::snprintf(title, sizeof title, "Select %s", noun);
                PickRequest r = rom_pick_request(m, title, pats, count, desc, false);
                // The completion runs on a later frame, so the model must outlive the open
                // browser. A null path means cancelled and keeps the current file.
                r.on_done = [m](const char *path) {
                    if (path) launcher_model_set_rom(m, path);
                };
                open_builtin_picker(m, std::move(r));
            }
            lf_probe_last_item("##browse_builtin", builtin);
        }
    }
    if (launcher_model_bios_missing(m)) {
        ImGui::Dummy(ImVec2(0, 10.0f));
        char need[192];
        std::snprintf(need, sizeof need, "%s %s", "BIOS", T("required"));
        wrapped_in(theme_role::warning(th), need);
        if (m->bios_status[0]) wrapped_in(th.text_dim, m->bios_status);
        wrapped_in(th.text_dim, T("Select it in Settings > System."));
    }
    if (m->status_text[0]) {
        wrapped_in(theme_role::warning(th), m->status_text);
        lf_probe_last_item("##game_status", m->status_text);
    }
    // These are the same three paths that reserve height in the budget above, so the two places
    // have to change together.
    if (m->game.sram_path || m->game.password_text_path || m->game.password_save_path) {
        ImGui::Dummy(ImVec2(0, 8.0f));
        ImGui::Separator();
        ImGui::Dummy(ImVec2(0, 6.0f));
        draw_save_row(m, th);
    }
    ImGui::EndChild();
    // The probe comes after EndChild because the child window itself is then the last item.
    lf_probe_last_item("game", "");
}
