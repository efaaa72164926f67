// The menu model's record, shared by the model and the standard menu's builder only.
#ifndef PSX_HOST_RUNTIME_UI_INTERNAL_H
#define PSX_HOST_RUNTIME_UI_INTERNAL_H

#include "runtime_ui.h"

// The view mode's offered choices: up to three texts and their values.
struct RuntimeUiViewMode {
    const char *choices[3];
    int values[3];
};

// What the standard builder made; the model frees it. confirmations runs parallel to items.
struct RuntimeUiStandardParts {
    MorvekRuntimeUiItem *items;
    size_t count;
    const char **confirmations; // the second-press prompt of an action item, null for none
    RuntimeUiViewMode *view_mode;
    char *view_labels[3]; // the copied choice texts
};

// The section index stays valid (or 0 with no sections); selected is a row of the current page;
// depth counts the components of folder and indexes folder_rows; a confirmation is pending only
// while the status countdown runs.
struct MorvekRuntimeUi {
    MorvekRuntimeUiDesc desc;
    char **sections; // owned copies of the distinct first path components, in order
    int section_count;
    int sections_lost; // names skipped because their copy could not be allocated
    int section;       // the current section; also the section list's selection
    int in_section;    // 0: the section list shows
    int selected;      // row of the current page
    int open;
    char folder[192]; // inside the current section, components joined by "/"
    size_t folder_len;
    int depth;
    int folder_rows[8]; // the row each folder was entered from
    char status[48];
    int status_frames;
    float status_accumulator; // fraction of a frame the renderer carried
    const MorvekRuntimeUiItem *pending;
    int text_entry;
    char edit[128];
    float dim, opacity;
    char toast_title[96];
    char toast_body[320];
    RuntimeUiStandardParts standard;
};

void runtime_ui_adopt_standard(MorvekRuntimeUi *ui, const RuntimeUiStandardParts &parts);
void runtime_ui_free_standard(RuntimeUiStandardParts *parts);

#endif
