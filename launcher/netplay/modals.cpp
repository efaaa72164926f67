// The matchmaking and conduct dialogs: the automatch queue list, the match offer, the moderation
// list and a message report.
#include <cstdio>
#include <cstring>
#include <string>

#include <imgui.h>

#include "frame/frame.h"
#include "netplay_pages.h"

namespace {

// Draws the modal dialogs for automatch, moderation and message reports, each called every frame
// and returning early while its popup is closed. The queue, moderation and report dialogs are
// opened by a flag in the model, and closing them clears that flag together with the popup, or the
// next frame would open them again. The match offer has no such flag: it appears and disappears
// with the automatch state read from the callbacks table. The report dialog and np_send_report
// share the reason table and the model's report fields, and a successful send closes the dialog by
// clearing its flag.
struct Reason {
    const char *key, *label;
};
// The key is what is sent with a report and the label is what the combo shows after translation,
// so a label can be reworded without changing the report. The first row is also the fallback for
// an index out of range.
constexpr Reason kReasons[] = {
    {"harassment", "Harassment"},
    {"hate_speech", "Hate speech"},
    {"threats", "Threats"},
    {"sexual_content", "Sexual content"},
    {"spam", "Spam"},
    {"cheating_claim", "Cheating claim"},
    {"other", "Something else"},
};
// Computed from the table, so a new row is covered by the combo and the range checks without
// another edit.
constexpr unsigned kReasonCount = sizeof kReasons / sizeof kReasons[0];

void muted(const LauncherTheme &th, const char *text) {
    ImGui::PushStyleColor(ImGuiCol_Text, im_colour(th.text_dim));
    ImGui::TextUnformatted(text);
    ImGui::PopStyleColor();
}
void coloured(const LauncherColor &c, const char *text) {
    ImGui::PushStyleColor(ImGuiCol_Text, im_colour(c));
    ImGui::TextUnformatted(text);
    ImGui::PopStyleColor();
}
// Must be called right before the popup's Begin, which takes the position. The 0.5 pivot puts the
// window's middle on that point whatever its size, and the Appearing condition applies it only as
// the window appears, so a dialog the player has dragged stays where it is.
void centre_next() {
    const ImGuiViewport *vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x * 0.5f, vp->Pos.y + vp->Size.y * 0.5f),
                            ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
}

void join_queue(LauncherModel *m, const MorvekLauncherCNetplayCallbacks *t, const char *name) {
    if (!t->join_queue) return;
    // Non-zero is failure, and the reason goes to the status line because the caller closes the
    // dialog either way. A fixed message stands in when no reason is given.
    if (t->join_queue(t->user, name) != 0) {
        char why[160];
        np_clean_peer_text(t->automatch_error ? t->automatch_error(t->user) : nullptr, why, sizeof why);
        np_set_status(m, why[0] ? why : T("Could not join the automatch queue."));
    } else {
        m->netplay_text[0] = '\0';
    }
}

