// The dirty-RAM dispatcher: runs guest code that the BIOS table does not cover. Game code whose
// RAM still equals its generation image runs as the generated function; the exception sentinel is
// answered here; other RAM code is interpreted one instruction at a time until control reaches
// code that can run natively again, the caller's return address, a boundary or the instruction
// guard, with interrupt polls on entry, on every transfer and at least every 4,096 instructions.
// Calls made by interpreted code are routed to native code here as well. While an interpret-only
// span is active, its PCs are always interpreted and every transfer returns to the span runner.
// Escapes longjmp through this unit: plain data only.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "core/code_change.h"
#include "core/cyc_inline.h"
#include "core/cycles.h"
#include "core/dirty_ram.h"
#include "core/dispatch.h"
#include "core/exceptions.h"
#include "core/interpreter.h"
#include "interp_run.h"
#include "core/memory.h"
#include "core/bios.h"
#include "core/interrupts.h"
#include "core/scheduler.h"
#include "core/traps.h"
#include "core/vsync_query.h"
#include "irq_entry_internal.h"
#include "native_road_internal.h"
#include "core/lockstep.h"
#include "debug.h"
#include "mods.h"
#include "overlays.h"
#include "platform.h"

int g_dirty_interp_active;
int g_exec_phase;
int g_mixed_depth;
u64 g_dirty_ram_insns_run;
u64 g_dirty_pump_max_gap_insns;
u64 g_dirty_pump_tail_gap; // the least of the above and 4095: a longer gap has the tail work
u64 g_dirty_pump_count;
u32 g_dirty_safe_resume_pc;
u32 g_dirty_interp_chain_target;
u64 g_sentinel_reach_dirty;
u64 g_sentinel_reach_traps;
u32 g_sentinel_reach_async;
u64 g_async_rfe_fire_count;
u64 g_pczero_count;

// The first dispatch that left no next PC.
struct PsxPcZeroLatch {
    u32 latched; // 1 once filled
    u32 pc, r31, in_exception, async_rfe_resume_pc, safe_resume_pc;
};
PsxPcZeroLatch g_pczero_latched;

u64 s_last_dirty_irq_pump_insns; // shared with precise slicing
static int s_interp_entry_poll;
int s_recursion_limit; // 0 until read
static int s_recursion_tripped;
static int s_entry_poll_on = -1; // -1 until read
// The interpret-only span as physical [lo, hi); both 0 when none is active.
u32 s_span_lo, s_span_hi;
u64 g_dirty_window_dispatches;
u64 g_dirty_ram_blocks_run;
u64 g_dirty_ram_native_handoffs;
u64 g_dirty_ram_guard_yields;
u64 g_dirty_ram_unsupported_midblock;
int g_nl_exit_code;

// The last instruction that ended interpretation early.
struct PsxLastUnsupported {
    u32 entry_pc, r31, r29;
    u64 insns;
    u32 pc, insn;
    const char *reason;
};
PsxLastUnsupported g_dirty_last_unsupported;

static const u32 k_guard_insns = 1000000;

PsxDirtyPcRecord g_dirty_ram_pc_table[PSX_DIRTY_PC_TABLE_SIZE];
PsxSiteRecord g_site_dd954 = {{}, 0, 0, 0xFFFFFFFFu, 0};
PsxSiteRecord g_site_dd264 = {{}, 0, 0, 0xFFFFFFFFu, 0};
PsxSiteRecord g_site_interp = {{}, 0, 0, 0xFFFFFFFFu, 0};
PsxDirtyInsnLogRecord g_dirty_ram_insn_log;

// The two game entries whose dispatches are counted.
static constexpr u32 k_site_dd264 = 0x80046264u, k_site_dd954 = 0x8001A954u;

// One more dispatch of a watched PC in the current video frame; a new frame closes the count.
static void site_count(PsxSiteRecord &s) {
    const u32 f = s_frame_count;
    if (f == s.cur_frame) {
        s.count++;
        return;
    }
    if (s.cur_frame != 0xFFFFFFFFu) {
        auto &e = s.ring[s.seq & 31];
        e.frame = s.cur_frame;
        e.count = s.count;
        e.cycle = psx_get_cycle_count();
        s.seq++;
        if (s.count > s.max) s.max = s.count;
    }
    s.cur_frame = f;
    s.count = 1;
}

// The entry's record: linear probing from a multiplicative hash; null once 128 slots are taken.
static PsxDirtyPcRecord *pc_record(u32 phys) {
    const u32 h = phys * 227761u;
    for (u32 i = 0; i < 128; ++i) {
        PsxDirtyPcRecord &r = g_dirty_ram_pc_table[(h + i) & (PSX_DIRTY_PC_TABLE_SIZE - 1)];
        if (r.pc == phys) return &r;
        if (r.pc == 0) {
            r.pc = phys;
            return &r;
        }
    }
    return nullptr;
}

