// The interpreter: executes one R3000A instruction at a time for guest code without a usable
// generated function. It charges exactly what generated code charges for the same instruction
// (cycle step, timed loads, multiply/divide and GTE latencies, instruction-cache fetch), so the
// two can alternate on one context at any instruction boundary. Loads in BIOS ROM and the first
// 64 KiB of RAM keep the hardware's visible load delay; everywhere else they land at once.
#include <cstddef>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/code_change.h"
#include "code_change_internal.h"
#include "core/cyc_inline.h"
#include "core/dirty_ram.h"
#include "core/dispatch.h"
#include "core/exceptions.h"
#include "core/interpreter.h"
#include "core/muldiv.h"
#include "interp_run.h"
#include "core/interrupts.h"
#include "core/patch_sites.h"
#include "core/scheduler.h"
#include "debug.h"
#include "gpu_widescreen.h"
#include "gte.h"
#include "interpreter_widescreen.h"
#include "mods.h"
#include "overlays.h"
#include "text_xlate.h"

extern "C" u32 g_dirty_safe_resume_pc;
extern "C" int psx_syscall(CPUState *ctx, u32 code);
extern "C" void psx_break(CPUState *ctx, u32 code, u32 pc);

PsxCallretRecord g_callret_ring[64];
u64 g_callret_seq;
u32 g_callret_lo, g_callret_hi;
// Whether the call ring records a call made at pc.
static inline bool callret_window_holds(u32 pc) { return pc >= g_callret_lo && pc < g_callret_hi; }
static u64 s_callret_start_static_hits[64], s_callret_start_blocks[64];

u8 g_unsupported_seen;
u32 g_unsupported_pc;
u32 g_unsupported_insn;
const char *g_unsupported_reason;
u64 g_dirty_ram_aborts;
u64 g_interp_plan_replays;
int g_precise_mode;

// The pending load of the load-delay model: armed with age 0 right after the load, age 1 once
// the delay slot ran; it lands before the instruction after the slot.
static u32 s_ld_pend_rt, s_ld_pend_val, s_ld_pend_age, s_ld_pend_armed;

namespace {

enum : u32 { kRegNone = 0, kRs = 1, kRt = 2, kRd = 4, kR31 = 8 };

// Which register fields an instruction uses, per primary opcode and per SPECIAL function code;
// loads list only their base (their timed load routine does the step).
struct RoleTables {
    u8 primary[64];
    u8 special[64];
};

constexpr RoleTables make_roles() {
    RoleTables t{};
    t.primary[0x01] = kRs;
    t.primary[0x03] = kR31;
    t.primary[0x04] = t.primary[0x05] = kRs | kRt;
    t.primary[0x06] = t.primary[0x07] = kRs;
    for (int i = 0x08; i <= 0x0E; ++i) t.primary[i] = kRs | kRt;
    t.primary[0x0F] = kRt;
    for (int i = 0x20; i <= 0x26; ++i) t.primary[i] = kRs;
    for (int i = 0x28; i <= 0x2B; ++i) t.primary[i] = kRs | kRt;
    t.primary[0x2E] = kRs | kRt;
    t.special[0x00] = t.special[0x02] = t.special[0x03] = kRt | kRd;
    t.special[0x04] = t.special[0x06] = t.special[0x07] = kRs | kRt | kRd;
    t.special[0x08] = t.special[0x09] = kRs | kRd;
    t.special[0x10] = t.special[0x12] = kRd;
    t.special[0x11] = t.special[0x13] = kRs;
    for (int i = 0x18; i <= 0x1B; ++i) t.special[i] = kRs | kRt;
    for (int i = 0x20; i <= 0x27; ++i) t.special[i] = kRs | kRt | kRd;
    t.special[0x2A] = t.special[0x2B] = kRs | kRt | kRd;
    return t;
}
constexpr RoleTables k_roles = make_roles();

// Registers an instruction uses, bit n for register n (r0 dropped by the step).
inline u32 register_mask(u32 insn) {
    const u32 op = insn >> 26, rs = (insn >> 21) & 31, rt = (insn >> 16) & 31, rd = (insn >> 11) & 31;
    u32 roles = op == 0 ? k_roles.special[insn & 63] : k_roles.primary[op];
    if (op == 0x01 && (rt == 0x10 || rt == 0x11)) roles |= kR31;
    u32 m = 0;
    if (roles & kRs) m |= 1u << rs;
    if (roles & kRt) m |= 1u << rt;
    if (roles & kRd) m |= 1u << rd;
    if (roles & kR31) m |= 1u << 31;
    return m;
}

inline void commit_pending(u32 *gpr) {
    s_ld_pend_armed = 0;
    s_ld_pend_age = 0;
    if (s_ld_pend_rt != 0) gpr[s_ld_pend_rt & 31] = s_ld_pend_val;
    gpr[0] = 0;
}

int unsupported(u32 pc, u32 insn, const char *why) {
    g_unsupported_seen = 1;
    g_unsupported_pc = pc;
    g_unsupported_insn = insn;
    g_unsupported_reason = why;
    g_dirty_ram_aborts++;
    return 1;
}

// Address-error entry in place, for a jump to a misaligned target (code 4).
int jump_address_error(CPUState *ctx, u32 pc, u32 target) {
    u32 *c = ctx->cop0;
    c[8] = target;
    c[PSX_COP0_CAUSE] = (c[PSX_COP0_CAUSE] & 0x7FFFFF83u) | (4u << 2);
    const u32 sr = c[PSX_COP0_SR];
    c[PSX_COP0_SR] = psx_sr_push(sr);
    c[PSX_COP0_EPC] = pc;
    ctx->pc = (sr & PSX_SR_BEV) ? 0xBFC00180u : 0x80000080u;
    return 1;
}

// A misaligned word or halfword load or store, at pc or in the delay slot there: reported with
// the access's PC, and the run ends, as in generated code, so that both stop at the same access
// with the same report. The access is not made; the report does not come back.
int misaligned_access(CPUState *ctx, u32 pc, u32 addr) {
    (void)psx_unaligned_access(ctx, addr, pc);
    return 1;
}

// Loads run from BIOS ROM or the first 64 KiB of RAM keep the hardware's visible load delay.
inline bool load_delay_kept_at(u32 pc) { return (pc & 0x1FF80000u) == 0x1FC00000u || (pc & 0x1FFF0000u) == 0; }

inline bool is_transfer_word(u32 w) {
    const u32 op = w >> 26;
    if (op >= 1 && op <= 7) return true;
    return op == 0 && ((w & 63) == 8 || (w & 63) == 9);
}

// How a word leaves a straight-line run, one table lookup per word: kEnds = a transfer, system
// call, break or coprocessor-0 move (whose aftermath the run loop handles); kPlain = only to the
// next address, barring a misaligned access (which ends the run) or an unsupported form; kRegs =
// the same, and it only computes a register from registers and its immediate, so it touches no
// memory, device or time beyond its issue cycle.
enum : u8 { kEnds = 0, kPlain = 1, kRegs = 2 };
struct PlainTables {
    u8 primary[64];
    u8 special[64];
};

constexpr PlainTables make_plain_tables() {
    PlainTables t{};
    for (int i = 0; i < 64; ++i) {
        t.primary[i] = i >= 8 && i != 0x10 ? kPlain : kEnds;
        t.special[i] = i != 0x08 && i != 0x09 && i != 0x0C && i != 0x0D ? kPlain : kEnds;
    }
    for (int i = 0x08; i <= 0x0F; ++i) t.primary[i] = kRegs;
    for (int i : {0x00, 0x02, 0x03, 0x04, 0x06, 0x07, 0x2A, 0x2B}) t.special[i] = kRegs;
    for (int i = 0x20; i <= 0x27; ++i) t.special[i] = kRegs;
    return t;
}
constexpr PlainTables k_plain = make_plain_tables();

inline u8 plain_class(u32 w) {
    const u32 op = w >> 26;
    return op == 0 ? k_plain.special[w & 63] : k_plain.primary[op];
}

} // namespace

template <bool kHooks> PSX_CYC_ALWAYS_INLINE int exec_outer(CPUState *ctx, u32 pc, u32 insn, u32 *next_pc_out);
namespace {
struct RunLocal;
}
template <bool kCached>
PSX_CYC_ALWAYS_INLINE void exec_regs(CPUState *ctx, u32 pc, u32 insn, RunLocal *L, bool mark = true);

namespace {

// Runs the delay slot of the branch at branch_pc (a misaligned access there stops the run at the
// slot). The slot takes the branch's choice of hook path: every hook also tests its own switch,
// and without hooks the branch calls nothing that could turn one on.
template <bool kHooks> void run_delay_slot(CPUState *ctx, u32 branch_pc) {
    const u32 slot = branch_pc + 4, w = fetch_word(slot);
    if (is_transfer_word(w)) {
        unsupported(slot, w, "control-transfer in delay slot");
        return;
    }
    if (!kHooks && plain_class(w) == kRegs) {
        exec_regs<false>(ctx, slot, w, nullptr);
        g_dirty_ram_insns_run++;
        return;
    }
    u32 scratch;
    (void)exec_outer<kHooks>(ctx, slot, w, &scratch);
    g_dirty_ram_insns_run++;
}

// After a write to CAUSE or SR: a software interrupt that became deliverable is taken now.
int cop0_interrupt_check(CPUState *ctx, u32 pc, u32 bits) {
    const u32 sr = ctx->cop0[PSX_COP0_SR];
    if (!((bits & sr) & 0x300u) || !(sr & 1u)) return 0;
    const u32 resume = pc + 4;
    g_dirty_safe_resume_pc = resume;
    ctx->pc = resume;
    psx_check_interrupts(ctx);
    g_dirty_safe_resume_pc = 0;
    return ctx->pc != resume;
}

// Completion of a call that native code ran: 1 = continue at ctx->pc (a bail, a next PC left by
// the callee, or a broken contract), else the return poll's answer. The ring's outcome is
// fail + step * k for those three (k = 0, 1, 2), and (answer << 8) + proper for a proper return.
int native_done(CPUState *ctx, u32 return_pc, u32 sp, u32 *next_pc_out, u32 fail, u32 step, u32 proper,
                u32 *outcome) {
    u32 k = 3;
    if (g_psx_call_bail) k = 0;
    else if (ctx->pc != 0) k = 1;
    else if (psx_call_contract(ctx, return_pc, sp)) k = 2;
    if (k < 3) {
        *outcome = fail + step * k;
        return 1;
    }
    const int r = dirty_ram_finish_call_return(ctx, return_pc, next_pc_out);
    *outcome = (static_cast<u32>(r) << 8) + proper;
    return r;
}

// Whether window edge x lies inside page pg, past its first byte: the page is then dirty only in part.
PSX_CYC_ALWAYS_INLINE bool edge_inside(u32 x, u32 pg) { return (x >> 12) == pg && (x & 0xFFFu) != 0; }

// is_local_dirty_target, answered first by the page the follow test last found dirty where the
// whole page is (a call's callee mostly lies in the page its caller runs in).
PSX_CYC_ALWAYS_INLINE bool local_dirty_target(u32 target) {
    const u32 tp = target & 0x1FFFFFFFu, tm = tp < 0x800000u ? tp & g_psx_ram_mask : tp, pg = tm >> 12;
    if (tm >= 0x10000 && psx_follow_page_memo_hit(tm) && !edge_inside(g_overlay_region_floor, pg) &&
        !edge_inside(g_text_image_lo, pg))
        return true;
    return is_local_dirty_target(target) != 0;
}

// A call from interpreted code at call_pc: native code when the callee has it, else the callee is
// interpreted here (dirty RAM) or run through the dispatcher. *outcome (JALR only) gets the call
// ring's outcome code.
int route_call(CPUState *ctx, u32 call_pc, u32 target, u32 return_pc, u32 *next_pc_out, bool jal, u32 *outcome) {
    // Translation sees the calls of interpreted code as the dispatch loop's own; a call that goes
    // on through the loop below is seen there once more, its text already rewritten.
    if (!PSX_CYC_LIKELY(!g_text_xlate_road)) text_xlate_on_dispatch(ctx, target);
    if (g_ls_replay_active || g_precise_mode) {
        ctx->pc = target;
        *outcome = 1;
        return 1;
    }
    const u32 sp = ctx->gpr[29];
    u32 span_lo, span_hi;
    dirty_ram_span_get(&span_lo, &span_hi);
    const u32 call_phys = call_pc & 0x1FFFFFFFu;
    if (call_phys >= span_lo && call_phys < span_hi) {
        ctx->pc = target;
        *outcome = 1;
        return 1;
    }
    ctx->pc = 0;
    if (g_psx_func_override_hook && g_psx_func_override_hook(ctx, target & 0x1FFFFFFCu))
        return native_done(ctx, return_pc, sp, next_pc_out, 6, 0, 6, outcome);
    ctx->pc = 0;
    if (interp_enter_compiled(ctx, target)) return native_done(ctx, return_pc, sp, next_pc_out, 2, 1, 5, outcome);
    ctx->pc = 0;
    if (overlay_loader_call_native(ctx, target))
        return native_done(ctx, return_pc, sp, next_pc_out, 7, 1, 10, outcome);
    if (local_dirty_target(target) && (!jal || dirty_ram_word_looks_decodable(fetch_word(target & 0x1FFFFFFCu)))) {
        ctx->pc = target;
        *outcome = 14;
        return 1;
    }
    if (g_psx_func_override_hook) g_psx_func_override_declined = target & 0x1FFFFFFCu;
    const int r = dispatch_nonlocal_call(ctx, target, return_pc, next_pc_out);
    g_psx_func_override_declined = 0xFFFFFFFFu;
    *outcome = static_cast<u32>(g_nl_exit_code) + (g_nl_exit_code == 13 && r == 1 ? 256u : 0u);
    return r;
}

// A JALR's call after its slot ran, left out of the call ring: routed as a call when it links
// ra, else a plain jump (*outcome then stays as it was).
PSX_CYC_ALWAYS_INLINE int jalr_route_unrecorded(CPUState *ctx, u32 pc, u32 target, u32 rd, u32 *next_pc_out,
                                                u32 *outcome) {
    if (rd != 31) {
        ctx->pc = target;
        return 1;
    }
    return route_call(ctx, pc, target, pc + 8, next_pc_out, false, outcome);
}

// The same, in the call ring when its window holds it (it is mostly empty).
int jalr_route(CPUState *ctx, u32 pc, u32 target, u32 rd, u32 *next_pc_out) {
    u32 outcome = 14; // another link register: interpreted, no native routing
    if (!callret_window_holds(pc)) return jalr_route_unrecorded(ctx, pc, target, rd, next_pc_out, &outcome);
    const u32 slot = callret_begin(ctx, pc, target);
    const int r = jalr_route_unrecorded(ctx, pc, target, rd, next_pc_out, &outcome);
    callret_end(slot, ctx, outcome);
    return r;
}

// psx_cyc_ram_load_timing with its charges made as psx_cyc_charge_outside, the same rule with
// the interpreter's common case tested first.
PSX_CYC_ALWAYS_INLINE void ram_load_timing_outside(CPUState *ctx, u32 dest, u32 read) {
    u8 &c = ctx->load_counters[ctx->absorbing_reg];
    if (c)
        --c;
    else
        psx_cyc_charge_outside(1);
    psx_cyc_charge_outside(psx_cyc_ram_load_overlap(ctx, dest, read));
    ctx->pending_load_reg = (u8)dest;
}

// psx_cyc_load_word and psx_cyc_load_half with that timing.
PSX_CYC_ALWAYS_INLINE u32 load_word_outside(CPUState *ctx, u32 addr, u32 dest, u32 read) {
    if (!psx_cyc_ram_fast_ok(addr)) return psx_cyc_load_word_slow(ctx, addr, dest, read);
    if (psx_cyc_load_delay_on()) ram_load_timing_outside(ctx, dest, read);
    const u32 off = addr & g_psx_ram_mask & ~3u, v = psx_cyc_ram_word_at(off);
    if (g_ram_read_watch_active) debug_server_trace_ram_read_watch(off, v);
    return v;
}

PSX_CYC_ALWAYS_INLINE u16 load_half_outside(CPUState *ctx, u32 addr, u32 dest, u32 read) {
    if (!psx_cyc_ram_fast_ok(addr)) return psx_cyc_load_half_slow(ctx, addr, dest, read);
    if (psx_cyc_load_delay_on()) ram_load_timing_outside(ctx, dest, read);
    return psx_cyc_ram_half_at(addr & g_psx_ram_mask & ~1u);
}

// A multiply or divide (core/muldiv.h) with the unit busy for its latency.
PSX_CYC_ALWAYS_INLINE void muldiv_exec(CPUState *ctx, u32 fn, u32 A, u32 B) {
    psx_muldiv_set(ctx, psx_muldiv_result(ctx, fn, A, B));
}

inline u32 lwl_merge(u32 rt, u32 w, u32 k) {
    switch (k) {
    case 0: return (rt & 0x00FFFFFFu) | (w << 24);
    case 1: return (rt & 0x0000FFFFu) | (w << 16);
    case 2: return (rt & 0x000000FFu) | (w << 8);
    default: return w;
    }
}

inline u32 lwr_merge(u32 rt, u32 w, u32 k) {
    switch (k) {
    case 0: return w;
    case 1: return (rt & 0xFF000000u) | (w >> 8);
    case 2: return (rt & 0xFFFF0000u) | (w >> 16);
    default: return (rt & 0xFFFFFF00u) | (w >> 24);
    }
}

} // namespace

// A listed instruction of the game's text has one source register clamped before it runs.
static void clamp_draw_distance(CPUState *ctx, u32 pc, u32 insn) {
    const PSXDrawDistanceClampSite *site = psx_draw_distance_clamp_find(pc, insn);
    if (!site || !psx_game_address_in_text(pc)) return;
    u32 &r = ctx->gpr[site->reg & 31];
    if ((i32)r > site->max) r = (u32)site->max;
    ctx->gpr[0] = 0;
}

