// The first network-play pages: the choice between LAN and online play, the sign-in page and the
// "Player Name" dialog. Every text from the table is drawn as given, never as a format.
#include <cstdio>
#include <cstring>
#include <string>

#include <imgui.h>

#include "frame/frame.h"
#include "netplay_pages.h"

namespace {

// Draws the pages that lead into network play and turns clicks into changes of the model's view
// and mode. Each draw call fetches the callbacks table through np_table and stops when it is null,
// then reads the sign-in state again, so a page follows a sign-in that finishes between frames.
// Picking LAN goes straight to view 3. Picking online goes there too when sign-in is not offered
// or is already done, and otherwise passes through the sign-in page, which moves on by itself at
// state 2. The name dialog is opened by a flag in the model. The timers below outlive single
// frames because the drawing functions keep nothing of their own.
constexpr double kQuietSignInWait = 5.0;
// Seconds on the ImGui::GetTime clock, like the wait above it. This one counts from the start of a
// visible wait for the browser, after which a retry button appears.
constexpr double kRetryAfter = 10.0;
// A negative value means the timer is not running; the first frame that sees state 1 stores the
// current time. Zero would not do as the marker, since it is a valid clock reading.
double s_quiet_signin_since = -1.0;
double s_signin_waiting_since = -1.0;
bool s_name_prompted = false;

// The array size is deduced from the destination, so the bound cannot drift from the field when
// its size changes. It does not accept a plain pointer.
template <size_t N> void put(char (&out)[N], const char *text) { np_copy_text(out, text); }

// The codes as the pages here use them: 1 is a sign-in in progress, 2 is signed in, 3 is a failed
// attempt whose reason sign_in_error gives. A missing table or callback reads as 0, which the
// pages treat as not signed in.
int sign_in_state(const MorvekLauncherCNetplayCallbacks *t) {
    return t && t->sign_in_state ? t->sign_in_state(t->user) : 0;
}
bool sign_in_offered(const MorvekLauncherCNetplayCallbacks *t) {
    return t && t->sign_in_offered && t->sign_in_offered(t->user);
}
// The signed-in account name, cleaned, into out; empty when not signed in.
void signed_in_name(const MorvekLauncherCNetplayCallbacks *t, char *out, size_t size) {
    // Terminated before any early return, so callers can test out[0] whatever happens next. The
    // size must therefore be at least 1.
    out[0] = '\0';
    if (sign_in_state(t) != 2 || !t->signed_in_name) return;
    np_clean_peer_text(t->signed_in_name(t->user), out, size);
}
// Fetches one optional text from the table and cleans it for drawing; a null callback leaves out
// empty. Callers read fn out of the table themselves, so they must have checked t before calling.
void table_text(const char *(*fn)(void *), const MorvekLauncherCNetplayCallbacks *t, char *out, size_t size) {
    out[0] = '\0';
    if (t && fn) np_clean_peer_text(fn(t->user), out, size);
}

void coloured(const LauncherColor &c, const char *text) {
    ImGui::PushStyleColor(ImGuiCol_Text, im_colour(c));
    ImGui::TextUnformatted(text);
    ImGui::PopStyleColor();
}
void wrapped(const LauncherColor &c, float width, const char *text) {
    ImGui::PushStyleColor(ImGuiCol_Text, im_colour(c));
    // The wrap position is a window-local x and not a width, hence the cursor's x is added. At
    // cursor x 8 and width 640 the text wraps at 648.
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width);
    ImGui::TextUnformatted(text);
    ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
}

// Shared by the mode choice and the sign-in page, so both enter online play with the same model
// state. Mode 2 is online; the LAN card sets 1 and opens the same view 3.
void go_online(LauncherModel *m) {
    m->netplay_mode = 2;
    m->netplay_list_requested = 0;
    np_set_status(m, T("Connecting to lobby server\xE2\x80\xA6"));
    launcher_model_set_view(m, 3);
}

} // namespace

