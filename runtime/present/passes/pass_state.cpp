// The render-pass records that guest access during a pass shares with the transaction engine,
// kept apart from the engine so that the core's hooks need nothing else of it.
#include "core/memory.h"
#include "passes_internal.h"

RenderPassStats s_stats;
RenderPassFailure s_attempt;
int s_device_read_fault;
int s_abort_armed;
std::jmp_buf s_abort_jmp;
CPUState *s_pass_cpu;
const char *s_checkpoint_failure;
char s_abort_detail[192];
int s_netplay_allowed;

void pass_record_failure(const char *reason) {
    s_attempt.reason = reason;
    s_stats.last_failure = s_attempt;
    s_stats.has_failure = 1;
}

void pass_abort_if_armed(void) {
    if (!s_abort_armed) return;
    s_abort_armed = 0;
    std::longjmp(s_abort_jmp, 1);
}

extern "C" int render_pass_netplay_enabled(void) { return s_netplay_allowed; }

extern "C" void render_pass_get_stats(RenderPassStats *out) {
    if (!out) return;
    *out = s_stats;
    // The core counts the stores it dropped; the record shows them by device class.
    out->dropped_spu = g_render_pass_dropped_writes[0];
    out->dropped_cd = g_render_pass_dropped_writes[1];
    out->dropped_timer = g_render_pass_dropped_writes[2];
    out->dropped_dma = g_render_pass_dropped_writes[3];
    out->dropped_gpu = g_render_pass_dropped_writes[4];
    out->dropped_other = g_render_pass_dropped_writes[5];
}
