// What the launcher window's units share with each other and with their tests.
#ifndef PSX_LAUNCHER_WINDOW_INTERNAL_H
#define PSX_LAUNCHER_WINDOW_INTERNAL_H

#include "launcher_platform.h"
#include "sdl_layer.h"

// Tests only: called with the window as soon as it is created, before any resize.
void launcher_platform_set_created_hook_for_test(void (*hook)(SDL_Window *));

#endif
