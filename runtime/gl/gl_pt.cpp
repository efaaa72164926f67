// The present thread's GL side: a second context sharing objects with the main one, slot
// framebuffers the producer draws the window picture into, fences between the two contexts, the
// copy to the window and its swap, and the swap-gap histogram.
#include <cstdlib>
#include <cstring>

#include "gl_rth.h"
#include "debug.h"
#include "pt_slots.h"
#include "sdl_layer.h"

namespace {
int s_pt_want, s_pt_slots = 3;
void *s_pt_ctx;
GLenum s_pt_format = GL_RGBA8;
// The producer context's framebuffer, depth-stencil buffer and colour texture for each slot. Only
// the textures are used from both contexts.
GLuint s_pts_fbo[4], s_pts_rb[4], s_pts_tex[4];
int s_pts_w[4], s_pts_h[4];
// Raised each time a slot's texture is remade. The present thread compares it with its own copy in
// s_ptp_gen, since a new texture may be given the same name as the old one.
std::atomic<int> s_pts_gen[4];
// GL does not share framebuffer objects between contexts, so the present context needs its own
// around the shared textures.
GLuint s_ptp_fbo[4];
int s_ptp_gen[4];
// Signed and wider than the u32 counter, so that -1 matches no count and the first present sets
// the interval.
i64 s_ptp_interval_gen = -1;
std::atomic<int> s_pt_fail_next_slot{0}; // tests: the next slot framebuffer counts as incomplete
int s_pt_incomplete;     // a slot framebuffer came out incomplete: the thread goes at the next swap

// With take set, binds the shared context to the calling thread; otherwise cleans up and lets it
// go. The framebuffers must be deleted while their context is still current, and the context must
// be released here before pt_end can destroy it.
int pt_cb_ctx(void *, int take) {
    if (take) {
        if (!psx_sdl_gl_make_current(s_win, s_pt_ctx)) return 0;
        s_ptp_interval_gen = -1;
        return 1;
    }
    for (int i = 0; i < 4; ++i) {
        if (s_ptp_fbo[i]) p_glDeleteFramebuffers(1, &s_ptp_fbo[i]);
        s_ptp_fbo[i] = 0;
        s_ptp_gen[i] = 0;
    }
    glFinish();
    psx_sdl_gl_make_current(s_win, nullptr);
    return 1;
}

// Runs with the present context current: applies a changed interval, waits for the producer's
// drawing, copies the slot to the window and swaps. The returned fence tells the producer when its
// slot has been read.
u64 pt_cb_present(void *, int slot, u64 fence) {
    const i64 gen = (i64)__atomic_load_n(&s_pt_interval_gen, __ATOMIC_SEQ_CST);
    if (s_ptp_interval_gen != gen) {
        s_ptp_interval_gen = gen;
        const int interval = __atomic_load_n(&s_swap_interval, __ATOMIC_SEQ_CST);
        // An adaptive interval the driver refuses falls back to plain vertical sync.
        if (!psx_sdl_gl_set_swap_interval(interval) && interval < 0) psx_sdl_gl_set_swap_interval(1);
    }
    if (fence) {
        // The GPU waits here, not the thread. Deleting the fence straight away is allowed, since
        // GL keeps it alive until the wait is over.
        p_glWaitSync(reinterpret_cast<GLsync>(fence), 0, GL_TIMEOUT_IGNORED);
        p_glDeleteSync(reinterpret_cast<GLsync>(fence));
    }
    if (!s_ptp_fbo[slot]) p_glGenFramebuffers(1, &s_ptp_fbo[slot]);
    const int gen_now = s_pts_gen[slot].load();
    p_glBindFramebuffer_raw(GL_READ_FRAMEBUFFER, s_ptp_fbo[slot]);
    // The attachment is renewed only when the texture was remade. This comes after the fence wait,
    // so that the new texture's contents are visible in this context.
    if (s_ptp_gen[slot] != gen_now) {
        p_glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, s_pts_tex[slot], 0);
        s_ptp_gen[slot] = gen_now;
    }
    int W = 0, H = 0;
    // Asked again at present time, because the window may have changed size since the slot was
    // drawn.
    gl_present_window_size(&W, &H);
    pt_copy_to_window(s_pts_w[slot], s_pts_h[slot], W, H);
    p_glBindFramebuffer_raw(GL_READ_FRAMEBUFFER, 0);
    // Placed after the copy and before the swap, so it covers the last read of the slot.
    GLsync done = p_glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    gl_window_swap_on_present_thread();
    return reinterpret_cast<u64>(done);
}

