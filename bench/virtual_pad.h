/* One SDL virtual game controller for the input benchmarks: every button and axis declared, A held
 * and the left stick pushed right, so the pad chain has a live device to read. Needs SDL's
 * game-controller subsystem. */
#ifndef PSX_BENCH_VIRTUAL_PAD_H
#define PSX_BENCH_VIRTUAL_PAD_H

#include <SDL2/SDL.h>

struct VirtualPad {
    int index = -1;
    SDL_Joystick *joy = nullptr;
    VirtualPad() {
        SDL_VirtualJoystickDesc d{};
        d.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
        d.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
        d.naxes = SDL_CONTROLLER_AXIS_MAX;
        d.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
        d.name = "Bench Pad";
        index = SDL_JoystickAttachVirtualEx(&d);
        joy = SDL_JoystickOpen(index);
        SDL_JoystickSetVirtualButton(joy, SDL_CONTROLLER_BUTTON_A, 1);
        SDL_JoystickSetVirtualAxis(joy, SDL_CONTROLLER_AXIS_LEFTX, 12000);
    }
    ~VirtualPad() {
        if (joy) SDL_JoystickClose(joy);
        if (index >= 0) SDL_JoystickDetachVirtual(index);
    }
    VirtualPad(const VirtualPad &) = delete;
    VirtualPad &operator=(const VirtualPad &) = delete;
    VirtualPad(VirtualPad &&o) noexcept : index(o.index), joy(o.joy) { o.joy = nullptr, o.index = -1; }
};

#endif
