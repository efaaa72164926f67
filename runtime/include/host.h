/* Host shell and frame loop: the services the core and the machine state call.
 *
 * Index
 *   [SECTION] Video timing and network play
 *   [SECTION] Save-state notices and mod frame hooks
 *   [SECTION] Persistent game options and the atomic file writer
 *   [SECTION] Frame-loop services the machine state calls
 *   [SECTION] Launcher records and callbacks
 *   [SECTION] Host services
 *   [SECTION] Program entry and the host frame
 *   [SECTION] Host services of the debug server
 *   [SECTION] The game window, presenting and screenshots
 *   [SECTION] Services the host frame calls
 *   [SECTION] Internal resolution and live video settings
 *   [SECTION] Start-up pieces (C++): paths, command line, disc, BIOS, text image, run end
 */
#ifndef PSX_HOST_H
#define PSX_HOST_H

#include "launcher.h"
#include "psx_types.h"

PSX_EXTERN_C_BEGIN

/* [SECTION] Video timing and network play ------------------------------------------------- */

extern u32 g_psx_vblank_cycles;    /* 677,376 PAL, 564,480 NTSC */
extern u32 g_psx_hblank_cycles;    /* 2,157 PAL, 2,146 NTSC */
extern u32 g_psx_lines_per_frame;  /* 314 PAL, 263 NTSC */

int psx_video_timing_set_pal(int pal); /* 1 when the standard changed */
u32 psx_video_timing_is_pal(void);
int psx_video_timing_generation(void); /* bumped by every change */
int psx_netplay_active(void);
int psx_netplay_local_view_shed(void);   /* the local view is being shed: no local view now */
void psx_netplay_local_view_clear(void); /* a local view was drawn */
/* The save-state load start-up asked for (PSX_LOAD_SLOT), as the readiness receipt reads it. */
typedef struct PsxReadyLoadRequest {
    u64 seq;                  /* 0 until the first request; never 0 afterwards */
    u64 execution_generation; /* the launch it belongs to */
    u32 savestate_generation;
    int slot;                 /* -1 for an invalid request */
    const char *error;        /* a static reason; null when staged */
} PsxReadyLoadRequest;

extern PsxReadyLoadRequest g_openxr_ready_load_request;
extern u64 g_openxr_ready_execution_generation; /* advanced once per launch, never 0 after */
void openxr_ready_record_load_request(int slot, const char *error_text);
/* Records a GPU timeline event (kind, frame, cycle, values) for the frame-loop diagnostics. */
void gpu_timeline_note(u8 kind, u32 a, u32 b);

/* [SECTION] Save-state notices and mod frame hooks ---------------------------------------- */

/* What a restore leaves for the frame loop to pick up before its next present. */
typedef struct PsxHostLoadResync {
    int force_present_after_load;
    int disabled_frame_presented;
    int smoothing_reset;   /* empty the 60 FPS smoothing state, keep its buffer */
    int pacer_reset;       /* zero the pacer deadline and the FPS readout base */
    int d24_cutover_blank;
    int d24_saw_gap;
    int d24_prev_mdec;
} PsxHostLoadResync;

extern PsxHostLoadResync g_host_load_resync;

/* What a state load and the post-load probe ask of the live renderers; the game window installs
 * it, so that the state machinery links without them. Null members: nothing to ask. */
typedef struct PsxHostRendererHooks {
    void (*restage_vram)(void); /* take the restored VRAM, forget the presented frame */
    void (*present_probe_reset)(void);
    void (*present_probe_take)(u64 *skips, u64 *swaps, u64 *marks, i32 *force_remaining);
} PsxHostRendererHooks;
extern PsxHostRendererHooks g_host_renderer_hooks;
extern int g_audio_cycle_resync; /* the audio pump resynchronises its cycle base */

void psx_frontend_on_savestate_notify(int is_load, int slot, int ok); /* slot is 0-based */
void psx_frontend_on_savestate_refused(int kind, int slot, const char *reason);
void psx_frontend_on_savestate_loaded(void);
void psx_frontend_on_rb_snap_loaded(void);
/* The post-load input guard: the pad reads released before the earliest release, and until the
 * latest while anything is held (the frame loop decides what is held). */
int psx_post_load_guard_active(u64 now_ms, int anything_held);
int psx_post_load_probe_armed(void); /* vblanks the probe still runs; 0 when off */

typedef void (*PsxModFrameHook)(void);
void mod_register_frame_hook(PsxModFrameHook fn); /* null is ignored; nothing removes hooks */
void mod_frame_hooks_run(void);                   /* once per frame, in registration order */

/* [SECTION] Persistent game options and the atomic file writer ---------------------------- */

#define GAME_OPTIONS_MAX 32

int game_options_configure(const char *path, const u32 *addresses, const int *sizes, const char *const *names,
                           const i32 *minimums, const i32 *maximums, int count);
/* The store sites of the configured options, in their order (0: none): the guest's store from
 * each site to its option takes the value psx_game_option_store gives. Returns the sites set. */
int game_options_set_store_sites(const u32 *store_pcs, int count);
/* The value the game's initial store of an option writes: the saved one while it lasts. */
u32 psx_game_option_store(u32 address, u32 value);
void game_options_save_now(void);
int game_options_debug_json(char *buf, size_t size); /* snprintf-like */

/* [SECTION] Frame-loop services the machine state calls ----------------------------------- */

/* A pad as network play and the self-check carry it. */
typedef struct PsxNetPad {
    u16 buttons;  /* active low */
    u8 analog[4];
    u8 type;
    u8 valid;     /* 0: not noted this frame */
} PsxNetPad;

void host_osd_push(const char *text, int ms);                    /* toast; 2,000 ms for ms <= 0 */
const char *host_keymap_label(int action, char *buf, size_t size); /* null or "" when unbound */
int host_keymap_load(const char *path);                          /* null: the defaults */
void psx_pad_apply_to_sio(int player, const PsxNetPad *pad);     /* player 0 only */
void psx_local_mouse_reset(void);
void psx_local_mouse_clear(void);             /* the policy a mod set, withdrawn */
void psx_keybinds_clear_session_players(void);
int mod_controller_source_reset(void);        /* 1 when a source was installed */
int mod_pad_transform_reset(void);            /* 1 when a transform was installed */
extern u32 g_p1_claimed_buttons;              /* player 1's buttons a direct shortcut takes */
void psx_dynres_post_hold(double seconds);
int psx_runtime_perf_enabled(void);
void psx_runtime_perf_note_frame_end(u64 counter);
/* After the frame counter advances: the work buckets, the bench window and the cadence line. */
void psx_runtime_perf_frame_tick(u64 frame, u64 now_ms, u64 audio_frames);
void openxr_ready_receipt_tick(u64 frame, u64 now_ms); /* PSX_OPENXR_READY_FILE, read once */

/* [SECTION] Launcher records and callbacks ------------------------------------------------- */

/* The records and callbacks themselves are in launcher.h. */

/* [SECTION] Host services ----------------------------------------------------------------- */

