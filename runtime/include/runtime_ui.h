/* The in-game menu model: a settings menu over a running game, drawn by the menu renderers and
 * changed only through these functions. Items carry a section path ("Section/Folder/..."), from
 * which the model derives its sections, pages and folders.
 *
 * Index
 *   [SECTION] Records
 *   [SECTION] Lifecycle and queries
 *   [SECTION] Values, texts, status and toast
 *   [SECTION] Input
 *   [SECTION] The standard menu
 *
 * Every function takes the model first and accepts null: it then does nothing and returns 0 or
 * null. The model is not thread-safe; clients serialise their calls. */
#ifndef PSX_RUNTIME_UI_H
#define PSX_RUNTIME_UI_H

#include "psx_types.h"

PSX_EXTERN_C_BEGIN

/* [SECTION] Records ----------------------------------------------------------------------- */

typedef struct MorvekRuntimeUi MorvekRuntimeUi;

enum {
    MORVEK_RUNTIME_UI_TOGGLE = 0,
    MORVEK_RUNTIME_UI_RANGE = 1,
    MORVEK_RUNTIME_UI_CHOICE = 2,
    MORVEK_RUNTIME_UI_ACTION = 3,
    MORVEK_RUNTIME_UI_TEXT = 4,
};

/* Input actions, shared by every menu front end. */
enum {
    MORVEK_RUNTIME_UI_INPUT_MENU = 0, /* toggles the menu */
    MORVEK_RUNTIME_UI_INPUT_BACK = 1,
    MORVEK_RUNTIME_UI_INPUT_UP = 2,
    MORVEK_RUNTIME_UI_INPUT_DOWN = 3,
    MORVEK_RUNTIME_UI_INPUT_LEFT = 4,
    MORVEK_RUNTIME_UI_INPUT_RIGHT = 5,
    MORVEK_RUNTIME_UI_INPUT_CONFIRM = 6,
};

/* One item. The client owns it and it must outlive the model. A section path that begins with
 * "/", contains "//" or ends with "/" puts the item nowhere. */
typedef struct MorvekRuntimeUiItem {
    const char *key;     /* passed back to the client, e.g. "display.fullscreen" */
    const char *section; /* "Section[/Folder...]"; null or "" is "Settings" */
    const char *label;
    const char *help;
    u32 kind;           /* MORVEK_RUNTIME_UI_TOGGLE .. MORVEK_RUNTIME_UI_TEXT */
    i32 min, max, step; /* bounds of ranges and choices; the range's increment */
    const char **choices;
    size_t choice_count;
    const int *values; /* the value of each choice; null: min, min + 1, ... */
} MorvekRuntimeUiItem;

/* The creation description, copied into the model (the texts by pointer). Every callback may be
 * null; user is their first argument. */
typedef struct MorvekRuntimeUiDesc {
    const char *title;    /* null shows "Settings" */
    const char *subtitle; /* right of the title; may be null */
    MorvekRuntimeUiItem *items;
    size_t item_count;
    void *user;
    int (*get_value)(void *user, const MorvekRuntimeUiItem *item, int *out);  /* 0: unavailable */
    int (*set_value)(void *user, const MorvekRuntimeUiItem *item, int value); /* nonzero: accepted */
    int (*action)(void *user, const MorvekRuntimeUiItem *item);               /* nonzero: done */
    int (*enabled)(void *user, const MorvekRuntimeUiItem *item);              /* 0 greys the row */
    void (*changed)(void *user); /* after every accepted value or text change */
    void (*visibility)(void *user, int open);
    int (*get_text)(void *user, const MorvekRuntimeUiItem *item, char *buffer, size_t capacity); /* 0: none */
    int (*set_text)(void *user, const MorvekRuntimeUiItem *item, const char *text); /* nonzero: accepted */
    const char *theme;                      /* for launcher_theme_by_name */
    const char *confirm_label, *back_label; /* footer key names; null: "Select", "Back" */
    u32 layout_flags;                       /* bit 0: the large (touch) layout */
    u8 skip_disabled;                       /* bit 0: cursor moves skip disabled items */
} MorvekRuntimeUiDesc;

/* One row as a renderer sees it. */
typedef struct MorvekRuntimeUiRow {
    MorvekRuntimeUiItem *item; /* null for a folder or section row */
    char label[96];
    char value[96];
    int enabled;
} MorvekRuntimeUiRow;

/* [SECTION] Lifecycle and queries --------------------------------------------------------- */

/* Null without a description, items or count, or when out of memory. */
MorvekRuntimeUi *morvek_runtime_ui_create(const MorvekRuntimeUiDesc *desc);
void morvek_runtime_ui_destroy(MorvekRuntimeUi *ui); /* visibility(user, 0) first when open */
int morvek_runtime_ui_is_open(const MorvekRuntimeUi *ui);
void morvek_runtime_ui_open(MorvekRuntimeUi *ui);  /* to the section list; keeps the section index */
void morvek_runtime_ui_close(MorvekRuntimeUi *ui); /* also ends text entry and a pending confirmation */
int morvek_runtime_ui_item_enabled(const MorvekRuntimeUi *ui, const MorvekRuntimeUiItem *item);
/* Items whose section text is the name of section `section` itself (no folder). */
int morvek_runtime_ui_section_item_count(const MorvekRuntimeUi *ui, int section);
const MorvekRuntimeUiItem *morvek_runtime_ui_section_item(const MorvekRuntimeUi *ui, int section, int n);
/* Rows of the current section's page (in its current folder). */
int morvek_runtime_ui_page_entry_count(const MorvekRuntimeUi *ui);
/* The row's item; null for a folder row, whose name goes to the buffer (cut to capacity - 1), and
 * for a row out of range. The buffer is "" for item rows; null without a buffer. */
