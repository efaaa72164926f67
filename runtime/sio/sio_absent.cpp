// Stand-in for the serial ports until they are built: nothing is plugged in.
#include "sio.h"

extern "C" {
u32 sio_read(u32) { return 0; }
void sio_write(u32, u32) {}
void sio_tick(int) {}
void sio_advance(u32) {}
u32 sio_cycles_to_irq(u32) { return 0xFFFFFFFFu; }
void sio_card_handoff_on_imask(u32, u32) {}
int sio_card_protocol_active(void) { return 0; }
u32 sio_get_seq(void) { return 0; }
}