typedef int (*PsxHostPauseRefuse)(const char *reason);
typedef void (*PsxHostDrawCb)(int width, int height, void *user);
typedef int (*PsxHostInputSink)(const void *event, void *user); /* 1: the event is consumed */
struct SDL_Window;
struct PsxHostVideoSettings;
/* The host's side of the in-game menu: what a provider may ask of the running game. Calls that
 * change it only post a request, performed at the next vblank's service. */
typedef struct PsxMenuHost {
    u32 version;                   /* 1 */
    int (*set_paused)(int paused); /* 0: refused */
    int (*netplay_active)(void);
    void (*video_get)(struct PsxHostVideoSettings *out);
    int (*video_apply)(const struct PsxHostVideoSettings *settings); /* restart bits */
    int (*mod_set)(const char *package, const char *feature, const char *option, const char *value);
    void (*reload_bindings)(void);
    void (*request_exit)(int kind); /* 0 quit, 1 back to the frontend, 2 relaunch */
    int (*disc_count)(void);
    int (*disc_mounted)(void); /* 1-based; 0 for a one-disc roster */
    const char *(*disc_path)(int n);
    int (*disc_insert)(int n); /* 0 posted, -1 no such disc, 3 not in this game mode */
    void (*launcher_game_info)(MorvekLauncherCGameInfo *info);
    void (*launcher_settings_get)(MorvekLauncherCSettings *settings);
    int (*launcher_settings_apply)(const MorvekLauncherCSettings *settings); /* restart bits */
    const char *assets_dir;                                                  /* UTF-8 */
    int default_provider; /* 1: the built-in provider, chosen because none was registered */
} PsxMenuHost;
/* An in-game menu provider's table; any operation may be null (a null is_open reads as closed,
 * a null event consumes nothing). user_data is the first argument of every operation. */
typedef struct PsxMenuProvider {
    u32 version; /* 1 */
    const char *name;
    void *user_data;
    int (*attach)(void *user, struct SDL_Window *window, void *gl_context, const struct PsxMenuHost *host);
    int (*event)(void *user, const void *sdl_event); /* nonzero: consumed */
    int (*is_open)(void *user);
    void (*set_open)(void *user, int open);
    void (*draw)(void *user, int width, int height);
    void (*detach)(void *user);
} PsxMenuProvider;

int psx_host_pause_push(const char *reason);  /* 0 when refused or 8 deep; null is "host" */
void psx_host_pause_pop(void);
int psx_host_pause_depth(void);
const char *psx_host_pause_reason(void);      /* the innermost, null when none */
void psx_host_pause_set_refuse_probe(PsxHostPauseRefuse probe);
int host_pause_refuse_netplay(const char *reason); /* refuses while network play runs */
/* The overlay slot is swapped atomically and freed once draws in flight end; either setter may
 * be called from inside its own callback. */
void psx_host_overlay_set_draw_cb(PsxHostDrawCb cb, void *user);
int psx_host_overlay_has_draw(void);
int psx_host_overlay_draw(int width, int height); /* 1 when a callback ran */
void psx_host_set_hud_draw_cb(PsxHostDrawCb cb, void *user);
int psx_host_hud_draw(int width, int height); /* 1 when a callback ran */
void psx_host_set_input_sink(PsxHostInputSink sink, void *user);
int psx_host_input_sink_dispatch(const void *event);
void psx_host_set_ui_capture(int flag);
int psx_host_ui_capture_active(void);
/* One argument quoted for a Windows command line; returns the full length (snprintf-like). */
size_t psx_win_cmdline_quote(const char *arg, char *dst, size_t size);
char *psx_win_cmdline_join(int argc, char **argv); /* malloc'd; null when out of memory */
/* Saves the game options and flushes the cards, then replaces this process with a new run of
 * the program; returns only when that fails. */
void psx_relaunch_self(int argc, char **argv);
int psx_menu_set_provider(const PsxMenuProvider *provider); /* version 1 or null; else 0 */
const PsxMenuProvider *psx_menu_provider(void);
void psx_menu_set_disc_ops(const void *ops);
const void *psx_menu_disc_ops(void);

/* [SECTION] Program entry and the host frame ---------------------------------------------- */

/* The whole run; returns the process exit code. identity: 64 hex digits fixed when the program is built. */
int psx_host_main(int argc, char **argv, const char *identity);
extern int g_main_argc; /* the run's command line, as main got it (a relaunch repeats it) */
extern char **g_main_argv;
void sdl_vblank_present(void);             /* the GPU's vblank callback: one host frame */
void present_session_reset(void);          /* before a boot: pacer, dividers, FPS readout base */
void sync_guest_cadence_to_video_standard(void); /* frame periods from the video standard */
void sdl_audio_pump_midframe(void);        /* drains the SPU's output between vblanks */
u64 psx_host_audio_frames(void);           /* SPU output frames the pump has taken */
int spu_output_suppressed(void);           /* 1 while output is muted (re-simulation, movie skip) */
void fps_telemetry_toggle(void);

/* Frame pacing and the present cadence. */
typedef struct FramePacer {
    u64 deadline; /* performance-counter ticks; 0: not started */
} FramePacer;
extern double g_host_refresh_hz;     /* the window's panel; 0 unknown */
extern double g_host_refresh_max_hz; /* the panel's highest refresh at its current size */
extern int g_host_refresh_display_idx;     /* the display they were read from; -2 none yet */
extern u64 g_host_refresh_last_probe_ms;   /* SDL ticks of the last probe; 0 never */
extern int g_video_timing_generation_seen; /* the standard's generation the periods follow */
extern int g_present_vsync_disabled; /* slow presents switched vsync off */
extern int g_frame_interpolation_blend;
extern u64 g_frame_report_wait_ticks;  /* counter ticks the pacer waited, all told */
void frame_pacer_wait(FramePacer *pacer, double period_ms);
/* One sleep of the pacer's wait: whole milliseconds, one short of the deadline. */
u32 frame_pacing_sleep_ms(u64 now, u64 deadline, u64 ticks_per_second, u64 period_ticks);
u64 frame_pacer_ticks_per_second(void); /* the pacer's counter */
u64 frame_pacer_counter_now(void);
/* The window's panel refresh into the pacing period: at most once a second per display unless
 * forced; applied when the display or the refresh changed, or when forced. Nothing without a window. */
void refresh_host_display_cadence(int force_apply, int force_probe);
int present_effective_swap_interval(void); /* 0, 1 or -1 */
int present_vsync_owns_cadence(void);
int psx_present_vsync_owns_cadence(void);
int present_should_wall_pace(void);
/* Driver vsync is distrusted only for OpenGL swaps on the render thread of an NVIDIA driver
 * outside exclusive fullscreen, unless trust_env (PSX_TRUST_DRIVER_VSYNC) is set and not "0". */
int present_driver_vsync_trusted(const char *trust_env, int renderer, int gl_active, int fullscreen_mode,
                                 int render_thread_running, int vendor_nvidia);
