/* The per-instruction helper set: the cycle step with its load-delay model, batched and scaled
 * charging, the commit into the cycle counter, the batch flush, the main-RAM fast paths of word
 * and halfword loads, the unaligned-word merges and the instruction-cache hit test, with the
 * cheaper forms generated code uses where it knows more. Every unit that charges cycles
 * includes this file and so carries its own static copy, which the compiler can inline at each
 * call site; the copies all behave the same. Plain C as well as C++, so generated units can
 * include it.
 *
 * Index
 *   [SECTION] Shared pieces (scale conversion, service test, batch limit)
 *   [SECTION] Commit, charge and flush
 *   [SECTION] Cycle step and load delay
 *   [SECTION] Instruction fetch
 *   [SECTION] Main-RAM loads
 *   [SECTION] Main-RAM stores
 *   [SECTION] Unaligned words
 *   [SECTION] Block exits
 *   [SECTION] Blocks charged whole
 *   [SECTION] Precise slicing
 */
#ifndef PSX_CORE_CYC_INLINE_H
#define PSX_CORE_CYC_INLINE_H

#include <stddef.h>
#include <string.h>

#include "cpu_state.h"
#include "core/code_change.h"
#include "core/cycles.h"
#include "core/data_shards.h"
#include "core/dma.h"
#include "core/exceptions.h"
#include "core/gen_slow.h"
#include "core/idle_skip.h"
#include "core/interrupts.h"
#include "core/irq_diag.h"
#include "core/lockstep.h"
#include "core/interpreter.h"
#include "core/memory.h"
#include "core/slicing.h"
#include "core/traps.h"
#include "debug.h"
#include "overlays.h"
#include "state.h"

#define PSX_CYC_NO_REG 32u     /* load counter slot and pending register meaning "none" */
#define PSX_GCS_UNITY 0x10000u /* scale multiplier that leaves cycles unchanged */
#define PSX_CYC_BATCH_CAP 64u  /* a batch outside generated code stays below this */

/* The per-instruction helpers must fold into the generated block even inside a very large
 * function, where the compiler's own size limits would keep them out of line. */
#if defined(__GNUC__)
#define PSX_CYC_ALWAYS_INLINE static inline __attribute__((always_inline))
#else
#define PSX_CYC_ALWAYS_INLINE static inline
#endif

/* Rare paths stay out of the blocks, each unit keeping one out-of-line copy. */
#if defined(__GNUC__)
#define PSX_CYC_OUT_OF_LINE static __attribute__((noinline, unused))
#else
#define PSX_CYC_OUT_OF_LINE static
#endif

#if defined(__GNUC__)
#define PSX_CYC_LIKELY(x) __builtin_expect(!!(x), 1)
#else
#define PSX_CYC_LIKELY(x) (x)
#endif

/* Does nothing. The generated code's rare ways (a fast version's per-instruction path, its
 * bail-outs, its calls out) begin with it: the compiler, told it is cold, moves them out of the
 * fast versions, so that the code that runs is dense in the instruction cache. */
#if defined(__GNUC__)
extern "C" void psx_cold_path(void) __attribute__((cold));
#else
extern "C" void psx_cold_path(void);
#endif

/* [SECTION] Shared pieces ------------------------------------------------------------------ */

/* n guest cycles through the scale's 16.16 multiplier; the remainder stays in the shared
 * fraction, so charges, latencies and cache misses all consume the same carry. */
static inline u32 psx_cyc_scale(u32 n) {
    u64 t = (u64)g_psx_gcs_frac + (u64)n * g_psx_gcs_recip_q16;
    g_psx_gcs_frac = (u32)(t & 0xFFFFu);
    return (u32)(t >> 16);
}

/* Devices are due when no service runs and the deadline is 0 or reached. */
static inline int psx_cyc_service_due(void) {
    return !psx_in_device_service &&
           (psx_next_service_cycle == 0 || psx_cycle_count >= psx_next_service_cycle);
}

/* Limit of a batch that starts when the counter reads c: it never reaches the device deadline nor
 * holds 64 cycles. */
static inline u32 psx_cyc_fresh_limit_at(u64 c) {
    const u64 d = psx_next_service_cycle;
    u32 lim = 1;
    if (d > c) lim = (d - c < PSX_CYC_BATCH_CAP) ? (u32)(d - c) : PSX_CYC_BATCH_CAP;
    return lim;
}

/* The limit of a batch that starts now, kept as the batch's. */
static inline u32 psx_cyc_fresh_limit(void) {
    const u32 lim = psx_cyc_fresh_limit_at(psx_cycle_count);
    g_psx_cyc_batch_limit = lim;
    return lim;
}

PSX_CYC_ALWAYS_INLINE u32 psx_cyc_ctz(u32 v) {
#if defined(__GNUC__) || defined(__clang__)
    return (u32)__builtin_ctz(v);
#else
    u32 n = 0;
    while (!(v & 1u)) {
        v >>= 1;
        ++n;
    }
    return n;
#endif
}

/* [SECTION] Commit, charge and flush ------------------------------------------------------ */

/* Commits n cycles, folding in any pending batch first; services devices at the deadline. */
static inline void psx_advance_cycles(u32 n) {
    u32 b = g_psx_cyc_batch;
    if (b) {
        g_psx_cyc_batch = 0;
        g_psx_cyc_batch_limit = 0;
        if (n > 0xFFFFFFFFu - b) {
            /* the sum does not fit: the batch goes in on its own */
            psx_cycle_count += b;
            if (psx_cyc_service_due()) psx_devices_service_to_now();
        } else {
            n += b;
        }
    }
    if (!n) return;
    if (g_event_step_conservative || g_ls_replay_active) {
        psx_advance_cycles_slow(n);
        return;
    }
    psx_cycle_count += n;
    if (psx_in_device_service) return;
    if (psx_next_service_cycle && psx_cycle_count < psx_next_service_cycle) return;
    psx_devices_service_to_now();
}

/* Charges n cycles through the scale without batching. */
static inline void psx_cpu_charge(u32 n) {
    if (g_psx_gcs_recip_q16 != PSX_GCS_UNITY) {
        n = psx_cyc_scale(n);
        if (!n) return;
    }
    psx_advance_cycles(n);
}

/* Charges n cycles. Inside generated code (depth > 0) charges only add to the batch; outside it
 * the batch limit keeps the device deadline exact. The whole rule; psx_cyc_charge below tests
 * its common case first. */
static inline void psx_cyc_charge_general(u32 n) {
    u32 b, lim;
    u32 *acc;
    if (g_psx_gcs_recip_q16 != PSX_GCS_UNITY) {
        if (!g_psx_gcs_batch) {
            psx_cpu_charge(n);
            return;
        }
        n = psx_cyc_scale(n);
        if (!n) return;
        if (!(g_ls_replay_active || g_event_step_conservative || psx_in_device_service)) {
            /* scaled batching ignores the generated-function depth and the accumulator */
            b = g_psx_cyc_batch;
            if (n > 0xFFFFFFFFu - b) {
                psx_advance_cycles(n);
                return;
            }
            lim = b ? g_psx_cyc_batch_limit : psx_cyc_fresh_limit();
            if (b + n < lim) {
                g_psx_cyc_batch = b + n;
                return;
            }
            psx_advance_cycles(n);
            return;
        }
    }
    if (g_ls_replay_active || g_event_step_conservative) {
        psx_advance_cycles(n);
        return;
    }
    if (psx_in_device_service) {
        psx_cycle_count += n;
        return;
    }
    acc = g_psx_cyc_local_acc;
    if (acc) {
        u32 s = *acc;
        if (n <= 0x0FFFFFFFu && s <= 0x0FFFFFFFu - n) {
            *acc = s + n;
            return;
        }
        *acc = 0;
        g_psx_cyc_local_acc = NULL;
        if (s) psx_advance_cycles(s);
        g_psx_cyc_local_acc = acc;
        *acc = n;
        return;
    }
    b = g_psx_cyc_batch;
    if (n > 0xFFFFFFFFu - b) {
        g_psx_cyc_batch = 0;
        g_psx_cyc_batch_limit = 0;
        psx_cycle_count += b;
        if (psx_cyc_service_due()) psx_devices_service_to_now();
        psx_advance_cycles(n);
        return;
    }
    if (g_psx_cyc_bb_defer > 0) {
        g_psx_cyc_batch = b + n;
        return;
    }
    lim = b ? g_psx_cyc_batch_limit : psx_cyc_fresh_limit();
    if (b + n < lim) {
        g_psx_cyc_batch = b + n;
        return;
    }
    g_psx_cyc_batch = 0;
    g_psx_cyc_batch_limit = 0;
    psx_advance_cycles(b + n);
}

/* The guest cycle count with everything charged but not yet committed (psx_get_cycle_count). */
PSX_CYC_ALWAYS_INLINE u64 psx_cyc_now(void) {
    return psx_cycle_count + g_psx_cyc_batch + (g_psx_cyc_local_acc ? *g_psx_cyc_local_acc : 0u);
}

/* Whether a charge of n now only adds to the batch b: unscaled, plain time, no accumulator,
 * inside generated code and no overflow, by far the common case. */
PSX_CYC_ALWAYS_INLINE int psx_cyc_batch_only(u32 b, u32 n) {
    return g_psx_cyc_bb_defer > 0 && g_psx_gcs_recip_q16 == PSX_GCS_UNITY && !g_ls_replay_active &&
           !g_event_step_conservative && !psx_in_device_service && !g_psx_cyc_local_acc && n <= 0xFFFFFFFFu - b;
}

/* The charge as called per instruction: the common case first, then the whole rule. */
static inline void psx_cyc_charge(u32 n) {
    const u32 b = g_psx_cyc_batch;
    if (PSX_CYC_LIKELY(psx_cyc_batch_only(b, n))) {
        g_psx_cyc_batch = b + n;
        return;
    }
    psx_cyc_charge_general(n);
}

/* The switches of the interpreter's common charge: unscaled, plain time, no accumulator, outside
 * generated code. */
PSX_CYC_ALWAYS_INLINE int psx_cyc_outside_plain(void) {
    return g_psx_cyc_bb_defer <= 0 && g_psx_gcs_recip_q16 == PSX_GCS_UNITY && !g_ls_replay_active &&
           !g_event_step_conservative && !psx_in_device_service && !g_psx_cyc_local_acc;
}

/* The charge as the interpreter calls it, outside generated code, where psx_cyc_batch_only fails:
 * the common case there first (unscaled, plain time, no accumulator, a batch already open whose
 * limit the charge stays below), then the whole rule. */
PSX_CYC_ALWAYS_INLINE void psx_cyc_charge_outside(u32 n) {
    const u32 b = g_psx_cyc_batch;
    if (PSX_CYC_LIKELY(b != 0 && psx_cyc_outside_plain() && n <= 0xFFFFFFFFu - b &&
                       b + n < g_psx_cyc_batch_limit)) {
        g_psx_cyc_batch = b + n;
        return;
    }
    psx_cyc_charge_general(n);
}