const MorvekRuntimeUiItem *morvek_runtime_ui_page_entry(const MorvekRuntimeUi *ui, int row, char *name_buffer,
                                                        size_t capacity);
/* 0 at depth 8, for a row that is no folder, or past 191 characters of folder path. */
int morvek_runtime_ui_enter_folder(MorvekRuntimeUi *ui, int row);
int morvek_runtime_ui_leave_folder(MorvekRuntimeUi *ui); /* 0 at the page's top */
/* The page path with "/" shown as " > "; "" for a capacity below 5; null without a buffer. */
char *morvek_runtime_ui_page_title(const MorvekRuntimeUi *ui, char *buffer, size_t capacity);
int morvek_runtime_ui_enter_section(MorvekRuntimeUi *ui, int index); /* 0 for an index out of range */
void morvek_runtime_ui_leave_section(MorvekRuntimeUi *ui);
int morvek_runtime_ui_open_section(MorvekRuntimeUi *ui, const char *name); /* 0 for an unknown name */
/* The rows a renderer shows: the section names in the section list, else the page's rows. */
int morvek_runtime_ui_view_row_count(const MorvekRuntimeUi *ui);
int morvek_runtime_ui_view_selected_row(const MorvekRuntimeUi *ui);
int morvek_runtime_ui_view_row(const MorvekRuntimeUi *ui, int index, MorvekRuntimeUiRow *row); /* 0: none */

/* [SECTION] Values, texts, status and toast ----------------------------------------------- */

int morvek_runtime_ui_current_value(const MorvekRuntimeUi *ui, const MorvekRuntimeUiItem *item, int *out);
/* get_text into the buffer, "" when it fails; always terminated at capacity - 1. */
int morvek_runtime_ui_current_text(const MorvekRuntimeUi *ui, const MorvekRuntimeUiItem *item, char *buffer,
                                   size_t capacity);
int morvek_runtime_ui_commit_text(MorvekRuntimeUi *ui, const MorvekRuntimeUiItem *item, const char *text);
int morvek_runtime_ui_wants_text_input(const MorvekRuntimeUi *ui); /* open and in text entry */
/* Confirm-twice: 1 when the same item (same key) is pending and its prompt still shows; else
 * shows the prompt (null: "Press again to confirm") for 180 frames and returns 0. */
int morvek_runtime_ui_confirm(MorvekRuntimeUi *ui, const MorvekRuntimeUiItem *item, const char *prompt);
void morvek_runtime_ui_set_status(MorvekRuntimeUi *ui, const char *text); /* 180 frames; 47 characters */
/* The toast stays until replaced; nulls are "". */
void morvek_runtime_ui_set_toast(MorvekRuntimeUi *ui, const char *title, const char *body);
int morvek_runtime_ui_toast_visible(const MorvekRuntimeUi *ui);
/* Game dimming and menu opacity, each clamped to [0, 1]. */
void morvek_runtime_ui_set_backdrop(MorvekRuntimeUi *ui, float dim, float opacity);

/* [SECTION] Input ------------------------------------------------------------------------- */

/* One input action (MORVEK_RUNTIME_UI_INPUT_*); 0 only when the menu is closed and stays closed. */
int morvek_runtime_ui_handle_input(MorvekRuntimeUi *ui, int action, int pressed, int repeat);
/* Steps or runs the selected row: direction -1 or +1, as a confirm or a change, repeating or not. */
void morvek_runtime_ui_adjust_current(MorvekRuntimeUi *ui, int direction, int confirm, int repeat);

/* [SECTION] The standard menu ------------------------------------------------------------- */

/* The standard items by bit; bit 19 gives two items, bits 22 to 63 none. */
typedef struct MorvekRuntimeUiStandardDesc {
    /* As MorvekRuntimeUiDesc; items and item_count are not read. */
    const char *title;
    const char *subtitle;
    MorvekRuntimeUiItem *items;
    size_t item_count;
    void *user;
    int (*get_value)(void *user, const MorvekRuntimeUiItem *item, int *out);
    int (*set_value)(void *user, const MorvekRuntimeUiItem *item, int value);
    int (*action)(void *user, const MorvekRuntimeUiItem *item);
    int (*enabled)(void *user, const MorvekRuntimeUiItem *item);
    void (*changed)(void *user);
    void (*visibility)(void *user, int open);
    int (*get_text)(void *user, const MorvekRuntimeUiItem *item, char *buffer, size_t capacity);
    int (*set_text)(void *user, const MorvekRuntimeUiItem *item, const char *text);
    const char *theme;
    const char *confirm_label, *back_label;
    u32 layout_flags;
    u8 skip_disabled;
    /* The standard part. */
    u64 mask;
    int view_mode_flags;                    /* bit 1 offers "16:9 fixed", bit 2 "Adaptive" */
    const char *native_label;               /* null: "Native" */
    const char *fixed_label;                /* null: "16:9 fixed" */
    const char *adaptive_label;             /* null: "Adaptive" */
    int window_scale_max;                   /* below 1: 8 */
    int resolution_max;                     /* below 1: 8 */
    const MorvekRuntimeUiItem *extra_items; /* copied after the standard items; texts stay the client's */
    size_t extra_count;
    int state_slot_max; /* below 1: 10 */
} MorvekRuntimeUiStandardDesc;

/* Null for a null description, when mask and extras give no item, or when out of memory. */
MorvekRuntimeUi *morvek_runtime_ui_create_standard(const MorvekRuntimeUiStandardDesc *desc);

PSX_EXTERN_C_END

#endif
