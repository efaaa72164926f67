// The window's events and the host's pauses: the event drain of every host frame (a window close
// ends the run in order), the service of the in-game menu provider that performs what the menu
// posted at a safe point of the frame, the pattern every pause loop follows, the generic host
// pause loop, and the present of a paused frame that re-shows the held picture.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/scheduler.h"
#include "debug.h"
#include "gl.h"
#include "input.h"
#include "menu_handover.h"
#include "mods.h"
#include "platform.h"
#include "state.h"
#include "window_internal.h"

bool savestate_menu_open;
int g_savestate_input_guard_min_until, g_savestate_input_guard_max_until;

const PsxMenuProvider *g_ovl;
std::atomic<int> g_ovl_on{0};
std::atomic<i32> g_ovl_disc_req{0}, g_ovl_pause_wanted{0}, g_ovl_pause_held{0}, g_ovl_exit{0},
    g_ovl_reload_binds{0};
std::mutex g_ovl_mu;
bool g_ovl_video_pending;
PsxHostVideoSettings g_ovl_video_post;
bool g_ovl_ls_pending;
MorvekLauncherCSettings g_ovl_ls_post;
PsxHostVideoSettings g_ovl_video_current;
std::vector<OvlModSet> g_ovl_mod_posts;
std::string g_ovl_program_path;

namespace {

constexpr u32 kPauseTurnMs = 8, kPauseTurnHeadlessMs = 1;
constexpr int kGuardMinMs = 90, kGuardMaxMs = 700;

// The run ends here, in order: the cards are flushed and the options saved on the way out.
[[noreturn]] void end_run(const char *origin, int code) {
    psx_crash_trace_set_exit_origin(origin);
    shutdown_runtime();
    std::fflush(nullptr);
    std::exit(code);
}

bool provider_open(const PsxMenuProvider *p) { return p && p->is_open && p->is_open(p->user_data); }
void provider_set_open(const PsxMenuProvider *p, int open) {
    if (p && p->set_open) p->set_open(p->user_data, open);
}

void drop_overlay_pause() {
    g_ovl_pause_wanted.store(0);
    if (g_ovl_pause_held.exchange(0)) psx_host_pause_pop();
}

void take_exit_request() {
    const int request = g_ovl_exit.exchange(0);
    if (request == 0) return;
    const PsxMenuProvider *p = g_ovl;
    if (request == 2) {
        drop_overlay_pause();
        provider_set_open(p, 0);
        if (psx_netplay_active()) {
            netplay_soft_exit("menu_to_frontend");
            return;
        }
        std::printf("velkaroth: in-game menu -> frontend loop%s\n", "");
        g_netplay_from_lobby = 1;
        psx_request_return_to_lobby();
        return;
    }
    if (request == 3) {
        std::printf("velkaroth: in-game menu -> relaunch for restart-only settings\n");
        psx_crash_trace_set_exit_origin("menu_relaunch");
        shutdown_runtime();
        std::fprintf(stderr, "velkaroth: relaunching\n");
        std::fflush(nullptr);
        errno = 0;
        psx_relaunch_self(g_main_argc, g_main_argv);
        const int e = errno;
        std::printf("velkaroth: relaunch failed (%s)\n", e ? std::strerror(e) : "no program to start");
        // The restart never happened: the run failed, whatever it was asked to do.
        std::fflush(nullptr);
        std::exit(1);
    }
    if (psx_netplay_active()) {
        netplay_soft_exit("menu_quit");
        return;
    }
    end_run("menu_quit", 0);
}

} // namespace

PsxHostVideoSettings launcher_video_settings(const MorvekLauncherCSettings &ls,
                                             const PsxHostVideoSettings &current, int fullscreen_mode) {
    PsxHostVideoSettings v = current;
    v.fullscreen = ls.fullscreen == 0 ? 0 : fullscreen_mode != 0 ? fullscreen_mode : 1;
    v.frame_generation = ls.frame_generation != 0;
    v.renderer = ls.renderer_index;
    v.render_thread = ls.render_thread != 0;
    v.present_thread = ls.present_thread != 0;
    return v;
}

