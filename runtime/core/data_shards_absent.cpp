// Stand-in for data-shard recording until it is built: never recording.
#include "core/data_shards.h"

int g_ds_recording;

extern "C" {
void ds_note_read(u32, u32) {}
void ds_note_write(u32, u32) {}
void ds_note_dma_write(void) {}
void ds_note_thread_switch(void) {}
}
