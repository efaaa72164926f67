// The host frame that runs at every guest vertical blank, in a fixed order: the debug frame
// counter and the diagnostics lines, background work, window events, the in-game menu service
// and the pause loops, input, load detection with turbo loads, automatic movie skip, the audio
// update, the mod frame hooks, the display aspect, fast forward, the wall-clock pacer and the
// present. Headless frames end before pacing and presenting, so a headless guest runs as fast
// as the host allows. All waits go through one pacer, so fast forward, turbo loads and normal
// pacing share a deadline and never wait twice in one frame.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cdrom.h"
#include "core/bios.h"
#include "core/dirty_ram.h"
#include "core/memory.h"
#include "core/scheduler.h"
#include "debug.h"
#include "dynres.h"
#include "frame_window.h"
#include "gl.h"
#include "gpu.h"
#include "gpu_widescreen.h"
#include "gte.h"
#include "host.h"
#include "host_frame.h"
#include "input.h"
#include "mdec.h"
#include "mods.h"
#include "netplay.h"
#include "overlays.h"
#include "platform.h"
#include "sio.h"
#include "state.h"

// Carries one guest vertical blank through the host: sdl_vblank_present runs the frame body, then
// the render-thread and dynamic-resolution tail, which still runs when the body returns early. The
// body turns this frame's input, load and movie state into two flags, turbo and skipping_movie,
// and pace_frame uses them to decide whether to wait and whether to present. Counters kept between
// frames hold each mode over short gaps and thin out its presents. Hardware state is asked through
// s_dev and notable steps are reported through s_trace, so a test can replace the one and watch
// the other.
int g_low_latency_input = 1;
int g_manual_turbo_latched;
u64 g_turbo_loads_frames;
int g_fmv_skip_no_xa;
int g_fmv_skip_no_xa_hold = 4;
// Guest addresses for the movie skip: a table of 16-bit totals and the variable holding the
// current movie's index. A zero table address means the skip presses Start instead.
u32 g_fmv_skip_total_table;
u32 g_fmv_skip_movie_id;
u16 g_fmv_skip_end_total = 3;
int g_vk_active;
u64 g_frame_report_wait_ticks;

// The windowed rest of the frame, installed by the window's start-up; null headless.

