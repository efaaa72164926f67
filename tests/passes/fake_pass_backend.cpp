// The renderer's side of a pass as a record the tests script, and network play as two switches.
#include "fake_pass_backend.h"

#include <cstring>

#include "host.h"
#include "passes_internal.h"
#include "perf_counter.h"

// Answers the renderer and network-play calls from one global record, which a test fills in
// beforehand and reads afterwards. The three kinds of transaction share a single open flag: a
// begin sets it, an end clears it and notes the commit, and a second begin in between is refused.
// Committed stereo eyes gather as bits, and read-back and publishing work only once both are
// there.
FakePassBackend g_fake_pass;

extern "C" {
int psx_netplay_active(void) { return g_fake_pass.netplay; }
int psx_netplay_local_view_shed(void) { return g_fake_pass.shed; }
void psx_netplay_local_view_clear(void) { ++g_fake_pass.views_cleared; }
// Overwrites whatever code a test had set, and switching it off leaves 0. The stereo code is
// separate and stays as it was.
void gl_renderer_pass_force_refuse(int on) { g_fake_pass.unavailable = on ? 2 : 0; }
u64 gl_renderer_pass_journaled(void) { return 0; }
u64 gl_renderer_pass_backups_reused(void) { return 0; }
}

namespace {
RenderPassBeginDiag s_diag;

// Refused attempts count in begins too. An open transaction takes precedence over the scripted
// reason, and the diagnosis is cleared first so that a success leaves no old reason behind.
int begin() {
    s_diag = RenderPassBeginDiag{};
    ++g_fake_pass.begins;
    if (g_fake_pass.begin_refusal || g_fake_pass.open) {
        s_diag.reason = g_fake_pass.open ? "gl_active" : g_fake_pass.begin_refusal;
        return 0;
    }
    g_fake_pass.open = 1;
    return 1;
}
int end(int commit) {
    if (!g_fake_pass.open) return 0;
    g_fake_pass.open = 0;
    ++g_fake_pass.ends;
    g_fake_pass.last_commit = commit;
    return 1;
}
} // namespace

int gl_renderer_pass_unavailable(void) { return g_fake_pass.unavailable; }
int gl_renderer_stereo_unavailable(void) { return g_fake_pass.stereo_unavailable; }
int gl_renderer_local_view_unavailable(void) { return g_fake_pass.unavailable; }
int gl_renderer_pass_begin(int, int, int, int, int, int, int) { return begin(); }
int gl_renderer_stereo_begin(int, int, int, int, int) { return begin(); }
int gl_renderer_local_view_begin(int, int, int, int) { return begin(); }
// Reports 1 even with nothing open, unlike the stereo and local-view ends, which pass on the 0.
int gl_renderer_pass_end(u32, int commit) { return end(commit), 1; }
int gl_renderer_stereo_end(int eye, int commit) {
    if (!end(commit)) return 0;
    // Eye 0 sets bit 1 and eye 1 sets bit 2, so 3 means both. Another eye number still closes the
    // transaction but stages nothing.
    if (commit && eye >= 0 && eye < 2) g_fake_pass.staged |= 1 << eye;
    return 1;
}
void gl_renderer_stereo_stage_reset(void) { g_fake_pass.staged = 0; }
int gl_renderer_stereo_stage_readback_pair(int w, int h, u8 *dst) {
    if (g_fake_pass.staged != 3 || !dst) return 0;
    // The cast comes first so that the product is computed in size_t; 320 x 240 fills 614400
    // bytes.
    std::memset(dst, 0xAB, static_cast<size_t>(w) * h * 8);
    return 1;
}
int gl_renderer_stereo_publish(u64 pair_id, u64, const i32 (*)[3]) {
    if (g_fake_pass.staged != 3) return 0;
    g_fake_pass.published = pair_id;
    return 1;
}
void gl_renderer_stereo_reset(void) { g_fake_pass.published = 0; }
int gl_renderer_stereo_set_presentation(int mode) { return mode == 0 || mode == 1; }
int gl_renderer_local_view_end(int commit) { return end(commit); }
u32 gl_renderer_pass_leaks(void) { return g_fake_pass.leaks; }
int gl_renderer_pass_verify_vram(void) { return g_fake_pass.verify; }
void gl_renderer_pass_begin_diag(RenderPassBeginDiag *out) {
    if (out) *out = s_diag;
}
int gl_renderer_pass_ready(void) { return g_fake_pass.unavailable == 0; }
u32 gl_renderer_pass_plan(int, int, u32 *phases_out, u32 cap, u32 *wanted_out) {
    if (wanted_out) *wanted_out = g_fake_pass.plan_wanted;
    u32 n = 0;
    // Three phases give 16384, 32768 and 49152. A smaller cap cuts the list short without changing
    // the spacing.
    for (; n < g_fake_pass.plan_phases && n < cap; ++n)
        phases_out[n] = (n + 1) * 65536u / (g_fake_pass.plan_phases + 1);
    return n;
}
void gl_renderer_pass_set_flip_shown(int flag) { g_fake_pass.flip_shown = flag; }
void gl_renderer_pass_note_cost(u64) {}
void gl_renderer_pass_service_presents(void) {}
u64 gl_renderer_perf_ticks(void) { return psx_perf_counter(); }
u64 gl_renderer_perf_frequency(void) { return psx_perf_frequency(); }
