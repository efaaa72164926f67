/* Sound processor: the entry points the core calls. */
#ifndef PSX_SPU_H
#define PSX_SPU_H

#include "psx_types.h"

PSX_EXTERN_C_BEGIN

u16 spu_read(u32 addr);                  /* 0x1F801C00-0x1F801FFF */
void spu_write(u32 addr, u32 value);     /* low 16 bits used */
u16 spu_ctrl_read(void);
u32 spu_dma_read(void);
void spu_dma_write(u32 word);
void audio_trace_event(u8 kind, u32 value, u32 argument);

PSX_EXTERN_C_END

#endif