void pt_cb_dispose(void *, u64 fence) {
    if (fence) p_glDeleteSync(reinterpret_cast<GLsync>(fence));
}

// The producer's slot surface at the window's size; 0 when it cannot be made complete.
GLuint slot_surface(int slot) {
    int W = 0, H = 0;
    if (!gl_present_window_size(&W, &H)) return 0;
    // A slot is rebuilt at first use and whenever the window size differs. The framebuffer name is
    // kept through a resize; only its texture and depth-stencil buffer are replaced.
    if (!s_pts_fbo[slot] || s_pts_w[slot] != W || s_pts_h[slot] != H) {
        if (s_pts_tex[slot]) glDeleteTextures(1, &s_pts_tex[slot]);
        if (s_pts_rb[slot]) p_glDeleteRenderbuffers(1, &s_pts_rb[slot]);
        if (!s_pts_fbo[slot]) p_glGenFramebuffers(1, &s_pts_fbo[slot]);
        s_pts_tex[slot] = make_tex(s_pt_format, W, H, s_pt_format == GL_RGB8 ? GL_RGB : GL_RGBA, GL_UNSIGNED_BYTE);
        p_glGenRenderbuffers(1, &s_pts_rb[slot]);
        p_glBindRenderbuffer(GL_RENDERBUFFER, s_pts_rb[slot]);
        p_glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, W, H);
        p_glBindRenderbuffer(GL_RENDERBUFFER, 0);
        p_glBindFramebuffer_raw(GL_FRAMEBUFFER, s_pts_fbo[slot]);
        p_glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, s_pts_tex[slot], 0);
        p_glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, s_pts_rb[slot]);
        s_pts_w[slot] = W, s_pts_h[slot] = H;
        s_pts_gen[slot] += 1;
        // The test flag is used up by one rebuild, and a slot that needs no rebuild leaves it set.
        const int failed = s_pt_fail_next_slot;
        s_pt_fail_next_slot = 0;
        if (failed || p_glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
            std::fprintf(stdout, "velkaroth: present thread: slot FBO incomplete\n");
            std::fflush(stdout);
            // Every later picture would be black: the thread goes and swaps return to this one.
            s_pt_incomplete = 1;
            p_glBindFramebuffer_raw(GL_FRAMEBUFFER, 0);
            return 0;
        }
    }
    return s_pts_fbo[slot];
}

// Both the producer's and the present thread's swaps count here.
std::atomic<u64> s_swap_gap_ms[64];
// 0 means no swap has been timed yet.
std::atomic<u64> s_last_swap_ns;

} // namespace

// -1 means the environment has not been read; after that it is 0 or 1.
int s_swap_timing = -1;

// PSX_PRESENT_TIMING is read once, at the first swap that asks.
int swap_timing_on(void) {
    // Two threads may both find -1 here. They read the same variable and store the same answer, so
    // no lock is needed.
    int v = __atomic_load_n(&s_swap_timing, __ATOMIC_ACQUIRE);
    if (v < 0) {
        const char *e = std::getenv("PSX_PRESENT_TIMING");
        v = e && std::strcmp(e, "1") == 0 ? 1 : 0;
        __atomic_store_n(&s_swap_timing, v, __ATOMIC_RELEASE);
    }
    return v;
}

// Empties the histogram as well, and makes the next swap read the environment again.
void swap_timing_reset_for_test(void) {
    __atomic_store_n(&s_swap_timing, -1, __ATOMIC_RELEASE);
    for (auto &b : s_swap_gap_ms)
        b.store(0);
    s_last_swap_ns.store(0);
}

