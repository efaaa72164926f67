// Temporal blending: each guest frame the present path would show is captured into one of two
// textures instead, and the source interval that follows gets a series of presents mixing the
// previous capture towards the newest one at their due times. While it is on and not suspended
// it owns the present cadence; everything here runs on the thread that owns the GL context.
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "gl_internal.h"
#include "gl_rth.h"
#include "host.h"
#include "platform.h"
#include "sdl_layer.h"
#include "temporal_internal.h"

namespace {

// The cadence line's measuring window; opened by the first interval.
bool s_diag_open;
// Counter values at the start of the window; diag_cadence prints the growth since then, so the
// running totals are left alone.
u64 s_diag_t0, s_diag_captures0, s_diag_swaps0;

constexpr u64 kTicksPerSecond = 1000000000ull; // the wait clock counts nanoseconds

u64 now_ticks() { return psx_wait_clock_now_ns(); }

// The dynamic-resolution ledger counts in the performance counter's ticks.
u64 counter_ticks(u64 ns) {
    // With a counter at 10,000,000 Hz, 1,000,000 ns becomes 10,000 ticks. A frequency of zero
    // passes the nanoseconds through unconverted.
    const u64 f = psx_sdl_performance_frequency();
    return f == 1000000000ull || f == 0 ? ns : (u64)((double)ns * (double)f / 1e9);
}

int xr_session_active() { return psx_openxr_session_active(); }

// A change of session state starts blending again from nothing.
void xr_gate() {
    // The reset happens on both edges, when a session starts and when it ends; calls in between
    // find the state unchanged and cost one comparison.
    const int xr = xr_session_active();
    if (xr != s_interp_xr_gated) {
        interp_reset();
        s_interp_xr_gated = xr;
    }
}

// Sleeps in whole chunks while more than 300 us remain, leaving 200 us, then spins to the due
// time; the ticks waited count as idle.
void wait_until(u64 due) {
    const u64 t0 = now_ticks();
    for (u64 t = t0; t < due; t = now_ticks()) {
        const u64 left = due - t;
        if (left > 300000ull) {
            // With 1,000,000 ns left this sleeps 800 us and leaves the last 200 us to the loop.
            // The cap keeps the value within a u32 for very distant due times.
            const u64 us = (left - 200000ull) / 1000ull;
            psx_wait_clock_sleep_micros(us > 1000000000ull ? 1000000000u : (u32)us);
        }
    }
    const u64 t1 = now_ticks();
    // A due time already past skips the loop. The comparison keeps a clock that stepped back from
    // wrapping the unsigned difference into a huge idle time.
    const u64 waited = t1 > t0 ? t1 - t0 : 0;
    s_idle_ticks_accum += waited;
    if (s_dyn_on) dyn_ledger_note_idle(counter_ticks(waited));
}

// The picture's place in the window as the present path fits it.
GlViewport fit(int W, int H, int force_4_3) {
    return force_4_3 ? gl_fit_viewport(W, H, 4, 3) : gl_fit_viewport(W, H, s_aspect_num, s_aspect_den);
}

void diag_cadence() {
    const u64 t = now_ticks();
    // A clock that went back (another clock installed) starts a new window too.
    if (!s_diag_open || t < s_diag_t0) {
        s_diag_open = true;
        s_diag_t0 = t, s_diag_captures0 = s_interp_captures, s_diag_swaps0 = s_interp_swaps;
        return;
    }
    // Without diagnostics the window keeps its first start, so the first line after they are
    // switched on averages over the whole span since then. 150 captures and 600 swaps in 5 s print
    // as 30.00 and 120.00.
    if (!s_interp_diag || t - s_diag_t0 < 5 * kTicksPerSecond) return;
    const double secs = (double)(t - s_diag_t0) / (double)kTicksPerSecond;
    std::printf("velkaroth: GL temporal-blend cadence: %.2f captures/s, %.2f presents/s (single context)\n",
                (double)(s_interp_captures - s_diag_captures0) / secs,
                (double)(s_interp_swaps - s_diag_swaps0) / secs);
    std::fflush(stdout);
    s_diag_t0 = t, s_diag_captures0 = s_interp_captures, s_diag_swaps0 = s_interp_swaps;
}

// NaN counts as different even from NaN, so a rate that is not a number forces a reset.
bool differs(double a, double b) { return std::isnan(a) || std::isnan(b) || a != b; }

// Leaves the texture bound to the active unit; interp_present_pair relies on that for its draw.
void set_filter(GLuint tex, GLint filter) {
    glBindTexture(GL_TEXTURE_2D, tex);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
}

} // namespace

