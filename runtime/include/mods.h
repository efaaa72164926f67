/* Mod runtime: the services the core calls. */
#ifndef PSX_MODS_H
#define PSX_MODS_H

#include "psx_types.h"

PSX_EXTERN_C_BEGIN

/* 0 when a mod-facing setter may act now; otherwise the value the setter returns unchanged. */
int psx_mod_host_output_scope(void);

PSX_EXTERN_C_END

#endif
