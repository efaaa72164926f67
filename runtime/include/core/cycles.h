/* Guest time: the cycle counter and device deadline, the device catch-up, load timing,
 * multiply/divide and GTE latencies with the frozen, uncharged and replay windows, the guest
 * cycle scale and the instruction-cache model. The per-instruction helpers that generated code
 * inlines live in core/cyc_inline.h.
 *
 * Index
 *   [SECTION] Cycle accounting and device deadlines
 *   [SECTION] Load timing
 *   [SECTION] Latencies and cycle windows
 *   [SECTION] Guest cycle scale
 *   [SECTION] Instruction cache
 */
#ifndef PSX_CORE_CYCLES_H
#define PSX_CORE_CYCLES_H

#include "cpu_state.h"
#include "core/switch_rows.h"

PSX_EXTERN_C_BEGIN

/* [SECTION] Cycle accounting and device deadlines ----------------------------------------- */

#define PSX_SERVICE_CAP 16384u

extern u64 psx_cycle_count;         /* committed guest cycles since boot */
extern u64 psx_next_service_cycle;  /* 0 = service at the next commit */
extern u64 g_psx_cycle_fast_limit;
extern u32 g_psx_cyc_batch;         /* charged, not yet committed */
extern u32 g_psx_cyc_batch_limit;
/* The `plain` the generated function that ended last had at its end (see psx_cyc_gen_plain: 1,
 * or 3 with the idle exit's mark) where it committed its batch without a flush as the outermost
 * function (see psx_gen_leave_pq); 0 otherwise. The dispatch loop clears it before each body it
 * calls. */
extern u32 g_psx_exit_plain;
/* And its slicing `quiet` where it left g_psx_exit_plain (see psx_gen_leave_pq): what the next
 * body starts from where it is handed a `plain` with the gate open, which only that commit can
 * have left. */
extern u64 g_psx_exit_quiet;
/* What the dispatch loop hands the body it calls next (see psx_cyc_gen_plain_entry_q): that body,
 * and the `plain` it starts from without asking the gate. */
extern void (*g_psx_entry_body)(CPUState *ctx);
extern u32 g_psx_entry_plain;
extern i32 g_psx_cyc_bb_defer;      /* nesting depth of generated functions */
/* g_psx_cyc_local_acc: a switch (core/switch_rows.h); optional external accumulator; null when none */
extern u32 psx_cycle_sample_period;
extern void (*psx_cycle_sample_hook)(u64 now, u32 periods);
extern i32 g_plp_cycle_diag;
extern u64 g_plp_svc_calls;
extern int g_boot_state_cpu_timing_restored;

void psx_advance_cycles_slow(u32 n);
void psx_advance_cycles_fn(u32 n);   /* out-of-line commit, same as the inline psx_advance_cycles */
void psx_cyc_charge_fn(u32 n);       /* out-of-line charge */
void psx_cpu_charge_fn(u32 n);       /* out-of-line scaled charge */
void psx_cyc_batch_flush_fn(void);   /* out-of-line flush */
void psx_devices_service_to_now(void);
u32 psx_devices_recompute_deadline(void);
void psx_devices_mmio_sync(void);
u32 devices_cycles_to_next_idle_event(void);
u32 psx_idle_cycles_to_next_observable_event(void);
u64 psx_get_cycle_count(void);
/* Devices are brought up to date lazily: their distances to events count from this cycle. */
u64 psx_devices_synced_cycle(void);
void psx_event_step_conservative_env_init(void);
void psx_cycles_reset_for_boot(void);
void psx_cycles_resync_after_restore(CPUState *ctx);
void psx_cycles_watchdog_fire(void);
void psx_cycles_pc_sample_fire(void);

/* [SECTION] Load timing ------------------------------------------------------------------- */

/* g_psx_poll_proof: a switch (core/switch_rows.h); PSX_POLL_PROOF cycles added per RAM load; -1 until read */
int psx_load_delay_enabled(void);
/* Reads the load-timing switches now (they are read on first use otherwise), so that the gate of
 * blocks charged whole finds them from the reset vector on. */
void psx_load_timing_switches_read(void);
u32 psx_cyc_load_word_slow(CPUState *ctx, u32 addr, u32 rt, u32 regmask);
u16 psx_cyc_load_half_slow(CPUState *ctx, u32 addr, u32 rt, u32 regmask);
u8 psx_cyc_load_byte(CPUState *ctx, u32 addr, u32 rt, u32 regmask);      /* inline RAM path in cyc_inline.h */
u8 psx_cyc_load_byte_slow(CPUState *ctx, u32 addr, u32 rt, u32 regmask); /* every case, through the bus */
void psx_cyc_load_word_timing_only(CPUState *ctx, u32 addr, u32 rt, u32 regmask);
u32 psx_cyc_lwc2_read(CPUState *ctx, u32 addr);
void psx_cyc_load_timing(CPUState *ctx, u32 addr, u32 size, u32 rt, u32 regmask);
void psx_cyc_readmem(CPUState *ctx, u32 phys, u32 size, u32 base, u32 rt);