void queue_dialog(LauncherModel *m, const LauncherTheme &th, const MorvekLauncherCNetplayCallbacks *t) {
    const char *title = T("Automatch");
    if (m->netplay_automatch_dialog && !ImGui::IsPopupOpen(title)) ImGui::OpenPopup(title);
    centre_next();
    if (!ImGui::BeginPopupModal(title, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 420.0f);
    ImGui::TextUnformatted(
        T("Pick a queue. The server owns these settings for the whole match -- both players agreed "
          "to them by queueing here, so neither side can change them once a pair is found."));
    ImGui::PopTextWrapPos();
    ImGui::Spacing();
    bool close = false;
    int n = t->queue_count ? t->queue_count(t->user) : 0;
    // Caps how many queues are asked for and drawn in one frame, whatever count the callback
    // reports.
    if (n > 64) n = 64;
    // Counts the entries actually read, not the reported number. If the count is 3 but every read
    // fails, the "no automatch queues" line still appears.
    int listed = 0;
    for (int i = 0; i < n; ++i) {
        MorvekLauncherCNetplayQueue q;
        // Zeroed first so that fields the callback leaves alone read as empty strings.
        std::memset(&q, 0, sizeof q);
        if (!t->queue_get || !t->queue_get(t->user, i, &q)) continue;
        // Forces a terminator into the last byte of each text, since the callback may have filled
        // a field to the end. The string uses below depend on it.
        q.name[63] = q.label[63] = q.description[127] = q.release[35] = '\0';
        ++listed;
        char label[96];
        np_clean_peer_text(q.label[0] ? q.label : q.name, label, sizeof label);
        // Keeps the buttons apart when two queues have the same label.
        ImGui::PushID(i);
        if (ImGui::Button(label, ImVec2(280, 34))) {
            // Joins with the name as received, not the cleaned label, because cleaning can change
            // characters and the label may be a different text altogether.
            join_queue(m, t, q.name);
            close = true;
        }
        ImGui::PopID();
        if (q.description[0]) {
            char d[128];
            np_clean_peer_text(q.description, d, sizeof d);
            muted(th, d);
        }
        if (q.release[0]) {
            char r[40];
            np_clean_peer_text(q.release, r, sizeof r);
            muted(th, (std::string(T("Release")) + " " + r).c_str());
        }
        ImGui::Spacing();
    }
    if (listed == 0) coloured(theme_role::warning(th), T("This server has no automatch queues."));
    if (ImGui::Button(T("Cancel"), ImVec2(120, 0))) close = true;
    if (close) {
        m->netplay_automatch_dialog = 0;
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

void offer_dialog(LauncherModel *m, const LauncherTheme &th, const MorvekLauncherCNetplayCallbacks *t) {
    const int state = t->automatch_state ? t->automatch_state(t->user) : 0;
    const char *title = T("Match found");
    // State 2 is an offer still to be answered; state 3 is one this player has accepted while the
    // other side has not. Any other state means there is no offer to show.
    const bool offered = state == 2 || state == 3;
    // Opens the popup once per offer. Going from 2 to 3 does not open it again, while leaving both
    // states resets the mark so that the next offer can.
    if (offered && !m->netplay_match_found_shown) {
        m->netplay_match_found_shown = 1;
        ImGui::OpenPopup(title);
    }
    if (!offered) m->netplay_match_found_shown = 0;
    centre_next();
    if (!ImGui::BeginPopupModal(title, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
    // Covers an offer that ends while the popup is up. EndPopup is still required here because
    // BeginPopupModal returned true.
    if (!offered) {
        ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
        return;
    }
    MorvekLauncherCNetplayOffer o;
    std::memset(&o, 0, sizeof o);
    // The offer's details are optional: without them the dialog shows a general line and no
    // countdown, and the answer buttons still work.
    const bool have = t->match_offer_get && t->match_offer_get(t->user, &o);
    o.opponent[63] = o.handle[63] = o.country[3] = o.queue[63] = '\0';
    char name[96];
    np_clean_peer_text(o.opponent, name, sizeof name);
    if (have) {
        char shown[128];
        emoji_display(name[0] ? name : T("Opponent"), shown, sizeof shown);
        ImGui::TextUnformatted(shown);
        ImGui::Spacing();
        char latency[64];
        // A negative latency stands for not measured, so 0 is shown as a real value, "~0 ms".
        if (o.latency_ms < 0)
            std::snprintf(latency, sizeof latency, "%s", T("Estimated latency: unknown"));
        else
            std::snprintf(latency, sizeof latency, "Estimated latency: ~%d ms", o.latency_ms);
        muted(th, latency);
        ImGui::Spacing();
    } else {
        ImGui::TextUnformatted(T("An opponent is ready."));
        ImGui::Spacing();
    }
    if (state == 2) {
        if (have) {
            char left[48];
            std::snprintf(left, sizeof left, "Auto-declines in %ds", o.seconds_left);
            // The warning colour starts at 5 seconds left; 6 is still drawn in the normal colour.
            // The probe name on the next line switches at the same point.
            coloured(o.seconds_left < 6 ? theme_role::warning(th) : th.text, left);
            lf_probe_last_item(o.seconds_left < 6 ? "offer_countdown_warning" : "offer_countdown", left);
            ImGui::Spacing();
        }
        // Sends 1 to accept and 0 to decline without closing anything. The popup follows the
        // automatch state, so it stays up until that state changes.
        if (ImGui::Button(T("Accept"), ImVec2(140, 34)) && t->answer_offer) t->answer_offer(t->user, 1);
        ImGui::SameLine();
        if (ImGui::Button(T("Decline"), ImVec2(140, 34)) && t->answer_offer) t->answer_offer(t->user, 0);
        muted(th, T("Declining or letting this lapse puts you on a short queue cooldown."));
    } else {
        const std::string wait =
            std::string("Waiting for ") + (have && name[0] ? name : "the other player") + " to accept...";
        coloured(theme_role::link(th), wait.c_str());
        lf_probe_last_item("offer_waiting", wait.c_str());
        ImGui::Spacing();
        muted(th, T("If they decline you go back to the front of the queue, not the back."));
    }
    ImGui::EndPopup();
}

} // namespace

// The index is unsigned, so a negative number converted to it becomes very large and also falls
// back to the first reason.
const char *np_report_reason_key(unsigned index) { return kReasons[index < kReasonCount ? index : 0].key; }

// Returns true only when the callback reports 0. Without a callback or a message id it returns
// false and leaves the status text alone, so just a failed send puts a message in the dialog.
bool np_send_report(LauncherModel *m) {
    const MorvekLauncherCNetplayCallbacks *t = np_table(m);
    if (!t || !t->report_message || !m->netplay_report_message_id[0]) return false;
    if (m->netplay_report_reason >= kReasonCount) m->netplay_report_reason = 0;
    // The callback takes a list of ids with a count; one message is sent as a list of one.
    const char *ids[1] = {m->netplay_report_message_id};
    if (t->report_message(t->user, ids, 1, np_report_reason_key(m->netplay_report_reason),
                          m->netplay_report_note) != 0) {
        np_copy_text(m->netplay_report_status, T("Could not send the report. Are you still connected?"));
        return false;
    }
    // Clearing the flag is how the dialog learns of the success, and draw_report_dialog closes its
    // popup when it finds the flag cleared. After a failure the flag stays set, so the reason and
    // note remain for another try.
    m->netplay_report_dialog = 0;
    return true;
}

// The one check of the table for both dialogs, which use t without testing it again. Individual
// callbacks may still be null and are tested where they are called.
void draw_automatch_dialogs(LauncherModel *m, const LauncherTheme &th) {
    const MorvekLauncherCNetplayCallbacks *t = np_table(m);
    if (!t) return;
    queue_dialog(m, th, t);
    offer_dialog(m, th, t);
}

void draw_moderation_dialog(LauncherModel *m, const LauncherTheme &th) {
    if (!np_table(m)) return;
    const char *title = T("Ignored & Blocked");
    if (m->netplay_moderation_dialog && !ImGui::IsPopupOpen(title)) ImGui::OpenPopup(title);
    centre_next();
    if (!ImGui::BeginPopupModal(title, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
    // The list comes from the moderation functions and not from the callbacks table, which is
    // asked for above just to see whether network play is offered.
    const int n = morvek_moderation_count();
    if (n <= 0) {
        muted(th, T("Nobody is ignored or blocked."));
        muted(th, T("Right-click a player's name to add one."));
    } else {
        muted(th,
              T("Names are only labels -- the list follows the account, so renaming does not escape it."));
        ImGui::Spacing();
        if (ImGui::BeginTable("##mod_list", 3, ImGuiTableFlags_RowBg)) {
            ImGui::TableSetupColumn(T("Player"), ImGuiTableColumnFlags_WidthStretch);
            ImGui::TableSetupColumn(T("State"), ImGuiTableColumnFlags_WidthFixed, 90);
            ImGui::TableSetupColumn("", ImGuiTableColumnFlags_WidthFixed, 90);
            for (int i = 0; i < n && i < 512; ++i) {
                // Cleared on every pass, so one row's text cannot carry over into the next.
                char id[40] = {}, label[64] = {};
                int level = 0;
                if (!morvek_moderation_get(i, id, sizeof id, label, sizeof label, &level)) continue;
                ImGui::TableNextRow();
                ImGui::TableNextColumn();
                char shown[96];
                emoji_display(label[0] ? label : T("(unknown)"), shown, sizeof shown);
                ImGui::TextUnformatted(shown);
                ImGui::TableNextColumn();
                // Level 2 is blocked and any other listed level is shown as ignored. Level 0 is
                // what the Remove button sets.
                if (level == 2)
                    coloured(theme_role::warning(th), T("Blocked"));
                else
                    muted(th, T("Ignored"));
                ImGui::TableNextColumn();
                // Every row's button is called "Remove", so the row number is what makes its id
                // unique.
                ImGui::PushID(i);
                const bool remove = ImGui::Button(T("Remove"), ImVec2(84, 0));
                char probe_id[32];
                std::snprintf(probe_id, sizeof probe_id, "mod_remove_%d", i);
                lf_probe_last_item(probe_id, shown);
                ImGui::PopID();
                if (remove) {
                    // Uses the stored id and label, not the display form in shown, which may hold
                    // a placeholder or converted emoji.
                    morvek_moderation_set(id, label, 0);
                    break; // the list changed: it is listed afresh next frame
                }
            }
            ImGui::EndTable();
        }
    }
    ImGui::Spacing();
    const bool close = ImGui::Button(T("Close"), ImVec2(120, 0));
    lf_probe_last_item("mod_close", T("Close"));
    if (close) {
        m->netplay_moderation_dialog = 0;
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

void draw_report_dialog(LauncherModel *m, const LauncherTheme &th) {
    const MorvekLauncherCNetplayCallbacks *t = np_table(m);
    if (!t) return;
    const char *title = T("Report Message");
    if (m->netplay_report_dialog && !ImGui::IsPopupOpen(title)) ImGui::OpenPopup(title);
    centre_next();
    // The width is fixed at 520 and the height of 0 lets the window fit its contents, so it grows
    // when a failure message appears.
    ImGui::SetNextWindowSize(ImVec2(520, 0));
    if (!ImGui::BeginPopupModal(title, nullptr, 0)) return;
    muted(th, T("Reporting a message from"));
    ImGui::SameLine(0, 5);
    char author[96];
    emoji_display(m->netplay_report_author, author, sizeof author);
    ImGui::TextUnformatted(author);
    ImGui::Spacing();
    // Brought into range before the index is used on the table for the combo's preview.
    // np_send_report repeats the check because it can be called without this dialog.
    if (m->netplay_report_reason >= kReasonCount) m->netplay_report_reason = 0;
    muted(th, T("Reason"));
    ImGui::SetNextItemWidth(260);
    if (ImGui::BeginCombo("##report_reason", T(kReasons[m->netplay_report_reason].label))) {
        for (unsigned i = 0; i < kReasonCount; ++i)
            if (ImGui::Selectable(T(kReasons[i].label), i == m->netplay_report_reason))
                m->netplay_report_reason = i;
        ImGui::EndCombo();
    }
    ImGui::Spacing();
    muted(th, T("Anything to add (optional)"));
    ImGui::SetNextItemWidth(460);
    ImGui::InputTextWithHint("##report_note", T("What happened, in a sentence"), m->netplay_report_note,
                             sizeof m->netplay_report_note);
    ImGui::Spacing();
    ImGui::PushStyleColor(ImGuiCol_Text, im_colour(th.text_dim));
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 460);
    ImGui::TextUnformatted(
        T("The server already has the message and records its own copy, along with a little of the "
          "conversation around it. Nothing is sent from here except the reason and your note."));
    ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
    // Set when a send failed, and drawn above the buttons from the next frame on, since sending
    // happens further down.
    if (m->netplay_report_status[0]) {
        ImGui::Spacing();
        coloured(theme_role::warning(th), m->netplay_report_status);
    }
    bool close = ImGui::Button(T("Cancel"), ImVec2(120, 0));
    ImGui::SameLine();
    // The same two conditions np_send_report refuses silently, so the button is greyed out instead
    // of doing nothing when clicked.
    ImGui::BeginDisabled(!t->report_message || !m->netplay_report_message_id[0]);
    if (ImGui::Button(T("Send Report"), ImVec2(150, 0)) && np_send_report(m)) close = true;
    ImGui::EndDisabled();
    lf_probe_last_item("report_send", T("Send Report"));
    // Besides Cancel and a successful send, this catches the flag being cleared elsewhere while
    // the popup is open, which would otherwise leave it on screen.
    if (close || !m->netplay_report_dialog) {
        m->netplay_report_dialog = 0;
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}
