/* Quiet device-register accesses: accesses that change nothing in the device and read a value
 * that only a device event (or the CPU's own write) can change. The CD-ROM's interrupt flag and
 * enable register, an index write of the index already selected, the serial port's status while
 * no acknowledge is being shown, I_STAT, I_MASK and a DMA channel's CHCR (but the GPU's). A loop that polls only such registers passes
 * after pass alike until the next event of some device, so idle skipping may run its passes at
 * once, up to just before that event. Each device counts its own; g_mmio_access_count and
 * g_guest_store_count count these accesses as well. */
#ifndef PSX_CORE_MMIO_QUIET_H
#define PSX_CORE_MMIO_QUIET_H

#include "cpu_state.h"
#include "psx_types.h"

PSX_EXTERN_C_BEGIN

typedef struct PsxMmioQuiet {
    u64 accesses; /* every quiet access */
    u64 stores;   /* those that were writes */
    u64 cdrom;    /* those of the CD-ROM drive, each one trace record */
    u64 sio;      /* serial-port status reads, each one poll count */
} PsxMmioQuiet;

extern PsxMmioQuiet g_mmio_quiet;

/* Cycles until the next event of any device, an interrupt enabled or not, from the devices' last
 * catch-up; 0 when some device is doing more than counting its delays down. */
u32 devices_cycles_to_next_any_event(void);

/* Idle skipping's visit inside an exception handler with interrupts disabled: only a loop that
 * polls quiet registers is run at once there, since no interrupt can end a wait in a handler. */
void psx_idle_note_handler_check(CPUState *ctx, u32 pc);
/* Skips of such polling loops, counted in g_idle_skip_count too. */
extern u64 g_idle_skip_poll_count;

PSX_EXTERN_C_END

#endif
