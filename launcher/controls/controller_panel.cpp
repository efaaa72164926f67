// The dashboard's controller summary: one player's card at a time (tabs, pad picture, pad modes,
// the input-source combo, Configure and the connection mark), with the pak card where the port has
// a Transfer Pak. The source list is shared with the controller configuration view.
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <string>

#include "controls.h"
#include "frame/frame.h"
#include "ui_compat.h"
#include "launcher_binds.h"
#include "panels.h"
#include "widgets.h"

namespace {

// Draws one player's controller card from the launcher model each frame and sends the player's
// choices back through launcher_model calls. panel_controller_draw clamps the chosen tab, picks
// the column layout and calls card, which stacks the picture, modes, source combo, Configure
// button and connection mark. The combo's rows come from draw_source_selectables, which builds a
// list with one row per GUID and turns a click into a source change followed by the bind updates
// the profile needs. The chosen tab is the one piece of changing state kept here between frames;
// the rest is read again from the model and g_pads.
constexpr int kSourceNone = 0, kSourceKeyboard = 1, kSourceGamepad = 2;
// Size of the candidate array on draw_source_selectables's stack; add drops further pads once it
// is reached.
constexpr int kMaxCandidates = 32;
// The pad mode value that selects the digital picture, equal to the value of the stock "D-Pad"
// entry in pad_modes.
constexpr int kDigital = 2;

// Zero-based. The count of visible players can shrink between frames, so panel_controller_draw
// checks it before use.
int s_player_tab = 0;

bool profile_is(const LauncherModel *m, const char *id) {
    return m->profile && m->profile->id && !std::strcmp(m->profile->id, id);
}
bool has_mode_list(const LauncherModel *m) {
    return m->profile && m->profile->pad_modes && m->profile->pad_mode_count > 0;
}
bool has_analog_art(const LauncherModel *m) {
    return m->profile && m->profile->pad_art_analog && *m->profile->pad_art_analog;
}

// Leaves three colours on ImGui's stack. Both callers push a text colour as the fourth and pop 4,
// so a push added or removed here must change both of those counts.
void push_button_colours(const LauncherTheme &t, bool selected) {
    ImGui::PushStyleColor(ImGuiCol_Button, im_colour(selected ? t.accent : theme_role::frame_bg(t)));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, im_colour(selected ? t.accent : theme_role::hover_bg(t)));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, im_colour(t.accent));
}

void player_tabs(LauncherModel *m, const LauncherTheme &t, int n) {
    const float avail = ImGui::GetContentRegionAvail().x;
    // Equal widths with 4 pixel gaps, capped at 120: 400 pixels and 4 players give (400 - 12) / 4
    // = 97 each, while 2 players would get 198 and are held to 120.
    const float w = std::min((avail - 4.0f * static_cast<float>(n - 1)) / static_cast<float>(n), 120.0f);
    for (int i = 0; i < n; ++i) {
        if (i) ImGui::SameLine(0, 4);
        const bool sel = i == s_player_tab;
        push_button_colours(t, sel);
        const bool has_source = m->settings.player_source[i] != kSourceNone;
        ImGui::PushStyleColor(ImGuiCol_Text, im_colour(sel ? theme_role::text_on_accent(t)
                                                           : (has_source ? t.text : t.text_dim)));
        char label[48];
        // ImGui takes the button's identity from the part starting at "###", so the translated
        // text can change without the button becoming a different widget.
        std::snprintf(label, sizeof label, "%s %d###ptab%d", T("PLAYER"), i + 1, i);
        if (ImGui::Button(label, ImVec2(w, 30))) s_player_tab = i;
        ImGui::PopStyleColor(4);
        char id[16];
        std::snprintf(id, sizeof id, "ptab%d", i);
        lf_probe_last_item(id, sel ? "selected" : "");
    }
    ImGui::Dummy(ImVec2(0, theme_role::gap_small(t)));
}

