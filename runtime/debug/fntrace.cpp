// The function tracer: fntrace_record, the one hook every dispatched guest address passes, with
// its rings (the armed function trace, the dispatch tail, the stack-domain ring) and its arming.
// The steps every dispatch runs are inline in debug_road.h so that the remembered road runs them
// too; the rest runs only while a road-row switch says it has work.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/memory.h"
#include "core/traps.h"
#include "debug_recorders.h"
#include "debug_road.h"
#include "fntrace_hooks.h"
#include "text_xlate.h"

PsxFntraceRecord g_fntrace_ring[FNTRACE_RING_SIZE];
u64 g_fntrace_seq;
PsxDispatchTailEntry g_disp_tail[PSX_DISP_TAIL_SIZE];
u64 g_disp_tail_seq;
PsxSpDomainRecord g_spdom_ring[PSX_SPDOM_SIZE];
u64 g_spdom_seq;
u32 s_spdom_prev_sp;
u64 g_fntrace_bail_seen;
int g_insn_log_frozen;
PSX_SWITCH_DEFINE(g_fntrace_recording);

static constexpr unsigned kArmMax = 32;
static u32 s_arm_targets[kArmMax];
static unsigned s_arm_count;
static u8 s_arm_record_all;
static int s_fntrace_all = -1; // PSX_FNTRACE_ALL: -1 until the first dispatch reads it
static FntraceModDispatchHook s_mod_hook;
// The mod runtime's pending patch: a switch of the road row's last slot like the others, held
// here since the row's list is read by generated code.
static constexpr bool mod_patch_shuts(u8 v) { return v != 0; }
static PsxSwitch<PsxSwitchRule<u8, 0, offsetof(PsxSwitchRows, road) + 7, mod_patch_shuts>>
    s_mod_patch_pending;
static FntraceXlateHook s_xlate_hook = text_xlate_on_dispatch;

// The recording switch: on while a target, record-all or PSX_FNTRACE_ALL asks for records, and
// until PSX_FNTRACE_ALL is read, so that the first dispatch takes the whole hook.
static void settle_recording(void) {
    g_fntrace_recording = static_cast<u8>(s_fntrace_all != 0 || s_arm_record_all || s_arm_count != 0);
}

static int env_switch_on(const char *name) {
    const char *v = std::getenv(name);
    return v && v[0] && v[0] != '0';
}

// The current guest thread's control block: the word that guest word 0x108 points at.
static u32 current_tcb(void) {
    const u32 w = psx_read_word(0x108);
    return w ? psx_read_word(w & 0x1FFFFFFFu) : 0;
}

