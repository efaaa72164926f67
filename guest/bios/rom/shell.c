/* The shell: what the console shows before it boots a program. Ours only blanks the display and
 * resets the GPU's command state; the host's boot skip can leave it out altogether. Returns 0,
 * "boot the program". */
#include "../kernel/kernel.h"

int bios_shell(void) {
    k_gpu_send_gp1(0x03000001u); /* display off */
    k_gpu_send_gp1(0x01000000u); /* command buffer reset */
    return 0;
}