extern "C" {

bool drain_host_events(void) {
    PsxSdlEvent e;
    while (psx_sdl_poll_event(&e)) {
        host_keyboard_view_event(&e); // before a consumer can swallow a key-up
        if (psx_local_mouse_event(e.sdl) || psx_host_input_sink_dispatch(e.sdl)) continue;
        switch (e.kind) {
        case PSX_SDL_EVENT_QUIT:
            if (psx_netplay_active()) {
                netplay_soft_exit("sdl_window_close");
                return false;
            }
            end_run("sdl_window_close", 0);
        case PSX_SDL_EVENT_GAMEPAD_REMOVED:
            if (e.which == g_players[0].instance_id) close_player(g_players[0]);
            refresh_player_devices();
            break;
        case PSX_SDL_EVENT_GAMEPAD_ADDED:
            refresh_player_devices();
            break;
        case PSX_SDL_EVENT_KEY_DOWN:
            if (!input_drain_key(&e)) return false;
            // Keys typed after the one that opened a menu are the menu's: they stay queued for its
            // loop, which this frame enters next.
            if (psx_runtime_menu_is_open() || savestate_menu_open || psx_rewind_is_open()) return true;
            break;
        case PSX_SDL_EVENT_WINDOW_DISPLAY_CHANGED:
            refresh_host_display_cadence(0, 1);
            break;
        default:
            break;
        }
    }
    return true;
}

void host_pause_service(void) {
    const PsxMenuProvider *p = g_ovl;
    if (!g_ovl_on.load() || !p) return;
    mh_refresh_snapshot();

    if (const int disc = g_ovl_disc_req.exchange(0); disc != 0) {
        const int result = psx_disc_tray_cycle(disc, 1);
        if (result != 0) {
            host_osd_push("Disc unavailable. Check files and choose again.", 5000);
            provider_set_open(p, 1);
        }
        std::printf("velkaroth: in-game menu disc %d -> %d\n", disc, result);
    }

    const bool open = provider_open(p);
    psx_host_set_ui_capture(open ? 1 : 0);
    if (g_ovl_pause_wanted.load() && open) {
        if (!g_ovl_pause_held.load() && psx_host_pause_push("overlay")) g_ovl_pause_held.store(1);
    } else if (g_ovl_pause_held.exchange(0)) {
        psx_host_pause_pop();
    }

    bool video = false, launcher = false;
    PsxHostVideoSettings video_post{};
    MorvekLauncherCSettings *ls = nullptr;
    std::vector<OvlModSet> mods;
    static MorvekLauncherCSettings s_ls_taken; // 11 KB: kept off the stack
    {
        std::lock_guard<std::mutex> lock(g_ovl_mu);
        if (g_ovl_video_pending) {
            video = true;
            video_post = g_ovl_video_post;
            g_ovl_video_pending = false;
        }
        if (g_ovl_ls_pending) {
            launcher = true;
            s_ls_taken = g_ovl_ls_post;
            ls = &s_ls_taken;
            g_ovl_ls_pending = false;
        }
        mods.swap(g_ovl_mod_posts);
    }
    if (video) psx_video_apply_live(&video_post);
    if (launcher) {
        PsxHostVideoSettings current{};
        psx_video_current(&current);
        const PsxHostVideoSettings v = launcher_video_settings(*ls, current, s_window_fullscreen.mode);
        psx_video_apply_live(&v);
    }
    for (const OvlModSet &m : mods) {
        if (!m.option.empty()) {
            psx_mod_feature_set_option(m.mod.c_str(), m.feature.c_str(), m.option.c_str(), m.value.c_str());
            psx_mod_set_option_live(m.mod.c_str(), m.feature.c_str(), m.option.c_str(), m.value.c_str());
        } else {
            psx_mod_feature_enable(m.mod.c_str(), m.feature.c_str(), m.value == "true");
        }
    }
    if (!mods.empty()) psx_mod_save_selection();

    if (g_ovl_reload_binds.exchange(0)) {
        psx_keybinds_init(g_ovl_program_path.c_str());
        load_input_config(g_ovl_program_path.c_str());
    }
    mh_refresh_snapshot();
    take_exit_request();
}

bool savestate_input_guard_active(void) {
    if (g_savestate_input_guard_max_until == 0) return false;
    const int now = static_cast<int>(psx_sdl_ticks());
    if (now < g_savestate_input_guard_min_until) return true;
    // Past the minimum the guard lasts while a confirming key or button is held, up to the maximum.
    if (now < g_savestate_input_guard_max_until && input_guard_held()) return true;
    g_savestate_input_guard_min_until = g_savestate_input_guard_max_until = 0;
    return false;
}

void pause_loop_enter(void) {
    psx_local_mouse_begin(sdl_window, 0);
    psx_local_mouse_reset();
    freeze_heartbeat_set_paused(1);
}

void pause_loop_leave(void) {
    freeze_heartbeat_set_paused(0);
    psx_local_mouse_reset();
    if (!sdl_window) return; // no input to guard, and SDL stays untouched
    const int now = static_cast<int>(psx_sdl_ticks());
    g_savestate_input_guard_min_until = now + kGuardMinMs;
    g_savestate_input_guard_max_until = now + kGuardMaxMs;
}

// A loop that paused the sound ends: the sound resumes, the common leave steps run, and the frame
// loop picks up as after a stall (a fresh present session, the audio cycles resynced, dynamic
// resolution held off).
void pause_loop_leave_paused(void) {
    psx_sdl_audio_set_paused(0, 0);
    pause_loop_leave();
    present_session_reset();
    g_audio_cycle_resync = 1;
    psx_dynres_post_hold(2.0);
}

void pause_loop_poll_events(void) {
    PsxSdlEvent e;
    while (psx_sdl_poll_event(&e)) {
        host_keyboard_view_event(&e);
        if (psx_local_mouse_event(e.sdl) || psx_host_input_sink_dispatch(e.sdl)) continue;
        if (e.kind == PSX_SDL_EVENT_QUIT) end_run("sdl_window_close", 0);
        if (e.kind == PSX_SDL_EVENT_GAMEPAD_REMOVED && e.which == g_players[0].instance_id)
            close_player(g_players[0]);
        if (e.kind == PSX_SDL_EVENT_GAMEPAD_ADDED || e.kind == PSX_SDL_EVENT_GAMEPAD_REMOVED)
            refresh_player_devices();
    }
}

void rewind_pause_present(void) {
    psx_rewind_present_tick(psx_sdl_ticks());
    if (g_gl_active) {
        gl_renderer_set_interpolation_suspended(1);
        if (!gl_renderer_present_hold_last()) gl_renderer_present_blank();
        return;
    }
    if (!sdl_renderer) return;
    psx_sdl_set_render_draw_color(sdl_renderer, 0, 0, 0, 255);
    psx_sdl_render_clear(sdl_renderer);
    software_present_hold_draw();
    host_osd_draw_sdl(sdl_renderer);
    software_present_with_telemetry(sdl_renderer);
}

void host_pause_loop(void) {
    if (psx_host_pause_depth() <= 0) return;
    pause_loop_enter();
    psx_sdl_audio_set_paused(0, 1);
    const bool windowed = !g_headless && sdl_window; // without a window SDL stays untouched
    while (psx_host_pause_depth() > 0) {
        if (windowed) pause_loop_poll_events();
        debug_server_poll(); // a tool's request may be what ends the pause
        host_pause_service();
        if (windowed) rewind_pause_present();
        psx_host_sleep_ms(g_headless ? kPauseTurnHeadlessMs : kPauseTurnMs);
    }
    pause_loop_leave_paused();
}

} // extern "C"
