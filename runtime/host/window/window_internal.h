// The game window's own units share this header: the window and its fullscreen record, the
// software presentation surface, the present path's buffers, the screenshot writer, the pause
// loops, and the calls they make into neighbours that are not built yet (declared here until
// those neighbours' headers declare them). Tests include it to reach the pure pieces.
#ifndef PSX_HOST_WINDOW_INTERNAL_H
#define PSX_HOST_WINDOW_INTERNAL_H

#include <string>

#include "frame_window.h"
#include "host.h"
#include "sdl_layer.h"

extern "C" {

// [SECTION] Calls out: the cadence, the on-screen display, the latency ring, the telemetry,
// the disc tray, input and sound.
void refresh_host_display_cadence(int force_apply, int force_probe);
void apply_present_cadence(void);
void host_osd_draw_sdl(SDL_Renderer *renderer);
void host_osd_set_status(const char *text);
int host_volume_get(void);
int host_volume_adjust(int delta);
u64 latency_ring_frame_begin(void);
u64 latency_ring_mark(int phase); /* 1 paced, 2 swap begins, 3 swap ends */
void latency_ring_restamp_input(void);
void psx_video_telemetry_present(int ok);
int psx_disc_tray_auto_poll(int target, int enabled);
int psx_disc_tray_cycle(int target, int origin); /* 0 changed */
int psx_runtime_menu_open(void);
int psx_runtime_menu_is_open(void);
void psx_local_mouse_begin(SDL_Window *window, int live);
int psx_local_mouse_event(const void *sdl_event); /* 1: the event goes no further */
void mh_refresh_snapshot(void);
void morvek_overlay_setup(const char *program_path);
void morvek_overlay_set_game_title(const char *title);
void latency_ring_set_backend(const char *name);

// [SECTION] Window
// Fills the display query of the cadence probe from the SDL layer (null window: none known).
void window_display_query_install(int on);

// [SECTION] Software presentation surface and present path
extern SDL_Texture *sdl_texture;
extern u32 *sdl_pixel_buf;
extern u64 sdl_pixel_buf_capacity; /* pixels */
// Pixels of the staging buffer for an internal scale: 640 x 576 per unit of scale squared, the
// scale taken as 1..4. Start-up and the presentation surface both reserve exactly this.
u64 sw_staging_pixels(int scale);
int ensure_sdl_present_texture(int width, int height); /* 0 or -1 */
void psx_sdl_render_copy(SDL_Renderer *renderer, SDL_Texture *texture, const PsxSdlRect *src,
                         const PsxSdlRect *dst);
void software_present_with_telemetry(SDL_Renderer *renderer);
// The logical presentation (aspect_num x lines / aspect_den wide, lines = scale x 480 high),
// letterboxed, with the width kept in g_logical_w; nothing without a renderer.
void sw_set_logical_presentation(int scale);
// The depth-24 cut-over: frames still to blank, a movie-free gap seen, the decoder active at the
// previous tick. Outside 24-bit displays it rests at {0, true, false}.
struct D24Cutover {
    int blank = 0;
    bool saw_gap = true, prev_mdec = false;
};
// One tick: recent and longer say whether the decoder was active within 3 and 30 frames.
void depth24_cutover_step(D24Cutover *st, bool depth24, bool recent, bool longer);
// Stages a 24-bit display into pixels (width per row), blanking while the cut-over asks.
i32 depth24_stage_scanout(const GpuDisplayInfo *info, u32 *pixels, u32 width);
int software_present_hold_draw(void); /* the held picture drawn again; 0 when none is held */
void software_present_release(void);  /* texture, renderer and buffer freed */
// Network play is absent: nothing is held, cropped or noted.
bool netplay_replay_catchup_should_live_present(u32 frames_remaining);
bool netplay_game_local_view(void);
i32 netplay_local_viewport_slot(void);
bool crop_present_to_netplay_local_viewport(u32 *pixels, i32 *width, i32 height);
void netplay_note_present(void);

// [SECTION] Screenshots
// Takes a pending request and writes the renderer's picture to it (before the present).
void present_shot_service_sdl(SDL_Renderer *renderer);
// The PNG of rows of w x 3 bytes written under the screenshot folder of the writable-state
// directory; the line saying why on failure goes to standard error. 1 written, 0 not.
int present_shot_write(const char *rel_path, const u8 *rgb, int w, int h);
// The icon from one PNG file: 1 when set; silent on every failure (0).
int window_icon_apply_file(SDL_Window *window, const char *path);

// [SECTION] Pause loops
extern int g_savestate_input_guard_min_until, g_savestate_input_guard_max_until; /* SDL ticks; 0 off */
void pause_loop_enter(void);
void pause_loop_leave(void);
void pause_loop_leave_paused(void); /* pause_loop_leave for a loop that paused the sound, and the resync */
// One turn's event poll of a pause loop; false when the run must end (never: a quit exits).
void pause_loop_poll_events(void);
void rewind_pause_present(void);

} // extern "C"

// [SECTION] Windowed start-up (C++)
struct WindowStartup {
    std::string title;
    std::string game_title; /* the game description's title, for the in-game menu */
    int window_width = 0; /* the configured width; 0 none */
    const char *argv0 = "";
};
// SDL with the hints of a windowed run and the display check, once: -1 when the run goes on, else
// its exit code (the line is printed).
int window_sdl_init(void);
// The window with its icon and fullscreen mode, the display the cadence follows, the presenting
// back end and its surface (SDL first when window_sdl_init has not run). -1 when the run goes on,
// else the exit code (the line is printed).
int window_startup(const WindowStartup &w);
void window_teardown(void); /* the surface, the window and SDL released */
// The no-display refusal: the video driver SDL fell back to when nobody asked for it.
bool video_driver_is_displayless(const char *driver, const char *requested);

// Posted launcher settings as video settings: the current ones with the window mode (windowed for
// a launcher fullscreen of 0, else the mode in force, borderless when windowed), frame generation,
// renderer, render thread and present thread taken from the launcher.
PsxHostVideoSettings launcher_video_settings(const MorvekLauncherCSettings &ls,
                                             const PsxHostVideoSettings &current, int fullscreen_mode);

// Pure pieces of the window's rules, for tests.
struct PsxModeInfo {
    int w, h;
    double hz;
};
// The closest mode to w x h at hz: the smallest at least that large, then the nearest refresh;
// -1 when none is large enough.
int psx_closest_mode(const PsxModeInfo *modes, int n, int w, int h, double hz);
// The exclusive mode for a desktop mode, with PSX_EXCLUSIVE_REFRESH_HZ's text (null: unset).
int psx_choose_exclusive_mode(const PsxModeInfo *modes, int n, const PsxModeInfo &desktop,
                              const char *refresh_env);
// The first window size for the usable bounds W x H (have_bounds 0: none known).
void clamp_window_aspect_bounds(int *width, int *height, int num, int den, bool have_bounds, int bounds_w,
                                int bounds_h);
// The adaptive view's aspect for a window of w x h: wider than 4:3 follows the window, reduced,
// capped at max_num:max_den (0:0 none); otherwise 4:3.
void adaptive_view_aspect(int w, int h, int max_num, int max_den, int *num, int *den);

#endif
