/* Data-shard recording notes that the bus calls. */
#ifndef PSX_CORE_DATA_SHARDS_H
#define PSX_CORE_DATA_SHARDS_H

#include "psx_types.h"

PSX_EXTERN_C_BEGIN

extern int g_ds_recording;

void ds_note_read(u32 addr, u32 len);
void ds_note_write(u32 addr, u32 len);
void ds_note_dma_write(void);
void ds_note_thread_switch(void); /* a guest thread switch under the fiber scheduler */

PSX_EXTERN_C_END

#endif
