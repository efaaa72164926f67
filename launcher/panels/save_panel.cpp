// The save panel: memory cards with their block bars, battery saves and passwords, and the
// controller pak cards.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "frame/frame.h"
#include "mods/mods_pages.h"
#include "panels.h"
#include "ui_compat.h"

namespace {

// Password edit mode outlives a frame, so it sits here with its buffer. Typing changes the buffer
// alone; the model sees the text when Save commits it, and Cancel simply leaves the mode.
bool s_pw_editing = false;
char s_pw_buf[128];

// Returns a pointer into the given string, so the result lives as long as the path does. Both
// separator kinds count: "a/b\c.mcd" gives "c.mcd", a bare name comes back whole, and a path
// ending in a separator gives an empty name. The path must not be null.
const char *file_part(const char *path) {
    const char *name = path;
    for (const char *p = path; *p; ++p)
        if (*p == '/' || *p == '\\') name = p + 1;
    return name;
}

// Tests by opening the file and seeking to its end, not by looking at its directory entry. A file
// of zero bytes passes, because position 0 meets the >= 0 check; a null or empty path fails early.
bool readable_file(const char *path) {
    if (!path || !*path) return false;
    std::FILE *f = std::fopen(path, "rb");
    if (!f) return false;
    const bool ok = std::fseek(f, 0, SEEK_END) == 0 && std::ftell(f) >= 0;
    std::fclose(f);
    return ok;
}

void muted(const LauncherTheme &th, const char *text) {
    ImGui::PushStyleColor(ImGuiCol_Text, im_colour(th.text_dim));
    ImGui::TextUnformatted(text);
    ImGui::PopStyleColor();
}

const std::vector<std::string> kCardPatterns = {"*.mcd", "*.mcr", "*.mc"};

// Draws one card slot: art on the left, switch, name and use count beside it, then the block bar
// and two buttons below. The index i starts at 0 and is pushed as an ID, because both slots use
// the same button labels. With tall set, the art and the spacer above the buttons grow to fill the
// height the parent gave.
void memcard_slot(LauncherModel *m, const LauncherTheme &th, int i, bool tall) {
    ImGui::PushID(i);
    const float inner = ImGui::GetContentRegionAvail().x;
    float art_h = 108.0f;
    // The factor 1.1081 is the height-to-width ratio of the fallback art, so the first term is the
    // height at which the art fills half the card's width. The other term leaves 110 pixels for
    // what lies below. With inner 280 and 300 pixels of height, min(155.1, 190) gives 155.1,
    // within the 92 to 200 limits.
    if (tall)
        art_h = std::clamp(std::min(inner * 0.5f * 1.1081082f, ImGui::GetContentRegionAvail().y - 110.0f),
                           92.0f, 200.0f);
    // Without a loaded texture, a blank item of the fallback ratio takes the art's place, so the
    // text column keeps a sensible position.
    const bool art = g_memcard.width > 0 && g_memcard.height > 0;
    const float art_w = art ? art_h * float(g_memcard.width) / float(g_memcard.height) : art_h * 0.902439f;
    const ImVec2 top = ImGui::GetCursorPos();
    if (art)
        ImGui::Image(ImTextureID(intptr_t(g_memcard.tex)), ImVec2(art_w, art_h));
    else
        ImGui::Dummy(ImVec2(art_w, art_h));
    // A negative setting means disabled; zero and above count as enabled.
    const bool enabled = m->settings.memcard_enabled[i] >= 0;
    const float tx = top.x + art_w + 14.0f;
    ImGui::SetCursorPos(ImVec2(tx, top.y));
    // The checkbox writes to this copy, whose new value is then dropped: the model does the
    // toggling, and the next frame reads the state back from it.
    bool on = enabled;
    if (ImGui::Checkbox(T("Enabled"), &on)) launcher_model_toggle_memcard(m, i);
    lf_probe_last_item(i ? "memcard_enabled1" : "memcard_enabled0", "");
    ImGui::SetCursorPos(ImVec2(tx, top.y + ImGui::GetFrameHeight() + 10.0f));
    char name[40];
    const char *path = m->settings.memcard_path[i];
    if (path[0])
        std::snprintf(name, sizeof name, "%s", file_part(path));
    else
        std::snprintf(name, sizeof name, "%s %d", T("Memory Card"), i + 1);
    ImGui::PushStyleColor(ImGuiCol_Text, im_colour(enabled ? th.accent : th.text_dim));
    ImGui::TextUnformatted(name);
    ImGui::PopStyleColor();
    lf_probe_last_item(i ? "memcard_name1" : "memcard_name0", name);
    // One bit stands for one of the 15 blocks, and the mask drops anything above bit 14. A value
    // of 0x0007 reads as "3 / 15" and lights the first three squares below.
    const unsigned mask = unsigned(launcher_model_memcard_blocks_used(m, i)) & 0x7FFFu;
    char used[16];
    std::snprintf(used, sizeof used, "%d / 15", __builtin_popcount(mask));
    // After an item the cursor has already moved down by the style's item spacing. Taking that off
    // again leaves a gap of exactly 6 pixels.
    ImGui::SetCursorPos(ImVec2(tx, ImGui::GetCursorPosY() + 6.0f - ImGui::GetStyle().ItemSpacing.y));
    muted(th, used);
    lf_probe_last_item(i ? "memcard_used1" : "memcard_used0", used);

    ImGui::SetCursorPos(ImVec2(top.x, top.y + art_h + 14.0f));
    // Fades the bar and both buttons of a disabled card. It changes only the look: the buttons
    // still work, so an image can be chosen while the slot is off.
    ImGui::PushStyleVar(ImGuiStyleVar_Alpha, ImGui::GetStyle().Alpha * (enabled ? 1.0f : 0.4f));
    // Read after the push, so it already holds the fade. Shapes sent straight to the draw list
    // don't pick up the style's alpha, which is why it is passed with their colours.
    const float alpha = ImGui::GetStyle().Alpha;
    // Fifteen squares have fourteen gaps of 4 pixels between them, which makes the 56. An inner
    // width of 280 gives squares of about 14.9; from 326 upwards they stay at 18.
    const float s = std::min((inner - 56.0f) / 15.0f, 18.0f);
    const ImVec2 o = ImGui::GetCursorScreenPos();
    ImDrawList *dl = ImGui::GetWindowDrawList();
    for (int k = 0; k < 15; ++k) {
        const ImVec2 a(o.x + float(k) * (s + 4.0f), o.y), b(a.x + s, a.y + s);
        dl->AddRectFilled(a, b, im_u32((mask >> k) & 1u ? th.accent : theme_role::frame_bg(th), alpha), 3.0f);
        dl->AddRect(a, b, im_u32(th.border, alpha), 3.0f, 0, 1.0f);
    }
    // Drawing through the draw list doesn't move the layout cursor, so this blank item claims the
    // bar's space. Without it the buttons would land on top of the squares.
    ImGui::Dummy(ImVec2(15.0f * s + 56.0f, s));
    // In a tall card the spacer takes the remaining height less the 32 pixels of the buttons,
    // which pushes them to the bottom edge, but it never shrinks below 16.
    ImGui::Dummy(ImVec2(0, tall ? std::max(ImGui::GetContentRegionAvail().y - 32.0f, 16.0f) : 16.0f));
    const float gap = theme_role::gap_small(th);
    const float bw = (inner - gap) / 2.0f;
    // The callback captures the model pointer and slot number by value, so it doesn't depend on
    // this function's locals. A null path leaves the slot as it was.
    if (ImGui::Button(T("Browse"), ImVec2(bw, 32.0f)))
        ui_pick_file(m, "Select memory card image", kCardPatterns, "PS1 memory card (.mcd .mcr .mc)",
                     [m, i](const char *p) {
                         if (p) launcher_model_set_memcard_path(m, i, p);
                     });
    lf_probe_last_item(i ? "memcard_browse1" : "memcard_browse0", "");
    ImGui::SameLine(0.0f, gap);
    if (ImGui::Button(T("New"), ImVec2(bw, 32.0f))) {
        PickRequest r;
        r.kind = 1;
        r.title = "Create new memory card";
        r.patterns = kCardPatterns;
        r.description = "PS1 memory card (.mcd)";
        r.on_done = [m, i](const char *p) {
            if (!p) return;
            // The card is created exclusively: an existing file is never replaced, and the refusal is said.
            if (launcher_model_new_memcard(m, i, p) != 0)
                std::snprintf(
                    m->status_text, sizeof m->status_text,
                    "Could not create a new memory card at %s: the file already exists or cannot be "
                    "written.",
                    p);
        };
        ui_pick(m, std::move(r));
    }
    lf_probe_last_item(i ? "memcard_new1" : "memcard_new0", "");
    ImGui::PopStyleVar();
    ImGui::PopID();
}

// The features the player marked for quick access, switched here without opening the mods page.
void quick_mods_card(LauncherModel *m) {
    eyebrow_tracked(T("Quick Mods"));
    lf_probe_last_item("quick_mods", T("Quick Mods"));
    // A provider may be absent or may lack some of its callbacks. In that case the card shows its
    // heading and nothing else.
    const MorvekLauncherCModProvider *p = modrec::provider(m);
    if (!p || !p->feature_count || !p->feature_get || !p->feature_enable) return;
    const int n = modrec::clamp_count(p->feature_count(p->context));
    static std::vector<ModFeatureListItem> items; // reused: a record is about 4.4 KB
    items.clear();
    // One scratch record is refilled on each pass and copied into the list only after the filters
    // accept it: readable, marked quick, and listed by the launcher.
    ModFeatureListItem item;
    for (int j = 0; j < n; ++j) {
        if (!modrec::get_feature(p, j, item.feature) || !item.feature.quick ||
            !launcher_mod_feature_listed(p, &item.feature))
            continue;
        // The provider's own index is kept because sorting changes the positions. The probe names
        // below use it, so they don't depend on the order shown.
        item.index = j;
        items.push_back(item);
    }
    // The stable sort leaves features that compare equal in the provider's order, so such rows
    // don't swap places between frames.
    std::stable_sort(items.begin(), items.end(), mod_feature_less);
    ImGui::BeginDisabled(!launcher_model_can_open_mods(m));
    ImGui::BeginChild("##quick_mod_list", ImVec2(0, 0));
    for (const ModFeatureListItem &it : items) {
        const MorvekLauncherCModFeature &f = it.feature;
        // Every checkbox here has the label "##enabled", so the ID stack must tell them apart.
        // Pushing the package first lets two packages use the same feature id.
        ImGui::PushID(f.package_id);
        ImGui::PushID(f.id);
        bool on = f.enabled != 0;
        bool changed = ImGui::Checkbox("##enabled", &on);
        bool hovered = ImGui::IsItemHovered();
        char probe_id[32];
        std::snprintf(probe_id, sizeof probe_id, "quick_mod_enable_%d", it.index);
        lf_probe_last_item(probe_id, on ? "on" : "off");
        ImGui::SameLine();
        ImGui::PushTextWrapPos(0.0f);
        ImGui::TextUnformatted(f.name);
        ImGui::PopTextWrapPos();
        std::snprintf(probe_id, sizeof probe_id, "quick_mod_%d", it.index);
        lf_probe_last_item(probe_id, f.name);
        hovered = hovered || ImGui::IsItemHovered();
        // A click on the name acts like a click on the box. The name is plain text with no state
        // of its own, so the flip of the value has to be made by hand.
        if (ImGui::IsItemClicked()) {
            on = !on;
            changed = true;
        }
        // The tip shows when either the box or the name is hovered. A feature's own diagnostic
        // comes first, then the general mods status; with neither, no tip appears.
        const char *tip = !hovered                              ? nullptr
                          : f.has_diagnostic && f.diagnostic[0] ? f.diagnostic
                          : m->mods_status[0]                   ? m->mods_status
                                                                : nullptr;
        if (tip) {
            ImGui::SetTooltip("%s", tip);
            lf_probe_last_item("quick_mod_tooltip", tip);
        }
        // The record passed is the copy held in the list, so this loop carries on over its own
        // snapshot after a change. The next frame asks the provider again.
        if (changed) change_mod_feature(m, f, on);
        ImGui::PopID();
        ImGui::PopID();
    }
    ImGui::EndChild();
    ImGui::EndDisabled();
}

} // namespace