/* [SECTION] Latencies and cycle windows --------------------------------------------------- */

extern const u8 PSX_MULT_TAB24[24];
extern const u8 PSX_GTE_LAT_M1[64];

typedef struct PsxCycleWindowState {
    u64 counter;
    u64 deadline;
    u64 fast_limit;
    u32 batch;
    u32 batch_limit;
    u32 *acc_slot;
    u32 acc_value;
    i32 in_service;
    i32 bb_defer;
    u32 gcs_frac;
    u32 gcs_gate_open;
    u32 gcs_ram_open;
} PsxCycleWindowState;

extern i32 g_psx_render_pass_active;

u32 psx_mult_latency_s(i32 x);
u32 psx_mult_latency_u(u32 x);
void psx_muldiv_set(CPUState *ctx, u32 latency);
void psx_muldiv_stall(CPUState *ctx);
u32 psx_gte_cmd_latency(u32 command);
void psx_gte_set(CPUState *ctx, u32 latency);
void psx_gte_stall(CPUState *ctx);
void psx_gte_read(CPUState *ctx, u32 reg);
int psx_cycle_freeze_begin(PsxCycleWindowState *s, u64 limit, void (*overrun)(u64 limit));
void psx_cycle_freeze_end(PsxCycleWindowState *s);
int psx_cycle_uncharged_begin(PsxCycleWindowState *s, u64 limit);
u64 psx_cycle_uncharged_counted(void);
int psx_cycle_uncharged_end(PsxCycleWindowState *s);
int psx_cycle_replay_begin(u64 cycle);
u64 psx_cycle_replay_end(void);
int psx_cycle_replay_is_open(void);
/* Freeze-limit rule shared by the commit paths while time is frozen. */
void psx_cycle_freeze_limit_check(void);

/* [SECTION] Guest cycle scale ------------------------------------------------------------- */

/* g_psx_gcs_recip_q16: a switch (core/switch_rows.h); 0x10000 = no scaling */
extern u32 g_psx_gcs_frac;
extern i32 g_psx_gcs_batch;

typedef struct PsxGcsRamGate {
    u32 addr;  /* physical */
    u32 size;  /* 1, 2 or 4 */
    u32 mask;  /* limited to size */
    u32 value; /* already ANDed with mask */
} PsxGcsRamGate;

/* Converts n guest cycles through the scale, consuming the shared fraction. */
u32 psx_gcs_convert(u32 n);
void psx_guest_cycle_scale_set(u32 n);
void psx_guest_cycle_scale_set_gated(int gated);
int psx_guest_cycle_scale_gate_open(int open);
int psx_mod_set_guest_cycle_scale_gate(int open);
void psx_guest_cycle_scale_set_ram_reader(u32 (*reader)(u32 addr, u32 size));
int psx_guest_cycle_scale_ram_gate_add(u32 addr, u32 size, u32 mask, u32 value);
void psx_guest_cycle_scale_ram_gate_clear(void);
void psx_guest_cycle_scale_vblank(void);
void psx_guest_cycle_scale_snapshot(u32 out[3]);
void psx_guest_cycle_scale_restore(const u32 in[3]);
u32 psx_guest_cycle_scale(void);
u32 psx_mod_guest_cycle_scale(void);
u32 psx_guest_cycle_scale_config(void);
/* Gate flags as the frozen windows save and restore them. */
int psx_guest_cycle_scale_gate_is_open(void);
int psx_guest_cycle_scale_ram_is_open(void);
void psx_guest_cycle_scale_set_flags(int gate_open, int ram_open);

/* [SECTION] Instruction cache ------------------------------------------------------------- */

extern u32 g_psx_icache_tv[1024];

void psx_icache_reset(void);
void psx_icache_fetch(CPUState *ctx, u32 pc);
void psx_icache_fetch_miss(CPUState *ctx, u32 pc);
void psx_icache_fetch_fn(CPUState *ctx, u32 pc);
void psx_icache_isc_store(u32 cache_ctrl, u32 addr, u32 value);
int psx_icache_enabled(void);
int psx_icache_shadow_record_begin(void);
int psx_icache_shadow_replay_begin(void);
void psx_icache_shadow_replay_end(void);
void psx_icache_shadow_abort(void);

PSX_EXTERN_C_END

#endif
