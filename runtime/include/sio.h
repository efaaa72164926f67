/* Controller and memory-card serial ports: the entry points the core calls. */
#ifndef PSX_SIO_H
#define PSX_SIO_H

#include "psx_types.h"

PSX_EXTERN_C_BEGIN

u32 sio_read(u32 addr);                  /* 0x1F801040-0x1F80105F */
void sio_write(u32 addr, u32 value);
void sio_tick(int cycles);
void sio_advance(u32 cycles);
u32 sio_cycles_to_irq(u32 mask);
void sio_card_handoff_on_imask(u32 old_mask, u32 new_mask);
int sio_card_protocol_active(void);
u32 sio_get_seq(void);

PSX_EXTERN_C_END

#endif