/* Commits everything charged but not yet committed: the accumulator, then the batch. */
static inline void psx_cyc_batch_flush(void) {
    u32 *acc = g_psx_cyc_local_acc;
    u32 b;
    if (acc && *acc) {
        u32 s = *acc;
        *acc = 0;
        g_psx_cyc_local_acc = NULL;
        psx_advance_cycles(s);
        g_psx_cyc_local_acc = acc;
    }
    b = g_psx_cyc_batch;
    if (!b) return;
    g_psx_cyc_batch = 0;
    g_psx_cyc_batch_limit = 0;
    if (g_event_step_conservative || g_ls_replay_active) {
        psx_advance_cycles_slow(b);
        return;
    }
    psx_cycle_count += b;
    if (psx_cyc_service_due()) psx_devices_service_to_now();
}

/* The end of a generated function: one level of nesting less, and the batch committed where the
 * outermost one ends. With its `plain` open (no accumulator, scale, stepping, replay or device
 * service) a batch short of the deadline commits by moving it to the counter, which is all the
 * flush would do. Where that commit ends the outermost function, `plain` is left in
 * g_psx_exit_plain: until anything else runs, the gate stays open, and with the idle exit's mark
 * (PSX_PLAIN_IDLE_IRQ, below) the check's quick exit stays the one that edge took. So is its
 * slicing `quiet` in g_psx_exit_quiet: what that value was worked out from changes only through a
 * call out, and the commit is none (0: nothing worked out). */
PSX_CYC_ALWAYS_INLINE void psx_gen_leave_pq(u32 plain, u64 quiet) {
    i32 d = g_psx_cyc_bb_defer;
    if (d > 0) g_psx_cyc_bb_defer = --d;
    if (d != 0) {
        g_psx_exit_plain = 0;
        return;
    }
    const u32 b = g_psx_cyc_batch;
    if (PSX_CYC_LIKELY(plain && psx_cycle_count + b < psx_next_service_cycle)) {
        psx_cycle_count += b;
        g_psx_cyc_batch = 0;
        g_psx_cyc_batch_limit = 0;
        g_psx_exit_plain = plain;
        g_psx_exit_quiet = quiet;
        return;
    }
    g_psx_exit_plain = 0;
    psx_cyc_batch_flush();
}

/* A function without a gate: always the whole flush. */
PSX_CYC_ALWAYS_INLINE void psx_gen_leave(void) { psx_gen_leave_pq(0, 0); }

/* [SECTION] Cycle step and load delay ----------------------------------------------------- */

/* The issue cycle: free while the absorbing register still has load-delay cycles left. */
PSX_CYC_ALWAYS_INLINE void psx_cyc_absorb_or_charge(CPUState *ctx) {
    u8 *c = &ctx->load_counters[ctx->absorbing_reg];
    if (*c)
        --*c;
    else
        psx_cyc_charge(1);
}

/* An instruction that uses a register ends that register's overlap. */
PSX_CYC_ALWAYS_INLINE void psx_cyc_clear_counters(CPUState *ctx, u32 mask) {
    while (mask) {
        ctx->load_counters[psx_cyc_ctz(mask)] = 0;
        mask &= mask - 1;
    }
}

/* The load issued by the previous instruction lands: its register gets the granted cycles. */
PSX_CYC_ALWAYS_INLINE void psx_cyc_commit_pending(CPUState *ctx) {
    u8 p = ctx->pending_load_reg;
    ctx->load_counters[p] = (u8)ctx->pending_delay;
    ctx->last_load_reg = p;
    ctx->absorbing_reg = (u8)(ctx->absorbing_reg | (p & 31u));
    ctx->pending_load_reg = (u8)PSX_CYC_NO_REG;
}

/* Issue cycle of one non-load instruction; `touched` has bit r set for each register it uses. */
PSX_CYC_ALWAYS_INLINE void psx_cyc_step(CPUState *ctx, u32 touched) {
    psx_cyc_absorb_or_charge(ctx);
    psx_cyc_clear_counters(ctx, touched & ~1u);
    psx_cyc_commit_pending(ctx);
}

/* The same outside generated code, its issue cycle through psx_cyc_charge_outside. */
PSX_CYC_ALWAYS_INLINE void psx_cyc_step_outside(CPUState *ctx, u32 touched) {
    u8 *c = &ctx->load_counters[ctx->absorbing_reg];
    if (*c)
        --*c;
    else
        psx_cyc_charge_outside(1);
    psx_cyc_clear_counters(ctx, touched & ~1u);
    psx_cyc_commit_pending(ctx);
}

/* Deferred issue cycles. Along a run of instructions that only touch registers, nothing looks
 * at the batch, the counter or the devices, so the run's issue cycles can be counted in a local
 * and charged where the run ends: the same charges of 1, in the same order, just later. */
PSX_CYC_OUT_OF_LINE void psx_cyc_charge_ones(u32 k) {
    while (k--)
        psx_cyc_charge(1);
}

PSX_CYC_ALWAYS_INLINE void psx_cyc_charge_issue(u32 *issue) {
    const u32 k = *issue, b = g_psx_cyc_batch;
    if (!k) return;
    *issue = 0;
    if (PSX_CYC_LIKELY(psx_cyc_batch_only(b, k))) {
        /* what k charges of 1 do in the common case */
        g_psx_cyc_batch = b + k;
        return;
    }
    psx_cyc_charge_ones(k);
}

/* The counted issue cycles, then n more cycles charged as psx_cyc_charge(n). When both only
 * add to the batch, one addition does. */
PSX_CYC_ALWAYS_INLINE void psx_cyc_charge_issue_then(u32 *issue, u32 n) {
    const u32 k = *issue, b = g_psx_cyc_batch;
    *issue = 0;
    if (PSX_CYC_LIKELY(psx_cyc_batch_only(b, n) && k <= 0xFFFFFFFFu - b - n)) {
        g_psx_cyc_batch = b + k + n;
        return;
    }
    psx_cyc_charge_ones(k);
    psx_cyc_charge(n);
}

PSX_CYC_ALWAYS_INLINE void psx_cyc_absorb_or_defer(CPUState *ctx, u32 *issue) {
    u8 *c = &ctx->load_counters[ctx->absorbing_reg];
    if (*c)
        --*c;
    else
        ++*issue;
}

/* psx_cyc_step with the issue cycle counted in *issue. */
PSX_CYC_ALWAYS_INLINE void psx_cyc_step_deferred(CPUState *ctx, u32 touched, u32 *issue) {
    psx_cyc_absorb_or_defer(ctx, issue);
    psx_cyc_clear_counters(ctx, touched & ~1u);
    psx_cyc_commit_pending(ctx);
}

/* The same step where the generated code knows the fields settled: no load is pending and the
 * previous commit already wrote what committing no load writes, so the commit would change
 * nothing. `touched` may omit registers whose counters are known to be 0. */
PSX_CYC_ALWAYS_INLINE void psx_cyc_step_settled_deferred(CPUState *ctx, u32 touched, u32 *issue) {
    psx_cyc_absorb_or_defer(ctx, issue);
    psx_cyc_clear_counters(ctx, touched & ~1u);
}

static inline int psx_cyc_load_delay_on(void) {
    int v = g_psx_load_delay;
    return v >= 0 ? v : psx_load_delay_enabled();
}

/* [SECTION] Instruction fetch ----------------------------------------------------------- */

/* The hit test of the instruction-cache fetch. A hit charges nothing and changes nothing, so
 * generated code can keep deferred issue cycles across it and charge them only before a fetch
 * that may miss. */
PSX_CYC_ALWAYS_INLINE int psx_icache_hit(u32 pc) {
    return g_psx_icache_active > 0 && !g_ls_replay_active && g_psx_icache_tv[(pc & 0xFFCu) >> 2] == pc;
}

/* A tag no instruction address has (bit 1 set): the word is not cached. */
#define PSX_ICACHE_NO_TAG 2u

/* The cycles of a miss at a cached address: the line fills from the missed word to its end. */
PSX_CYC_ALWAYS_INLINE u32 psx_icache_miss_cycles(u32 pc) { return 7 - ((pc >> 2) & 3u); }

/* A miss's line fill at a cached address: the words from the missed one to the end of its line
 * get their tags, the words before it none. Answers the miss's cycles. */
PSX_CYC_ALWAYS_INLINE u32 psx_icache_fill_line(u32 pc) {
    const u32 w = (pc >> 2) & 3u, base = pc & 0xFFFFFFF0u;
    u32 *line = &g_psx_icache_tv[(pc & 0xFF0u) >> 2];
    for (u32 k = 0; k < 4; ++k) line[k] = (base + 4 * k) | (k < w ? PSX_ICACHE_NO_TAG : 0u);
    return psx_icache_miss_cycles(pc);
}

/* The cost of a fetch that bypasses the cache (an uncached segment's). */
#define PSX_ICACHE_UNCACHED_FETCH_CYCLES 4u

/* The fetch with its hit test inlined wherever it is called; so is, where the address is a
 * constant of the uncached segment (the ROM's code), its miss with the cache on: no line is
 * filled, and the stall ends any load overlap. Every other case (a miss, the switch unresolved
 * or off, lockstep replay) is the out-of-line body psx_icache_fetch_miss, and icache.cpp, which
 * defines PSX_ICACHE_FETCH_OUTLINE, holds the one standalone definition. */
#if defined(__GNUC__) && !defined(PSX_ICACHE_FETCH_OUTLINE)
#if defined(__cplusplus)
extern "C" {
#endif
extern inline __attribute__((gnu_inline, always_inline)) void psx_icache_fetch(CPUState *ctx, u32 pc) {
    if (PSX_CYC_LIKELY(psx_icache_hit(pc))) return;
    if (__builtin_constant_p(pc) && pc >= 0xA0000000u && pc < 0xC0000000u && g_psx_icache_active > 0 &&
        !g_ls_replay_active) {
        ctx->load_counters[ctx->absorbing_reg] = 0;
        ctx->absorbing_reg = 0;
        psx_cpu_charge(PSX_ICACHE_UNCACHED_FETCH_CYCLES);
        return;
    }
    psx_icache_fetch_miss(ctx, pc);
}
#if defined(__cplusplus)
}
#endif
#endif

/* [SECTION] Main-RAM loads ---------------------------------------------------------------- */

/* Timing of a fast-path RAM load into register `dest` (0..31). A new load ends any overlap in
 * progress; its latency is charged up front (7, or 5 right after another load) and its register
 * then grants 5 free issue cycles. Registers 30 and 31 as the base keep their counters.
 * psx_cyc_ram_load_overlap is the part between the issue charge and the latency: it ends the
 * overlap and answers the latency; the destination becomes pending after the latency's charge. */
PSX_CYC_ALWAYS_INLINE u32 psx_cyc_ram_load_overlap(CPUState *ctx, u32 dest, u32 read) {
    u8 p, q;
    psx_cyc_clear_counters(ctx, read & 0x3FFFFFFEu);
    p = ctx->pending_load_reg;
    q = (dest == p) ? 0 : p; /* the new load overwrites the pending destination */
    ctx->load_counters[q] = (u8)ctx->pending_delay;
    ctx->last_load_reg = q;
    ctx->load_counters[(q & 31u) | ctx->absorbing_reg] = 0;
    ctx->pending_load_reg = (u8)PSX_CYC_NO_REG;
    ctx->absorbing_reg = 0;
    ctx->pending_delay = 5;
    return q == PSX_CYC_NO_REG ? 7u : 5u;
}

