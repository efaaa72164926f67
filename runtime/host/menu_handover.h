// The in-game menu's hand-over state: what a menu provider posts from its own callbacks and the
// host performs later, at a safe point of the frame (host_pause_service). Single-value requests
// are atomics taken by exchange, so two posts before one service run act once, with the later
// value; the records are exchanged under g_ovl_mu. The menu host only posts into this state.
#ifndef PSX_HOST_MENU_HANDOVER_H
#define PSX_HOST_MENU_HANDOVER_H

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "host.h"

// One posted mod change: an empty option key enables ("true") or disables the feature.
struct OvlModSet {
    std::string mod, feature, option, value;
};

extern const PsxMenuProvider *g_ovl;        // the attached provider; null when none
extern std::atomic<int> g_ovl_on;           // a provider is attached
extern std::atomic<i32> g_ovl_disc_req;     // 1-based disc to insert; 0 none
extern std::atomic<i32> g_ovl_pause_wanted; // the menu asks the guest to be held
extern std::atomic<i32> g_ovl_pause_held;   // the host pause stack holds "overlay" for it
extern std::atomic<i32> g_ovl_exit;         // 0 none, 1 quit, 2 back to the frontend, 3 relaunch
extern std::atomic<i32> g_ovl_reload_binds; // re-read keybinds.ini and input.ini

// Under g_ovl_mu.
extern std::mutex g_ovl_mu;
extern bool g_ovl_video_pending;
extern PsxHostVideoSettings g_ovl_video_post;
extern bool g_ovl_ls_pending;
extern MorvekLauncherCSettings g_ovl_ls_post;
extern PsxHostVideoSettings g_ovl_video_current;
extern std::vector<OvlModSet> g_ovl_mod_posts;

// The program path the menu host keeps, for the binding reload.
extern std::string g_ovl_program_path;

#endif
