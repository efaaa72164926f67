// The windowed test driver: psx-runtime's own start-up (psx_host_main over the demo's generated
// code) with the SDL layer's two test seams installed, a per-present hook that pushes events,
// requests screenshots and posts in-game menu requests at given host frames, and a message box
// that is recorded instead of shown. It writes a small report, line by line, that the windowed
// tests read, and it wraps the exit-origin record and the relaunch (linked with --wrap) so a test
// can see why the run ended and make a relaunch fail.
//
//   host_window_driver --report FILE [--shot FRAME:PATH]... [--quit-at FRAME]
//                      [--menu-exit FRAME:KIND] [--key PRESENT:down|up:SCANCODE[:MODS]]...
//                      [--virtual-pad PRESENT:BUTTON] [--relaunch-fails]
//                      [--mod-interpolation FPS:BLEND:SOURCE] -- <psx-runtime arguments>
//
// Report lines: "present FRAME" for the first present and every 60th frame, "shot-request FRAME
// PATH", "shot FRAME PATH ok=N" when the sequence moved, "quit-pushed FRAME", "menu-exit FRAME
// KIND", "key FRAME down|up SCANCODE", "box TITLE" with "box-text TEXT" (its line feeds written as
// \n), "gamepad-close" when the program closes a gamepad it opened, "origin REASON", "relaunch-refused",
// "audio FRAME ok=N underruns=N overflows=N skips=N" (the sound statistics at the frame that pushes the
// close; skips are the legacy queue's pushes left out over its cap) and, at exit, "presents N last FRAME".
// Keys are pushed on SDL's queue as key events (MODS in hex) at the given present, counting from 1 and
// including the presents of pause loops, whose frame stands still.
// --virtual-pad attaches one of SDL's virtual game controllers at that present and holds BUTTON
// (an SDL game controller button number) from then on.
// --mod-interpolation calls the host's frame-interpolation setters as a mod does while its session
// plan activates (the plan is wrapped, linked with --wrap): rate, blend mode and source, in order.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <SDL2/SDL.h>

#include "debug.h"
#include "host.h"
#include "menu_handover.h"
#include "sdl_layer.h"
#include "spu.h"

namespace {

std::string s_report;
struct Shot {
    u64 frame;
    std::string path;
    bool requested; // once, at the first present of its frame or, when it had none, of a later one
};
std::vector<Shot> s_shots;
struct Key {
    u64 present; // pushed once, at this present (the presents of a pause loop count too)
    int down, scancode;
    u16 mods;
    bool pushed;
};
std::vector<Key> s_keys;
u64 s_pad_at;
int s_pad_button = -1;
SDL_Joystick *s_pad;

void attach_virtual_pad() {
    SDL_VirtualJoystickDesc d{};
    d.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    d.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    d.naxes = SDL_CONTROLLER_AXIS_MAX;
    d.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
    d.name = "Driver Pad";
    const int index = SDL_JoystickAttachVirtualEx(&d);
    s_pad = index >= 0 ? SDL_JoystickOpen(index) : nullptr;
    if (s_pad) SDL_JoystickSetVirtualButton(s_pad, s_pad_button, 1);
}
u64 s_quit_at, s_menu_exit_at;
int s_menu_exit_kind;
bool s_relaunch_fails;
struct ModInterpolation {
    bool on;
    unsigned fps, blend, source;
} s_mod_interpolation;
u64 s_presents, s_last_frame;
u32 s_seq_seen;
std::string s_pending_path;
u64 s_pending_frame;

void note(const std::string &line) {
    if (FILE *f = std::fopen(s_report.c_str(), "a")) {
        std::fprintf(f, "%s\n", line.c_str());
        std::fclose(f);
    }
}

// The provider the menu posts come from: always open, nothing else.
const PsxMenuProvider kDriverMenu = {1,       "driver", nullptr, nullptr, nullptr,
                                     nullptr, nullptr,  nullptr, nullptr};

void on_present(u64 frame) {
    ++s_presents;
    s_last_frame = frame;
    if (s_presents == 1 || frame % 60 == 0) note("present " + std::to_string(frame));
    if (present_shot_seq() != s_seq_seen) {
        s_seq_seen = present_shot_seq();
        note("shot " + std::to_string(s_pending_frame) + " " + s_pending_path +
             " ok=" + std::to_string(present_shot_ok()));
    }
    for (Shot &s : s_shots)
        if (frame >= s.frame && !s.requested) {
            s.requested = true;
            present_shot_request(s.path.c_str());
            s_pending_path = s.path;
            s_pending_frame = frame + 1; // the next present takes it
            note("shot-request " + std::to_string(frame) + " " + s.path);
        }
    if (s_quit_at && frame == s_quit_at) {
        u64 underruns = 0, overflows = 0;
        const int ok =
            psx_audio_out_stats(nullptr, nullptr, &underruns, &overflows, nullptr, nullptr, nullptr);
        PsxAudioTraceStats trace;
        audio_trace_get_stats(&trace);
        note("audio " + std::to_string(frame) + " ok=" + std::to_string(ok) +
             " underruns=" + std::to_string(underruns) + " overflows=" + std::to_string(overflows) +
             " skips=" + std::to_string(trace.pump_skips));
        psx_sdl_push_quit_event_for_test();
        note("quit-pushed " + std::to_string(frame));
    }
    for (Key &k : s_keys)
        if (!k.pushed && s_presents >= k.present) {
            k.pushed = true;
            psx_sdl_push_key_event(k.down, k.scancode, k.mods, nullptr);
            note("key " + std::to_string(frame) + (k.down ? " down " : " up ") + std::to_string(k.scancode));
        }
    if (s_pad_button >= 0 && !s_pad && s_presents >= s_pad_at) {
        attach_virtual_pad();
        note(std::string("virtual-pad ") + std::to_string(frame) + (s_pad ? " attached" : " refused"));
    }
    if (s_menu_exit_at && frame == s_menu_exit_at) {
        g_ovl = &kDriverMenu;
        g_ovl_on = 1;
        g_ovl_exit = s_menu_exit_kind;
        note("menu-exit " + std::to_string(frame) + " " + std::to_string(s_menu_exit_kind));
    }
}

int on_box(int, const char *title, const char *text, SDL_Window *) {
    note(std::string("box ") + (title ? title : ""));
    std::string body = text ? text : "";
    for (size_t at = 0; (at = body.find('\n', at)) != std::string::npos; at += 2)
        body.replace(at, 1, "\\n");
    note("box-text " + body);
    return 1;
}

void at_exit() { note("presents " + std::to_string(s_presents) + " last " + std::to_string(s_last_frame)); }

bool frame_and_text(const char *arg, u64 *frame, std::string *text) {
    char *end = nullptr;
    *frame = std::strtoull(arg, &end, 10);
    if (!end || *end != ':') return false;
    *text = end + 1;
    return true;
}

} // namespace