// Solves k*300 + (k-1)*gap <= avail for k, hence the gap added to both sides of the division. With
// gap 12 and avail 620, 632/312 gives 2 per row at width 300. With avail 250 the card narrows to
// 250 and stands alone. The lower bound of 1 matters because the caller divides by per_row.
void save_card_layout(float avail, float gap, int cards, int *per_row, float *width) {
    const int n = int((avail + gap) / (gap + 300.0f));
    *width = ((n < 2 || cards == 1) && avail < 300.0f) ? avail : 300.0f;
    *per_row = std::min(cards, std::max(1, int((avail + gap) / (gap + *width))));
}

// Picks between two layouts. Battery saves and passwords go into a single framed child through
// draw_save_row; memory cards go into a wrapping grid of memcard_slot cards, with quick_mods_card
// as an optional last one.
void panel_save_draw(LauncherModel *m, const LauncherTheme *theme) {
    const LauncherTheme &th = *theme;
    // A nonzero profile flag decides outright. Otherwise a disc-based profile, or a game that
    // offers memory cards, gets kind 2, the card grid. Any other value leads to the battery row.
    const int kind = m->profile->save_panel_flags[0]                        ? m->profile->save_panel_flags[0]
                     : (m->profile->disc_based || m->game.memcards_offered) ? 2
                                                                            : 1;
    if (kind != 2) {
        if (ImGui::BeginChild("save", ImVec2(0, 0), true, ImGuiWindowFlags_AlwaysAutoResize)) {
            eyebrow_tracked(T("SAVES"));
            draw_save_row(m, th);
        }
        ImGui::EndChild();
        lf_probe_last_item("save", "");
        return;
    }
    // Only 1 and 2 are accepted as a slot count; any other value, including 0, falls back to 2.
    // That keeps the index passed to memcard_slot at 0 or 1.
    const int sc = m->profile->save_panel_flags[1];
    const int slots = (sc == 1 || sc == 2) ? sc : 2;
    const int cards = slots + (m->game.quick_controls ? 1 : 0);
    const float gap = theme_role::gap_small(th);
    int per_row;
    float cw;
    save_card_layout(ImGui::GetContentRegionAvail().x, gap, cards, &per_row, &cw);
    // The fill flag is a request for one frame. It is honoured only with more than 180 pixels of
    // height, holds the answer while the cards are drawn, and is cleared at the end, so whoever
    // wants tall cards must set it again before the next draw.
    const bool tall = g_save_fill_h && ImGui::GetContentRegionAvail().y > 180.0f;
    g_save_fill_h = tall;
    ImGui::BeginGroup();
    for (int i = 0; i < cards; ++i) {
        // Starts a row whenever the index is a multiple of per_row. With three cards and two per
        // row, card 1 stays beside card 0 and card 2 goes below a gap.
        if (i % per_row)
            ImGui::SameLine(0.0f, gap);
        else if (i > 0)
            ImGui::Dummy(ImVec2(0, gap));
        // The quick card takes the index right after the last slot, so it must not reach
        // memcard_slot.
        const bool quick = i == slots;
        char id[16];
        std::snprintf(id, sizeof id, "mcc%d", i);
        // A card is as tall as its content unless the dashboard gives the panel its height: a
        // child of height 0 would take the rest of the panel and push the next row out of sight.
        const unsigned fit = quick || tall ? UiChild_None : UiChild_AutoResizeY;
        ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
        // The quick card has a fixed height because its scrolling list fills whatever its parent
        // has left, and so gives an auto-sizing parent no content height to go by.
        ui_begin_child(id, ImVec2(cw, quick ? 250.0f : tall ? ImGui::GetContentRegionAvail().y : 0.0f), fit);
        // A child window takes its background colour when it begins. Popping here makes just the
        // outer child transparent and leaves the bordered inner one with the normal colour.
        ImGui::PopStyleColor();
        std::snprintf(id, sizeof id, "mcp%d", i);
        ui_begin_child(id, ImVec2(0, 0), UiChild_Border | fit,
                       tall && !quick ? (ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse)
                                      : 0);
        if (quick)
            quick_mods_card(m);
        else
            memcard_slot(m, th, i, tall);
        ui_end_child();
        ui_end_child();
        // The buffer was reused for the inner child's name, so the outer name is written again
        // before it is reported.
        std::snprintf(id, sizeof id, "mcc%d", i);
        lf_probe_last_item(id, quick ? "quick" : "");
    }
    ImGui::EndGroup();
    lf_probe_last_item("save", "");
    g_save_fill_h = false;
}