// Returns a reference to one of the three global textures, never a copy, because draw_picture
// compares addresses to tell which was picked. A keyboard player on a profile without its own mode
// list gets the digital picture whatever mode is stored.
const LauncherTexture &pad_picture(const LauncherModel *m, int p) {
    if (!has_analog_art(m)) return g_pad;
    const bool keyboard_digital = m->settings.player_source[p] == kSourceKeyboard && !has_mode_list(m);
    return keyboard_digital || m->settings.player_pad_mode[p] == kDigital ? g_pad_digital : g_pad_analog;
}

void draw_picture(const LauncherModel *m, int p, float card_w) {
    const LauncherTexture &tex = pad_picture(m, p);
    // Also the size of the box reserved when no texture is loaded.
    float w = 120, h = 78;
    if (tex.tex && tex.width > 0 && tex.height > 0) {
        // The smaller ratio fits both sides and keeps the shape: a 480x240 texture gives min(0.25,
        // 0.325) = 0.25 and is drawn at 120x60. Small textures are enlarged the same way.
        const float s =
            std::min(120.0f / static_cast<float>(tex.width), 78.0f / static_cast<float>(tex.height));
        w = static_cast<float>(tex.width) * s;
        h = static_cast<float>(tex.height) * s;
    }
    // card_w is the card's full width, but the cursor already stands inside the window padding, so
    // the padding is taken off: card 400, picture 120, padding 8 moves it by 140 - 8 = 132. The
    // floor of 0 stops a narrow card from pulling the picture left.
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() +
                         std::max(0.0f, (card_w - w) / 2 - ImGui::GetStyle().WindowPadding.x));
    if (tex.tex)
        ImGui::Image(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(tex.tex)), ImVec2(w, h));
    else
        ImGui::Dummy(ImVec2(120, 78));
    lf_probe_last_item("pad_picture",
                       &tex == &g_pad_digital ? "digital" : (&tex == &g_pad_analog ? "analog" : "pad"));
    ImGui::Dummy(ImVec2(0, 6));
}

// Draws nothing unless the game both offers pad modes and lets the player select them. A profile's
// own list replaces the stock pair, up to 8 entries.
void pad_modes(LauncherModel *m, const LauncherTheme &t, int p) {
    if (!m->game.pad_mode_offered || !m->game.pad_mode_selectable) return;
    static const LauncherPadMode kStock[] = {{"Analog", 1, 0}, {"D-Pad", 2, 0}};
    const bool listed = has_mode_list(m);
    const LauncherPadMode *modes = listed ? m->profile->pad_modes : kStock;
    const int count = listed ? std::min(m->profile->pad_mode_count, 8) : 2;
    const float inner = ImGui::GetContentRegionAvail().x;
    const float w = (inner - 4.0f * static_cast<float>(count - 1)) / static_cast<float>(count);
    // With the stock pair a keyboard player can't pick value 1 (Analog); a profile's own list
    // lifts that limit.
    const bool keyboard = m->settings.player_source[p] == kSourceKeyboard && !listed;
    for (int i = 0; i < count; ++i) {
        if (i) ImGui::SameLine(0, 4);
        // Names come from the profile and may repeat or be empty, so the index keeps the buttons'
        // ids apart.
        ImGui::PushID(i);
        const bool disabled = keyboard && modes[i].value == 1;
        // A blocked mode is not shown as selected even if the model still stores it. The stored
        // value is left alone, so it applies again when the player leaves the keyboard.
        const bool sel = !disabled && m->settings.player_pad_mode[p] == modes[i].value;
        push_button_colours(t, sel);
        ImGui::PushStyleColor(
            ImGuiCol_Text, im_colour(disabled ? t.text_dim : (sel ? theme_role::text_on_accent(t) : t.text)));
        if (disabled) ImGui::BeginDisabled();
        const char *name = modes[i].name ? modes[i].name : "";
        if (ImGui::Button(name, ImVec2(w, 28)) && !disabled)
            launcher_model_set_pad_mode(m, p, modes[i].value);
        if (disabled) ImGui::EndDisabled();
        ImGui::PopStyleColor(4);
        char id[16];
        std::snprintf(id, sizeof id, "padmode%d", i);
        lf_probe_last_item(id, disabled ? "disabled" : (sel ? "selected" : ""));
        ImGui::PopID();
    }
    ImGui::Dummy(ImVec2(0, 6));
}