PSX_CYC_ALWAYS_INLINE void psx_cyc_ram_load_timing(CPUState *ctx, u32 dest, u32 read) {
    psx_cyc_absorb_or_charge(ctx);
    psx_cyc_charge(psx_cyc_ram_load_overlap(ctx, dest, read));
    ctx->pending_load_reg = (u8)dest;
}

/* The same timing for generated code, with the issue cycles counted in *issue (see
 * psx_cyc_charge_issue) charged together with the latency. `settled`: the code knows that no
 * load is pending and the previous commit wrote what committing none writes (see
 * psx_cyc_step_settled_deferred), so the commit with cancellation only ends the absorbing register's
 * overlap and the latency is the full 7. */
PSX_CYC_ALWAYS_INLINE void psx_cyc_ram_load_timing_deferred(CPUState *ctx, u32 dest, u32 read, u32 *issue,
                                                            int settled) {
    u8 p, q;
    psx_cyc_absorb_or_defer(ctx, issue);
    psx_cyc_clear_counters(ctx, read & 0x3FFFFFFEu);
    if (settled) {
        q = (u8)PSX_CYC_NO_REG;
        ctx->load_counters[ctx->absorbing_reg] = 0;
    } else {
        p = ctx->pending_load_reg;
        q = (dest == p) ? 0 : p;
        ctx->load_counters[q] = (u8)ctx->pending_delay;
        ctx->last_load_reg = q;
        ctx->load_counters[(q & 31u) | ctx->absorbing_reg] = 0;
        ctx->pending_load_reg = (u8)PSX_CYC_NO_REG;
    }
    ctx->absorbing_reg = 0;
    ctx->pending_delay = 5;
    psx_cyc_charge_issue_then(issue, q == PSX_CYC_NO_REG ? 7u : 5u);
    ctx->pending_load_reg = (u8)dest;
}

/* Whether a load may bypass the bus: no lockstep, no shard recording, main RAM. */
PSX_CYC_ALWAYS_INLINE int psx_cyc_ram_fast_ok(u32 addr) {
    return !g_ls_mode && !g_ds_recording && (addr & 0x1FFFFFFFu) < PSX_RAM_MAX;
}

/* The same for a load of `size` bytes whose address is also aligned, in the one address test. */
PSX_CYC_ALWAYS_INLINE int psx_cyc_ram_fast_ok_sized(u32 addr, u32 size) {
    return !g_ls_mode && !g_ds_recording && !(addr & PSX_RAM_FAST_MISS(size));
}

/* An unaligned word or halfword access of generated game code, found on the slow way of its
 * helper: the CPU's address error, reported with the access's PC. The report ends the run
 * (psx_unaligned_access does not come back), so the access is never made; 0 stands for the
 * value a load would have had. */
PSX_CYC_OUT_OF_LINE u32 psx_cyc_unaligned(CPUState *ctx, u32 addr, u32 pc) {
    (void)psx_unaligned_access(ctx, addr, pc);
    return 0;
}

/* RAM word at a physical address below 8 MiB, mirrored into the active size. Like the bus, the
 * access is taken at the aligned address, so it never reaches past the backing store. */
PSX_CYC_ALWAYS_INLINE u32 psx_cyc_ram_word_at(u32 off) {
    u32 v;
    memcpy(&v, g_psx_ram + off, 4);
    return v;
}

/* A word of the BIOS ROM (any segment's address of it), as the bus reads it. */
PSX_CYC_ALWAYS_INLINE u32 psx_cyc_rom_word_at(u32 addr) {
    u32 v;
    memcpy(&v, g_psx_bios_rom + (addr & (PSX_BIOS_SIZE - 4u)), 4);
    return v;
}

static inline u16 psx_cyc_ram_half_at(u32 off) {
    u16 v;
    memcpy(&v, g_psx_ram + off, 2);
    return v;
}

/* LW: `dest` is the destination register, `read` the mask of the base register. */
PSX_CYC_ALWAYS_INLINE u32 psx_cyc_load_word(CPUState *ctx, u32 addr, u32 dest, u32 read) {
    u32 off, v;
    if (!psx_cyc_ram_fast_ok(addr)) return psx_cyc_load_word_slow(ctx, addr, dest, read);
    if (psx_cyc_load_delay_on()) psx_cyc_ram_load_timing(ctx, dest, read);
    off = addr & g_psx_ram_mask & ~3u;
    v = psx_cyc_ram_word_at(off);
    /* the debug watch sees the word reads that bypass the bus, as the bus reports its own */
    if (g_ram_read_watch_active) debug_server_trace_ram_read_watch(off, v);
    return v;
}

/* LW for generated code: psx_cyc_load_word with the issue cycles counted in *issue charged
 * with the latency, or before anything that may look at guest time. An unaligned address, which
 * fails the fast path's test with the others, is reported with the load's pc. */
PSX_CYC_ALWAYS_INLINE u32 psx_cyc_load_word_in(CPUState *ctx, u32 addr, u32 dest, u32 read, u32 *issue,
                                               int settled, u32 pc) {
    u32 off, v;
    if (!psx_cyc_ram_fast_ok_sized(addr, 4)) {
        if (addr & 3u) return psx_cyc_unaligned(ctx, addr, pc);
        psx_cyc_charge_issue(issue);
        return psx_cyc_load_word_slow(ctx, addr, dest, read);
    }
    if (psx_cyc_load_delay_on()) psx_cyc_ram_load_timing_deferred(ctx, dest, read, issue, settled);
    off = addr & g_psx_ram_mask & ~3u;
    v = psx_cyc_ram_word_at(off);
    if (g_ram_read_watch_active) {
        psx_cyc_charge_issue(issue);
        debug_server_trace_ram_read_watch(off, v);
    }
    return v;
}

PSX_CYC_ALWAYS_INLINE u32 psx_cyc_load_word_deferred(CPUState *ctx, u32 addr, u32 dest, u32 read, u32 *issue,
                                                     u32 pc) {
    return psx_cyc_load_word_in(ctx, addr, dest, read, issue, 0, pc);
}

PSX_CYC_ALWAYS_INLINE u32 psx_cyc_load_word_settled(CPUState *ctx, u32 addr, u32 dest, u32 read, u32 *issue,
                                                    u32 pc) {
    return psx_cyc_load_word_in(ctx, addr, dest, read, issue, 1, pc);
}

/* LH/LHU: the zero-extended halfword; the caller sign-extends for LH. */
static inline u16 psx_cyc_load_half(CPUState *ctx, u32 addr, u32 dest, u32 read) {
    if (!psx_cyc_ram_fast_ok(addr)) return psx_cyc_load_half_slow(ctx, addr, dest, read);
    if (psx_cyc_load_delay_on()) psx_cyc_ram_load_timing(ctx, dest, read);
    return psx_cyc_ram_half_at(addr & g_psx_ram_mask & ~1u);
}

/* LH/LHU for generated code: an unaligned address is reported with the load's pc. */
PSX_CYC_ALWAYS_INLINE u16 psx_cyc_load_half_gen(CPUState *ctx, u32 addr, u32 dest, u32 read, u32 pc) {
    if (!psx_cyc_ram_fast_ok_sized(addr, 2)) {
        if (addr & 1u) return (u16)psx_cyc_unaligned(ctx, addr, pc);
        return psx_cyc_load_half_slow(ctx, addr, dest, read);
    }
    if (psx_cyc_load_delay_on()) psx_cyc_ram_load_timing(ctx, dest, read);
    return psx_cyc_ram_half_at(addr & g_psx_ram_mask & ~1u);
}

/* The switches under which LB/LBU of main RAM take the inline way below (the address aside): the
 * load delay on, no poll-proof cycles, nothing recording, replaying or watching loads, no DMA
 * moving words. */
PSX_CYC_ALWAYS_INLINE int psx_cyc_load_byte_switches_plain(void) {
    return g_psx_load_delay > 0 && g_psx_poll_proof == 0 &&
           !(g_ls_mode | g_ls_replay_active | g_ds_recording | g_ram_read_watch_active) && g_dma_exec_depth <= 0;
}

/* LB/LBU from main RAM, inline wherever the helper set is included: the timing of the bus
 * load path (psx_cyc_load_timing with the RAM access cost, whose latency is committed at once
 * rather than batched) and the byte of RAM. Everything else is the out-of-line body in
 * load_timing.cpp, which defines PSX_CYC_LOAD_BYTE_OUTLINE. */
#if defined(__GNUC__) && !defined(PSX_CYC_LOAD_BYTE_OUTLINE)
#if defined(__cplusplus)
extern "C" {
#endif
extern inline __attribute__((gnu_inline, always_inline)) u8 psx_cyc_load_byte(CPUState *ctx, u32 addr, u32 rt,
                                                                             u32 regmask) {
    const u32 phys = addr & 0x1FFFFFFFu;
    u8 p, idx;
    if (!PSX_CYC_LIKELY(psx_cyc_load_byte_switches_plain() && addr < 0xC0000000u && phys < PSX_RAM_MAX))
        return psx_cyc_load_byte_slow(ctx, addr, rt, regmask);
    psx_cyc_absorb_or_charge(ctx);
    psx_cyc_clear_counters(ctx, regmask & 0xFFFFFFFEu);
    p = ctx->pending_load_reg;
    idx = rt == p ? 0 : p;
    ctx->load_counters[idx] = (u8)ctx->pending_delay;
    ctx->last_load_reg = idx;
    ctx->absorbing_reg = (u8)(ctx->absorbing_reg | (idx & 0x1Fu));
    ctx->pending_load_reg = (u8)PSX_CYC_NO_REG;
    /* the RAM access: base 2 plus 3 wait states, 2 more when nothing was in flight */
    ctx->load_counters[ctx->absorbing_reg] = 0;
    ctx->absorbing_reg = 0;
    ctx->pending_delay = 5;
    psx_cpu_charge(idx == PSX_CYC_NO_REG ? 7u : 5u);
    ctx->pending_load_reg = (u8)rt;
    return g_psx_ram[phys & g_psx_ram_mask];
}
#if defined(__cplusplus)
}
#endif
#endif

/* [SECTION] Main-RAM stores --------------------------------------------------------------- */

/* Whether a guest store of `size` bytes to addr is a plain RAM store: main RAM outside every
 * page with a store note (kernel area, watched words, reference text not yet modified, overlay
 * watch, executed-code marks), at an address aligned for the size (an unaligned word or halfword
 * store takes the bus slot's way, which reports it; one address test for both), and none of the
 * bus's observers on (native-overlay cycles, render passes, lockstep, shard recording, the
 * last-store tracker, DMA or host stores, cache isolation, the debug store notes). Such a store
 * needs only the store count and the bytes; the bus store path takes the same shortcut, so a
 * note added there must be added to this test. */
