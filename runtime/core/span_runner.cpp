// The interpret-only span runner: runs guest code from a start address until control reaches an
// end address, interpreting every instruction inside the span even where generated code exists
// and running calls that leave the span natively. Failures are reported, never fatal.
#include "core/bios.h"
#include "core/dirty_ram.h"
#include "core/dispatch.h"
#include "core/interpreter.h"
#include "core/memory.h"
#include "core/scheduler.h"

static PsxSpanFailure s_span_failure;

extern "C" {

void dirty_ram_span_last_failure(PsxSpanFailure *out) {
    if (out) *out = s_span_failure;
}

int dirty_ram_run_span(CPUState *ctx, u32 start, u32 end, u64 budget) {
    u32 lo = 0, hi = 0;
    dirty_ram_span_get(&lo, &hi);
    const u32 plo = start & 0x1FFFFFFFu, phi = end & 0x1FFFFFFFu;
    // The dispatcher fetches from main RAM only, so a span elsewhere would run the wrong bytes.
    if (!ctx || hi != 0 || (start ^ end) > 0x1FFFFFFFu || ((start | end) & 3u) || plo >= phi ||
        phi > g_psx_ram_size) {
        s_span_failure = {6, start, start, end, 0, 0, 0};
        return 0;
    }
    const u64 i0 = g_dirty_ram_insns_run;
    dirty_ram_span_set(plo, phi);
    ctx->pc = start;
    u32 pc = start, ra = ctx->gpr[31], reason = 0, extra = 0;
    while (pc != end) {
        if (pc == 0) {
            reason = 1;
            break;
        }
        if (g_psx_call_bail) {
            reason = 3;
            break;
        }
        const u32 p = pc & 0x1FFFFFFFu;
        if (p >= plo && p < phi) {
            if (g_dirty_ram_insns_run - i0 > budget) {
                reason = 4;
                break;
            }
            if (!dirty_ram_dispatch(ctx, pc, end)) {
                reason = 5;
                break;
            }
            pc = ctx->pc;
            ra = ctx->gpr[31];
            continue;
        }
        // Out of the span: only a call made from inside it, returning into it (or to end), may run.
        const u32 c = (ra - 8) & 0x1FFFFFFFu, rp = ra & 0x1FFFFFFFu;
        const u32 w = (c >= plo && c < phi) ? fetch_word(c) : 0xFFFFFFFFu;
        const bool is_call = (w >> 26) == 3 || ((w >> 26) == 0 && (w & 63) == 9);
        if (c < plo || c >= phi || !(ra == end || (rp >= plo && rp < phi)) || !is_call) {
            reason = 2;
            break;
        }
        ctx->pc = 0;
        psx_dispatch_call(ctx, pc, ra);
        if (g_psx_call_bail) {
            reason = 3;
            break;
        }
        if (ctx->pc != 0 && ctx->pc != ra) {
            reason = 7;
            extra = ctx->pc;
            break;
        }
        ctx->pc = ra;
        pc = ra;
        ra = ctx->gpr[31];
    }
    dirty_ram_span_set(0, 0);
    dirty_ram_ld_delay_flush(ctx->gpr);
    if (reason == 0) return 1;
    s_span_failure = {reason, pc, start, end, ra, extra, g_dirty_ram_insns_run - i0};
    return 0;
}

} // extern "C"
