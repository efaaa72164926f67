// What the menu renderers read of a menu model beyond its rows, and the few changes only a
// renderer makes: the status countdown it advances, text entry it ends, the row or section a
// pointer selects. Private to the host's menus; clients use runtime_ui.h.
#ifndef PSX_HOST_RUNTIME_UI_RENDER_H
#define PSX_HOST_RUNTIME_UI_RENDER_H

#include <stddef.h>

#include "runtime_ui.h"

// The description's texts, never null: the defaults are "Settings", "", "", "Select" and "Back".
const char *runtime_ui_title(const MorvekRuntimeUi *ui);
const char *runtime_ui_subtitle(const MorvekRuntimeUi *ui);
const char *runtime_ui_theme(const MorvekRuntimeUi *ui);
const char *runtime_ui_confirm_label(const MorvekRuntimeUi *ui);
const char *runtime_ui_back_label(const MorvekRuntimeUi *ui);
u32 runtime_ui_layout_flags(const MorvekRuntimeUi *ui);

float runtime_ui_dim(const MorvekRuntimeUi *ui);               // game dimming behind the menu, 0..1
float runtime_ui_opacity(const MorvekRuntimeUi *ui);           // the menu's background, 0..1
int runtime_ui_in_section(const MorvekRuntimeUi *ui);          // 0: the section list shows
const char *runtime_ui_folder_path(const MorvekRuntimeUi *ui); // "" at a page's top
const char *runtime_ui_toast_title(const MorvekRuntimeUi *ui);
const char *runtime_ui_toast_body(const MorvekRuntimeUi *ui);

// Text entry: the flag, the edit buffer the renderer edits in place (its capacity in *capacity),
// and its end without a commit.
int runtime_ui_text_entry(const MorvekRuntimeUi *ui);
char *runtime_ui_edit_buffer(MorvekRuntimeUi *ui, size_t *capacity);
void runtime_ui_end_text_entry(MorvekRuntimeUi *ui);

// The status line shows while its countdown runs. Renderers advance it by the 60 Hz frames they
// drew (the software renderer 1 per image, the ImGui renderer the elapsed time): the fraction is
// carried, and an advance that reaches the countdown clears both.
const char *runtime_ui_status(const MorvekRuntimeUi *ui, int *frames, float *accumulator); // "" when none
void runtime_ui_advance_status(MorvekRuntimeUi *ui, double frames);

// The sections by index, the current one and the selected row of the current page.
int runtime_ui_section_count(const MorvekRuntimeUi *ui);
const char *runtime_ui_section_name(const MorvekRuntimeUi *ui, int index); // "" out of range
int runtime_ui_current_section(const MorvekRuntimeUi *ui);
int runtime_ui_selected_row(const MorvekRuntimeUi *ui);

// Pointer selection: a row of the current page (which also shows the page), or the current
// section without entering or leaving it. 0 for an index out of range.
int runtime_ui_select_row(MorvekRuntimeUi *ui, int row);
int runtime_ui_select_section(MorvekRuntimeUi *ui, int index);

#endif