// The combo of the game's display sizes, shown when it offers two or more.
void np_display_combo(LauncherModel *m) {
    if (m->game.netplay_display_count < 2) return;
    ImGui::SetNextItemWidth(200.0f);
    int index = m->settings.netplay_display;
    const char *const *names = m->game.netplay_display_names;
    // Combo returns true only on the frame a different entry is picked, so the setting is written
    // just then. The local index keeps the widget from writing to the model directly.
    if (ImGui::Combo(
            T("Your display##netplay_view"), &index,
            [](void *data, int i, const char **out) {
                *out = static_cast<const char *const *>(data)[i];
                // True tells Dear ImGui that the entry exists. The name array travels through the
                // void pointer, which is why its const is cast away at the call and put back here.
                return true;
            },
            const_cast<char **>(names), m->game.netplay_display_count))
        m->settings.netplay_display = index;
    // Refers to the last item, so it must stay directly after the combo; any widget drawn between
    // them would take over the tooltip.
    if (ImGui::IsItemHovered())
        ImGui::SetTooltip("%s", T("Only changes your view. Other players can use a different size."));
    ImGui::Spacing();
}

bool np_mode_card(const LauncherTheme &th, const char *id, const char *title, const char *description,
                  float width, bool selected) {
    // Every card's button is called "##card", so the pushed id is what keeps two cards on one page
    // apart.
    ImGui::PushID(id);
    const ImVec2 p = ImGui::GetCursorScreenPos();
    // The invisible button comes first because its hover and focus results decide the colours. All
    // that is painted afterwards goes through the draw list, which adds no items and so leaves the
    // button as the last one.
    const bool clicked = ImGui::InvisibleButton("##card", ImVec2(width, 150.0f));
    const bool hot = ImGui::IsItemHovered() || ImGui::IsItemFocused();
    lf_probe_last_item(id, title);
    ImDrawList *dl = ImGui::GetWindowDrawList();
    const ImVec2 q(p.x + width, p.y + 150.0f);
    dl->AddRectFilled(p, q, im_u32(hot ? theme_role::card_bg(th) : theme_role::panel_bg(th)), 10.0f);
    // Only a hovered or focused card gets the thick outline; selected picks its colour. Without
    // hover, a selected card differs just by its title colour.
    if (hot)
        dl->AddRect(p, q, im_u32(selected ? th.accent : theme_role::focus(th)), 10.0f, 0, 2.0f);
    else
        dl->AddRect(p, q, im_u32(th.border), 10.0f, 0, 1.0f);
    dl->AddText(ImVec2(p.x + 20, p.y + 18), im_u32(selected ? theme_role::link(th) : th.text), title);
    dl->AddText(ImGui::GetFont(), ImGui::GetFontSize(), ImVec2(p.x + 20, p.y + 50), im_u32(th.text_dim),
                description, nullptr, width - 48.0f);
    // Painting does not move the cursor, so the next position is set by hand: the card's 150
    // pixels of height plus a gap of 14.
    ImGui::SetCursorScreenPos(ImVec2(p.x, p.y + 164.0f));
    ImGui::PopID();
    return clicked;
}

