/* Menu themes: the colours and metrics the menu renderers and the launcher's views draw with,
 * chosen by a short console name. The in-game menus ask for "psx". */
#ifndef PSX_LAUNCHER_THEME_H
#define PSX_LAUNCHER_THEME_H

#include "psx_types.h"

PSX_EXTERN_C_BEGIN

typedef struct LauncherColor {
    float r, g, b, a; /* each in [0, 1] */
} LauncherColor;

/* Colours 1 to 13 and scanlines differ between themes; the rest is the same in all of them.
 * Metrics are pixels. */
typedef struct LauncherTheme {
    LauncherColor window_bg;
    LauncherColor window_bg_alt; /* second background tone */
    LauncherColor panel;         /* child panels, the software panel, toasts */
    LauncherColor hover;         /* hovered header */
    LauncherColor button;
    LauncherColor header; /* selected rows, hovered buttons, the software selection band */
    LauncherColor border; /* borders and separators */
    LauncherColor accent;
    LauncherColor accent_active; /* pressed header or button */
    LauncherColor on_accent;     /* text on the accent */
    LauncherColor highlight;     /* titles, selected values, status, outlines, toast title */
    LauncherColor text;
    LauncherColor text_dim; /* secondary and disabled text, hints */
    LauncherColor green;
    LauncherColor orange;
    LauncherColor cyan;
    LauncherColor scanline; /* the launcher's scanline stripes */
    float spacing_small;
    float item_spacing;   /* gap between items; label offset inside a row */
    float text_inset;     /* text inset inside a row; vertical toast padding */
    float window_padding; /* also the toast's distance from the top and side padding */
    float frame_rounding;
    float window_rounding; /* windows and toasts */
    float row_height;      /* also the large layout's scale reference */
    float launcher_metric_1;
    float launcher_metric_2;
    float launcher_metric_3;
    float launcher_metric_4;
    int scanlines; /* 1: the launcher's background draws scanline stripes */
} LauncherTheme;

/* The theme for a console name ("psx", "gba", "n64", ...), matched on its first two or three
 * characters without case; null, "" and unknown names give the default theme. */
LauncherTheme launcher_theme_by_name(const char *name);

PSX_EXTERN_C_END

#endif