void apply_present_cadence(void);         /* the swap interval to every live renderer and the latency ring */
void log_present_cadence(void);           /* one line on standard output */
double manual_fast_forward_multiplier(void); /* > 0 a multiplier, -1 uncapped */
/* The timing members of a JSON object (no braces) for the debug server; snprintf-like. */
int psx_display_timing_json(char *buf, int size);
/* The latency ring: each host frame's input, pacing and swap moments on the performance counter. */
void latency_ring_set_present_mode(int swap_interval);
void latency_ring_set_backend(const char *name); /* up to 15 characters; null ignored */
u64 latency_ring_frame_begin(void);              /* a new entry stamped with its input; the stamp */
u64 latency_ring_mark(int phase);                /* 1 paced, 2 swap begin, 3 swap end of the newest */
void latency_ring_restamp_input(void);
u32 gcs_gate_read_ram(u32 address, u32 width); /* little-endian bytes of guest RAM, mirrored */

/* [SECTION] Host services of the debug server ------------------------------------------- */
/* Synthetic input for tools, pushed into the host's event queue like real input; 1 when queued
 * (0 for an unknown name). The toggle key writes its state text and answers 0 in this edition. */
int psx_debug_push_host_key(const char *name, int down);
int psx_debug_push_host_button(const char *name, int down);
int psx_debug_push_host_mouse(float x, float y, int wheel); /* a motion, then a wheel or a click */
int psx_debug_toggle_key(int key, char *state, int size);
int psx_debug_menu_host_json(char *buf, size_t size); /* JSON members without braces; snprintf-like */
/* The fallback Game menu and the disc tray (multi-disc rosters only). */
int psx_runtime_menu_open(void);           /* 1 when opened */
void psx_runtime_menu_close(void);
int psx_runtime_menu_select_disc(int n);   /* 1-based; 1 when selected */
int psx_runtime_menu_insert(void);         /* 1 when the tray took the selected disc */
void psx_runtime_menu_input(unsigned action, int repeat); /* actions 0..6 */
int psx_runtime_menu_is_open(void);
int psx_runtime_menu_selected_disc(void);
int psx_disc_tray_mounted_disc(void);      /* 1-based in a multi-disc set, else 0 */
/* One disc change, record k of the log's running total in slot k mod 32. */
typedef struct PsxDiscTrayRecord {
    u64 sequence, cycle;
    i32 origin, target, previous, current, result, discarded;
} PsxDiscTrayRecord;
u64 psx_disc_tray_log(const PsxDiscTrayRecord **records); /* changes so far; the 32-record ring */
/* The generic host pause loop: runs while the host pause stack is not empty, the debug server
 * answering meanwhile (its host_pause request releases the pause). */
void host_pause_loop(void);

/* [SECTION] The game window, presenting and screenshots ----------------------------------- */

typedef struct SDL_Window SDL_Window;
typedef struct SDL_Renderer SDL_Renderer;

/* The window's fullscreen record: the mode in force and the windowed geometry taken when the
 * window last left windowed mode (only then). */
typedef struct PsxWindowFullscreen {
    int mode;           /* 0 windowed, 1 borderless on the display bounds, 2 exclusive */
    int x, y, w, h;     /* the remembered windowed position and size */
    u8 maximized, bordered, resizable, cursor_visible;
} PsxWindowFullscreen;
extern PsxWindowFullscreen s_window_fullscreen;
extern int g_logical_w;      /* logical width of the software presentation */
extern int g_gl_fbo_present; /* OpenGL presents the CPU scan-out (PSX_GL_FORCE_CPU_PRESENT) */

void configure_core_gl_context_attributes(void); /* 3.3 core, double buffer, 8-bit stencil */
/* The first window size: width in (0: none configured) and out, height out, for the aspect. */
void clamp_window_aspect(int *width, int *height, int num, int den);
void psx_window_fullscreen_reset(PsxWindowFullscreen *state); /* windowed, bordered, resizable */
/* 0 on success (also for the mode in force), -1 on failure or for mode outside 0..2 or no window. */
int psx_window_fullscreen_set(SDL_Window *window, PsxWindowFullscreen *state, int mode);
int ensure_sw_sdl_present(void); /* the software presentation surface: 0 ready, -1 not */
void psx_ws_set_native_wide(int on);
int psx_ws_get_native_wide(void);
/* Tools: a fixed aspect (1..99 each, at least 4:3) applied live, or the adaptive view. 1 or 0. */
int psx_debug_display_aspect(u32 num, u32 den, int adaptive);
int psx_debug_window_size(int width, int height);          /* both 64..16384, with a window */
void psx_video_resolution_info(int *out_ir, int *out_ref_lines, int *out_requested_scale, int *out_hidpi,
                               int *out_w, int *out_h, int *out_pixel_w, int *out_pixel_h);
int netplay_gl_dual_quality(void); /* 0: network play is absent */

/* One entry of the present image ring (28 bytes), as the present stage commits it. */
typedef struct PresentRingEntry {
    u32 frame;                 /* low 32 bits of the host frame counter */
    u16 display_w, display_h, presented_w;
    u16 nw_extra;              /* native-wide extra columns; 0 when negative */
    u8 kind;                   /* 0 blank, 1 native 4:3, 2 wide, 3 canonical */
    u8 fallback;               /* a wide present fell back to canonical */
    u8 ws_game_mode, native43;
    i32 ws_frames_since_3d;    /* since the widescreen model's last 3D frame; 0x7FFFFFFF out of range */
    u16 ws_bg2d_generations, ws_overhead_prims; /* clamped to 65,535 */
    u8 ws_active;
    u8 reserved[3];
} PresentRingEntry;
/* The ring (entry n at n mod 4096) and the running count of entries committed. */
u64 present_ring_read(const PresentRingEntry **ring);

/* Screenshots: a tool asks for the next presented frame as a PNG under the screenshot folder of
 * the writable-state directory and polls the sequence; a presenter takes the request. */
void present_shot_set_state_dir(const char *dir);
int present_shot_request(const char *path);         /* 0 for no path, headless; a newer replaces */
int present_shot_take(char *buffer, int size);      /* 1 with the pending path, which is cleared */
void present_shot_done(int ok);                     /* the result; the sequence advances */
u32 present_shot_seq(void);
int present_shot_ok(void);
const char *psx_window_icon_path(const char *argv0); /* "" when none; resolved once */
void psx_apply_window_icon(SDL_Window *window, const char *argv0); /* silent on every failure */
/* Interpolated presents: a phase covers one source frame, its slots are the target presents
 * inside it. Times are counter ticks; the record's own times count from `origin`, which follows
 * the phases, so that they stay small and exact. Every call takes a null schedule and does
 * nothing. */