namespace {

// Keeps load_run from overflowing in an endless load; the turbo test only asks whether it is above
// 2.
constexpr int kLoadRunCap = 1048576;
constexpr int kMovieSkipHold = 4;
constexpr int kSkippedPresentPeriod = 30; // turbo and movie-skip frames present one in 30
constexpr int kToastMs = 900;
// Pad words are active low: a clear bit is a pressed button. 0xFFF7 is all ones but bit 3, which
// is Start.
constexpr u16 kPadIdle = 0xFFFF, kPadStartHeld = 0xFFF7;

// The frame report (PSX_FRAME_REPORT_MS) and the FPS readout (PSX_FPS_TELEMETRY), read once.
struct Telemetry {
    int report_ms = -1; // -1 unread, 0 off
    u64 report_first_ms = 0, report_last_ms = 0, report_last_frame = 0;
    int fps_enabled = -1;
    u64 fps_last_ms = 0, fps_last_frame = 0;
    bool fps_started = false;
} s_tel;

// Returns the time actually spent, in counter ticks rather than milliseconds; pace_frame passes it
// on and adds it up in that unit.
u64 real_pacer_wait(FramePacer *p, double period_ms) {
    const u64 start = frame_pacer_counter_now();
    frame_pacer_wait(p, period_ms);
    return frame_pacer_counter_now() - start;
}
int real_fast_forward_input() { return input_fast_forward_held(); }

// Filled by position, so the order here must follow the fields of HostFrameDevices.
constexpr HostFrameDevices kRealDevices = {
    fntrace_is_game_started, cdrom_load_in_progress, cdrom_savestate_cd_wait_active, cdrom_data_read_active,
    cdrom_xa_stream_active,  mdec_get_decode_count,  mdec_recently_active,           psx_bios_hle_boot_turbo_active,
    gpu_get_display_info,    gpu_depth24_present_hold_tick, real_fast_forward_input, real_pacer_wait,
};
HostFrameDevices s_dev = kRealDevices;
HostFrameTraceHook s_trace;

bool s_render_thread_tried;
FramePacer s_frame_pacer;
// Turbo loads.
int load_run, release_run, s_turbo_present_skip;
bool s_load_turbo;
LoadTransitionRecord s_load_transitions[kLoadTransitionRing];
u64 s_load_transition_total;
u8 s_last_transition[3];
// Automatic movie skip.
u32 s_fmv_skip_last_mdec;
int s_fmv_skip_hold, s_fmv_skip_present_skip;
// Fast forward.
int turbo_skip;
bool turbo_was_down;
int s_netplay_depth24_present_skip;
bool s_disabled_frame_presented, s_force_present_after_load;

// Unset, empty, or anything starting with '0' is off; "1" and "yes" are on, while "01" is off.
bool env_on(const char *name) {
    const char *v = std::getenv(name);
    return v && *v && v[0] != '0';
}

// 314 lines per frame is PAL timing; any other count is taken as NTSC.
double nominal_rate() { return g_psx_lines_per_frame == 314 ? 50.0 : 59.94; }

void trace(int event, double value, const char *text = nullptr) {
    if (s_trace) s_trace(event, value, text);
}

void toast(const char *text, int ms) {
    trace(kFrameToast, ms, text);
    host_osd_push(text, ms);
}

u64 pacer_wait(double period_ms) {
    trace(kFrameWait, period_ms);
    return s_dev.pacer_wait(&s_frame_pacer, period_ms);
}

// True while frames already run are being replayed, by network rollback or by the self-check.
// Steps with effects outside the guest, such as audio, are skipped then.
bool resimulating() { return psx_netplay_is_resimulating() || psx_selfcheck_resim_active(); }

void frame_report_tick(u64 now) {
    if (s_tel.report_ms < 0) {
        const char *v = std::getenv("PSX_FRAME_REPORT_MS");
        s_tel.report_ms = v ? std::atoi(v) : 0;
        if (s_tel.report_ms < 1) s_tel.report_ms = 0;
        if (s_tel.report_ms) std::printf("velkaroth: frame report every %d ms\n", s_tel.report_ms);
        s_tel.report_first_ms = s_tel.report_last_ms = now;
        s_tel.report_last_frame = s_frame_count;
    }
    // The interval is at least 1 ms once this test passes, so the division by the elapsed time
    // below cannot be by zero.
    if (!s_tel.report_ms || now - s_tel.report_last_ms < static_cast<u64>(s_tel.report_ms)) return;
    const u64 frames = s_frame_count;
    const double since = static_cast<double>(now - s_tel.report_last_ms) / 1000.0;
    const double total = static_cast<double>(now - s_tel.report_first_ms) / 1000.0;
    const double fps = static_cast<double>(frames - s_tel.report_last_frame) / since;
    const double avg = total > 0 ? static_cast<double>(frames) / total : 0.0;
    // No render thread: the emulation is busy all the time it does not wait on the pacer.
    std::printf("velkaroth: frames=%llu elapsed_ms=%llu fps=%.1f avg_fps=%.1f emu_busy=%.1f%% render_busy=%.1f%% "
                "dynres=%d load=%.2f gen_fps=%.1f real_fps=%.1f\n",
                static_cast<unsigned long long>(frames), static_cast<unsigned long long>(now - s_tel.report_first_ms),
                fps, avg, 100.0, 0.0, 1, 0.0, 0.0, fps);
    s_tel.report_last_ms = now;
    s_tel.report_last_frame = frames;
}

void fps_readout_tick(u64 now) {
    if (s_tel.fps_enabled < 0) s_tel.fps_enabled = env_on("PSX_FPS_TELEMETRY");
    if (!s_tel.fps_enabled) return;
    // The first tick only sets the baseline. A load, a session reset or a toggle clears
    // fps_started, so the time across that break is not averaged into the rate.
    if (!s_tel.fps_started) {
        s_tel.fps_started = true;
        s_tel.fps_last_ms = now;
        s_tel.fps_last_frame = s_frame_count;
        return;
    }
    if (now - s_tel.fps_last_ms < 1000) return;
    const double seconds = static_cast<double>(now - s_tel.fps_last_ms) / 1000.0;
    const double rate = static_cast<double>(s_frame_count - s_tel.fps_last_frame) / seconds;
    // The factor is relative to the guest's nominal rate: 120 frames in one second on an NTSC game
    // prints 120.0 fps and 2.00x.
    std::fprintf(stderr, "[FPS] game: %.1f fps (%.2fx) | frames: %llu\n", rate, rate / nominal_rate(),
                 static_cast<unsigned long long>(s_frame_count));
    if (!g_headless) {
        // The fixed interpolation rate counts only with OpenGL active and a rate set; other
        // interpolation shows the host's refresh rate. Zero leaves the display part out of the
        // line.
        const double display = g_frame_interpolation && g_gl_active && g_frame_interpolation_fps > 0
                                   ? g_frame_interpolation_fps
                               : g_frame_interpolation ? g_host_refresh_hz
                                                       : 0.0;
        char line[64];
        if (display > 0)
            std::snprintf(line, sizeof line, "Game %.0f FPS  %.2fx | Display %.0f FPS", rate,
                          rate / nominal_rate(), display);
        else
            std::snprintf(line, sizeof line, "Game %.0f FPS  %.2fx", rate, rate / nominal_rate());
        host_osd_set_status(line);
    }
    s_tel.fps_last_ms = now;
    s_tel.fps_last_frame = s_frame_count;
}

// What a state load left for the frame: a forced present and a fresh pacer. The smoothing and
// depth-24 fields are the software present path's to take.
void take_load_resync() {
    PsxHostLoadResync &r = g_host_load_resync;
    if (r.force_present_after_load) {
        s_force_present_after_load = true;
        // Copied along with the forced present, since present_stage needs both to decide whether a
        // blank display is drawn again.
        s_disabled_frame_presented = r.disabled_frame_presented != 0;
        r.force_present_after_load = 0;
    }
    if (r.pacer_reset) {
        // The old deadline belongs to the time before the load, so it is dropped together with the
        // FPS baseline.
        s_frame_pacer.deadline = 0;
        s_tel.fps_started = false;
        r.pacer_reset = 0;
    }
}

// Whether the mod pad source may drive the game this frame: nothing holds it.
int mod_pad_live() {
    PadExtLiveState s{};
    s.headless = g_headless;
    s.netplay_active = psx_netplay_active() != 0;
    s.netplay_resimulating = psx_netplay_is_resimulating() != 0;
    s.selfcheck_input_locked = psx_selfcheck_input_locked() != 0;
    s.selfcheck_resimulating = psx_selfcheck_resim_active() != 0;
    s.savestate_menu_open = savestate_menu_open;
    s.rewind_open = psx_rewind_is_open() != 0;
    s.input_guard = savestate_input_guard_active();
    s.ui_capture = psx_host_ui_capture_active() != 0;
    return pad_ext_live(&s);
}

void background_work() {
    u64 t = host_span_begin();
    overlay_autocapture_tick();
    host_span_end(1, t, 0);
    if (const CodeProviderOps *p = code_provider_active(); p && p->poll_main) {
        t = host_span_begin();
        p->poll_main();
        host_span_end(2, t, 0);
    }
    int disc = 0;
    const int wanted = mod_runtime_disc_request(&disc);
    if (psx_disc_tray_auto_poll(disc, wanted) > 0) toast("Disc unavailable. Open game menu to choose another.", 5000);
}

// These are separate tests, not a chain: each is made after the loop before it has returned, so a
// rewind opened from the runtime menu is entered in this same frame. Headless runs look at the
// pause depth alone.
void pause_loops() {
    if (g_headless) {
        if (psx_host_pause_depth() > 0) host_pause_loop();
        return;
    }
    if (psx_runtime_menu_is_open()) runtime_menu_host_loop();
    if (savestate_menu_open) savestate_menu_host_pause_loop();
    if (psx_rewind_is_open()) rewind_host_pause_loop();
    if (psx_host_pause_depth() > 0) host_pause_loop();
}

void idle_pads() {
    sio_set_pad_state_slot(0, kPadIdle);
    sio_set_pad_state_slot(1, kPadIdle);
}

// A self-check replay, when it supplies the input, replaces sampling altogether. Otherwise a
// window samples the real pad, while headless pads are set idle, with an optional self-check
// override on slot 0. The environment's pad hold is applied after whichever source ran.
void sample_input(VblankFrameResult *r) {
    r->netplay_active = psx_netplay_active();
    r->admit_tick = -1;
    if (!r->netplay_active) {
        mod_controller_source_begin_frame();
        if (!psx_selfcheck_replay_input()) {
            u16 mash = kPadIdle;
            if (!g_headless) {
                sample_pad_into_sio(0);
            } else {
                idle_pads();
                if (psx_selfcheck_mash_override(&mash)) sio_set_pad_state_slot(0, mash);
            }
        }
        env_pad_hold_apply();
    }
    psx_selfcheck_finish_frame(0);
}

// Records changes only, so a load of 200 frames leaves entries at its edges, not 200 of them. The
// total keeps rising and its remainder picks the slot, which makes a full ring overwrite its
// oldest entry.
void note_load_transition(bool data_read, bool loading, bool turbo) {
    const u8 now[3] = {data_read, loading, turbo};
    if (std::memcmp(now, s_last_transition, sizeof now) == 0) return;
    std::memcpy(s_last_transition, now, sizeof now);
    LoadTransitionRecord &rec = s_load_transitions[s_load_transition_total++ % kLoadTransitionRing];
    rec.frame = static_cast<u32>(s_frame_count);
    rec.ticks_ms = static_cast<u32>(host_ticks_ms());
    rec.load_run = static_cast<u16>(load_run > 65535 ? 65535 : load_run);
    rec.data_read_active = now[0];
    rec.load_in_progress = now[1];
    rec.turbo_active = now[2];
}

// Loads run as turbo frames from their fourth frame on and for a few frames after they end.
// Returns whether this frame is a turbo frame (a load's or the BIOS boot's).
bool load_detection() {
    latency_ring_frame_begin();
    const bool resim = resimulating();
    if (!resim) cdrom_savestate_boost_vblank();
    const bool loading = s_dev.game_started() && (s_dev.load_in_progress() || s_dev.cd_wait_active());
    // Turning the feature off, or playing back frames, also clears the counters, so an old run
    // cannot start turbo the moment it is allowed again.
    if (!g_turbo_loads_enabled || psx_netplay_active() || psx_selfcheck_resim_active()) {
        load_run = release_run = 0;
        s_load_turbo = false;
    } else if (loading) {
        // The test comes before the increment: the first three loading frames see 0, 1 and 2, and
        // the fourth sees 3 and goes turbo. A load that begins while release_run is still counting
        // goes turbo at once.
        const bool turbo = load_run > 2 || release_run > 0;
        if (load_run < kLoadRunCap) ++load_run;
        if (turbo) release_run = g_turbo_load_release_frames;
        s_load_turbo = turbo;
    } else {
        load_run = 0;
        // Tested before the decrement, so with a release of 8 exactly eight more frames run as
        // turbo after the load ends.
        s_load_turbo = release_run > 0;
        if (release_run > 0) --release_run;
    }
    // The BIOS boot's turbo is added after the setting was tested, so it applies even with turbo
    // loads switched off.
    const bool turbo = s_load_turbo || s_dev.boot_turbo_active();
    note_load_transition(s_dev.data_read_active() != 0, loading, turbo);
    return turbo;
}

// Writes straight into guest RAM, low byte first. The masks rely on a power-of-two RAM size: with
// 2 MB, 0x80012345 lands at offset 0x12345, and a write at the last byte wraps to the start.
void guest_write16(u32 address, u16 value) {
    u8 *ram = memory_get_ram_ptr();
    const u32 size = memory_get_ram_bytes();
    if (!ram || size == 0) return;
    const u32 at = address & (size - 1);
    ram[at] = static_cast<u8>(value);
    ram[(at + 1) & (size - 1)] = static_cast<u8>(value >> 8);
}

// A movie that is decoding is fast-forwarded: its end total is written for the game to find,
// else Start is held for the frame. Returns whether this frame skips.
bool movie_skip() {
    if (!g_auto_skip_fmv || psx_netplay_active() || psx_selfcheck_resim_active()) return false;
    const u32 count = s_dev.mdec_decode_count();
    const bool xa = s_dev.xa_stream_active() != 0;
    // Any change in the decode count means a movie is running and refills the hold. Movies decode
    // at less than the vertical blank rate, so idle frames in between must not end the skip: with
    // a hold of 4, three idle frames still skip and the fourth stops.
    if (count != s_fmv_skip_last_mdec) {
        if (xa) s_fmv_skip_hold = kMovieSkipHold;
        else if (g_fmv_skip_no_xa) s_fmv_skip_hold = g_fmv_skip_no_xa_hold;
    } else if (s_fmv_skip_hold > 0) {
        --s_fmv_skip_hold;
    }
    s_fmv_skip_last_mdec = count;
    // Unless movies without XA sound are allowed, the end of the XA stream stops the skip at once,
    // whatever hold is left.
    if (s_fmv_skip_hold <= 0 || !(xa || g_fmv_skip_no_xa)) return false;
    g_presentation_fast_forward = 1;
    if (g_fmv_skip_total_table) {
        const u32 movie = gcs_gate_read_ram(g_fmv_skip_movie_id, 1);
        // Entries are two bytes wide, so movie 5 is written at the table's address plus 10.
        guest_write16(g_fmv_skip_total_table + 2 * movie, g_fmv_skip_end_total);
    } else {
        // Overwrites the pad state that sample_input has just set, so movie_skip has to run after
        // it.
        sio_set_pad_state_slot(0, kPadStartHeld);
    }
    return true;
}

// Fast forward, skipped presents and the wall-clock pacer. False when the frame ends unpresented.
bool pace_frame(VblankFrameResult *r, bool turbo, bool skipping_movie) {
    // In toggle mode the held key is not read here; the latch alone decides.
    const bool held = g_manual_turbo_latched || (!g_fast_forward_toggle_mode && s_dev.fast_forward_input());
    if (held) {
        const double m = manual_fast_forward_multiplier();
        g_presentation_fast_forward = 1;
        // The toast shows on the first frame of a key press, not while it is held, and not for the
        // latch.
        const bool first = !turbo_was_down && !g_manual_turbo_latched;
        turbo_was_down = true;
        int divider = 4;
        // A negative multiplier means as fast as possible: no wait is made, and one frame in four
        // is presented.
        if (m < 0) {
            if (first) toast("Fast forward: max", kToastMs);
        } else {
            // Rounded up, so the presents do not outrun the normal rate: at 2.5x each frame waits
            // the period divided by 2.5, and one in three is presented.
            divider = static_cast<int>(std::ceil(m));
            if (first) {
                char text[48];
                std::snprintf(text, sizeof text, "Fast forward: %.1fx", m);
                toast(text, kToastMs);
            }
        }
        if (m >= 1 && g_frame_period_ms > 0) {
            pacer_wait(g_frame_period_ms / m);
            latency_ring_mark(1);
        }
        // The guard keeps a multiplier of 0, whose rounded divider is 0, from becoming a division
        // by zero.
        turbo_skip = (turbo_skip + 1) % (divider > 0 ? divider : 1);
        if (turbo_skip != 0) {
            r->skip_present = 1;
            return false;
        }
    } else {
        turbo_skip = 0;
        turbo_was_down = false;
    }

    // Set when the shortened turbo wait was made, so a presented turbo frame does not wait the
    // full period on top of it.
    bool turbo_waited = false;
    if (turbo) {
        ++g_turbo_loads_frames;
        if (g_turbo_load_wall_multiplier > 1 && g_frame_period_ms > 0) {
            pacer_wait(g_frame_period_ms / g_turbo_load_wall_multiplier);
            latency_ring_mark(1);
            turbo_waited = true;
        }
        // Advances on turbo frames only and is not cleared when a load ends, so several short
        // loads share one count of 30.
        s_turbo_present_skip = (s_turbo_present_skip + 1) % kSkippedPresentPeriod;
        if (s_turbo_present_skip != 0) {
            r->skip_present = 1;
            return false;
        }
    }
    if (skipping_movie) {
        s_fmv_skip_present_skip = (s_fmv_skip_present_skip + 1) % kSkippedPresentPeriod;
        if (s_fmv_skip_present_skip != 0) {
            r->skip_present = 1;
            return false;
        }
    }
    const bool paced = !psx_netplay_active() && !psx_selfcheck_resim_active();
    if (paced && !held && !turbo_waited && present_should_wall_pace()) {
        const u64 waited = pacer_wait(g_frame_period_ms);
        // Gets the measured wait, not the requested period, so a frame that came in late reports
        // little or no spare time.
        dynres_note_pacing_wait(waited);
        g_frame_report_wait_ticks += waited;
    }
    if (!g_headless) input_late_resample();
    // After the late sample, which restamps the frame's input: the pacing ends once the frame has
    // the input it shows, never before it.
    if (paced) latency_ring_mark(1);
    return true;
}

void present_stage() {
    // While the hold lasts nothing below runs, so no ring entry is made and nothing new is
    // presented.
    if (s_dev.depth24_present_hold()) return;
    // A load replaces VRAM, so pending CPU uploads are pushed to OpenGL before the first picture
    // after it is drawn.
    if (s_force_present_after_load && g_gl_active) gl_renderer_flush_cpu_uploads();
    GpuDisplayInfo info{};
    s_dev.display_info(&info);
    depth24_cutover_tick(info.depth24 != 0);

    if (info.disabled || info.width <= 0 || info.height <= 0) {
        // Black once per blank run, and again after a load forced a present.
        smooth_60_present(nullptr, 0, 0, false);
        present_ring_commit(0, static_cast<u16>(info.width), static_cast<u16>(info.height), 0);
        // Black is already on screen, so later frames of the same blank run stop here; the
        // smoothing was told to forget and the ring entry was made above.
        if (s_disabled_frame_presented && !s_force_present_after_load) return;
        s_disabled_frame_presented = true;
        s_force_present_after_load = false;
        trace(kFramePresent, 0);
        if (g_gl_active) gl_renderer_present_blank();
        else software_present_blank();
        return;
    }

    s_disabled_frame_presented = false;
    s_force_present_after_load = false;
    const int present_h = info.depth24 && info.frame_height > 0 ? info.frame_height : info.height;
    // 24-bit pictures, which movies typically use, and frames widened by the engaged mode are
    // shown as 4:3 rather than through the native wide path.
    const bool native_43 = info.depth24 || g_ws_engaged || gpu_ws_present_native_43();
    if (g_gl_active) gl_renderer_set_interpolation_suspended(native_43 || s_dev.mdec_recently_active(2));

    // The native wide path needs the renderer's support and gives way to both 4:3 presentation and
    // the engaged widescreen mode.
    const bool wide = !native_43 && !g_ws_engaged && ws_native_wide_active() && gr_wide_supported();
    const int wide_w = info.width + ws_nw_extra();
    if (wide) {
        int s = gr_scale() > g_video_scale ? gr_scale() : g_video_scale;
        // The larger of the two scales, held to 1..4, sizes the buffer for the worst case: a 426
        // by 240 picture at scale 2 needs 408,960 pixels.
        s = s < 1 ? 1 : s > 4 ? 4 : s;
        const u64 rows = static_cast<u64>(info.height > present_h ? info.height : present_h);
        // Comes before the ring commit, so a failed allocation leaves no entry for a frame that
        // was never shown.
        if (!ensure_sdl_pixel_buf_capacity(static_cast<u64>(wide_w) * rows * s * s)) return;
    }
    const u8 kind = native_43 ? 1 : wide ? 2 : 3;
    PresentRingEntry *entry = present_ring_commit(kind, static_cast<u16>(info.width), static_cast<u16>(info.height),
                                                  static_cast<u16>(wide ? wide_w : info.width));
    trace(kFramePresent, kind);
    if (g_gl_active && !g_gl_fbo_present && !info.depth24) {
        if (!wide) {
            const int wide_projection = (g_ws_engaged ? 0 : g_ws_native_wide) | native_43;
            gl_renderer_present_vram(info.display_x, info.display_y, info.width, info.height, g_video_aa,
                                     wide_projection);
            return;
        }
        // A wide present that fails falls through to the CPU path below, for which the buffer has
        // already been made large enough.
        if (gl_renderer_present_wide_fbo(info.display_x, info.display_y, info.height, g_video_aa)) return;
    }
    // The CPU path scans out of CPU memory, so what OpenGL has drawn is brought back first.
    if (g_gl_active && !info.depth24) gl_renderer_sync_cpu();
    software_present_frame(&info, present_h, native_43, wide, wide_w, entry);
}

void sdl_vblank_present_body(VblankFrameResult *r) {
    PostLoadProbeScope probe; // ends after the performance stamp below
    // Its destructor makes the frame-end stamp, so the early returns below are stamped too.
    RuntimePerfFrameScope perf;
    *r = VblankFrameResult{0, 0, -1};
    psx_scheduler_top_level_resume_clear();
    debug_server_record_frame(); // the frame that ends here, before the one count moves on
    ++s_frame_count;
    host_frame_stamp(static_cast<u32>(s_frame_count), static_cast<u32>(g_dirty_ram_insns_run), 0);
    take_load_resync();
    psx_local_mouse_begin(sdl_window, mod_pad_live());

    const u64 now = psx_host_mono_ms();
    openxr_ready_receipt_tick(s_frame_count, now);
    psx_runtime_perf_frame_tick(s_frame_count, now, psx_host_audio_frames());
    frame_report_tick(now);
    fps_readout_tick(now);
    stack_profile_tick(static_cast<u32>(s_frame_count));

    background_work();
    // Headless runs serve an open runtime menu here, because pause_loops does not look at it
    // without a window.
    if (g_headless && psx_runtime_menu_is_open()) runtime_menu_host_loop();
    input_frame_claim();
    if (!g_headless) {
        psx_local_mouse_begin(sdl_window, mod_pad_live());
        // Ends the frame before input, audio or pacing. The result keeps its initial values, so
        // skip_present stays 0.
        if (!drain_host_events()) return;
        host_pause_service();
        input_frame_shortcuts();
        psx_rewind_note_frame();
        psx_rewind_present_tick(host_ticks_ms());
    }
    pause_loops();

    sample_input(r);
    // Headless runs step the rumble only for tracing; the variable merely has to exist, whatever
    // its value.
    if (!g_headless || std::getenv("PSX_RUMBLE_TRACE")) input_rumble_step();
    const bool turbo = load_detection();
    // Must come before the audio update, which takes the skip as an argument, and after input
    // sampling, whose pad state it may replace.
    const bool skipping_movie = movie_skip();
    if (!resimulating()) sdl_audio_frame_update(static_cast<u32>(s_frame_count), skipping_movie, turbo);
    // Rewritten each time, which drops a fast-forward flag left by the previous frame. The mod
    // hooks therefore see only the movie skip; pace_frame raises the flag again afterwards while
    // fast forward is on.
    g_presentation_fast_forward = skipping_movie;
    mod_frame_hooks_run();

    if (g_ws_adaptive_view) window_adaptive_view_tick();
    widescreen_boot_hold_tick();
    if (g_headless) {
        r->skip_present = 1;
        return;
    }
    refresh_host_display_cadence(0, 0);
    if (!pace_frame(r, turbo, skipping_movie)) return;
    present_stage();
}

// The render thread is asked for once per run; a refusal is said and never retried.
void try_render_thread() {
    s_render_thread_tried = true;
    // The present-thread settings are handed over before the start call below, not after it.
    gl_renderer_set_present_thread(g_present_thread, g_present_thread_slots);
    if (g_gl_active && gr_backend() == 1 && gl_renderer_render_thread_start(g_render_thread_frames)) {
        apply_present_cadence();
        log_present_cadence();
        // The renderer holds the setting to 1..8; say what it runs with.
        const int in_flight = std::clamp(g_render_thread_frames, 1, 8);
        std::printf("velkaroth: render thread on (OpenGL, %d frame(s) in flight)\n", in_flight);
        if (g_frame_generation) {
            gl_renderer_set_frame_generation_method(g_frame_generation_method);
            gl_renderer_set_frame_generation(1);
            std::printf("velkaroth: Smooth motion (frame generation) on (render thread, from surplus only)\n");
        }
    } else {
        std::printf("velkaroth: render thread requested but not started (needs the OpenGL backend without netplay, "
                    "frame interpolation or a 24-bit display)\n");
        if (g_frame_generation) std::printf("velkaroth: Smooth motion (frame generation) needs the render thread; off\n");
    }
    std::fflush(stdout);
}

} // namespace

