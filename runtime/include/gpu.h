/* GPU emulation: the entry points the rest of the runtime calls.
 *
 * Index
 *   [SECTION] Ports
 *   [SECTION] Vblank
 */
#ifndef PSX_GPU_H
#define PSX_GPU_H

#include "psx_types.h"

PSX_EXTERN_C_BEGIN

/* [SECTION] Ports ------------------------------------------------------------------------- */
u32 gpu_read_gpuread(void);          /* next word of a VRAM-to-CPU transfer, else the latch */
u32 gpu_read_gpustat(void);
void gpu_set_gp0_source(u32 addr);   /* guest address the next GP0 word comes from */
void gpu_write_gp0(u32 word);
void gpu_write_gp1(u32 word);

/* [SECTION] Vblank ------------------------------------------------------------------------ */
void gpu_vblank_tick(void);
void gpu_vblank_clear_deferred_present(void);
void gpu_vblank_flush_present(void);

PSX_EXTERN_C_END

#endif
