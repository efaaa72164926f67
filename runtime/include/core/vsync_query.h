/* The VSync-query fast path: the game's VSync routine called in query mode (a0 = -1) is stood in
 * for natively, instruction for instruction as its generated code would charge it; while the drive
 * loads and the call comes from a listed site, guest time first jumps to the next interrupt.
 *
 * Index
 *   [SECTION] Configuration and switches
 *   [SECTION] The offer
 *   [SECTION] Statistics
 */
#ifndef PSX_CORE_VSYNC_QUERY_H
#define PSX_CORE_VSYNC_QUERY_H

#include "cpu_state.h"

PSX_EXTERN_C_BEGIN

/* [SECTION] Configuration and switches ---------------------------------------------------- */

#define PSX_VSYNC_SITES_MAX 48

/* The routine's entry and four guest addresses: the vblank counter word, the words holding the
 * GPU status and root counter 1 register addresses, and the game's cached timer-1 word. */
void psx_vsync_query_hle_configure(u32 func, u32 counter, u32 gpustat_ptr, u32 timer1_ptr, u32 timer1_cache);
void psx_vsync_query_hle_set_enabled(int on);
void psx_vsync_query_hle_set_horizon_enabled(int on);
void psx_vsync_query_hle_set_extra_horizon_enabled(int on);
void psx_vsync_query_hle_set_horizon_any(int on); /* skip for any caller */
/* Return addresses whose calls may jump to the next event; 0 and duplicates ignored, 48 at most. */
void psx_vsync_query_hle_add_event_horizon_site(u32 return_address);
void psx_vsync_query_hle_add_extra_event_horizon_site(u32 return_address);

/* [SECTION] The offer --------------------------------------------------------------------- */

/* The dispatcher's offer before a game function runs: 0 unless pc is the configured routine,
 * else what the enter operation answers. */
int psx_vsync_query_hle_try(CPUState *ctx, u32 pc);
extern u32 g_psx_vsync_query_func; /* the configured routine, 0 when none */
/* The same offer without the call where it must decline: pc is not the routine. */
static inline int psx_vsync_query_hle_offer(CPUState *ctx, u32 pc) {
    return pc == g_psx_vsync_query_func && psx_vsync_query_hle_try(ctx, pc);
}
/* 1 = handled (ctx->pc is the caller's return address), 0 = run the routine normally. */
int psx_vsync_query_hle_enter(CPUState *ctx, u32 pc, u32 counter, u32 gpustat_ptr, u32 timer1_ptr,
                              u32 timer1_cache);

/* [SECTION] Statistics -------------------------------------------------------------------- */

int psx_vsync_query_hle_stats_json(char *buf, int size);         /* JSON fields without braces; length */
void psx_vsync_query_hle_horizon_totals(u64 *hits, u64 *cycles); /* both lists; null skipped */
/* Tests: not configured, switches as at start, lists empty, counters 0. */
void psx_vsync_query_hle_test_support_reset(void);

PSX_EXTERN_C_END

#endif