// Draws up to two lines: the password line when the game gives a text or save path for it, and the
// battery line when it gives an SRAM path. With none of these it draws nothing.
void draw_save_row(LauncherModel *m, const LauncherTheme &th) {
    const LauncherGameInfoView &g = m->game;
    const bool pw = g.password_text_path || g.password_save_path;
    const float gap = theme_role::gap_small(th);
    if (pw) {
        ImGui::AlignTextToFramePadding();
        muted(th, T("Password"));
        ImGui::SameLine(0.0f, theme_role::gap_large(th));
        if (s_pw_editing) {
            // Leaves room for two 84-pixel buttons and the gaps around them, yet keeps the field
            // at least 80 wide in a narrow panel.
            ImGui::SetNextItemWidth(std::max(ImGui::GetContentRegionAvail().x - 168.0f - 2.0f * gap, 80.0f));
            ImGui::InputText("##pwedit", s_pw_buf, sizeof s_pw_buf);
            ImGui::SameLine(0.0f, gap);
            if (ImGui::Button(T("Save"), ImVec2(84.0f, 30.0f))) {
                launcher_model_password_commit(m, s_pw_buf);
                s_pw_editing = false;
            }
            lf_probe_last_item("pw_save", "");
            ImGui::SameLine(0.0f, gap);
            if (ImGui::Button(T("Cancel"), ImVec2(84.0f, 30.0f))) s_pw_editing = false;
            lf_probe_last_item("pw_cancel", "");
        } else {
            // The right edge is measured before the text is drawn, so the Edit button keeps its
            // place however long the password is.
            const float end = ImGui::GetCursorPosX() + ImGui::GetContentRegionAvail().x;
            if (m->password_text[0])
                ImGui::TextUnformatted(m->password_text);
            else
                muted(th, "(Not set)");
            lf_probe_last_item("pw_text", m->password_text[0] ? m->password_text : "(Not set)");
            ImGui::SameLine(end - 84.0f);
            if (ImGui::Button(T("Edit"), ImVec2(84.0f, 30.0f))) {
                // Editing starts from a fresh copy of the stored password, which also discards
                // text left over from a cancelled edit. At most 127 bytes fit.
                std::snprintf(s_pw_buf, sizeof s_pw_buf, "%s", m->password_text);
                s_pw_editing = true;
            }
            lf_probe_last_item("pw_edit", "");
        }
        if (!g.sram_path) return;
        ImGui::Dummy(ImVec2(0, 4.0f));
    }
    if (!g.sram_path) return;
    // Checked anew on each draw, so the name and the state of the Clear button follow the file as
    // it appears or goes away.
    const bool exists = readable_file(g.sram_path);
    ImGui::AlignTextToFramePadding();
    muted(th, T("Save"));
    ImGui::SameLine(76.0f);
    // The width left for the file name once both buttons, the gap between them and the label gap
    // are taken off.
    const float room = ImGui::GetContentRegionAvail().x - (gap + 168.0f) - theme_role::gap_label(th);
    if (exists) {
        std::string shown = file_part(g.sram_path);
        // Cuts the name from its end, measuring with the ellipsis attached so that the final text
        // fits as a whole. The empty check ends the loop when even the ellipsis is too wide.
        if (ImGui::CalcTextSize(shown.c_str()).x > room) {
            while (!shown.empty() && ImGui::CalcTextSize((shown + "\xE2\x80\xA6").c_str()).x > room)
                shown.pop_back();
            shown += "\xE2\x80\xA6";
        }
        ImGui::TextUnformatted(shown.c_str());
        lf_probe_last_item("sram_name", shown.c_str());
    } else {
        muted(th, "no save yet");
        lf_probe_last_item("sram_name", "no save yet");
    }
    const float end = ImGui::GetWindowContentRegionMax().x;
    ImGui::SameLine(end - 168.0f - gap);
    if (ImGui::Button("Import", ImVec2(84.0f, 30.0f)))
        ui_pick_file(m, "Import SRAM save", {"*.srm", "*.sav"}, "Battery save (.srm .sav)",
                     [m](const char *p) {
                         if (p) launcher_model_import_sram(m, p);
                     });
    lf_probe_last_item("sram_import", "");
    ImGui::SameLine(0.0f, gap);
    ImGui::BeginDisabled(!exists);
    if (ImGui::Button(T("Clear"), ImVec2(84.0f, 30.0f))) launcher_model_clear_sram(m);
    ImGui::EndDisabled();
    lf_probe_last_item("sram_clear", exists ? "enabled" : "disabled");
}

