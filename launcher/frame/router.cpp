// The view router: the whole launcher window once per frame. The backdrop, the header with the
// title and the top navigation, the body of the current view (dashboard and settings laid out
// from the panel registry), the footer, then every dialog in one fixed order.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include <imgui_internal.h>

#include "../netplay/netplay_pages.h"
#include "frame.h"
#include "ui_compat.h"

// Draws one whole launcher frame from the model. draw_ui first lets lobby_follow_up settle the
// view against the room state, then draws the header, whose buttons call launcher_model_set_view
// before draw_body reads m->view, and ends with footer and dialogs. On the dashboard, settings and
// controller views a panel is drawn only if usable_panel accepts it; the layout functions decide
// just where it goes. These globals carry hints out to the code that draws the contents, so they
// are written before the panels concerned are drawn, and nothing here reads them back.
float g_game_visible_h = 0.0f;
bool g_game_fill_h = false;
// True only while draw_dashboard draws the save panel inside its fixed-height right column.
bool g_save_fill_h = false;
bool g_settings_two_col = false;
// Cleared both on entering and on leaving view 7, so a value set during one room never carries
// into the next.
bool g_lobby_settings_synced = false;

namespace {

constexpr float kNavW = 110.0f, kNavH = 34.0f, kNavGap = 6.0f;
// Height that draw_body holds back at the bottom of the window for the footer.
constexpr float kFooterH = 92.0f;

// Height is not tested here, so code that divides by it must check it separately, as image_fitted
// and the header do.
bool loaded(const LauncherTexture &t) { return t.tex != 0 && t.width >= 1; }
ImTextureID tex_id(const LauncherTexture &t) {
    return reinterpret_cast<ImTextureID>(static_cast<intptr_t>(t.tex));
}

// The texture scaled uniformly into box at the cursor; a blank box when it has no height.
void image_fitted(const LauncherTexture &t, ImVec2 box) {
    if (t.height < 1 || t.width < 1) {
        ImGui::Dummy(box);
        return;
    }
    // The smaller ratio wins so that neither side leaves the box: a 200 by 100 texture in a 44 by
    // 33 box gets min(0.22, 0.33) = 0.22 and is drawn 44 by 22.
    const float k = std::min(box.x / static_cast<float>(t.width), box.y / static_cast<float>(t.height));
    ImGui::Image(tex_id(t), ImVec2(static_cast<float>(t.width) * k, static_cast<float>(t.height) * k));
}

// The landed profiles name their panels by number; these are the registry ids they stand for.
// "controller", "identity" and "save" are on every dashboard, "input", "system" and "solar" on every
// settings page: their availability decides.
const char *profile_panel_id(int page, int n) {
    // The number is an index into the table of its page: 5 on page 0 gives "tpak". A null slot,
    // such as 2 on page 0, means the number names no panel there, and profile_lists passes over
    // it.
    static const char *const kDash[] = {"game", nullptr, nullptr, nullptr, "save", "tpak"};
    static const char *const kSettings[] = {nullptr, nullptr, nullptr, nullptr,   nullptr, nullptr,
                                            "video", "audio", "input", "hotkeys", nullptr};
    if (page == 0 && n >= 0 && n < 6) return kDash[n];
    if (page == 1 && n >= 0 && n < 11) return kSettings[n];
    if (page == 2 && n == 10) return "controller_config";
    return nullptr;
}

// Answers whether the profile wants the panel at all; availability is tested later, in
// usable_panel. Without a profile nothing is listed, not even the ids that otherwise need no
// entry. A page other than 0 or 1 uses the controller list.
bool profile_lists(const LauncherModel *m, int page, const char *id) {
    if (!m->profile) return false;
    if (page == 0 &&
        (!std::strcmp(id, "controller") || !std::strcmp(id, "identity") || !std::strcmp(id, "save")))
        return true;
    if (page == 1 && (!std::strcmp(id, "input") || !std::strcmp(id, "system") || !std::strcmp(id, "solar")))
        return true;
    const i32 *list = page == 0   ? m->profile->panels_dashboard
                      : page == 1 ? m->profile->panels_settings
                                  : m->profile->panels_controller;
    // The list ends at the first negative number and may be null. A number without an id does not
    // end the walk.
    for (; list && *list >= 0; ++list) {
        const char *name = profile_panel_id(page, *list);
        if (name && !std::strcmp(name, id)) return true;
    }
    return false;
}

// A panel the profile lists, the registry holds and the game can use now; else null.
const LauncherPanel *usable_panel(const LauncherModel *m, int page, const char *id) {
    if (!profile_lists(m, page, id)) return nullptr;
    const LauncherPanel *p = launcher_panel_find(id);
    return p && launcher_panel_available(p, m) ? p : nullptr;
}

// Accepts null, so a caller can pass on the result of usable_panel without testing it.
void draw_panel(const LauncherPanel *p, LauncherModel *m, const LauncherTheme &th) {
    if (p) p->draw(m, &th);
}

// The probe call has to follow the button directly, because it records whichever item was
// submitted last.
bool nav_button(const char *id, const char *label, ImVec2 size) {
    const bool pressed = ImGui::Button(label, size);
    lf_probe_last_item(id, label);
    return pressed;
}

// The table knows whether an online room holds the user; a LAN room only sets the model's flag.
void lobby_follow_up(LauncherModel *m) {
    if (!m->game.netplay_offered) return;
    const MorvekLauncherCNetplayCallbacks *t = m->game.netplay;
    const bool in_room = t && t->in_room ? t->in_room(t->user) != 0 : m->in_lobby != 0;
    // Both branches need a mismatch between room and view, so the switch happens once per change
    // and not on every frame.
    if (in_room && m->view != 7) {
        launcher_model_set_view(m, 7);
        g_lobby_settings_synced = false;
    } else if (!in_room && m->view == 7) {
        // With a callback table present, in_lobby may still be set although in_room answered no.
        // Clearing it together with the two room dialogs keeps them from outliving the room.
        m->in_lobby = 0;
        m->netplay_room_settings_dialog = 0;
        m->netplay_room_mods_dialog = 0;
        g_lobby_settings_synced = false;
        launcher_model_set_view(m, 3);
        m->netplay_pending = 0;
    }
}

// The header's name: the signed-in account's (peer text, made safe to draw), else the stored
// player name; false when neither is set.
bool header_player_name(const LauncherModel *m, char (&out)[64]) {
    const MorvekLauncherCNetplayCallbacks *t = m->game.netplay;
    if (t && t->sign_in_state && t->signed_in_name && t->sign_in_state(t->user) == 2) {
        const char *account = t->signed_in_name(t->user);
        // out is a reference to the array, so sizeof out is its full 64 bytes and not the size of
        // a pointer.
        np_clean_peer_text(account ? account : "", out, sizeof out);
        // An account name that is missing, or that is empty after cleaning, falls through to the
        // stored nickname.
        if (out[0]) return true;
    }
    lf_copy_text(out, sizeof out, m->settings.netplay_nickname);
    return out[0] != '\0';
}

// The lobby's status line: the listed features the user switched on, summarised.
void lobby_mods_summary(const LauncherModel *m, char *out, size_t size) {
    const auto *provider = static_cast<const MorvekLauncherCModProvider *>(m->game.mod_provider);
    if (!provider) {
        std::snprintf(out, size, "%s", T("LOBBY"));
        return;
    }
    char first[128] = {};
    int on = 0;
    // A provider without feature_count counts as having no features, and one without feature_get
    // ends the loop at once; both lead to the vanilla text.
    const int n = provider->feature_count ? provider->feature_count(provider->context) : 0;
    for (int i = 0; i < n && provider->feature_get; ++i) {
        MorvekLauncherCModFeature f{};
        if (!provider->feature_get(provider->context, i, &f)) continue;
        f.name[sizeof f.name - 1] = '\0'; // the provider's record is not trusted to end its texts
        f.id[sizeof f.id - 1] = '\0';
        f.package_id[sizeof f.package_id - 1] = '\0';
        // Has to come after the terminators are written, since launcher_mod_feature_listed
        // receives the record with its texts.
        if (!f.enabled || !launcher_mod_feature_listed(provider, &f)) continue;
        // on++ compares before it adds, so only the first match stores its name while on goes on
        // counting. Three matches A, B and C give "Mods: A +2 more".
        if (on++ == 0) lf_copy_text(first, sizeof first, f.name);
    }
    if (on == 0)
        std::snprintf(out, size, "%s", T("Mods: vanilla match"));
    else if (on == 1)
        std::snprintf(out, size, "Mods: %s", first);
    else
        std::snprintf(out, size, "Mods: %s +%d more", first, on - 1);
}

// Places everything by absolute cursor positions measured from top, because the image, the title
// and the buttons share the same rows. bottom collects the lowest edge reached, and the cursor
// finally goes 8 pixels below it, where the rule band starts.
void draw_header_and_nav(LauncherModel *m, const LauncherTheme &th) {
    const ImGuiStyle &style = ImGui::GetStyle();
    const ImVec2 top = ImGui::GetCursorPos();
    const float line = ImGui::GetTextLineHeight();
    float title_x = top.x;
    float bottom = top.y;
    if (loaded(g_brand)) {
        ImVec2 box(44.0f, 33.0f);
        const char *art = m->profile ? m->profile->brand_art : nullptr;
        // Art named by the profile gets a box 32 high whose width follows its aspect ratio, up to
        // 130: 256 by 64 gives 128 by 32, while 640 by 64 would need 320 and is cut to 130. The
        // height test guards the division.
        if (art && *art && g_brand.height >= 1)
            box = ImVec2(std::min(130.0f, static_cast<float>(g_brand.width) * 32.0f / g_brand.height), 32.0f);
        // The height the image will really have, which is less than the box when the width limits
        // it: 640 by 64 in a 130 by 32 box is drawn only 13 high. Centring on the box height would
        // put such an image too high.
        float fitted_h = box.y;
        if (g_brand.height >= 1 && g_brand.width >= 1)
            fitted_h = static_cast<float>(g_brand.height) *
                       std::min(box.x / g_brand.width, box.y / static_cast<float>(g_brand.height));
        // The title has not been drawn yet, so the height of the text beside the image is
        // estimated: one line at 1.55 scale, one normal line and the spacing between them. The max
        // below keeps a taller image from rising above the header's top.
        const float block = line + 1.55f * line + style.ItemSpacing.y;
        ImGui::SetCursorPos(ImVec2(top.x, top.y + std::max(0.0f, (block - fitted_h) * 0.5f)));
        image_fitted(g_brand, box);
        bottom = std::max(bottom, ImGui::GetCursorPosY());
        title_x = top.x + box.x + 12.0f;
    }
    // Drawing the image moved the cursor down, so it is put back to the top row, to the right of
    // the image's box.
    ImGui::SetCursorPos(ImVec2(title_x, top.y));
    ImGui::BeginGroup();
    // The scale belongs to the window and not to the next item, so it must return to 1.0 or all
    // later text in this window would be enlarged.
    ImGui::SetWindowFontScale(1.55f);
    ImGui::TextUnformatted(m->title ? m->title : "");
    ImGui::SetWindowFontScale(1.0f);
    lf_probe_last_item("title", m->title);
    if (loaded(g_wordmark)) {
        ImGui::Dummy(ImVec2(0, 2.0f));
        image_fitted(g_wordmark, ImVec2(240.0f, 20.0f));
    } else if (m->profile && m->profile->display_name && *m->profile->display_name) {
        // The display name stands in only when no wordmark texture is loaded.
        ImGui::PushStyleColor(ImGuiCol_Text, im_colour(th.text_dim));
        ImGui::TextUnformatted(m->profile->display_name);
        ImGui::PopStyleColor();
    }
    ImGui::EndGroup();
    bottom = std::max(bottom, ImGui::GetCursorPosY());

    // Top navigation, right-aligned in a row 6 pixels below the header's top.
    const float right = ImGui::GetWindowContentRegionMax().x;
    const float row_y = top.y + 6.0f;
    const auto *provider = m->game.mod_provider;
    if (m->view == 0) {
        const bool mods = provider != nullptr;
        const bool assist = m->assist_tools != 0;
        const bool credits = m->credits_text && *m->credits_text;
        // Each bool adds 0 or 1, so n is the number of buttons that will really be drawn.
        const int n = 1 + mods + assist + credits;
        // The left edge of the row, such that its last button ends at right. With three buttons
        // the row is 110 * 3 + 6 * 2 = 342 pixels wide.
        float x = right - (kNavW * n + kNavGap * (n - 1));
        // Must be called once before each button that is drawn: it sets the cursor and then moves
        // x to the next slot. An absent button takes no slot, so the row has no holes and must
        // match the count in n.
        auto place = [&] {
            ImGui::SetCursorPos(ImVec2(x, row_y));
            x += kNavW + kNavGap;
        };
        place();
        if (nav_button("nav_settings", T("Settings"), ImVec2(kNavW, kNavH))) launcher_model_set_view(m, 1);
        if (mods) {
            place();
            const bool can = launcher_model_can_open_mods(m) != 0;
            // The button stays visible when mods cannot be opened, so that its tooltip can tell
            // the user why.
            ImGui::BeginDisabled(!can);
            if (nav_button("nav_mods", T("Mods"), ImVec2(kNavW, kNavH)) && can) launcher_model_set_view(m, 4);
            ImGui::EndDisabled();
            // Dear ImGui reports a disabled item as not hovered unless this flag is given, and the
            // tooltip is wanted in just that case.
            if (!can && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
                ImGui::SetTooltip("%s", T("Please select a valid game disc first."));
                lf_probe_last_item("nav_mods_tooltip", T("Please select a valid game disc first."));
            }
        }
        if (assist) {
            place();
            if (nav_button("nav_assist", T("Assist Tools"), ImVec2(kNavW, kNavH)))
                launcher_model_set_view(m, 5);
        }
        if (credits) {
            place();
            if (nav_button("nav_credits", T("Credits"), ImVec2(kNavW, kNavH))) launcher_model_set_view(m, 6);
        }
    }
    if ((m->view == 3 || m->view == 8) && m->game.netplay_offered) {
        // Leaves one button width and a gap on the right for the Back button, which these views
        // also show.
        ImGui::SetCursorPos(ImVec2(right - kNavW - 170.0f - kNavGap, row_y));
        // label has to hold shown and the 13 characters of the suffix: 95 + 13 + 1 for the
        // terminator is 109, within 112.
        char name[64], shown[96], label[112];
        const bool named = header_player_name(m, name);
        emoji_display(named ? name : T("Set player name"), shown, sizeof shown);
        // Dear ImGui does not display text from ## onwards, but the whole string forms the
        // button's ID. The ID therefore changes when the shown name does.
        std::snprintf(label, sizeof label, "%s##player_name", shown);
        if (nav_button("nav_player_name", label, ImVec2(170.0f, kNavH))) {
            // The identity panel edits the stored name alone: the dialog starts from it.
            lf_copy_text(m->netplay_nickname, sizeof m->netplay_nickname, m->settings.netplay_nickname);
            open_player_name_dialog(m);
            // With no name set, header_player_name has left name empty, so the edit field starts
            // blank and does not contain the prompt shown on the button.
            lf_copy_text(m->netplay_name_edit, sizeof m->netplay_name_edit, name);
        }
    }
    // View 7 gets no Back button: while netplay is offered and the room lasts, lobby_follow_up
    // would return to it on the next frame. Views 3 and 9 step back to 8, the others to 0.
    if (m->view != 0 && m->view != 7) {
        ImGui::SetCursorPos(ImVec2(right - kNavW, row_y));
        if (nav_button("nav_back", T("< Back"), ImVec2(kNavW, kNavH)))
            launcher_model_set_view(m, (m->view == 3 || m->view == 9) ? 8 : 0);
    }
    if (m->view == 7) {
        char status[256];
        lobby_mods_summary(m, status, sizeof status);
        // The text is measured first, so that it can end at the right edge and sit centred in the
        // height of the button row.
        const ImVec2 size = ImGui::CalcTextSize(status);
        ImGui::SetCursorPos(ImVec2(right - size.x, row_y + (kNavH - size.y) * 0.5f));
        ImGui::PushStyleColor(ImGuiCol_Text, im_colour(theme_role::link(th)));
        ImGui::TextUnformatted(status);
        ImGui::PopStyleColor();
        lf_probe_last_item("lobby_status", status);
    }
    // The button row may reach lower than the title, and placing by absolute position would
    // otherwise let the rule band cross it.
    bottom = std::max(bottom, row_y + kNavH);
    ImGui::SetCursorPos(ImVec2(top.x, bottom + 8.0f));
}

// The shapes go straight to the draw list, which does not move the cursor; the two Dummy items at
// the end reserve the space.
void draw_rule_band(const LauncherTheme &th) {
    const ImVec2 p = ImGui::GetCursorScreenPos();
    const float w = ImGui::GetContentRegionAvail().x;
    ImDrawList *dl = ImGui::GetWindowDrawList();
    const LauncherColor &link = theme_role::link(th);
    // The corner colours run clockwise from the upper left, so the rule fades from 0.9 alpha on
    // the left to 0.15 on the right.
    dl->AddRectFilledMultiColor(p, ImVec2(p.x + w, p.y + 2.0f), im_u32(link, 0.9f), im_u32(link, 0.15f),
                                im_u32(link, 0.15f), im_u32(link, 0.9f));
    // A glow over the left half of the rule, made of three nested rectangles. The largest is the
    // faintest, and where all three overlap their alphas build up to about 0.1, so the glow
    // weakens outwards.
    static const float kGrow[] = {6.0f, 4.0f, 2.0f}, kAlpha[] = {1.0f / 60, 1.0f / 30, 1.0f / 20};
    for (int i = 0; i < 3; ++i)
        dl->AddRectFilled(ImVec2(p.x - kGrow[i], p.y - kGrow[i]),
                          ImVec2(p.x + w * 0.5f + kGrow[i], p.y + 2.0f + kGrow[i]), im_u32(link, kAlpha[i]),
                          kGrow[i]);
    ImGui::Dummy(ImVec2(w, 2.0f));
    ImGui::Dummy(ImVec2(0, 12.0f));
}

// Children of the body: transparent; auto_h sizes one to its content (last frame's height).
void transparent_child_begin(const char *id, ImVec2 size, bool auto_h = false, ImGuiWindowFlags flags = 0) {
    // Dear ImGui uses the child background colour when the child begins, so the override can be
    // popped at once and does not reach children opened inside this one.
    ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
    ui_begin_child(id, size, auto_h ? UiChild_AutoResizeY : UiChild_None, flags);
    ImGui::PopStyleColor();
}

// After the end call the child itself is the last item. The probe relies on that, and so does
// draw_settings when it reads the item rectangle to find where the child ended.
void end_child_probed(const char *id) {
    ui_end_child();
    lf_probe_last_item(id, "");
}

// Chooses between three layouts: one stacked column in a narrow window, two columns with the save
// panel on the right, and two columns without it. Panels that usable_panel rejects are null, and
// each layout closes up around them.
void draw_dashboard(LauncherModel *m, const LauncherTheme &th, int window_width) {
    // The current window is the body child, so this is the visible height between header and
    // footer and not that of the launcher window.
    g_game_visible_h = ImGui::GetWindowHeight();
    const float gap = theme_role::gap_label(th);
    const LauncherPanel *game = usable_panel(m, 0, "game");
    const LauncherPanel *ctrl = usable_panel(m, 0, "controller");
    const LauncherPanel *save = usable_panel(m, 0, "save");
    const LauncherPanel *tpak = usable_panel(m, 0, "tpak");
    const LauncherPanel *ident = usable_panel(m, 0, "identity");
    // Adds the gap together with the panel, so a missing panel leaves no empty strip.
    auto spaced = [&](const LauncherPanel *p) {
        if (!p) return;
        ImGui::Dummy(ImVec2(0, gap));
        draw_panel(p, m, th);
    };
    // Below this width the panels go into one column in the order listed here, and the body
    // scrolls as a whole.
    if (window_width < 820) {
        g_game_fill_h = false;
        bool first = true;
        for (const LauncherPanel *p : {game, ctrl, tpak, ident, save}) {
            if (!p) continue;
            if (!first) ImGui::Spacing();
            first = false;
            draw_panel(p, m, th);
        }
        return;
    }
    if (save) {
        if (game) {
            g_game_fill_h = false;
            transparent_child_begin("dash_l", ImVec2(400.0f, 0.0f), true);
            draw_panel(game, m, th);
            end_child_probed("dash_l");
            if (!ctrl) return;
            ImGui::SameLine(0, gap);
        }
        // Past this test ctrl is never null: with a game panel the check above has already
        // returned without it, and without a game panel this one does.
        if (!game && !ctrl) return;
        // With fewer than three visible players the right column takes the height of its content.
        // With more, its height is fixed, and the controller panel sits in a child that scrolls by
        // itself so that the save panel stays in reach.
        if (launcher_model_visible_player_count(m) < 3) {
            transparent_child_begin("dash_r", ImVec2(0, 0), true);
            draw_panel(ctrl, m, th);
            spaced(tpak);
            spaced(ident);
            spaced(save);
            end_child_probed("dash_r");
        } else {
            const float avail = std::max(80.0f, ImGui::GetContentRegionAvail().y);
            transparent_child_begin("dash_r", ImVec2(0, avail), false, ImGuiWindowFlags_NoScrollbar);
            // Leaves 300 pixels and one gap for the panels underneath: with 600 available and a
            // gap of 12 the controller area gets 288. It never goes below 100, even when the
            // column is shorter than that.
            const float ctrl_h = std::max(100.0f, avail - 300.0f - gap);
            transparent_child_begin("dash_ctrl", ImVec2(0, ctrl_h));
            draw_panel(ctrl, m, th);
            end_child_probed("dash_ctrl");
            spaced(tpak);
            spaced(ident);
            g_save_fill_h = true;
            spaced(save);
            g_save_fill_h = false;
            end_child_probed("dash_r");
        }
        return;
    }
    // Without a save panel the left child is opened without automatic height, and the flag is
    // raised before the game panel is drawn in it.
    g_game_fill_h = true;
    if (game) {
        transparent_child_begin("dash_l", ImVec2(400.0f, 0.0f));
        draw_panel(game, m, th);
        end_child_probed("dash_l");
    }
    if (!ctrl) return;
    if (game) ImGui::SameLine(0, gap);
    transparent_child_begin("dash_r", ImVec2(0, 0), true);
    draw_panel(ctrl, m, th);
    spaced(tpak);
    spaced(ident);
    end_child_probed("dash_r");
}

// Places video on the left and audio on the right, or one below the other when the width is short,
// and stacks the remaining panels under audio. The bottoms of both columns are tracked by hand,
// because the children are placed by absolute position.
void draw_settings(LauncherModel *m, const LauncherTheme &th) {
    if (m->save_on_exit_note) {
        ImGui::TextDisabled("%s", T("Changes are saved when you press Play or close the launcher."));
        ImGui::Spacing();
    }
    const float gap = theme_role::gap_label(th);
    const float W = ImGui::GetContentRegionAvail().x;
    const float half = (W - gap) / 2.0f;
    // The width one column needs, taken from the label in the current language plus 150 for its
    // control and three gaps. A 200 pixel label with a gap of 12 needs 386, so two columns appear
    // from a total width of 784.
    const float need = ImGui::CalcTextSize(T("Affine background smoothing")).x + 150.0f + 3.0f * gap;
    const bool two = half >= need;
    g_settings_two_col = two;
    const float col_w = two ? half : W;
    // The fixed height of 240 is used only for a compact panel in two-column mode; otherwise the
    // child follows its content, so that extra rows are not cut off.
    const bool video_fixed =
        two && video_panel_compact(m) && !m->game.integer_scale_offered && !m->game.hdpack_offered;
    const bool audio_fixed = two && audio_panel_compact(m);
    const LauncherPanel *video = usable_panel(m, 1, "video");
    const LauncherPanel *audio = usable_panel(m, 1, "audio");
    const LauncherPanel *hotkeys = usable_panel(m, 1, "hotkeys");
    const bool psx = m->profile && m->profile->id && !std::strcmp(m->profile->id, "psx");
    const float left_x = ImGui::GetCursorPosX();
    const float top_y = ImGui::GetCursorPosY();
    // Both bottoms start at the top edge, so a column without its main panel counts as having no
    // height.
    float video_bottom = top_y, right_bottom = top_y, right_x = left_x;
    if (video) {
        transparent_child_begin("set_l", ImVec2(col_w, video_fixed ? 240.0f : 0.0f), !video_fixed);
        draw_panel(video, m, th);
        end_child_probed("set_l");
        // The item rectangle is in screen coordinates while SetCursorPos takes window coordinates
        // that include scrolling. A bottom at 700 in a window at 160 scrolled by 40 becomes 580.
        // Without the scroll term the panels below would shift as the body scrolls.
        video_bottom = ImGui::GetItemRectMax().y - ImGui::GetWindowPos().y + ImGui::GetScrollY();
    }
    if (audio) {
        if (video && two) {
            ImGui::SameLine(0, gap);
        } else if (video) {
            ImGui::SetCursorPos(ImVec2(left_x, video_bottom + gap));
        }
        // Read after the placement above, so in one-column mode, or without a video panel, it
        // equals left_x and the later panels line up under audio.
        right_x = ImGui::GetCursorPosX();
        transparent_child_begin("set_r", ImVec2(col_w, audio_fixed ? 240.0f : 0.0f), !audio_fixed);
        draw_panel(audio, m, th);
        end_child_probed("set_r");
        right_bottom = ImGui::GetItemRectMax().y - ImGui::GetWindowPos().y + ImGui::GetScrollY();
    }
    bool hotkeys_drawn = false, extra_right = false;
    const i32 *list = m->profile ? m->profile->panels_settings : nullptr;
    // The walk over the profile's list, then the panels every settings page may show.
    std::vector<const char *> ids;
    for (; list && *list >= 0; ++list)
        if (const char *id = profile_panel_id(1, *list)) ids.push_back(id);
    for (const char *id : {"input", "system", "solar"})
        ids.push_back(id);
    for (const char *id : ids) {
        // Video and audio have already been drawn above, although the profile's list may name them
        // too.
        if (!*id || !std::strcmp(id, "video") || !std::strcmp(id, "audio")) continue;
        const bool is_hotkeys = !std::strcmp(id, "hotkeys");
        if (is_hotkeys && !psx) continue;
        const LauncherPanel *p = usable_panel(m, 1, id);
        // Apart from hotkeys, which under the psx profile joins this column whatever its own
        // column value, only panels with column 1 are drawn here.
        if (!p || !(p->column == 1 || is_hotkeys)) continue;
        if (audio) {
            // Each panel starts one gap below the previous one, and right_bottom is then measured
            // again for the next.
            ImGui::SetCursorPos(ImVec2(right_x, right_bottom + gap));
            char child[64];
            std::snprintf(child, sizeof child, "set_r_%s", id);
            transparent_child_begin(child, ImVec2(col_w, 0.0f), true);
            draw_panel(p, m, th);
            end_child_probed(child);
            right_bottom = ImGui::GetItemRectMax().y - ImGui::GetWindowPos().y + ImGui::GetScrollY();
            extra_right = true;
        } else {
            draw_panel(p, m, th);
        }
        if (is_hotkeys) hotkeys_drawn = true;
    }
    // The cursor is still in the right column, so it goes back to the left margin below the taller
    // of the two before anything more is drawn.
    if (audio && extra_right) ImGui::SetCursorPos(ImVec2(left_x, std::max(video_bottom, right_bottom) + gap));
    // Hotkeys comes here when the loop did not draw it, which is the case for any profile other
    // than psx.
    if (hotkeys && !hotkeys_drawn) draw_panel(hotkeys, m, th);
}

void draw_controller_view(LauncherModel *m, const LauncherTheme &th) {
    draw_panel(usable_panel(m, 2, "controller_config"), m, th);
}

void draw_body(LauncherModel *m, const LauncherTheme &th, int window_width) {
    // With 600 pixels left the body gets 508. It never shrinks below 80, so in a very low window
    // the footer is pushed down instead.
    const float h = std::max(80.0f, ImGui::GetContentRegionAvail().y - kFooterH);
    transparent_child_begin("body", ImVec2(ImGui::GetContentRegionAvail().x, h));
    switch (m->view) {
    case 0:
        draw_dashboard(m, th, window_width);
        break;
    case 1:
        draw_settings(m, th);
        break;
    case 2:
        draw_controller_view(m, th);
        break;
    case 3:
        draw_netplay_browser(m, th);
        break;
    case 4:
        draw_mods_page(m, th);
        break;
    case 5:
        draw_assist_page(m, th);
        break;
    case 6:
        draw_credits_page(m, th);
        break;
    case 7:
        draw_lobby(m, th);
        break;
    case 8:
        draw_netplay_mode_choice(m, th);
        break;
    case 9:
        draw_netplay_sign_in(m, th);
        break;
    default:
        break;
    }
    end_child_probed("body");
}

} // namespace