PSX_CYC_ALWAYS_INLINE int psx_ram_store_plain_sized_at(u32 addr, u32 mask, u32 size) {
    const u32 off = addr & mask, pg = off >> 12; // a RAM mask (below 8 MB) drops the segment bits too
    if (addr >= 0xC0000000u || (addr & PSX_RAM_FAST_MISS(size))) return 0;
    return !((g_ram_store_slow_pages[pg >> 5] >> (pg & 31)) & 1u);
}

/* The same without the alignment, for callers that test it themselves and for the bus. */
PSX_CYC_ALWAYS_INLINE int psx_ram_store_plain_at(u32 addr, u32 mask) {
    return psx_ram_store_plain_sized_at(addr, mask, 1);
}

/* The tests of psx_ram_store_plain that do not depend on the address. A native overlay's pending
 * cycle flush is no observer: a plain RAM store does not depend on the time, and every store that
 * may (a device, a watched page) takes the slow path, which flushes first. */
PSX_CYC_ALWAYS_INLINE int psx_ram_store_unobserved(void) {
    return !(g_psx_render_pass_active | g_ls_mode | g_ds_recording | g_psx_track_last_store |
             g_dma_exec_depth | g_host_store_depth | g_debug_store_notes_armed) &&
           !(*g_psx_store_sr & PSX_SR_ISC);
}

PSX_CYC_ALWAYS_INLINE int psx_ram_store_plain(u32 addr) {
    return psx_ram_store_plain_at(addr, g_psx_ram_mask) && psx_ram_store_unobserved();
}

PSX_CYC_ALWAYS_INLINE int psx_ram_store_plain_sized(u32 addr, u32 size) {
    return psx_ram_store_plain_sized_at(addr, g_psx_ram_mask, size) && psx_ram_store_unobserved();
}

/* Word stores made from the kernel's event-control-block store site are checked by the bus. */
#define PSX_KERNEL_EVCB_STORE_PC 0x00001CE4u
PSX_CYC_ALWAYS_INLINE int psx_ram_word_store_plain_pc(void) { return g_debug_last_store_pc != PSX_KERNEL_EVCB_STORE_PC; }

/* The plain store of the low `size` bytes of value (already cut to them). */
PSX_CYC_ALWAYS_INLINE void psx_ram_store_plain_do(u32 addr, u32 value, u32 size) {
    const u32 off = addr & g_psx_ram_mask & ~(size - 1u);
    ++g_guest_store_count;
    memcpy(g_psx_ram + off, &value, size); /* the host is little-endian, as the guest */
}

/* A word or halfword store that is not plain: at an unaligned address the CPU's address error,
 * reported with g_debug_last_store_pc (which generated code and the interpreter write before
 * every store), and the store is not made; otherwise the context's bus slot. */
PSX_CYC_ALWAYS_INLINE void psx_store_word_slot(CPUState *ctx, u32 addr, u32 value) {
    if (addr & 3u)
        (void)psx_cyc_unaligned(ctx, addr, g_debug_last_store_pc);
    else
        ctx->write32(addr, value);
}

PSX_CYC_ALWAYS_INLINE void psx_store_half_slot(CPUState *ctx, u32 addr, u32 value) {
    if (addr & 1u)
        (void)psx_cyc_unaligned(ctx, addr, g_debug_last_store_pc);
    else
        ctx->write16(addr, value);
}

/* SW, SH, SB as generated code makes them: through the context's bus slot, or the plain store
 * when the slot is the bus's own accessor and nothing else needs to see the store. A store that
 * is not plain makes slicing forget its event first: only a plain one is sure to leave what it
 * knows alone, and the per-instruction path that makes these keeps its quiet value across them
 * while the event is remembered (psx_regate_reading). A fast version's store asks the gate
 * again after its slot, which drops the value. */
PSX_CYC_ALWAYS_INLINE void psx_store_word(CPUState *ctx, u32 addr, u32 value) {
    if (PSX_CYC_LIKELY(ctx->write32 == psx_write_word && psx_ram_store_plain_sized(addr, 4) &&
                       psx_ram_word_store_plain_pc()))
        psx_ram_store_plain_do(addr, value, 4);
    else {
        g_psx_slice_event_valid = 0;
        psx_store_word_slot(ctx, addr, value);
    }
}

PSX_CYC_ALWAYS_INLINE void psx_store_half(CPUState *ctx, u32 addr, u32 value) {
    if (PSX_CYC_LIKELY(ctx->write16 == psx_write_half && psx_ram_store_plain_sized(addr, 2)))
        psx_ram_store_plain_do(addr, value & 0xFFFFu, 2);
    else {
        g_psx_slice_event_valid = 0;
        psx_store_half_slot(ctx, addr, value);
    }
}

PSX_CYC_ALWAYS_INLINE void psx_store_byte(CPUState *ctx, u32 addr, u32 value) {
    if (PSX_CYC_LIKELY(ctx->write8 == psx_write_byte && psx_ram_store_plain(addr)))
        psx_ram_store_plain_do(addr, value & 0xFFu, 1);
    else {
        g_psx_slice_event_valid = 0;
        ctx->write8(addr, value);
    }
}

/* [SECTION] Unaligned words --------------------------------------------------------------- */

/* LWL/LWR: one timed word load of the aligned address merged into the old value `rt`. */
static inline u32 psx_lwl(CPUState *ctx, u32 addr, u32 rt, u32 dest, u32 read) {
    u32 w = psx_cyc_load_word(ctx, addr & ~3u, dest, read);
    switch (addr & 3u) {
    case 0:
        return (w << 24) | (rt & 0x00FFFFFFu);
    case 1:
        return (w << 16) | (rt & 0x0000FFFFu);
    case 2:
        return (w << 8) | (rt & 0x000000FFu);
    default:
        return w;
    }
}

static inline u32 psx_lwr(CPUState *ctx, u32 addr, u32 rt, u32 dest, u32 read) {
    u32 w = psx_cyc_load_word(ctx, addr & ~3u, dest, read);
    switch (addr & 3u) {
    case 0:
        return w;
    case 1:
        return (w >> 8) | (rt & 0xFF000000u);
    case 2:
        return (w >> 16) | (rt & 0xFFFF0000u);
    default:
        return (w >> 24) | (rt & 0xFFFFFF00u);
    }
}

/* SWL/SWR: read-merge-write of the aligned word through the bus slots; no charge of their own. */
static inline void psx_swl(CPUState *ctx, u32 addr, u32 rt) {
    u32 a = addr & ~3u, m = ctx->read32(a), v;
    switch (addr & 3u) {
    case 0:
        v = (m & 0xFFFFFF00u) | (rt >> 24);
        break;
    case 1:
        v = (m & 0xFFFF0000u) | (rt >> 16);
        break;
    case 2:
        v = (m & 0xFF000000u) | (rt >> 8);
        break;
    default:
        v = rt;
        break;
    }
    ctx->write32(a, v);
}

static inline void psx_swr(CPUState *ctx, u32 addr, u32 rt) {
    u32 a = addr & ~3u, m = ctx->read32(a), v;
    switch (addr & 3u) {
    case 0:
        v = rt;
        break;
    case 1:
        v = (m & 0x000000FFu) | (rt << 8);
        break;
    case 2:
        v = (m & 0x0000FFFFu) | (rt << 16);
        break;
    default:
        v = (m & 0x00FFFFFFu) | (rt << 24);
        break;
    }
    ctx->write32(a, v);
}

/* [SECTION] Block exits ------------------------------------------------------------------- */

/* The batch flush at a block exit, and whether it would do nothing. A commit that stays short of the device deadline only adds
 * to the counter, and everything that reads time sees counter plus batch, so while the batch
 * cannot reach the deadline it may stay pending; the flush runs when it does, and wherever the
 * commit has more to do (accumulator, scale, conservative stepping, replay). */
PSX_CYC_ALWAYS_INLINE int psx_cyc_exit_flush_idle(void) {
    return !g_psx_cyc_local_acc && psx_cycle_count + g_psx_cyc_batch < psx_next_service_cycle &&
           g_psx_gcs_recip_q16 == PSX_GCS_UNITY && !(g_event_step_conservative | g_ls_replay_active);
}

PSX_CYC_ALWAYS_INLINE void psx_cyc_exit_flush(void) {
    if (PSX_CYC_LIKELY(psx_cyc_exit_flush_idle())) return;
    psx_cyc_batch_flush();
}

/* The switches under which every interrupt check runs whole (see psx_check_interrupts_quick),
 * read from their row (core/switch_rows.h); only calls out of line move them. */
PSX_CYC_ALWAYS_INLINE int psx_irq_quick_open(void) { return psx_switch_quick_open(); }

/* A function's `plain` (see psx_cyc_gen_plain) also tells, in this bit, that an edge of the
 * function took the idle exit (nothing pending, no software interrupt, outside any handler, every
 * switch of the quick row open) with nothing run out of line since: after anything out of line
 * the function asks the gate again, which clears it (so does a slice request that ran no slice,
 * whose test may have serviced devices). Until then none of what the check read can change but
 * the save-state request, so that the next edges ask the maintenance count alone, whose step is
 * all the count their exits get (see psx_irq_path_again). The request can only be made meanwhile
 * by another thread: it is taken by the next whole check, at the next call out or at the
 * maintenance poll. The exit of an
 * interrupt blocked by SR is left to the whole test: it is the rarer one, and telling the two
 * apart costs the common one more than it saves. */
#define PSX_PLAIN_IDLE_IRQ 2u

PSX_CYC_ALWAYS_INLINE int psx_check_interrupts_again(u32 plain) {
    if (!(plain & PSX_PLAIN_IDLE_IRQ)) return 0;
    const u32 m = s_fast_maintenance + 1u;
    if (!(m & 0x3FFFu)) return 0;
    s_fast_maintenance = m;
    return 1;
}

/* The quick exits where psx_irq_quick_open holds (a caller that knows its switches stay put);
 * a function's `plain`, where given, takes the idle exit's mark (see PSX_PLAIN_IDLE_IRQ). */
PSX_CYC_ALWAYS_INLINE int psx_check_interrupts_quick_mark(const CPUState *ctx, u32 *plain) {
    if (((s_fast_maintenance + 1u) & 0x3FFFu) == 0) return 0;
    const u32 sr = ctx->cop0[PSX_COP0_SR];
    if (i_stat & i_mask & PSX_IRQ_LINE_MASK) {
        if ((sr & 0x401u) == 0x401u) return 0;
        ++s_irq_path_fast_sr;
    } else {
        if (ctx->cop0[PSX_COP0_CAUSE] & sr & 0x300u) return 0;
        ++s_irq_path_fast_none;
        if (plain) *plain |= (*plain & 1u) << 1;
    }
    ++s_irq_path_entry;
    ++s_fast_maintenance;
    return 1;
}

PSX_CYC_ALWAYS_INLINE int psx_check_interrupts_quick_open(const CPUState *ctx) {
    return psx_check_interrupts_quick_mark(ctx, 0);
}

