// The chat panel used by the browser's server chat and the lobby's room chat, the right-click
// player menu over the moderation list, and the country-flag label beside names.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include <imgui.h>

#include "frame/frame.h"
#include "netplay_pages.h"

namespace {
constexpr int kChatMax = 4096; // lines shown at most, whatever the table claims
}

// Call this directly after the item it belongs to, because the popup attaches to the last item
// drawn, and inside an ID scope of its own, because "##player_menu" is the same for every player.
// Outside netplay mode 2 it does nothing. The name comes in unconverted: it goes through
// emoji_display for the heading, while the moderation and report calls get it as passed.
void np_player_menu(LauncherModel *m, const LauncherTheme &th, const char *account, const char *name,
                    const char *message_id) {
    if (!m || m->netplay_mode != 2) return;
    if (!ImGui::BeginPopupContextItem("##player_menu")) return;
    char shown[96];
    emoji_display(name && name[0] ? name : T("Player"), shown, sizeof shown);
    ImGui::PushStyleColor(ImGuiCol_Text, im_colour(th.text_dim));
    ImGui::TextUnformatted(shown);
    ImGui::PopStyleColor();
    ImGui::Separator();
    // Moderation is keyed by account, so without one the menu explains itself and ends here.
    // EndPopup still has to run, since BeginPopupContextItem returned true.
    if (!account || !account[0]) {
        ImGui::TextDisabled("%s", T("Signed-out players cannot be ignored:"));
        ImGui::TextDisabled("%s", T("there is no account to remember."));
        ImGui::EndPopup();
        return;
    }
    const int level = morvek_moderation_level(account);
    // Level 0 is unlisted, 1 ignored and 2 blocked. This entry toggles between 0 and 1; at 2 it is
    // ticked but greyed out, so it cannot weaken a block.
    if (ImGui::MenuItem(T("Ignore Player"), nullptr, level != 0, level != 2))
        morvek_moderation_set(account, name, level == 0 ? 1 : 0);
    lf_probe_last_item("player_menu_ignore", T("Ignore Player"));
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
        ImGui::SetTooltip("%s", level == 2 ? T("Already blocked, which includes this")
                                           : T("Hide their chat. They can still be in your lobby."));
    // Blocking replaces an ignore, and unblocking goes straight to 0: a player moved from 1 to 2
    // and back is no longer ignored.
    if (ImGui::MenuItem(T("Block Player"), nullptr, level == 2))
        morvek_moderation_set(account, name, level == 2 ? 0 : 2);
    lf_probe_last_item("player_menu_block", T("Block Player"));
    if (ImGui::IsItemHovered())
        ImGui::SetTooltip(
            "%s", T("Hide their chat, hide them from the lists, and ask the matchmaker not to pair you."));
    const MorvekLauncherCNetplayCallbacks *t = np_table(m);
    if (message_id && message_id[0] && t && t->report_message) {
        ImGui::Separator();
        if (ImGui::MenuItem(T("Report Message..."))) {
            // The report fields are all reset before the dialog flag goes up, so a reason, note or
            // status from an earlier report does not show with this message.
            np_copy_text(m->netplay_report_message_id, message_id);
            np_copy_text(m->netplay_report_author, name && name[0] ? name : T("Player"));
            m->netplay_report_reason = 0;
            m->netplay_report_note[0] = m->netplay_report_status[0] = '\0';
            m->netplay_report_dialog = 1;
        }
        lf_probe_last_item("player_menu_report", T("Report Message..."));
    }
    ImGui::Separator();
    if (ImGui::MenuItem(T("Moderation list..."))) m->netplay_moderation_dialog = 1;
    lf_probe_last_item("player_menu_moderation", T("Moderation list..."));
    ImGui::EndPopup();
}

// Reads the first two characters, letters in either case, and ignores the rest. Any other code
// returns before drawing, so the caller's layout is untouched; after a flag, SameLine puts the
// next item on the same row.
void np_draw_country_flag(const LauncherTheme &th, const char *code) {
    if (!code || std::strlen(code) < 2) return;
    const int a = std::toupper(static_cast<unsigned char>(code[0])),
              b = std::toupper(static_cast<unsigned char>(code[1]));
    if (a < 'A' || a > 'Z' || b < 'A' || b > 'Z') return;
    // The emoji font that comes with Windows has no country flags, so under directwrite the pair
    // must be one that morvek_emoji_flags_has knows. Otherwise the letters are drawn in brackets.
    if (morvek_emoji_flags_has(a, b) ||
        (morvek_emoji_backend_available() && std::strcmp(morvek_emoji_backend_name(), "directwrite") != 0)) {
        char seq[9];
        // A flag is two regional indicators, counted from 0x1F1E6 for A. For "US", U is 20 letters
        // on, giving 0x1F1FA, which the loop writes as F0 9F 87 BA.
        const unsigned ra = 0x1F1E6u + static_cast<unsigned>(a - 'A'),
                       rb = 0x1F1E6u + static_cast<unsigned>(b - 'A');
        const unsigned cps[2] = {ra, rb};
        for (int i = 0; i < 2; ++i) {
            seq[i * 4] = static_cast<char>(0xF0 | (cps[i] >> 18));
            seq[i * 4 + 1] = static_cast<char>(0x80 | ((cps[i] >> 12) & 0x3F));
            seq[i * 4 + 2] = static_cast<char>(0x80 | ((cps[i] >> 6) & 0x3F));
            seq[i * 4 + 3] = static_cast<char>(0x80 | (cps[i] & 0x3F));
        }
        seq[8] = '\0';
        char shown[32];
        emoji_display(seq, shown, sizeof shown);
        ImGui::TextUnformatted(shown);
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("%c%c", a, b);
    } else {
        ImGui::PushStyleColor(ImGuiCol_Text, im_colour(th.text_dim));
        ImGui::Text("[%c%c]", a, b);
        ImGui::PopStyleColor();
    }
    ImGui::SameLine(0, 6);
}