void draw_netplay_mode_choice(LauncherModel *m, const LauncherTheme &th) {
    const MorvekLauncherCNetplayCallbacks *t = np_table(m);
    if (!t) return;
    // Pumped before any state is read, so that whatever the pump updates is already seen in this
    // frame.
    if (t->pump) t->pump(t->user);
    np_display_combo(m);
    coloured(theme_role::link(th), T("NETPLAY"));
    ImGui::Spacing();
    const float avail = ImGui::GetContentRegionAvail().x;
    wrapped(th.text_dim, avail < 760.0f ? avail : 760.0f,
            T("How do you want to play? You can change this any time by coming back here."));
    ImGui::Dummy(ImVec2(0, 18));
    // Both cards and the 24-pixel gap must fit side by side. With 800 pixels available each card
    // is (800 - 30) / 2 = 385 wide, and 385 * 2 + 24 = 794 fits; above 900 the width stays at 420.
    const float w = avail > 900.0f ? 420.0f : (avail - 30.0f) / 2.0f;
    // Kept because drawing the first card moves the cursor below it. The second card and the
    // status line are both placed from this corner.
    const ImVec2 top = ImGui::GetCursorPos();
    if (np_mode_card(
            th, "lan", T("LAN / Direct IP"),
            T("Play with someone on your network, or connect straight to an address they give you. No "
              "account, no lobby server."),
            w, false)) {
        m->netplay_mode = 1;
        m->netplay_list_requested = 0;
        m->netplay_text[0] = '\0';
        launcher_model_set_view(m, 3);
    }
    const bool offered = sign_in_offered(t);
    const int state = sign_in_state(t);
    const double now = ImGui::GetTime();
    bool quiet_wait = false;
    // A sign-in already running here gets a short head start before the player is asked to act. If
    // state 1 is first seen at 12.0, the online card stays disabled until 17.0 and is then usable
    // even if the check is still running. Any other state, or sign-in not being offered, stops the
    // timer, so a later check gets a full wait.
    if (offered && state == 1) {
        if (s_quiet_signin_since < 0) s_quiet_signin_since = now;
        quiet_wait = now - s_quiet_signin_since < kQuietSignInWait;
    } else {
        s_quiet_signin_since = -1.0;
    }
    const char *text =
        !offered     ? T("Find players on the lobby server. This server does not offer sign-in, so you will "
                             "play as a guest.")
        : quiet_wait ? T("Checking your saved sign-in\xE2\x80\xA6")
                     : T("Find players on the lobby server. Sign in with Discord so your name is yours "
                         "across sessions.");
    ImGui::SetCursorPos(ImVec2(top.x + w + 24.0f, top.y));
    ImGui::BeginDisabled(quiet_wait);
    const bool online = np_mode_card(th, "online", T("Online Netplay"), text, w, true);
    ImGui::EndDisabled();
    if (online) {
        // Uses the state read earlier in this frame. A player goes straight online if there is
        // nothing to sign in to or the sign-in is done; otherwise view 9 comes first.
        if (!offered || state == 2)
            go_online(m);
        else
            launcher_model_set_view(m, 9);
    }
    ImGui::SetCursorPos(ImVec2(top.x, top.y + 190.0f));
    char name[128];
    signed_in_name(t, name, sizeof name);
    // The name is checked as well as the state, because a missing or empty account name would
    // leave "Signed in as" with nothing after it.
    if (state == 2 && name[0]) {
        char shown[128];
        emoji_display(name, shown, sizeof shown);
        coloured(th.text_dim, T("Signed in as"));
        ImGui::SameLine();
        coloured(theme_role::success(th), shown);
    } else if (offered && state == 1) {
        coloured(th.text_dim, quiet_wait
                                  ? T("Checking your saved sign-in\xE2\x80\xA6")
                                  : T("Still checking your saved sign-in \xE2\x80\x94 you can continue as a "
                                      "guest."));
    } else if (offered && state == 3) {
        char why[256];
        table_text(t->sign_in_error, t, why, sizeof why);
        // The dash is added only with a reason, so an empty one gives plain "Not signed in" and no
        // dangling separator.
        const std::string line = std::string(T("Not signed in")) + (why[0] ? " \xE2\x80\x94 " : "") + why;
        wrapped(theme_role::warning(th), 760.0f, line.c_str());
    }
    lf_probe("mode_note", ImGui::GetItemRectMin(), ImGui::GetItemRectMax(), text);
}