// The return value counts all transitions ever recorded, not those still in the ring. Once it
// exceeds the ring's size, the oldest entry sits at the total modulo kLoadTransitionRing.
u64 host_frame_load_transitions(const LoadTransitionRecord **ring) {
    if (ring) *ring = s_load_transitions;
    return s_load_transition_total;
}

// Starts from the real devices each time, so replacements do not add up between calls. A null
// table restores them all, and a null member keeps that one real.
void host_frame_set_devices_for_test(const HostFrameDevices *d) {
    s_dev = kRealDevices;
    if (!d) return;
    const auto take = [](auto &slot, auto fn) {
        if (fn) slot = fn;
    };
    take(s_dev.game_started, d->game_started);
    take(s_dev.load_in_progress, d->load_in_progress);
    take(s_dev.cd_wait_active, d->cd_wait_active);
    take(s_dev.data_read_active, d->data_read_active);
    take(s_dev.xa_stream_active, d->xa_stream_active);
    take(s_dev.mdec_decode_count, d->mdec_decode_count);
    take(s_dev.mdec_recently_active, d->mdec_recently_active);
    take(s_dev.boot_turbo_active, d->boot_turbo_active);
    take(s_dev.display_info, d->display_info);
    take(s_dev.depth24_present_hold, d->depth24_present_hold);
    take(s_dev.fast_forward_input, d->fast_forward_input);
    take(s_dev.pacer_wait, d->pacer_wait);
}