// The interpreter proper, once with the hooks of mods, precise geometry and widescreen sites and
// once without, so that an instruction pays for them only while one is installed.
static inline bool hooks_on(void) {
    return (g_psx_mod_instruction_hooks | g_psx_mod_immediate_live | g_psx_draw_distance_clamp_live | g_pgxp_active |
            g_psx_ws_sites_live) != 0;
}

// The hooks a run of plain words cannot keep to their own words: all but the instruction hooks,
// which stop a run only where one lies ahead (hook_end).
static inline bool hooks_beyond_instructions(void) {
    return (g_psx_mod_immediate_live | g_psx_draw_distance_clamp_live | g_pgxp_active | g_psx_ws_sites_live) != 0;
}

// Where a run from pc that would end at end_pc ends with instruction hooks installed: at the
// word before the first hooked one (a branch there runs the hooked word as its delay slot, so it
// takes the hooked way too), or at pc when pc is hooked. end_pc itself counts, as such a slot.
__attribute__((noinline)) static u32 hook_end_search(u32 pc, u32 end_pc) {
    const u32 at = psx_mod_instruction_hook_from(pc, end_pc) & ~3u;
    if (at == 0xFFFFFFFCu || at - pc > end_pc - pc) return end_pc;
    return at <= pc ? pc : at - 4;
}
PSX_CYC_ALWAYS_INLINE u32 hook_end(u32 pc, u32 end_pc) {
    const u32 p0 = (pc & 0x1FFFFFFFu) >> 12, p1 = (end_pc & 0x1FFFFFFFu) >> 12;
    const auto marked = [](u32 p) { return (g_psx_mod_instruction_hook_pages[p >> 5] >> (p & 31)) & 1u; };
    if (PSX_CYC_LIKELY(p1 - p0 <= 1u && !marked(p0) && !marked(p1))) return end_pc;
    return hook_end_search(pc, end_pc);
}

// The executed-code mark of the word at pc (RAM below ram_size only).
PSX_CYC_ALWAYS_INLINE void mark_executed(u32 pc, u32 ram_size) {
    const u32 phys = pc & 0x1FFFFFFFu;
    if (!(pc & 3u) && phys < ram_size) {
        u32 &m = g_dirty_ram_exec_pc_bitmap[phys >> 7];
        const u32 bit = 1u << ((pc >> 2) & 31);
        if (!(m & bit)) {
            m |= bit;
            g_dirty_ram_exec_page_bitmap[phys >> 17] |= 1u << ((pc >> 12) & 31);
            g_ram_store_slow_pages[phys >> 17] |= 1u << ((pc >> 12) & 31);
        }
    }
}

// The marks of the n words from pc, as mark_executed makes them one by one.
PSX_CYC_ALWAYS_INLINE void mark_executed_run(u32 pc, u32 n, u32 ram_size) {
    u32 at = pc & 0x1FFFFFFFu;
    if ((pc & 3u) || at >= ram_size || n > (ram_size - at) / 4u) {
        for (u32 i = 0; i < n; ++i) mark_executed(pc + 4 * i, ram_size);
        return;
    }
    while (n) { // a bitmap word holds 32 words of one page
        const u32 first = (at >> 2) & 31u, k = n < 32u - first ? n : 32u - first;
        const u32 bits = (k == 32u ? ~0u : (1u << k) - 1u) << first;
        u32 &m = g_dirty_ram_exec_pc_bitmap[at >> 7];
        if (~m & bits) {
            m |= bits;
            g_dirty_ram_exec_page_bitmap[at >> 17] |= 1u << ((at >> 12) & 31);
            g_ram_store_slow_pages[at >> 17] |= 1u << ((at >> 12) & 31);
        }
        at += 4 * k;
        n -= k;
    }
}

template <bool kHooks>
PSX_CYC_ALWAYS_INLINE int exec_inner(CPUState *ctx, u32 pc, u32 insn, u32 *next_pc_out, u32 unpatched_insn);

template <bool kHooks> PSX_CYC_ALWAYS_INLINE int exec_outer(CPUState *ctx, u32 pc, u32 insn, u32 *next_pc_out) {
    *next_pc_out = pc + 4;
    if (s_ld_pend_armed) {
        if (s_ld_pend_age != 0)
            commit_pending(ctx->gpr);
        else if ((insn & 0xEC000000u) == 0x88000000u && ((insn >> 16) & 31) == s_ld_pend_rt)
            commit_pending(ctx->gpr); // the merge sees the loaded value
        else
            s_ld_pend_age = 1;
    }
    const u32 fetched = insn;
    if (kHooks) {
        if (g_psx_mod_instruction_hooks) psx_mod_instruction(ctx, pc, insn);
        if (g_psx_mod_immediate_live) insn = psx_mod_immediate_patch(pc, insn);
    }
    const u32 op = insn >> 26, rt = (insn >> 16) & 31;
    const bool delayed = op >= 0x20 && op <= 0x26 && rt != 0 && load_delay_kept_at(pc);
    const u32 old = ctx->gpr[rt];
    if (kHooks && g_psx_draw_distance_clamp_live) clamp_draw_distance(ctx, pc, insn);
    const int r = exec_inner<kHooks>(ctx, pc, insn, next_pc_out, fetched);
    if (delayed && ctx->gpr[rt] != old) {
        if (s_ld_pend_armed && s_ld_pend_rt != rt && s_ld_pend_rt != 0) commit_pending(ctx->gpr);
        s_ld_pend_val = ctx->gpr[rt];
        ctx->gpr[rt] = old;
        s_ld_pend_rt = rt;
        s_ld_pend_age = 0;
        s_ld_pend_armed = 1;
        ctx->gpr[0] = 0;
    }
    return r;
}

template <bool kHooks>
PSX_CYC_ALWAYS_INLINE int exec_inner(CPUState *ctx, u32 pc, u32 insn, u32 *next_pc_out, u32 unpatched_insn) {
    u32 *const g = ctx->gpr;
    mark_executed(pc, g_psx_ram_size);
    *next_pc_out = pc + 4;
    const u32 op = insn >> 26, rs = (insn >> 21) & 31, rt = (insn >> 16) & 31, rd = (insn >> 11) & 31;
    const u32 sa = (insn >> 6) & 31, fn = insn & 63;
    const u32 imm = (u32)(i32)(i16)(insn & 0xFFFFu), uimm = insn & 0xFFFFu;
    u32 cop0_read = 0;
    if (op == 0x10 && (rs == 0 || rs == 2)) cop0_read = ctx->cop0[rd];

    if (!g_ls_replay_active) {
        if (g_psx_icache_active < 0)
            psx_icache_fetch(ctx, pc);
        else if (g_psx_icache_active > 0 && g_psx_icache_tv[(pc & 0xFFCu) >> 2] != pc)
            psx_icache_fetch_miss(ctx, pc);
    }
    if (op < 0x20 || op > 0x26) psx_cyc_step_outside(ctx, register_mask(insn));

    const u32 A = g[rs], B = g[rt];
    auto set = [g](u32 r, u32 v) {
        g[r] = v;
        g[0] = 0;
    };
    // Results as precise geometry tracking sees them, after the instruction has written them.
    auto alu = [&](u32 r, u32 v, u32 a, u32 b) {
        if (kHooks && g_psx_ws_sites_live) v = psx_ws_interp_alu(ctx, pc, insn, v);
        set(r, v);
        if (kHooks && g_pgxp_active) psx_pgxp_alu(ctx, insn, v, a, b);
    };
    auto load = [&](u32 addr_used, u32 v) {
        if (kHooks && g_psx_ws_sites_live) v = psx_ws_interp_load(pc, insn, v);
        set(rt, v);
        if (kHooks && g_pgxp_active) psx_pgxp_load(ctx, insn, addr_used, v);
    };
    auto stored = [&](u32 addr_used, u32 v) {
        if (kHooks && g_pgxp_active) psx_pgxp_store(ctx, insn, addr_used, v);
    };
    auto muldiv = [&] {
        if (kHooks && g_pgxp_active) psx_pgxp_muldiv(ctx, insn, ctx->hi, ctx->lo, A, B);
    };
    auto cop2 = [&](u32 v, u32 addr_used) {
        if (kHooks && g_pgxp_active) psx_pgxp_cop2(ctx, insn, v, addr_used);
    };
    u32 addr = A + imm;
    if (kHooks && g_psx_mod_instruction_hooks && ((op >= 0x20 && op <= 0x2E) || op == 0x32 || op == 0x3A))
        addr = psx_mod_memory_address(ctx, pc, unpatched_insn, addr);

    switch (op) {
    case 0x00:
        switch (fn) {
        case 0x00: alu(rd, B << sa, B, sa); return 0;
        case 0x02: alu(rd, B >> sa, B, sa); return 0;
        case 0x03: alu(rd, (u32)((i32)B >> sa), B, sa); return 0;
        case 0x04: alu(rd, B << (A & 31), B, A); return 0;
        case 0x06: alu(rd, B >> (A & 31), B, A); return 0;
        case 0x07: alu(rd, (u32)((i32)B >> (A & 31)), B, A); return 0;
        case 0x08:
        case 0x09: {
            const u32 target = A;
            if (target & 3u) return jump_address_error(ctx, pc, target);
            if (fn == 0x09) set(rd, pc + 8);
            run_delay_slot<kHooks>(ctx, pc);
            if (fn == 0x08) {
                ctx->pc = target;
                return 1;
            }
            return jalr_route(ctx, pc, target, rd, next_pc_out);
        }
        case 0x0C:
            ctx->pc = pc;
            if (psx_syscall(ctx, (insn >> 6) & 0xFFFFFu)) return 1;
            ctx->pc = 0;
            return 0;
        case 0x0D: psx_break(ctx, (insn >> 6) & 0xFFFFFu, pc); return 1;
        case 0x10: psx_muldiv_stall(ctx); alu(rd, ctx->hi, ctx->hi, 0); return 0;
        case 0x11:
            ctx->hi = A;
            if (kHooks && g_pgxp_active) psx_pgxp_alu(ctx, insn, A, A, 0);
            return 0;
        case 0x12: psx_muldiv_stall(ctx); alu(rd, ctx->lo, ctx->lo, 0); return 0;
        case 0x13:
            ctx->lo = A;
            if (kHooks && g_pgxp_active) psx_pgxp_alu(ctx, insn, A, A, 0);
            return 0;
        case 0x18: case 0x19: case 0x1A: case 0x1B:
            muldiv_exec(ctx, fn, A, B);
            muldiv();
            return 0;
        case 0x20: case 0x21: alu(rd, A + B, A, B); return 0;
        case 0x22: case 0x23: alu(rd, A - B, A, B); return 0;
        case 0x24: alu(rd, A & B, A, B); return 0;
        case 0x25: alu(rd, A | B, A, B); return 0;
        case 0x26: alu(rd, A ^ B, A, B); return 0;
        case 0x27: alu(rd, ~(A | B), A, B); return 0;
        case 0x2A: alu(rd, (i32)A < (i32)B ? 1u : 0u, A, B); return 0;
        case 0x2B: alu(rd, A < B ? 1u : 0u, A, B); return 0;
        default: return 0; // reserved function codes do nothing
        }
    case 0x01: {
        if (rt != 0x00 && rt != 0x01 && rt != 0x10 && rt != 0x11) return unsupported(pc, insn, "REGIMM rt");
        bool taken = (rt & 1) ? (i32)A >= 0 : (i32)A < 0;
        if (kHooks && g_psx_ws_sites_live) taken = psx_ws_interp_branch(ctx, pc, insn, taken);
        if (rt & 0x10) set(31, pc + 8);
        run_delay_slot<kHooks>(ctx, pc);
        ctx->pc = taken ? pc + 4 + (imm << 2) : pc + 8;
        return 1;
    }
    case 0x02:
    case 0x03: {
        const u32 target = ((pc + 4) & 0xF0000000u) + ((insn & 0x03FFFFFFu) << 2);
        if (op == 0x03) set(31, pc + 8);
        run_delay_slot<kHooks>(ctx, pc);
        u32 outcome;
        if (op == 0x03) return route_call(ctx, pc, target, pc + 8, next_pc_out, true, &outcome);
        ctx->pc = target;
        return 1;
    }
    case 0x04: case 0x05: case 0x06: case 0x07: {
        bool taken;
        switch (op) {
        case 0x04: taken = A == B; break;
        case 0x05: taken = A != B; break;
        case 0x06: taken = (i32)A <= 0; break;
        default: taken = (i32)A > 0; break;
        }
        if (kHooks && g_psx_ws_sites_live) taken = psx_ws_interp_branch(ctx, pc, insn, taken);
        run_delay_slot<kHooks>(ctx, pc);
        ctx->pc = taken ? pc + 4 + (imm << 2) : pc + 8;
        return 1;
    }
    case 0x08: case 0x09: alu(rt, A + imm, A, imm); return 0;
    case 0x0A: alu(rt, (i32)A < (i32)imm ? 1u : 0u, A, imm); return 0;
    case 0x0B: alu(rt, A < imm ? 1u : 0u, A, imm); return 0;
    case 0x0C: alu(rt, A & uimm, A, uimm); return 0;
    case 0x0D: alu(rt, A | uimm, A, uimm); return 0;
    case 0x0E: alu(rt, A ^ uimm, A, uimm); return 0;
    case 0x0F: alu(rt, uimm << 16, A, uimm); return 0;
    case 0x10:
        if (rs == 0 || rs == 2) {
            set(rt, cop0_read);
            ctx->pending_load_reg = (u8)rt;
            ctx->pending_delay = 0;
            return 0;
        }
        if (rs == 4 || rs == 6) {
            if (rd == PSX_COP0_CAUSE) {
                u32 &c = ctx->cop0[PSX_COP0_CAUSE];
                c = (c & ~0x300u) | (B & 0x300u);
                return cop0_interrupt_check(ctx, pc, B & 0x300u);
            }
            ctx->cop0[rd] = B;
            if (rd == PSX_COP0_SR) return cop0_interrupt_check(ctx, pc, ctx->cop0[PSX_COP0_CAUSE]);
            return 0;
        }
        if (rs == 0x10 && fn == 0x10) {
            ctx->cop0[PSX_COP0_SR] = psx_sr_rfe(ctx->cop0[PSX_COP0_SR]);
            psx_rfe_mark_escape();
            return 0;
        }
        return unsupported(pc, insn, "COP0 op");
    case 0x12:
        if (rs >= 0x10) {
            gte_execute(ctx, insn & 0x1FFFFFFu);
            return 0;
        }
        switch (rs) {
        case 0:
        case 2: {
            psx_gte_read(ctx, rt);
            const u32 v = rs == 0 ? gte_read_data(ctx, rd) : gte_read_ctrl(ctx, rd);
            set(rt, v);
            cop2(v, 0);
            return 0;
        }
        case 4: psx_gte_stall(ctx); gte_write_data(ctx, rd, B); cop2(B, 0); return 0;
        case 6: psx_gte_stall(ctx); gte_write_ctrl(ctx, rd, B); cop2(B, 0); return 0;
        default: return unsupported(pc, insn, "COP2 op");
        }
    case 0x20: load(addr, (u32)(i32)(i8)psx_cyc_load_byte(ctx, addr, rt, 1u << rs)); return 0;
    case 0x24: load(addr, psx_cyc_load_byte(ctx, addr, rt, 1u << rs)); return 0;
    case 0x21:
    case 0x25: {
        if (addr & 1u) return misaligned_access(ctx, pc, addr);
        const u16 h = load_half_outside(ctx, addr, rt, 1u << rs);
        load(addr, op == 0x21 ? (u32)(i32)(i16)h : h);
        return 0;
    }
    case 0x23:
        if (addr & 3u) return misaligned_access(ctx, pc, addr);
        load(addr, load_word_outside(ctx, addr, rt, 1u << rs));
        return 0;
    case 0x22:
    case 0x26: {
        const u32 w = load_word_outside(ctx, addr & ~3u, rt, 1u << rs);
        // the merge reads rt after the load, so a pending value committed above is seen
        load(addr, op == 0x22 ? lwl_merge(g[rt], w, addr & 3u) : lwr_merge(g[rt], w, addr & 3u));
        return 0;
    }
    case 0x28:
        g_debug_last_store_pc = pc;
        psx_store_byte(ctx, addr, B & 0xFFu);
        stored(addr, B & 0xFFu);
        return 0;
    case 0x29: {
        if (addr & 1u) return misaligned_access(ctx, pc, addr);
        g_debug_last_store_pc = pc;
        u32 half = B & 0xFFFFu;
        if (kHooks && g_psx_ws_sites_live) half = psx_ws_interp_store_half(pc, half);
        psx_store_half(ctx, addr, half);
        stored(addr, half);
        return 0;
    }
    case 0x2B:
        if (addr & 3u) return misaligned_access(ctx, pc, addr);
        g_debug_last_store_pc = pc;
        psx_store_word(ctx, addr, B);
        stored(addr, B);
        return 0;
    case 0x2A:
        g_debug_last_store_pc = pc;
        psx_swl(ctx, addr, B);
        stored(addr, B);
        return 0;
    case 0x2E:
        g_debug_last_store_pc = pc;
        psx_swr(ctx, addr, B);
        stored(addr, B);
        return 0;
    case 0x32: {
        psx_gte_stall(ctx);
        const u32 v = psx_cyc_lwc2_read(ctx, addr);
        gte_write_data(ctx, rt, v);
        cop2(v, addr);
        return 0;
    }
    case 0x3A: {
        psx_gte_stall(ctx);
        g_debug_last_store_pc = pc;
        const u32 v = gte_read_data(ctx, rt);
        psx_store_word(ctx, addr, v);
        gte_precision_store_word(addr, rt);
        cop2(v, addr);
        return 0;
    }
    default: return unsupported(pc, insn, "primary opcode");
    }
}