static void mark_entry(u32 pc, u32 masked) {
    if (masked >= PSX_RAM_MAX) return;
    const u32 word = masked >> 7, bit = 1u << ((masked >> 2) & 31);
    g_dirty_ram_dispatch_pc_bitmap[word] |= bit;
    g_dirty_ram_dispatch_page_bitmap[masked >> 17] |= 1u << ((masked >> 12) & 31);
    const u32 seg = pc & 0xE0000000u;
    const int plane = seg == 0 ? 0 : seg == 0x80000000u ? 1 : seg == 0xA0000000u ? 2 : -1;
    if (plane >= 0) g_dirty_ram_dispatch_seg_bitmap[plane * 65536 + word] |= bit;
}

// What one dispatch carries to its exits: the saved flags, its per-PC record and instruction
// count, and a shard false-positive log still to be written.
struct DispatchFrame {
    int saved_active, saved_phase;
    PsxDirtyPcRecord *rec;
    u32 n;
    bool fp_pending;
    PsxOverlayRegsSnap fp_snap;
};


static int recursion_limit(void) {
    if (s_recursion_limit == 0) {
        const char *v = std::getenv("PSX_RECURSION_LIMIT");
        int n = (v && *v) ? std::atoi(v) : 256;
        s_recursion_limit = n < 32 ? 32 : n;
    }
    return s_recursion_limit;
}

// The interrupt poll at an interpreter boundary, skipped when this cycle was already checked.
__attribute__((noinline)) static void pump_check(CPUState *ctx, u32 p, u32 site) {
    const u32 saved_pc = g_dirty_safe_resume_pc, saved_site = g_cosim_dirty_pump_site;
    g_dirty_safe_resume_pc = p;
    g_cosim_dirty_pump_site = site;
    psx_check_interrupts(ctx);
    g_dirty_safe_resume_pc = saved_pc;
    g_cosim_dirty_pump_site = saved_site;
}

// true when it answered without the check's call.
__attribute__((always_inline)) static inline bool pump_quick(CPUState *ctx, u32 p, u32 site) {
    s_last_dirty_irq_pump_insns = g_dirty_ram_insns_run;
    if (psx_irq_checked_at_now(p)) return true;
    // The check's quick exits without its call; a batch that stays short of the deadline may
    // stay pending, as everything that reads time sees it.
    if (!g_psx_guest_time_frozen && psx_cyc_exit_flush_idle() && psx_check_interrupts_quick(ctx)) return true;
    pump_check(ctx, p, site);
    return false;
}

__attribute__((always_inline)) static inline void pump(CPUState *ctx, u32 p, u32 site) { (void)pump_quick(ctx, p, site); }

// The guard and tail polls: always run, and a lost PC goes back to p.
static void pump_clearing(CPUState *ctx, u32 p, u32 site) {
    s_last_dirty_irq_pump_insns = g_dirty_ram_insns_run;
    const u32 saved_site = g_cosim_dirty_pump_site;
    g_dirty_safe_resume_pc = p;
    g_cosim_dirty_pump_site = site;
    psx_check_interrupts(ctx);
    if (ctx->pc == 0 && p != 0) {
        ctx->pc = p;
        g_async_rfe_fire_count++;
    }
    g_cosim_dirty_pump_site = saved_site;
    g_dirty_safe_resume_pc = 0;
}

static int entry_poll_due(CPUState *ctx) {
    if (s_entry_poll_on < 0) {
        const char *v = std::getenv("PSX_DIRTY_ENTRY_POLL");
        s_entry_poll_on = !(v && v[0] == '0');
    }
    if (!s_entry_poll_on) return 0;
    if ((i_stat & i_mask) != 0 && !psx_get_in_exception() && (ctx->cop0[PSX_COP0_SR] & 0x401u) == 0x401u) return 1;
    return (++s_interp_entry_poll & 63) == 0;
}

