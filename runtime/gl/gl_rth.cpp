// The render thread: whether it may run, its start and stop, the private VRAM image it draws
// with, the hand-over of the context to the emulation thread and back at a frame boundary, the
// replay of each record into the direct table, the frame costs, and its statistics text.
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "gl_rth.h"
#include "postfx.h"
#include "sdl_layer.h"
#include "textures.h"

// Replays the ring on the render thread and moves the context between the two threads. gl_rth_exec
// checks a record's size, unpacks its flags, lets frame generation see it, then calls the direct
// table. Start, stop and the frame boundary run on the emulation side and switch between the
// public and a private VRAM image, so the emulation can write its own while the other is drawn
// with. The context changes hands through gl_rth_ctx. Frame costs run alongside, from the first
// record after an end mark to the next op 37.
std::atomic<u64> s_rth_presents_stale{0};

// Frame generation's status text reads these on another thread.
std::atomic<double> s_fg_real_ema{0}, s_fg_real_gpu_ema{0};

namespace {

// [SECTION] Frame costs (render thread, except the results)
std::atomic<int> s_rthf_want{0};
// -1 means not decided yet, 0 CPU time only, 1 timer queries in use.
int s_rthf_qok = -1;
// Eight frames in flight with up to four query segments each; a pause in the middle of a frame
// starts a new segment.
GLuint s_rthf_q[8][4];
int s_rthf_nseg[8];
u64 s_rthf_slot_cpu[8];
// Free-running counters: the slot is the counter & 7 and head - tail is the number of frames
// awaiting results. With head 10 and tail 7, slots 7, 0 and 1 are pending.
u32 s_rthf_head, s_rthf_tail;
u8 s_rthf_open, s_rthf_taint, s_rthf_paused;
u64 s_rthf_pause_t0, s_rthf_pause_swap, s_rthf_excl;
int s_rthf_has_q;
u64 s_rthf_t0, s_rthf_idle0, s_rthf_swap0;
std::atomic<u64> s_rthf_res[6]; // frames, cost, cpu, gpu, gpu frames, dropped
int s_present_skipped;

void ema(std::atomic<double> &a, double s) {
    // The first sample is taken whole, since 0 means no value yet; later ones weigh a tenth. After
    // 10, a sample of 20 gives 0.1 * 20 + 0.9 * 10 = 11.
    const double v = a.load(std::memory_order_relaxed);
    a.store(v > 0 ? 0.1 * s + 0.9 * v : s, std::memory_order_relaxed);
}

// One frame's cost counted: its CPU time and, when its timer queries answered, its GPU time.
void count_frame(u64 cpu, u64 gpu, bool timed) {
    s_rthf_res[0] += 1;
    // CPU and GPU work overlap, so the frame costs the longer of the two: 9 ms of CPU and 12 ms of
    // GPU add 12 ms.
    s_rthf_res[1] += cpu > gpu ? cpu : gpu;
    s_rthf_res[2] += cpu;
    ema(s_fg_real_ema, (double)cpu / 1e9);
    if (!timed) return;
    s_rthf_res[3] += gpu;
    s_rthf_res[4] += 1;
    ema(s_fg_real_gpu_ema, (double)gpu / 1e9);
}

void measure_open(void) {
    // Settled at the first measured frame, when the context is current on this thread, and kept
    // until measure_forget.
    if (s_rthf_qok < 0) {
        if (!p_glGenQueries || !p_glBeginQuery || !p_glEndQuery || !p_glGetQueryObjectui64v ||
            !p_glGetQueryObjectiv) {
            s_rthf_qok = 0;
        } else {
            const char *e = std::getenv("PSX_DYNRES_GPU_TIMER");
            // Only a value starting with 0 turns the timers off; an unset variable leaves them on.
            s_rthf_qok = e && e[0] == '0' ? 0 : 1;
            if (s_rthf_qok) p_glGenQueries(32, &s_rthf_q[0][0]);
        }
    }
    s_rthf_open = 1;
    s_rthf_taint = 0;
    s_rthf_paused = 0;
    s_rthf_excl = 0;
    s_rthf_t0 = rt_now_ns();
    s_rthf_idle0 = rt_render_idle_ns();
    s_rthf_swap0 = s_rthf_swap_ns;
    // With eight frames still pending there is no free slot, so this frame runs without a query
    // and is counted by CPU time alone.
    s_rthf_has_q = s_rthf_qok == 1 && s_rthf_head - s_rthf_tail < 8;
    if (s_rthf_has_q) {
        s_rthf_nseg[s_rthf_head & 7] = 1;
        p_glBeginQuery(GL_TIME_ELAPSED, s_rthf_q[s_rthf_head & 7][0]);
    }
}

void measure_close(void) {
    // Ends a pause left open, so its time is left out and the query is running again before
    // glEndQuery below needs one to end.
    rth_measure_resume();
    s_rthf_open = 0;
    // A tainted frame gives no usable time, yet its running query still has to be ended. Setting
    // the tail to the head also gives up older frames whose results were pending.
    if (s_rthf_taint) {
        if (s_rthf_has_q) {
            p_glEndQuery(GL_TIME_ELAPSED);
            ++s_rthf_head;
        }
        s_rthf_tail = s_rthf_head;
        s_rthf_res[5] += 1;
        return;
    }
    const u64 now = rt_now_ns();
    const u64 spent = now - s_rthf_t0;
    // Idle time, swaps and pauses are not the frame's work. Of 16 ms spent with 5 idle, 2 in swaps
    // and 1 paused, 8 ms remain.
    const u64 excl = (rt_render_idle_ns() + s_rthf_swap_ns) - (s_rthf_idle0 + s_rthf_swap0) + s_rthf_excl;
    // The values are unsigned, so an excess of left-out time must become 0 rather than wrap to a
    // huge cost.
    const u64 cpu = spent > excl ? spent - excl : 0;
    if (s_rthf_has_q) {
        p_glEndQuery(GL_TIME_ELAPSED);
        glFlush(); // a query the driver has not been sent never becomes available
        s_rthf_slot_cpu[s_rthf_head & 7] = cpu;
        ++s_rthf_head;
    } else {
        count_frame(cpu, 0, false);
    }
    if (s_rthf_qok != 1) return;
    // Collects finished frames from the oldest on. The last segment is asked first, and if it is
    // not ready the loop stops, so this neither waits for the GPU nor counts frames out of order.
    while (s_rthf_tail != s_rthf_head) {
        const int slot = (int)(s_rthf_tail & 7), n = s_rthf_nseg[slot];
        GLint avail = 0;
        p_glGetQueryObjectiv(s_rthf_q[slot][n - 1], GL_QUERY_RESULT_AVAILABLE, &avail);
        if (!avail) break;
        u64 gpu = 0;
        for (int i = 0; i < n; ++i) {
            GLuint64 v = 0;
            p_glGetQueryObjectui64v(s_rthf_q[slot][i], GL_QUERY_RESULT, &v);
            gpu += v;
        }
        // Counted with the CPU time stored when that frame closed, not the current frame's, since
        // the GPU's answer may come several frames later.
        count_frame(s_rthf_slot_cpu[slot], gpu, true);
        ++s_rthf_tail;
    }
}

} // namespace