namespace {

// What a run reads at every word and only a call out of line can change (the byte stores of the
// cycle step would make the compiler read it again each time): taken again after each such call.
// settled: the last step committed no pending load, so that committing none again would write
// what the fields hold; absorbing is then the context's absorbing register.
// Bit r set where counter r is not 0, for the 32 registers.
PSX_CYC_ALWAYS_INLINE u32 nonzero_counters(const u8 *lc) {
#if defined(__SSE2__)
    const __m128i z = _mm_setzero_si128();
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(lc));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(lc + 16));
    const u32 zero = (u32)_mm_movemask_epi8(_mm_cmpeq_epi8(a, z)) |
                     ((u32)_mm_movemask_epi8(_mm_cmpeq_epi8(b, z)) << 16);
    return ~zero;
#else
    u32 m = 0;
    for (u32 i = 0; i < 32; ++i) m |= (lc[i] != 0 ? 1u : 0u) << i;
    return m;
#endif
}

// The cache's tag-valid word for pc, indexed by the word's byte offset in the cache (the
// compiler does not fold the index's shift into the scale).
PSX_CYC_ALWAYS_INLINE u32 icache_tv_of(u32 pc) {
    u32 t;
    memcpy(&t, reinterpret_cast<const char *>(g_psx_icache_tv) + (pc & 0xFFCu), 4);
    return t;
}

static u64 s_run_era;

// nz: bit r set where register r's load counter may be nonzero (r0 left out), so that a word
// whose registers all have none clears nothing. limit: the open batch's limit while quiet
// holds, else 0, so that the charge's common case tests it alone.
struct RunLocal {
    u32 ram_mask, ram_size, limit, nz;
    u32 word_mask; // ram_mask for an aligned word's offset
    u32 epoch; // g_dirty_ram_exec_mark_epoch: only a call out of line moves it
    i32 icache; // the fetch switch, 0 under lockstep replay (which fetches nothing)
    bool quiet, hooks, settled; // hooks: those a run cannot keep to their own words
    // the stores' tests beyond the page: only a call out of line moves them
    bool store_ok;
    // the switches of the follow test and of the interrupt check's quick exits let them answer;
    // only a call out of line moves them
    bool follow_open;
    // the switches under which a RAM load (a word or halfword, a byte) takes the run's way: the
    // load delay on and nothing recording or watching loads; only a call out of line moves them
    bool load_plain, byte_plain;
    u8 absorbing;
    // a target page the dirty-page memo answered for since the load: it stays answered until a
    // call out of line or a store into a code page (which moves the memo's key); ~0 for none
    u32 memo_page;
    // moves at every load, so that only what the run checked since its last call out of line
    // matches it: until such a call, RAM words change only through the run's stores and the
    // cache's tags not at all
    u64 era;
    __attribute__((always_inline)) void load(const CPUState *ctx) {
        era = ++s_run_era;
        nz = nonzero_counters(ctx->load_counters) & ~1u;
        settled = false;
        absorbing = 0;
        ram_mask = g_psx_ram_mask;
        word_mask = ram_mask & 0x1FFFFFFCu;
        ram_size = g_psx_ram_size;
        epoch = g_dirty_ram_exec_mark_epoch;
        icache = g_ls_replay_active ? 0 : g_psx_icache_active;
        quiet = psx_cyc_outside_plain();
        limit = quiet ? g_psx_cyc_batch_limit : 0;
        hooks = hooks_beyond_instructions();
        store_ok = ctx->write8 == psx_write_byte && ctx->write16 == psx_write_half && ctx->write32 == psx_write_word &&
                   psx_ram_store_unobserved();
        follow_open = psx_irq_quick_open() && !(g_psx_call_bail | g_rfe_escape_pending | g_psx_mod_function_entry_hooks);
        memo_page = 0xFFFFFFFFu;
        load_plain = !g_ls_mode && !g_ds_recording && g_psx_load_delay > 0 && !g_ram_read_watch_active;
        byte_plain = psx_cyc_load_byte_switches_plain();
    }
    __attribute__((always_inline)) void noisy() {
        quiet = false;
        limit = 0;
    }
    __attribute__((always_inline)) u32 fetch(u32 address) const {
        u32 v;
        memcpy(&v, g_psx_ram + (address & word_mask), 4);
        return v;
    }
};

// psx_cyc_charge_outside(n) with the run's RunLocal. A batch that is not open opens as the
// general rule opens it, with the limit of a batch that starts now.
PSX_CYC_ALWAYS_INLINE void charge_local(u32 n, RunLocal *L) {
    const u32 b = g_psx_cyc_batch;
    if (PSX_CYC_LIKELY(b != 0 && (u64)b + n < L->limit)) {
        g_psx_cyc_batch = b + n;
        return;
    }
    if (L->quiet && b == 0) {
        const u32 lim = psx_cyc_fresh_limit();
        if (n < lim) {
            g_psx_cyc_batch = n;
            L->limit = lim;
            return;
        }
    } else if (L->quiet) {
        // the open batch is full: the general rule commits it, and short of the device deadline
        // that is all it does, so the run's locals still hold
        const u64 c = psx_cycle_count + b + n;
        if (psx_next_service_cycle && c < psx_next_service_cycle) {
            g_psx_cyc_batch = 0;
            g_psx_cyc_batch_limit = 0;
            psx_cycle_count = c;
            L->limit = 0;
            return;
        }
    }
    psx_cyc_charge_general(n);
    L->noisy();
}

// The pending load lands; once none is left the absorbing register stays put for the run.
PSX_CYC_ALWAYS_INLINE void settle_local(CPUState *ctx, RunLocal *L) {
    const u32 p = ctx->pending_load_reg;
    if (p == PSX_CYC_NO_REG) { // the commit of none: only the no-register counter and the last load move
        ctx->load_counters[PSX_CYC_NO_REG] = (u8)ctx->pending_delay;
        ctx->last_load_reg = (u8)PSX_CYC_NO_REG;
        L->settled = true;
        L->absorbing = ctx->absorbing_reg;
        return;
    }
    psx_cyc_commit_pending(ctx);
    L->settled = false;
    L->absorbing = ctx->absorbing_reg;
    L->nz |= (1u << (p & 31u)) & ~1u;
}

// psx_icache_fetch_miss for a quiet run at a cached address, where the miss's commit of the time
// stays short of the device deadline: then it moves only the time, the absorbing register and
// the line's tags, and the run goes on with its locals (their tags' era moved). False, having
// done nothing, elsewhere.
PSX_CYC_ALWAYS_INLINE bool fetch_miss_local(CPUState *ctx, u32 pc, RunLocal *L) {
    const u64 at = psx_cycle_count + g_psx_cyc_batch + psx_icache_miss_cycles(pc);
    if (!L->quiet || pc >= 0xA0000000u || !psx_next_service_cycle || at >= psx_next_service_cycle) return false;
    ctx->load_counters[ctx->absorbing_reg] = 0;
    ctx->absorbing_reg = 0;
    (void)psx_icache_fill_line(pc);
    psx_cycle_count = at;
    g_psx_cyc_batch = 0;
    g_psx_cyc_batch_limit = 0;
    L->limit = 0;
    L->settled = false;
    L->absorbing = 0;
    L->era = ++s_run_era;
    return true;
}

// The word's instruction fetch against the cache state the run holds.
PSX_CYC_ALWAYS_INLINE void fetch_local(CPUState *ctx, u32 pc, RunLocal *L) {
    const i32 ia = L->icache;
    if (PSX_CYC_LIKELY(ia > 0)) {
        if (icache_tv_of(pc) != pc && !fetch_miss_local(ctx, pc, L)) {
            psx_icache_fetch_miss(ctx, pc);
            L->noisy();
        }
    } else if (ia < 0) {
        psx_icache_fetch(ctx, pc);
        L->noisy();
    }
}

// exec_outer<false>'s steps before a register-only word or a branch computes: the load-delay
// step, executed-code mark, fetch and issue cycle. kCached: *L holds what it names; the step
// clears L->quiet when it calls out of line, so that the caller takes L again.
// mark = false: the caller made the word's executed-code mark (or knows it holds).
template <bool kCached>
PSX_CYC_ALWAYS_INLINE void regs_step(CPUState *ctx, u32 pc, u32 insn, RunLocal *L, bool mark = true) {
    u32 *const g = ctx->gpr;
    if (s_ld_pend_armed) {
        if (s_ld_pend_age != 0) commit_pending(g);
        else s_ld_pend_age = 1;
    }
    if (mark) mark_executed(pc, kCached ? L->ram_size : u32{g_psx_ram_size});
    if (kCached) {
        fetch_local(ctx, pc, L);
    } else if (!g_ls_replay_active) {
        const i32 ia = g_psx_icache_active;
        if (ia < 0) psx_icache_fetch(ctx, pc);
        else if (ia > 0 && icache_tv_of(pc) != pc) psx_icache_fetch_miss(ctx, pc);
    }
    const u32 op = insn >> 26, rs = (insn >> 21) & 31, rt = (insn >> 16) & 31, rd = (insn >> 11) & 31;
    // psx_cyc_step_outside with the counters of the used registers cleared without a loop: a
    // register the word does not use (or r0) keeps its counter
    u8 *const lc = ctx->load_counters;
    u8 &c = lc[kCached && L->settled ? L->absorbing : ctx->absorbing_reg];
    if (c) {
        --c;
    } else if (kCached) {
        charge_local(1, L);
    } else {
        psx_cyc_charge_outside(1);
    }
    // mostly 0 already: a store only where one is not, so that the next word's reads of these
    // bytes need not wait for it
    if (!kCached) {
        const u32 roles = op == 0 ? k_roles.special[insn & 63] : k_roles.primary[op];
        if ((roles & kRs) && rs && lc[rs]) lc[rs] = 0;
        if ((roles & kRt) && rt && lc[rt]) lc[rt] = 0;
        if ((roles & kRd) && rd && lc[rd]) lc[rd] = 0;
        psx_cyc_commit_pending(ctx);
        return;
    }
    // only the registers whose counters may be nonzero (r0 is never among them)
    if (u32 nz = L->nz) {
        const u32 roles = op == 0 ? k_roles.special[insn & 63] : k_roles.primary[op];
        if ((roles & kRs) && ((nz >> rs) & 1u)) {
            lc[rs] = 0;
            nz &= ~(1u << rs);
        }
        if ((roles & kRt) && ((nz >> rt) & 1u)) {
            lc[rt] = 0;
            nz &= ~(1u << rt);
        }
        if ((roles & kRd) && ((nz >> rd) & 1u)) {
            lc[rd] = 0;
            nz &= ~(1u << rd);
        }
        if ((roles & kR31) && (nz >> 31)) {
            lc[31] = 0;
            nz &= ~(1u << 31);
        }
        L->nz = nz;
    }
    if (!L->settled) settle_local(ctx, L);
}

// The multiply and divide unit's words: MFHI, MTHI, MFLO, MTLO, MULT, MULTU, DIV, DIVU.
PSX_CYC_ALWAYS_INLINE bool is_muldiv(u32 w) { return (w >> 26) == 0 && ((w & 63) - 0x10u < 4u || (w & 63) - 0x18u < 4u); }

// The flush that psx_muldiv_set and psx_muldiv_stall begin with, made inline where it only moves
// the open batch into the counter (the run quiet, the time short of the device deadline); false
// when the calls must make it.
PSX_CYC_ALWAYS_INLINE bool muldiv_flush_short(RunLocal *L) {
    if (!L->quiet) return false;
    const u32 b = g_psx_cyc_batch;
    const u64 c = psx_cycle_count + b;
    if (!psx_next_service_cycle || c >= psx_next_service_cycle) return false;
    if (b) {
        g_psx_cyc_batch = 0;
        g_psx_cyc_batch_limit = 0;
        L->limit = 0;
        psx_cycle_count = c;
    }
    return true;
}

// exec_muldiv after the word's step.
PSX_CYC_ALWAYS_INLINE void exec_muldiv_stepped(CPUState *ctx, u32 insn, RunLocal *L) {
    u32 *const g = ctx->gpr;
    const u32 A = g[(insn >> 21) & 31], B = g[(insn >> 16) & 31], rd = (insn >> 11) & 31;
    switch (insn & 63) {
    case 0x10:
    case 0x12:
        if (!muldiv_flush_short(L)) {
            psx_muldiv_stall(ctx);
            L->noisy(); // the stall may service devices
        } else if (const u32 s = psx_muldiv_stall_gen(ctx); s && psx_cyc_stall_gen_due(s)) {
            // the stall's commit (no batch open, no device service running) reached the deadline
            psx_devices_service_to_now();
            L->noisy();
        }
        g[rd] = (insn & 63) == 0x10 ? ctx->hi : ctx->lo;
        g[0] = 0;
        return;
    case 0x11: ctx->hi = A; return;
    case 0x13: ctx->lo = A; return;
    default: {
        const u32 latency = psx_muldiv_result(ctx, insn & 63, A, B);
        if (muldiv_flush_short(L)) {
            psx_muldiv_ready_gen(ctx, latency); // no scale while quiet
        } else {
            psx_muldiv_set(ctx, latency);
            L->noisy(); // its flush may service devices
        }
        return;
    }
    }
}

// exec_outer<false> for a word is_muldiv accepts; the unit's latency and stall inline while the
// time stays short of the device deadline, else out of line.
PSX_CYC_ALWAYS_INLINE void exec_muldiv(CPUState *ctx, u32 pc, u32 insn, RunLocal *L, bool mark) {
    regs_step<true>(ctx, pc, insn, L, mark);
    exec_muldiv_stepped(ctx, insn, L);
}

// The branches and jumps that link nothing: their words never reach the hooks' paths without hooks.
PSX_CYC_ALWAYS_INLINE bool is_plain_branch(u32 w) {
    const u32 op = w >> 26;
    return op == 0x02 || (op >= 0x04 && op <= 0x07) || (op == 0x01 && ((w >> 16) & 31) < 2) ||
           (op == 0 && (w & 63) == 0x08);
}

// The loads and stores of main RAM whose steps a run takes itself: LB, LH, LW, LBU, LHU, SB, SH,
// SW; loads only where they land at once.
PSX_CYC_ALWAYS_INLINE bool is_run_memop(u32 pc, u32 w) {
    const u32 op = w >> 26;
    if (op == 0x28 || op == 0x29 || op == 0x2B) return true;
    if (op != 0x20 && op != 0x21 && op != 0x23 && op != 0x24 && op != 0x25) return false;
    return ((w >> 16) & 31) == 0 || !load_delay_kept_at(pc);
}

// Whether a word is one a plan can hold: register-only, a load or store a run takes itself, or a
// word of the multiply unit.
PSX_CYC_ALWAYS_INLINE bool word_plannable(u32 pc, u32 w) {
    const u8 cls = plain_class(w);
    return cls == kRegs || (cls == kPlain && is_run_memop(pc, w)) || is_muldiv(w);
}

// Which of the run's steps takes a word; kByOuter (0) takes any word, so that an entry never
// filled in still runs right.
enum : u8 { kByOuter = 0, kByRegs, kByBranch, kByJal, kByJalr, kByMemop, kByMuldiv };

// A register-only word's operation: with its operands and result register taken apart once, imm
// is the shift amount, or the immediate as the operation extends it (LUI's already shifted).
#define PSX_REGS_OPS(X)                                                                                             \
    X(kOpSll) X(kOpSrl) X(kOpSra) X(kOpSllv) X(kOpSrlv) X(kOpSrav) X(kOpAdd) X(kOpSub) X(kOpAnd) X(kOpOr) X(kOpXor)  \
    X(kOpNor) X(kOpSlt) X(kOpSltu) X(kOpAddi) X(kOpSlti) X(kOpSltiu) X(kOpAndi) X(kOpOri) X(kOpXori) X(kOpLui)
#define PSX_ENUM_ENTRY(k) k,
enum : u8 { PSX_REGS_OPS(PSX_ENUM_ENTRY) };
#undef PSX_ENUM_ENTRY

// A word as the run decoded it at pc, and the mark epoch under which its executed-code mark was
// last made (0: not yet). Direct-mapped by address; the word is compared at every use, so a
// changed word decodes again.
struct Decoded {
    u32 pc, word, epoch;
    u32 used; // the registers the word uses, r0 left out
    u32 imm;   // a register-only word's operand (see regs_imm), a load's or store's offset
    u8 cls, by;
    u8 op; // a register-only word's operation, a load's or store's opcode
    u8 rs, rt, rd;
    u8 plan_ok; // the word can start a plan worth its replay's fixed cost (see decode_into)
    u8 pad[5];  // 32 bytes: the slot's address is a shift
};
static_assert(sizeof(Decoded) == 32);
// 64 KiB of code: a program whose working set is many functions (far beyond the 4 KiB cache)
// keeps its words decoded from one pass to the next.
constexpr u32 kDecodedSlots = 16384;
Decoded s_decoded[kDecodedSlots];

// Whether the slot e holds the word w at pc, its executed-code mark made under epoch.
PSX_CYC_ALWAYS_INLINE bool holds(const Decoded &e, u32 pc, u32 w, u32 epoch) {
    return e.pc == pc && e.word == w && e.epoch == epoch;
}

// The slot of the word at pc, addressed by a shift of pc (its low two bits fall outside the mask).
PSX_CYC_ALWAYS_INLINE Decoded *slot_of(u32 pc) {
    return reinterpret_cast<Decoded *>(reinterpret_cast<char *>(s_decoded) + ((pc << 3) & ((kDecodedSlots - 1u) << 5)));
}

