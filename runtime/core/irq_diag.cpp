// Interrupt and exception diagnostics: the counters the interrupt check bumps, the ring of
// per-delivery context records, per-source handler time, and the readers the debug server, the
// freeze heartbeat and the determinism self-check use. Nothing here changes guest behaviour,
// except that a context record reads one guest word through the CPU context like any load.
#include "core/irq_diag.h"

#include <cstdio>
#include <cstring>

#include "core/cycles.h"
#include "core/dma.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "debug.h"
#include "interrupts_internal.h"

// A game word the frame-mismatch reports want next to each delivery.
static const u32 kWatchWord = 0x80079D44u;

// Bumped once per delivery by psx_irq_diag_delivery. The vblank and CD-ROM counts below are
// subsets that can overlap, as one delivery with both lines pending raises both.
u64 g_irq_deliver_count;
u64 g_vblank_deliver_count;
u64 g_cdrom_deliver_count;
u64 exception_entries_total;
u64 exception_reentry_blocks;
u64 g_nestgate_depth, g_nestgate_rfepend, g_nestgate_escreason, g_nestgate_iec;
u64 total_checks;
u32 s_fast_maintenance;
u64 s_irq_path_entry, s_irq_path_fast_sr, s_irq_path_fast_none, s_irq_path_eval;
u64 s_irq_path_again;
// Baseline for the repeated quick exits: s_fast_maintenance less the two fast-exit counts, as it
// stood at the last rebase. It is 32 bits wide like s_fast_maintenance, so the arithmetic wraps
// consistently.
u32 s_irq_again_base;
u64 s_need_defer, s_need_irq;
u64 s_skip_none, s_skip_sr, s_skip_cooldown, s_skip_nested;
u64 g_exc_cycles_total;
u64 g_exc_exits_total;
// Indexed by interrupt line number, with slot PSX_IRQ_STAT_SW taking exits for which no line was
// pending.
u64 g_exc_src_deliveries[PSX_IRQ_STAT_SLOTS];
u64 g_exc_src_cycles[PSX_IRQ_STAT_SLOTS];

// Slots are picked by masking with PSX_IRQCTX_RING - 1, so the size must stay a power of two.
PsxIrqContextRecord g_irqctx_ring[PSX_IRQCTX_RING];
// Number of records opened so far, and the sequence number of the next one. The newest record is
// at g_irqctx_seq - 1, and 0 means there is none.
u64 g_irqctx_seq;

// Skips null outputs, so a caller of the readers below can ask for just the values it wants.
template <typename T> static inline void put(T *out, T v) {
    if (out) *out = v;
}

// FNV-1a over the low `bytes` bytes of value, lowest byte first, so the result does not depend on
// host byte order. Higher bytes are ignored.
static u64 fnv1a(u64 h, u64 value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        h ^= (value >> (8 * i)) & 0xFFu;
        h *= 0x100000001b3ull;
    }
    return h;
}