typedef struct FrameInterpolationSchedule {
    double end;         /* the phase end the next phase continues from */
    double next;        /* the next slot */
    double start;       /* the phase start */
    double end_out;     /* the phase end as handed out */
    double slot_period; /* ticks per target present */
    double w0, w1;      /* blend weights at the phase start and end */
    u64 origin;         /* the counter tick the times above count from */
} FrameInterpolationSchedule;
void frame_interpolation_schedule_reset(FrameInterpolationSchedule *s);
int frame_interpolation_schedule_begin_phase(FrameInterpolationSchedule *s, u64 now, u64 ticks_per_second,
                                             double source_hz, double target_hz, double w0, double w1);
int frame_interpolation_schedule_next(FrameInterpolationSchedule *s, u64 now, u64 *time, float *weight);
int frame_interpolation_schedule_due(FrameInterpolationSchedule *s, u64 now, double limit, u64 *time);
void frame_interpolation_schedule_consume(FrameInterpolationSchedule *s);
u64 frame_interpolation_schedule_end(const FrameInterpolationSchedule *s);
/* Guest flips against host vblanks: how far into a guest frame a vblank lies. */
typedef struct FrameFlipTracker {
    u32 count;  /* vblanks since the last flip */
    u32 period; /* vblanks per flip, 1..4 */
    u32 flips;  /* flips seen, saturating */
} FrameFlipTracker;
void frame_flip_tracker_reset(FrameFlipTracker *t);
int frame_flip_is_new_frame(int changed_a, int changed_b, int changed_c, int value_a, int value_b, int previous_a,
                            int previous_b);
u32 frame_flip_tracker_vblank(FrameFlipTracker *t, int flipped, double *phase, double *next_phase);

/* The host frame's settings (start-up and the mod-facing setters fill them). */
extern int g_low_latency_input;     /* re-sample input after the pacing wait */
extern int g_manual_turbo_latched;  /* the latched fast-forward toggle */
extern u64 g_turbo_loads_frames;    /* turbo frames run */
extern int g_fmv_skip_no_xa, g_fmv_skip_no_xa_hold; /* movies without XA audio too, and their hold */
extern u32 g_fmv_skip_total_table;  /* guest address of the u16 end totals; 0 none */
extern u32 g_fmv_skip_movie_id;     /* guest address of the movie id byte */
extern u16 g_fmv_skip_end_total;
extern int g_gl_fbo_present;        /* OpenGL presents the CPU scan-out */
extern int g_vk_active;             /* never in this edition */

/* [SECTION] Services the host frame calls ------------------------------------------------ */

struct SDL_Window;
struct SDL_Renderer;
/* On-screen display and volume. */
void host_osd_draw_sdl(struct SDL_Renderer *renderer);
void host_osd_set_status(const char *text); /* null or "" clears it */
int host_volume_get(void);                  /* 0..100 */
int host_volume_adjust(int delta);          /* the new volume */
/* Latency ring: phase 1 paced, 2 swap begins, 3 swap ends. */
u64 latency_ring_frame_begin(void);
u64 latency_ring_mark(int phase);
void latency_ring_restamp_input(void);
/* Video telemetry: each present's result. */
void psx_video_telemetry_present(int ok);
/* Disc tray and the fallback game menu. */
int psx_disc_tray_auto_poll(int target, int enabled); /* -1 nothing tried, else the change's result */
int psx_disc_tray_cycle(int target, int origin);      /* 0 changed */
int psx_runtime_menu_open(void);
int psx_runtime_menu_is_open(void);
/* Sound: the device opened at start-up (open 0: headless, none), the frame's update (pump,
 * movie-skip fade, the turbo sink), the device closed at the end, and the statistics the debug
 * server reports (1 in the callback mode with its buffer ready, else whether a device is open). */
extern int sdl_audio_fadein_left; /* frames of fade-in still to ramp */
void host_audio_startup(int open, double target_ms);
void host_audio_shutdown(void);
void sdl_audio_pump(int discard);
void sdl_audio_frame_update(u32 frame, int movie_skip, int turbo);
int psx_audio_out_stats(double *fill_ms, double *target_ms, u64 *underruns, u64 *overflows, double *correction,
                        i32 *legacy, i32 *rate);
/* Input. */
typedef struct PadExtLiveState {
    u32 reserved; /* 0 */
    u32 headless, netplay_active, netplay_resimulating, selfcheck_input_locked, selfcheck_resimulating,
        render_pass_active, savestate_menu_open, rewind_open, input_guard, ui_capture;
} PadExtLiveState;
int pad_ext_live(const PadExtLiveState *state); /* 1 when every flag is 0 */
void psx_local_mouse_begin(struct SDL_Window *window, int live);
void mod_controller_source_begin_frame(void);
void env_pad_hold_apply(void);                  /* PSX_HOLD_PADS */
int hotkey_shortcut_down(int slot, int code);   /* 1 while the gamepad hotkey is held */
void refresh_player_devices(void);
void load_input_config(const char *argv0);
int psx_keybinds_init(const char *path_or_exe);
/* Dynamic resolution's step after each present while it runs on OpenGL. */
void dynres_frame_step(void);

/* [SECTION] Internal resolution and live video settings ----------------------------------- */

/* The run's video settings as the in-game menu, tools and start-up exchange them. */
typedef struct PsxHostVideoSettings {
    i32 fullscreen;          /* 0 windowed, 1 borderless, 2 exclusive */
    i32 frame_generation;
    i32 renderer;            /* 0 software, 1 OpenGL, 2 Vulkan */
    i32 internal_resolution; /* 1 native, 2..8640 lines, -1 match display, -2 auto */
    i32 supersampling;       /* the integer scale the run started with */
    i32 render_thread;
    i32 present_thread;
    i32 supersample;         /* thousandths, 1000..4000 */
} PsxHostVideoSettings;

/* Restart bits: 0x01 renderer, 0x02 scale, 0x04 threads. Live bits: 0x01 fullscreen, 0x40 frame
 * generation, 0x80 internal resolution or supersample. 0 when either record is null. */
int psx_host_video_live_changes(const PsxHostVideoSettings *a, const PsxHostVideoSettings *b);
int psx_host_video_restart_bits(const PsxHostVideoSettings *a, const PsxHostVideoSettings *b);
int psx_host_video_restart_bits_backend(const PsxHostVideoSettings *current, const PsxHostVideoSettings *requested,
                                        int live_scale_ok);

/* psx_ir_parse and psx_ir_label_for, the internal-resolution words, are the configuration
 * reader's (config.h). */
int psx_ss_parse_milli(const char *text);          /* "1.5", "2x": thousandths 1000..4000, else 0 */
/* The internal scale for a resolution choice; 0 for ir 0 (the scale stays as it is). */
int psx_resolve_internal_scale_ss_cap(int ir, int ref_lines, int display_lines, int max_scale, int ss_milli,
                                      int match_cap);
