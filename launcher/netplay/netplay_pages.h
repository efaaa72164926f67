// The network-play entry pages' shared pieces: the actions over the callbacks table that write
// their outcome into the model, the network settings file, and the emoji text conversion that every
// text from a peer goes through before Dear ImGui sees it. UI thread only.
#ifndef PSX_LAUNCHER_NETPLAY_PAGES_H
#define PSX_LAUNCHER_NETPLAY_PAGES_H

#include <cstddef>
#include <filesystem>

#include "launcher.h"
#include "launcher_model.h"

// [SECTION] Actions

// The table when network play is offered, else null: every action and page asks through this.
const MorvekLauncherCNetplayCallbacks *np_table(const LauncherModel *model);
void np_set_status(LauncherModel *model, const char *text); // cut to the status line at a character start
void np_refresh_host_ip(LauncherModel *model);
void np_refresh_lobby_list(LauncherModel *model);
void np_connect_and_list(LauncherModel *model);
void np_join_selected(LauncherModel *model);
void np_try_launch(LauncherModel *model);
void np_ingest_last_error(LauncherModel *model, const MorvekLauncherCNetplayCallbacks *table);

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

#endif