/* The interrupt check's two quick exits, counted as the check counts them: nothing pending, or
 * pending but blocked by SR, outside any handler. Answers 0 when the full check must run, which
 * also takes a pending save state, idle skip (on or not yet read) and the maintenance polls of
 * every 16,384th exit. A pending batch is not committed here: below the deadline a commit
 * changes nothing else. */
PSX_CYC_ALWAYS_INLINE int psx_check_interrupts_quick(const CPUState *ctx) {
    return psx_irq_quick_open() && psx_check_interrupts_quick_open(ctx);
}

/* The same at an edge of a function with its `plain`, which the idle exit marks (an open gate
 * only). */
PSX_CYC_ALWAYS_INLINE int psx_check_interrupts_quick_p(const CPUState *ctx, u32 *plain) {
    return psx_check_interrupts_again(*plain) ||
           (psx_irq_quick_open() && psx_check_interrupts_quick_mark(ctx, plain));
}

/* The same for a function whose blocks may be charged whole (see psx_cyc_gen_plain): the gate
 * is asked again after a commit, which may have serviced devices. */
PSX_CYC_ALWAYS_INLINE u32 psx_cyc_gen_plain(void);
PSX_CYC_ALWAYS_INLINE void psx_cyc_exit_flush_p(u32 *plain) {
    // an open gate has found the accumulator, scale, stepping and replay as the idle test asks,
    // and nothing inline changes them before it is asked again
    if (PSX_CYC_LIKELY(*plain ? psx_cycle_count + g_psx_cyc_batch < psx_next_service_cycle : psx_cyc_exit_flush_idle()))
        return;
    psx_cold_path();
    psx_cyc_batch_flush();
    *plain = psx_cyc_gen_plain();
}

/* The check at a block edge that leaves the function: the quick exits inline (from the idle
 * exit's mark in the function's `plain`, see PSX_PLAIN_IDLE_IRQ), else the call. */
PSX_CYC_ALWAYS_INLINE void psx_edge_check_p(CPUState *ctx, u32 target, u32 *plain) {
    if (PSX_CYC_LIKELY(psx_check_interrupts_again(*plain) || psx_check_interrupts_quick(ctx))) return;
    psx_cold_path();
    psx_check_interrupts_at(ctx, target);
    *plain = 0; // what the gate found before the whole check no longer holds at the function's end
}

/* The same without a `plain`. */
PSX_CYC_ALWAYS_INLINE void psx_edge_check(CPUState *ctx, u32 target) {
    u32 plain = 0;
    psx_edge_check_p(ctx, target, &plain);
}

/* The same at an edge that stays inside the function: a full check may leave a PC in the
 * context, which a later resume switch must not see. */
PSX_CYC_ALWAYS_INLINE void psx_edge_check_stay(CPUState *ctx, u32 target) {
    if (PSX_CYC_LIKELY(psx_check_interrupts_quick(ctx))) return;
    psx_cold_path();
    psx_check_interrupts_at(ctx, target);
    ctx->pc = 0;
}

/* The staying edge of a function whose blocks may be charged whole: a full check may run the
 * guest's handler, after which the gate is asked again. */
PSX_CYC_ALWAYS_INLINE void psx_edge_check_stay_p(CPUState *ctx, u32 target, u32 *plain) {
    if (PSX_CYC_LIKELY(psx_check_interrupts_quick(ctx))) return;
    psx_cold_path();
    psx_check_interrupts_at(ctx, target);
    ctx->pc = 0;
    *plain = psx_gen_plain_again();
}

/* The quiet value generated code starts from, and takes again after a call out: none under
 * precise slicing (the next block start works it out), all ones without it (no slice is due,
 * whatever the time), so that a loop's back edge asks the value alone. */
PSX_CYC_ALWAYS_INLINE u64 psx_quiet_reset(void) { return g_psx_precise_slice ? 0 : ~(u64)0; }

/* The gate's answer and the quiet value taken again, after a call out of generated code. */
PSX_CYC_ALWAYS_INLINE void psx_regate(u32 *plain, u64 *quiet) {
    *plain = psx_gen_plain_again();
    *quiet = psx_quiet_reset();
}

/* The same after a per-instruction path whose calls only step, fetch, charge, read and store
 * (a store that is not plain forgets the event, see psx_store_word): a worked out quiet
 * value holds while slicing still remembers its event. Time alone cannot make it too
 * late: it lies no later than the device deadline, and a device service (which forgets the event,
 * as a device access and an interrupt check's full path do) only runs once the time has reached
 * that deadline, where the next block start's test fails and works the value out again. All ones
 * (slicing off, or none due) is taken again, so that slicing switched on applies from here. */
PSX_CYC_ALWAYS_INLINE void psx_regate_reading(u32 *plain, u64 *quiet) {
    *plain = psx_gen_plain_again();
    if (!g_psx_slice_event_valid || *quiet == ~(u64)0) *quiet = psx_quiet_reset();
}

/* The same with the precise-slicing test's quiet value (psx_slice_quiet), which a full check
 * may change as well: it is worked out again at the next block start. Answers 1 when the quick
 * exit was taken, so that nothing but the counts changed: a fast version's exit then knows the
 * load-delay fields it has just stored. */
PSX_CYC_ALWAYS_INLINE int psx_edge_check_stay_qf(CPUState *ctx, u32 target, u32 *plain, u64 *quiet) {
    if (PSX_CYC_LIKELY(psx_check_interrupts_quick_p(ctx, plain))) return 1;
    psx_cold_path();
    psx_check_interrupts_at(ctx, target);
    ctx->pc = 0;
    *plain = psx_cyc_gen_plain();
    *quiet = psx_quiet_reset();
    return 0;
}

PSX_CYC_ALWAYS_INLINE void psx_edge_check_stay_q(CPUState *ctx, u32 target, u32 *plain, u64 *quiet) {
    (void)psx_edge_check_stay_qf(ctx, target, plain, quiet);
}

/* Whether RAM page `page` holds its code as generated, while the pages hold (core/code_change.h). */
PSX_CYC_ALWAYS_INLINE int psx_code_page_as_generated(u32 page) {
    return (g_code_as_generated_pages[(page >> 5) & 63] >> (page & 31)) & 1u;
}

/* At the entry of a function whose register jumps may stay inside it: the native key where
 * every RAM page of its code, first to last, holds its code as generated, else 0 (no key). A
 * store that changes such a page's code moves the key, as does any other change of the code
 * tracker's marks. */
PSX_CYC_ALWAYS_INLINE u32 psx_jump_in_key(u32 first, u32 last) {
    const u32 key = g_dirty_ram_native_key[0];
    if (g_code_as_generated_key != key) return 0;
    for (u32 page = first; page <= last; ++page)
        if (!psx_code_page_as_generated(page)) return 0;
    return key;
}

/* Whether a register jump to one of its own function's labels may go there without the
 * dispatcher, with the key the function took at its entry: nothing that sees every dispatch (a
 * recorder, hooks, text translation, the parity trace, a lockstep window or segment, a pending
 * escape or bail) is on, and the key has not moved, so that the function's code is still as
 * generated, as the dispatcher's route would find (else it may have to interpret what the
 * function has rewritten since). It then goes as a branch inside the function goes, and the
 * dispatcher's own entry check, at the same PC and cycle as the jump's, would find what the
 * jump's found. */
PSX_CYC_ALWAYS_INLINE int psx_jump_in_open(u32 key) {
    return psx_switch_jump_in_open() && key == g_dirty_ram_native_key[0];
}

/* [SECTION] Blocks charged whole ---------------------------------------------------------- */

/* The code generator runs the cycle step, the load-delay model and the cache of each block at
 * generation time, from the load-delay state the block most likely starts in. When the block's
 * start finds that state (the fields the model reads), every cache line of the block resident
 * and the gate below open, the block's instructions charge exactly what the generator worked out:
 * its generated code adds the sum to the batch before anything that can look at guest time and
 * writes the fields the model changed at its end; anything else takes the per-instruction path. */

/* The gate: charges only add to the batch (inside generated code, no scale, no replay,
 * conservative stepping, device service or accumulator), the cache model is on and not
 * isolated, RAM loads take the fast paths (load delay on, no poll proofing, no lockstep, shard
 * recording, read watch or DMA transfer), no host store or debug store note is in progress and
 * the batch is far from overflowing. Asked at function entry and again after anything out of
 * line. While block leaders are reported to the lockstep verifier it stays shut: a leader may
 * start a recording that the gate, asked before, cannot see. The switches that need no more
 * than their own value are read from their row (core/switch_rows.h). */
PSX_CYC_ALWAYS_INLINE u32 psx_cyc_gen_plain(void) {
    return g_psx_cyc_bb_defer > 0 && psx_switch_gate_open() && !(g_psx_precise_slice & PSX_PRECISE_SLICE_LEADERS) &&
           g_psx_cyc_batch < 0x40000000u && !(*g_psx_store_sr & PSX_SR_ISC);
}

/* The gate at the start of the generated function `self`: the `plain` the dispatch loop handed
 * it where it did, else the gate's answer. The loop hands a function the `plain` the one before
 * ended with where nothing but the inline quick exit of its entry check ran since (see
 * native_memo_chain), which none of what the gate reads can have changed: the batch was
 * committed, and the depth is the same. A `plain` handed with the gate open can only be that
 * function's, and so is the slicing `quiet` it left in g_psx_exit_quiet: still what
 * psx_slice_quiet would answer, as only a call out changes what that reads. Else *quiet is
 * psx_quiet_reset's. A function that does not take what was handed to it leaves it to no other. */
PSX_CYC_ALWAYS_INLINE u32 psx_cyc_gen_plain_entry_q(void (*self)(CPUState *ctx), u64 *quiet) {
    *quiet = psx_quiet_reset();
    if (g_psx_entry_body == self) {
        g_psx_entry_body = NULL;
        const u32 plain = g_psx_entry_plain;
        if (g_psx_precise_slice && (plain & 1u)) *quiet = g_psx_exit_quiet;
        return plain;
    }
    return psx_cyc_gen_plain();
}

/* psx_ram_store_unobserved where the gate holds, which has found the rest of it off: the
 * observers that may stay on while guest code runs for long (idle skip's store tracker, a
 * frozen window's render pass). */
PSX_CYC_ALWAYS_INLINE int psx_ram_store_unobserved_gen(void) {
    return !(g_psx_render_pass_active | g_psx_track_last_store);
}

/* A fetch of pc would hit (the gate has checked that the model is on). */
PSX_CYC_ALWAYS_INLINE int psx_icache_tag_is(u32 pc) { return g_psx_icache_tv[(pc & 0xFFCu) >> 2] == pc; }

/* One byte of the load-delay fields (counter k, or from 32 on the bytes after the counters)
 * compared under a mask. A call of its own for every byte, so that the compiler does not fold
 * neighbouring compares into one wide read: the previous block wrote these fields a byte at a
 * time, and a wide read of them would wait for those stores to drain. */
