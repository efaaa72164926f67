/* The hooks fntrace_record hands a dispatched guest address to beyond its own recorders: the mod
 * runtime's first-dispatch patch, with the road-row switch that shuts the remembered road while
 * one is pending, and the translation hook's replacement for the tests. Generated code does not
 * include this header. */
#ifndef PSX_FNTRACE_HOOKS_H
#define PSX_FNTRACE_HOOKS_H

#include "cpu_state.h"

PSX_EXTERN_C_BEGIN

/* The mod runtime's first-dispatch patch: called first in fntrace_record with each address; null
 * (nothing to call) until the mod runtime sets it. */
typedef void (*FntraceModDispatchHook)(u32 pc);
void fntrace_set_mod_dispatch_hook(FntraceModDispatchHook hook);
/* Nonzero while the patch waits for its dispatch: slot 7 of the road row, so that every dispatch
 * takes fntrace_record's whole order (the remembered road shut) and the hook sees every address. */
void fntrace_set_mod_patch_pending(int pending);
int fntrace_mod_patch_pending(void);

/* Tests: the translation step calls hook instead of text_xlate_on_dispatch (null puts it back). */
typedef void (*FntraceXlateHook)(CPUState *ctx, u32 pc);
void fntrace_set_xlate_hook_for_test(FntraceXlateHook hook);

PSX_EXTERN_C_END

#endif