// The state follows the assigned source: anything but none counts as connected, the keyboard
// included.
void connection_mark(const LauncherModel *m, const LauncherTheme &t, int p) {
    const bool on = m->settings.player_source[p] != kSourceNone;
    ImDrawList *dl = ImGui::GetWindowDrawList();
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float line = ImGui::GetTextLineHeight();
    // The dot's centre comes out 16 below the row's top for any font size, the middle of the 32
    // pixel row that matches the Configure button's height.
    const ImVec2 c(at.x + 5, at.y + (32 - line) / 2 + line / 2);
    if (on)
        dl->AddCircleFilled(c, 5, ImGui::GetColorU32(im_colour(theme_role::success(t))));
    else
        dl->AddCircle(c, 5, ImGui::GetColorU32(im_colour(t.text_dim)), 0, 1.5f);
    ImGui::Dummy(ImVec2(10, 32));
    ImGui::SameLine(0, 8);
    // SameLine returns to the row's top, so the text is lowered by half the spare height to line
    // up with the dot.
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + (32 - line) / 2);
    ImGui::PushStyleColor(ImGuiCol_Text, im_colour(on ? theme_role::success(t) : t.text_dim));
    const char *text = on ? T("connected") : T("not assigned");
    ImGui::TextUnformatted(text);
    ImGui::PopStyleColor();
    lf_probe_last_item("connection", text);
}

void card(LauncherModel *m, const LauncherTheme &t, int p, float card_w) {
    char heading[96];
    if (p == 0 && m->game.netplay_offered)
        std::snprintf(heading, sizeof heading, "%s %d / %s", T("PLAYER"), 1, T("NETPLAY"));
    else
        std::snprintf(heading, sizeof heading, "%s %d", T("PLAYER"), p + 1);
    eyebrow_tracked(heading);
    draw_picture(m, p, card_w);
    pad_modes(m, t, p);
    ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x);
    // EndCombo may be called only when the begin call returned true, that is, while the list is
    // open.
    if (controls_begin_combo_text("##src", T(launcher_model_player_src_label(m, p)))) {
        draw_source_selectables(m, p);
        ImGui::EndCombo();
    }
    lf_probe_last_item("source", launcher_model_player_src_label(m, p));
    ImGui::Dummy(ImVec2(0, 4));
    const float half = (ImGui::GetContentRegionAvail().x - theme_role::gap_small(t)) / 2;
    if (ImGui::Button(T("Configure"), ImVec2(half, 32))) launcher_model_open_config(m, p);
    lf_probe_last_item("configure", "Configure");
    ImGui::SameLine(0, theme_role::gap_small(t));
    // Measured from "not assigned" in both states, so the mark doesn't shift when a source is
    // chosen. The 18 is connection_mark's 10 pixel dot plus its 8 pixel gap.
    const float text_w = 18 + ImGui::CalcTextSize(T("not assigned")).x;
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, (half - text_w) / 2));
    connection_mark(m, t, p);
    if (p < launcher_model_pak_ports(m)) {
        ImGui::Dummy(ImVec2(0, 6));
        pak_kind_picker(m, p, ImGui::GetContentRegionAvail().x);
    }
}

// One row of the source list. The texts are copied in because build_candidates reads them into
// buffers that last for one loop pass.
struct Candidate {
    char guid[40];
    char label[64];
    u32 id;
    // Kept apart from id, since 0 is the id of a real pad as well as the filler for a known pad
    // that isn't plugged in.
    bool connected;
};

bool listed(const Candidate *c, int n, const char *guid) {
    for (int i = 0; i < n; ++i)
        if (!std::strcmp(c[i].guid, guid)) return true;
    return false;
}

// The result points into g_pads, so use it before that list changes. Entries with an empty GUID
// never match.
const LauncherGamepadInfo *connected_pad(const char *guid) {
    for (int i = 0; i < g_pad_count; ++i)
        if (g_pads[i].guid[0] && !std::strcmp(g_pads[i].guid, guid)) return &g_pads[i];
    return nullptr;
}

