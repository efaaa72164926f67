/* The launcher's views: the Dear ImGui run loop that shows the launcher on an open window and
 * the panel registry other front ends may read. Everything here runs on the window's thread.
 *
 * Index
 *   [SECTION] The run loop
 *   [SECTION] The panel registry
 */
#ifndef PSX_LAUNCHER_VIEWS_H
#define PSX_LAUNCHER_VIEWS_H

#include <stdbool.h>

#include "launcher_model.h"
#include "launcher_platform.h"
#include "launcher_theme.h"

PSX_EXTERN_C_BEGIN

/* [SECTION] The run loop ------------------------------------------------------------------- */

const char *launcher_backend_name(void); /* "Dear ImGui" */
/* Runs the launcher on an open platform (window and GL context current here) until the model
 * holds an exit code or the window closes: 1 play (or resume), 2 quit, 3 restart. The theme stays
 * valid for the whole call. TVR_SMOKE_FRAMES=N (N > 0) closes it after N frames; TVR_NAV_ALWAYS
 * starting with "1" keeps the navigation cursor visible. */
int launcher_backend_run(LauncherPlatform *platform, LauncherModel *model, const LauncherTheme *theme);

/* [SECTION] The panel registry ------------------------------------------------------------- */

/* One panel: page 0 dashboard, 1 settings, 2 controller configuration; column 0 left, 1 right,
 * 2 full width; available null means always. */
typedef struct LauncherPanel {
    const char *id;
    int page;
    int column;
    int (*available)(const LauncherModel *model);
    void (*draw)(LauncherModel *model, const LauncherTheme *theme);
} LauncherPanel;

enum { LAUNCHER_PANEL_COUNT = 12 };

const LauncherPanel *launcher_panels_all(void);           /* the first of the 12 rows */
const LauncherPanel *launcher_panel_find(const char *id); /* exact bytes; null and "" give null */
bool launcher_panel_available(const LauncherPanel *panel, const LauncherModel *model); /* null: false */

PSX_EXTERN_C_END

#endif
