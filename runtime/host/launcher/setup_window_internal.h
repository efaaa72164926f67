// The set-up window's pieces that its tests reach: disc discovery, the controls the last frame
// drew (by name, for clicks at their centres), the texts it drew and the per-frame hook.
#ifndef PSX_HOST_SETUP_WINDOW_INTERNAL_H
#define PSX_HOST_SETUP_WINDOW_INTERNAL_H

#include <string>
#include <vector>

#include "launcher.h"
#include "sdl_layer.h"

// The window itself; morvek_launcher_run_window forwards to it unchanged.
int run_zkh_modern_launcher(const char *title, MorvekLauncherCSettings *settings, MorvekLauncherCGameInfo *game,
                            const char *exe_dir, const char *disc, char *out, size_t size);
// Tests only: the controls table's keyboard column for an action, as the last frame showed it.
std::string setup_window_controls_keys_for_test(const char *action);
// Tests only: every text the last frame drew, as drawn, with the font that drew it.
struct ImFont;
struct SetupWindowDrawnText {
    ImFont *font;
    std::string text;
};
std::vector<SetupWindowDrawnText> setup_window_drawn_texts_for_test();
// Tests only: the text a control of the last frame showed ("" when none was noted).
std::string setup_window_control_text_for_test(const char *name);
// The name as given or under the first of the fixed prefixes that exists; out gets its full path.
bool try_resolve_disc_path(const std::string &name, std::string *out);
// The rectangle of a control the last frame drew (window pixels); false when it drew none.
bool setup_window_control_rect(const char *name, float *x, float *y, float *w, float *h);
// Tests only: called every frame after drawing and before the swap (null: none).
using SetupWindowFrameHook = void (*)(SDL_Window *window, int frame);
void setup_window_set_frame_hook_for_test(SetupWindowFrameHook hook);
// Copies a texture's RGBA rows into a new texture of the current context; false when refused.
bool launcher_texture_from_rgba(LauncherTexture *t, const unsigned char *rgba, int w, int h);

#endif