void draw_netplay_sign_in(LauncherModel *m, const LauncherTheme &th) {
    const MorvekLauncherCNetplayCallbacks *t = np_table(m);
    if (!t) return;
    if (t->pump) t->pump(t->user);
    const int state = sign_in_state(t);
    // Checked before anything is drawn, so a sign-in that completes in the browser moves the
    // player on without a click, and someone already signed in does not see this page.
    if (state == 2) {
        go_online(m);
        return;
    }
    coloured(theme_role::link(th), T("SIGN IN"));
    ImGui::Spacing();
    wrapped(th.text, 640.0f,
            T("Signing in with Discord gives you a name that is yours across sessions and devices, on this "
              "server and "
              "any other that uses it."));
    ImGui::Spacing();
    wrapped(th.text_dim, 640.0f,
            T("Online play on this server needs an account. LAN and Direct IP do not \xE2\x80\x94 go back "
              "and pick "
              "those to play without signing in."));
    ImGui::Dummy(ImVec2(0, 16));
    if (state != 1) {
        // Clearing the timer whenever the state is not 1 gives the next attempt its own full wait
        // before the retry button shows.
        s_signin_waiting_since = -1.0;
        if (ImGui::Button(T("Sign in with Discord"), ImVec2(240, 40)) && t->start_sign_in)
            t->start_sign_in(t->user);
        lf_probe_last_item("sign_in", T("Sign in with Discord"));
        if (state == 3) {
            char why[256];
            table_text(t->sign_in_error, t, why, sizeof why);
            if (why[0]) wrapped(theme_role::warning(th), 640.0f, why);
        }
    } else {
        const double now = ImGui::GetTime();
        if (s_signin_waiting_since < 0) s_signin_waiting_since = now;
        coloured(theme_role::link(th), T("Waiting for Discord\xE2\x80\xA6"));
        wrapped(th.text_dim, 640.0f,
                T("Finish signing in on the page that opened in your browser. This screen will move on by "
                  "itself."));
        if (now - s_signin_waiting_since > kRetryAfter) {
            ImGui::Spacing();
            ImGui::TextUnformatted(
                T("Still waiting. If the browser never opened, or you closed the page, start again:"));
            if (ImGui::Button(T("Retry Discord Sign In"), ImVec2(240, 36))) {
                // Restarting the wait hides the retry button for another ten seconds, which keeps
                // repeated clicks from starting one sign-in after another.
                s_signin_waiting_since = now;
                if (t->start_sign_in) t->start_sign_in(t->user);
            }
            lf_probe_last_item("sign_in_retry", T("Retry Discord Sign In"));
        }
    }
    ImGui::Dummy(ImVec2(0, 20));
    if (ImGui::Button(T("Back"), ImVec2(120, 34))) launcher_model_set_view(m, 8);
    lf_probe_last_item("sign_in_back", T("Back"));
}

// Only prepares the model; draw_player_name_dialog opens the popup when it next runs. The edit
// field starts from the saved nickname, so text left over from an earlier visit is dropped.
void open_player_name_dialog(LauncherModel *m) {
    if (!np_table(m)) return;
    put(m->netplay_name_edit, m->netplay_nickname);
    m->netplay_name_error[0] = '\0';
    m->netplay_name_dialog = 1;
    s_name_prompted = true;
}