/* The rules over a display of the given pixel height (0: none known). */
int display_supersample_for_height(int display_px_h);
int match_display_px_h_for_height(int display_px_h);
int display_supersample(const void *window); /* the window's display; null: the primary */
int match_display_px_h(const void *window);
void apply_internal_resolution(int display_lines);
void window_internal_resolution(const void *window); /* the scale at window creation */
int psx_video_effective_internal_res(void);  /* environment, else a mod's request, else the setting */
void session_internal_resolution(void);      /* after the GPU is initialised */
void session_host_look(void);
int video_resolution_apply_live(int ir, int dynamic, int ss_milli); /* 1 when the renderer took it */
int host_resolution_apply_live(void);
int host_look_apply_live(void);
void psx_video_current(PsxHostVideoSettings *out);
int psx_video_apply_live(const PsxHostVideoSettings *requested); /* restart bits */
void psx_video_resolution_applied(int *out_ir, int *out_ss, int *out_live_capable, int *out_live_failed);
int psx_video_set_scanlines(int on, float strength);
int psx_video_get_scanlines(float *out_strength);
int psx_smooth_60fps_set(int flag);
void psx_video_session_reset(void); /* per launch: no boot snapshot, nothing applied */
/* The field-of-view ratio the GTE gets for a scale: 1000 : round(scale * 1000), or 1 : 1. */
void fov_scale_ratio(double scale, int *num, int *den);
/* Dynamic resolution's entry points the video settings call; the rest is in dynres.h. */
void dynres_setup(void);
void psx_dynres_summary(int *enabled, int *level, int *floor, int *ceiling); /* any pointer may be null */
/* The effective internal resolution, the reference lines, the requested scale, the high-density
 * flag and the window's size and size in pixels (0 without a window); any pointer may be null. */
void psx_video_resolution_info(int *out_ir, int *out_ref_lines, int *out_requested_scale, int *out_hidpi,
                               int *out_w, int *out_h, int *out_pixel_w, int *out_pixel_h);

extern int g_video_internal_res, g_video_dynres, g_video_internal_res_env, g_video_dynres_min_env, g_video_dynres_env;
extern int g_video_dynres_min; /* the configured dynamic_resolution_min in lines (-1 display) */
extern int g_title_resolution_lines, g_title_resolution_dynamic, g_title_scale, g_title_ss_milli;
extern int g_video_requested_scale, g_video_ss_milli, g_video_ref_lines, g_video_match_max_lines,
    g_video_ss_disable_at_lines, g_video_scale_applies, g_video_hidpi_window, g_video_boot_valid;
extern PsxHostVideoSettings g_video_boot;
extern int g_title_look[7]; /* screen, CRT filter, scanline %, smoothing, texture filter, FMV filter, audio */
extern int g_video_screen, g_video_scanlines, g_video_aa, g_video_post_aa, g_video_texfilter, g_video_fmv_filter;
extern float g_video_scanline_strength;
extern float g_video_bloom;              /* the configured bloom strength, 0..2 */
extern int g_audio_spu_hq, g_rewind_enabled, g_rewind_depth, g_rewind_interval, g_smooth_60fps;
extern int g_video_renderer, g_gl_active, g_mod_texfilter; /* -1: no mod filter */
extern int g_render_thread, g_present_thread, g_frame_generation, g_frame_generation_method,
    g_present_thread_slots, g_render_thread_frames;
extern int g_ws_engaged, g_ws_native_wide, g_ws_hud_sprt;
extern u32 g_ws_anchor_addr;
/* The projection last applied: mode (-1 none yet, 0 4:3, 1 widened, 2 native wide) and aspect. */
extern int g_ws_projection_mode, g_ws_projection_num, g_ws_projection_den;
/* The GTE's display aspect and field of view and the GPU's widescreen mode as the display aspect
 * asks; 4:3 (and the boot hold set) while the game proper has not started. */
void refresh_widescreen_projection(void);
/* At every frame: a refresh while the boot hold is clear; the hold's end once the game started. */
void widescreen_boot_hold_tick(void);

/* [SECTION] Mod-facing host policy ---------------------------------------------------------- */

/* Each setter checks its arguments, stores a host static and logs its choice (1), or refuses with
 * a line on standard error and changes nothing (0). */
void psx_mod_set_texture_filter(int filter); /* 0 nearest, 1 bilinear, 2 xbr; others ignored */
int psx_mod_allow_direct_shortcut(int slot); /* 0 rewind, 1 save-state menu, 2 fast-forward, 3 its toggle */
int psx_mod_set_rewind_blocked(int on);
int psx_mod_set_savestate_blocked(int on);
int psx_mod_set_host_rumble(int player, int small_on, int strength);
int psx_mod_set_widescreen_hud_size(int size); /* 1 proportional, 0 unscaled */
int psx_mod_set_fixed_display_aspect(unsigned num, unsigned den);
int psx_mod_set_adaptive_display_aspect(unsigned num, unsigned den); /* 0:0 fits the window */
int psx_mod_set_native_vblank_rate(unsigned fps);                    /* 0 uncapped, or 60..1000 */
int psx_mod_set_frame_interpolation(unsigned fps);                   /* 0 the display's refresh */
int psx_mod_set_frame_interpolation_blend(unsigned mode);
int psx_mod_set_frame_interpolation_source(unsigned source);
int psx_mod_set_auto_skip_fmv(int on);
int psx_mod_set_bezel_artwork(const char *path);
int psx_mod_set_load_acceleration(unsigned multiplier, unsigned release_frames);
int psx_mod_set_disc_speed(unsigned divisor, unsigned instant_budget);
int psx_mod_set_controller_mode_override(unsigned player, unsigned mode);
/* The pad chain asks the callback which controller mode to present; query is its 48-byte record. */
typedef u32 (*PsxControllerPolicyFn)(const void *query);
int psx_mod_set_controller_presentation_policy(unsigned player, PsxControllerPolicyFn callback, unsigned initial_mode,
                                               int flag);

typedef struct PsxModRumble {
    int small_on, strength, active; /* strength 0..255 */
    u32 stamp;                      /* g_rumble_vblank when asked */
} PsxModRumble;
typedef struct PsxModControllerPolicy {
    PsxControllerPolicyFn callback; /* null: none */
    int initial_mode, flag;
} PsxModControllerPolicy;
extern int g_direct_shortcut_allowed; /* bit per direct-shortcut slot */
extern PsxModRumble g_mod_rumble;
extern u32 g_rumble_vblank; /* advanced by the rumble step each vblank */
extern PsxModControllerPolicy g_mod_controller_policy;
extern int g_frame_interpolation_blend, g_frame_interpolation_source;
extern int g_presentation_fast_forward; /* the vblank road's: fast-forward presents this frame */
/* The game's motors after a mod's request younger than 8 vblanks: the small one full when the mod
 * asks, the large one at least the mod's strength. */
void psx_mod_rumble_apply(u8 *small_motor, u8 *large_motor);
int psx_presentation_fast_forward(void);
/* Every pointer may be null; the path is "(null)" without a configuration file. */
void debug_get_fmv_config(i32 *out_auto_skip, u32 *out_total_table, u32 *out_movie_id, i32 *out_no_xa_hold,
                          const char **out_config_path);
extern const char *g_active_config_path;            /* null until start-up sets it */

PSX_EXTERN_C_END

#ifdef __cplusplus
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