// [SECTION] Present-path hooks

int interp_capture(int src_fbo, int x, int y, int w, int h, int linear, int force_4_3, int source_path,
                   int origin_x, int origin_y, int changed) {
    // Returning 0 leaves the frame to the caller's plain present; 1 means blending has taken it,
    // whether it was copied or dropped as a duplicate.
    if (!s_interp_enabled) return 0;
    xr_gate();
    if (h < 1 || w < 1 || !src_fbo || s_interp_suspended || xr_session_active()) return 0;
    force_4_3 = force_4_3 ? 1 : 0;
    // The rectangle arrives in unscaled units while the framebuffer is S times larger: 320x240 at
    // S = 4 reads 1280x960 pixels.
    const int S = s_out_scale > 1 ? s_out_scale : 1;
    const int sw = w * S, sh = h * S;
    int cw = sw, ch = sh;
    int W, H;
    // The hi-res window's pictures are taken at the size they are shown, never larger.
    if (s_hiw && gl_present_window_size(&W, &H)) {
        const GlViewport v = fit(W, H, force_4_3);
        // Compared by area, in 64 bits so the product cannot overflow. A 1280x960 source shown at
        // 1024x768 is captured at 1024x768, while a larger viewport keeps the source size.
        if (v.w > 0 && v.h > 0 && (i64)sw * sh > (i64)v.w * v.h) cw = v.w, ch = v.h;
    }
    // A new source path or aspect counts as well as a new size, because the two textures are
    // blended as one pair and must come from the same kind of picture.
    const bool realloc = cw != s_interp_w || ch != s_interp_h || sw != s_interp_src_w ||
                         sh != s_interp_src_h || source_path != s_interp_source_path ||
                         force_4_3 != s_interp_force_4_3;
    if (s_interp_source == 1) {
        // The comparison needs the origin of the preceding call, so the stored origin is
        // overwritten after it.
        const int is_new = frame_flip_is_new_frame(realloc, s_interp_valid == 0, changed, origin_x, origin_y,
                                                   s_interp_origin_x, s_interp_origin_y);
        s_interp_origin_x = origin_x, s_interp_origin_y = origin_y;
        // The tracker is fed on every call that gets here, duplicates included, since it measures
        // how many vblanks a flip lasts; it must run before the early return.
        frame_flip_tracker_vblank(&s_interp_flip, is_new, &s_interp_phase_lo, &s_interp_phase_hi);
        if (!is_new) {
            ++s_interp_duplicates;
            return 1;
        }
    } else {
        // Without flip tracking each capture spans one whole source interval, hence the full phase
        // from 0 to 1.
        s_interp_phase_lo = 0.0, s_interp_phase_hi = 1.0;
    }
    if (realloc) {
        s_interp_valid = s_interp_cur = s_interp_prev = 0;
        s_interp_w = cw, s_interp_h = ch, s_interp_src_w = sw, s_interp_src_h = sh;
        // Clears errors left by earlier GL calls, so the check after the allocation sees just its
        // own failures.
        gl_drain_errors();
        for (GLuint t : s_interp_tex) {
            glBindTexture(GL_TEXTURE_2D, t);
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, cw, ch, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        }
        glBindTexture(GL_TEXTURE_2D, 0);
        // Textures that could not be had leave the frame to the plain present.
        if (glGetError() != GL_NO_ERROR) {
            interp_reset();
            return 0;
        }
    }
    // Overwrites the older picture of a full pair. From empty the slots run 0, 1, 0, 1: the third
    // capture has cur = 1 and prev = 0, so it lands in 0 and the second becomes prev.
    const int slot = s_interp_valid == 0 ? 0 : s_interp_valid == 1 ? 1 - s_interp_cur : s_interp_prev;
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, (GLuint)src_fbo);
    if (cw == sw && ch == sh) {
        glBindTexture(GL_TEXTURE_2D, s_interp_tex[slot]);
        glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, x * S, y * S, cw, ch);
        glBindTexture(GL_TEXTURE_2D, 0);
    } else {
        if (!s_interp_fbo) p_glGenFramebuffers(1, &s_interp_fbo);
        // The scissor test would clip the blit. This path scales while copying, which the direct
        // copy above cannot do.
        glDisable(GL_SCISSOR_TEST);
        p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s_interp_fbo);
        p_glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, s_interp_tex[slot],
                                 0);
        p_glBlitFramebuffer(x * S, y * S, (x + w) * S, (y + h) * S, 0, 0, cw, ch, GL_COLOR_BUFFER_BIT,
                            linear ? GL_LINEAR : GL_NEAREST);
    }
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    if (s_interp_valid == 0) {
        // After a first capture both indices name the same texture, so a present made now mixes
        // the picture with itself instead of with an unfilled one.
        s_interp_prev = slot;
        s_interp_valid = 1;
    } else {
        s_interp_prev = s_interp_cur;
        s_interp_valid = 2;
    }
    s_interp_cur = slot;
    s_interp_linear = linear ? 1 : 0;
    s_interp_force_4_3 = force_4_3;
    s_interp_source_path = source_path;
    // One flag serves both textures of the pair, taken from the latest capture.
    s_interp_expand5 = (GLuint)src_fbo == s_hr_fbo && s_accurate_blend ? 1 : 0;
    ++s_interp_captures;
    // A guest flip: the pass images drawn for this frame become the next interval's.
    if (s_interp_source == 1) pass_gen_on_capture(x, y, source_path);
    return 1;
}