// The operation of a register-only word (plain_class kRegs).
constexpr u8 regs_op(u32 w) {
    const u32 op = w >> 26;
    if (op != 0) return static_cast<u8>(op <= 0x09 ? u32{kOpAddi} : kOpSlti + (op - 0x0Au));
    switch (w & 63) {
    case 0x00: return kOpSll;
    case 0x02: return kOpSrl;
    case 0x03: return kOpSra;
    case 0x04: return kOpSllv;
    case 0x06: return kOpSrlv;
    case 0x07: return kOpSrav;
    case 0x20: case 0x21: return kOpAdd;
    case 0x22: case 0x23: return kOpSub;
    case 0x24: return kOpAnd;
    case 0x25: return kOpOr;
    case 0x26: return kOpXor;
    case 0x27: return kOpNor;
    case 0x2A: return kOpSlt;
    default: return kOpSltu;
    }
}

// The operand imm of a register-only word w whose operation is op.
constexpr u32 regs_imm(u32 w, u8 op) {
    if (op <= kOpSra) return (w >> 6) & 31;
    if (op >= kOpAndi) return op == kOpLui ? (w & 0xFFFFu) << 16 : w & 0xFFFFu;
    return (u32)(i32)(i16)(w & 0xFFFFu);
}

// The result of a register-only operation on its operands.
PSX_CYC_ALWAYS_INLINE u32 regs_result(u32 op, u32 A, u32 B, u32 imm) {
    switch (op) {
    case kOpSll: return B << imm;
    case kOpSrl: return B >> imm;
    case kOpSra: return (u32)((i32)B >> imm);
    case kOpSllv: return B << (A & 31);
    case kOpSrlv: return B >> (A & 31);
    case kOpSrav: return (u32)((i32)B >> (A & 31));
    case kOpAdd: return A + B;
    case kOpSub: return A - B;
    case kOpAnd: return A & B;
    case kOpOr: return A | B;
    case kOpXor: return A ^ B;
    case kOpNor: return ~(A | B);
    case kOpSlt: return (i32)A < (i32)B ? 1u : 0u;
    case kOpSltu: return A < B ? 1u : 0u;
    case kOpAddi: return A + imm;
    case kOpSlti: return (i32)A < (i32)imm ? 1u : 0u;
    case kOpSltiu: return A < imm ? 1u : 0u;
    case kOpAndi: return A & imm;
    case kOpOri: return A | imm;
    case kOpXori: return A ^ imm;
    default: return imm;
    }
}

// regs_result without a jump on the operation, for code whose order of operations the host's
// predictor has not learnt: every result of the operation's class is made and the operation's
// picked. The shifts and the comparisons, the rarer classes, each take a branch of their own:
// making their results on every word cost more than the branch's wrong guesses. Each operation's
// form: the result it picks, whether its second operand is imm, whether that operand is
// negated (SUB), whether its shift comes from A.
struct RegsForm {
    u8 pick, imm, neg, var;
};
enum : u8 {
    kPickAdd, kPickAnd, kPickOr, kPickXor, kPickNor, kPickImm, kPickSlt, kPickSltu, kPickSll, kPickSrl, kPickSra
};
constexpr RegsForm regs_form(u8 op) {
    const u8 imm = op <= kOpSra || op >= kOpAddi;
    switch (op) {
    case kOpSll: case kOpSllv: return {kPickSll, imm, 0, op == kOpSllv};
    case kOpSrl: case kOpSrlv: return {kPickSrl, imm, 0, op == kOpSrlv};
    case kOpSra: case kOpSrav: return {kPickSra, imm, 0, op == kOpSrav};
    case kOpAdd: case kOpAddi: return {kPickAdd, imm, 0, 0};
    case kOpSub: return {kPickAdd, 0, 1, 0};
    case kOpAnd: case kOpAndi: return {kPickAnd, imm, 0, 0};
    case kOpOr: case kOpOri: return {kPickOr, imm, 0, 0};
    case kOpXor: case kOpXori: return {kPickXor, imm, 0, 0};
    case kOpNor: return {kPickNor, 0, 0, 0};
    case kOpSlt: case kOpSlti: return {kPickSlt, imm, 0, 0};
    case kOpSltu: case kOpSltiu: return {kPickSltu, imm, 0, 0};
    default: return {kPickImm, 1, 0, 0}; // LUI
    }
}
#define PSX_REGS_FORM(k) regs_form(k),
constexpr RegsForm kRegsForms[] = {PSX_REGS_OPS(PSX_REGS_FORM)};
#undef PSX_REGS_FORM

PSX_CYC_ALWAYS_INLINE u32 regs_result_flat(u32 op, u32 A, u32 B, u32 imm) {
    const RegsForm f = kRegsForms[op];
    if (__builtin_expect(f.pick >= kPickSll, 0)) {
        const u32 mv = 0u - f.var, sh = ((A & mv) | (imm & ~mv)) & 31u;
        const u32 r[3] = {B << sh, B >> sh, (u32)((i32)B >> sh)};
        return r[f.pick - kPickSll];
    }
    const u32 mi = 0u - f.imm, Y = (B & ~mi) | (imm & mi);
    if (__builtin_expect(f.pick >= kPickSlt, 0)) return f.pick == kPickSlt ? (i32)A < (i32)Y : A < Y;
    u32 r[kPickImm + 1];
    r[kPickAdd] = A + ((Y ^ (0u - f.neg)) + f.neg);
    r[kPickAnd] = A & Y;
    r[kPickOr] = A | Y;
    r[kPickXor] = A ^ Y;
    r[kPickNor] = ~(A | Y);
    r[kPickImm] = imm;
    return r[f.pick];
}

void decode_into(Decoded &e, u32 pc, u32 w) {
    const u8 cls = plain_class(w);
    u8 by = kByOuter;
    if (cls == kRegs) by = kByRegs;
    else if (cls == kEnds && is_plain_branch(w)) by = kByBranch;
    else if ((w >> 26) == 0x03) by = kByJal;
    else if ((w >> 26) == 0 && (w & 63) == 0x09) by = kByJalr;
    else if (cls == kPlain && is_run_memop(pc, w)) by = kByMemop;
    else if (is_muldiv(w)) by = kByMuldiv;
    const u32 op = w >> 26;
    // a load or store keeps its opcode in op and its offset, extended, in imm
    const bool memop = by == kByMemop;
    u8 rop = by == kByRegs ? regs_op(w) : memop ? static_cast<u8>(op) : static_cast<u8>(kOpSll);
    u32 imm = memop ? (u32)(i32)(i16)(w & 0xFFFFu) : regs_imm(w, rop);
    const u8 rd = static_cast<u8>(op == 0 ? (w >> 11) & 31 : (w >> 16) & 31);
    if (by == kByRegs && rd == 0) { // into r0: the result is 0 (LUI of 0), which keeps r0 as it is
        rop = kOpLui;
        imm = 0;
    }
    e = Decoded{pc, w, 0, register_mask(w) & ~1u, imm, cls, by, rop, static_cast<u8>((w >> 21) & 31),
                static_cast<u8>((w >> 16) & 31), rd, 0, {}};
    // the next words as RAM holds them now: only a hint, a plan compares every word it runs. Two
    // words that no plain branch closes run faster one by one than a replay's tests take.
    if (word_plannable(pc, w) && (pc & 0xFF8u) != 0xFF8u && word_plannable(pc + 4, fetch_word(pc + 4))) {
        const u32 w3 = fetch_word(pc + 8);
        e.plan_ok = word_plannable(pc + 8, w3) || is_plain_branch(w3);
    }
}

// The slot of the word w at pc made good: decoded, and its executed-code mark made under epoch.
__attribute__((noinline)) void refill(Decoded &e, u32 pc, u32 w, u32 epoch) {
    if (e.pc != pc || e.word != w) decode_into(e, pc, w);
    if (e.epoch != epoch) {
        mark_executed(pc, g_psx_ram_size);
        e.epoch = epoch;
    }
}

// refill inline where the slot holds the word and only its mark is to be made again, as after
// a store into the word's page.
PSX_CYC_ALWAYS_INLINE void refill_local(Decoded &e, u32 pc, u32 w, const RunLocal &L) {
    if (!PSX_CYC_LIKELY(e.pc == pc && e.word == w)) {
        refill(e, pc, w, L.epoch);
        return;
    }
    mark_executed(pc, L.ram_size);
    e.epoch = L.epoch;
}

// regs_step<true> without the mark for a decoded word that uses the registers in used, with the
// open batch in B: the word's own steps never read the batch, so only the calls out of line need
// it in memory (a run of register-only words keeps it in a register).
PSX_CYC_ALWAYS_INLINE void regs_step_batched(CPUState *ctx, u32 pc, u32 used, RunLocal *L, u32 &B) {
    if (s_ld_pend_armed) {
        if (s_ld_pend_age != 0) commit_pending(ctx->gpr);
        else s_ld_pend_age = 1;
    }
    const i32 ia = L->icache;
    if (!PSX_CYC_LIKELY(ia > 0 && icache_tv_of(pc) == pc) && ia != 0) {
        g_psx_cyc_batch = B;
        fetch_local(ctx, pc, L);
        B = g_psx_cyc_batch;
    }
    u8 *const lc = ctx->load_counters;
    u8 &c = lc[L->settled ? L->absorbing : ctx->absorbing_reg];
    if (c) {
        --c;
    } else if (PSX_CYC_LIKELY(B != 0 && (u64)B + 1u < L->limit)) {
        ++B;
    } else {
        g_psx_cyc_batch = B;
        charge_local(1, L);
        B = g_psx_cyc_batch;
    }
    if (u32 m = L->nz & used) {
        L->nz &= ~m;
        do {
            lc[psx_cyc_ctz(m)] = 0;
            m &= m - 1;
        } while (m);
    }
    if (!L->settled) settle_local(ctx, L);
}

// The same with the batch in memory.
PSX_CYC_ALWAYS_INLINE void regs_step_decoded(CPUState *ctx, u32 pc, u32 used, RunLocal *L) {
    u32 B = g_psx_cyc_batch;
    regs_step_batched(ctx, pc, used, L, B);
    g_psx_cyc_batch = B;
}

// exec_regs<true> without the mark for a decoded word, the open batch in B.
PSX_CYC_ALWAYS_INLINE void exec_regs_batched(CPUState *ctx, u32 pc, const Decoded &e, RunLocal *L, u32 &B) {
    // taken before the step, whose calls out of line could reuse the entry
    const u32 rs = e.rs, rt = e.rt, rd = e.rd, imm = e.imm, op = e.op;
    regs_step_batched(ctx, pc, e.used, L, B);
    u32 *const g = ctx->gpr;
    g[rd] = regs_result(op, g[rs], g[rt], imm); // 0 where rd is r0 (see decode_into)
}

PSX_CYC_ALWAYS_INLINE void exec_regs_decoded(CPUState *ctx, u32 pc, const Decoded &e, RunLocal *L) {
    u32 B = g_psx_cyc_batch;
    exec_regs_batched(ctx, pc, e, L, B);
    g_psx_cyc_batch = B;
}

// A RAM load's issue cycle, its overlap with the pending load and the new pending register.
PSX_CYC_ALWAYS_INLINE void issue_load_local(CPUState *ctx, u32 dest, u32 read, RunLocal *L) {
    u8 &c = ctx->load_counters[ctx->absorbing_reg];
    if (c)
        --c;
    else
        charge_local(1, L);
    const u32 q = ctx->pending_load_reg;
    // of the counters the overlap clears, only those L->nz names can be set
    charge_local(psx_cyc_ram_load_overlap(ctx, dest, read & L->nz), L);
    ctx->pending_load_reg = (u8)dest;
    L->nz |= (1u << ((dest == q ? 0u : q) & 31u)) & ~1u;
}

// load_word_outside and load_half_outside with the run's RunLocal.
template <u32 kSize> PSX_CYC_ALWAYS_INLINE u32 load_local(CPUState *ctx, u32 addr, u32 dest, u32 read, RunLocal *L) {
    if (PSX_CYC_LIKELY(L->load_plain && (addr & 0x1FFFFFFFu) < PSX_RAM_MAX)) {
        // the common case below: delay on, no watch
        issue_load_local(ctx, dest, read, L);
        if (kSize == 2) return psx_cyc_ram_half_at(addr & L->ram_mask & ~1u);
        return psx_cyc_ram_word_at(addr & L->word_mask);
    }
    if (!psx_cyc_ram_fast_ok(addr)) {
        L->noisy();
        return kSize == 4 ? psx_cyc_load_word_slow(ctx, addr, dest, read) : psx_cyc_load_half_slow(ctx, addr, dest, read);
    }
    if (g_psx_load_delay < 0) L->noisy(); // asked out of line
    if (psx_cyc_load_delay_on()) issue_load_local(ctx, dest, read, L);
    if (kSize == 2) return psx_cyc_ram_half_at(addr & L->ram_mask & ~1u);
    const u32 off = addr & L->word_mask, v = psx_cyc_ram_word_at(off);
    if (g_ram_read_watch_active) {
        debug_server_trace_ram_read_watch(off, v);
        L->noisy();
    }
    return v;
}

// psx_cyc_load_byte with the run's RunLocal. Its latency is not batched: the batch folds in and
// commits with it, as psx_cpu_charge does while L->quiet holds.
PSX_CYC_ALWAYS_INLINE u8 load_byte_local(CPUState *ctx, u32 addr, u32 rt, u32 regmask, RunLocal *L) {
    const u32 phys = addr & 0x1FFFFFFFu;
    if (!PSX_CYC_LIKELY(L->byte_plain && addr < 0xC0000000u && phys < PSX_RAM_MAX)) {
        L->noisy();
        return psx_cyc_load_byte_slow(ctx, addr, rt, regmask);
    }
    u8 &c = ctx->load_counters[ctx->absorbing_reg];
    if (c)
        --c;
    else
        charge_local(1, L);
    psx_cyc_clear_counters(ctx, regmask & L->nz); // L->nz leaves r0 out
    const u32 p = ctx->pending_load_reg;
    const u32 n = psx_cyc_ram_load_overlap(ctx, rt, 0);
    L->nz |= (1u << ((rt == p ? 0u : p) & 31u)) & ~1u;
    const u32 b = g_psx_cyc_batch;
    if (PSX_CYC_LIKELY(L->quiet && n <= 0xFFFFFFFFu - b)) {
        if (b) {
            g_psx_cyc_batch = 0;
            g_psx_cyc_batch_limit = 0;
        }
        L->limit = 0;
        psx_cycle_count += b + n;
        if (!psx_next_service_cycle || psx_cycle_count >= psx_next_service_cycle) {
            psx_devices_service_to_now();
            L->noisy();
        }
    } else {
        psx_cpu_charge(n);
        L->noisy();
    }
    ctx->pending_load_reg = (u8)rt;
    return g_psx_ram[phys & L->ram_mask];
}

// A store that psx_ram_store_plain_at refuses only for the executed code in its page (no other
// note on the page, no observer on): the bus's store path does the plain store and clears the
// page's executed-code marks, and nothing else. The run's epoch follows the clear.
PSX_CYC_ALWAYS_INLINE bool code_page_store_ok(u32 addr, const RunLocal &L) {
    if (addr >= 0xC0000000u || (addr & 0x1FFFFFFFu) >= PSX_RAM_MAX) return false;
    const u32 pg = ((addr & 0x1FFFFFFFu) & L.ram_mask) >> 12;
    return !((g_ram_store_noted_pages[pg >> 5] >> (pg & 31)) & 1u);
}

// The note of overlay_watch_note_write that such a store needs: a page with an overlay watch has
// a store note, so only the executed-code marks are left.
PSX_CYC_ALWAYS_INLINE void code_page_store_do(u32 addr, u32 value, u32 size, RunLocal &L) {
    const u32 pg = ((addr & 0x1FFFFFFFu) & L.ram_mask) >> 12;
    if (pg < L.ram_size / 4096u) dirty_ram_exec_marks_note_store(pg);
    psx_ram_store_plain_do(addr, value, size);
    L.epoch = g_dirty_ram_exec_mark_epoch;
    L.memo_page = 0xFFFFFFFFu;
}

PSX_CYC_ALWAYS_INLINE bool store_into_code_page(u32 addr, u32 value, u32 size, RunLocal *L) {
    if (!code_page_store_ok(addr, *L)) return false;
    code_page_store_do(addr, value, size, *L);
    return true;
}

