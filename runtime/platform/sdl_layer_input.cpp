// The SDL layer's input calls over SDL2: the joystick list and its game controllers, the keyboard
// and mouse state with SDL's key names, and synthetic events pushed on SDL's queue. SDL2's game
// controller stands in for SDL3's gamepad; GUIDs are SDL's lower-case hexadecimal text.
#include <cstring>

#include <SDL2/SDL.h>

#include "sdl_layer.h"

namespace {

// The handle is SDL's own pointer under another type, so casting back costs nothing and null stays
// null. Functions here test the handle for null before they use it.
SDL_GameController *gc(PsxSdlGamepad *p) { return reinterpret_cast<SDL_GameController *>(p); }

// Writes the GUID as text cut to the caller's buffer. The 33 bytes are 32 hex digits and a NUL.
// The result tells whether SDL gave any text, not whether it fitted: with size 9 the caller gets
// the first 8 digits and still 1.
int guid_text(SDL_JoystickGUID guid, char *buf, size_t size) {
    if (!buf || size == 0) return 0;
    char text[33];
    SDL_JoystickGetGUIDString(guid, text, sizeof text);
    std::strncpy(buf, text, size - 1);
    // strncpy leaves no terminator when the text fills the space, so the last byte is set by hand.
    buf[size - 1] = 0;
    return text[0] != 0;
}

Uint32 window_id(SDL_Window *window) { return window ? SDL_GetWindowID(window) : 0; }

} // namespace