// The input buffer must hold at least 256 bytes. scroll_mark and focus belong to the caller and
// carry state between frames; id scopes the widgets and prefixes the probe names.
void draw_chat_panel(LauncherModel *m, const LauncherTheme &th, const ChatPanelIo &io, const char *id,
                     const char *title, const char *empty, const char *hint, const char *failure, char *input,
                     int *scroll_mark, bool *focus) {
    ImGui::PushID(id);
    ImGui::PushStyleColor(ImGuiCol_Text, im_colour(theme_role::link(th)));
    ImGui::TextUnformatted(title);
    ImGui::PopStyleColor();
    ImGui::Spacing();
    // Leaves room below the log for the input row, but keeps the log at least 80 pixels high in a
    // small window.
    float h = ImGui::GetContentRegionAvail().y - (ImGui::GetFrameHeight() + 10.0f);
    if (h < 80.0f) h = 80.0f;
    ImGui::BeginChild("##chat_log", ImVec2(0, h), true);
    ImGui::PushTextWrapPos(0.0f);
    int n = io.count ? io.count(io.user) : 0;
    if (n > kChatMax) n = kChatMax;
    int last_seq = 0;
    int shown_lines = 0;
    if (n <= 0) {
        ImGui::TextDisabled("%s", empty);
    } else {
        for (int i = 0; i < n; ++i) {
            MorvekLauncherCNetplayChatLine line;
            std::memset(&line, 0, sizeof line);
            if (!io.get || !io.get(io.user, i, &line)) continue;
            // The strings are filled in by the callback, so they are terminated here before
            // anything measures them. The indexes must follow the array sizes in the struct.
            line.name[63] = line.message_id[39] = line.account[39] = line.text[255] = '\0';
            last_seq = line.sequence;
            char clean[256], text[640];
            // Control characters are replaced first, so a line break sent by a peer cannot split
            // the row; emoji are converted afterwards.
            np_clean_peer_text(line.text, clean, sizeof clean);
            emoji_display(clean, text, sizeof text);
            ImGui::PushID(i);
            if (line.system) {
                ImGui::PushStyleColor(ImGuiCol_Text, im_colour(th.text_dim));
                ImGui::TextUnformatted(text);
                ImGui::PopStyleColor();
            } else if (line.mine || !morvek_moderation_is_ignored(line.account)) {
                char cname[64], name[128];
                np_clean_peer_text(line.name, cname, sizeof cname);
                emoji_display(cname[0] ? cname : "?", name, sizeof name);
                ImGui::PushStyleColor(ImGuiCol_Text,
                                      im_colour(line.mine ? theme_role::success(th) : th.accent));
                ImGui::TextUnformatted(name);
                ImGui::PopStyleColor();
                char name_probe[32];
                std::snprintf(name_probe, sizeof name_probe, "%s_name_%d", id, shown_lines);
                lf_probe_last_item(name_probe, name);
                // The menu has to come before SameLine and the message text, or it would attach to
                // the wrong item. The user's own name gets no menu.
                if (!line.mine) np_player_menu(m, th, line.account, cname, line.message_id);
                ImGui::SameLine(0, 6);
                ImGui::TextUnformatted(text);
            } else {
                // Balances PushID before skipping the rest. shown_lines stays as it is, so the
                // probe names of visible lines remain consecutive.
                ImGui::PopID();
                continue; // an ignored author's line is not shown
            }
            char probe_id[32];
            std::snprintf(probe_id, sizeof probe_id, "%s_line_%d", id, shown_lines++);
            lf_probe_last_item(probe_id, text);
            ImGui::PopID();
        }
    }
    // Scrolls to the bottom when the newest sequence number changes, and otherwise leaves the
    // reader's position alone. It must run before EndChild, while the log is the current window.
    if (last_seq != *scroll_mark) {
        ImGui::SetScrollHereY(1.0f);
        *scroll_mark = last_seq;
    }
    ImGui::PopTextWrapPos();
    ImGui::EndChild();
    ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x - 72 - 8);
    if (*focus) {
        // Focus goes to the next item submitted, so this has to precede the text field.
        ImGui::SetKeyboardFocusHere();
        *focus = false;
    }
    const bool enter = ImGui::InputTextWithHint(
        "##chat_edit", hint, input, 256,
        ImGuiInputTextFlags_EnterReturnsTrue | ImGuiInputTextFlags_CallbackEdit, emoji_input_callback);
    if (enter) *focus = true;
    ImGui::SameLine(0, 8);
    const bool send = ImGui::Button(T("Send"), ImVec2(72, 0));
    if (enter || send) {
        const char *p = input;
        while (*p == ' ')
            ++p;
        if (*p) {
            // Leading spaces are skipped through p and trailing ones cut from the buffer, so "  hi
            // " sends "hi". Text of spaces alone sends nothing.
            size_t len = std::strlen(input);
            while (len > 0 && input[len - 1] == ' ')
                input[--len] = '\0';
            char typed[1024];
            emoji_restore(p, typed, sizeof typed);
            // The buffer is emptied on success; after a failure the text stays for another try.
            if (io.send && io.send(io.user, typed) == 0)
                input[0] = '\0';
            else
                np_set_status(m, failure);
        }
    }
    ImGui::PopID();
}