void interp_present_source_interval(void) {
    const u64 now = now_ticks();
    // When the schedule declines to begin an interval nothing is presented or waited for here.
    if (!frame_interpolation_schedule_begin_phase(&s_interp_schedule, now, kTicksPerSecond,
                                                  s_interp_source_hz, s_interp_target_hz, s_interp_phase_lo,
                                                  s_interp_phase_hi))
        return;
    ++s_intervals_since_plan;
    // The schedule's start is an offset from its origin; the hook gets the absolute start and the
    // length.
    pass_gen_on_interval(static_cast<double>(s_interp_schedule.origin) + s_interp_schedule.start,
                         s_interp_schedule.end - s_interp_schedule.start);
    u64 due = 0;
    float weight = 0.0f;
    // The clock is read again for each step, so the schedule sees how late the previous present
    // finished.
    while (frame_interpolation_schedule_next(&s_interp_schedule, now_ticks(), &due, &weight)) {
        wait_until(due);
        latency_ring_mark(2);
        // A render-pass generation gets the first chance at each due time; the captured pair is
        // drawn when it returns 0. Hold mode pins the weight at 1 in place of the scheduled mix.
        if (!pass_gen_present(due))
            interp_present_pair(s_interp_tex[s_interp_prev], s_interp_tex[s_interp_cur],
                                s_interp_hold ? 1.0f : weight, s_interp_blend_mode);
        latency_ring_mark(3);
    }
    // Holds the thread until the interval is over, even after its last present, so the caller goes
    // on at the source rate.
    wait_until(frame_interpolation_schedule_end(&s_interp_schedule));
    diag_cadence();
}

