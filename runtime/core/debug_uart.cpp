// The debug serial port as our BIOS uses it: channel A's transmitter feeds the guest TTY, channel
// B's receives the four bytes of the exit code and then ends the run. Nothing else of the port is
// modelled: its status registers always report both transmitters ready and nothing received.
#include "core/builtin_bios.h"

#include "core/scheduler.h"
#include "core/tty.h"

static constexpr u32 k_base = 0x1F802020u;
static constexpr u32 k_status_a = 0x1F802021u, k_tx_a = 0x1F802023u;
static constexpr u32 k_status_b = 0x1F802029u, k_tx_b = 0x1F80202Bu;
static constexpr u32 k_tx_ready = 0x0Cu; // TxRDY and TxEMT

static u32 s_exit_bytes; // bytes of the exit code received so far
static u32 s_exit_word;
static int s_exited;
static int s_exit_code;

extern "C" {

int debug_uart_owns(u32 phys) { return (phys & ~0xFu) == k_base; }

void debug_uart_write8(u32 phys, u32 value) {
    if (phys == k_tx_a) {
        psx_guest_tty_putchar(value & 0xFFu);
        return;
    }
    if (phys != k_tx_b) return;
    s_exit_word |= (value & 0xFFu) << (8 * s_exit_bytes);
    if (++s_exit_bytes < 4) return;
    s_exit_code = static_cast<int>(s_exit_word);
    s_exited = 1;
    s_exit_bytes = 0;
    s_exit_word = 0;
    if (g_in_scheduler_run) {
        g_sched_escape.code = PSX_ESC_EXIT;
        psx_sched_longjmp();
    }
}

u32 debug_uart_read8(u32 phys) { return phys == k_status_a || phys == k_status_b ? k_tx_ready : 0; }

void debug_uart_reset(void) {
    s_exit_bytes = 0;
    s_exit_word = 0;
    s_exited = 0;
    s_exit_code = 0;
}

int psx_builtin_bios_exit_code(int *code) {
    if (code) *code = s_exit_code;
    return s_exited;
}

} // extern "C"