// Returns the new count, or n unchanged when the list is full, the GUID is empty or it is already
// listed. The first entry for a GUID wins, so the order of calls decides which label is shown, and
// two pads with the same GUID share one row.
int add(Candidate *c, int n, const char *guid, const char *label, u32 id, bool connected) {
    if (n >= kMaxCandidates || !guid[0] || listed(c, n, guid)) return n;
    std::snprintf(c[n].guid, sizeof c[n].guid, "%s", guid);
    std::snprintf(c[n].label, sizeof c[n].label, "%s", label ? label : "");
    c[n].id = id;
    c[n].connected = connected;
    return n + 1;
}

// Fills c, which must hold kMaxCandidates entries, and returns the count. On "psx" the known pads
// come first, then the player's own pad, then the connected ones: known A and B with B and C
// connected gives A (disconnected), B, C. Other profiles list connected pads only.
int build_candidates(const LauncherModel *m, int p, Candidate *c) {
    int n = 0;
    if (profile_is(m, "psx")) {
        const int known = launcher_binds_psx_known_count();
        for (int i = 0; i < known; ++i) {
            char guid[40] = "", name[64] = "";
            if (!launcher_binds_psx_known_at(i, guid, sizeof guid, name, sizeof name)) continue;
            const LauncherGamepadInfo *pad = connected_pad(guid);
            // A connected pad's live name replaces the stored one, unless the name is custom or
            // the live name is empty or just "Gamepad".
            if (pad && !launcher_binds_psx_name_is_custom(guid) && pad->name[0] &&
                std::strcmp(pad->name, "Gamepad"))
                std::snprintf(name, sizeof name, "%s", pad->name);
            n = add(c, n, guid, name, pad ? pad->id : 0, pad != nullptr);
        }
        const char *mine = m->settings.player_guid[p];
        // Keeps the player's current pad in the list when it isn't among the known ones, so the
        // selection stays visible even while it is unplugged.
        if (m->settings.player_source[p] == kSourceGamepad && mine[0] && !listed(c, n, mine)) {
            const LauncherGamepadInfo *pad = connected_pad(mine);
            n = add(c, n, mine, m->pad_names[p], pad ? pad->id : static_cast<u32>(m->pad_device_ids[p]),
                    pad != nullptr);
        }
    }
    // Pads added above are turned away by add as duplicates and keep the names chosen there.
    for (int i = 0; i < g_pad_count; ++i)
        n = add(c, n, g_pads[i].guid, g_pads[i].name, g_pads[i].id, true);
    // Runs last so it covers labels from all the sources; the replaced label is also the name
    // stored when the row is picked.
    for (int i = 0; i < n; ++i)
        if (!c[i].label[0] || !std::strcmp(c[i].label, "Gamepad"))
            std::snprintf(c[i].label, sizeof c[i].label, "Controller");
    return n;
}

// Looks at visible players only, so a pad saved for a hidden player doesn't block the row. A
// player on the keyboard doesn't block it either, even with a GUID still stored.
bool taken_by_other(LauncherModel *m, int p, const char *guid) {
    const int visible = std::clamp(launcher_model_visible_player_count(m), 1, 8);
    for (int q = 0; q < visible; ++q)
        if (q != p && m->settings.player_source[q] == kSourceGamepad &&
            !std::strcmp(m->settings.player_guid[q], guid))
            return true;
    return false;
}