// The model offers a toggle and no setter, so each entry acts only when it differs from the
// current state. Both tests use the value read before the combo opened; after a switch to None,
// the second entry therefore can't switch the pak back in the same frame.
void pak_kind_picker(LauncherModel *m, int port, float width) {
    ImGui::PushID("pak");
    ImGui::PushID(port);
    const bool on = launcher_model_tpak_enabled(m, port) != 0;
    ImGui::SetNextItemWidth(width);
    if (ImGui::BeginCombo("##pakkind", on ? T("Transfer Pak") : T("None"))) {
        if (ImGui::Selectable(T("None"), !on) && on) launcher_model_toggle_tpak(m, port);
        if (ImGui::Selectable(T("Transfer Pak"), on) && !on) launcher_model_toggle_tpak(m, port);
        ImGui::EndCombo();
    }
    ImGui::PopID();
    ImGui::PopID();
}

void draw_pak_card(LauncherModel *m, const LauncherTheme &th, int port, float width) {
    char id[16];
    std::snprintf(id, sizeof id, "pk%d", port);
    ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
    ImGui::BeginChild(id, ImVec2(width, 0), false, ImGuiWindowFlags_AlwaysAutoResize);
    ImGui::PopStyleColor();
    std::snprintf(id, sizeof id, "pak%d", port);
    ImGui::BeginChild(id, ImVec2(width, 0), true, ImGuiWindowFlags_AlwaysAutoResize);
    ImGui::PushID(port);
    const bool on = launcher_model_tpak_enabled(m, port) != 0;
    char head[64];
    // Ports count from 0 and players from 1, so port 0 with a pak reads "PLAYER 1 - TRANSFER PAK"
    // after the loop below.
    std::snprintf(head, sizeof head, "%s %d - %s", T("PLAYER"), port + 1, on ? T("Transfer Pak") : T("None"));
    // Raises ASCII letters only. Other bytes pass through, so multi-byte characters in translated
    // text stay whole.
    for (char *c = head; *c; ++c)
        if (*c >= 'a' && *c <= 'z') *c = char(*c - 'a' + 'A');
    eyebrow_tracked(head);
    if (on) pak_body_transfer(m, th, port);
    ImGui::PopID();
    ImGui::EndChild();
    ImGui::EndChild();
}