PSX_CYC_ALWAYS_INLINE int psx_ld_byte_is(const CPUState *ctx, u32 k, u32 mask, u32 value) {
    const u8 *p = ctx->load_counters;
    return (p[k] & mask) == value;
}

PSX_CYC_ALWAYS_INLINE int psx_ld_counter_is(const CPUState *ctx, u32 k, u32 value) {
    return psx_ld_byte_is(ctx, k, 0xFFu, value);
}

/* The absorbing register is one of regs (a bit per register) and its counter is 0. */
PSX_CYC_ALWAYS_INLINE int psx_ld_absorber_in(const CPUState *ctx, u32 regs) {
    const u32 a = ctx->absorbing_reg;
    return a < 32 && ((regs >> a) & 1u) && ctx->load_counters[a] == 0;
}

/* The eight bytes from load counter 32 on: the counter, the absorbing, last and pending load
 * registers and the pending delay's word, compared under a mask, byte by byte where the mask
 * has bits. Written out byte by byte: a loop here stays a loop in a very large function. */
#define PSX_LD_TAIL_BYTE(k)                                                                        \
    if ((u8)(mask >> (8 * (k))))                                                                   \
    same &= psx_ld_byte_is(ctx, 32u + (k), (u8)(mask >> (8 * (k))), (u8)(value >> (8 * (k))))
PSX_CYC_ALWAYS_INLINE int psx_ld_tail_is(const CPUState *ctx, u64 mask, u64 value) {
    int same = 1;
    PSX_LD_TAIL_BYTE(0);
    PSX_LD_TAIL_BYTE(1);
    PSX_LD_TAIL_BYTE(2);
    PSX_LD_TAIL_BYTE(3);
    PSX_LD_TAIL_BYTE(4);
    PSX_LD_TAIL_BYTE(5);
    PSX_LD_TAIL_BYTE(6);
    PSX_LD_TAIL_BYTE(7);
    return same;
}
#undef PSX_LD_TAIL_BYTE

/* A commit of n cycles folding in the batch, as psx_advance_cycles under the gate; answers 1
 * when it serviced devices. The _due form leaves the service to the caller, answering 1 when
 * it must run psx_devices_service_to_now. */
PSX_CYC_ALWAYS_INLINE int psx_cyc_commit_gen_due(u32 n) {
    const u32 b = g_psx_cyc_batch;
    g_psx_cyc_batch = 0;
    g_psx_cyc_batch_limit = 0;
    psx_cycle_count += (u64)b + n;
    if (psx_in_device_service) return 0;
    return !psx_next_service_cycle || psx_cycle_count >= psx_next_service_cycle;
}

PSX_CYC_ALWAYS_INLINE int psx_cyc_commit_gen(u32 n) {
    if (!psx_cyc_commit_gen_due(n)) return 0;
    psx_devices_service_to_now();
    return 1;
}

/* The batch flush as psx_cyc_batch_flush makes it under the gate, leaving the device service to
 * the caller: answers 1 when it must run psx_devices_service_to_now. */
PSX_CYC_ALWAYS_INLINE int psx_cyc_flush_gen_due(void) {
    const u32 b = g_psx_cyc_batch;
    if (!b) return 0;
    g_psx_cyc_batch = 0;
    g_psx_cyc_batch_limit = 0;
    psx_cycle_count += b;
    return psx_cyc_service_due();
}

/* Whether the block exit's flush would do nothing, under the gate (which has checked the rest of
 * psx_cyc_exit_flush_idle). */
/* The same with bt cycles more that a loop holds back from the batch. */
PSX_CYC_ALWAYS_INLINE int psx_cyc_exit_flush_idle_gen_bt(u32 bt) {
    return psx_cycle_count + g_psx_cyc_batch + (u64)bt < psx_next_service_cycle;
}

PSX_CYC_ALWAYS_INLINE int psx_cyc_exit_flush_idle_gen(void) { return psx_cyc_exit_flush_idle_gen_bt(0); }

/* The cycles a loop may hold back before its flush would have work: bt < psx_loop_room() is
 * psx_cyc_exit_flush_idle_gen_bt(bt) for as long as the counter, the batch and the deadline stay
 * as they are, which a loop that charges only into bt keeps them between its calls out. */
PSX_CYC_ALWAYS_INLINE u64 psx_loop_room(void) {
    const u64 now = psx_cycle_count + g_psx_cyc_batch;
    return psx_next_service_cycle > now ? psx_next_service_cycle - now : 0;
}

/* The multiply/divide unit under the gate, after psx_cyc_flush_gen_due found nothing to service:
 * the latencies of psx_mult_latency_s / _u, psx_muldiv_set's ready cycle (unscaled), and
 * psx_muldiv_stall's stall, answering the cycles its commit must make (0: none) with the ready
 * cycle and the absorbing register's counter updated as it updates them. */
PSX_CYC_ALWAYS_INLINE u32 psx_mult_latency_gen(u32 x) {
    // PSX_MULT_TAB24 by its two steps, as compares: no bit scan and no table read in a loop's pass
    return 7u + 3u * (x >= 0x800u) + 4u * (x >= 0x100000u);
}

PSX_CYC_ALWAYS_INLINE u32 psx_mult_latency_s_gen(i32 x) { return psx_mult_latency_gen((u32)x ^ (u32)(x >> 31)); }
PSX_CYC_ALWAYS_INLINE u32 psx_mult_latency_u_gen(u32 x) { return psx_mult_latency_gen(x); }

PSX_CYC_ALWAYS_INLINE void psx_muldiv_ready_gen(CPUState *ctx, u32 latency) { ctx->muldiv_ready = psx_cycle_count + latency; }

PSX_CYC_ALWAYS_INLINE u32 psx_muldiv_stall_gen(CPUState *ctx) {
    const u64 r = ctx->muldiv_ready, c = psx_cycle_count;
    u8 *absorb;
    u32 s;
    if (r <= c) return 0;
    if (r == c + 1) {
        ctx->muldiv_ready = c;
        return 0;
    }
    s = r - c > 0xFFFFFFFFull ? 0xFFFFFFFFu : (u32)(r - c);
    absorb = &ctx->load_counters[ctx->absorbing_reg];
    *absorb = *absorb > s ? (u8)(*absorb - s) : 0;
    return s;
}

/* psx_muldiv_set and psx_muldiv_stall under the gate where the time stays short of the device
 * deadline, their flush then only moving time from the batch to the counter, which nothing
 * tells apart: answer 1 when the caller must take the whole way (a flush that may service, a
 * stall that may reach the deadline). The stall leaves out the absorbing register's counter,
 * which the generated code knows to be 0. */
PSX_CYC_ALWAYS_INLINE int psx_muldiv_set_short_gen(CPUState *ctx, u32 latency) {
    const u64 c = psx_cycle_count + g_psx_cyc_batch;
    if (c >= psx_next_service_cycle) return 1;
    ctx->muldiv_ready = c + latency;
    return 0;
}

PSX_CYC_ALWAYS_INLINE int psx_muldiv_stall_short_gen(CPUState *ctx) {
    const u64 c = psx_cycle_count + g_psx_cyc_batch, r = ctx->muldiv_ready;
    if (c >= psx_next_service_cycle) return 1;
    if (r <= c) return 0;
    if (r == c + 1) {
        ctx->muldiv_ready = c;
        return 0;
    }
    if (r - c >= 0x10000u || r >= psx_next_service_cycle) return 1;
    g_psx_cyc_batch += (u32)(r - c);
    return 0;
}

/* The stall's commit, as psx_advance_cycles makes it under the gate with no batch pending:
 * answers 1 when devices are due. */
PSX_CYC_ALWAYS_INLINE int psx_cyc_stall_gen_due(u32 s) {
    psx_cycle_count += s;
    return !psx_in_device_service && !(psx_next_service_cycle && psx_cycle_count < psx_next_service_cycle);
}

/* A function's `plain` also holds, in these bits, what its fast stores found of the tests that do
 * not depend on the address: that they were read (PSX_PLAIN_STORES_READ), and for each width
 * whether its bus slot is the bus's own accessor with none of the observers the gate leaves on
 * (psx_ram_store_unobserved_gen). The first fast store after the gate was asked reads them; only
 * a call out can change them, and the function asks the gate again after one, which clears the
 * bits. */
#define PSX_PLAIN_STORES_READ 4u
#define PSX_PLAIN_SW 8u
#define PSX_PLAIN_SH 16u
#define PSX_PLAIN_SB 32u

PSX_CYC_ALWAYS_INLINE u32 psx_gen_stores_read(const CPUState *ctx) {
    if (!psx_ram_store_unobserved_gen()) return PSX_PLAIN_STORES_READ;
    return PSX_PLAIN_STORES_READ | (ctx->write32 == psx_write_word ? PSX_PLAIN_SW : 0u) |
           (ctx->write16 == psx_write_half ? PSX_PLAIN_SH : 0u) | (ctx->write8 == psx_write_byte ? PSX_PLAIN_SB : 0u);
}

/* Whether a store of the width `bit` names needs no test but the address's. */
PSX_CYC_ALWAYS_INLINE int psx_gen_store_slot_plain(const CPUState *ctx, u32 *plain, u32 bit) {
    if (PSX_CYC_LIKELY(*plain & bit)) return 1;
    if (*plain & PSX_PLAIN_STORES_READ) return 0;
    *plain |= psx_gen_stores_read(ctx);
    return (*plain & bit) != 0;
}

/* SW, SH and SB inside a fast version, where the gate holds, with the function's `plain`: the
 * plain stores of psx_store_word and its kin, of whose observers only those the gate leaves are
 * asked. 0 when done, 1 after the store went through the bus slot (the caller asks the gate
 * again). */
PSX_CYC_ALWAYS_INLINE int psx_store_word_gen_p(CPUState *ctx, u32 *plain, u32 addr, u32 value) {
    if (PSX_CYC_LIKELY(psx_gen_store_slot_plain(ctx, plain, PSX_PLAIN_SW) &&
                       psx_ram_store_plain_sized_at(addr, g_psx_ram_mask, 4) && psx_ram_word_store_plain_pc())) {
        psx_ram_store_plain_do(addr, value, 4);
        return 0;
    }
    psx_store_word_slot(ctx, addr, value);
    return 1;
}

/* The halfword (size 2) and byte (size 1) stores. */
PSX_CYC_ALWAYS_INLINE int psx_store_narrow_gen_p(CPUState *ctx, u32 *plain, u32 addr, u32 value, u32 size) {
    if (PSX_CYC_LIKELY(psx_gen_store_slot_plain(ctx, plain, size == 2 ? PSX_PLAIN_SH : PSX_PLAIN_SB) &&
                       psx_ram_store_plain_sized_at(addr, g_psx_ram_mask, size))) {
        psx_ram_store_plain_do(addr, value & (size == 2 ? 0xFFFFu : 0xFFu), size);
        return 0;
    }
    if (size == 2)
        psx_store_half_slot(ctx, addr, value);
    else
        ctx->write8(addr, value);
    return 1;
}

PSX_CYC_ALWAYS_INLINE int psx_store_half_gen_p(CPUState *ctx, u32 *plain, u32 addr, u32 value) {
    return psx_store_narrow_gen_p(ctx, plain, addr, value, 2);
}

