/* Mod runtime: the services the core calls. */
#ifndef PSX_MODS_H
#define PSX_MODS_H

#include "cpu_state.h"

PSX_EXTERN_C_BEGIN

/* 0 when a mod-facing setter may act now; otherwise the value the setter returns unchanged. */
int psx_mod_host_output_scope(void);
extern int g_psx_mod_guest_functions; /* nonzero while a plugin replaces guest functions */
/* 1 when a mod replacement ran for pc (ctx->pc then holds where to continue). */
int psx_mod_dispatch_guest_function(CPUState *ctx, u32 pc);
/* Restores the plugin call context from a 32-byte record (all zero: no guest function entry). */
int mod_runtime_function_entry_context_restore(const void *record);

PSX_EXTERN_C_END

#endif