void draw_player_name_dialog(LauncherModel *m, const LauncherTheme &th) {
    const MorvekLauncherCNetplayCallbacks *t = np_table(m);
    if (!t) return;
    // The popup follows the model's flag and is reopened whenever the flag is set and it is not
    // open. The title doubles as the popup's ImGui id, so all three calls must use the same
    // translated text.
    if (m->netplay_name_dialog && !ImGui::IsPopupOpen(T("Player Name"))) ImGui::OpenPopup(T("Player Name"));
    if (!ImGui::BeginPopupModal(T("Player Name"), nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
    const int state = sign_in_state(t);
    char account[128];
    signed_in_name(t, account, sizeof account);
    // Sampled once for the whole frame. On the frame "Sign out" is clicked, the field label and
    // the save path below still act as signed in; the next frame picks up the new state.
    const bool signed_in = state == 2;
    if (sign_in_offered(t)) {
        if (signed_in) {
            coloured(th.text_dim, T("Signed in as"));
            ImGui::SameLine();
            char shown[128];
            emoji_display(account[0] ? account : T("Signed in"), shown, sizeof shown);
            coloured(theme_role::success(th), shown);
            char handle[96];
            table_text(t->signed_in_handle, t, handle, sizeof handle);
            if (handle[0]) {
                ImGui::SameLine();
                ImGui::PushStyleColor(ImGuiCol_Text, im_colour(th.text_dim));
                ImGui::Text("@%s", handle);
                ImGui::PopStyleColor();
            }
            if (ImGui::Button(T("Sign out"), ImVec2(120, 0))) {
                if (t->sign_out) t->sign_out(t->user);
                m->netplay_name_error[0] = '\0';
            }
        } else if (state == 1) {
            coloured(theme_role::link(th), T("Waiting for Discord\xE2\x80\xA6"));
            wrapped(th.text_dim, 360.0f,
                    T("Finish signing in on the page that opened in your browser, then come back here."));
        } else {
            wrapped(th.text_dim, 360.0f,
                    T("Sign in with Discord so your name is yours across sessions. Optional \xE2\x80\x94 you "
                      "can play "
                      "as a guest."));
            if (ImGui::Button(T("Sign in with Discord"), ImVec2(200, 0))) {
                // A non-zero result means the sign-in could not be started. The reason goes into
                // the name error, which is drawn under the edit field further down.
                if (t->start_sign_in && t->start_sign_in(t->user)) {
                    char why[128];
                    table_text(t->sign_in_error, t, why, sizeof why);
                    put(m->netplay_name_error, why[0] ? why : T("Could not start the sign-in."));
                } else {
                    m->netplay_name_error[0] = '\0';
                }
            }
            if (state == 3) {
                char why[256];
                table_text(t->sign_in_error, t, why, sizeof why);
                if (why[0]) wrapped(theme_role::warning(th), 360.0f, why);
            }
        }
        ImGui::Spacing();
        ImGui::Separator();
        ImGui::Spacing();
    }
    coloured(th.text_dim, signed_in ? T("Display name (other players see this)") : T("Player name"));
    ImGui::SetNextItemWidth(320.0f);
    // With this flag the call returns true on Enter and not on each change, so typing is noticed
    // through IsItemEdited instead. The first edit clears the old error.
    const bool enter = ImGui::InputText("##player_name", m->netplay_name_edit, sizeof m->netplay_name_edit,
                                        ImGuiInputTextFlags_EnterReturnsTrue);
    lf_probe_last_item("player_name_edit", m->netplay_name_edit);
    if (ImGui::IsItemEdited())
        m->netplay_name_error[0] = '\0';
    else if (m->netplay_name_error[0])
        wrapped(theme_role::warning(th), 320.0f, m->netplay_name_error);
    bool close = false;
    if (ImGui::Button(T("Cancel"), ImVec2(120, 0))) {
        put(m->netplay_name_edit, signed_in && account[0] ? account : m->netplay_nickname);
        m->netplay_name_error[0] = '\0';
        // Without a saved nickname there is no name to go on with, so cancelling also leaves for
        // view 0.
        if (!m->netplay_nickname[0]) {
            s_name_prompted = false;
            launcher_model_set_view(m, 0);
        }
        close = true;
    }
    lf_probe_last_item("player_name_cancel", T("Cancel"));
    ImGui::SameLine();
    ImGui::BeginDisabled(!m->netplay_name_edit[0]);
    // BeginDisabled stops the button but not the Enter key in the text field, so the empty check
    // is repeated for Enter.
    const bool save = ImGui::Button(T("Save"), ImVec2(120, 0)) || (enter && m->netplay_name_edit[0]);
    ImGui::EndDisabled();
    lf_probe_last_item("player_name_save", T("Save"));
    if (save) {
        const char *edit = m->netplay_name_edit;
        // A true result means refused. The second test applies only to a signed-in player, whose
        // text is a display name. A refusal leaves the dialog open with the typed name still in
        // it.
        const bool refused = (t->name_refused && t->name_refused(t->user, edit)) ||
                             (signed_in && t->display_name_refused && t->display_name_refused(t->user, edit));
        if (refused) {
            put(m->netplay_name_error, T("That name can't be used. Please pick another one."));
        } else {
            // When signed in, the edited text is sent on as a display name and the stored nickname
            // is left alone, so it is still there after signing out.
            if (!signed_in) {
                char old_default[96];
                // Must be built before the nickname is overwritten, since it recognises a room
                // name that was never customised. With nickname "Ann" and room "Ann's Lobby",
                // saving "Bo" gives "Bo's Lobby", while a room called "Friday games" is kept.
                std::snprintf(old_default, sizeof old_default, "%s's Lobby", m->netplay_nickname);
                const bool follow =
                    !m->netplay_room_name[0] || std::strcmp(m->netplay_room_name, old_default) == 0;
                put(m->netplay_nickname, edit);
                put(m->settings.netplay_nickname, edit);
                if (follow)
                    put(m->netplay_room_name,
                        (std::string(account[0] ? account : m->netplay_nickname) + "'s Lobby").c_str());
            }
            // A guest's name is sent from the stored field, so what is passed on matches what was
            // saved even if the bounded copy shortened it.
            if (t->set_player_name) t->set_player_name(t->user, signed_in ? edit : m->netplay_nickname);
            close = true;
        }
    }
    if (close) {
        // The flag has to be cleared along with the popup; left set, it would reopen the dialog on
        // the next frame.
        m->netplay_name_dialog = 0;
        m->netplay_name_error[0] = '\0';
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}