void host_frame_set_trace_for_test(HostFrameTraceHook hook) { s_trace = hook; }
int host_frame_presentation_fast_forward(void) { return g_presentation_fast_forward; }
FramePacer *host_frame_pacer(void) { return &s_frame_pacer; }

// Clears the load-turbo state that a session reset leaves alone, then runs that reset for the
// rest. Replaced devices and the trace hook stay in place.
void host_frame_reset_for_test(void) {
    s_render_thread_tried = false;
    g_presentation_fast_forward = 0;
    load_run = release_run = 0;
    s_load_turbo = false;
    s_load_transition_total = 0;
    std::memset(s_load_transitions, 0, sizeof s_load_transitions);
    std::memset(s_last_transition, 0, sizeof s_last_transition);
    turbo_was_down = false;
    present_session_reset();
}

extern "C" {

void present_session_reset(void) {
    s_disabled_frame_presented = false;
    s_force_present_after_load = false;
    software_present_session_reset();
    s_tel.fps_started = false;
    // Zeroed so that the next wait does not work from a deadline of the previous session.
    s_frame_pacer.deadline = 0;
    turbo_skip = 0;
    s_turbo_present_skip = 0;
    s_fmv_skip_present_skip = 0;
    s_netplay_depth24_present_skip = 0;
    s_fmv_skip_last_mdec = 0;
    s_fmv_skip_hold = 0;
    sdl_audio_fadein_left = 0;
    gpu_vblank_clear_deferred_present();
}

void fps_telemetry_toggle(void) {
    // Reads the environment first, so the first toggle flips that setting instead of the unread
    // marker -1, which would count as on.
    if (s_tel.fps_enabled < 0) s_tel.fps_enabled = env_on("PSX_FPS_TELEMETRY");
    s_tel.fps_enabled = !s_tel.fps_enabled;
    s_tel.fps_started = false;
    // The status line is otherwise only rewritten by the readout itself, so its last text would
    // stay on screen.
    if (!s_tel.fps_enabled) host_osd_set_status("");
    host_osd_push(s_tel.fps_enabled ? "FPS readout on" : "FPS readout off", 1500);
}

void sdl_vblank_present(void) {
    sync_guest_cadence_to_video_standard();
    VblankFrameResult r;
    sdl_vblank_present_body(&r);
    trace(kFrameEnd, r.skip_present);
    if (g_render_thread) {
        // Tried after a frame body has run, and before the frame boundary is reported to the
        // renderer below.
        if (!s_render_thread_tried) try_render_thread();
        if (g_frame_generation) {
            const double display =
                g_video_vsync == 2 && g_host_refresh_max_hz > 0 ? g_host_refresh_max_hz : g_host_refresh_hz;
            // The guest period becomes a rate, 20 ms giving 50 frames per second; an unset period
            // is passed as 0 instead of dividing by it.
            gl_renderer_frame_gen_configure(display, g_guest_frame_period_ms > 0 ? 1000.0 / g_guest_frame_period_ms : 0.0);
        }
        // Reached for skipped and unpresented frames as well, so the renderer's boundaries follow
        // guest frames, not presents.
        gl_renderer_render_thread_frame_boundary();
    }
    psx_selfcheck_flush_load();
    if (g_gl_active) {
        int dynres = 0;
        // Only the first output is wanted here; it decides whether dynamic resolution takes its
        // step for this frame.
        psx_dynres_summary(&dynres, nullptr, nullptr, nullptr);
        if (dynres) dynres_frame_step();
    }
    // Network play is absent, so nothing of its tail ever runs.
}

} // extern "C"
