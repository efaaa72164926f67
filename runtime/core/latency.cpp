// Latencies of the multiply/divide unit and the GTE (ready cycles and interlocks), and the
// windows in which guest time is special: frozen time for host render passes, uncharged windows
// for guest calls made on behalf of mods, and cycle replay for shadow runs of the lockstep
// verifier.
#include "core/cyc_inline.h"
#include "core/cycles.h"
#include "core/lockstep.h"
#include "cycles_internal.h"

// [SECTION] Tables --------------------------------------------------------------------------

// Indexed by the leading zeros of the operand (OR 0x400, so at most 21).
extern "C" const u8 PSX_MULT_TAB24[24] = {14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14,
                                          10, 10, 10, 10, 10, 10, 10, 10, 10, 7,  7,  7};

// Latency minus one by GTE function number.
extern "C" const u8 PSX_GTE_LAT_M1[64] = {
    14, 14, 0, 0,  0,  0, 7,  0, 0, 0, 0,  0,  5,  0, 0,  0,  // 0x00
    7,  7,  7, 18, 12, 0, 43, 0, 0, 0, 7,  16, 10, 0, 13, 0,  // 0x10
    29, 0,  0, 0,  0,  0, 0,  0, 4, 7, 16, 0,  0,  4, 4,  0,  // 0x20
    22, 0,  0, 0,  0,  0, 0,  0, 0, 0, 0,  0,  0,  4, 4,  38, // 0x30
};

// [SECTION] Window state --------------------------------------------------------------------

// While g_psx_guest_time_frozen is set commits still move the counter but no device advances.
// s_uncharged_active marks the open window as uncharged (it thaws instead of reporting an
// overrun); s_cycle_replay_live holds the real counter while a replay window is open.
PSX_SWITCH_DEFINE(g_psx_guest_time_frozen);
i32 g_psx_render_pass_active;
static u64 s_freeze_start;
static u64 s_freeze_limit; // 0 = none
static void (*s_freeze_overrun)(u64 limit);
static u8 s_uncharged_active;
static u8 s_uncharged_thawed;
static u8 s_cycle_replay_active;
static u64 s_cycle_replay_live;

// [SECTION] Latencies -----------------------------------------------------------------------

static inline u32 scaled_latency(u32 l) {
    return g_psx_gcs_recip_q16 != PSX_GCS_UNITY ? psx_cyc_scale(l) : l;
}

static inline u32 clz32(u32 v) { return static_cast<u32>(__builtin_clz(v)); } // v is never 0 here

static inline u32 cycles_until(u64 ready) {
    const u64 d = ready - psx_cycle_count;
    return d > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<u32>(d);
}

extern "C" u32 psx_mult_latency_s(i32 x) {
    const u32 v = static_cast<u32>(x ^ (x >> 31)) | 0x400u;
    return PSX_MULT_TAB24[clz32(v)];
}

extern "C" u32 psx_mult_latency_u(u32 x) { return PSX_MULT_TAB24[clz32(x | 0x400u)]; }

extern "C" void psx_muldiv_set(CPUState *ctx, u32 latency) {
    psx_cyc_batch_flush();
    ctx->muldiv_ready = psx_cycle_count + scaled_latency(latency);
}

// MFHI/MFLO: a result one cycle away is treated as ready.
extern "C" void psx_muldiv_stall(CPUState *ctx) {
    psx_cyc_batch_flush();
    const u64 r = ctx->muldiv_ready, c = psx_cycle_count;
    if (r <= c) return;
    if (r == c + 1) {
        ctx->muldiv_ready = c;
        return;
    }
    const u32 s = cycles_until(r);
    u8 &absorb = ctx->load_counters[ctx->absorbing_reg];
    absorb = absorb > s ? static_cast<u8>(absorb - s) : 0;
    psx_advance_cycles(s);
}

extern "C" u32 psx_gte_cmd_latency(u32 command) { return PSX_GTE_LAT_M1[command & 63u]; }

extern "C" void psx_gte_stall(CPUState *ctx) {
    psx_cyc_batch_flush();
    if (ctx->gte_ready > psx_cycle_count) psx_advance_cycles(cycles_until(ctx->gte_ready));
}

extern "C" void psx_gte_set(CPUState *ctx, u32 latency) {
    psx_cyc_batch_flush();
    if (ctx->gte_ready > psx_cycle_count) psx_advance_cycles(cycles_until(ctx->gte_ready));
    ctx->gte_ready = psx_cycle_count + scaled_latency(latency);
}

// MFC2/CFC2: the stall becomes the destination's pending delay, as a load would grant it.
extern "C" void psx_gte_read(CPUState *ctx, u32 reg) {
    psx_cyc_batch_flush();
    if (ctx->gte_ready > psx_cycle_count) {
        const u32 s = cycles_until(ctx->gte_ready);
        ctx->pending_delay = s;
        psx_advance_cycles(s);
    } else {
        ctx->pending_delay = 0;
    }
    ctx->pending_load_reg = static_cast<u8>(reg);
}

// [SECTION] Frozen and uncharged windows ----------------------------------------------------

static void window_save(PsxCycleWindowState *s) {
    s->counter = psx_cycle_count;
    s->deadline = psx_next_service_cycle;
    s->fast_limit = g_psx_cycle_fast_limit;
    s->batch = g_psx_cyc_batch;
    s->batch_limit = g_psx_cyc_batch_limit;
    s->acc_slot = g_psx_cyc_local_acc;
    s->acc_value = g_psx_cyc_local_acc ? *g_psx_cyc_local_acc : 0;
    s->in_service = psx_in_device_service;
    s->bb_defer = g_psx_cyc_bb_defer;
    s->gcs_frac = g_psx_gcs_frac;
    s->gcs_gate_open = static_cast<u32>(psx_guest_cycle_scale_gate_is_open());
    s->gcs_ram_open = static_cast<u32>(psx_guest_cycle_scale_ram_is_open());
}