PSX_CYC_ALWAYS_INLINE int psx_store_byte_gen_p(CPUState *ctx, u32 *plain, u32 addr, u32 value) {
    return psx_store_narrow_gen_p(ctx, plain, addr, value, 1);
}

/* The LWL / LWR merges of the aligned word w into the old register value rt, by addr & 3. */
PSX_CYC_ALWAYS_INLINE u32 psx_lwl_merge(u32 rt, u32 w, u32 k) {
    return k == 0 ? (w << 24) | (rt & 0x00FFFFFFu) : k == 1 ? (w << 16) | (rt & 0x0000FFFFu)
                                                   : k == 2 ? (w << 8) | (rt & 0x000000FFu) : w;
}

PSX_CYC_ALWAYS_INLINE u32 psx_lwr_merge(u32 rt, u32 w, u32 k) {
    return k == 0 ? w : k == 1 ? (w >> 8) | (rt & 0xFF000000u) : k == 2 ? (w >> 16) | (rt & 0xFFFF0000u)
                                                                : (w >> 24) | (rt & 0xFFFFFF00u);
}

/* What a loop of generated code keeps in locals between its calls out: the RAM mask and, per
 * store width, whether the bus slot is the bus's own accessor and every test of
 * psx_ram_store_plain but the address's passes, and the page (address >> 12) of the last store
 * of that width that found all of them passing, with where it lies in host memory. Only a call
 * out changes any of them (the store notes and executed-code marks included: a plain store
 * leaves them alone), so the loop reads them at its start and again after every call out, and a
 * store to the same page needs no test but the page's. Its plain stores are counted here and
 * added to the store count where the loop writes its registers back. A loop runs only under an
 * open gate and leaves at once where the gate shuts after a call out, so of the observers only
 * those the gate leaves are asked (psx_ram_store_unobserved_gen). */
typedef struct PsxLoopBus {
    u32 mask;
    int word, half, byte;
    u32 wpage, hpage, bpage;   /* see psx_loop_page_holds; ~0: none yet */
    u8 *wbase, *hbase, *bbase; /* where that page lies in host memory */
    u32 stores;                /* plain stores not yet counted */
} PsxLoopBus;

PSX_CYC_ALWAYS_INLINE void psx_loop_bus_read(PsxLoopBus *b, const CPUState *ctx) {
    const int quiet = psx_ram_store_unobserved_gen();
    b->mask = g_psx_ram_mask;
    b->word = quiet && ctx->write32 == psx_write_word;
    b->half = quiet && ctx->write16 == psx_write_half;
    b->byte = quiet && ctx->write8 == psx_write_byte;
    b->wpage = b->hpage = b->bpage = ~0u;
    b->wbase = b->hbase = b->bbase = g_psx_ram;
    b->stores = 0;
}

/* Whether addr lies in the page `page` names and is aligned for a store of `size` bytes. A word
 * or halfword store's page is named by its address (low 12 bits 0), which the store's address
 * cut to its page with the alignment bits kept must equal: one test of both. A byte store, aligned
 * anywhere, names its page by address >> 12. */
PSX_CYC_ALWAYS_INLINE u32 psx_loop_page_of(u32 addr, u32 size) {
    return size == 1 ? addr >> 12 : addr & (0xFFFFF000u | (size - 1u));
}
PSX_CYC_ALWAYS_INLINE int psx_loop_page_holds(u32 page, u32 addr, u32 size) {
    return psx_loop_page_of(addr, size) == page;
}

/* The plain stores of psx_store_word_gen_p and its kin with the loop's copy: 1 when done, 0 when
 * the store must go through the bus slot (an unaligned one too, which that reports). */
PSX_CYC_ALWAYS_INLINE int psx_loop_store(PsxLoopBus *b, int ok, u32 *page, u8 **base, u32 addr, u32 value,
                                          u32 size) {
    if (PSX_CYC_LIKELY(psx_loop_page_holds(*page, addr, size))) {
        // the RAM mask keeps the low 12 bits, so the page's host address and the offset in it
        // give the byte the masked address names
        ++b->stores;
        memcpy(*base + (addr & 0xFFFu & ~(size - 1u)), &value, size);
        return 1;
    }
    if (ok && psx_ram_store_plain_sized_at(addr, b->mask, size)) {
        const u32 off = (addr & 0x1FFFFFFFu) & b->mask & ~(size - 1u);
        *page = psx_loop_page_of(addr, size);
        *base = g_psx_ram + (off & ~0xFFFu);
        ++b->stores;
        memcpy(g_psx_ram + off, &value, size);
        return 1;
    }
    return 0;
}

/* The word store with the store site's PC the loop knows (it writes g_debug_last_store_pc only
 * on its ways out and before its calls out). */
PSX_CYC_ALWAYS_INLINE int psx_loop_store_word_at(PsxLoopBus *b, u32 pc, u32 addr, u32 value) {
    return pc != PSX_KERNEL_EVCB_STORE_PC && psx_loop_store(b, b->word, &b->wpage, &b->wbase, addr, value, 4);
}

PSX_CYC_ALWAYS_INLINE int psx_loop_store_half(PsxLoopBus *b, u32 addr, u32 value) {
    return psx_loop_store(b, b->half, &b->hpage, &b->hbase, addr, value & 0xFFFFu, 2);
}

PSX_CYC_ALWAYS_INLINE int psx_loop_store_byte(PsxLoopBus *b, u32 addr, u32 value) {
    return psx_loop_store(b, b->byte, &b->bpage, &b->bbase, addr, value & 0xFFu, 1);
}

/* A bulk run of a loop's steady passes (generated code) makes a store without the page test
 * where its entry found, for the address the store starts from, what psx_loop_store would: the
 * page the last store of that width found plain, or a plain page; the store stays in that page
 * for every pass the run makes, and nothing but a call out changes what was found. */
PSX_CYC_ALWAYS_INLINE int psx_loop_store_can(const PsxLoopBus *b, int ok, u32 page, u32 addr, u32 size) {
    return psx_loop_page_holds(page, addr, size) || (ok && psx_ram_store_plain_sized_at(addr, b->mask, size));
}
PSX_CYC_ALWAYS_INLINE int psx_loop_store_word_can(const PsxLoopBus *b, u32 addr) {
    return psx_loop_store_can(b, b->word, b->wpage, addr, 4);
}
PSX_CYC_ALWAYS_INLINE int psx_loop_store_half_can(const PsxLoopBus *b, u32 addr) {
    return psx_loop_store_can(b, b->half, b->hpage, addr, 2);
}
PSX_CYC_ALWAYS_INLINE int psx_loop_store_byte_can(const PsxLoopBus *b, u32 addr) {
    return psx_loop_store_can(b, b->byte, b->bpage, addr, 1);
}

/* The store psx_loop_store makes once its page is known plain: the mask keeps the low 12 bits,
 * so the masked address names the byte the page's host address and the offset in it give. */
PSX_CYC_ALWAYS_INLINE void psx_loop_store_bulk(PsxLoopBus *b, u32 addr, u32 value, u32 size) {
    ++b->stores;
    memcpy(g_psx_ram + (addr & b->mask & ~(size - 1u)), &value, size);
}
PSX_CYC_ALWAYS_INLINE void psx_loop_store_word_bulk(PsxLoopBus *b, u32 addr, u32 value) {
    psx_loop_store_bulk(b, addr, value, 4);
}
PSX_CYC_ALWAYS_INLINE void psx_loop_store_half_bulk(PsxLoopBus *b, u32 addr, u32 value) {
    psx_loop_store_bulk(b, addr, value & 0xFFFFu, 2);
}
PSX_CYC_ALWAYS_INLINE void psx_loop_store_byte_bulk(PsxLoopBus *b, u32 addr, u32 value) {
    psx_loop_store_bulk(b, addr, value & 0xFFu, 1);
}

/* At most k, and no more passes than an access that starts at addr and moves by step (not 0)
 * each pass makes before it leaves addr's page. */
PSX_CYC_ALWAYS_INLINE u32 psx_loop_page_passes(u32 k, u32 addr, i32 step) {
    const u32 off = addr & 0xFFFu;
    const u32 n = step > 0 ? (0xFFFu - off) / (u32)step + 1u : off / (0u - (u32)step) + 1u;
    return n < k ? n : k;
}

/* The guest cycle count as a loop's passes see it, without what they hold back in bt: the
 * counter and the batch, which only a call out moves while the loop runs. */
PSX_CYC_ALWAYS_INLINE u64 psx_loop_now(void) { return psx_cycle_count + g_psx_cyc_batch; }

/* What a loop keeps of the interrupt check's quick exits between its calls out: everything
 * psx_check_interrupts_quick reads but the save-state request (set by another thread, read at
 * every pass) changes only through a call out, so the loop works out once which exit its checks
 * take and how many more it may take before the maintenance poll's check; the exits taken are
 * what `left` has come down since it was read or last counted, added to the check's counters on
 * every way out and before every call out. The check that must run in full is then made by the
 * block's exit, on the same count as ever. */
typedef struct PsxLoopCheck {
    u32 left; /* quick exits left; 0: the next check runs in full */
    u32 from; /* left when it was read or last counted */
    int sr;   /* the exit of an interrupt pending but blocked by SR */
} PsxLoopCheck;

/* The quick exits the check may take before the maintenance poll's check. */
PSX_CYC_ALWAYS_INLINE u32 psx_loop_check_left(void) { return 0x3FFFu - (s_fast_maintenance & 0x3FFFu); }

PSX_CYC_ALWAYS_INLINE void psx_loop_check_read(PsxLoopCheck *c, const CPUState *ctx) {
    const u32 sr = ctx->cop0[PSX_COP0_SR];
    c->left = c->from = 0;
    c->sr = (i_stat & i_mask & PSX_IRQ_LINE_MASK) != 0;
    if ((u32)g_psx_guest_time_frozen | in_exception | g_psx_irq_quick_off | (u32)g_idle_skip_enabled) return;
    if (c->sr ? (sr & 0x401u) == 0x401u : (ctx->cop0[PSX_COP0_CAUSE] & sr & 0x300u) != 0) return;
    c->left = c->from = psx_loop_check_left();
}

/* The same at a loop's start, with the function's `plain`: the idle exit's mark in it (see
 * PSX_PLAIN_IDLE_IRQ) already tells all the read would find but the maintenance count. Not after
 * a call out, where `plain` is not yet asked again. */
PSX_CYC_ALWAYS_INLINE void psx_loop_check_read_p(PsxLoopCheck *c, const CPUState *ctx, u32 plain) {
    if (plain & PSX_PLAIN_IDLE_IRQ) {
        c->sr = 0;
        c->left = c->from = psx_loop_check_left();
        return;
    }
    psx_loop_check_read(c, ctx);
}

/* psx_check_interrupts_quick at a loop's back edge, with the save-state request (set by another
 * thread) already read. */