extern "C" {

// SDL reports failure as a negative number; turning it into 0 lets the index checks below reject
// every index in that case.
int psx_sdl_joystick_count(void) {
    const int n = SDL_NumJoysticks();
    return n < 0 ? 0 : n;
}
int psx_sdl_joystick_is_gamepad(int index) { return SDL_IsGameController(index) == SDL_TRUE; }
// A list index shifts as devices come and go, while the instance id stays with a device as long as
// it is connected. Events carry the id, not the index.
i32 psx_sdl_joystick_instance_id(int index) { return SDL_JoystickGetDeviceInstanceID(index); }
// A bad index still leaves a valid empty string in the buffer, so a caller that ignores the result
// reads no stale text.
int psx_sdl_joystick_guid_text(int index, char *buf, size_t size) {
    if (index < 0 || index >= psx_sdl_joystick_count()) {
        if (buf && size) buf[0] = 0;
        return 0;
    }
    return guid_text(SDL_JoystickGetDeviceGUID(index), buf, size);
}
const char *psx_sdl_joystick_gamepad_name(int index) {
    if (index < 0 || index >= psx_sdl_joystick_count()) return nullptr;
    return SDL_GameControllerNameForIndex(index);
}
// SDL counts opens of the same controller and hands back the same pointer, so each successful open
// needs its own close.
PsxSdlGamepad *psx_sdl_gamepad_open(int index) {
    return reinterpret_cast<PsxSdlGamepad *>(SDL_GameControllerOpen(index));
}
void psx_sdl_gamepad_close(PsxSdlGamepad *pad) {
    if (pad) SDL_GameControllerClose(gc(pad));
}
// Finds only a controller that is already open and adds no reference, so the result must not be
// closed on its own account.
PsxSdlGamepad *psx_sdl_gamepad_from_instance(i32 instance_id) {
    return reinterpret_cast<PsxSdlGamepad *>(SDL_GameControllerFromInstanceID(instance_id));
}
int psx_sdl_gamepad_connected(PsxSdlGamepad *pad) {
    return pad && SDL_GameControllerGetAttached(gc(pad)) == SDL_TRUE;
}
i32 psx_sdl_gamepad_instance_id(PsxSdlGamepad *pad) {
    if (!pad) return -1;
    SDL_Joystick *j = SDL_GameControllerGetJoystick(gc(pad));
    return j ? SDL_JoystickInstanceID(j) : -1;
}
const char *psx_sdl_gamepad_name(PsxSdlGamepad *pad) {
    return pad ? SDL_GameControllerName(gc(pad)) : nullptr;
}
int psx_sdl_gamepad_guid_text(PsxSdlGamepad *pad, char *buf, size_t size) {
    SDL_Joystick *j = pad ? SDL_GameControllerGetJoystick(gc(pad)) : nullptr;
    if (!j) {
        if (buf && size) buf[0] = 0;
        return 0;
    }
    return guid_text(SDL_JoystickGetGUID(j), buf, size);
}
int psx_sdl_gamepad_button(PsxSdlGamepad *pad, int button) {
    if (!pad || button < 0 || button >= SDL_CONTROLLER_BUTTON_MAX) return 0;
    return SDL_GameControllerGetButton(gc(pad), static_cast<SDL_GameControllerButton>(button)) != 0;
}
// Sticks span -32768 to 32767 and triggers 0 to 32767. A 0 can mean centred, missing axis or null
// pad; psx_sdl_gamepad_has_axis tells these apart.
int psx_sdl_gamepad_axis(PsxSdlGamepad *pad, int axis) {
    if (!pad || axis < 0 || axis >= SDL_CONTROLLER_AXIS_MAX) return 0;
    return SDL_GameControllerGetAxis(gc(pad), static_cast<SDL_GameControllerAxis>(axis));
}
int psx_sdl_gamepad_has_axis(PsxSdlGamepad *pad, int axis) {
    if (!pad || axis < 0 || axis >= SDL_CONTROLLER_AXIS_MAX) return 0;
    return SDL_GameControllerHasAxis(gc(pad), static_cast<SDL_GameControllerAxis>(axis)) == SDL_TRUE;
}
// Strengths run from 0 to 65535 and ms is the duration. A new call replaces the running effect, so
// two zeros stop it.
int psx_sdl_gamepad_rumble(PsxSdlGamepad *pad, u16 low, u16 high, u32 ms) {
    return pad && SDL_GameControllerRumble(gc(pad), low, high, ms) == 0;
}
// Failure is -1 because 0 is a real button number.
int psx_sdl_gamepad_button_from_name(const char *name) {
    if (!name) return -1;
    const SDL_GameControllerButton b = SDL_GameControllerGetButtonFromString(name);
    return b == SDL_CONTROLLER_BUTTON_INVALID ? -1 : static_cast<int>(b);
}
int psx_sdl_gamepad_axis_from_name(const char *name) {
    if (!name) return -1;
    const SDL_GameControllerAxis a = SDL_GameControllerGetAxisFromString(name);
    return a == SDL_CONTROLLER_AXIS_INVALID ? -1 : static_cast<int>(a);
}

// psx_sdl_mod_state and the key events pass SDL's modifier bits through untranslated, so the build
// must stop if these masks ever differ from SDL's.
static_assert(PSX_SDL_KMOD_SHIFT == static_cast<int>(KMOD_SHIFT) &&
              PSX_SDL_KMOD_CTRL == static_cast<int>(KMOD_CTRL) &&
              PSX_SDL_KMOD_ALT == static_cast<int>(KMOD_ALT));
// Answers an empty string rather than null for an unknown button, so the result can be printed or
// compared unchecked.
const char *psx_sdl_gamepad_button_name(int button) {
    if (button < 0 || button >= SDL_CONTROLLER_BUTTON_MAX) return "";
    const char *n = SDL_GameControllerGetStringForButton(static_cast<SDL_GameControllerButton>(button));
    return n ? n : "";
}
const char *psx_sdl_gamepad_axis_name(int axis) {
    if (axis < 0 || axis >= SDL_CONTROLLER_AXIS_MAX) return "";
    const char *n = SDL_GameControllerGetStringForAxis(static_cast<SDL_GameControllerAxis>(axis));
    return n ? n : "";
}

// The buffer is emptied first, so each later failure leaves a valid string. A mapping longer than
// the buffer is cut and still counts as success.
int psx_sdl_gamepad_mapping_text(PsxSdlGamepad *pad, char *buf, size_t size) {
    if (!buf || size == 0) return 0;
    buf[0] = 0;
    char *m = pad ? SDL_GameControllerMapping(gc(pad)) : nullptr;
    if (!m) return 0;
    std::strncpy(buf, m, size - 1);
    buf[size - 1] = 0;
    // SDL allocates the mapping string for the caller, so it is released here once copied.
    SDL_free(m);
    return buf[0] != 0;
}
int psx_sdl_gamepad_has_gyro(PsxSdlGamepad *pad) {
    return pad && SDL_GameControllerHasSensor(gc(pad), SDL_SENSOR_GYRO) == SDL_TRUE;
}
// SDL delivers gyro readings only while the sensor is enabled, so this comes before
// psx_sdl_gamepad_read_gyro.
int psx_sdl_gamepad_set_gyro(PsxSdlGamepad *pad, int on) {
    return pad &&
           SDL_GameControllerSetSensorEnabled(gc(pad), SDL_SENSOR_GYRO, on ? SDL_TRUE : SDL_FALSE) == 0;
}
int psx_sdl_gamepad_read_gyro(PsxSdlGamepad *pad, float out[3]) {
    return pad && out && SDL_GameControllerGetSensorData(gc(pad), SDL_SENSOR_GYRO, out, 3) == 0;
}

// The array belongs to SDL, is indexed by scancode and changes as events are pumped; callers must
// not free it.
const u8 *psx_sdl_keyboard_state(void) { return SDL_GetKeyboardState(nullptr); }
u16 psx_sdl_mod_state(void) { return static_cast<u16>(SDL_GetModState()); }
// 0 is SDL's unknown scancode, so null, empty and unrecognised names all give the same answer.
int psx_sdl_scancode_from_name(const char *name) {
    return name && *name ? static_cast<int>(SDL_GetScancodeFromName(name)) : 0;
}
const char *psx_sdl_scancode_name(int scancode) {
    if (scancode <= 0 || scancode >= SDL_NUM_SCANCODES) return "";
    return SDL_GetScancodeName(static_cast<SDL_Scancode>(scancode));
}
i32 psx_sdl_key_from_name(const char *name) { return name && *name ? SDL_GetKeyFromName(name) : 0; }
const char *psx_sdl_key_name(i32 key) { return SDL_GetKeyName(key); }
int psx_sdl_scancode_from_key(i32 key) { return static_cast<int>(SDL_GetScancodeFromKey(key)); }
// A bit mask in which button n sets bit n-1: left is 1, middle 2, right 4.
u32 psx_sdl_mouse_buttons(void) { return SDL_GetMouseState(nullptr, nullptr); }

int psx_sdl_event_focus_lost(const PsxSdlEvent *e) {
    if (!e) return 0;
    SDL_Event s;
    // The record is copied into a real SDL_Event instead of being cast in place, which avoids
    // alignment and aliasing trouble. SDL2 reports focus loss as a subtype of its window event,
    // hence the two tests.
    std::memcpy(&s, e->sdl, sizeof s);
    return s.type == SDL_WINDOWEVENT && s.window.event == SDL_WINDOWEVENT_FOCUS_LOST;
}

// Only queues the event: SDL's keyboard state array does not change. The result is 1 only if SDL
// queued it; an event filter that drops it gives 0.
int psx_sdl_push_key_event(int down, int scancode, u16 mods, SDL_Window *window) {
    SDL_Event e{};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.windowID = window_id(window);
    e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.key.keysym.scancode =
        static_cast<SDL_Scancode>(scancode > 0 && scancode < SDL_NUM_SCANCODES ? scancode : 0);
    // The key code follows from the scancode under the current keyboard layout, so handlers
    // reading either field agree.
    e.key.keysym.sym = SDL_GetKeyFromScancode(e.key.keysym.scancode);
    e.key.keysym.mod = mods;
    return SDL_PushEvent(&e) == 1;
}
int psx_sdl_push_gamepad_button_event(i32 instance, int button, int down) {
    SDL_Event e{};
    e.type = down ? SDL_CONTROLLERBUTTONDOWN : SDL_CONTROLLERBUTTONUP;
    e.cbutton.which = instance;
    e.cbutton.button = static_cast<Uint8>(button);
    e.cbutton.state = down ? SDL_PRESSED : SDL_RELEASED;
    return SDL_PushEvent(&e) == 1;
}
int psx_sdl_push_gamepad_axis_event(i32 instance, int axis, int value) {
    // Out-of-range values are refused because the narrowing below would wrap them: 40000 would
    // arrive as -25536.
    if (axis < 0 || axis >= SDL_CONTROLLER_AXIS_MAX || value < -32768 || value > 32767) return 0;
    SDL_Event e{};
    e.type = SDL_CONTROLLERAXISMOTION;
    e.caxis.which = instance;
    e.caxis.axis = static_cast<Uint8>(axis);
    e.caxis.value = static_cast<Sint16>(value);
    return SDL_PushEvent(&e) == 1;
}
// Returns the number of records queued, not bytes: 40 ASCII bytes go out as 31 and 9, giving 2. If
// a push fails, the records before it stay queued.
int psx_sdl_push_text_input(const char *text, SDL_Window *window) {
    if (!text) return 0;
    // SDL2's record holds 31 bytes and a NUL; a character is never split between two records.
    constexpr size_t kRoom = sizeof(SDL_TextInputEvent::text) - 1;
    int pushed = 0;
    size_t n = std::strlen(text);
    while (n > 0) {
        size_t take = n < kRoom ? n : kRoom;
        // text[take] is the first byte left out; if it is a UTF-8 continuation byte, the cut moves
        // back to the character's lead byte. With a two-byte character at offsets 30 and 31, take
        // drops from 31 to 30 and the character opens the next record. When the rest fits, take
        // equals n and nothing is examined.
        while (take < n && take > 0 && (static_cast<unsigned char>(text[take]) & 0xC0) == 0x80)
            --take;
        // A take of 0 would make no progress and the loop would never end.
        if (take == 0) take = n < kRoom ? n : kRoom; // no boundary found: not UTF-8, cut anyway
        SDL_Event e{};
        e.type = SDL_TEXTINPUT;
        e.text.windowID = window_id(window);
        std::memcpy(e.text.text, text, take);
        if (SDL_PushEvent(&e) != 1) break;
        ++pushed;
        text += take;
        n -= take;
    }
    return pushed;
}
// Moves the real cursor, unlike psx_sdl_push_mouse_motion, which only queues a record and leaves
// the cursor where it is.
int psx_sdl_warp_mouse_in_window(SDL_Window *window, int x, int y) {
    if (!window) return 0;
    SDL_WarpMouseInWindow(window, x, y);
    return 1;
}
int psx_sdl_push_mouse_motion(int x, int y, SDL_Window *window) {
    SDL_Event e{};
    e.type = SDL_MOUSEMOTION;
    e.motion.windowID = window_id(window);
    e.motion.x = x;
    e.motion.y = y;
    return SDL_PushEvent(&e) == 1;
}
// Here x and y are the pointer position; only wheel is a scroll amount, and it is vertical.
int psx_sdl_push_mouse_wheel(int x, int y, int wheel, SDL_Window *window) {
    SDL_Event e{};
    e.type = SDL_MOUSEWHEEL;
    e.wheel.windowID = window_id(window);
    e.wheel.y = wheel;
    e.wheel.mouseX = x;
    e.wheel.mouseY = y;
    return SDL_PushEvent(&e) == 1;
}
int psx_sdl_push_mouse_button(int x, int y, int down, SDL_Window *window) {
    SDL_Event e{};
    e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    e.button.windowID = window_id(window);
    e.button.button = SDL_BUTTON_LEFT;
    e.button.state = down ? SDL_PRESSED : SDL_RELEASED;
    // A count of 1 marks a single click, so two quick calls do not read as a double click.
    e.button.clicks = 1;
    e.button.x = x;
    e.button.y = y;
    return SDL_PushEvent(&e) == 1;
}

// Translates an SDL event into the layer's own record. Null arguments leave out untouched, while
// an event of no interest returns 0 with out reset. Key releases fall in that second group.
int psx_sdl_capture_event_read(const void *sdl_event, PsxSdlCaptureEvent *out) {
    if (!sdl_event || !out) return 0;
    SDL_Event s;
    std::memcpy(&s, sdl_event, sizeof s);
    *out = PsxSdlCaptureEvent{};
    switch (s.type) {
    case SDL_KEYDOWN:
        out->kind = PSX_SDL_CAPTURE_EVENT_KEY_DOWN;
        out->key = s.key.keysym.sym;
        out->scancode = s.key.keysym.scancode;
        out->mod = s.key.keysym.mod;
        // Auto-repeat presses are passed on with a flag, leaving the caller to ignore them.
        out->repeat = s.key.repeat != 0;
        return 1;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
        out->kind = s.type == SDL_MOUSEBUTTONDOWN ? PSX_SDL_CAPTURE_EVENT_MOUSE_DOWN : PSX_SDL_CAPTURE_EVENT_MOUSE_UP;
        out->button = s.button.button;
        return 1;
    case SDL_CONTROLLERAXISMOTION:
        out->kind = PSX_SDL_CAPTURE_EVENT_PAD_AXIS;
        // This is the instance id, comparable with psx_sdl_gamepad_instance_id.
        out->which = s.caxis.which;
        out->axis = s.caxis.axis;
        out->value = s.caxis.value;
        return 1;
    case SDL_CONTROLLERBUTTONDOWN:
    case SDL_CONTROLLERBUTTONUP:
        out->kind = s.type == SDL_CONTROLLERBUTTONDOWN ? PSX_SDL_CAPTURE_EVENT_PAD_BUTTON_DOWN
                                                       : PSX_SDL_CAPTURE_EVENT_PAD_BUTTON_UP;
        out->which = s.cbutton.which;
        out->button = s.cbutton.button;
        return 1;
    default:
        return 0;
    }
}

} // extern "C"
