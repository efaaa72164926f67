/* Idle skipping: loops that only wait for an interrupt are recognised at the interrupt check's
 * safe points and guest time jumps to the next event that can raise an enabled interrupt, the
 * loop's counter adjusted as if the skipped iterations had run.
 *
 * Index
 *   [SECTION] Switches and hooks
 *   [SECTION] Detector
 *   [SECTION] Statistics
 */
#ifndef PSX_CORE_IDLE_SKIP_H
#define PSX_CORE_IDLE_SKIP_H

#include "cpu_state.h"
#include "core/switch_rows.h"

PSX_EXTERN_C_BEGIN

/* [SECTION] Switches and hooks ------------------------------------------------------------ */

#define PSX_IDLE_SITES_MAX 16

/* g_idle_skip_enabled: a switch (core/switch_rows.h); -1 = not read (PSX_IDLE_SKIP); start-up overrides it */
extern int g_idle_skip_ext;      /* store-counter loops allowed; -1 = not read (PSX_IDLE_SKIP_EXT) */
extern int g_idle_note_suppress; /* while set the detector ignores calls */

typedef void (*PsxIdleHostWriter)(u32 addr, u32 value);
/* 0 under network play or self-check, else the switch (read from the environment once). */
int psx_idle_skip_is_enabled(void);
void psx_idle_skip_set_host_writer(PsxIdleHostWriter writer);
/* The raw store path's tracking flag and last store; a null argument installs the default. */
void psx_idle_skip_set_store_tracker(int *flag, u32 *last_addr, u32 *last_val);
/* Audited store-counter loop check points; count clamped to 0..16, the list copied. */
void psx_idle_skip_set_store_counter_sites(const u32 *sites, int count);

/* [SECTION] Detector ---------------------------------------------------------------------- */

/* At an interrupt check with nothing pending, execution continuing at pc: may commit skipped
 * cycles and change one guest register and one guest word. */
void psx_idle_note_check(CPUState *ctx, u32 pc);
/* Candidate PC 0, streak 0, no snapshot, progress register -2, last cycle = cycle. */
void psx_idle_skip_reset_detector(u64 cycle);

/* [SECTION] Statistics -------------------------------------------------------------------- */

extern u64 g_idle_skip_count;  /* skips made */
extern u64 g_idle_skip_cycles; /* cycles skipped */
extern u32 g_idle_skip_last_pc;
extern u32 g_idle_skip_last_quantum;

PSX_EXTERN_C_END

#endif