PSX_CYC_ALWAYS_INLINE int psx_loop_check_quick_save(PsxLoopCheck *c, int save) {
    if (save || !c->left) return 0;
    --c->left;
    return 1;
}

/* The common back edge: psx_loop_check_quick_save's exit taken where the loop then goes on with
 * nothing else to ask (a quiet value that holds within the room, which without slicing is
 * always; see psx_quiet_reset). Where it answers 0 it has changed nothing, and *save holds the
 * request it read, for psx_loop_check_quick_save after it. */
PSX_CYC_ALWAYS_INLINE int psx_loop_pass_quick(PsxLoopCheck *c, int *save, u64 quiet) {
    *save = g_psx_savestate_pending.fresh();
    if (*save || !quiet || !c->left) return 0;
    --c->left;
    return 1;
}

/* r / n for r below 2^32: the high half of r times 2^64 / n rounded up, which is exact there (the
 * rounding adds less than r / 2^64 < 1 / n). n is each caller's constant, so the reciprocal folds
 * to one constant and the quotient costs a multiply, where the compiler writes a divide. */
PSX_CYC_ALWAYS_INLINE u32 psx_div_small(u64 r, u32 n) {
#if defined(__SIZEOF_INT128__)
    if (n > 1u && r <= 0xFFFFFFFFu) return (u32)(((unsigned __int128)r * (~0ull / n + 1u)) >> 64);
#endif
    return (u32)(r / n);
}

/* Of k passes of n cycles each from bt (which is at least a pass short of the room), those the
 * room allows. The room is the bound at most loop entries (the quick exits left allow thousands
 * of passes), so the quotient is on the hot path. */
PSX_CYC_ALWAYS_INLINE u32 psx_loop_room_passes(u32 k, u32 bt, u64 room, u32 n) {
    const u64 r = room - bt - 1u; /* the pass that brings bt to within n of the room ends it */
    if (r >= (u64)k * n) return k;
    return psx_div_small(r, n);
}

/* A bulk run of generated code makes its passes on one count: k, the passes the quick exits and
 * the pages allow, cut to those the room allows; psx_loop_bulk_end charges them after. The passes
 * between ask only the branch and the count. The save-state request (set by another thread) is
 * read here alone: standing, it cuts the run to the one pass after which a back edge would have
 * left for it; made during the run, it is taken at the run's end, within the quick exits left
 * before the maintenance poll. */
PSX_CYC_ALWAYS_INLINE u32 psx_loop_bulk_passes(u32 k, u32 bt, u64 room, u32 n) {
    const u32 r = psx_loop_room_passes(k, bt, room, n);
    return g_psx_savestate_pending.fresh() && r > 1u ? 1u : r;
}

/* Steady passes of n cycles each test one count at their back edge: at a back edge with bt and
 * `left` quick exits, the answer is the `left` at or below which a back edge must leave for the
 * full test. Another pass follows where bt + n < room and a quick exit is left; each pass adds n
 * to bt and each quick exit taken takes one from left, so left > the answer holds exactly where
 * both would. A standing save-state request leaves none, as it leaves no quick exit; one made
 * while the passes run is taken where the count runs out, as in a bulk run. */
PSX_CYC_ALWAYS_INLINE u32 psx_loop_left_floor(u32 left, u32 bt, u64 room, u32 n) {
    if ((u64)bt + n >= room || g_psx_savestate_pending.fresh()) return left; // not even the next pass
    return left - psx_loop_room_passes(left, bt, room, n);
}

/* After a bulk run of `passes` passes of n cycles each: all but the last took a quick exit. */
PSX_CYC_ALWAYS_INLINE void psx_loop_bulk_end(PsxLoopCheck *c, u32 *bt, u32 passes, u32 n) {
    *bt += passes * n;
    c->left -= passes - 1u;
}

PSX_CYC_ALWAYS_INLINE void psx_loop_check_count(PsxLoopCheck *c) {
    const u32 k = c->from - c->left;
    if (!k) return;
    c->from = c->left;
    if (c->sr)
        s_irq_path_fast_sr += k;
    else
        s_irq_path_fast_none += k;
    s_irq_path_entry += k;
    s_fast_maintenance += k;
}

/* What a loop counted in its locals, into the counters: on every way out and before every call
 * out. */
PSX_CYC_ALWAYS_INLINE void psx_loop_count(PsxLoopBus *b, PsxLoopCheck *c) {
    g_guest_store_count += b->stores;
    b->stores = 0;
    psx_loop_check_count(c);
}

#if defined(__cplusplus)
static_assert(offsetof(CPUState, pending_delay) == offsetof(CPUState, load_counters) + 36,
              "the load-delay fields lie as psx_ld_tail_is reads them");
#endif

/* [SECTION] Precise slicing -------------------------------------------------------------- */

/* Whether psx_slice_block_impl may slice a block of n instructions starting now; 0 only where it
 * would answer 0 with nothing to show for it: no slice runs or none may start here, or (settings
 * read, no batch at the deadline, nothing deliverable) the remembered next event lies beyond the
 * block and the margin. Its own test flushes the batch first, which below the deadline changes
 * nothing else. */
PSX_CYC_ALWAYS_INLINE int psx_slice_may(const CPUState *ctx, u32 n) {
    if (g_psx_precise_slice & PSX_PRECISE_SLICE_LEADERS) return 1; // every leader is reported
    if (g_precise_mode | in_exception) return 0;
    if (!g_psx_slice_event_valid || g_psx_slice_margin < 0 || g_psx_slice_always) return 1;
    const u64 now = psx_cyc_now();
    if (g_psx_cyc_local_acc || now >= psx_next_service_cycle) return 1;
    const u32 sr = ctx->cop0[PSX_COP0_SR], sw = sr & ctx->cop0[PSX_COP0_CAUSE] & 0x300u;
    if ((sw | (i_stat & i_mask)) && (sr & 1u) && ((sr & 0x400u) | sw)) return 1;
    return g_psx_slice_event_at <= now + n + (u32)g_psx_slice_margin;
}

/* What psx_slice_may reads besides the time changes only through a call out, so generated code
 * works out once, into a local, the cycle count it compares against: psx_slice_may(ctx, n)
 * answers 0 wherever psx_cycle_count + g_psx_cyc_batch + n < the answer (0: never, as when
 * nothing is remembered or an interrupt is deliverable; all ones: whatever the time). Within n
 * cycles of the device deadline the test misses and psx_slice_may itself is asked. The answer
 * is at most the deadline, and a block exit's flush services the devices only once the time
 * has reached it (conservative stepping and replay, which step them sooner, keep the gate shut,
 * and the per-instruction path forgets the answer before its exit), so the flush needs no new
 * answer. */
PSX_CYC_ALWAYS_INLINE u64 psx_slice_quiet(const CPUState *ctx) {
    if (g_psx_precise_slice & PSX_PRECISE_SLICE_LEADERS) return 0;
    if (g_precise_mode | in_exception) return ~(u64)0;
    const u32 sr = ctx->cop0[PSX_COP0_SR], sw = sr & ctx->cop0[PSX_COP0_CAUSE] & 0x300u;
    const int deliverable = ((sw | (i_stat & i_mask)) != 0) & (int)(sr & 1u) & (((sr & 0x400u) | sw) != 0);
    // one test of them all: this runs at every function entry
    if ((g_psx_slice_event_valid == 0) | (g_psx_slice_margin < 0) | (g_psx_slice_always != 0) |
        (g_psx_cyc_local_acc != NULL) | deliverable)
        return 0;
    const u64 m = (u32)g_psx_slice_margin, at = g_psx_slice_event_at;
    const u64 q = at > m ? at - m : 0;
    return q < psx_next_service_cycle ? q : psx_next_service_cycle;
}

/* The time test against a quiet value, with bt cycles more that a loop holds back. */
PSX_CYC_ALWAYS_INLINE int psx_slice_quiet_bt(u64 quiet, u32 bt, u32 n) {
    return psx_cycle_count + g_psx_cyc_batch + bt + n < quiet;
}

/* A loop's room (psx_loop_room) under precise slicing with a quiet value: also below the bt at
 * which the time test above fails for its block of n, so that a pass within the room needs no
 * test of its own; a pass that would reach it leaves for the block's exit and start, which ask. */
PSX_CYC_ALWAYS_INLINE u64 psx_loop_room_q(u64 quiet, u32 n) {
    const u64 room = psx_loop_room();
    if (!g_psx_precise_slice || !quiet) return room;
    const u64 end = psx_cycle_count + g_psx_cyc_batch + n, s = quiet > end ? quiet - end : 0;
    return s < room ? s : room;
}

/* The rest of the block-start test where the quiet value says nothing: psx_slice_may and the
 * slice; a slice request that ran no slice has remembered the event, so the value is worked out
 * again. 1: sliced; 0: not; -1: not, after a request whose test may have flushed the batch
 * (servicing devices). */
PSX_CYC_OUT_OF_LINE int psx_slice_gen_ask(CPUState *ctx, u64 *quiet, u32 pc, u32 n) {
    const int asked = psx_slice_may(ctx, n);
    if (asked && psx_slice_block_impl(ctx, pc, n, 0)) return 1;
    *quiet = psx_slice_quiet(ctx);
    return asked ? -1 : 0;
}

/* The block-start test of generated code with the function's quiet value (0 at its entry and
 * after every call out): 1 when the block ran sliced, ctx->pc holding the next PC. A request
 * that ran no slice may still have flushed the batch and serviced devices, which can move the
 * gate's switches: the function's plain is the gate's answer again, without the idle exit's
 * mark (the pointer stays here, so that the plain stays in a register). */
PSX_CYC_ALWAYS_INLINE int psx_slice_gen(CPUState *ctx, u64 *quiet, u32 *plain, u32 pc, u32 n) {
    if (PSX_CYC_LIKELY(psx_slice_quiet_bt(*quiet, 0, n))) return 0;
    *quiet = psx_slice_quiet(ctx);
    if (PSX_CYC_LIKELY(psx_slice_quiet_bt(*quiet, 0, n))) return 0;
    const int r = psx_slice_gen_ask(ctx, quiet, pc, n);
    if (r > 0) *plain = 0; // a slice ran: the function leaves without the gate's answer from before
    if (r >= 0) return r;
    *plain = psx_gen_plain_again();
    return 0;
}

/* The same at the start of a block whose fast version's exits go on into the next blocks' fast
 * versions without their tests: the quiet value must also cover `cover` cycles (the fast
 * version's most and the longest block after it). 0: it does, or the block need not be sliced
 * and the value now covers; 1: the block ran sliced; 2: neither, and the per-instruction path
 * runs the block, whose exit leaves the next start its own test. */
PSX_CYC_ALWAYS_INLINE int psx_slice_gen_cover(CPUState *ctx, u64 *quiet, u32 *plain, u32 pc, u32 n, u32 cover) {
    if (PSX_CYC_LIKELY(psx_slice_quiet_bt(*quiet, 0, cover))) return 0;
    if (psx_slice_gen(ctx, quiet, plain, pc, n)) return 1;
    return psx_slice_quiet_bt(*quiet, 0, cover) ? 0 : 2;
}

#endif