namespace psx {
// Writes bytes to a temporary file beside target (its name, "." and the process id, ".tmp"), syncs
// it and renames it over target, so a crash leaves the old file or the new one.
bool atomic_write_file(const std::filesystem::path &target, std::string_view bytes, std::string *error);
} // namespace psx

/* [SECTION] Start-up pieces (C++) ----------------------------------------------------------- */
#include <exception>
#include <functional>
#include <thread>
#include <vector>

extern bool g_headless, g_hidden_window, g_headless_opengl;

// Paths. The executable's folder is asked of the system each time.
std::filesystem::path exe_dir_from_argv(const char *argv0);
std::filesystem::path anchor_on_exe_dir(const char *argv0, const std::filesystem::path &p);
// The first folder from start up to the root that holds relative; empty when none.
std::filesystem::path find_upward(const std::filesystem::path &start, const std::filesystem::path &relative);
// Beside the executable, else in a folder above it; empty when nowhere.
std::filesystem::path resolve_existing_runtime_path(const char *name, const char *argv0);
std::filesystem::path sidecar_cfg_path(const char *argv0, const char *name);
std::filesystem::path read_cached_path(const char *argv0, const char *name); /* first line, anchored */
// The line a sidecar holds for p: relative inside exe_dir, forward slashes, one "\n".
std::string sidecar_written_form(const std::filesystem::path &exe_dir, const std::filesystem::path &p);
bool write_cached_path(const char *argv0, const char *name, const std::filesystem::path &p); /* atomic */
void launcher_warning(const char *title, const std::string &text); /* stderr; a box once windows exist */
// The open dialog; a headless or hidden run prints the option to use instead and returns false.
bool pick_runtime_file(const std::string &title, const char *filters, std::filesystem::path *out, const char *hint);

// The command line of one run.
struct PsxNetplayConfig;
struct LaunchRequest {
    std::string bios = "bios/OpenBIOS.BIN";
    bool bios_explicit = false;
    bool positional_taken = false;
    std::string game, disc, memcard_dir, window_title;
    bool has_game = false, has_disc = false, has_memcard_dir = false, has_window_title = false;
    int debug_port = -1;
    int renderer = -1; /* -1 none, 0 software, 1 OpenGL, 2 Vulkan */
    bool launcher = false, no_launcher = false, disc_check = false, netplay_query = false;
    int game_mode = -1;
    std::vector<std::string> kept; /* joined path values live here for the run */
};
// Reads argv into req (and the network-play options into net); never fails. A --debug-port that
// is not a decimal 0..65535 is named on standard error and leaves no port (-1).
void host_read_command_line(int argc, char **argv, LaunchRequest *req, PsxNetplayConfig *net);
bool host_env_flag(const char *name); /* set, not empty, not beginning with "0" */

// Disc selection and validation.
struct DiscCheck {
    bool opened = false, has_iso_header = false, serial_ok = false;
    std::string message;
};
std::filesystem::path normalize_disc_path_for_launch(const std::filesystem::path &p);
std::filesystem::path resolve_selected_disc(const std::vector<std::filesystem::path> &roster, int selected,
                                            const std::filesystem::path &preferred);
int roster_index_for_disc(const std::vector<std::filesystem::path> &roster, const std::filesystem::path &p);
void host_set_disc_serials(const std::vector<std::filesystem::path> &roster, const std::vector<std::string> &serials);
std::string expected_serial_for_disc(const std::filesystem::path &disc, const std::string &fallback);
DiscCheck validate_disc_image(const std::filesystem::path &disc, const std::string &fallback);
bool validate_disc_for_launch(const std::filesystem::path &disc, const std::string &fallback);
std::string session_disc_path(const std::string &disc);

// BIOS selection and validation.
struct PsxBiosBackend;
extern bool s_openbios_allowed;
extern std::string s_picker_game_name;
namespace VelkarothV4 {
// An existing file as it is, else a file of the same model token in its folder or its bios/.
std::filesystem::path resolve_bios_rom(const std::filesystem::path &p);
}
std::string bios_model_token(const std::filesystem::path &p);
bool bios_name_matches(const std::filesystem::path &p, const std::string &token);
std::filesystem::path resolve_bios_path(const std::string &configured, const char *argv0);
const PsxBiosBackend *bios_backend_for_file(const std::filesystem::path &p, u32 *crc, u64 *size);
std::string bios_accepted_images();
bool validate_bios_for_launch(const std::filesystem::path &p);
std::filesystem::path resolve_bios_for_runtime(const std::string &text, const char *argv0, bool is_explicit);

// Text-image guard: the game's code as loaded, from a local EXE or the disc's boot file. The
// length is capped so that the image ends inside guest RAM.
void arm_text_image_guard(const std::string &exe_path, u32 load_address, const std::string &disc_path);

// The regional back-end selector: another build of the program may own a region's discs.
namespace VelkarothV4::regional {
int startup(int argc, char **argv);         // an exit code when it ended the run, else -1
const std::string &selected_disc();         // the disc it chose for this back end, or empty
int picked(const char *disc);               // 1 another back end takes it, -1 refused, 0 not ours
int handoff();                              // hand the chosen disc to its back end; an exit code
bool catalogue_loaded();                    // a catalogue with at least one profile was read
bool disc_selection_locked();               // the catalogue fixes the disc
const std::filesystem::path &root();        // the catalogue's folder, or empty
const std::filesystem::path &self();        // this program's file
} // namespace VelkarothV4::regional

// The mod session plan: mod-owned host values reset, the plan's plugins run, the controller mode
// and load acceleration they chose taken over. False ends the run (the reason is printed).
extern int g_mod_controller_mode_override, g_mod_load_wall_multiplier, g_mod_load_release_frames;
extern int g_turbo_loads_enabled, g_turbo_load_wall_multiplier, g_turbo_load_release_frames;
extern int g_turbo_audio_sink_enabled, g_turbo_audio_sink_config_enabled;
extern int g_video_vsync, g_frame_interpolation, g_frame_interpolation_fps, g_auto_skip_fmv;
extern double g_guest_frame_period_ms, g_frame_period_ms;
extern int g_mod_native_vblank_rate; /* a mod paces the vblank itself: standard changes are not followed */
extern int g_video_scale; /* the internal scale in force */
void psx_video_set_settings_path(const std::filesystem::path &path); /* live changes save into it */
namespace VelkarothV4 {
struct GameConfig;
}
// A start-up helper thread (the overlay compile worker) whose failure start-up reports when it
// joins it: "velkaroth: overlay cache init failed: %s". Joined at the latest when destroyed.
struct StartupWorker {
    std::thread thread;
    std::exception_ptr error;
    StartupWorker() = default;
    StartupWorker(const StartupWorker &) = delete;
    StartupWorker &operator=(const StartupWorker &) = delete;
    ~StartupWorker();
    void start(std::function<void()> body);
    bool join(); /* false, with the line on standard error, when the body threw */
};