// A window resized since the slot was drawn gets the slot stretched over it; an unchanged one a
// copy pixel for pixel.
void pt_copy_to_window(int sw, int sh, int W, int H) {
    p_glBindFramebuffer_raw(GL_DRAW_FRAMEBUFFER, 0);
    // The scissor clips blits and clears too, so one left on would update only part of the window.
    glDisable(GL_SCISSOR_TEST);
    if (sw == W && sh == H) {
        p_glBlitFramebuffer(0, 0, sw, sh, 0, 0, W, H, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        return;
    }
    glViewport(0, 0, W, H);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    p_glBlitFramebuffer(0, 0, sw, sh, 0, 0, W, H, GL_COLOR_BUFFER_BIT, GL_LINEAR);
}

void gl_window_swap_on_present_thread(void) {
    psx_sdl_gl_present(s_win, s_frame_count);
    swap_gap_note();
}

// Gives the framebuffer the producer should draw the window picture into. 0 is the window itself,
// used when the thread is off, no slot is held or the slot could not be built.
GLuint pt_target_fbo(void) {
    if (!s_pt_on || s_pt_incomplete) return 0;
    const int slot = pt_current();
    return slot < 0 ? 0 : slot_surface(slot);
}

void pt_set_fail_next_slot_for_test(int on) { s_pt_fail_next_slot = on; }

void swap_gap_note(void) {
    if (!swap_timing_on()) return;
    const u64 now = rt_now_ns();
    const u64 last = s_last_swap_ns.exchange(now);
    // The first swap has nothing to measure from and only leaves its time behind.
    if (last && now >= last) {
        const u64 ms = (now - last) / 1000000ull;
        // One bucket per whole millisecond: a gap of 16,700,000 ns counts in bucket 16, and
        // everything from 63 ms up shares the last.
        s_swap_gap_ms[ms > 63 ? 63 : ms].fetch_add(1);
    }
}

// At the producer's swap: fence the slot, hand it over, wait on the present thread's fence of the
// slot it gets back. 0 when the present thread is not there to take it (a plain swap follows).
int pt_producer_swap(void) {
    if (!s_pt_on) return 0;
    if (s_pt_incomplete) {
        std::fprintf(stdout, "velkaroth: present thread: start failed; swaps stay on the render thread\n");
        std::fflush(stdout);
        // The thread is stopped before returning 0, so the plain swap that follows has the window
        // to itself.
        pt_end();
        return 0;
    }
    GLsync f = p_glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    // Without a flush the fence might never reach the GPU, and the other context could wait on it
    // for ever.
    glFlush();
    u64 prev = 0;
    // The fence now belongs to the present side, which deletes it in pt_cb_present or
    // pt_cb_dispose.
    pt_submit(reinterpret_cast<u64>(f), &prev, nullptr);
    if (prev) {
        p_glWaitSync(reinterpret_cast<GLsync>(prev), 0, GL_TIMEOUT_IGNORED);
        p_glDeleteSync(reinterpret_cast<GLsync>(prev));
    }
    return 1;
}

// Does nothing unless the thread is wanted, not yet running, and both window and main context
// exist. Each failure leaves s_pt_on at 0 and the main context current, so swaps carry on here.
void pt_begin_from_render_thread_start(void) {
    if (!s_pt_want || s_pt_on || !s_win || !s_ctx) return;
    if (!p_glFenceSync || !p_glWaitSync || !p_glDeleteSync) {
        std::fprintf(stdout, "velkaroth: present thread: no sync objects; swaps stay on the render thread\n");
        std::fflush(stdout);
        return;
    }
    p_glBindFramebuffer_raw(GL_FRAMEBUFFER, 0);
    // Old errors are cleared so that the glGetError below speaks for the alpha query alone.
    gl_drain_errors();
    GLint alpha = 8;
    if (p_glGetFramebufferAttachmentParameteriv)
        p_glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_BACK_LEFT, GL_FRAMEBUFFER_ATTACHMENT_ALPHA_SIZE,
                                                &alpha);
    // The slots have alpha unless the query worked and reported none. A missing query function
    // leaves the starting 8, which also gives RGBA8.
    s_pt_format = glGetError() != GL_NO_ERROR || alpha > 0 ? GL_RGBA8 : GL_RGB8;
    s_pt_ctx = psx_sdl_gl_create_shared_context(s_win);
    if (!s_pt_ctx) {
        std::fprintf(stdout, "velkaroth: present thread: shared context failed (%s); swaps stay on the render thread\n",
                     psx_sdl_get_error());
        std::fflush(stdout);
        psx_sdl_gl_make_current(s_win, s_ctx);
        return;
    }
    // A context can be current on one thread only, so the new one must not stay bound here when
    // the present thread takes it.
    psx_sdl_gl_make_current(s_win, nullptr);
    psx_sdl_gl_make_current(s_win, s_ctx);
    for (int i = 0; i < 4; ++i) {
        s_pts_fbo[i] = s_pts_rb[i] = s_pts_tex[i] = 0;
        s_pts_w[i] = s_pts_h[i] = 0;
        s_ptp_fbo[i] = 0;
        s_ptp_gen[i] = 0;
    }
    s_pt_incomplete = 0;
    PtConfig c{};
    c.slots = s_pt_slots;
    c.context = pt_cb_ctx;
    c.present = pt_cb_present;
    c.dispose = pt_cb_dispose;
    if (pt_start(&c)) {
        s_pt_on = 1;
        std::fprintf(stdout, "velkaroth: present thread on (%d slots)\n", s_pt_slots);
    } else {
        std::fprintf(stdout, "velkaroth: present thread: start failed; swaps stay on the render thread\n");
        psx_sdl_gl_destroy_context(s_pt_ctx);
        s_pt_ctx = nullptr;
    }
    std::fflush(stdout);
    psx_sdl_gl_make_current(s_win, s_ctx);
}