// Expects a Dear ImGui frame to be open already. The launcher window stays open until the dialogs
// have been submitted, and the probe frame ends last, after everything that may report an item.
void draw_ui(LauncherModel *m, const LauncherTheme &th, int window_width, int) {
    if (!m) return;
    const ImGuiViewport *vp = ImGui::GetMainViewport();
    // Position and size apply to the next Begin, so they must be set before it; together they make
    // the window cover the whole viewport on every frame.
    ImGui::SetNextWindowPos(vp->Pos);
    ImGui::SetNextWindowSize(vp->Size);
    draw_crt_background(vp->Pos, vp->Size);
    // The window's own background is transparent so that it does not paint over the backdrop.
    // NoBringToFrontOnFocus below keeps a click on this full-size window from raising it above the
    // others.
    ImGui::PushStyleColor(ImGuiCol_WindowBg, ImVec4(0, 0, 0, 0));
    ImGui::Begin("##launcher", nullptr,
                 ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoBringToFrontOnFocus);
    ImGui::PopStyleColor();
    // Runs before anything reads m->view for drawing, so header, body and footer all see the
    // corrected view.
    lobby_follow_up(m);
    draw_header_and_nav(m, th);
    draw_rule_band(th);
    draw_body(m, th, window_width);
    if (m->view == 3)
        draw_netplay_browser_footer(m, th);
    else if (m->view == 7)
        draw_lobby_footer(m, th);
    else
        draw_footer(m, th);
    draw_dialogs(m, th);
    ImGui::End();
    lf_probe_frame_end();
}
