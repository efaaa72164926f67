// The network-play entry pages' shared pieces: the actions over the callbacks table that write
// their outcome into the model, the network settings file, and the emoji text conversion that every
// text from a peer goes through before Dear ImGui sees it. UI thread only.
#ifndef PSX_LAUNCHER_NETPLAY_PAGES_H
#define PSX_LAUNCHER_NETPLAY_PAGES_H

#include <cstddef>
#include <filesystem>

#include <imgui.h>

#include "launcher.h"
#include "launcher_model.h"
#include "launcher_theme.h"

// [SECTION] Actions

// The table when network play is offered, else null: every action and page asks through this.
const MorvekLauncherCNetplayCallbacks *np_table(const LauncherModel *model);
void np_set_status(LauncherModel *model, const char *text);  // cut to the status line at a character start
void np_copy_text(char *out, size_t size, const char *text); // bounded, cut at a character start, null as ""
template <size_t N> void np_copy_text(char (&out)[N], const char *text) { np_copy_text(out, N, text); }
void np_refresh_host_ip(LauncherModel *model);
void np_refresh_lobby_list(LauncherModel *model);
void np_connect_and_list(LauncherModel *model);
void np_join_selected(LauncherModel *model);
void np_try_launch(LauncherModel *model);
void np_ingest_last_error(LauncherModel *model, const MorvekLauncherCNetplayCallbacks *table);

// The footer's automatch action: join the default queue, offer the queue list, or leave.
void np_automatch_action(LauncherModel *model);
// "⚡ Automatch", or "⚡ Queued m:ss" while queued, in display form.
void np_automatch_label(const MorvekLauncherCNetplayCallbacks *table, char *out, size_t size);
// A selectable card of the mode choice; true on the frame it is clicked.
bool np_mode_card(const LauncherTheme &theme, const char *id, const char *title, const char *description,
                  float width, bool selected);
void np_browser_reset_for_test(); // the browser reads the settings file again on its next frame
// The host and join dialogs' rules and actions, which their buttons run.
bool np_port_text_ok(const char *text); // 1..65535 in digits only
bool np_host_can_create(LauncherModel *model);
void np_display_combo(LauncherModel *model); // "Your display", with two or more sizes offered
int np_host_max_players(LauncherModel *model, int *room_limit, bool *kind_decides);
bool np_create_lobby(LauncherModel *model); // true when the room was created
bool np_join_direct(LauncherModel *model, const char *host, const char *port, const char *password);
// The report reason's key sent to the server; an index outside the table is the first reason.
const char *np_report_reason_key(unsigned index);
bool np_send_report(LauncherModel *model); // "Send Report": true when the server took it // the browser reads
                                           // the settings file again on its next frame

// [SECTION] Chat, player menu and flags

// What a chat panel reads and sends through: the room's or the server's chat operations.
struct ChatPanelIo {
    void *user;
    int (*send)(void *user, const char *text); // 0 sent
    int (*count)(void *user);
    int (*get)(void *user, int index, void *line_412); // non-zero: filled
};
void draw_chat_panel(LauncherModel *model, const LauncherTheme &theme, const ChatPanelIo &io, const char *id,
                     const char *title, const char *empty, const char *hint, const char *failure,
                     char *input_256, int *scroll_mark, bool *focus);
// The right-click menu on the last drawn name: ignore, block, report, the moderation list.
void np_player_menu(LauncherModel *model, const LauncherTheme &theme, const char *account, const char *name,
                    const char *message_id);
void np_draw_country_flag(const LauncherTheme &theme, const char *code);

// [SECTION] Network settings file

inline constexpr const char *kNpNetworkSettingsPath = "saves/netplay/network settings";
// Writes the lobby URL, preferred IP and host port; false (and the reason) when it could not.
bool np_save_network_settings(LauncherModel *model,
                              const std::filesystem::path &path = kNpNetworkSettingsPath);
// Applies the file's valid lines; a missing file or junk keeps what the model holds.
void np_load_network_settings(LauncherModel *model,
                              const std::filesystem::path &path = kNpNetworkSettingsPath);

// [SECTION] Emoji in text

// The display form: each emoji sequence as its sprite's private code point when drawing is on.
void emoji_display(const char *text, char *out, size_t out_size);
// The typed form: each sprite code point back to its sequence; always terminated within out_size.
void emoji_restore(const char *text, char *out, size_t out_size);
// Peer text made safe to draw: control characters become U+FFFD, cut at a character start.
void np_clean_peer_text(const char *text, char *out, size_t out_size);
void emoji_reset_for_test(); // forgets every sprite
// The edit callback of text fields that take emoji: the typed text shown in display form, the
// cursor kept; an edit whose display form would not fit stays as typed.
int emoji_input_callback(ImGuiInputTextCallbackData *data);

#endif
