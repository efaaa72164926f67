// Stand-in for what the renderer adds to render passes and what stereo pairs and planning add:
// the renderer is never ready for a pass (one forced off says so), so no transaction opens and
// nothing is ever captured, presented or costed.
#include <cstdlib>

#include "passes_internal.h"
#include "perf_counter.h"

namespace {
int s_force_refuse = -1; // PSX_RENDER_PASS_REFUSE, read on first use

int forced() {
    if (s_force_refuse < 0) {
        const char *v = std::getenv("PSX_RENDER_PASS_REFUSE");
        s_force_refuse = v && *v && *v != '0';
    }
    return s_force_refuse;
}
} // namespace

extern "C" void gl_renderer_pass_force_refuse(int on) { s_force_refuse = on != 0; }
extern "C" u64 gl_renderer_pass_journaled(void) { return 0; }
extern "C" u64 gl_renderer_pass_backups_reused(void) { return 0; }

int gl_renderer_pass_unavailable(void) { return forced() ? 2 : 1; }
int gl_renderer_stereo_unavailable(void) { return 1; }
int gl_renderer_local_view_unavailable(void) { return forced() ? 2 : 1; }
int gl_renderer_pass_begin(int, int, int, int, int, int, int) { return 0; }
int gl_renderer_stereo_begin(int, int, int, int, int) { return 0; }
int gl_renderer_local_view_begin(int, int, int, int) { return 0; }
int gl_renderer_pass_end(u32, int) { return 1; }
int gl_renderer_stereo_end(int, int) { return 0; }
int gl_renderer_local_view_end(int) { return 0; }
u32 gl_renderer_pass_leaks(void) { return 0; }
int gl_renderer_pass_verify_vram(void) { return 1; }
void gl_renderer_pass_begin_diag(RenderPassBeginDiag *out) {
    if (out) *out = RenderPassBeginDiag{};
}
void gl_renderer_pass_note_cost(u64) {}
void gl_renderer_pass_service_presents(void) {}
u64 gl_renderer_perf_ticks(void) { return psx_perf_counter(); }
u64 gl_renderer_perf_frequency(void) { return psx_perf_frequency(); }