// exec_outer<false> for a decoded word is_run_memop accepts, its mark made: 0 (a misaligned
// access does not come back).
PSX_CYC_ALWAYS_INLINE int exec_memop(CPUState *ctx, u32 pc, const Decoded &e, RunLocal *L) {
    u32 *const g = ctx->gpr;
    // taken before the step, whose calls out of line could reuse the entry
    const u32 op = e.op, rs = e.rs, rt = e.rt, imm = e.imm, used = e.used;
    if (op >= 0x28) {
        regs_step_decoded(ctx, pc, used, L);
        const u32 addr = g[rs] + imm, B = g[rt];
        if (PSX_CYC_LIKELY(op == 0x2B)) { // SW, the common store, tested first
            if (addr & 3u) return misaligned_access(ctx, pc, addr);
            g_debug_last_store_pc = pc;
            if (PSX_CYC_LIKELY(L->store_ok && psx_ram_store_plain_at(addr, L->ram_mask) &&
                               psx_ram_word_store_plain_pc())) {
                psx_ram_store_plain_do(addr, B, 4);
            } else if (!(L->store_ok && psx_ram_word_store_plain_pc() && store_into_code_page(addr, B, 4, L))) {
                ctx->write32(addr, B);
                L->noisy();
            }
        } else if (op == 0x28) {
            g_debug_last_store_pc = pc;
            if (PSX_CYC_LIKELY(L->store_ok && psx_ram_store_plain_at(addr, L->ram_mask))) {
                psx_ram_store_plain_do(addr, B & 0xFFu, 1);
            } else if (!(L->store_ok && store_into_code_page(addr, B & 0xFFu, 1, L))) {
                ctx->write8(addr, B & 0xFFu);
                L->noisy();
            }
        } else {
            if (addr & 1u) return misaligned_access(ctx, pc, addr);
            g_debug_last_store_pc = pc;
            if (PSX_CYC_LIKELY(L->store_ok && psx_ram_store_plain_at(addr, L->ram_mask))) {
                psx_ram_store_plain_do(addr, B & 0xFFFFu, 2);
            } else if (!(L->store_ok && store_into_code_page(addr, B & 0xFFFFu, 2, L))) {
                ctx->write16(addr, B & 0xFFFFu);
                L->noisy();
            }
        }
        return 0;
    }
    // a load: exec_outer's steps before it, without the issue cycle its timing takes
    if (s_ld_pend_armed) {
        if (s_ld_pend_age != 0) commit_pending(g);
        else s_ld_pend_age = 1;
    }
    if (PSX_CYC_LIKELY(L->icache > 0)) {
        if (icache_tv_of(pc) != pc) {
            psx_icache_fetch_miss(ctx, pc);
            L->noisy();
        }
    } else if (L->icache < 0) {
        psx_icache_fetch(ctx, pc);
        L->noisy();
    }
    L->settled = false; // the timing moves the pending load
    const u32 addr = g[rs] + imm;
    u32 v;
    if (PSX_CYC_LIKELY(op == 0x23)) { // LW, the common load, tested first
        if (addr & 3u) return misaligned_access(ctx, pc, addr);
        v = load_local<4>(ctx, addr, rt, 1u << rs, L);
    } else if (op == 0x20 || op == 0x24) {
        const u8 b = load_byte_local(ctx, addr, rt, 1u << rs, L);
        v = op == 0x20 ? (u32)(i32)(i8)b : b;
    } else { // LH, LHU
        if (addr & 1u) return misaligned_access(ctx, pc, addr);
        const u32 h = load_local<2>(ctx, addr, rt, 1u << rs, L);
        v = op == 0x21 ? (u32)(i32)(i16)h : h;
    }
    g[rt] = v;
    g[0] = 0;
    return 0;
}

// exec_outer<false> out of line, for the words a run leaves to it: the run's loop keeps its
// registers for the common ones.
__attribute__((noinline)) int exec_outer_plain(CPUState *ctx, u32 pc, u32 insn, u32 *next_pc_out) {
    return exec_outer<false>(ctx, pc, insn, next_pc_out);
}

// run_delay_slot<false> with the run's RunLocal.
PSX_CYC_ALWAYS_INLINE void run_delay_slot_local(CPUState *ctx, u32 branch_pc, RunLocal *L) {
    if (!L->quiet) L->load(ctx); // the branch's step called out of line
    const u32 slot = branch_pc + 4, w = L->fetch(slot);
    Decoded *e = slot_of(slot);
    // a register-only word is never a transfer: the common slot runs before the test (written
    // apart from the general way below, which the compiler lays out better)
    if (PSX_CYC_LIKELY(holds(*e, slot, w, L->epoch) && e->by == kByRegs)) {
        exec_regs_decoded(ctx, slot, *e, L);
        g_dirty_ram_insns_run++;
        return;
    }
    if (is_transfer_word(w)) {
        unsupported(slot, w, "control-transfer in delay slot");
        return;
    }
    if (!PSX_CYC_LIKELY(holds(*e, slot, w, L->epoch))) refill_local(*e, slot, w, *L);
    if (e->by == kByRegs) {
        exec_regs_decoded(ctx, slot, *e, L);
        g_dirty_ram_insns_run++;
        return;
    }
    if (e->by == kByMemop) {
        (void)exec_memop(ctx, slot, *e, L);
    } else {
        u32 scratch;
        (void)exec_outer_plain(ctx, slot, w, &scratch);
        L->noisy();
    }
    g_dirty_ram_insns_run++;
}

// The target of the word is_plain_branch accepts at pc, A and B its rs and rt; for JR, A itself
// (an address error where it is not aligned).
PSX_CYC_ALWAYS_INLINE u32 branch_target(u32 pc, u32 insn, u32 A, u32 B) {
    const u32 near = pc + 4 + ((u32)(i32)(i16)(insn & 0xFFFFu) << 2);
    switch (insn >> 26) {
    case 0x00: return A;
    case 0x01: return ((insn >> 16) & 1) ? ((i32)A >= 0 ? near : pc + 8) : ((i32)A < 0 ? near : pc + 8);
    case 0x02: return ((pc + 4) & 0xF0000000u) + ((insn & 0x03FFFFFFu) << 2);
    case 0x04: return A == B ? near : pc + 8;
    case 0x05: return A != B ? near : pc + 8;
    case 0x06: return (i32)A <= 0 ? near : pc + 8;
    default: return (i32)A > 0 ? near : pc + 8;
    }
}

// exec_branch after the branch's own step: the target, the address error of JR, the slot.
PSX_CYC_ALWAYS_INLINE void exec_branch_stepped(CPUState *ctx, u32 pc, u32 insn, RunLocal *L) {
    const u32 target = branch_target(pc, insn, ctx->gpr[(insn >> 21) & 31], ctx->gpr[(insn >> 16) & 31]);
    if ((insn >> 26) == 0 && (target & 3u)) {
        (void)jump_address_error(ctx, pc, target);
        return;
    }
    run_delay_slot_local(ctx, pc, L);
    ctx->pc = target;
}

// exec_outer<false> for a word is_plain_branch accepts: the next PC in ctx->pc.
PSX_CYC_ALWAYS_INLINE void exec_branch(CPUState *ctx, u32 pc, u32 insn, RunLocal *L, u32 used) {
    regs_step_decoded(ctx, pc, used, L);
    exec_branch_stepped(ctx, pc, insn, L);
}

// exec_outer<false> for JAL: the call's routing out of line.
PSX_CYC_ALWAYS_INLINE int exec_jal(CPUState *ctx, u32 pc, u32 insn, u32 *next_pc_out, RunLocal *L, u32 used) {
    regs_step_decoded(ctx, pc, used, L);
    const u32 target = ((pc + 4) & 0xF0000000u) + ((insn & 0x03FFFFFFu) << 2);
    ctx->gpr[31] = pc + 8;
    run_delay_slot_local(ctx, pc, L);
    u32 outcome;
    return route_call(ctx, pc, target, pc + 8, next_pc_out, true, &outcome);
}

// exec_outer<false> for JALR: the call's routing out of line, and the call ring's record.
PSX_CYC_ALWAYS_INLINE int exec_jalr(CPUState *ctx, u32 pc, u32 insn, u32 *next_pc_out, RunLocal *L, u32 used) {
    regs_step_decoded(ctx, pc, used, L);
    const u32 target = ctx->gpr[(insn >> 21) & 31], rd = (insn >> 11) & 31;
    if (target & 3u) return jump_address_error(ctx, pc, target);
    ctx->gpr[rd] = pc + 8;
    ctx->gpr[0] = 0;
    run_delay_slot_local(ctx, pc, L);
    if (callret_window_holds(pc)) return jalr_route(ctx, pc, target, rd, next_pc_out);
    u32 outcome;
    return jalr_route_unrecorded(ctx, pc, target, rd, next_pc_out, &outcome);
}

// A straight-line stretch of register-only words and plain RAM loads and stores, often closed by
// a plain branch and its slot, that runs again and again from the same load-timing state (a loop
// body, an interpreted program's handler) does the same to that state each time: the timing of
// those words reads nothing but the state and the words, as long as every word takes the inline
// way (its cache line resident or filled by a quiet miss, the load or store plain RAM, every
// charge inline). A plan keeps what one run did: the words, the state it started from and the one
// it ended in, its charges in order, and the state before each load, store and the branch, for a
// run that has to hand such a word to the per-word way. A later run from the same state over the
// same words replays their operations, takes the end state and makes the same charges; a plan
// whose words' fetches filled lines replays where the same lines are missing. A plan of no words
// marks a stretch from that state that gains nothing (fewer than two words that a plan can hold,
// and no branch).
// kPlanMemops: the words of a plan that may be handed over (its loads, stores, words of the
// multiply unit and branch).
constexpr u32 kPlanWords = 24, kPlanMemops = 8, kPlanCharges = 3 * kPlanWords + 8; // and a fill per line
constexpr u32 kTimingBytes = 40; // load_counters .. pending_delay
static_assert(offsetof(CPUState, pending_delay) + 4 == offsetof(CPUState, load_counters) + kTimingBytes);

// A word of a plan: a register-only operation (regs_op's codes), one of the loads and stores, or a
// word of the multiply unit (a multiply or divide with its function code in rd). A plan may end
// with a plain branch (the word itself in imm) and its delay slot.
#define PSX_PLAN_KINDS(X)                                                                                           \
    X(kPlanLw) X(kPlanLh) X(kPlanLhu) X(kPlanLb) X(kPlanLbu) X(kPlanSw) X(kPlanSh) X(kPlanSb) X(kPlanBranch)         \
    X(kPlanMulDiv) X(kPlanMfhi) X(kPlanMflo) X(kPlanMthi) X(kPlanMtlo)
#define PSX_ENUM_ENTRY(k) k,
enum : u8 { kPlanAfterOps = kOpLui, PSX_PLAN_KINDS(PSX_ENUM_ENTRY) kPlanNone = 0xFF }; // on from regs_op's codes
#undef PSX_ENUM_ENTRY
// A charge as the plan keeps it: cycles added to the batch, with kChargeCommit cycles that commit
// the batch with them (a byte load's latency; none for the multiply unit's flush), with
// kChargeStall a stall for the unit's result, added to the counter after such a commit, or with
// kChargeFill a cache line's fill, which commits and drops the kept limit even with no batch open.
constexpr u8 kChargeCommit = 0x80, kChargeStall = 0x40, kChargeFill = kChargeCommit | kChargeStall,
             kChargeCycles = 0x3F;
struct PlanOp {
    u8 kind, rs, rt, rd;
    u32 imm;
};
// The state before a load, store or the branch, and the charges and cycles of the words before it.
struct PlanBail {
    u8 state[kTimingBytes];
    u16 charges, cycles;
};
struct Plan {
    u32 pc;    // 0: none
    u32 epoch; // the mark epoch under which the words' executed-code marks were made
    u32 n, cycles;
    u32 before; // the words before the plan's branch (n without a branch)
    u32 exit_nz; // RunLocal::nz after the plan
    u16 n_charges;
    bool commits; // a charge commits the batch
    bool loops;   // it ends in a branch and leaves the state it starts from (see replay_plan)
    // the slot looked up after this plan's last replay and the pc it was looked up for, which a
    // replay of a plan that fills lines fetches ahead
    u32 next, next_pc;
    u32 missed;   // the pc of the slot's last miss: a second miss in a row records
    u32 window;   // the window of replays in which it last replayed (see flat_replays)
    // the words whose fetch misses and fills their line (a plan of code run once, which the cache
    // no longer holds when it comes round again), and the words of those lines, whose tags the
    // replay does not test but for the missing one
    u32 fills, cold;
    u64 seen;     // the run's era in which its words and their cache lines were found to hold
    // with commits: the batch after the charges when the deadline lies beyond the cap after the
    // plan (the counter's distance from the plan's start, the batch, the run's limit and the kept
    // one); the first commit takes the whole batch, whatever it held
    u32 far_count, far_batch, far_limit, far_kept;
    u8 entry[kTimingBytes], exit[kTimingBytes];
    u8 charges[kPlanCharges];
    u32 words[kPlanWords];
    PlanOp ops[kPlanWords];
    PlanBail bail[kPlanMemops];
};
// 8192 (7 MB, touched as plans are made): the stretches of a program's many functions, each run
// once in a while and entered in a few states each, keep their plans; at 2048 a program of forty
// random functions made one plan for every eight replays again
constexpr u32 kPlanSlots = 8192;
Plan s_plans[kPlanSlots];

// Whether the replays of plans that do not loop run their register-only words flat
// (regs_result_flat): while the last window of 4,096 such replays went through 256 plans or more,
// the host's predictor cannot learn where each word's jump goes, and a wrong guess costs more than
// the flat word's work (the corpus goes through 19 to 95 plans a window, random functions 440).
// Either way the words do the same.
struct FlatReplays {
    static constexpr u32 kWindow = 4096, kManyPlans = 256;
    u32 window = 1, plans = 0, left = kWindow;
    bool on = false;
    int forced = -1; // interp_replays_flat_force
};
FlatReplays s_flat;

PSX_CYC_ALWAYS_INLINE bool flat_replays(Plan &p) {
    FlatReplays &f = s_flat;
    if (p.window != f.window) {
        p.window = f.window;
        ++f.plans;
    }
    if (!PSX_CYC_LIKELY(--f.left)) {
        f.on = f.forced < 0 ? f.plans >= FlatReplays::kManyPlans : f.forced != 0;
        f.plans = 0;
        f.left = FlatReplays::kWindow;
        ++f.window;
    }
    return f.on;
}

// The timing state from one place to another, in three moves (the library's copy of so few bytes
// starts slowly on some machines).
PSX_CYC_ALWAYS_INLINE void timing_copy(u8 *to, const u8 *from) {
#if defined(__SSE2__)
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(from));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(from + 16));
    u64 c;
    memcpy(&c, from + 32, 8);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(to), a);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(to + 16), b);
    memcpy(to + 32, &c, 8);
#else
    memcpy(to, from, kTimingBytes);
#endif
}

// The plan slot of pc entered in the context's timing state: one stretch is often entered in a
// few states (after each of its predecessors), which then keep a plan each.
PSX_CYC_ALWAYS_INLINE Plan &plan_of(u32 pc, const CPUState *ctx) {
    // the states of one stretch differ mostly in the absorbing register and the low counters
    u64 lo, tail;
    memcpy(&lo, ctx->load_counters + 8, 8);
    memcpy(&tail, ctx->load_counters + 32, 8);
    // a stretch keeps a plan for each way the cache holds its first three lines: code larger than
    // the cache comes round with some of them gone, and a plan holds only where the lines it
    // filled miss again (with the first line alone, random functions missed at one lookup in 40)
    const u32 line2 = (pc | 15u) + 1u, line3 = line2 + 16u;
    const u64 cold = (icache_tv_of(pc) != pc) | (u64{icache_tv_of(line2) != line2} << 1) |
                     (u64{icache_tv_of(line3) != line3} << 32);
    const u64 h = (lo ^ (tail << 1) ^ pc ^ cold) * 0x9E3779B97F4A7C15ull;
    return s_plans[(h >> 40) & (kPlanSlots - 1u)];
}

PSX_CYC_ALWAYS_INLINE bool timing_is(const CPUState *ctx, const u8 *state) {
    const u8 *t = ctx->load_counters;
#if defined(__SSE2__)
    const __m128i a = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(t)),
                                     _mm_loadu_si128(reinterpret_cast<const __m128i *>(state)));
    const __m128i b = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(t + 16)),
                                     _mm_loadu_si128(reinterpret_cast<const __m128i *>(state + 16)));
    u64 x, y;
    memcpy(&x, t + 32, 8);
    memcpy(&y, state + 32, 8);
    return _mm_movemask_epi8(_mm_and_si128(a, b)) == 0xFFFF && x == y;
#else
    return memcmp(t, state, kTimingBytes) == 0;
#endif
}

// Whether the n words from p are w[0..n) and the cache holds the words at pc.. (pc's page).
#if defined(__SSE2__)
// The 4 (k = 4) or 2 words at `at` in the low lanes.
template <u32 kWords> PSX_CYC_ALWAYS_INLINE __m128i words_at(const void *at) {
    return kWords == 4 ? _mm_loadu_si128(reinterpret_cast<const __m128i *>(at))
                       : _mm_loadl_epi64(reinterpret_cast<const __m128i *>(at));
}

// Lane by lane, whether the tags of the words from word i (tv from the words' first) are the
// words' own addresses.
template <u32 kWords> PSX_CYC_ALWAYS_INLINE __m128i tags_are_at(const u32 *tv, u32 i, u32 pc) {
    const __m128i pcs = _mm_add_epi32(_mm_set1_epi32(static_cast<int>(pc + 4 * i)), _mm_set_epi32(12, 8, 4, 0));
    return _mm_cmpeq_epi32(words_at<kWords>(tv + i), pcs);
}

// The same for the 4 (k = 4) or 2 words from word i.
template <u32 kWords> PSX_CYC_ALWAYS_INLINE bool words_and_tags_at(const u8 *p, const u32 *w, const u32 *tv, u32 i, u32 pc) {
    const __m128i same = _mm_and_si128(_mm_cmpeq_epi32(words_at<kWords>(p + 4 * i), words_at<kWords>(w + i)),
                                       tags_are_at<kWords>(tv, i, pc));
    const int all = kWords == 4 ? 0xFFFF : 0xFF;
    return (_mm_movemask_epi8(same) & all) == all;
}
#endif

PSX_CYC_ALWAYS_INLINE bool words_and_tags_hold(const u8 *p, const u32 *w, u32 n, u32 pc) {
    const u32 *tv = g_psx_icache_tv + ((pc & 0xFFCu) >> 2);
#if defined(__SSE2__)
    // a short tail is taken again with the words before it: a plan lies within its page
    if (n >= 4) {
        u32 i = 0;
        for (; i + 4 <= n; i += 4)
            if (!words_and_tags_at<4>(p, w, tv, i, pc)) return false;
        return i == n || words_and_tags_at<4>(p, w, tv, n - 4, pc);
    }
    if (n >= 2) return words_and_tags_at<2>(p, w, tv, 0, pc) && words_and_tags_at<2>(p, w, tv, n - 2, pc);
#endif
    for (u32 i = 0; i < n; ++i) {
        u32 v;
        memcpy(&v, p + 4 * i, 4);
        if (v != w[i] || tv[i] != pc + 4 * i) return false;
    }
    return true;
}

