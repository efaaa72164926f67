// Stand-in for the debug server's serial-port recorders until they are built: they keep nothing.
#include "debug.h"

extern "C" {
void card_read_summary_record(int, u8, u16, u8, i32, const u8 *) {}
void card_data_writes_arm(u8, i32, i32, i32) {}
void debug_server_log_sio_write(u32) {}
void starvation_ring_record(u8, u8, u8, u16) {}
void card_data_writes_check(u32, u32, u8) {}
}