// Frame generation's own work is not the real frame's: its time and swaps are left out, and the
// GPU query goes on in a further segment of the frame's slot (a fifth taints the frame).
void rth_measure_pause(void) {
    if (!s_rthf_open || s_rthf_paused) return;
    s_rthf_paused = 1;
    s_rthf_pause_t0 = rt_now_ns();
    // The swap total is remembered here and put back on resume: swaps during the pause already lie
    // within the paused time and would otherwise be left out twice.
    s_rthf_pause_swap = s_rthf_swap_ns;
    if (s_rthf_has_q) p_glEndQuery(GL_TIME_ELAPSED);
}

void rth_measure_resume(void) {
    if (!s_rthf_paused) return;
    s_rthf_paused = 0;
    s_rthf_excl += rt_now_ns() - s_rthf_pause_t0;
    s_rthf_swap_ns = s_rthf_pause_swap;
    if (!s_rthf_has_q) return;
    const int slot = (int)(s_rthf_head & 7);
    if (s_rthf_nseg[slot] < 4)
        ++s_rthf_nseg[slot];
    else
        s_rthf_taint = 1;
    // Restarted even when the frame has just been tainted, reusing the fourth query, so that the
    // glEndQuery in measure_close still has a query to end.
    p_glBeginQuery(GL_TIME_ELAPSED, s_rthf_q[slot][s_rthf_nseg[slot] - 1]);
}