// Lists connected pads one by one rather than by GUID, so two pads of the same model get a row
// each. Rows are not disabled when another player uses the pad.
void nes_pads(LauncherModel *m, int p) {
    bool any = false;
    for (int i = 0; i < g_pad_count; ++i) {
        const LauncherGamepadInfo &pad = g_pads[i];
        if (!pad.guid[0]) continue;
        any = true;
        ImGui::PushID(i);
        // Holds the pad id plus 1, which leaves 0 free to mean no number: id 0 is matched by 1.
        // With 0 the GUID decides instead.
        const i32 number = m->settings.player_joystick[p];
        const bool sel =
            m->settings.player_source[p] == kSourceGamepad &&
            (number ? number == static_cast<i32>(pad.id) + 1
                    : m->settings.player_guid[p][0] && !std::strcmp(m->settings.player_guid[p], pad.guid));
        if (controls_selectable_text(pad.name, sel, false))
            launcher_model_set_source(m, p, 2, static_cast<int>(pad.id), pad.name, pad.guid);
        ImGui::PopID();
    }
    if (!any) ImGui::Selectable(T("(no gamepad connected)"), false, ImGuiSelectableFlags_Disabled);
}

} // namespace

void draw_source_selectables(LauncherModel *m, int p) {
    if (!m) return;
    p = std::clamp(p, 0, 7);
    const bool psx = profile_is(m, "psx");
    // Read once, so a click on an early row doesn't change how the later rows are highlighted in
    // the same frame.
    const i32 kind = m->settings.player_source[p];
    if (ImGui::Selectable(T("None"), kind == kSourceNone)) {
        launcher_model_set_source(m, p, 0, 0, nullptr, nullptr);
        if (psx) launcher_binds_refresh(m);
    }
    // When the game offers a mouse, player 1 gets two keyboard rows, told apart by mouse_source;
    // the other players get the plain one.
    if (p == 0 && m->game.mouse_offered) {
        if (ImGui::Selectable(T("Keyboard + Mouse"), kind == kSourceKeyboard && m->settings.mouse_source))
            launcher_model_set_mouse_source(m, 1);
        if (ImGui::Selectable(T("Keyboard"), kind == kSourceKeyboard && !m->settings.mouse_source))
            launcher_model_set_mouse_source(m, 0);
    } else if (ImGui::Selectable(T("Keyboard"), kind == kSourceKeyboard)) {
        launcher_model_set_source(m, p, 1, 0, nullptr, nullptr);
        if (psx) launcher_binds_refresh(m);
    }
    if (profile_is(m, "nes")) {
        nes_pads(m, p);
        return;
    }
    Candidate c[kMaxCandidates];
    const int n = build_candidates(m, p, c);
    for (int i = 0; i < n; ++i) {
        char label[96];
        if (c[i].connected)
            std::snprintf(label, sizeof label, "%s", c[i].label);
        else
            std::snprintf(label, sizeof label, "%s %s", c[i].label, T("(disconnected)"));
        const bool sel = kind == kSourceGamepad && !std::strcmp(m->settings.player_guid[p], c[i].guid);
        const bool other = taken_by_other(m, p, c[i].guid);
        ImGui::PushID(i);
        const bool chosen = controls_selectable_text(label, sel, other);
        char id[16];
        std::snprintf(id, sizeof id, "src%d", i);
        // The joined string is a temporary that lives until this call returns, so its c_str is
        // valid for the call but not after it.
        lf_probe_last_item(id, other ? (std::string(label) + " [disabled]").c_str() : label);
        ImGui::PopID();
        if (!chosen || other) continue;
        // Passes the plain label, without the "(disconnected)" suffix, so the suffix doesn't end
        // up in the stored name.
        launcher_model_set_source(m, p, 2, static_cast<int>(c[i].id), c[i].label, c[i].guid);
        // The source is set first, then the pad's profile is applied, and the refresh comes last
        // so that it follows both changes. The SNES call takes the player counted from 1, the
        // PlayStation one from 0.
        if (psx) {
            launcher_binds_apply_psx_pad_profile(m, p);
            launcher_binds_refresh(m);
        } else if (profile_is(m, "n64")) {
            launcher_binds_refresh(m);
        } else if (profile_is(m, "snes")) {
            launcher_binds_apply_snes_pad_profile(m, p + 1);
            launcher_binds_refresh(m);
        }
    }
    if (n == 0) ImGui::Selectable(T("(no gamepad connected)"), false, ImGuiSelectableFlags_Disabled);
}