// Start-up's video steps: the game description's [video] values into the live state; the back
// end (software headless; Vulkan runs on OpenGL); after gpu_init, the environment's overrides,
// the first scale and its clamp, the look, the filters, precise geometry, the renderer options,
// the report lines and the field of view handed to the GTE.
void video_settings_from_config(const VelkarothV4::GameConfig &g);
int video_choose_backend(bool headless, bool headless_opengl);
void video_startup_after_gpu_init();
void video_report_scale(void); /* precise geometry, the resolution and the scale in force, once known */
bool apply_mod_session_plan(int *controller_mode, bool network_play);
extern std::string g_bezel_path; /* a mod's bezel artwork; empty: none */
extern std::string g_video_post_shader; /* the configured post-effect chain file (UTF-8); empty: none */
void mod_session_forget_baseline_for_test(); /* the next plan is a process's first */

// The launcher's conversion of a 2448-byte-per-sector dump: tools/prepare_disc.py, found upward
// from start, run with an argument vector; the prepared cue (or bin) path into out.
int host_prepare_disc(const std::filesystem::path &start, const char *source, char *out, size_t out_size, char *err,
                      size_t err_size);

extern bool g_netplay_vsync_forced_off;

// Start-up steps that hand the environment's and the game description's values to the devices.
extern int g_hotkey_pad_rewind, g_hotkey_pad_save_state_menu, g_hotkey_pad_fast_forward,
    g_hotkey_pad_fast_forward_toggle;
extern double g_fast_forward_preference;
extern int g_fast_forward_toggle_mode, g_fullscreen, g_freeze_heartbeat;
extern int g_mod_disc_speed_divisor, g_mod_disc_instant_rate; /* -1: not owned by a mod */
u32 host_env_number(const char *name, u32 fallback); /* strtoul with base prefix when set and not empty */
double fast_forward_preference(double speed);        /* 1..5 in steps of 0.1; 4 when not finite */
int disc_speed_divisor(const std::string &text);     /* "instant" 0, "4x" 4, "2x" 2, else 1 */
bool parse_load_slot(const char *text, int *slot);   /* the whole text a decimal 0..11 */
std::vector<u32> parity_watch_list(const char *text); /* up to 6; the default list when unset */
// Null pointers leave the value in force; invalid codes take their defaults.
void apply_shortcut_settings(const int *rewind, const int *menu, const int *fast_forward, const int *toggle,
                             const double *speed, const int *toggle_mode);
void arm_disc_speed(const std::string &speed_text, int instant_rate);
void arm_warm_cd_route(int arm_lba, const std::vector<int32_t> &lbas, int rate);
void stage_load_slot_from_env(bool network_play);
void arm_traces_from_env();
extern double g_fov_scale;
// The game's field of view, then the settings' (0 < x <= 8), then PSX_GTE_FOV_SCALE's (the whole
// text a number in the same range); a value out of range is named on standard error and ignored.
double fov_scale_from(double game, const double *settings, const char *env);
bool parse_aspect_ratio(const char *text, int *num, int *den); /* "%d:%d", both above 0 */

// Network-play glue: what a requested session needs of the run, with no session to run.
extern int g_video_aspect_num, g_video_aspect_den; /* the display aspect in force */
extern int g_ws_adaptive_view, g_ws_adaptive_max_num, g_ws_adaptive_max_den;
extern int g_netplay_from_lobby, g_netplay_local_viewport, g_netplay_local_viewport_aspect,
    g_netplay_content_negotiation;
int netplay_aspect_code(int num, int den); /* 2 for 21:9, 1 for 16:9, else 0 */
bool netplay_commit_mods(const std::string &disc, std::string *error);
void apply_netplay_local_viewport_aspect(bool active);
void netplay_barrier_admit(int pad); /* returns at once without a session */
extern const char *g_netplay_exit_reason_text; /* of the last soft exit; null when its reason has none */
// Ends the network session: back to the launcher's lobby when it handed the run over (returns),
// else the runtime shuts down and the process exits 0.
void netplay_soft_exit(const char *reason);
void netplay_host_present_uncap(void); /* forces presentation vsync off for the session */
// The launcher's session request into config, with its log line; false when it asks for none.
bool netplay_config_from_launch(const MorvekLauncherCNetplayLaunch &launch, PsxNetplayConfig *config);

// The launcher settings record's values: what the host shows and how it takes them back.
int launcher_window_scale(int width);                        /* 1..4 */
int launcher_display_aspect(int width, int height, bool wide); /* 0 4:3, 1 16:9, 2 21:9 */
int launcher_deadzone_percent(int deadzone);                 /* of 0..32,767 */
int launcher_deadzone_from_percent(int percent);
int launcher_pad_hotkey(int code, int fallback, bool read_back); /* an unknown code gives fallback */
int launcher_vsync_out(int host);
int launcher_vsync_in(int shown, int host);
int launcher_fast_forward_tenths(double speed);
double launcher_fast_forward_speed(int tenths);              /* 1..5 in steps of 0.1 */

// Player 1: the device the settings name, its controller mode (1 analog, 2 digital) and deadzone.
enum class PlayerDevice { none, keyboard, gamepad };
// A wheel's force: the signed constant level and the spring coefficient (0: none of either).
struct PsxJogconFfb {
    i16 constant;
    u16 spring;
};
// The wheel's haptic device opened from its joystick, its two effects (-1 when the device lacks
// one), the force last sent, whether an effect plays and whether opening was tried for this gamepad.
struct PsxJogconHapticState {
    struct PsxSdlHaptic *device = nullptr;
    int constant_id = -1, spring_id = -1;
    PsxJogconFfb last{0, 0};
    bool playing = false, tried = false;
};
struct PlayerInput {
    PlayerDevice device = PlayerDevice::keyboard;
    int pad_mode = 1;
    int deadzone = 3277;
    std::string guid; // a remembered gamepad, from a device text that names one
    // The open gamepad, its SDL instance and the instance to prefer (-1 none), the motors last
    // sent, and whether its name makes it a wheel.
    struct PsxSdlGamepad *gamepad = nullptr;
    int instance_id = -1, preferred_instance_id = -1;
    u8 rumble_small = 0, rumble_large = 0, rumble_sent = 0, rumble_error_logged = 0;
    bool is_wheel = false;
    PsxJogconHapticState haptic;
};
extern PlayerInput g_players[1];
// "", "none": none; "keyboard"; "auto", "gamepad", "controller" or any other text (kept in guid,
// at most 39 characters): a gamepad. Trimmed, any case.
PlayerDevice player_device_from_text(const std::string &text, std::string *guid);
int effective_player_mode_for_sio(const PlayerInput &p); /* digital on a multitap without analog */
// Stores player 1 and sets port 1's pad: connected unless none, analog in mode 1, answering
// configuration commands unless digital.
void configure_player_one(const std::string &device, int mode, int deadzone);

// Run end.
struct CPUState;
bool write_exit_trace(const char *path, const CPUState *cpu); /* false when it cannot be opened */
// The exit code of a run whose scheduler loop returned: the program's own through our BIOS's
// exit, else a line and 1.
int host_run_end_code(int exited, int code, u32 pc);
void shutdown_runtime(void);

