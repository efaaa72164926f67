/* Machine state: what other subsystems call. */
#ifndef PSX_STATE_H
#define PSX_STATE_H

#include "cpu_state.h"

PSX_EXTERN_C_BEGIN

/* The game proper started: writes the armed one-shot machine state, if any. */
void boot_state_trigger_capture(CPUState *ctx);
/* 1 while the determinism self-check runs: idle skipping stays off. */
int psx_selfcheck_enabled(void);
/* The disc part of slot file names: "_disc<n>" for n >= 1, none for 0 or less. */
void savestate_set_disc_scope(int disc);
const char *savestate_disc_scope(void); /* "" when there is none */

PSX_EXTERN_C_END

#endif