namespace {

void measure_forget(void) {
    // Needs the context on the calling thread, which is why the stop calls this after rt_stop.
    // Back at -1, a later start decides about the timers again and creates new queries.
    if (s_rthf_qok == 1 && s_ctx && p_glDeleteQueries) p_glDeleteQueries(32, &s_rthf_q[0][0]);
    s_rthf_qok = -1;
    s_rthf_open = 0;
    s_rthf_paused = 0;
    s_rthf_head = s_rthf_tail = 0;
}

// [SECTION] Eligibility and images
int eligible(void) {
    // Every condition must hold for the render thread to draw. It is tested at the start and again
    // at frame boundaries, where a change hands the context over or back.
    return s_ctx && s_raster_ok && !s_cpu_auth_dual && !s_depth24_skip_up && !(s_hd_native_authority && s_rth_a0_open) &&
           !gpu_display_is_depth24() && !s_interp_enabled && !s_pass_active && gr_backend() == 1;
}

// [SECTION] Record sizes
// Fixed payload sizes by op; 0 for ops with a variable or no payload.
const u16 kPayload[43] = {0,  8,  8,  4,  16, 28, 16, 20, 24, 28, 36, 60, 76, 20, 36, 44, 20, 24, 12, 0,  16, 8,
                          8,  16, 4,  4,  16, 20, 216, 4, 4,  0,  0,  12, 24, 0,  24, 4,  84, 16, 28, 4,  48};

// Reads word i of a payload, so i counts words and not bytes. memcpy avoids any demand on the
// alignment of p.
u32 rd(const u8 *p, int i) {
    u32 v;
    std::memcpy(&v, p + 4 * i, 4);
    return v;
}
i32 ri(const u8 *p, int i) { return (i32)rd(p, i); }
float rf(const u8 *p, int i) {
    float f;
    std::memcpy(&f, p + 4 * i, 4);
    return f;
}
u16 r16(const u8 *p, int i) { return (u16)rd(p, i); }

int s_bad_logged;
// Raised on the render thread and read on the emulation side at the frame boundary, hence atomic.
std::atomic<int> s_rth_broken{0};

} // namespace

// Only raises the flag: from then on gl_rth_exec drops records, and the next frame boundary stops
// the thread from the emulation side.
void rth_request_stop(void) { s_rth_broken = 1; }