extern "C" {

int dirty_ram_interp_is_active(void) { return g_dirty_interp_active; }

// Appends to buf at *at, never past size - 1.
__attribute__((format(printf, 4, 5))) static void append(char *buf, int size, int *at, const char *fmt, ...) {
    if (*at >= size - 1) return;
    va_list ap;
    va_start(ap, fmt);
    const int w = std::vsnprintf(buf + *at, static_cast<size_t>(size - *at), fmt, ap);
    va_end(ap);
    *at = w < 0 ? *at : (*at + w > size - 1 ? size - 1 : *at + w);
}

static int site_json(char *buf, int size, int at, const char *name, const PsxSiteRecord &r) {
    append(buf, size, &at, "  \"%s\": {\"max_per_frame\":%u,\"cur_frame\":%u,\"cur_count\":%u,\"history\":[", name,
           r.max, r.cur_frame, r.count);
    if (r.seq != 0 && at < size - 96) {
        const u64 n = r.seq < 32 ? r.seq : 32;
        for (u64 i = 0; i < n && at < size - 96; ++i) {
            const auto &e = r.ring[(r.seq - n + i) & 31];
            append(buf, size, &at, "%s{\"f\":%u,\"n\":%u,\"cyc\":%llu}", i ? "," : "", e.frame, e.count,
                   static_cast<unsigned long long>(e.cycle));
        }
    }
    append(buf, size, &at, "]},\n");
    return at;
}

int dirty_ram_re954_json(char *buf, int size) {
    if (!buf || size <= 0) return 0;
    buf[0] = '\0';
    int at = site_json(buf, size, 0, "reentry_interp_8001A954", g_site_interp);
    at = site_json(buf, size, at, "dispatch_8001A954", g_site_dd954);
    return site_json(buf, size, at, "dispatch_80046264", g_site_dd264);
}

void dirty_ram_log_marker(u32 pc, u32 target, u8 kind) {
    if (g_insn_log_frozen) return;
    const u64 seq = g_dirty_ram_insn_log.seq + 1;
    g_dirty_ram_insn_log = PsxDirtyInsnLogRecord{};
    g_dirty_ram_insn_log.seq = seq;
    g_dirty_ram_insn_log.pc = pc;
    g_dirty_ram_insn_log.target = target;
    g_dirty_ram_insn_log.frame = s_frame_count;
    g_dirty_ram_insn_log.kind = static_cast<u8>(kind - 56);
}

void dirty_ram_span_get(u32 *lo, u32 *hi) {
    if (lo) *lo = s_span_lo;
    if (hi) *hi = s_span_hi;
}

void dirty_ram_span_set(u32 lo, u32 hi) {
    s_span_lo = lo;
    s_span_hi = hi;
    // the dispatch loop's vetted roads were taken outside the span before: they are asked again
    for (NativeMemo &m : s_native_memo) m.vetted = nullptr;
}

int psx_exec_phase(void) { return g_exec_phase; }

void dirty_ram_irq_ambient_resync_after_restore(void) {
    s_last_dirty_irq_pump_insns = g_dirty_ram_insns_run;
    s_interp_entry_poll = 0;
}

// Every return with 1 passes here: latch the first lost PC and keep interrupts flowing when many
// instructions ran without a poll.
__attribute__((always_inline)) static inline int tail_flags(CPUState *ctx, u32 pc, int saved_active,
                                                            int saved_phase) {
    if (__builtin_expect(ctx->pc == 0, 0)) {
        g_pczero_count++;
        if (!g_pczero_latched.latched)
            g_pczero_latched = {1, pc, ctx->gpr[31], static_cast<u32>(psx_get_in_exception() != 0),
                                g_async_rfe_resume_pc, g_dirty_safe_resume_pc};
    }
    const u64 gap = g_dirty_ram_insns_run - s_last_dirty_irq_pump_insns;
    if (gap > g_dirty_pump_max_gap_insns) {
        g_dirty_pump_max_gap_insns = gap;
        g_dirty_pump_tail_gap = gap < 4095 ? gap : 4095;
    }
    if (__builtin_expect(gap >= 4096, 0)) {
        g_dirty_pump_count++;
        pump_clearing(ctx, ctx->pc, 6);
    }
    g_dirty_interp_active = saved_active;
    g_exec_phase = saved_phase;
    return 1;
}

static int tail(CPUState *ctx, u32 pc, const DispatchFrame &f) {
    return tail_flags(ctx, pc, f.saved_active, f.saved_phase);
}

static int decline(const DispatchFrame &f) {
    g_dirty_interp_active = f.saved_active;
    g_exec_phase = f.saved_phase;
    return 0;
}

// The end of an interpreted run: the pending load lands in the context before anything else runs.
static int leave(CPUState *ctx, u32 pc, const DispatchFrame &f) {
    if (f.rec) f.rec->insns += f.n + 1;
    dirty_ram_ld_delay_flush(ctx->gpr);
    if (f.fp_pending) overlay_fp_log(pc, &f.fp_snap, ctx, 0);
    return tail(ctx, pc, f);
}

void psx_dispatch_game_enter(CPUState *ctx, u32 pc, u32 resume_pc, PsxGameBody body) { game_enter(ctx, pc, resume_pc, body); }

static int dispatch_rest(CPUState *ctx, u32 pc, u32 return_pc, int saved_active, int saved_phase);

NativeMemo s_native_memo[256];

static inline bool native_route(u32 pc, u32 *resume_pc, PsxGameBody *body) {
    const u32 *key = g_dirty_ram_native_key;
    if (const NativeMemo *hit = native_memo_hit(pc)) {
        *resume_pc = hit->resume_pc;
        *body = hit->body;
        return true;
    }
    NativeMemo &m = s_native_memo[(pc >> 2) & 255u];
    const u32 *ranges = nullptr;
    u32 range_count = 0;
    const int r = g_psx_game_native_route(pc, resume_pc, body, &ranges, &range_count);
    // The watched sites are never remembered, so the remembered road need not test for them. The
    // route reads the key's windows (and may move them) before it answers.
    if (r != 0 && pc != k_site_dd264 && pc != k_site_dd954) {
        // an answer of 1 over one range compared that range: the hit compares the same bytes
        const u8 *live = nullptr, *ref = nullptr;
        const u32 cmp_len =
            r == 1 && range_count == 1 && dirty_ram_text_range_bytes(ranges[0], ranges[1], &live, &ref) ? ranges[1] : 0;
        m = {*body, pc, key[0], *resume_pc, range_count, r == 2 ? nullptr : ranges, nullptr, live, ref, cmp_len,
             psx_game_address_in_text(pc) != 0};
    }
    return r != 0;
}

void dirty_ram_recursion_check(void) {
    if (g_psx_dispatch_depth > recursion_limit() && !s_recursion_tripped) {
        s_recursion_tripped = 1;
        psx_fatal_halt("dispatch recursion guard tripped — runaway self-call (see dispatch_depth + "
                       "dirty_block cycle for the recursing PC)");
    }
}

int dirty_ram_native_tail(CPUState *ctx, u32 pc, int saved_active, int saved_phase) {
    return tail_flags(ctx, pc, saved_active, saved_phase);
}

int dirty_ram_dispatch_remembered(CPUState *ctx, u32 pc) { return dirty_ram_remembered_road(ctx, pc, pc & 0x1FFFFFFFu); }

// Native game code is most of what reaches here: its road keeps to a small frame, and everything
// else continues in dispatch_rest with the same flags.
int dirty_ram_dispatch(CPUState *ctx, u32 pc, u32 return_pc) {
    recursion_guard();
    // the pages generated code may jump inside its functions over, after the key moved
    if (g_code_as_generated_key != g_dirty_ram_native_key[0]) dirty_ram_code_as_generated_refresh();
    fntrace_maybe_mark_game_started(ctx, pc);
    if (pc == k_site_dd264) site_count(g_site_dd264);
    else if (pc == k_site_dd954) site_count(g_site_dd954);

    const int saved_active = g_dirty_interp_active, saved_phase = g_exec_phase;
    g_dirty_interp_active = 1;
    g_exec_phase = 1;

    // Inside an interpret-only span everything is interpreted, even where generated code exists.
    const u32 phys = pc & 0x1FFFFFFFu;
    if (pc != PSX_EXCEPTION_SENTINEL && !in_span(phys)) {
        u32 resume_pc;
        PsxGameBody body;
        if (g_psx_game_native_route) {
            // The route answered for this PC just now and nothing since can change its code.
            if (native_route(pc, &resume_pc, &body))
                return native_entry(ctx, pc, resume_pc, body, saved_active, saved_phase);
        } else if (psx_game_text_native_ok(pc)) {
            g_mixed_depth++;
            ls_func_enter_native(pc);
            g_exec_phase = 3;
            const int r = psx_dispatch_game_compiled(ctx, pc);
            g_exec_phase = 1;
            ls_func_exit_native(pc, ctx, r);
            g_mixed_depth--;
            if (r == 1) return tail_flags(ctx, pc, saved_active, saved_phase);
        }
    }
    return dispatch_rest(ctx, pc, return_pc, saved_active, saved_phase);
}

PsxDirtyPageMemo g_dirty_follow_page_memo{~0u, 0, 0, 0, 0};

__attribute__((always_inline)) static inline bool follow_page_dirty(u32 tm) {
    if (psx_follow_page_memo_hit(tm)) return true;
    if (!dirty_ram_is_dirty(tm)) return false;
    g_dirty_follow_page_memo = {tm >> 12, g_dirty_ram_native_key[0], g_overlay_region_floor, g_text_image_lo,
                                g_psx_ram_size};
    return true;
}

// The rest of a transfer to t in a dirty page, answered as follow_transfer answers: the overlay
// loader (candidate: it wants t), the hand-off to generated code, the mods' entry hooks and the
// debug poll.
__attribute__((always_inline)) static inline int follow_target(CPUState *ctx, const PsxFollowEnv &e, u32 k, u32 t,
                                                               bool candidate, int quiet) {
    if (candidate) {
        if (overlay_loader_dispatch(ctx, t)) {
            g_dirty_ram_native_handoffs++;
            return 0;
        }
        quiet = 1;
    }
    if (e.may_handoff) {
        if (interp_enter_compiled(ctx, t)) {
            g_dirty_ram_native_handoffs++;
            return 0;
        }
        quiet = 1;
    }
    if (g_psx_mod_function_entry_hooks) {
        if (psx_mod_function_entry(ctx, t)) return 0;
        quiet = 1;
    }
    if ((k & 0xFFFu) == 0) {
        debug_server_poll();
        debug_server_wait_if_paused();
        quiet = 1;
    }
    return quiet;
}

// After a transfer (counted) to ctx->pc, k instructions into the dispatch: non-zero =
// interpretation goes on at ctx->pc, 0 = the dispatch ends. 2 = it goes on and nothing was
// called that could change machine state (the interrupt check's quick exits and the page
// queries only). overlay: everything before the overlay loader's dispatch was done, quietly, and
// the loader wants the target.
__attribute__((always_inline)) static inline int follow_transfer(CPUState *ctx, const PsxFollowEnv &e, u32 k,
                                                                 bool overlay = false) {
    if (overlay) return follow_target(ctx, e, k, ctx->pc, true, 2);
    int quiet = 2;
    if (g_psx_call_bail) return 0;
    if (g_rfe_escape_pending) {
        psx_rfe_escape_check(ctx);
        quiet = 1;
    }
    const u32 t = ctx->pc;
    if (t == 0) return 0;
    if (!pump_quick(ctx, t, 1)) quiet = 1;
    if (g_psx_call_bail) return 0;
    if (ctx->pc == 0) {
        ctx->pc = t;
        g_async_rfe_fire_count++;
    }
    if (((ctx->pc ^ t) & 0x1FFFFFFFu) != 0) return 0;
    ctx->pc = t;
    if (t == e.return_pc || e.stop_after_transfer) return 0;
    const u32 tp = t & 0x1FFFFFFFu, tm = tp < 0x800000u ? tp & g_psx_ram_mask : tp;
    if (tm < 0x10000 || !follow_page_dirty(tm)) return 0;
    return follow_target(ctx, e, k, t, overlay_loader_is_candidate(tp), quiet);
}

// The same for a run that goes on across transfers.
static int run_follow(CPUState *ctx, const PsxFollowEnv *e, u32 ran, int overlay) {
    return follow_transfer(ctx, *e, e->n + ran + 1u, overlay != 0);
}

// Everything but a native game entry: the sentinel, overlays and the interpreter.
__attribute__((noinline)) static int dispatch_rest(CPUState *ctx, u32 pc, u32 return_pc, int saved_active,
                                                   int saved_phase) {
    DispatchFrame f;
    f.saved_active = saved_active;
    f.saved_phase = saved_phase;
    f.rec = nullptr;
    f.n = 0;
    f.fp_pending = false;

    const u32 phys = pc & 0x1FFFFFFFu;
    const u32 masked = phys < 0x800000u ? phys & g_psx_ram_mask : phys;

    if (pc == PSX_EXCEPTION_SENTINEL) {
        g_sentinel_reach_dirty++;
        const int in_exc = psx_get_in_exception() != 0;
        if (!in_exc) g_sentinel_reach_traps++;
        g_sentinel_reach_async = g_async_rfe_resume_pc;
        ctx->pc = 0;
        if (in_exc) psx_exception_longjmp();
        if (g_async_rfe_resume_pc != 0) {
            g_async_rfe_fire_count++;
            ctx->pc = g_async_rfe_resume_pc;
        }
        return tail(ctx, pc, f);
    }

    const bool outside_span = !in_span(phys);
    bool in_text = false, code_flag = true;
    if (outside_span) {
        in_text = psx_game_address_in_text(pc) != 0;
        if (in_text) psx_segment_miss_note(pc, psx_game_is_function_entry, ctx->gpr[31], ctx->gpr[29], s_frame_count);
        if (overlay_fp_enabled()) {
            if ((phys < 0x10000 || phys >= g_overlay_region_floor || dirty_ram_is_dirty(phys)) &&
                overlay_loader_is_candidate(phys)) {
                overlay_regs_snap(ctx, &f.fp_snap);
                if (g_insn_freeze_addr != 0 && g_insn_freeze_addr == phys && ++g_insn_freeze_hits >= g_insn_freeze_nth)
                    g_insn_log_frozen = 1;
                if (overlay_loader_dispatch(ctx, pc)) {
                    overlay_fp_log(pc, &f.fp_snap, ctx, 1);
                    return tail(ctx, pc, f);
                }
                f.fp_pending = true;
            }
        } else if (overlay_loader_dispatch(ctx, pc)) {
            return tail(ctx, pc, f);
        }
        code_flag = in_text;
    }

    if (!code_flag && !dirty_ram_is_dirty(phys)) {
        // Clean RAM outside the text and below the overlays is run only if it looks like code.
        if (masked >= g_psx_ram_size) return decline(f);
        const bool window = (masked >= 0x10000 && masked < g_text_image_lo) || masked >= g_overlay_region_floor;
        if (!window || !dirty_ram_word_looks_decodable(fetch_word(masked)))
            return decline(f);
        dirty_ram_mark_executable_range(masked, 4);
    }

    if (outside_span && (phys < 0x10000 || phys >= g_overlay_region_floor || dirty_ram_is_dirty(phys)))
        g_dirty_window_dispatches++;
    g_unsupported_seen = 0;
    // a span runner decides about every transfer itself
    const bool stop_after_transfer = !outside_span || masked < 0x10000;
    if (outside_span) {
        if (g_psx_mod_function_entry_hooks && psx_mod_function_entry(ctx, pc)) return tail(ctx, pc, f);
        f.rec = pc_record(phys);
        if (f.rec) f.rec->entries++;
        mark_entry(pc, masked);
        if (f.rec && pc != g_dirty_interp_chain_target) {
            f.rec->fresh++;
            f.rec->resident_crc = psx_overlay_resident_crc_at(phys, &f.rec->crc_flag);
            f.rec->r31 = ctx->gpr[31];
        }
    }
    g_dirty_interp_chain_target = 0;
    bool page_dirty = dirty_ram_is_dirty(phys) != 0;

    if (entry_poll_due(ctx)) {
        ctx->pc = pc;
        s_last_dirty_irq_pump_insns = g_dirty_ram_insns_run;
        psx_check_interrupts_at(ctx, pc);
        if (ctx->pc == 0) ctx->pc = pc;
        if (((ctx->pc ^ pc) & 0x1FFFFFFFu) != 0) {
            g_dirty_ram_blocks_run++;
            g_dirty_interp_chain_target = ctx->pc;
            return leave(ctx, pc, f);
        }
    }

    // Forced interpretation refuses every native entry: no need to ask at each step.
    const bool may_handoff = outside_span && in_text && !dirty_ram_force_interp_active();
    PsxFollowEnv fe{return_pc, 0, stop_after_transfer, may_handoff};
    u32 &n = f.n; // instructions run, as the exits count them
    u32 h = pc, cur_page = phys >> 12;
    for (;;) {
        // Inside a dirty page past the kernel area nothing is asked between straight-line
        // instructions, and transfers are followed where the loop below would go on: they run in
        // one call, up to a page's end; the instruction that ends the run comes back here,
        // executed or not.
        PsxPlainRun run{h, 0, 0, 0, 0, 0};
        if (!may_handoff && page_dirty && cur_page >= 0x10u) {
            fe.n = n;
            u32 stopped = 0;
            run = interp_run_follow(ctx, h, return_pc, k_guard_insns - 1u - n, run_follow, &fe, &stopped);
            n += run.ran;
            h = run.pc;
            if (stopped) break;
            cur_page = (h & 0x1FFFFFFFu) >> 12;
        }
        if (!run.executed) {
            run.word = fetch_word(h);
            run.next = h + 4;
            run.r = exec_one_fetched(ctx, h, run.word, &run.next);
        }
        const u32 w = run.word, next = run.next;
        const int r = run.r;
        if (g_unsupported_seen) {
            if (n == 0) return decline(f);
            g_dirty_ram_unsupported_midblock++;
            g_dirty_last_unsupported = {pc,    ctx->gpr[31],       ctx->gpr[29],        n,
                                        g_unsupported_pc, g_unsupported_insn, g_unsupported_reason};
            ctx->pc = 0;
            break;
        }
        g_dirty_ram_insns_run++;
        if ((w & 0xFFE0F000u) == 0x40806000u && r == 0) {
            const u32 sr = ctx->cop0[PSX_COP0_SR];
            if ((sr & ctx->cop0[PSX_COP0_CAUSE] & 0x300u) && (sr & 1u)) {
                const u32 resume = next ? next : h + 4, saved = g_dirty_safe_resume_pc;
                ctx->pc = resume;
                g_dirty_safe_resume_pc = resume;
                dirty_ram_ld_delay_flush(ctx->gpr);
                psx_check_interrupts(ctx);
                g_dirty_safe_resume_pc = saved;
                if (ctx->pc != resume && ctx->pc != 0) break;
            }
        }
        const u32 k = n + 1;
        if (r == 0) {
            h = next;
            if (may_handoff && psx_game_text_native_ok_full(h) && interp_enter_compiled(ctx, h)) {
                g_dirty_ram_native_handoffs++;
                break;
            }
            if (return_pc != 0 && h == return_pc) {
                ctx->pc = return_pc;
                pump(ctx, return_pc, 2);
                if (g_psx_call_bail) break;
                if (ctx->pc == 0) {
                    ctx->pc = return_pc;
                    g_async_rfe_fire_count++;
                }
                if (((ctx->pc ^ return_pc) & 0x1FFFFFFFu) == 0) ctx->pc = return_pc;
                break;
            }
            const u32 hp = h & 0x1FFFFFFFu;
            // The end of a kernel patch range: the verified kernel body takes over again.
            if (hp < 0x10000 && !dirty_ram_ld_delay_pending() && psx_kernel_patch_range_ends_at(hp) &&
                psx_kernel_bless_dispatchable(hp)) {
                ctx->pc = h;
                g_dirty_ram_native_handoffs++;
                break;
            }
            if (page_dirty && (hp >> 12) == cur_page) {
            } else if (dirty_ram_is_dirty(hp)) {
                page_dirty = true;
            } else if (psx_game_address_in_text(h) && !psx_game_text_native_ok(h)) {
                page_dirty = false;
            } else {
                ctx->pc = h;
                const int pr = dirty_ram_pump_boundary(ctx, h, 3);
                g_dirty_ram_blocks_run++;
                g_dirty_interp_chain_target = pr == 0 ? h : ctx->pc;
                return leave(ctx, pc, f);
            }
            cur_page = hp >> 12;
        } else {
            if (!follow_transfer(ctx, fe, k)) break;
            h = ctx->pc;
            cur_page = (h & 0x1FFFFFFFu) >> 12;
            page_dirty = true;
        }
        if (k >= k_guard_insns) {
            g_dirty_last_unsupported = {pc, ctx->gpr[31], ctx->gpr[29], k, h, fetch_word(h), "instruction guard"};
            g_dirty_ram_guard_yields++;
            g_dirty_ram_blocks_run++;
            n = k - 1; // the record gains the guard's 1,000,000 instructions
            ctx->pc = h;
            g_dirty_interp_chain_target = h;
            if (g_dirty_ram_insns_run - s_last_dirty_irq_pump_insns >= 4096) {
                dirty_ram_ld_delay_flush(ctx->gpr);
                pump_clearing(ctx, h, 4);
            }
            return leave(ctx, pc, f);
        }
        n = k;
    }
    g_dirty_ram_blocks_run++;
    g_dirty_interp_chain_target = ctx->pc;
    return leave(ctx, pc, f);
}

// [SECTION] Calls from interpreted code ------------------------------------------------------

// Interpreted and native frames nest on one host stack; past the watermark a call is bailed
// instead, and the dispatcher retries it from the top of the stack.
static int psx_mixed_owner_enabled(void) {
    static int v = -1; // PSX_MIXED_OWNER, -1 until read
    if (v < 0) {
        const char *e = std::getenv("PSX_MIXED_OWNER");
        v = !(e && e[0] == '0');
    }
    return v;
}

static u64 psx_mixed_stack_watermark(void) {
    static u64 v; // bytes, 0 until read
    if (v == 0) {
        const char *e = std::getenv("PSX_MIXED_STACK_KB");
        long kb = (e && *e) ? std::strtol(e, nullptr, 10) : 700;
        if (kb < 65) kb = 64;
        v = static_cast<u64>(kb) * 1024u;
    }
    return v;
}

int interp_enter_compiled(CPUState *ctx, u32 target) {
    if (target == k_site_dd954) site_count(g_site_interp);
    // forced interpretation allows no native entry from 0x10000 up, which the record's answer
    // would only find after its lookup and range test
    if ((target & 0x1FFFFFFFu) >= 0x10000u && dirty_ram_force_interp_active()) return 0;
    if (!psx_game_text_native_ok(target)) return 0;
    if (psx_mixed_owner_enabled()) {
        uintptr_t base = 0, pos = 0;
        if (psx_host_stack_query(&base, &pos) && base > pos && base - pos > psx_mixed_stack_watermark()) {
            ctx->pc = target;
            g_psx_call_bail = 1;
            return 1;
        }
    }
    g_mixed_depth++;
    ls_func_enter(target, 1);
    const int saved = g_exec_phase;
    g_exec_phase = 3;
    const int r = psx_dispatch_game_compiled(ctx, target);
    g_exec_phase = saved;
    ls_func_exit(target, ctx, r);
    g_mixed_depth--;
    return r;
}

int psx_call_contract(CPUState *ctx, u32 return_pc, u32 sp_at_call) {
    if (g_psx_call_bail) {
        if (ctx->pc == return_pc && ctx->gpr[29] == sp_at_call) {
            g_psx_bail_resolved++;
            g_psx_call_bail = 0;
            ctx->pc = 0;
            return 0;
        }
        return 1;
    }
    if (ctx->gpr[31] == return_pc && ctx->gpr[29] == sp_at_call) return 0;
    g_psx_call_bail = 1;
    g_psx_bail_first++;
    psx_bail_record(return_pc, sp_at_call, ctx->gpr[31], ctx->gpr[29]);
    ctx->pc = ctx->gpr[31];
    return 1;
}

// The pump at a return address; 0 when it was clean, 1 when ctx->pc holds a new PC or a bail.
static int return_pump(CPUState *ctx, u32 pc) {
    ctx->pc = pc;
    pump(ctx, pc, 5);
    if (g_psx_call_bail) return 1;
    if (ctx->pc == 0) {
        ctx->pc = pc;
        g_async_rfe_fire_count++;
    }
    return ((ctx->pc ^ pc) & 0x1FFFFFFFu) != 0;
}

int dirty_ram_finish_call_return(CPUState *ctx, u32 return_pc, u32 *next_pc_out) {
    const u32 entry_pc = ctx->pc;
    if (return_pump(ctx, return_pc)) return 1;
    ctx->pc = entry_pc;
    *next_pc_out = return_pc;
    return 0;
}

int dispatch_nonlocal_call(CPUState *ctx, u32 target, u32 return_pc, u32 *next_pc_out) {
    ctx->pc = 0;
    const int saved = g_exec_phase;
    g_exec_phase = 3;
    psx_dispatch_call(ctx, target, return_pc);
    g_exec_phase = saved;
    if (g_psx_call_bail) {
        g_nl_exit_code = 11;
        return 1;
    }
    if (ctx->pc != 0) {
        g_nl_exit_code = 12;
        return 1;
    }
    g_nl_exit_code = 13;
    if (return_pump(ctx, return_pc)) return 1;
    ctx->pc = 0;
    *next_pc_out = return_pc;
    return 0;
}

int dirty_ram_pump_boundary(CPUState *ctx, u32 pc, u32 site) {
    pump(ctx, pc, site);
    if (g_psx_call_bail) return 1;
    if (ctx->pc == 0) {
        ctx->pc = pc;
        g_async_rfe_fire_count++;
    }
    if (((ctx->pc ^ pc) & 0x1FFFFFFFu) != 0) return 1;
    ctx->pc = pc;
    return 0;
}

int is_local_dirty_target(u32 target) {
    u32 p = target & 0x1FFFFFFFu;
    if (p < 0x800000u) p &= g_psx_ram_mask;
    return p >= 0x10000 && p < g_psx_ram_size && dirty_ram_is_dirty(p);
}

int dirty_ram_word_looks_decodable(u32 w) {
    if (w == 0xFFFFFFFFu || w == 0xFFFFFFFDu) return 0;
    const u32 op = w >> 26;
    if (op == 0) {
        const u32 f = w & 63;
        return f == 0x00 || (f >= 0x02 && f <= 0x04) || (f >= 0x06 && f <= 0x09) || f == 0x0C || f == 0x0D ||
               (f >= 0x10 && f <= 0x13) || (f >= 0x18 && f <= 0x1B) || (f >= 0x20 && f <= 0x27) || f == 0x2A ||
               f == 0x2B;
    }
    if (op == 1) {
        const u32 rt = (w >> 16) & 31;
        return rt == 0 || rt == 1 || rt == 16 || rt == 17;
    }
    return (op >= 0x02 && op <= 0x10) || op == 0x12 || (op >= 0x20 && op <= 0x26) || (op >= 0x28 && op <= 0x2B) ||
           op == 0x2E || op == 0x30 || op == 0x32 || op == 0x38 || op == 0x3A;
}

} // extern "C"
