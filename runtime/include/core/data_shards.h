/* Data shards: the recorded effect of one guest function call (the memory it read with the values
 * found, the memory it wrote with the final values, the registers it left and its cycles). Entered
 * again with the same arguments while that memory still holds the same bytes, the shard is applied
 * instead of running the function. Shards live in memory and in ".dss" files per game.
 *
 * Index
 *   [SECTION] Bus notices
 *   [SECTION] Set-up and statistics
 *   [SECTION] Function entry and return
 */
#ifndef PSX_CORE_DATA_SHARDS_H
#define PSX_CORE_DATA_SHARDS_H

#include "psx_types.h"
#include "core/switch_rows.h"

PSX_EXTERN_C_BEGIN

struct CPUState;

/* [SECTION] Bus notices ------------------------------------------------------------------- */

/* g_ds_recording: a switch (core/switch_rows.h); a capture records; the bus and the generated loads test it */

void ds_note_read(u32 addr, u32 len);  /* before a data read of len bytes */
void ds_note_write(u32 addr, u32 len); /* before a data write */
void ds_note_dma_write(void);          /* a DMA transfer writes memory: the capture is poisoned */
void ds_note_thread_switch(void);      /* a guest thread switch: the capture is poisoned */
void ds_note_mmio(void);               /* a device access: the capture is poisoned */

/* [SECTION] Set-up and statistics --------------------------------------------------------- */

#define PSX_DS_INDEX_SPACE 0x800400u /* compact index: RAM offsets, then the scratchpad */
#define PSX_DS_MAGIC 0x31534450u     /* "PDS1" */
#define PSX_DS_HEADER_BYTES 124u

/* Shard folder root/game/datashards, created; a game name with a separator or "..", or a null
 * argument, leaves shard files off. */
void ds_init(const char *root, const char *game);
void ds_set_enabled(int flag);
int ds_stats_json(char *buf, int size); /* JSON members without braces; length written */
/* Tests: disabled, no folder, every shard dropped, counters 0. */
void ds_test_support_reset(void);

/* [SECTION] Function entry and return ----------------------------------------------------- */

/* At a function's entry (key: its guest address): 1 when a shard was applied and execution
 * continues at ctx->pc ($31); 0 to run the function (a capture may have been armed). */
int psx_datashard_enter(struct CPUState *ctx, u32 key);
void psx_datashard_ret(struct CPUState *ctx); /* when a function returns */

PSX_EXTERN_C_END

#endif
