/* The two memory-card recorders of the debug server: the summary of the first 32 card sector
 * reads after a reset, and the watch that records the first guest store of a card data byte
 * just read from the port. Their record calls are declared in debug.h; this is what the
 * commands and tests read. Emulation thread only.
 *
 * Index
 *   [SECTION] Read summary
 *   [SECTION] Data-write watch
 */
#ifndef PSX_DEBUG_SIO_RECORDERS_H
#define PSX_DEBUG_SIO_RECORDERS_H

#include "debug.h"
#include "sio.h"

PSX_EXTERN_C_BEGIN

/* [SECTION] Read summary ------------------------------------------------------------------ */
#define CARD_READ_SUMMARY_CAP 32u
typedef struct CardReadSummaryRecord {
    u64 seq;
    u64 cycle;
    u32 current_func;
    u32 last_store_pc;
    u16 sector;
    u8 slot, command, checksum, data_index;
    u32 dest_ram; /* 0 until set */
    u8 data[16];  /* the first data bytes */
} CardReadSummaryRecord;

u32 card_read_summary_get(const CardReadSummaryRecord **out); /* records held, 0..32 */
void card_read_summary_reset(void);                           /* table, count and sequence to 0 */

/* [SECTION] Data-write watch -------------------------------------------------------------- */
#define CARD_DATA_WRITES_CAP 4096u
typedef struct CardDataWriteRecord {
    u64 seq;
    u64 cycle;
    u32 addr;
    u32 store_pc;
    u32 func;
    u32 value;
    u16 card_state;
    u8 data_index;
    u8 width; /* bytes: 1, 2, 4 */
    u8 slot;
} CardDataWriteRecord;

/* Records held (the sequence, at most 4,096); each out may be null. */
u32 card_data_writes_get(const CardDataWriteRecord **ring, u64 *seq, u32 *write_index);
void card_data_writes_reset(void); /* ring, sequence, write index and the armed flag */
int card_data_writes_armed(void);
/* The store notes of the bus stay on while the parity trace or the card watch needs them. */
void debug_store_notes_refresh(void);

PSX_EXTERN_C_END

#endif
