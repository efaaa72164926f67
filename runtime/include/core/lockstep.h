/* Lockstep verifier flags and hooks that the bus and the cycle code test. */
#ifndef PSX_CORE_LOCKSTEP_H
#define PSX_CORE_LOCKSTEP_H

#include "psx_types.h"

PSX_EXTERN_C_BEGIN

extern int g_ls_mode;             /* 0 off, 1 recording, 2 replay */
extern int g_ls_replay_active;
extern int g_ls_suppress_record;

u32 ls_read_hook(u32 addr, u32 size, u32 value);
void ls_write_hook(u32 addr, u32 size, u32 value);
void ls_shadow_record_unreplayable(void);
/* Function-mode verification around a native game call from the dispatcher. */
void ls_func_enter(u32 pc, int native);
void ls_func_exit(u32 pc, struct CPUState *ctx, int ran);

PSX_EXTERN_C_END

#endif
