// The launcher's file picking (the desktop dialog with the built-in browser behind it), the game
// and save panels with the controller pak cards, and the first-run set-up wizard. UI thread only.
#ifndef PSX_LAUNCHER_PANELS_PANELS_H
#define PSX_LAUNCHER_PANELS_PANELS_H

#include <functional>
#include <string>
#include <vector>

#include "launcher_model.h"
#include "launcher_theme.h"

// [SECTION] File picking

using PickDone = std::function<void(const char *path)>; // null: cancelled

// What a view wants picked. Moved, never copied: it owns its completion.
struct PickRequest {
    int kind = 0;                      // 0 open an existing file, 1 save a file, 2 choose a folder
    std::string title;                 // empty: the kind's default
    std::vector<std::string> patterns; // "*.cue" forms; empty: every file
    std::string description;
    std::string start_path;
    bool embedded = false; // the built-in browser draws inside the set-up wizard
    PickDone on_done;

    PickRequest() = default;
    PickRequest(PickRequest &&) = default;
    PickRequest &operator=(PickRequest &&) = default;
    PickRequest(const PickRequest &) = delete;
    PickRequest &operator=(const PickRequest &) = delete;
};

// The built-in browser's one state; reset to the default after every finish or new request.
struct BuiltinPickerState {
    bool open = false;
    bool embedded = false;
    bool focus_name = false;
    int kind = 0;
    char title[96] = "Select file";
    char folder[1024] = {};
    char name[1024] = {};
    char message[256] = {};
    bool overwrite_armed = false;
    std::vector<std::string> patterns;
    std::string description;
    PickDone on_done;
};
extern BuiltinPickerState g_picker;
extern bool g_native_picker_failed; // a desktop dialog could not run; never cleared

constexpr int kDiscPatternCount = 6;
extern const char *const kDiscPatterns[kDiscPatternCount];

// Runs a request: the desktop dialog when one is available, else (or when it cannot run) the
// built-in browser. The outcome arrives through on_done, now or on a later frame.
void ui_pick(LauncherModel *model, PickRequest request);
// Shows the built-in browser for a request at once, dropping any request still open.
void open_builtin_picker(LauncherModel *model, PickRequest &&request);
bool builtin_picker_matches(const char *path);
void builtin_picker_finish(const char *path); // null: cancelled

PickRequest rom_pick_request(LauncherModel *model, const char *title, const char *const *patterns, int count,
                             const char *description, bool embedded);
void request_rom_picker(LauncherModel *model, const char *title, const char *const *patterns, int count,
                        const char *description, bool embedded);
void request_disc_slot_picker(LauncherModel *model, int slot, const char *title, const char *const *patterns,
                              int count, const char *description, bool embedded);
void request_bios_picker(LauncherModel *model, const char *title, bool embedded);
void ui_pick_file(LauncherModel *model, const char *title, std::vector<std::string> patterns,
                  const char *description, PickDone on_done);
void ui_pick_folder(LauncherModel *model, const char *title, PickDone on_done);

// [SECTION] Game and save panels

void draw_verdict_block(LauncherModel *model, const LauncherTheme &theme, float width);
// Loads a cover catalogue in order within 33,554,432 pixels: a file that fails to load is skipped,
// one that would pass the budget is freed and skipped, and a later smaller one may still fit.
using GalleryLoadFn = bool (*)(LauncherTexture *texture, const char *path);
using GalleryFreeFn = void (*)(LauncherTexture *texture);
std::vector<LauncherTexture> gallery_load_textures(const std::vector<std::string> &paths, GalleryLoadFn load,
                                                   GalleryFreeFn release);
void draw_save_row(LauncherModel *model, const LauncherTheme &theme);
// The memory cards' row layout: cards per row and the card width in avail pixels.
void save_card_layout(float avail, float gap, int cards, int *per_row, float *width);

// Controller paks: the kind combo of a port, the card of an enabled Transfer Pak, and its body.
void pak_kind_picker(LauncherModel *model, int port, float width);
void draw_pak_card(LauncherModel *model, const LauncherTheme &theme, int port, float width);
void pak_body_transfer(LauncherModel *model, const LauncherTheme &theme, int port);

// [SECTION] Set-up wizard

void draw_setup_disc_frame(LauncherModel *model, const LauncherTheme &theme);
void setup_url_link(const char *label, const char *url);

#endif
