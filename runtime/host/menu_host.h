// The menu host's pieces the set-up, the teardown and the tests reach; the table itself is what
// morvek_overlay_setup hands a provider.
#ifndef PSX_HOST_MENU_HOST_H
#define PSX_HOST_MENU_HOST_H

#include "host.h"

extern "C" {
void mh_refresh_snapshot(void);
// The restart bits of a requested record: set only where it differs from both the boot record
// (with the applied resolution pair) and the current one; bit 31 while network play defers it.
int mh_restart_bits(const PsxHostVideoSettings *requested);
void morvek_overlay_setup(const char *program_path);
// Detaches the provider while the GL context exists; nothing when none is attached.
void morvek_overlay_teardown(void);
// The run's end detaches the provider through this, so that a program without a menu host never
// links one in; null clears it.
void run_end_set_overlay_detach(void (*detach)(void));
// The title the launcher pages show (start-up's game title); "" until set.
void morvek_overlay_set_game_title(const char *title);
const PsxMenuProvider *morvek_ui_psx_menu_provider(void);
}

// The debug view's fragment when the menu host is linked; null otherwise (see menu_host_view.cpp).
extern int (*g_menu_host_json)(char *buf, size_t size);

// The video record a launcher settings record asks for over the current one.
PsxHostVideoSettings mh_launcher_video(const MorvekLauncherCSettings &ls,
                                       const PsxHostVideoSettings &current);
const PsxMenuHost *mh_table(void);

#endif