extern "C" {
void __real_psx_crash_trace_set_exit_origin(const char *reason);
void __wrap_psx_crash_trace_set_exit_origin(const char *reason) {
    note(std::string("origin ") + (reason ? reason : "(null)"));
    __real_psx_crash_trace_set_exit_origin(reason);
}
void __real_psx_sdl_gamepad_close(PsxSdlGamepad *pad);
void __wrap_psx_sdl_gamepad_close(PsxSdlGamepad *pad) {
    if (pad) note("gamepad-close");
    __real_psx_sdl_gamepad_close(pad);
}
// apply_mod_session_plan(int *, bool), by its linker name.
bool __real__Z22apply_mod_session_planPib(int *controller_mode, bool network_play);
bool __wrap__Z22apply_mod_session_planPib(int *controller_mode, bool network_play) {
    const bool ok = __real__Z22apply_mod_session_planPib(controller_mode, network_play);
    if (s_mod_interpolation.on) {
        const int a = psx_mod_set_frame_interpolation(s_mod_interpolation.fps);
        const int b = psx_mod_set_frame_interpolation_blend(s_mod_interpolation.blend);
        const int c = psx_mod_set_frame_interpolation_source(s_mod_interpolation.source);
        note("mod-interpolation " + std::to_string(a) + " " + std::to_string(b) + " " + std::to_string(c));
    }
    return ok;
}
void __real_psx_relaunch_self(int argc, char **argv);
void __wrap_psx_relaunch_self(int argc, char **argv) {
    if (s_relaunch_fails) {
        note("relaunch-refused");
        errno = ENOENT;
        return;
    }
    __real_psx_relaunch_self(argc, argv);
}
}

int main(int argc, char **argv) {
    std::vector<char *> args{argv[0]};
    int i = 1;
    for (; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
        const std::string a = argv[i];
        const char *v = i + 1 < argc ? argv[i + 1] : "";
        u64 frame = 0;
        std::string text;
        if (a == "--report") {
            s_report = v;
            ++i;
        } else if (a == "--shot" && frame_and_text(v, &frame, &text)) {
            s_shots.push_back({frame, text, false});
            ++i;
        } else if (a == "--quit-at") {
            s_quit_at = std::strtoull(v, nullptr, 10);
            ++i;
        } else if (a == "--menu-exit" && frame_and_text(v, &frame, &text)) {
            s_menu_exit_at = frame;
            s_menu_exit_kind = std::atoi(text.c_str());
            ++i;
        } else if (a == "--key" && frame_and_text(v, &frame, &text) &&
                   (text.rfind("down:", 0) == 0 || text.rfind("up:", 0) == 0)) {
            const bool down = text[0] == 'd';
            char *end = nullptr;
            const long sc = std::strtol(text.c_str() + (down ? 5 : 3), &end, 10);
            const unsigned long mods = end && *end == ':' ? std::strtoul(end + 1, nullptr, 16) : 0;
            s_keys.push_back({frame, down ? 1 : 0, static_cast<int>(sc), static_cast<u16>(mods), false});
            ++i;
        } else if (a == "--virtual-pad" && frame_and_text(v, &frame, &text)) {
            s_pad_at = frame;
            s_pad_button = std::atoi(text.c_str());
            ++i;
        } else if (a == "--mod-interpolation" &&
                   std::sscanf(v, "%u:%u:%u", &s_mod_interpolation.fps, &s_mod_interpolation.blend,
                               &s_mod_interpolation.source) == 3) {
            s_mod_interpolation.on = true;
            ++i;
        } else if (a == "--relaunch-fails") {
            s_relaunch_fails = true;
        } else {
            std::fprintf(stderr, "host_window_driver: unknown option %s\n", a.c_str());
            return 2;
        }
    }
    if (s_report.empty()) {
        std::fprintf(stderr, "host_window_driver: --report is required\n");
        return 2;
    }
    for (++i; i < argc; ++i)
        args.push_back(argv[i]);
    args.push_back(nullptr);
    std::atexit(at_exit);
    psx_sdl_set_present_hook(on_present);
    psx_sdl_set_message_box_fn_for_test(on_box);
    debug_display_commands_install(); // as the program does: its debug server answers them all
    return psx_host_main(static_cast<int>(args.size()) - 1, args.data(), PSX_BUILD_IDENTITY);
}