void pt_end(void) {
    if (!s_pt_on) return;
    // The present thread may still be waiting on a fence from here, so pending commands go out
    // before pt_stop.
    glFlush();
    pt_stop();
    s_pt_on = 0;
    for (int i = 0; i < 4; ++i) {
        // Safe to delete only once the thread has stopped, as it reads these textures until then.
        if (s_pts_fbo[i]) p_glDeleteFramebuffers(1, &s_pts_fbo[i]);
        if (s_pts_rb[i]) p_glDeleteRenderbuffers(1, &s_pts_rb[i]);
        if (s_pts_tex[i]) glDeleteTextures(1, &s_pts_tex[i]);
        s_pts_fbo[i] = s_pts_rb[i] = s_pts_tex[i] = 0;
        s_pts_w[i] = s_pts_h[i] = 0;
    }
    // By now pt_cb_ctx has had its chance to release the context on its own thread.
    psx_sdl_gl_destroy_context(s_pt_ctx);
    s_pt_ctx = nullptr;
    psx_sdl_gl_make_current(s_win, s_ctx);
    p_glBindFramebuffer_raw(GL_FRAMEBUFFER, 0);
}

extern "C" {
void gl_renderer_set_present_thread(int on, int slots) {
    s_pt_want = on != 0;
    // Held to 2 through 4, the size of the slot arrays: 0 gives 2 and 9 gives 4. A running thread
    // keeps its count until the next start.
    s_pt_slots = slots < 3 ? 2 : slots > 4 ? 4 : slots;
}

int gl_renderer_present_thread_active(void) { return s_pt_on; }

int gl_renderer_present_thread_json(char *buf, size_t size) {
    PtStats st{};
    pt_get_stats(&st);
    // Writes a fragment without outer braces. The result is the full length wanted, even if it was
    // cut, so a null buffer can be used to measure it.
    const int n = std::snprintf(
        buf, buf ? size : 0,
        "\"present_thread\":{\"active\":%d,\"slots\":%d,\"submits\":%llu,\"presents\":%llu,\"waits\":%llu,"
        "\"wait_ms\":%.3f,\"swap_ms_avg\":%.3f,\"swap_ms_max\":%.3f,\"queued_high\":%d}",
        (int)s_pt_on, st.slots, (unsigned long long)st.submits, (unsigned long long)st.presents,
        (unsigned long long)st.waits, st.wait_ns / 1e6,
        st.presents ? (double)st.present_ns_total / (double)st.presents / 1e6 : 0.0, st.present_ns_max / 1e6,
        st.queued_high);
    return n < 0 ? 0 : n;
}

int gl_renderer_swap_timing_json(char *buf, int size) {
    if (!buf || size <= 0) return 0;
    int n = std::snprintf(buf, (size_t)size, "\"measured\":%d,\"gap_ms\":[", swap_timing_on());
    // snprintf returns the length it wanted, so n can pass size once the text is cut. The loop
    // then stops, and the result becomes size - 1, the characters really written.
    for (int i = 0; i < 64 && n < size; ++i)
        n += std::snprintf(buf + n, (size_t)(size - n), "%s%llu", i ? "," : "", (unsigned long long)s_swap_gap_ms[i].load());
    if (n < size) n += std::snprintf(buf + n, (size_t)(size - n), "]");
    return n < size ? n : size - 1;
}
}