extern "C" {

// Opens a context record at handler entry; psx_irq_diag_exit later completes it. I_STAT and I_MASK
// are sampled here, so the call belongs before the handler can acknowledge anything.
void psx_irq_diag_delivery(CPUState *ctx, const PsxIrqEntryInfo *entry) {
    const u32 pending = i_stat & i_mask & PSX_IRQ_LINE_MASK;
    ++g_irq_deliver_count;
    ++exception_entries_total;
    if (pending & (1u << PSX_IRQ_VBLANK)) ++g_vblank_deliver_count;
    if (pending & (1u << PSX_IRQ_CDROM)) ++g_cdrom_deliver_count;

    PsxIrqContextRecord &r = g_irqctx_ring[g_irqctx_seq & (PSX_IRQCTX_RING - 1)];
    // The slot may hold an older record. Clearing it makes the entry fields read 0 when entry is
    // null, and the exit fields read 0 until the handler has left.
    std::memset(&r, 0, sizeof r);
    r.seq = g_irqctx_seq;
    r.cycle = psx_get_cycle_count();
    r.frame = s_frame_count;
    r.istat = i_stat;
    r.imask = i_mask;
    r.d44 = ctx->read32 ? ctx->read32(kWatchWord) : 0;
    r.cdrom_active = static_cast<u32>(dma_cdrom_transfer_active() != 0);
    // interrupts_log_last_vblank_irqctx selects its record by this flag.
    r.vblank = pending & 1u;
    r.dma_depth = static_cast<u32>(g_dma_exec_depth);
    r.entry_sp = ctx->gpr[29];
    if (entry) {
        r.sr = entry->sr;
        r.take_pc = entry->take_pc;
        r.real_epc = entry->real_epc;
        r.pump_site = entry->pump_site;
    }
    // Advanced last, because from here on g_irqctx_seq - 1 must name the record just filled.
    ++g_irqctx_seq;
}

// Charges the handler's time and completes the newest record. The caller passes the pending lines
// in, since I_STAT may have changed while the handler ran.
void psx_irq_diag_exit(const CPUState *ctx, const PsxIrqExitInfo *exit_info, u32 pending, u64 entry_cycle) {
    const u64 now = psx_get_cycle_count();
    // Clamped to 0 when the counter has not moved past entry_cycle; the unsigned difference would
    // otherwise be huge.
    const u64 spent = now > entry_cycle ? now - entry_cycle : 0;
    g_exc_cycles_total += spent;
    ++g_exc_exits_total;
    pending &= PSX_IRQ_LINE_MASK;
    if (!pending) {
        ++g_exc_src_deliveries[PSX_IRQ_STAT_SW];
        g_exc_src_cycles[PSX_IRQ_STAT_SW] += spent;
    }
    // Every pending line is charged the full time, not a share. With pending 0x5 and 300 cycles,
    // slots 0 and 2 each gain 300 while g_exc_cycles_total gains 300 once, so the slots can add up
    // to more than the total.
    for (u32 b = 0; pending; ++b, pending >>= 1) {
        if (!(pending & 1u)) continue;
        ++g_exc_src_deliveries[b];
        g_exc_src_cycles[b] += spent;
    }
    // With no record yet, g_irqctx_seq - 1 would wrap and select the ring's last slot.
    if (!g_irqctx_seq) return;
    // always the newest record: after a nested delivery that is the nested one's
    PsxIrqContextRecord &r = g_irqctx_ring[(g_irqctx_seq - 1) & (PSX_IRQCTX_RING - 1)];
    r.exit_pc = ctx->pc;
    r.v0_exit = ctx->gpr[2];
    r.v1_exit = ctx->gpr[3];
    r.ra_exit = ctx->gpr[31];
    if (exit_info) {
        r.exit_reason = exit_info->exit_reason;
        r.same_thread = exit_info->same_thread;
        r.restored = exit_info->restored;
        r.v0_saved = exit_info->v0_saved;
        r.v1_saved = exit_info->v1_saved;
        r.ra_saved = exit_info->ra_saved;
    }
    r.exit_cycle = now;
}

// Counts a redirect against the newest record, and does nothing before the first delivery.
void psx_irq_diag_redirect(void) {
    if (g_irqctx_seq) ++g_irqctx_ring[(g_irqctx_seq - 1) & (PSX_IRQCTX_RING - 1)].redirects;
}

// Takes the present difference as the new zero point: with 100 maintenance passes, 30 fast_sr and
// 50 fast_none exits, the base becomes 20. Any code that changes one of the three outside normal
// counting has to rebase afterwards.
void psx_irq_path_again_rebase(void) {
    s_irq_again_base = s_fast_maintenance - (u32)s_irq_path_fast_sr - (u32)s_irq_path_fast_none;
}

// Banks the repeats gathered since the last base before moving it; rebasing first would lose them.
void psx_irq_path_again_count(void) {
    s_irq_path_again += psx_irq_path_again_since();
    psx_irq_path_again_rebase();
}

// Moves the banked repeats into the entry and fast_none totals, then clears the bank so that a
// second fold cannot add them twice.
void psx_irq_path_fold(void) {
    psx_irq_path_again_count();
    s_irq_path_fast_none += s_irq_path_again;
    s_irq_path_entry += s_irq_path_again;
    s_irq_path_again = 0;
    // Needed a second time because s_irq_path_fast_none has just grown and the base is derived
    // from it. After folding 10 repeats, the base has to drop by 10.
    psx_irq_path_again_rebase();
}

void psx_irq_diag_reset_checks(void) {
    // The repeats are worked out from s_fast_maintenance, so they must be banked before it is
    // zeroed.
    psx_irq_path_again_count();
    total_checks = 0;
    s_fast_maintenance = 0;
    psx_irq_path_again_rebase();
}

// Clears just these two counts; the per-source totals, the delivery counts and the ring carry on.
void psx_irq_diag_reset_entries(void) {
    exception_entries_total = 0;
    exception_reentry_blocks = 0;
}

void psx_interrupt_delivery_diag(u64 *need_defer, u64 *need_irq, u64 *skip_none, u64 *skip_sr,
                                 u64 *skip_cooldown, u64 *skip_nested) {
    put(need_defer, s_need_defer);
    put(need_irq, s_need_irq);
    put(skip_none, s_skip_none);
    put(skip_sr, s_skip_sr);
    put(skip_cooldown, s_skip_cooldown);
    put(skip_nested, s_skip_nested);
}

void psx_interrupt_check_path_diag(u64 *entry, u64 *fast_sr, u64 *fast_none, u64 *total_checks_out, u64 *eval,
                                   u64 *deliveries) {
    // Folding first lets entry and fast_none include the repeated quick exits. This reader
    // therefore modifies counters, unlike psx_interrupt_delivery_diag.
    psx_irq_path_fold();
    put(entry, s_irq_path_entry);
    put(fast_sr, s_irq_path_fast_sr);
    put(fast_none, s_irq_path_fast_none);
    put(total_checks_out, total_checks);
    put(eval, s_irq_path_eval);
    put(deliveries, g_irq_deliver_count);
}

// Also called from the freeze-heartbeat thread: single aligned reads, stale values are fine.
void psx_get_freeze_diag(u64 *total_checks_out, u32 *dispatch_count_out, u32 *in_exception_out,
                         u32 *post_exception_cooldown, u64 *exception_entries,
                         u64 *exception_reentry_blocks_out) {
    put(total_checks_out, total_checks);
    put(dispatch_count_out, dispatch_count);
    put(in_exception_out, static_cast<u32>(in_exception));
    // Reported as cycles left, not as a deadline: until 1500 at cycle 1200 gives 300, and a
    // deadline already passed gives 0.
    if (post_exception_cooldown) {
        const u64 until = post_exception_cooldown_until;
        const u64 now = psx_get_cycle_count();
        *post_exception_cooldown = until > now ? static_cast<u32>(until - now) : 0;
    }
    put(exception_entries, exception_entries_total);
    put(exception_reentry_blocks_out, exception_reentry_blocks);
}

u64 psx_interrupt_total_checks(void) { return total_checks; }
u32 psx_interrupt_fast_maintenance(void) { return s_fast_maintenance; }

// Walks back from the newest record and prints the first one that had vblank pending. It prints
// nothing if the ring holds none.
void interrupts_log_last_vblank_irqctx(const char *tag) {
    const u64 seq = g_irqctx_seq;
    if (!seq) return;
    // Before the ring has filled once, only the first seq slots hold records.
    const u64 span = seq < PSX_IRQCTX_RING ? seq : PSX_IRQCTX_RING;
    for (u64 i = 1; i <= span; ++i) {
        const PsxIrqContextRecord &r = g_irqctx_ring[(seq - i) & (PSX_IRQCTX_RING - 1)];
        if (!r.vblank) continue;
        std::fprintf(stderr,
                     "velkaroth: rb irqctx %s vb seq=%llu cyc=%llu restored=%u same_thr=%u reason=%u "
                     "exit_pc=%08x epc=%08x v0_exit=%08x v0_saved=%08x v1_exit=%08x v1_saved=%08x\n",
                     tag ? tag : "?", static_cast<unsigned long long>(r.seq),
                     static_cast<unsigned long long>(r.cycle), r.restored, r.same_thread, r.exit_reason,
                     r.exit_pc, r.real_epc, r.v0_exit, r.v0_saved, r.v1_exit, r.v1_saved);
        std::fflush(stderr);
        return;
    }
}

// Chains three values into the caller's hash. Their order and byte widths are part of the result,
// so two runs compare equal only if both use the same ones.
u64 interrupts_cosim_hash(u64 h) {
    h = fnv1a(h, interrupts_get_cycles_since_vblank(), 4);
    h = fnv1a(h, interrupts_last_sio_progress_cycle(), 8);
    return fnv1a(h, in_exception, 1);
}

// Gives the readable values behind the hash, except the SIO progress cycle, which is hashed but
// not returned here.
void interrupts_cosim_dump(u32 *cycles_since_vblank, u32 *in_exception_out) {
    put(cycles_since_vblank, interrupts_get_cycles_since_vblank());
    put(in_exception_out, static_cast<u32>(in_exception));
}

} // extern "C"
