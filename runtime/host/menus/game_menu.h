// The Game menu over OpenGL: the ImGui renderer of a menu model and the built-in menu provider
// that draws it. Private to the host; the menu host reaches the provider through its table.
#ifndef PSX_HOST_GAME_MENU_H
#define PSX_HOST_GAME_MENU_H

#include <mutex>

#include "host.h"
#include "runtime_ui.h"

extern "C" {
// Between the caller's ImGui NewFrame and Render: the open menu and the toast, or only the toast
// while closed; nothing for a null model or without an ImGui context.
void morvek_runtime_ui_render_imgui(MorvekRuntimeUi *ui);
const PsxMenuProvider *morvek_ui_psx_menu_provider(void);
void morvek_ui_psx_menu_input(int action); // 0 toggles; else one press of the action
}

namespace vux_psx {
std::mutex &lock();
MorvekRuntimeUi *model();         // under lock(); null while detached
void input(int action);           // lock() already held
int sdl_event(const void *event); // nonzero: consumed
void draw(int width, int height);
void release_gl();

int p_attach(void *user, SDL_Window *window, void *gl_context, const PsxMenuHost *host);
int p_event(void *user, const void *event);
int p_is_open(void *user);
void p_set_open(void *user, int open);
void p_draw(void *user, int width, int height);
void p_detach(void *user);
} // namespace vux_psx

#endif