static void window_enter(PsxCycleWindowState *s, u64 limit, void (*overrun)(u64)) {
    window_save(s);
    g_psx_cyc_batch = 0;
    g_psx_cyc_batch_limit = 0;
    g_psx_cyc_local_acc = nullptr;
    psx_in_device_service = 0;
    s_freeze_start = psx_cycle_count;
    s_freeze_limit = limit;
    s_freeze_overrun = overrun;
    g_psx_guest_time_frozen = 1;
    psx_next_service_cycle = psx_cycle_count + PSX_SERVICE_CAP;
    g_psx_cycle_fast_limit = 0;
}

static void window_restore_batch(const PsxCycleWindowState *s) {
    g_psx_cyc_batch = s->batch;
    g_psx_cyc_batch_limit = s->batch_limit;
    g_psx_cyc_local_acc = s->acc_slot;
    if (s->acc_slot) *s->acc_slot = s->acc_value;
    psx_in_device_service = s->in_service;
    g_psx_cyc_bb_defer = s->bb_defer;
}

// A window is open from its begin to its end, also after an uncharged one thawed.
static bool window_open(void) { return g_psx_guest_time_frozen || s_uncharged_active; }

extern "C" int psx_cycle_freeze_begin(PsxCycleWindowState *s, u64 limit, void (*overrun)(u64 limit)) {
    if (!s || window_open()) return 0;
    window_enter(s, limit, overrun);
    g_psx_render_pass_active = 1;
    return 1;
}

extern "C" void psx_cycle_freeze_end(PsxCycleWindowState *s) {
    g_psx_render_pass_active = 0;
    g_psx_guest_time_frozen = 0;
    s_freeze_overrun = nullptr;
    s_freeze_limit = 0;
    if (!s) return;
    psx_cycle_count = s->counter;
    psx_next_service_cycle = s->deadline;
    g_psx_cycle_fast_limit = s->fast_limit;
    window_restore_batch(s);
    psx_guest_cycle_scale_set_flags(s->gcs_gate_open != 0, s->gcs_ram_open != 0);
    g_psx_gcs_frac = g_psx_gcs_recip_q16 == PSX_GCS_UNITY ? 0 : (s->gcs_frac & 0xFFFFu);
}

extern "C" int psx_cycle_uncharged_begin(PsxCycleWindowState *s, u64 limit) {
    if (!s || window_open()) return 0;
    window_enter(s, limit, nullptr);
    s_uncharged_active = 1;
    s_uncharged_thawed = 0;
    return 1;
}

extern "C" u64 psx_cycle_uncharged_counted(void) {
    if (!s_uncharged_active) return 0;
    return psx_cycle_count - s_freeze_start + g_psx_cyc_batch;
}

extern "C" int psx_cycle_uncharged_end(PsxCycleWindowState *s) {
    const bool thawed = s_uncharged_thawed != 0;
    g_psx_guest_time_frozen = 0;
    s_uncharged_active = 0;
    s_uncharged_thawed = 0;
    s_freeze_limit = 0;
    if (!s) return 0;
    if (!thawed) {
        psx_cycle_count = s->counter;
        psx_next_service_cycle = s->deadline;
        g_psx_cycle_fast_limit = s->fast_limit;
    }
    window_restore_batch(s);
    return thawed ? 0 : 1;
}

// Runaway windows: an uncharged one becomes charged time; a frozen one reports once.
extern "C" void psx_cycle_freeze_limit_check(void) {
    if (!s_freeze_limit || psx_cycle_count <= s_freeze_start) return;
    if (psx_cycle_count - s_freeze_start <= s_freeze_limit) return;
    if (s_uncharged_active) {
        g_psx_guest_time_frozen = 0;
        s_freeze_limit = 0;
        s_uncharged_thawed = 1;
        psx_next_service_cycle = 0; // the next commit catches the devices up over the window
        return;
    }
    if (s_freeze_overrun) {
        void (*cb)(u64) = s_freeze_overrun;
        s_freeze_overrun = nullptr;
        cb(s_freeze_limit);
    }
}

// [SECTION] Cycle replay --------------------------------------------------------------------

extern "C" int psx_cycle_replay_begin(u64 cycle) {
    if (!g_ls_replay_active || s_cycle_replay_active) return 0;
    s_cycle_replay_live = psx_cycle_count;
    psx_cycle_count = cycle;
    s_cycle_replay_active = 1;
    return 1;
}

extern "C" u64 psx_cycle_replay_end(void) {
    const u64 replayed = psx_cycle_count;
    if (s_cycle_replay_active) {
        psx_cycle_count = s_cycle_replay_live;
        s_cycle_replay_active = 0;
    }
    return replayed;
}

extern "C" int psx_cycle_replay_is_open(void) { return s_cycle_replay_active; }

// [SECTION] Test support --------------------------------------------------------------------

extern "C" void psx_latency_test_support_reset(void) {
    g_psx_guest_time_frozen = 0;
    g_psx_render_pass_active = 0;
    s_freeze_start = 0;
    s_freeze_limit = 0;
    s_freeze_overrun = nullptr;
    s_uncharged_active = 0;
    s_uncharged_thawed = 0;
    s_cycle_replay_active = 0;
    s_cycle_replay_live = 0;
}