// Whether the words of a plan whose fetches fill lines hold at pc: the missing words still missing,
// the other words of their lines not tested, the rest resident. Never taken as holding from
// before, since its own replay makes the lines resident.
__attribute__((noinline)) bool cold_words_hold(u32 pc, const RunLocal &L, const Plan &p) {
    const u8 *const ram = g_psx_ram + (pc & L.word_mask);
    const u32 *const tv = g_psx_icache_tv + ((pc & 0xFFCu) >> 2);
    if (memcmp(ram, p.words, 4 * p.n) != 0) return false;
    u32 resident = 0; // bit i: word i's tag
#if defined(__SSE2__)
    if (p.n >= 4) { // four tags at a time, a short tail taken again with the words before it
        const auto four = [&](u32 i) {
            return static_cast<u32>(_mm_movemask_ps(_mm_castsi128_ps(tags_are_at<4>(tv, i, pc)))) << i;
        };
        u32 i = 0;
        for (; i + 4 <= p.n; i += 4) resident |= four(i);
        if (i != p.n) resident |= four(p.n - 4);
    } else
#endif
        for (u32 i = 0; i < p.n; ++i) resident |= u32{tv[i] == pc + 4 * i} << i;
    const u32 warm = ~p.cold & ((1u << p.n) - 1u);
    return (resident & warm) == warm && (resident & p.fills) == 0;
}

// words_and_tags_hold for p at pc, taken as holding where the run found so in its era with no
// clear of executed-code marks since: the words' page then kept its marks, so that no plain store
// reached them, and a store into a page of executed code moves the epoch.
PSX_CYC_ALWAYS_INLINE bool words_held(u32 pc, const RunLocal &L, Plan &p) {
    if (!PSX_CYC_LIKELY(p.fills == 0)) return cold_words_hold(pc, L, p);
    if (p.seen == L.era && p.epoch == L.epoch) return true;
    if (!words_and_tags_hold(g_psx_ram + (pc & L.word_mask), p.words, p.n, pc)) return false;
    p.seen = L.era;
    return true;
}

// The line fills of a replay's words below word `below`: the tags as the words' fetches leave
// them, in a new era, since other plans' lines may have gone.
PSX_CYC_ALWAYS_INLINE void plan_fills(const Plan &p, u32 pc, u32 below, RunLocal &L) {
    u32 m = p.fills & ((1u << below) - 1u);
    if (PSX_CYC_LIKELY(m == 0)) return;
    do {
        (void)psx_icache_fill_line(pc + 4 * psx_cyc_ctz(m));
        m &= m - 1;
    } while (m);
    L.era = ++s_run_era;
}

// The plan's way for a decoded word, or kPlanNone: register-only words, and the loads and stores
// exec_memop takes.
PSX_CYC_ALWAYS_INLINE u8 plan_kind(const Decoded &e) {
    if (e.by == kByRegs) return e.op;
    if (e.by == kByMuldiv) {
        switch (e.word & 63) {
        case 0x10: return kPlanMfhi;
        case 0x11: return kPlanMthi;
        case 0x12: return kPlanMflo;
        case 0x13: return kPlanMtlo;
        default: return kPlanMulDiv;
        }
    }
    if (e.by != kByMemop) return kPlanNone;
    switch (e.op) {
    case 0x23: return kPlanLw;
    case 0x21: return kPlanLh;
    case 0x25: return kPlanLhu;
    case 0x20: return kPlanLb;
    case 0x24: return kPlanLbu;
    case 0x2B: return kPlanSw;
    case 0x29: return kPlanSh;
    case 0x28: return kPlanSb;
    default: return kPlanNone;
    }
}

// Whether the load or store of kind at addr, from pc, takes exec_memop's inline way: aligned, and
// plain RAM (a word store also not from the kernel's event-block store site). Register-only
// kinds always do.
PSX_CYC_ALWAYS_INLINE bool memop_plain(u8 kind, u32 addr, u32 pc, const RunLocal &L) {
    switch (kind) {
    case kPlanLw: return !(addr & 3u) && L.load_plain && (addr & 0x1FFFFFFFu) < PSX_RAM_MAX;
    case kPlanLh:
    case kPlanLhu: return !(addr & 1u) && L.load_plain && (addr & 0x1FFFFFFFu) < PSX_RAM_MAX;
    case kPlanLb:
    case kPlanLbu: return L.byte_plain && addr < 0xC0000000u && (addr & 0x1FFFFFFFu) < PSX_RAM_MAX;
    case kPlanSw:
        return !(addr & 3u) && L.store_ok && psx_ram_store_plain_at(addr, L.ram_mask) &&
               pc != PSX_KERNEL_EVCB_STORE_PC;
    case kPlanSh: return !(addr & 1u) && L.store_ok && psx_ram_store_plain_at(addr, L.ram_mask);
    case kPlanSb: return L.store_ok && psx_ram_store_plain_at(addr, L.ram_mask);
    default: return kind <= kOpLui;
    }
}

// Whether a store of kind at addr, from pc, that memop_plain refuses takes exec_memop's way into a
// page of executed code (store_into_code_page), and not into the n words from start (the words
// after such a store run as stored).
PSX_CYC_ALWAYS_INLINE bool code_page_store_at(u8 kind, u32 addr, u32 pc, const RunLocal &L, u32 start = 0,
                                              u32 n = 0) {
    switch (kind) {
    case kPlanSw:
        if ((addr & 3u) || pc == PSX_KERNEL_EVCB_STORE_PC) return false;
        break;
    case kPlanSh:
        if (addr & 1u) return false;
        break;
    case kPlanSb: break;
    default: return false;
    }
    return L.store_ok && ((addr & 0x1FFFFFFFu & L.ram_mask) - (start & L.word_mask)) >= 4u * n &&
           code_page_store_ok(addr, L);
}


// Whether a plan's word of kind at pc (a load or store at addr) takes the inline way: a load or
// store as exec_memop takes it, the plain way or into a page of executed code; any word of the
// multiply unit (record_muldiv tells where its timing leaves the plan).
PSX_CYC_ALWAYS_INLINE bool word_inline(u8 kind, u32 addr, u32 pc, const RunLocal &L) {
    return kind >= kPlanMulDiv || memop_plain(kind, addr, pc, L) || code_page_store_at(kind, addr, pc, L);
}

// What a plan may start from: no load delay of the kept kind in flight, the cache on, and a quiet
// run, its batch open (a quiet run's has a limit) or not (its charges open one, as the run's do).
// plan_state_ok: the part that is not the place's, which a plan's replay asks alone (its record
// found the place fit).
PSX_CYC_ALWAYS_INLINE bool plan_state_ok(const RunLocal &L) {
    return !s_ld_pend_armed && L.icache > 0 && L.quiet && (g_psx_cyc_batch == 0 || L.limit != 0);
}

PSX_CYC_ALWAYS_INLINE bool plan_may_start(u32 pc, const RunLocal &L) { return plan_state_ok(L) && !load_delay_kept_at(pc); }

// The batch as the plan's charges leave it: the counter, the open batch and its limit (the run's
// and the kept one).
struct PlanBatch {
    u64 count;
    u32 batch, limit, kept_limit;
};

// The first k charges of c made on b as charge_local and load_byte_local make them, where all take
// their inline ways (added to the open batch, committing a full one, or any with a byte load's
// latency, short of the device deadline, or opening one); false where one would not. kFar: as
// with the deadline far beyond all of them (every batch opens with the cap for its limit).
template <bool kFar = false> PSX_CYC_ALWAYS_INLINE bool plan_charges(const u8 *c, u32 k, PlanBatch &b) {
    const auto short_of_deadline = [](u64 at) { return kFar || (psx_next_service_cycle && at < psx_next_service_cycle); };
    for (u32 j = 0; j < k; ++j) {
        const u32 n = c[j] & kChargeCycles;
        if (c[j] >= kChargeStall) {
            if (c[j] & kChargeCommit) {
                if (b.batch || (c[j] & kChargeStall)) b.kept_limit = 0;
                b.count += b.batch + n;
                if (!short_of_deadline(b.count)) return false;
                b.batch = 0;
                b.limit = 0;
            } else { // a stall after the unit's commit, with no batch open
                b.count += n;
                if (b.batch || !short_of_deadline(b.count)) return false;
            }
        } else if (b.batch != 0 && (u64)b.batch + n < b.limit) {
            b.batch += n;
        } else if (b.batch == 0) {
            const u32 lim = kFar ? PSX_CYC_BATCH_CAP : psx_cyc_fresh_limit_at(b.count);
            if (n >= lim) return false;
            b.batch = n;
            b.limit = b.kept_limit = lim;
        } else {
            const u64 at = b.count + b.batch + n;
            if (!short_of_deadline(at)) return false;
            b.count = at;
            b.batch = 0;
            b.limit = b.kept_limit = 0;
        }
    }
    return true;
}

// The batch before a plan's charges.
PSX_CYC_ALWAYS_INLINE PlanBatch plan_batch_now(const RunLocal &L) {
    return {psx_cycle_count, g_psx_cyc_batch, L.limit, g_psx_cyc_batch_limit};
}

PSX_CYC_ALWAYS_INLINE void plan_batch_set(const PlanBatch &b, RunLocal &L) {
    psx_cycle_count = b.count;
    g_psx_cyc_batch = b.batch;
    g_psx_cyc_batch_limit = b.kept_limit;
    L.limit = b.limit;
}

// Whether the plan's charges come to adding its cycles to the open batch (a batch that is not open
// may keep a limit from before, which its next charge replaces).
PSX_CYC_ALWAYS_INLINE bool plan_charges_add(const Plan &p, u32 cycles, const RunLocal &L) {
    const u32 b = g_psx_cyc_batch;
    return !p.commits && b != 0 && (u64)b + cycles < L.limit;
}

// A plan's charges with commits where the deadline lies beyond the cap after the plan: the batch
// after them as the record worked it out.
PSX_CYC_ALWAYS_INLINE bool plan_charges_far(const Plan &p, PlanBatch &after) {
    const u64 t0 = psx_cycle_count + g_psx_cyc_batch;
    if (!p.commits || !psx_next_service_cycle || psx_next_service_cycle < t0 + p.cycles + PSX_CYC_BATCH_CAP)
        return false;
    after = {t0 + p.far_count, p.far_batch, p.far_limit, p.far_kept};
    return true;
}

struct PlanRun {
    u32 ran;       // words run, before a branch
    bool hit;      // something was done (else nothing)
    bool whole;    // all of the stretch ran (else the next word needs the per-word way)
    bool transfer; // and so did the branch after those words, with its slot: the target in ctx->pc
};

// A replay's word of the multiply unit, as exec_muldiv makes it where the record found it: a
// multiply or divide whose latency is the recorded one (in imm's low byte, the ready cycle's
// distance from the plan's start above it), or a move from HI or LO: after such a word of the
// plan (imm bit 0, the ready cycle above it), or, bits 0 and 1 clear, with the unit ready by its
// turn (the distance of its turn above bit 1), or, bit 1 set, waiting for a unit that became busy
// before the plan, ready at the recorded distance (above bit 1), so that its stall is the
// recorded one. The plan's charges hold the flushes and the stall; they are made with the others,
// so the counter and batch still read the plan's start. plan_muldiv_holds: whether the word goes
// on inline, without running it (a branch tests its slot's so); A: the value of o.rs.
template <u8 k> PSX_CYC_ALWAYS_INLINE bool plan_muldiv_holds(const CPUState *ctx, const PlanOp &o, u32 A) {
    const u64 t0 = psx_cycle_count + g_psx_cyc_batch;
    if constexpr (k == kPlanMthi || k == kPlanMtlo) return true;
    else if constexpr (k == kPlanMulDiv) return psx_muldiv_latency(o.rd, A) == (o.imm & 0xFFu);
    else if (o.imm & 1u) return true;
    else return o.imm & 2u ? ctx->muldiv_ready == t0 + (o.imm >> 2) : ctx->muldiv_ready <= t0 + (o.imm >> 2);
}

PSX_CYC_ALWAYS_INLINE bool plan_muldiv_holds(const CPUState *ctx, const PlanOp &o) {
    const u32 A = ctx->gpr[o.rs];
    switch (o.kind) {
    case kPlanMthi: return plan_muldiv_holds<kPlanMthi>(ctx, o, A);
    case kPlanMtlo: return plan_muldiv_holds<kPlanMtlo>(ctx, o, A);
    case kPlanMulDiv: return plan_muldiv_holds<kPlanMulDiv>(ctx, o, A);
    default: return plan_muldiv_holds<kPlanMfhi>(ctx, o, A);
    }
}

// The word of kind k (o's) when it holds; false: the per-word way. A and B: the values of o.rs and
// o.rt. Each kind has its own lines in the replay, so that a multiply costs no call.
template <u8 k> PSX_CYC_ALWAYS_INLINE bool plan_muldiv(CPUState *ctx, const PlanOp &o, u32 A, u32 B) {
    if (!plan_muldiv_holds<k>(ctx, o, A)) return false;
    const u64 t0 = psx_cycle_count + g_psx_cyc_batch;
    if constexpr (k == kPlanMthi) {
        ctx->hi = A;
    } else if constexpr (k == kPlanMtlo) {
        ctx->lo = A;
    } else if constexpr (k == kPlanMulDiv) {
        (void)psx_muldiv_result(ctx, o.rd, A, B);
        ctx->muldiv_ready = t0 + (o.imm >> 8);
    } else {
        if (o.imm & 1u) ctx->muldiv_ready = t0 + (o.imm >> 1);
        ctx->gpr[o.rd] = k == kPlanMfhi ? ctx->hi : ctx->lo;
        ctx->gpr[0] = 0;
    }
    return true;
}

// For a replay of p from pc, at its word i that memop_plain refused: whether the word is a store
// into a page of executed code, which is then made, or a branch whose slot is one (target the
// branch's) or a word of the multiply unit, which the slot's turn makes. The store clears
// the page's marks, which the words after it make again (before their turn, as a replay's first
// marks are made; the page's mark is back before anything could look). Out of line, so that the
// replay's loop keeps its registers.
__attribute__((noinline, cold)) bool plan_aside(CPUState *ctx, const Plan &p, u32 i, u32 pc, u32 target,
                                                RunLocal &L) {
    const u32 *const g = ctx->gpr;
    const PlanOp o = p.ops[i];
    if (o.kind == kPlanBranch) {
        const PlanOp slot = p.ops[i + 1];
        if ((o.imm >> 26) == 0 && (target & 3u)) return false;
        if (slot.kind >= kPlanMulDiv) return plan_muldiv_holds(ctx, slot); // made at its turn
        return code_page_store_at(slot.kind, g[slot.rs] + slot.imm, pc + 4 * i + 4, L, pc, p.n);
    }
    const u32 addr = g[o.rs] + o.imm, here = pc + 4 * i;
    if (!code_page_store_at(o.kind, addr, here, L, pc, p.n)) return false;
    const u32 size = o.kind == kPlanSw ? 4 : o.kind == kPlanSh ? 2 : 1, B = g[o.rt];
    g_debug_last_store_pc = here;
    code_page_store_do(addr, size == 4 ? B : B & ((1u << (8 * size)) - 1u), size, L);
    mark_executed_run(here + 4, p.n - i - 1, L.ram_size);
    return true;
}

// A replay's store at here into a page of executed code (code_page_store_at holds), the marks of
// the rest words after it made again, as plan_aside makes them. Out of line, with few arguments.
template <u32 kSize>
__attribute__((noinline)) void plan_code_store(u32 addr, u32 value, u32 here, u32 rest, RunLocal &L) {
    g_debug_last_store_pc = here;
    code_page_store_do(addr, value, kSize, L);
    mark_executed_run(here + 4, rest, L.ram_size);
}

