// The controller page's shared pieces: the pad-code labels the views and the capture routing show
// and test, and the keyboard slots a console binds per button.
#pragma once

#include <cstddef>

#include "launcher_model.h"
#include "launcher_platform.h"
#include "launcher_theme.h"

// The display text of a pad code written into buf (truncated to size); the full text's length.
int settings_pad_label(int code, char *buf, size_t size);
// The short name of an SDL gamepad button ("select", "l1", ...); "button" when SDL has none.
const char *settings_pad_button_label(int button);
// Keyboard slots per button: 2 on the PlayStation and Game Boy consoles, else 1.
int controls_kb_slots(const LauncherModel *model);
// A combo and a selectable row whose texts come from outside (a pad's name) and are drawn whole:
// Dear ImGui's own labels would end them at a "##".
bool controls_begin_combo_text(const char *id, const char *preview);
bool controls_selectable_text(const char *text, bool selected, bool disabled);
// The entries of one player's input-source combo (0-based player), between BeginCombo and EndCombo.
void draw_source_selectables(LauncherModel *model, int player);
// The bindings region of the controller page: the PlayStation gamepad or keyboard table, or the
// generic table with Auto Map.
void draw_binding_tables(LauncherModel *model, const LauncherTheme &theme);
// A player's pad (0-based player): the id the model keeps or, when it keeps none, the connected
// pad with the player's GUID, as SDL's first pad has id 0; false when the player has neither.
bool controls_player_pad(const LauncherModel *model, int player, u32 *id);
// Player 1's gamepad among the connected ones (g_pads), by its id or else its GUID; null when
// player 1 is not on a gamepad or it is not connected.
const LauncherGamepadInfo *controls_player1_pad(const LauncherModel *model);
// The controller configuration page of the model's config_player.
void draw_controller_config_view(LauncherModel *model, const LauncherTheme &theme);