// Compares a record's size with what its op will read, before anything is replayed. The variable
// ops first check that their fixed head is there, since the sizes inside it decide the rest.
int gl_rth_payload_ok(int op, u32 bytes, const void *payload) {
    if (op < 1 || op > 42) return 0;
    if (op == 19) {
        if (bytes < 16) return 0;
        const u8 *p = static_cast<const u8 *>(payload);
        const i32 w = ri(p, 2), h = ri(p, 3);
        // Multiplied in 64 bits, so a huge rectangle cannot wrap round to a small size that
        // happens to match.
        const u64 n = w > 0 && h > 0 ? (u64)w * (u64)h : 0;
        return (u64)bytes == 16 + 2 * n;
    }
    if (op == 31 || op == 32) {
        if (bytes < 80) return 0;
        const u8 *p = static_cast<const u8 *>(payload);
        // An 80-byte head, then up to four images of four bytes a pixel. Bit i of word 1 says
        // image i is present; its width is word 2 + i and its height word 6 + i. A mask of 5 with
        // two 10 by 10 images needs 80 + 400 + 400 = 880 bytes.
        u64 need = 80;
        for (int i = 0; i < 4; ++i) {
            const i32 w = ri(p, 2 + i), h = ri(p, 6 + i);
            if ((ri(p, 1) >> i) & 1) {
                if (w <= 0 || h <= 0) return 0;
                need += 4ull * (u64)w * (u64)h;
            }
        }
        // Word 19, the last of the head, must also agree with the op: 6 for op 31, 4 for op 32.
        return need == bytes && ri(p, 19) == (op == 31 ? 6 : 4);
    }
    if (op == 35) return 1;
    // The other ops have one fixed size. A recorder that gains or loses an argument needs its
    // kPayload entry changed too, or its first record stops the thread.
    return bytes == kPayload[op];
}