// Stamps the end of a host frame for the runtime performance diagnostics.
struct RuntimePerfFrameScope {
    RuntimePerfFrameScope() = default;
    RuntimePerfFrameScope(const RuntimePerfFrameScope &) = delete;
    RuntimePerfFrameScope &operator=(const RuntimePerfFrameScope &) = delete;
    ~RuntimePerfFrameScope();
};

// The runtime performance diagnostics; the host frame keeps one, configured from the environment.
u32 runtime_perf_interval_from_text(const char *text, bool *valid); /* 250..600000, default 5000 */
bool bench_window_from_text(const char *text, u64 *start, u64 *end); /* "start:end", 1 <= start < end */
struct RuntimePerfDiag {
    struct Counters {
        u64 frame = 0, ms = 0, audio_frames = 0, guest_work_ms = 0, dirty_insns = 0, dirty_dispatches = 0;
        // The renderer's VRAM uploads: flushes, rectangles, pixels, and the ticks (SDL's performance
        // counter) of conversion, upload and scaled drawing.
        u64 gl[6] = {};
        // The overlay loader's: native and interpreted dispatches, stale blocks, libraries loaded,
        // invalidations, exports without a manifest, revalidations, shadow runs and divergences,
        // and the load time so far (us).
        u64 ov_native = 0, ov_interp = 0, ov_stale = 0, ov_shadow = 0, ov_div = 0, ov_load_us = 0;
        u32 ov_loads = 0, ov_invalid = 0, ov_unreg = 0, ov_reval = 0;
    };
    bool on = false, started = false, bench_done = false;
    u32 interval_ms = 5000;
    u64 bench_start = 0, bench_end = 0; // 0: no window
    u64 body_end = 0;                   // when the last frame body ended, ms
    Counters totals, last, bench_base;
    FILE *log = nullptr;
    void configure(const char *enabled, const char *interval_text, const char *window_text, FILE *out);
    void frame(u64 frame, u64 now_ms, u64 audio_frames);
    Counters snapshot(u64 now_ms, u64 audio_frames) const;
};

// The stack profile: the emulation thread's stack in use at the end of each host frame, its
// largest value, and a sample every 128th frame in a ring of 512.
struct StackProfileSample {
    u32 frame, used_kb;
};
extern StackProfileSample g_stack_prof[512];
extern u32 g_stack_prof_seq, g_stack_frame_now, g_stack_used_now_kb, g_stack_used_max_kb;
u32 stack_used_kb(uintptr_t base, uintptr_t pos); /* stacks grow down; 0 when pos is not below base */
void stack_profile_tick(u32 frame);

// The post-load probe (PSX_POST_LOAD_PROBE=1): for the 300 vblanks after a save-state load, one
// line for each of the first 32 frames, every 15th after, the last, and every frame in which the
// guest sent the GPU nothing (a stall), whose end is named with the addresses it was seen at.
struct ProbeSample {
    u32 live = 0, ra = 0, irq_pc = 0, resume = 0, func = 0, store = 0;
    int idle = 0, unit = 0, disp = 0, turbo = 0, reached = 0;
    u64 swap = 0, skip = 0, dirty_marks = 0; // the renderer's present probe
    int force = 0, rect_dirty = 0;
    int fb_w = 0, fb_h = 0, fb_x = 0, fb_y = 0, dis = 0, d24 = 0;
    u64 gp0 = 0;
    int cd[8] = {}; // pending, command, delay, reading, read delay, XA, save-state wait, boost
    u64 exc = 0, cool = 0;
    u32 istat = 0, imask = 0;
    u64 vb[3] = {}; // raised, delivered, acknowledged
    u32 tcb = 0, gp9f8 = 0, gpA48 = 0, dirty_blks = 0;
    u64 dins = 0, dpump = 0, stores = 0;
    u32 sr = 0, cause = 0;
    u64 cyc = 0, host_ms = 0;
    u64 chk[6] = {}; // interrupt-check paths: entry, fast SR, fast none, deferred, evaluated, taken
    u64 ci[6] = {};  // overlay call-in skips
    u64 adv[4] = {}; // VSync-query horizons: count, sum, max, serviced
    u64 idle_skip[2] = {};
    u64 hz[2] = {};
};
struct PostLoadProbe {
    static constexpr int kFrames = 300;
    int frames_left = 0, frame_no = 0, stall_start = 0, stall_count = 0;
    bool stalled = false;
    ProbeSample base, prev, stall_at;
    struct Live {
        u32 pc, count;
    } live[8] = {};
    int live_count = 0;
    Live stall_pcs[8] = {}; // where each stall of the armed run began, with the stalls begun there
    int stall_pc_count = 0;
    FILE *log = nullptr; /* standard error when null */
};
ProbeSample post_load_probe_sample(); /* the runtime's counters now */
void post_load_probe_bind_cpu(const CPUState *cpu);
void post_load_probe_arm();
void post_load_probe_frame(const ProbeSample &now); /* one armed frame's end */
int post_load_probe_frames_left();
const PostLoadProbe &post_load_probe_state(); /* the dumps of the address tables read it */
/* Arms the run's probe from hand-made counters, logging to `log`; disarming forgets the log. */
void post_load_probe_arm_for_test(FILE *log, const ProbeSample &now);
void post_load_probe_disarm_for_test();
// Runs the probe's frame when the host frame body ends, however it ends.
struct PostLoadProbeScope {
    PostLoadProbeScope() = default;
    PostLoadProbeScope(const PostLoadProbeScope &) = delete;
    PostLoadProbeScope &operator=(const PostLoadProbeScope &) = delete;
    ~PostLoadProbeScope();
};

// The readiness receipt (PSX_OPENXR_READY_FILE): one line of JSON, written once, that tells a
// harness the game is up or that the start-up save-state load failed. Without a headset layer
// the statistics are all zero, so only a failure receipt is ever written.
struct PsxSavestateStatus;
struct PSXOpenXRStats {
    u32 status[2];
    u32 running, tracking;
    u64 session_generation, submitted_session_generation;
    u64 submitted, empty, failures;
};
struct ReadyReceipt {
    std::filesystem::path path; // empty: off
    bool published = false;
    u64 retry_ms = 0;
    u64 execution_generation = 0, session_generation = 0, submitted_floor = 0;
    bool tracking_started = false;
    struct Load {
        u64 seq_seen = 0;
        u32 savestate_generation = 0;
        bool requested = false, finished = false, ok = false;
        int slot = -1;
        const char *error = nullptr;
    } load;
    FILE *log = nullptr;
    void configure(const char *path_text, FILE *out); /* refuses a path that exists or cannot be read */
    // One frame: follows the request and the status, and writes the receipt when it is due.
    void frame(u64 frame, u64 now_ms, u64 exec_generation, const PsxReadyLoadRequest &request,
               const PsxSavestateStatus &status, const PSXOpenXRStats &xr, const char *savestate_json);
};
#endif

#endif
