/* Host shell and frame loop: the services the core calls. */
#ifndef PSX_HOST_H
#define PSX_HOST_H

#include "psx_types.h"

PSX_EXTERN_C_BEGIN

extern u32 g_psx_vblank_cycles;    /* 677,376 PAL, 564,480 NTSC */
extern u32 g_psx_hblank_cycles;    /* 2,157 PAL, 2,146 NTSC */
extern u32 g_psx_lines_per_frame;  /* 314 PAL, 263 NTSC */

int psx_video_timing_set_pal(int pal);
int psx_netplay_active(void);
/* Records a GPU timeline event (kind, frame, cycle, values) for the frame-loop diagnostics. */
void gpu_timeline_note(u8 kind, u32 a, u32 b);

PSX_EXTERN_C_END

#endif