// Replays the plan of pc when it holds for the state the run is in. Out of line, so that its loop
// keeps its own registers. kAgain: p loops, its branch has just gone back to pc after a whole
// replay, and the run did nothing since but the transfer's quick exits: the state is p's entry
// state, the words are the plan's and their cache lines resident (nothing was fetched). Every
// store of the passes found the words' page marked (a pass starts by making the marks a store
// of the last one cleared, and the words after such a store are marked at once), so that only
// the stores the plan tests could reach the words.
template <bool kAgain>
__attribute__((noinline)) PlanRun replay_plan(CPUState *ctx, u32 pc, u32 seg_end, RunLocal &L, Plan &p) {
    const u32 n = p.n;
    if constexpr (kAgain) {
        if ((u64)pc + 4u * p.before >= seg_end || (g_psx_cyc_batch != 0 && L.limit == 0))
            return {0, false, false, false};
    } else {
        if (p.pc != pc || (u64)pc + 4u * p.before >= seg_end || !plan_state_ok(L) || !timing_is(ctx, p.entry) ||
            !words_held(pc, L, p))
            return {0, false, false, false};
    }
    if (p.epoch != L.epoch) {
        // the words' executed-code marks were cleared since: made again, as the per-word way
        // makes them (a word marked before its turn only shows once its page holds a mark
        // anyway, which the first word's makes)
        mark_executed_run(pc, n, L.ram_size);
        p.epoch = L.epoch;
    }
    if (n == 0) { // nothing to gain: the per-word way, while the stretch's first word stays
        if (L.fetch(pc) != p.words[0]) return {0, false, false, false};
        return {0, true, false, false};
    }
    const bool add = plan_charges_add(p, p.cycles, L);
    PlanBatch after = plan_batch_now(L);
    if (!add && !plan_charges_far(p, after) && !plan_charges(p.charges, p.n_charges, after))
        return {0, false, false, false};
    ++g_interp_plan_replays;
    if (!kAgain && p.fills) {
        // code the guest's cache no longer held is code the host's no longer holds either: the
        // plan that came after this one last time, most often the next to run, is on its way
        // while this one replays
        const char *ahead = reinterpret_cast<const char *>(&s_plans[p.next]);
        for (u32 at = 0; at < offsetof(Plan, bail); at += 64)
            __builtin_prefetch(ahead + at);
        __builtin_prefetch(g_psx_ram + (p.next_pc & L.word_mask));
        __builtin_prefetch(&g_psx_icache_tv[(p.next_pc & 0xFF0u) >> 2]);
        __builtin_prefetch(slot_of(p.next_pc));
    }
    u32 *const g = ctx->gpr;
    u32 mem = 0, target = 0, i = 0;
    // each word goes straight to its kind's lines, which go straight on to the next word's, where
    // the compiler takes a label's address (else through one switch)
    PlanOp o = p.ops[0];
    u32 A = g[o.rs], B = g[o.rt], imm = o.imm;
#if defined(__GNUC__) && !defined(PSX_PLAN_SWITCH)
#define PLAN_THREADED 1
#endif
#if PLAN_THREADED
#define PLAN_WORD(k) word_##k:
#define PLAN_GO goto *word_at[o.kind]
#define PLAN_WORD_AT(k) &&word_##k,
#define PLAN_FLAT_AT(k) &&regs_flat,
    static const void *const kWordAt[] = {PSX_REGS_OPS(PLAN_WORD_AT) PSX_PLAN_KINDS(PLAN_WORD_AT)};
    static const void *const kFlatAt[] = {PSX_REGS_OPS(PLAN_FLAT_AT) PSX_PLAN_KINDS(PLAN_WORD_AT)};
    const void *const *const word_at = !kAgain && flat_replays(p) ? kFlatAt : kWordAt;
#undef PLAN_FLAT_AT
#undef PLAN_WORD_AT
#else
#define PLAN_WORD(k) case k:
#define PLAN_GO goto dispatch
#endif
#define PLAN_NEXT                                                                                                   \
    do {                                                                                                            \
        if (++i == n) goto done;                                                                                    \
        o = p.ops[i];                                                                                               \
        A = g[o.rs];                                                                                                \
        B = g[o.rt];                                                                                                \
        imm = o.imm;                                                                                                \
        PLAN_GO;                                                                                                    \
    } while (0)
#define PLAN_REGS_WORD(k)                                                                                           \
    PLAN_WORD(k) g[o.rd] = regs_result(k, A, B, imm);                                                               \
    PLAN_NEXT;
    // a load or store that takes the inline way, at addr from pc + 4 * i
#define PLAN_MEM_WORD(k, what)                                                                                      \
    PLAN_WORD(k) {                                                                                                  \
        const u32 addr = A + imm;                                                                                   \
        if (!PSX_CYC_LIKELY(memop_plain(k, addr, pc + 4 * i, L))) goto aside;                                       \
        ++mem;                                                                                                      \
        what;                                                                                                       \
        g[0] = 0;                                                                                                   \
        PLAN_NEXT;                                                                                                  \
    }
    PLAN_GO;
#if !PLAN_THREADED
dispatch:
    switch (o.kind) {
#endif
    PSX_REGS_OPS(PLAN_REGS_WORD)
#if PLAN_THREADED
regs_flat:
    for (;;) {
        g[o.rd] = regs_result_flat(o.kind, A, B, imm);
        if (++i == n) goto done;
        o = p.ops[i];
        A = g[o.rs];
        B = g[o.rt];
        imm = o.imm;
        if (o.kind > kOpLui) break;
    }
    PLAN_GO;
#endif
    PLAN_MEM_WORD(kPlanLw, g[o.rt] = psx_cyc_ram_word_at(addr & L.word_mask))
    PLAN_MEM_WORD(kPlanLh, g[o.rt] = (u32)(i32)(i16)psx_cyc_ram_half_at(addr & L.ram_mask & ~1u))
    PLAN_MEM_WORD(kPlanLhu, g[o.rt] = psx_cyc_ram_half_at(addr & L.ram_mask & ~1u))
    PLAN_MEM_WORD(kPlanLb, g[o.rt] = (u32)(i32)(i8)g_psx_ram[(addr & 0x1FFFFFFFu) & L.ram_mask])
    PLAN_MEM_WORD(kPlanLbu, g[o.rt] = g_psx_ram[(addr & 0x1FFFFFFFu) & L.ram_mask])
    // a store that takes the plain way, else the way into a page of executed code, without the
    // general hand-over's call (a loop's data often shares its page with its code)
#define PLAN_STORE_WORD(k, size, mask)                                                                              \
    PLAN_WORD(k) {                                                                                                  \
        const u32 addr = A + imm;                                                                                   \
        if (PSX_CYC_LIKELY(memop_plain(k, addr, pc + 4 * i, L))) {                                                  \
            g_debug_last_store_pc = pc + 4 * i;                                                                     \
            psx_ram_store_plain_do(addr, B & (mask), size);                                                        \
        } else if (code_page_store_at(k, addr, pc + 4 * i, L, pc, n)) {                                            \
            plan_code_store<size>(addr, B & (mask), pc + 4 * i, n - i - 1, L);                                      \
        } else {                                                                                                    \
            goto aside;                                                                                             \
        }                                                                                                           \
        ++mem;                                                                                                      \
        PLAN_NEXT;                                                                                                  \
    }
    PLAN_STORE_WORD(kPlanSw, 4, 0xFFFFFFFFu)
    PLAN_STORE_WORD(kPlanSh, 2, 0xFFFFu)
    PLAN_STORE_WORD(kPlanSb, 1, 0xFFu)
    PLAN_WORD(kPlanBranch) {
        // the slot's load or store is tested here, so that a hand-over never falls inside the
        // branch (the branch changes no register)
        const u32 here = pc + 4 * i;
        target = branch_target(here, imm, A, B);
        const PlanOp slot = p.ops[i + 1];
        if (!PSX_CYC_LIKELY(!((imm >> 26) == 0 && (target & 3u)) &&
                            memop_plain(slot.kind, g[slot.rs] + slot.imm, here + 4, L)))
            goto aside;
        ++mem;
        PLAN_NEXT;
    }
    // the unit's words, each from its own lines: a multiply or divide that holds costs no call
#define PLAN_MULDIV_WORD(k)                                                                                         \
    PLAN_WORD(k) {                                                                                                  \
        if (!PSX_CYC_LIKELY(plan_muldiv<k>(ctx, o, A, B))) goto bail;                                               \
        ++mem;                                                                                                      \
        PLAN_NEXT;                                                                                                  \
    }
    PLAN_MULDIV_WORD(kPlanMulDiv)
    PLAN_MULDIV_WORD(kPlanMfhi)
    PLAN_MULDIV_WORD(kPlanMflo)
    PLAN_MULDIV_WORD(kPlanMthi)
    PLAN_MULDIV_WORD(kPlanMtlo)
#undef PLAN_MULDIV_WORD
#if !PLAN_THREADED
    default: goto aside;
    }
#endif
aside:
    if (plan_aside(ctx, p, i, pc, target, L)) { // the word went on inline
        ++mem;
        PLAN_NEXT;
    }
bail: {
        // the state before this word, which the per-word way takes from here
        const PlanBail &at = p.bail[mem];
        timing_copy(ctx->load_counters, at.state);
        if (plan_charges_add(p, at.cycles, L)) {
            g_psx_cyc_batch += at.cycles;
        } else {
            PlanBatch part = plan_batch_now(L);
            (void)plan_charges(p.charges, at.charges, part); // a part of what passed above
            plan_batch_set(part, L);
        }
        plan_fills(p, pc, i + 1, L); // the word's own line was filled before its state
        g_dirty_ram_insns_run += i;
        L.nz = nonzero_counters(ctx->load_counters) & ~1u;
        L.settled = false;
        return {i, true, false, false};
    }
#undef PLAN_STORE_WORD
#undef PLAN_MEM_WORD
#undef PLAN_REGS_WORD
#undef PLAN_NEXT
#undef PLAN_GO
#undef PLAN_WORD
#undef PLAN_THREADED
done:
    timing_copy(ctx->load_counters, p.exit);
    if (add)
        g_psx_cyc_batch += p.cycles;
    else
        plan_batch_set(after, L);
    plan_fills(p, pc, n, L);
    L.nz = p.exit_nz;
    L.settled = false;
    if (p.before == n) {
        g_dirty_ram_insns_run += n;
        return {n, true, true, false};
    }
    // the branch is counted where the run follows it; its slot is counted with the words
    g_dirty_ram_insns_run += n - 1;
    ctx->pc = target;
    return {p.before, true, true, true};
}

// The charges of a word that took d cycles, into c at *k: 1 for a register-only word or a store
// whose issue cycle was not absorbed; a load's issue cycle (unless absorbed) and its latency, 5 or
// 7 (a byte load's commits the batch). False for anything else.
PSX_CYC_ALWAYS_INLINE bool note_charges(u8 kind, u64 d, u8 *c, u32 *k) {
    if (kind < kPlanLw || kind > kPlanLbu) {
        if (d > 1) return false;
        if (d) c[(*k)++] = 1;
        return true;
    }
    if (d < 5 || d > 8) return false;
    if (!(d & 1u)) c[(*k)++] = 1;
    const u8 latency = static_cast<u8>(d & 1u ? d : d - 1u);
    c[(*k)++] = kind >= kPlanLb ? latency | kChargeCommit : latency;
    return true;
}

// Whether a word of kind may wait for a multiply unit that became busy before the plan (unit: one
// ran in the plan since). A plan holds such a move only as its first word: its replay tests the
// unit's ready cycle before anything ran, where a plan that had run on would hand over at the
// move whenever that cycle moved.
PSX_CYC_ALWAYS_INLINE bool waits_from_before(const CPUState *ctx, u8 kind, bool unit) {
    return (kind == kPlanMfhi || kind == kPlanMflo) && !unit && ctx->muldiv_ready > psx_cycle_count + g_psx_cyc_batch;
}

// Runs a word of the multiply unit for record_plan, as the run's loop does, and notes what a replay
// needs (see plan_muldiv) in o and its charges in c at *k: the issue cycle, the unit's flush, a
// move's stall. t0: the plan's start; unit: a multiply or divide ran in the plan before (and now,
// after this one if it is one). False where a replay could not make the same (a move whose unit
// was still busy from before the plan); the run's loop tells a word that went out of line.
bool record_muldiv(CPUState *ctx, u32 pc, const Decoded &e, RunLocal &L, u64 t0, bool &unit, PlanOp &o, u8 *c,
                   u32 *k) {
    const auto now = [] { return psx_cycle_count + g_psx_cyc_batch; };
    const u32 fn = e.word & 63, latency = psx_muldiv_latency(fn, ctx->gpr[e.rs]);
    const u64 before = now(), ready = ctx->muldiv_ready;
    regs_step<true>(ctx, pc, e.word, &L, false);
    const u64 stepped = now();
    exec_muldiv_stepped(ctx, e.word, &L);
    if (!L.quiet) return false;
    const u64 issue = stepped - before, stall = now() - stepped;
    if (issue > 1 || (stall && o.kind != kPlanMfhi && o.kind != kPlanMflo) || stall > kChargeCycles) return false;
    if (issue) c[(*k)++] = 1;
    if (o.kind == kPlanMthi || o.kind == kPlanMtlo) return true;
    c[(*k)++] = kChargeCommit; // the flush
    if (o.kind == kPlanMulDiv) {
        o.rd = static_cast<u8>(fn);
        const u64 off = ctx->muldiv_ready - t0;
        o.imm = latency | static_cast<u32>(off) << 8;
        unit = true;
        return off < (1u << 24);
    }
    if (stall) c[(*k)++] = static_cast<u8>(kChargeStall | stall);
    if (unit) {
        o.imm = 1u | static_cast<u32>(ctx->muldiv_ready - t0) << 1;
        return true;
    }
    if (ready <= stepped) { // ready by its turn: no stall, and the ready cycle left as it was
        o.imm = static_cast<u32>(stepped - t0) << 2;
        return true;
    }
    // busy from before the plan: a replay needs the same ready cycle, which the move must leave as
    // it was (one a cycle away is moved to the move's turn, which a replay would not make)
    o.imm = 2u | static_cast<u32>(ready - t0) << 2;
    return ctx->muldiv_ready == ready && ready - t0 < (1u << 24);
}

// Runs the words from pc, e its decoded slot, one by one as the run's loop does, while they are
// words a plan can hold and take the inline way, and a plain branch after them with its slot, and
// keeps what they did as the plan of pc in its entry state; ran = 0 and hit = false where the
// first cannot start a plan (nothing done). A run whose words went out of line still ran, but
// leaves no plan.
__attribute__((noinline)) PlanRun record_plan(CPUState *ctx, u32 pc, u32 seg_end, RunLocal &L, const Decoded *e,
                                              Plan &slot) {
    // a record costs tens of words' runs: a stretch is recorded at its second miss in a row in
    // its slot, as one run once, or one of several taking the slot in turn, would pay for
    // records never replayed
    if (slot.missed != pc) {
        slot.missed = pc;
        return {0, false, false, false};
    }
    static Plan s_new;
    Plan &p = s_new;
    u32 *const g = ctx->gpr;
    const u32 first_word = e->word;
    const u8 first = plan_kind(*e);
    // only words below the RAM size get executed-code marks, which keep plain stores off them: a
    // plan's words change only through the stores it tests
    if (first == kPlanNone || !word_inline(first, g[e->rs] + e->imm, pc, L) ||
        !plan_may_start(pc, L) || (pc & 0x1FFFFFFFu) >= L.ram_size)
        return {0, false, false, false};
    // a store into a page of executed code clears the marks made before it: they are made again
    // when the plan next runs
    const u32 epoch = L.epoch;
    u64 era = L.era;
    const u64 t0 = psx_cycle_count + g_psx_cyc_batch;
    timing_copy(p.entry, ctx->load_counters);
    p.fills = p.cold = 0;
    u32 n = 0, mem = 0, charges = 0, cur = pc;
    bool kept = true; // every word's charges known so far
    const auto now = [] { return psx_cycle_count + g_psx_cyc_batch; };
    const auto bail_here = [&] {
        timing_copy(p.bail[mem].state, ctx->load_counters);
        p.bail[mem].charges = static_cast<u16>(charges);
        p.bail[mem].cycles = static_cast<u16>(now() - t0);
        ++mem;
    };
    // the fetch of word idx at `at`, where it misses, as the per-word way's quiet miss makes it: a
    // charge of the plan's, which then replays only where the line is missing again. False where
    // the miss would not take that way.
    const auto fill = [&](u32 at, u32 idx) {
        if (icache_tv_of(at) == at) return true;
        if (!fetch_miss_local(ctx, at, &L)) return false;
        p.charges[charges++] = static_cast<u8>(kChargeFill | psx_icache_miss_cycles(at));
        p.fills |= 1u << idx;
        p.cold |= ((1u << (4u - ((at >> 2) & 3u))) - 1u) << idx;
        era = L.era;
        return true;
    };
    bool branch = false, unit = false; // unit: a multiply or divide ran in the plan
    bool cut = false; // the run's segment ended before the stretch did
    for (;;) {
        const u8 kind = plan_kind(*e);
        if (kind == kPlanNone) {
            // a plain branch ends the plan, with a slot it can hold that takes the inline way
            if (e->by != kByBranch || n == 0 || n + 2 > kPlanWords || mem == kPlanMemops || (cur & 0xFFCu) == 0xFFCu)
                break;
            const u32 bw = e->word, slot_pc = cur + 4, sw = L.fetch(slot_pc);
            Decoded *se = slot_of(slot_pc);
            if (!PSX_CYC_LIKELY(holds(*se, slot_pc, sw, L.epoch))) refill_local(*se, slot_pc, sw, L);
            const u8 sk = plan_kind(*se);
            if (sk == kPlanNone || !word_inline(sk, g[se->rs] + se->imm, slot_pc, L) ||
                waits_from_before(ctx, sk, unit))
                break;
            if ((bw >> 26) == 0 && (g[e->rs] & 3u)) break; // JR's address error
            // a slot that opens a line of its own must find it resident
            if (((slot_pc & 0xFu) == 0 && icache_tv_of(slot_pc) != slot_pc) || !fill(cur, n)) break;
            bail_here();
            p.words[n] = bw;
            p.ops[n] = PlanOp{kPlanBranch, e->rs, e->rt, 0, bw};
            p.words[n + 1] = sw;
            p.ops[n + 1] = PlanOp{sk, se->rs, se->rt, se->rd, se->imm};
            // exec_branch in its two parts, each word's charges apart
            u64 before = now();
            regs_step_decoded(ctx, cur, e->used, &L);
            kept = kept && L.quiet && note_charges(kPlanBranch, now() - before, p.charges, &charges);
            if (sk >= kPlanMulDiv && L.quiet) {
                // the slot as the per-word way runs it (its mark made above), then the jump
                const u32 target = branch_target(cur, bw, g[e->rs], g[e->rt]);
                const bool held = record_muldiv(ctx, slot_pc, *se, L, t0, unit, p.ops[n + 1], p.charges, &charges);
                kept = kept && held;
                g_dirty_ram_insns_run++;
                ctx->pc = target;
            } else { // the delay slot's own way (for a word of the unit, only after a step out of
                     // line, which leaves no plan)
                before = now();
                exec_branch_stepped(ctx, cur, bw, &L);
                kept = kept && sk < kPlanMulDiv && L.quiet && note_charges(sk, now() - before, p.charges, &charges);
            }
            if (!L.quiet) L.load(ctx);
            branch = true;
            break;
        }
        if (n == kPlanWords) break;
        if ((u64)cur + 4u >= seg_end) {
            cut = true;
            break;
        }
        if (kind > kOpLui && (mem == kPlanMemops || !word_inline(kind, g[e->rs] + e->imm, cur, L) ||
                              (n > 0 && waits_from_before(ctx, kind, unit))))
            break;
        if (!fill(cur, n)) break;
        if (kind > kOpLui) bail_here();
        p.words[n] = e->word;
        p.ops[n] = PlanOp{kind, e->rs, e->rt, e->rd, e->imm};
        const u64 before = now();
        if (kind <= kOpLui)
            exec_regs_decoded(ctx, cur, *e, &L);
        else if (kind >= kPlanMulDiv)
            kept = record_muldiv(ctx, cur, *e, L, t0, unit, p.ops[n], p.charges, &charges) && kept;
        else
            (void)exec_memop(ctx, cur, *e, &L); // a misaligned access was ruled out above
        g_dirty_ram_insns_run++;
        ++n;
        cur += 4;
        if (!L.quiet || L.era != era) { // out of line or a fetch's miss: no plan is kept
            if (!L.quiet) L.load(ctx); // the run takes its locals again
            return {n, true, true, false};
        }
        if (kind < kPlanMulDiv) kept = kept && note_charges(kind, now() - before, p.charges, &charges);
        const u32 w = L.fetch(cur);
        Decoded *next = slot_of(cur);
        if (!PSX_CYC_LIKELY(holds(*next, cur, w, L.epoch))) refill_local(*next, cur, w, L);
        e = next;
    }
    // a segment that ended first leaves no plan, nor a mark against one: the stretch runs on
    // when a later run's segment is longer
    if (cut) return n ? PlanRun{n, true, true, false} : PlanRun{0, false, false, false};
    const PlanRun done{n, true, true, branch};
    if (!kept) return done;
    p.pc = pc;
    p.epoch = epoch;
    p.seen = 0; // checked at its first replay
    if (n < 2 && !branch) { // marks the stretch from this state as one the per-word way takes
        slot.pc = pc;
        slot.epoch = L.epoch;
        slot.n = 0;
        slot.before = 0;
        slot.loops = false;
        slot.fills = slot.cold = 0;
        slot.words[0] = first_word; // code loaded in its place later is planned afresh
        timing_copy(slot.entry, p.entry);
        return done;
    }
    p.before = n;
    p.n = branch ? n + 2 : n;
    p.cycles = static_cast<u32>(now() - t0);
    p.n_charges = static_cast<u16>(charges);
    p.commits = false;
    for (u32 j = 0; j < charges; ++j) p.commits = p.commits || p.charges[j] >= kChargeStall;
    if (p.commits) {
        // from an open batch of one cycle: whether the batch fills before the first commit or
        // not, the commit leaves the same (the deadline far)
        PlanBatch far{0, 1, PSX_CYC_BATCH_CAP, 0};
        (void)plan_charges<true>(p.charges, charges, far);
        p.far_count = static_cast<u32>(far.count - 1);
        p.far_batch = far.batch;
        p.far_limit = far.limit;
        p.far_kept = far.kept_limit;
    }
    timing_copy(p.exit, ctx->load_counters);
    p.exit_nz = nonzero_counters(ctx->load_counters) & ~1u;
    // a plan that fills lines finds them resident when it comes round: it never replays again
    p.loops = branch && p.fills == 0 && memcmp(p.entry, p.exit, kTimingBytes) == 0;
    p.window = 0;
    slot = p;
    return done;
}

} // namespace