// Returns 0 before touching the window when there is nothing to show, and 1 once the swap has been
// made.
int interp_present_pair(GLuint prev_tex, GLuint cur_tex, float alpha, int mode) {
    if (!s_ctx || !s_interp_enabled) return 0;
    xr_gate();
    if (xr_session_active() || s_interp_suspended || s_interp_valid == 0) return 0;
    int W, H;
    if (!gl_present_window_size(&W, &H)) return 0;
    const u64 t0 = now_ticks();
    const GlViewport v = fit(W, H, s_interp_force_4_3);
    glDisable(GL_SCISSOR_TEST);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glViewport(0, 0, W, H);
    // A 1440x1080 picture in a 1920x1080 window leaves side bars, which would otherwise keep old
    // back-buffer contents. The bezel, when there is one, is drawn over the black.
    if (!(v.x == 0 && v.y == 0 && v.w == W && v.h == H)) {
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    present_bezel(v.x, v.y, v.w, v.h, W, H);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    // Set after present_bezel, which changes the viewport to the whole window.
    glViewport(v.x, v.y, v.w, v.h);
    glDisable(GL_BLEND);
    glDisable(GL_STENCIL_TEST);
    glDisable(GL_DEPTH_TEST);
    const GLint filter = s_interp_linear == 1 ? GL_LINEAR : GL_NEAREST;
    // Unit 1 first, so that unit 0 is the active one when the draw begins.
    p_glActiveTexture(GL_TEXTURE1);
    set_filter(cur_tex, filter);
    p_glActiveTexture(GL_TEXTURE0);
    set_filter(prev_tex, filter);
    p_glUseProgram(s_interp_prog);
    p_glUniform1i(s_interp_uPrev, 0);
    p_glUniform1i(s_interp_uCurr, 1);
    p_glUniform1f(s_interp_uAlpha, alpha);
    p_glUniform1i(s_interp_uMode, mode);
    p_glUniform1f(s_interp_uGamma, s_present_gamma);
    p_glUniform4f(s_interp_uUvRect, 0.0f, 0.0f, 1.0f, 1.0f);
    p_glUniform1i(s_interp_uExpand5, s_interp_expand5);
    // Lines are counted from the source height, not the captured one, which may have been shrunk
    // to the window. 480 source lines in a 960 pixel viewport give a scale of 2; the height tests
    // also guard that division.
    const int scan = s_scanline_on && s_interp_src_h > 0 && v.h > 0;
    p_glUniform1i(s_interp_uScan, scan);
    if (scan) {
        p_glUniform1f(s_interp_uScanStrength, s_scanline_strength);
        p_glUniform1f(s_interp_uScanLines, (float)s_interp_src_h);
        p_glUniform1f(s_interp_uScanScale, (float)v.h / (float)s_interp_src_h);
    }
    p_glBindVertexArray(s_present_vao);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    p_glBindVertexArray(0);
    p_glUseProgram(0);
    p_glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, 0);
    p_glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, 0);
    pres_record(4, 0, 0, s_interp_w, s_interp_h, v.x, v.y, v.w, v.h);
    // gl_swap_now stores its duration here while s_dyn_on is set; zeroing first keeps an earlier
    // swap's time out of the subtraction below.
    s_dyn_last_swap_ticks = 0;
    gl_swap_with_osd();
    ++s_interp_swaps;
    const u64 t1 = now_ticks();
    const u64 elapsed = t1 > t0 ? t1 - t0 : 0;
    s_present_ticks_accum += elapsed;
    s_present_cost_ema = render_pass_ema(s_present_cost_ema, (double)elapsed);
    if (s_dyn_on) {
        const u64 ticks = counter_ticks(elapsed);
        // Charges the pair with its drawing cost without the swap: 50,000 ticks in total with
        // 40,000 in the swap gives 10,000. It stops at zero because the two times come from
        // different clocks.
        dyn_ledger_note_pair(ticks > s_dyn_last_swap_ticks ? ticks - s_dyn_last_swap_ticks : 0);
    }
    return 1;
}

// [SECTION] Settings and diagnostics