extern "C" {

void fntrace_spdom_change(CPUState *ctx, u32 pc, u32 sp) {
    if (s_spdom_prev_sp != 0) {
        const u32 tcb = current_tcb();
        PsxSpDomainRecord &r = g_spdom_ring[g_spdom_seq & (PSX_SPDOM_SIZE - 1)];
        r.seq = g_spdom_seq;
        r.cycle = psx_cyc_now();
        r.prev_sp = s_spdom_prev_sp;
        r.new_sp = sp;
        r.target = pc;
        r.ra = ctx->gpr[31];
        r.tcb = tcb;
        r.frame = static_cast<u32>(s_frame_count);
        g_spdom_seq++;
    }
    s_spdom_prev_sp = sp;
}

void fntrace_bail_note(CPUState *ctx, u32 pc) {
    g_fntrace_bail_seen = g_psx_bail_flattened;
    psx_bail_record(g_debug_current_func_addr, ctx->gpr[29], pc, ctx->gpr[31]);
}

void fntrace_road_rare(CPUState *ctx, u32 pc) {
    const u32 sp = ctx->gpr[29];
    if ((sp ^ s_spdom_prev_sp) >= 0x10000u) fntrace_spdom_change(ctx, pc, sp);
    if ((pc & 0x1FFFFFC0u) == 0) g_insn_log_frozen = 1;
}

// Steps in this order: the mod runtime's first-dispatch patch (while it has set its hook), the tail
// and the stack domain, translation (which may rewrite a0-a3, so the record shows them as
// rewritten), the parity trace, the bail ledger, the game-start mark, the null-page freeze (this
// call still recorded), the decision and the record.
void fntrace_record(CPUState *ctx, u32 pc) {
    if (s_mod_hook) s_mod_hook(pc);
    fntrace_tail_and_stack(ctx, pc);
    if (g_text_xlate_road) s_xlate_hook(ctx, pc);
    if (g_parity_trace_armed) parity_trace_record(0, pc, ctx->gpr[31], ctx->gpr[29], pc, parity_rw_cb, ctx);
    if (__builtin_expect(g_psx_bail_flattened != g_fntrace_bail_seen, 0)) fntrace_bail_note(ctx, pc);
    if (!g_fntrace_mark_settled) fntrace_maybe_mark_game_started(ctx, pc);
    const int frozen = g_insn_log_frozen;
    if ((pc & 0x1FFFFFC0u) == 0) g_insn_log_frozen = 1;
    if (__builtin_expect(s_fntrace_all < 0, 0)) {
        s_fntrace_all = env_switch_on("PSX_FNTRACE_ALL");
        settle_recording();
    }
    if (!g_fntrace_recording) return;
    bool hit = s_fntrace_all || s_arm_record_all;
    for (unsigned i = 0; !hit && i < s_arm_count; ++i)
        hit = s_arm_targets[i] == pc;
    if (!hit || frozen) return;
    PsxFntraceRecord &r = g_fntrace_ring[g_fntrace_seq++ & (FNTRACE_RING_SIZE - 1)];
    r.frame = static_cast<u32>(s_frame_count);
    r.target = pc;
    r.ra = ctx->gpr[31];
    r.a0 = ctx->gpr[4];
    r.a1 = ctx->gpr[5];
    r.a2 = ctx->gpr[6];
    r.a3 = ctx->gpr[7];
    r.s3 = ctx->gpr[19];
    r.sp = ctx->gpr[29];
}

void fntrace_set_mod_dispatch_hook(FntraceModDispatchHook hook) { s_mod_hook = hook; }
void fntrace_set_mod_patch_pending(int pending) { s_mod_patch_pending = static_cast<u8>(pending != 0); }
int fntrace_mod_patch_pending(void) { return s_mod_patch_pending; }
void fntrace_set_xlate_hook_for_test(FntraceXlateHook hook) {
    s_xlate_hook = hook ? hook : text_xlate_on_dispatch;
}

void fntrace_arm(u32 target) {
    if (target == 0) {
        fntrace_arm_clear();
        return;
    }
    if (target == 0xFFFFFFFFu) {
        s_arm_record_all = 1;
    } else {
        for (unsigned i = 0; i < s_arm_count; ++i)
            if (s_arm_targets[i] == target) return;
        if (s_arm_count < kArmMax) s_arm_targets[s_arm_count++] = target;
    }
    settle_recording();
}

void fntrace_arm_clear(void) {
    s_arm_count = 0;
    s_arm_record_all = 0;
    std::memset(s_arm_targets, 0, sizeof s_arm_targets);
    settle_recording();
}

unsigned fntrace_arm_count(void) { return s_arm_count; }
u32 fntrace_arm_get(unsigned i) { return i < s_arm_count ? s_arm_targets[i] : 0; }
int fntrace_arm_record_all(void) { return s_arm_record_all; }
int fntrace_all_env(void) { return s_fntrace_all > 0; }
void fntrace_clear(void) { g_fntrace_seq = 0; }

// Tokens split by runs of blanks, ',' and ';'; "all" in any case records every call; a number
// with base detection arms it; a token that is no number is skipped, and the first such is
// named once.
void fntrace_arm_from_env(const char *name) {
    const char *v = name ? std::getenv(name) : nullptr;
    if (!v) return;
    auto sep = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ',' || c == ';'; };
    const char *bad = nullptr;
    size_t bad_len = 0;
    const char *p = v;
    while (*p) {
        if (sep(*p)) {
            ++p;
            continue;
        }
        if ((p[0] | 0x20) == 'a' && (p[1] | 0x20) == 'l' && (p[2] | 0x20) == 'l' && (!p[3] || sep(p[3]))) {
            s_arm_record_all = 1;
            settle_recording();
            p += 3;
            continue;
        }
        char *end = nullptr;
        const unsigned long n = std::strtoul(p, &end, 0);
        if (end == p) {
            const char *q = p;
            while (*q && !sep(*q))
                ++q;
            if (!bad) {
                bad = p;
                bad_len = static_cast<size_t>(q - p);
            }
            p = q;
            continue;
        }
        fntrace_arm(static_cast<u32>(n));
        p = end;
    }
    if (bad)
        std::fprintf(stderr, "velkaroth: %s='%.*s' ignored (not an address; the other targets stand)\n", name,
                     static_cast<int>(bad_len), bad);
}

} // extern "C"