// exec_outer<false> for a register-only word, without what such a word never needs: the same
// load-delay step, executed-code mark, fetch, issue cycle and result (see regs_step).
template <bool kCached> PSX_CYC_ALWAYS_INLINE void exec_regs(CPUState *ctx, u32 pc, u32 insn, RunLocal *L, bool mark) {
    regs_step<kCached>(ctx, pc, insn, L, mark);
    u32 *const g = ctx->gpr;
    const u8 op = regs_op(insn);
    const u32 d = (insn >> 26) == 0 ? (insn >> 11) & 31 : (insn >> 16) & 31;
    g[d] = regs_result(op, g[(insn >> 21) & 31], g[(insn >> 16) & 31], regs_imm(insn, op));
    g[0] = 0;
}

extern "C" {

int callret_armed(void) { return g_callret_hi > g_callret_lo; }

u32 callret_begin(CPUState *ctx, u32 call_pc, u32 target) {
    if (!callret_window_holds(call_pc)) return 0xFFFFFFFFu;
    const u32 slot = static_cast<u32>(g_callret_seq++ & 63);
    PsxCallretRecord &r = g_callret_ring[slot];
    r = PsxCallretRecord{};
    r.cycle = psx_get_cycle_count();
    r.frame = s_frame_count;
    r.call_pc = call_pc;
    r.target = target;
    r.r29 = ctx->gpr[29];
    r.r31 = ctx->gpr[31];
    r.r16 = ctx->gpr[16];
    r.r19 = ctx->gpr[19];
    s_callret_start_static_hits[slot] = g_dispatch_static_hits;
    s_callret_start_blocks[slot] = g_dirty_ram_blocks_run;
    return slot;
}

void callret_end(u32 slot, const CPUState *ctx, u32 outcome) {
    if (slot >= 64) return;
    PsxCallretRecord &r = g_callret_ring[slot];
    r.outcome = outcome;
    r.end_pc = ctx->pc;
    r.end_r31 = ctx->gpr[31];
    r.end_r29 = ctx->gpr[29];
    r.end_r16 = ctx->gpr[16];
    r.end_r19 = ctx->gpr[19];
    r.end_r2 = ctx->gpr[2];
    r.call_bail = static_cast<u32>(g_psx_call_bail);
    r.rfe_escape_pending = static_cast<u32>(g_rfe_escape_pending);
    r.exc_escape_reason = g_exc_escape_reason;
    r.in_exception = static_cast<u32>(psx_get_in_exception() != 0);
    r.static_hits = static_cast<u32>(g_dispatch_static_hits - s_callret_start_static_hits[slot]);
    r.blocks_run = static_cast<u32>(g_dirty_ram_blocks_run - s_callret_start_blocks[slot]);
    r.freeze_cycles = 0; // no freeze diagnostic counts cycles here
    r.func_addr = g_debug_current_func_addr;
}

void dirty_ram_ld_delay_flush(u32 *gpr) {
    if (s_ld_pend_armed) commit_pending(gpr);
}

void dirty_ram_ld_delay_discard(void) { s_ld_pend_rt = s_ld_pend_val = s_ld_pend_age = s_ld_pend_armed = 0; }

void dirty_ram_ld_delay_save(PsxLdDelayRecord *out) {
    if (out) *out = {s_ld_pend_rt, s_ld_pend_val, s_ld_pend_age, s_ld_pend_armed};
}

void dirty_ram_ld_delay_restore(const PsxLdDelayRecord *in) {
    if (!in) return;
    s_ld_pend_rt = in->rt;
    s_ld_pend_val = in->value;
    s_ld_pend_age = in->age;
    s_ld_pend_armed = in->armed;
}

int dirty_ram_ld_delay_pending(void) { return s_ld_pend_armed != 0; }

void exec_delay_slot(CPUState *ctx, u32 slot_pc) {
    if (hooks_on()) run_delay_slot<true>(ctx, slot_pc - 4);
    else run_delay_slot<false>(ctx, slot_pc - 4);
}

int exec_one_fetched(CPUState *ctx, u32 pc, u32 insn, u32 *next_pc_out) {
    if (hooks_on()) return exec_outer<true>(ctx, pc, insn, next_pc_out);
    if (plain_class(insn) == kRegs) {
        *next_pc_out = pc + 4;
        exec_regs<false>(ctx, pc, insn, nullptr);
        return 0;
    }
    return exec_outer<false>(ctx, pc, insn, next_pc_out);
}

void interp_replays_flat_force(int how) {
    s_flat = FlatReplays{};
    s_flat.forced = how < 0 ? -1 : how != 0;
    s_flat.on = how > 0;
}

int exec_one_fetched_inner(CPUState *ctx, u32 pc, u32 insn, u32 *next_pc_out, u32 unpatched_insn) {
    return hooks_on() ? exec_inner<true>(ctx, pc, insn, next_pc_out, unpatched_insn)
                      : exec_inner<false>(ctx, pc, insn, next_pc_out, unpatched_insn);
}

// What the run knows of its dispatch's follow test for every transfer.
struct FollowLocal {
    u32 return_pc, n1; // n1: the dispatch's count of transfers, plus one
    bool open;         // neither a stop after the transfer nor a hand-off
};

// follow's answer 2 for a transfer to ctx->pc that needs nothing but the interrupt check's quick
// exits and the page memo; 0 = ask follow, before anything was done; -1 = ask follow with
// overlay = 1, everything before the overlay loader done. What it reads of the switches comes
// from the run, which takes them again after every call out of line.
PSX_CYC_ALWAYS_INLINE int follow_quick(CPUState *ctx, const FollowLocal &F, u32 ran, RunLocal &L) {
    const u32 t = ctx->pc;
    if (!(L.follow_open & F.open) || t == 0 || t == F.return_pc) return 0;
    if (((F.n1 + ran) & 0xFFFu) == 0) return 0;
    const u32 tp = t & 0x1FFFFFFFu, tm = tp < 0x800000u ? tp & L.ram_mask : tp;
    if ((tm >> 12) != L.memo_page) {
        if (tm < 0x10000 || !psx_follow_page_memo_hit(tm)) return 0;
        L.memo_page = tm >> 12;
    }
    // the check's quick exits change nothing when they fail, so follow may ask them again; a
    // quiet run has no accumulator, no scale, no stepping and no replay, as the idle test asks
    s_last_dirty_irq_pump_insns = g_dirty_ram_insns_run;
    const bool idle = L.quiet ? psx_cycle_count + g_psx_cyc_batch < psx_next_service_cycle : psx_cyc_exit_flush_idle();
    if (!psx_irq_checked_at_now(t) && !(idle && psx_check_interrupts_quick_open(ctx))) return 0;
    return overlay_loader_is_candidate(tp) ? -1 : 2;
}

// The runs of interp_run_plain and interp_run_follow; follow is null for the former.
PSX_CYC_ALWAYS_INLINE PsxPlainRun run_words(CPUState *ctx, u32 pc, u32 end_pc, u32 stop_pc, u32 budget,
                                            PsxRunFollow follow, const PsxFollowEnv *env, u32 *stopped) {
    PsxPlainRun out{pc, 0, 0, 0, 0, 0};
    RunLocal L;
    L.load(ctx);
    const FollowLocal F{env ? env->return_pc : 0u, env ? env->n + 1u : 0u,
                        env && !env->stop_after_transfer && !env->may_handoff};
    // a register-only word never sets the unsupported record, so only one set before can end it
    const bool clean = !g_unsupported_seen;
    u32 ran = 0; // the run's count, in a register
    // the words from the segment's start (pc when it is set) below seg_end are neither stop_pc
    // nor end_pc and stay within the budget (a segment runs straight on: each transfer starts a
    // new one); none when not clean. It never wraps but at the top page, where it only ends early.
    u32 seg_end = 0;
    const auto segment = [&] {
        if (__builtin_expect(g_psx_mod_instruction_hooks != 0, 0)) { // a segment ends short of a hooked word
            end_pc = hook_end(pc, end_pc);
            if (end_pc == pc) L.hooks = true; // the hooked word runs the hooked way: the run ends
        }
        const u32 de = end_pc - pc, ds = stop_pc - pc, left = budget - ran;
        const u32 db = left >= 0x40000000u ? 0xFFFFFFFFu : left * 4u;
        const u32 d = de < ds ? de : ds;
        seg_end = pc + (clean ? (d < db ? d : db) : 0u);
    };
    segment();
    Plan *again = nullptr; // a looping plan whose branch went back to its start (replay_plan<true>)
    Plan *last = nullptr;  // the plan that last replayed from a lookup, which notes the next one
    while (ran < budget && !L.hooks) {
        u32 w = 0;
        Decoded *e = nullptr;
        u8 cls;
        u32 next;
        int r = 0;
        Plan *plan, *came = nullptr; // came: the plan whose branch is the transfer
        PlanRun pr;
        if (again) {
            plan = again;
            again = nullptr;
            pr = replay_plan<true>(ctx, pc, seg_end, L, *plan);
            if (pr.hit) goto replayed;
        }
        w = L.fetch(pc);
        e = slot_of(pc);
        // the mark made under the current epoch still holds: only a clear moves the epoch
        if (!PSX_CYC_LIKELY(holds(*e, pc, w, L.epoch))) refill_local(*e, pc, w, L);
    dispatch:
        if (e->plan_ok) {
            plan = &plan_of(pc, ctx);
            if (last) {
                // written only where it changes: written on every lookup, checksum interpreted ran a
                // third slower
                const u32 slot = static_cast<u32>(plan - s_plans);
                if (last->next != slot || last->next_pc != pc) {
                    last->next = slot;
                    last->next_pc = pc;
                }
            }
            pr = replay_plan<false>(ctx, pc, seg_end, L, *plan);
            last = pr.hit ? plan : nullptr;
            if (!pr.hit) {
                pr = record_plan(ctx, pc, seg_end, L, e, *plan);
                plan = nullptr; // what ran need not be what the slot keeps
            }
        replayed:
            ran += pr.ran;
            pc += 4u * pr.ran;
            if (pr.transfer) { // the branch at pc ran, with its slot
                w = L.fetch(pc);
                cls = kEnds;
                next = pc + 4;
                came = plan;
                goto branch_done;
            }
            if (pr.whole) continue;
            if (pr.hit && (pr.ran || !e)) { // the word the plan handed over runs the per-word way
                w = L.fetch(pc);
                e = slot_of(pc);
                if (!PSX_CYC_LIKELY(holds(*e, pc, w, L.epoch))) refill_local(*e, pc, w, L);
            }
        }
        cls = e->cls;
        next = pc + 4;
        switch (e->by) {
        case kByRegs: {
            // register-only words in a row, each decoded and marked already, stay in this loop,
            // with the open batch in a register; the words are counted into ran on the way out
            u32 B = g_psx_cyc_batch;
            const u32 first = pc;
            for (;;) {
                exec_regs_batched(ctx, pc, *e, &L, B);
                if (!L.quiet) {
                    g_psx_cyc_batch = B;
                    L.load(ctx);
                    B = g_psx_cyc_batch;
                    if (L.hooks) break; // counted below, then the run ends
                }
                if (!PSX_CYC_LIKELY(next < seg_end)) break;
                g_dirty_ram_insns_run++;
                pc = next;
                const u32 w2 = L.fetch(pc);
                Decoded *e2 = slot_of(pc);
                if (!PSX_CYC_LIKELY(holds(*e2, pc, w2, L.epoch))) refill_local(*e2, pc, w2, L);
                e = e2;
                if (e->by != kByRegs) {
                    g_psx_cyc_batch = B;
                    ran += (pc - first) >> 2;
                    w = w2;
                    goto dispatch;
                }
                next = pc + 4;
            }
            g_psx_cyc_batch = B;
            ran += (pc - first) >> 2;
            w = e->word;
            break;
        }
        case kByBranch:
            exec_branch(ctx, pc, w, &L, e->used);
            if (!L.quiet) L.load(ctx);
        branch_done:
            r = 1;
            if (follow && !g_unsupported_seen) goto follow_transfer; // a plain branch is a transfer
            break;
        case kByJal:
            r = exec_jal(ctx, pc, w, &next, &L, e->used);
            L.load(ctx);
            break;
        case kByJalr:
            r = exec_jalr(ctx, pc, w, &next, &L, e->used);
            L.load(ctx);
            break;
        case kByMemop:
            r = exec_memop(ctx, pc, *e, &L);
            if (!L.quiet) L.load(ctx);
            break;
        case kByMuldiv:
            exec_muldiv(ctx, pc, w, &L, false);
            if (!L.quiet) L.load(ctx);
            break;
        default:
            r = exec_outer_plain(ctx, pc, w, &next);
            L.load(ctx);
            break;
        }
        if (cls == kEnds || r != 0 || g_unsupported_seen || next == stop_pc || next == end_pc) {
            if (follow && r != 0 && !g_unsupported_seen && is_transfer_word(w)) {
            follow_transfer:
                g_dirty_ram_insns_run++;
                int go = follow_quick(ctx, F, ran, L);
                if (go <= 0) go = follow(ctx, env, ran, go < 0);
                if (go) {
                    ++ran;
                    pc = ctx->pc;
                    end_pc = (pc | 0xFFFu) + 1u;
                    if (go != 2) L.load(ctx);
                    else if (came && came->loops && came->pc == pc) again = came;
                    segment(); // after the load, which would forget that the run ends at a hooked word
                    continue;
                }
                *stopped = 1;
            }
            out.executed = 1;
            out.r = r;
            out.word = w;
            out.next = next;
            break;
        }
        g_dirty_ram_insns_run++;
        ++ran;
        pc = next;
    }
    out.pc = pc;
    out.ran = ran;
    return out;
}

PsxPlainRun interp_run_plain(CPUState *ctx, u32 pc, u32 end_pc, u32 stop_pc, u32 budget) {
    return run_words(ctx, pc, end_pc, stop_pc, budget, nullptr, nullptr, nullptr);
}

PsxPlainRun interp_run_follow(CPUState *ctx, u32 pc, u32 stop_pc, u32 budget, PsxRunFollow follow,
                              const PsxFollowEnv *env, u32 *stopped) {
    return run_words(ctx, pc, (pc | 0xFFFu) + 1u, stop_pc, budget, follow, env, stopped);
}

void interp_init(void) {}
int interp_step(CPUState *) { return 0; }
int interp_run(CPUState *, u32) { return 0; }
int interp_hit_breakpoint(u32) { return 0; }
int interp_break_add(u32) { return -1; }
int interp_break_remove(u32) { return 0; }
void interp_break_clear_all(void) {}
void interp_trace_enable(int) {}
int interp_trace_count(void) { return 0; }
int interp_trace_get(int, u32 *) { return 0; }

} // extern "C"