void gl_rth_exec(void *, const RtCommandHeader *hd, const void *payload) {
    // After one unreadable record the later ones are skipped as well, because they may depend on
    // state it would have set.
    if (s_rth_broken.load()) return;
    const int op = hd->op;
    const u8 *p = static_cast<const u8 *>(payload);
    if (!gl_rth_payload_ok(op, hd->payload_bytes, payload)) {
        // Never read past a record the recording side did not write as its op says.
        if (!s_bad_logged++)
            std::fprintf(stdout, "velkaroth: render thread: record %d has %u payload bytes; the thread stops\n", op,
                         (unsigned)hd->payload_bytes);
        rth_request_stop();
        return;
    }
    // Undoes draw_flags: an argument of 9 gives prim 1, tagged 0, backdrop 2, and 3 gives prim 1,
    // tagged 1, backdrop 0.
    s_rthx_prim = hd->arg & 1;
    s_rthx_tagged = (hd->arg >> 1) & 1;
    s_rthx_backdrop = (hd->arg >> 2) & 3;
    // The end mark of a measured frame. It is handled before measure_open below, so the mark does
    // not itself open the next frame.
    if (op == 37) {
        if (s_rthf_open) measure_close();
        s_rthx_prim = 0;
        return;
    }
    const int fg = gl_renderer_frame_generation();
    if (!s_rthf_open && (s_rthf_want.load() || fg)) measure_open();
    if (fg) {
        // Frame generation gets the record before it is replayed; op 38 is meant for it alone and
        // ends here.
        fg_record(op, hd->arg, p, hd->payload_bytes);
        if (op == 38) {
            s_rthx_prim = 0;
            return;
        }
    }
    const GpuRenderBackend &d = *gl_direct_backend();
    switch (op) {
    case 1: d.set_semi_transparency(ri(p, 0), ri(p, 1)); break;
    case 2: d.set_mask_bits(ri(p, 0), ri(p, 1)); break;
    case 3: d.set_texture_window(rd(p, 0)); break;
    case 4: d.set_color_modulation(ri(p, 0), ri(p, 1), ri(p, 2), ri(p, 3)); break;
    case 5: d.set_precise_triangle(ri(p, 0), ri(p, 1), ri(p, 2), ri(p, 3), ri(p, 4), ri(p, 5), ri(p, 6)); break;
    case 6: d.set_perspective_triangle(ri(p, 0), rf(p, 1), rf(p, 2), rf(p, 3)); break;
    case 7: d.fill_rect(ri(p, 0), ri(p, 1), ri(p, 2), ri(p, 3), r16(p, 4)); break;
    case 8: d.copy_rect(ri(p, 0), ri(p, 1), ri(p, 2), ri(p, 3), ri(p, 4), ri(p, 5)); break;
    case 9: d.draw_flat_triangle(ri(p, 0), ri(p, 1), ri(p, 2), ri(p, 3), ri(p, 4), ri(p, 5), r16(p, 6)); break;
    case 10:
        d.draw_gouraud_triangle(ri(p, 0), ri(p, 1), r16(p, 2), ri(p, 3), ri(p, 4), r16(p, 5), ri(p, 6), ri(p, 7),
                                r16(p, 8));
        break;
    case 11:
        d.draw_textured_triangle(ri(p, 0), ri(p, 1), ri(p, 2), ri(p, 3), ri(p, 4), ri(p, 5), ri(p, 6), ri(p, 7),
                                 ri(p, 8), ri(p, 9), ri(p, 10), ri(p, 11), r16(p, 12), r16(p, 13), r16(p, 14));
        break;
    case 12:
        d.draw_shaded_textured_triangle(ri(p, 0), ri(p, 1), ri(p, 2), ri(p, 3), rd(p, 4), ri(p, 5), ri(p, 6), ri(p, 7),
                                        ri(p, 8), rd(p, 9), ri(p, 10), ri(p, 11), ri(p, 12), ri(p, 13), rd(p, 14),
                                        r16(p, 15), r16(p, 16), r16(p, 17), ri(p, 18));
        break;
    case 13: d.draw_flat_rect(ri(p, 0), ri(p, 1), ri(p, 2), ri(p, 3), r16(p, 4)); break;
    case 14:
        d.draw_textured_rect(ri(p, 0), ri(p, 1), ri(p, 2), ri(p, 3), ri(p, 4), ri(p, 5), r16(p, 6), r16(p, 7),
                             r16(p, 8));
        break;
    case 15:
        d.draw_textured_rect_scaled(ri(p, 0), ri(p, 1), ri(p, 2), ri(p, 3), ri(p, 4), ri(p, 5), ri(p, 6), ri(p, 7),
                                    r16(p, 8), r16(p, 9), r16(p, 10));
        break;
    case 16: d.draw_line(ri(p, 0), ri(p, 1), ri(p, 2), ri(p, 3), r16(p, 4)); break;
    case 17: d.draw_shaded_line(ri(p, 0), ri(p, 1), r16(p, 2), ri(p, 3), ri(p, 4), r16(p, 5)); break;
    case 18: d.vram_write(ri(p, 0), ri(p, 1), r16(p, 2)); break;
    case 19: {
        const i32 w = ri(p, 2), h = ri(p, 3);
        // The pixels sit 16 bytes in: 16-byte aligned in the ring, so readable as u16.
        d.vram_transfer_in(ri(p, 0), ri(p, 1), w, h, reinterpret_cast<const u16 *>(p + 16));
        break;
    }
    case 20: d.set_draw_area(ri(p, 0), ri(p, 1), ri(p, 2), ri(p, 3)); break;
    case 21: d.set_draw_offset(ri(p, 0), ri(p, 1)); break;
    case 22: d.wide_configure(ri(p, 0), ri(p, 1)); break;
    case 23: d.wide_set_view(ri(p, 0), ri(p, 1), ri(p, 2), ri(p, 3)); break;
    case 24: d.wide_set_target(ri(p, 0)); break;
    case 25: d.wide_disable_target(); break;
    case 26: d.wide_clear(ri(p, 0), ri(p, 1), ri(p, 2), r16(p, 3)); break;
    case 27: d.wide_clear_margins(ri(p, 0), ri(p, 1), ri(p, 2), r16(p, 3), ri(p, 4)); break;
    case 28: {
        // Copied into a local array of doubles, so the vertices are read with the right type and
        // alignment.
        double v[3][8];
        std::memcpy(v, p, 192);
        const u8 *q = p + 192;
        gl_renderer_draw_projected_triangle(v, r16(q, 0), r16(q, 1), r16(q, 2), ri(q, 3), ri(q, 4), ri(q, 5));
        break;
    }
    case 29: gl_renderer_note_wide_triangle_recovery(ri(p, 0)); break;
    case 30: gl_renderer_set_interpolation_suspended(ri(p, 0)); break;
    case 31:
    case 32: {
        // A present is stale when recording is at least two frames ahead, but not if the one
        // before was skipped. Under constant lag every second present is therefore still shown,
        // unless frame generation takes it over.
        const int stale = !s_present_skipped && rt_frames_ahead() >= 2;
        if (fg && fg_present_record(op, p, hd->payload_bytes, stale)) {
            s_present_skipped = 0;
        } else if (stale) {
            s_rth_presents_stale += 1;
            s_present_skipped = 1;
        } else {
            s_present_skipped = 0;
            rth_present_payload(op, p, hd->payload_bytes);
        }
        break;
    }
    case 33: s_rths_flat_bd = ri(p, 0), s_rths_vp_w = ri(p, 1), s_rths_bg_full = ri(p, 2); break;
    case 34: rth_peek_exec(ri(p, 0), ri(p, 1), ri(p, 2), ri(p, 3)); break;
    // The recorded display state is marked valid only around dyn_apply, so the step uses the
    // display as it was at recording time and nothing later picks it up.
    case 36: {
        s_step_display = GpuDisplayInfo{};
        s_step_display.disabled = ri(p, 1) != 0;
        s_step_display.display_x = ri(p, 2), s_step_display.display_y = ri(p, 3);
        s_step_display.width = ri(p, 4), s_step_display.height = ri(p, 5);
        s_step_display_valid = 1;
        dyn_apply(ri(p, 0));
        s_step_display_valid = 0;
        break;
    }
    case 39: d.set_depth_triangle(ri(p, 0), rf(p, 1), rf(p, 2), rf(p, 3)); break;
    case 40: hd_note_exec(ri(p, 0), ri(p, 1), ri(p, 2), ri(p, 3), ri(p, 4), ri(p, 5), ri(p, 6)); break;
    case 41: d.set_dither(rd(p, 0) != 0); break;
    case 42:
        d.wide_feedback_rect(ri(p, 0), ri(p, 1), ri(p, 2), ri(p, 3), ri(p, 4), ri(p, 5), ri(p, 6), ri(p, 7), ri(p, 8),
                             ri(p, 9), ri(p, 10), ri(p, 11));
        break;
    default:
        break; // 35 unused, 38 while frame generation is off
    }
    // Cleared after the replay, so work outside a recorded primitive does not take up the last
    // one's widescreen flags.
    s_rthx_prim = 0;
}