// Together these two checks guard the copy in pak_body_transfer. The first pins the record's size;
// the second ensures that copying that many bytes stays inside one port's storage.
static_assert(sizeof(LauncherPakCartInfo) == 152, "the pak callback's record");
static_assert(sizeof(LauncherPakCartInfo) <= sizeof(LauncherModel{}.pak_info[0]), "a port's record holds it");

// Lays out by fixed offsets from the starting cursor: art in a box of 88 by 112, a right column at
// x + 100, and its text at x + 132 past a 28-pixel icon. A width of 420 gives buttons of 320 and
// text of 288. The port is clamped because it indexes per-port arrays.
void pak_body_transfer(LauncherModel *m, const LauncherTheme &th, int port) {
    const int p = std::clamp(port, 0, 3);
    const ImVec2 o = ImGui::GetCursorPos();
    const float w = std::min(ImGui::GetContentRegionAvail().x, 420.0f);
    const float b = std::max(w - 100.0f, 80.0f), tw = b - 32.0f;
    if (g_tpak.tex && g_tpak.width > 0 && g_tpak.height > 0) {
        // The smaller ratio fits the picture inside the box without distortion: a 200 by 300
        // texture scales by 0.373 to about 75 by 112.
        const float sc = std::min(88.0f / float(g_tpak.width), 112.0f / float(g_tpak.height));
        ImGui::Image(ImTextureID(intptr_t(g_tpak.tex)),
                     ImVec2(float(g_tpak.width) * sc, float(g_tpak.height) * sc));
    } else {
        ImGui::Dummy(ImVec2(88.0f, 112.0f));
    }
    const char *cart = m->settings.pak_cartridge_path[p];
    const bool has = cart[0] != 0;
    // What the game's pak callback said of the cartridge; its texts may come unterminated.
    LauncherPakCartInfo info{};
    // A description counts only while a cartridge path is set, so a record left from an earlier
    // cartridge isn't shown for an empty slot.
    const bool described = has && m->pak_described[p];
    if (described) {
        // Works on a local copy, so the terminators are written there and the model's record stays
        // untouched.
        std::memcpy(&info, m->pak_info[p], sizeof info);
        info.title[sizeof info.title - 1] = info.detail[sizeof info.detail - 1] =
            info.id[sizeof info.id - 1] = '\0';
    }
    // Kinds outside 1 to 4 become 0, as does a cartridge with no description. This keeps the index
    // into the icon table within the known range.
    const int kind = described && info.kind >= 1 && info.kind <= 4 ? info.kind : 0;
    ImGui::SetCursorPos(ImVec2(o.x + 100.0f, o.y));
    const LauncherTexture &icon = g_cart[kind];
    if (icon.tex && icon.width > 0 && icon.height > 0) {
        const float sc = std::min(28.0f / float(icon.width), 28.0f / float(icon.height));
        ImGui::Image(ImTextureID(intptr_t(icon.tex)),
                     ImVec2(float(icon.width) * sc, float(icon.height) * sc));
    } else {
        ImGui::Dummy(ImVec2(28.0f, 28.0f));
    }
    char kind_text[4];
    std::snprintf(kind_text, sizeof kind_text, "%d", kind);
    lf_probe_last_item("pak_icon", kind_text);
    char shown[128];
    ImGui::SetCursorPos(ImVec2(o.x + 132.0f, o.y + 2.0f));
    ImGui::PushStyleColor(ImGuiCol_Text, im_colour(has ? th.text : th.text_dim));
    // Prefers the title from the description, then the file name, so a cartridge that could not be
    // described still shows which file is inserted.
    const char *title = !has ? "Empty" : described && info.title[0] ? info.title : file_part(cart);
    ImGui::TextUnformatted(elide_left(title, tw, shown, sizeof shown));
    ImGui::PopStyleColor();
    lf_probe_last_item("pak_title", shown);
    char detail[96];
    if (described && info.detail[0] && info.id[0])
        std::snprintf(detail, sizeof detail, "%s  \xC2\xB7  ID %s", info.detail, info.id);
    else if (described && info.detail[0])
        std::snprintf(detail, sizeof detail, "%s", info.detail);
    else
        std::snprintf(detail, sizeof detail, "%s", has ? "No save data" : "No cartridge");
    ImGui::SetCursorPos(ImVec2(o.x + 132.0f, o.y + 2.0f + ImGui::GetTextLineHeight() + 4.0f));
    muted(th, elide_left(detail, tw, shown, sizeof shown));
    lf_probe_last_item("pak_detail", shown);
    ImGui::SetCursorPos(ImVec2(o.x + 100.0f, o.y + 48.0f));
    const char *insert = has ? T("Change cartridge...") : T("Insert cartridge...");
    if (ImGui::Button(insert, ImVec2(b, 28.0f)))
        ui_pick_file(m, "Select Game Boy cartridge", {"*.gb", "*.gbc"}, "Game Boy cartridge (.gb .gbc)",
                     [m, p](const char *path) {
                         if (path) launcher_model_set_tpak_rom(m, p, path);
                     });
    lf_probe_last_item("pak_insert", insert);
    // An empty slot ends here, since removal and battery saves need a cartridge. The cursor goes
    // 10 pixels below the 112-pixel art, where the save section would otherwise start.
    if (!has) {
        ImGui::SetCursorPos(ImVec2(o.x, o.y + 122.0f));
        return;
    }
    ImGui::SetCursorPos(ImVec2(o.x + 100.0f, o.y + 80.0f));
    if (ImGui::Button(T("Remove"), ImVec2(b, 26.0f))) {
        launcher_model_clear_tpak(m, p);
        // Removing the cartridge is meant to leave the pak itself selected. The toggle flips the
        // state, so it may run only if clearing has switched the pak off.
        if (!launcher_model_tpak_enabled(m, p)) launcher_model_toggle_tpak(m, p);
    }
    lf_probe_last_item("pak_remove", "");
    ImGui::SetCursorPos(ImVec2(o.x, o.y + 122.0f));
    muted(th, T("Battery save"));
    const char *save = m->settings.pak_save_path[p];
    char sv[160];
    ImGui::TextUnformatted(
        elide_left(save[0] ? file_part(save) : "Default (runtime chooses)", w, sv, sizeof sv));
    lf_probe_last_item("pak_save", sv);
    const float gap = theme_role::gap_small(th);
    if (ImGui::Button(T("Browse save..."), ImVec2((w - gap) / 2.0f, 26.0f)))
        ui_pick_file(m, "Select battery save", {"*.srm"}, "Game Boy battery save (.srm)",
                     [m, p](const char *path) {
                         if (path) launcher_model_set_tpak_save(m, p, path);
                     });
    ImGui::SameLine(0.0f, gap);
    if (ImGui::Button(T("Use default"), ImVec2((w - gap) / 2.0f, 26.0f)))
        launcher_model_set_tpak_save(m, p, "");
    lf_probe_last_item("pak_default", "");
}