void panel_controller_draw(LauncherModel *m, const LauncherTheme *theme) {
    if (!m || !theme || m->hide_controller_summary) return;
    const LauncherTheme &t = *theme;
    const int n = std::clamp(launcher_model_visible_player_count(m), 1, 8);
    if (s_player_tab < 0 || s_player_tab >= n) s_player_tab = 0;
    if (n >= 2) player_tabs(m, t, n);
    // Read after player_tabs, so a click on a tab switches the card in the same frame.
    const int p = s_player_tab;
    const float avail = ImGui::GetContentRegionAvail().x;
    const bool has_port = p < launcher_model_pak_ports(m);
    // Two columns need 600 pixels plus the gap, and a pak port. With a gap of 16, 1000 pixels give
    // cards of 492. The test ignores whether the Transfer Pak is enabled, so toggling it doesn't
    // resize the controller card.
    const bool two = avail >= theme_role::gap_label(t) + 600 && has_port;
    const float card_w = two ? (avail - theme_role::gap_label(t)) / 2 : avail;
    ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
    ui_begin_child("pc", ImVec2(card_w, 0), UiChild_AutoResizeY);
    // Popped right after the outer child begins, so only that one is transparent and the bordered
    // card inside keeps its normal background.
    ImGui::PopStyleColor();
    char id[16];
    std::snprintf(id, sizeof id, "player%d", p);
    ui_begin_child(id, ImVec2(card_w, 0), UiChild_Border | UiChild_AutoResizeY);
    // Keeps the widgets of different players apart, as card uses the same labels for each of them.
    ImGui::PushID(p);
    card(m, t, p, card_w);
    ImGui::PopID();
    ui_end_child();
    ui_end_child();
    // Must directly follow the outer child's end, while that child is still ImGui's last item.
    lf_probe_last_item("controller", "");
    if (has_port && launcher_model_tpak_enabled(m, p)) {
        if (two)
            ImGui::SameLine(0, theme_role::gap_label(t));
        else
            ImGui::Dummy(ImVec2(0, theme_role::gap_label(t)));
        draw_pak_card(m, t, p, card_w);
    }
}

// Draws the preview over a combo whose own preview is empty. The draw list, position and width are
// taken before BeginCombo, because it uses up the next-item width, moves the cursor and, when
// open, makes the popup the current window.
bool controls_begin_combo_text(const char *id, const char *preview) {
    ImDrawList *dl = ImGui::GetWindowDrawList();
    const ImVec2 pos = ImGui::GetCursorScreenPos();
    const float w = ImGui::CalcItemWidth(), h = ImGui::GetFrameHeight();
    const ImVec2 pad = ImGui::GetStyle().FramePadding;
    const bool open = ImGui::BeginCombo(id, "");
    const ImVec4 clip(pos.x, pos.y, pos.x + w - h, pos.y + h); // the arrow's square stays clear
    dl->AddText(ImGui::GetFont(), ImGui::GetFontSize(), ImVec2(pos.x + pad.x, pos.y + pad.y),
                ImGui::GetColorU32(ImGuiCol_Text), preview ? preview : "", nullptr, 0.0f, &clip);
    return open;
}

// Each row has the id "##text", so callers must wrap it in PushID, as both lists here do.
bool controls_selectable_text(const char *text, bool selected, bool disabled) {
    const bool chosen = ImGui::Selectable("##text", selected, disabled ? ImGuiSelectableFlags_Disabled : 0);
    const ImVec2 spacing = ImGui::GetStyle().ItemSpacing;
    const ImVec2 at = ImGui::GetItemRectMin();
    // Selectable widens its rectangle by half the item spacing, so that half, rounded down, is
    // added back to put the text where a normal label would sit: spacing 8x4 moves it by 4 and 2.
    ImGui::GetWindowDrawList()->AddText(ImVec2(at.x + static_cast<float>(static_cast<int>(spacing.x * 0.5f)),
                                               at.y + static_cast<float>(static_cast<int>(spacing.y * 0.5f))),
                                        ImGui::GetColorU32(disabled ? ImGuiCol_TextDisabled : ImGuiCol_Text),
                                        text ? text : "");
    return chosen;
}