extern "C" {

void gl_renderer_set_interpolation(int enable, double host_hz, double target_hz, double guest_hz, int mode) {
    gl_rth_acquire("set_interpolation");
    const char *diag = std::getenv("PSX_GL_INTERP_DIAG");
    // Unset, empty or starting with 0 means off; the variable is read again on each call.
    s_interp_diag = diag && *diag && *diag != '0';
    double target = target_hz > 0 ? target_hz : host_hz;
    // Presents cannot be slower than guest frames: a guest at 60 Hz on a 59.9 Hz host raises the
    // target to 60.
    if (guest_hz > target) target = guest_hz;
    const int on = enable != 0 && guest_hz >= 1 && guest_hz <= target && target <= 1000;
    // Must run before the fields below are overwritten. While disabled the stored rates are 0, so
    // a repeated disable with a nonzero guest rate resets again.
    if (on != s_interp_enabled || differs(guest_hz, s_interp_source_hz) ||
        differs(target, s_interp_target_hz))
        interp_reset();
    s_interp_enabled = on;
    s_interp_host_hz = host_hz;
    s_interp_target_hz = on ? target : 0.0;
    s_interp_source_hz = on ? guest_hz : 0.0;
    // Mode 1 selects the adaptive blend and mode 2 hold; other values fall back to the linear
    // blend.
    s_interp_blend_mode = mode == 1;
    s_interp_hold = mode == 2;
    if (on)
        std::printf(
            "velkaroth: GL temporal frame blending enabled: %.1f presents/s from %.3f guest frames/s on the "
            "render thread (%s; no motion vectors)\n",
            target, guest_hz,
            mode == 2   ? "hold, in-between frames from render passes"
            : mode == 1 ? "change-adaptive blend"
                        : "linear blend");
    else
        std::printf("velkaroth: GL temporal frame blending disabled (host %.1f Hz)\n", host_hz);
}

// Changes the mix without a reset, so the captured pair and the running schedule stay in use. The
// result is 1 for hold mode and 0 otherwise.
int gl_renderer_set_interpolation_blend(int mode) {
    gl_rth_acquire("set_interpolation_blend");
    s_interp_blend_mode = mode == 1;
    s_interp_hold = mode == 2;
    return mode == 2;
}

void gl_renderer_set_interpolation_source(int source) {
    gl_rth_acquire("set_interpolation_source");
    const int flip = source == 1;
    // The two sources set their phases differently, so a switch starts from an empty pair; setting
    // the same source again keeps it.
    if (flip != s_interp_source) interp_reset();
    s_interp_source = flip;
    if (flip && s_interp_enabled)
        std::printf("velkaroth: GL temporal blending follows guest frame flips (flip-aware source)\n");
}

void gl_renderer_interpolation_source_diag(int *flip_aware, int *vblanks_per_flip, u64 *captures,
                                           u64 *duplicates) {
    gl_rth_acquire("interpolation_source_diag");
    // Each output pointer may be null, for callers that want just some of the values.
    if (flip_aware) *flip_aware = s_interp_source;
    if (vblanks_per_flip) *vblanks_per_flip = (int)s_interp_flip.period;
    if (captures) *captures = s_interp_captures;
    if (duplicates) *duplicates = s_interp_duplicates;
}

void gl_renderer_interpolation_diag(int *enabled, int *suspended, int *valid, double *host_hz,
                                    double *target_hz, u64 *swaps) {
    gl_rth_acquire("interpolation_diag");
    if (enabled) *enabled = s_interp_enabled;
    if (suspended) *suspended = s_interp_suspended;
    if (valid) *valid = s_interp_valid;
    if (host_hz) *host_hz = s_interp_host_hz;
    if (target_hz) *target_hz = s_interp_target_hz;
    if (swaps) *swaps = s_interp_swaps;
}

int gl_renderer_interpolation_owns_cadence(void) {
    if (!s_ctx || !s_interp_enabled) return 0;
    // Even this query can reset the blending state, when the session state has changed since the
    // last check. It does not look at s_interp_valid, so the cadence is owned before the first
    // capture, while interp_present_pair still returns 0.
    xr_gate();
    return !xr_session_active() && !s_interp_suspended;
}

} // extern "C"