void gl_rth_ctx(void *, int take) {
    if (take) {
        psx_sdl_gl_make_current(s_win, s_ctx);
        return;
    }
    // Must come before the context is made non-current below, while this thread can still make GL
    // calls.
    if (rt_on_render_thread() && gl_renderer_frame_generation()) fg_context_release();
    // A frame split by a hand-over would include time on the other thread, so its measurement is
    // given up.
    if (rt_on_render_thread() && s_rthf_open) s_rthf_taint = 1;
    // Sends the queued commands on their way before the context leaves this thread, so the next
    // owner's work follows them.
    glFlush();
    psx_sdl_gl_make_current(s_win, nullptr);
}

extern "C" {

int gl_renderer_render_thread_start(int frames_ahead) {
    // Calling this while the thread exists does no harm: it reports success and keeps the earlier
    // frames_ahead.
    if (s_rth_on) return 1;
    if (!eligible() || !s_vram) return 0;
    u16 *priv = static_cast<u16 *>(std::malloc(1024 * 512 * 2));
    if (!priv) return 0;
    psx_sdl_set_hint("SDL_MAC_OPENGL_ASYNC_DISPATCH", "1");
    // Pending batches and uploads are finished while this thread still has the context, before the
    // image is copied and the drawing switched to the copy.
    gl_flush_batches(49);
    flush_cpu_upload();
    std::memcpy(priv, s_vram, 1024 * 512 * 2);
    s_rth_vram_pub = s_vram;
    s_rth_vram_priv = priv;
    s_rthe_flat_bd = s_rthe_vp_w = s_rthe_bg_full = -1;
    rth_mirrors_load();
    s_present_skipped = 0;
    s_bad_logged = 0;
    fg_layers_reset();
    s_rth_broken = 0;
    // The private image and the mirrors must be in place before rt_start, since the render thread
    // may begin drawing as soon as it runs.
    rth_make_current_image(priv);
    s_rth_on = 1;
    pt_begin_from_render_thread_start();
    RtConfig c{};
    c.ring_bytes = 0x2000000ull;
    // Kept between 1 and 8: 0 becomes 1 and 12 becomes 8.
    c.frames_ahead = frames_ahead < 1 ? 1 : frames_ahead > 8 ? 8 : frames_ahead;
    c.exec = gl_rth_exec;
    c.set_current = gl_rth_ctx;
    c.user = nullptr;
    c.tick = fg_tick;
    // On failure the steps above are undone: the drawing goes back to the public image before the
    // private one is freed, and s_rth_on returns to 0.
    if (!rt_start(&c)) {
        pt_end();
        s_rth_on = 0;
        rth_make_current_image(s_rth_vram_pub);
        std::free(priv);
        s_rth_vram_priv = nullptr;
        return 0;
    }
    // After s_rth_on has changed, here and in the stop, so that the backend is chosen by the new
    // state.
    gr_refresh_backend();
    g_rth_stop = gl_renderer_render_thread_stop;
    // A run that ends with exit() and no renderer shutdown must not leave the thread running
    // into the static destructors.
    static const int at_exit = std::atexit([] { gl_renderer_render_thread_stop(); });
    (void)at_exit;
    return 1;
}

void gl_renderer_render_thread_stop(void) {
    // Makes a second call harmless, such as the one at exit after a normal stop.
    if (!s_rth_on) return;
    // Read before rt_stop ends the thread: when the emulation already held the context, the
    // private image had been made public at that hand-over and must not be published again.
    const int held = rt_held();
    rt_stop();
    s_rth_broken = 0; // the stream it could not read went with the thread
    pt_end();
    // Like a hand-over: what the render thread wrote into the private image goes public.
    if (!held) rth_after_take();
    measure_forget();
    s_rth_on = 0;
    // The renderer must be back on the public image before the private one is freed.
    rth_make_current_image(s_rth_vram_pub);
    std::free(s_rth_vram_priv);
    s_rth_vram_priv = nullptr;
    gr_refresh_backend();
}

void gl_renderer_render_thread_frame_boundary(void) {
    if (!s_rth_on) return;
    fg_frame_end_note();
    // Checked here because the stop has to run on the emulation side; the render thread can only
    // raise the flag.
    if (s_rth_broken.load()) {
        // The render thread met a record it could not read: back to drawing directly.
        gl_renderer_render_thread_stop();
        return;
    }
    // The 24-bit upload skip ends at the next drawing call after the display left 24-bit mode;
    // held, this thread may settle it now so the hand-back need not wait for one.
    if (rt_held()) depth24_upload_policy();
    if (rt_held() && eligible()) {
        // Hand-back order matters: direct drawing changed the public image, so it is copied, the
        // image switched and the mirrors reloaded, all before rt_release lets the render thread go
        // on.
        std::memcpy(s_rth_vram_priv, s_rth_vram_pub, 1024 * 512 * 2);
        rth_make_current_image(s_rth_vram_priv);
        rth_mirrors_load();
        rt_release();
    } else if (!rt_held() && !eligible()) {
        // Taking the context leaves this side holding it, so later boundaries come through the
        // branch above and give it back once the conditions hold again.
        gl_rth_acquire("ineligible");
    }
    // The end mark goes in before rt_frame_end, so it belongs to the frame it closes. While the
    // context is held nothing is being replayed, and no mark is written.
    if (!rt_held() && (s_rthf_want.load() || gl_renderer_frame_generation())) {
        const u32 zero = 0;
        if (void *q = rt_cmd_begin(37, 0, 4)) {
            std::memcpy(q, &zero, 4);
            rt_cmd_commit();
        }
    }
    rt_frame_end();
}

// Returns the previous setting, so a caller can restore it. The totals are not reset.
int gl_renderer_render_thread_measure(int on) { return s_rthf_want.exchange(on != 0 ? 1 : 0); }

// Running totals since the program began: take the difference of two calls for an interval. The
// six values are loaded one by one, so a frame counted in between can show in some and not in
// others.
void gl_renderer_render_thread_costs(u64 out[6]) {
    if (!out) return;
    for (int i = 0; i < 6; ++i)
        out[i] = s_rthf_res[i].load();
}

int gl_renderer_vendor_is_nvidia(void) { return s_vendor_nvidia; }

// Writes the members of a JSON object without the outer braces, which the caller must add. The
// result is the text length without the final zero, and 0 for a null or empty buffer.
int gl_renderer_render_thread_json(char *buf, size_t size) {
    if (!buf || size == 0) return 0;
    RtStats st{};
    rt_get_stats(&st);
    size_t n = 0;
    buf[0] = 0;
    // A piece that does not fit is cut, and the pieces after it are left out.
    auto put = [&](int len) {
        if (len < 0) return false;
        // snprintf returns the full length even when it cut the text. With size 100 and 90
        // written, a piece of 20 sets n to 99, the place of the final zero.
        if (n + (size_t)len >= size) {
            n = size - 1;
            return false;
        }
        n += (size_t)len;
        return true;
    };
    bool ok = put(std::snprintf(
        buf, size,
        "\"active\":%d,\"held\":%d,\"max_frames\":%d,\"records\":%llu,\"bytes\":%llu,\"frames_produced\":%llu,"
        "\"frames_consumed\":%llu,\"presents\":%llu,\"presents_stale\":%llu,\"acquires\":%llu,\"releases\":%llu,"
        "\"oversize\":%llu,\"backpressure_waits\":%llu,\"backpressure_ms\":%.3f,\"ring_full_waits\":%llu,"
        "\"ring_full_ms\":%.3f,\"acquire_ms\":%.3f,\"render_busy_ms\":%.3f,\"render_idle_ms\":%.3f,"
        "\"ring_high_water\":%llu,\"recent_acquires\":[",
        (int)s_rth_on, st.held, st.frames_ahead_limit, (unsigned long long)st.records, (unsigned long long)st.bytes,
        (unsigned long long)st.frames_produced, (unsigned long long)st.frames_consumed,
        (unsigned long long)s_rth_presents.load(), (unsigned long long)s_rth_presents_stale.load(),
        (unsigned long long)st.acquires, (unsigned long long)st.releases, (unsigned long long)st.dropped_oversize,
        (unsigned long long)st.frame_waits, st.frame_wait_ns / 1e6, (unsigned long long)st.space_waits,
        st.space_wait_ns / 1e6, st.acquire_ns / 1e6, st.busy_ns / 1e6, st.idle_ns / 1e6,
        (unsigned long long)st.max_queued_bytes));
    RtAcquireEvent ev[16];
    const int ne = rt_acquire_events(ev, 16);
    // Stops at the first piece that does not fit; the list then stays unclosed, so a length of
    // size - 1 can mean the text is incomplete.
    for (int i = 0; ok && i < ne; ++i)
        ok = put(std::snprintf(buf + n, size - n, "%s{\"frame\":%llu,\"wait_us\":%.1f,\"reason\":\"%s\"}",
                               i ? "," : "", (unsigned long long)ev[i].frame, ev[i].ns / 1e3,
                               ev[i].reason ? ev[i].reason : "?"));
    if (ok) ok = put(std::snprintf(buf + n, size - n, "],"));
    if (ok) put(gl_renderer_present_thread_json(buf + n, size - n));
    return (int)n;
}
}
