// The transaction engine's state that guest access during a pass reads and writes: the statistics,
// the attempt record and the abort point a refused device read or the watchdog jumps back to.
#ifndef PSX_PASSES_INTERNAL_H
#define PSX_PASSES_INTERNAL_H

#include <csetjmp>

#include "cpu_state.h"
#include "postfx.h"
#include "present.h"

extern RenderPassStats s_stats;     /* copied out by render_pass_get_stats */
extern RenderPassFailure s_attempt; /* the running transaction, rewritten at each start */
extern int s_device_read_fault;     /* the running transaction read an uncheckpointed device */
/* Between arming and disarming around the mod's callback, an aborting read or the watchdog
 * longjmps to s_abort_jmp. Nothing with a destructor and no lock may be live on the stack between
 * the two: the jump unwinds through the core's device-read and cycle-charging paths. */
extern int s_abort_armed;
extern std::jmp_buf s_abort_jmp;
extern CPUState *s_pass_cpu; /* the guest context of the running callback, else null */

/* Copies the attempt into last_failure (the debug server's record of the last refusal). */
void pass_record_failure(const char *reason);
/* Leaves for the abort point when armed (disarming it); returns when not. */
void pass_abort_if_armed(void);

#endif
