/* The freeze heartbeat's judgement and dump policy, and the freeze dumps, as the tests and the
 * crash report reach them. */
#ifndef PSX_DEBUG_FREEZE_HEARTBEAT_H
#define PSX_DEBUG_FREEZE_HEARTBEAT_H

#include <cstddef>
#include <cstdio>

#include "debug.h"

PSX_EXTERN_C_BEGIN

typedef struct FreezeWindowRecord {
    u64 frame, exc_re, dirty_insns;
    u32 cur_fn, store_pc;
} FreezeWindowRecord;

enum { kWedgeNone = 0, kWedgeHard = 1, kWedgeReentry = 2, kWedgeSlow = 3, kWedgeFatal = 4, kWedgeSpin = 5 };
const char *freeze_wedge_kind_name(u32 kind);
int freeze_wedge_classify(const FreezeWindowRecord *w, int count, int diversity, int (*mdec_active)(int));
typedef int (*FreezeSampleReader)(u64 seq, u32 *fn, int *flagged);
int freeze_window_fn_diversity(u64 first, u64 end, u64 oldest, FreezeSampleReader reader);
int gcp_sample_fn(u64 seq, u32 *fn, int *flagged);

typedef struct FreezeDumpPolicy {
    u32 dumps_ok, dumps_failed, suppressed, healthy_run, episode_kind, pending_kind;
    u32 other_fail_run, hard_fail_run, other_disabled, hard_disabled, in_episode;
} FreezeDumpPolicy;
int freeze_dump_policy_observe(FreezeDumpPolicy *p, u32 kind, int fatal);
void freeze_dump_policy_record_result(FreezeDumpPolicy *p, int ok);

size_t hb_append_ram_peek(char *buf, size_t pos, size_t size, u32 addr, u32 len);
size_t hb_format_cpu_scratchpad(char *buf, size_t size);

int freeze_dump_format_path(char *buf, size_t size, const char *backend, long long epoch, u32 seq);
int freeze_dump_write(i64 wall_clock_epoch, u64 frame_count, u64 cycle_count, u64 exception_reentry_blocks,
                      u32 current_func, u32 last_store_pc, u32 i_stat_v, u32 i_mask_v, u32 in_exception,
                      u64 total_checks, u32 dispatch_count, u64 exception_entries, u16 sio_stat, u16 sio_ctrl,
                      u32 sio_card_active, u32 mc_max_state, u32 tx_writes);
void freeze_dump_main_stack_json(FILE *f);

/* One pass of the heartbeat thread (sample, judgement, file) without its sleep: its benchmark. */
void freeze_heartbeat_tick_for_test(void);
/* Test seams: the dumps' wedge kind, a dump that holds its in-progress flag for hold_ms, and
 * the policy's counters as the heartbeat file shows them. */
void freeze_heartbeat_set_kind_for_test(u32 kind);
void freeze_dump_hold_for_test(unsigned hold_ms);
const FreezeDumpPolicy *freeze_heartbeat_policy(void);

PSX_EXTERN_C_END

#endif
