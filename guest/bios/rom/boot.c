/* The reset path, run from the ROM with the boot exception vector in use: the memory and cache
 * control registers, every interrupt source quiet, the kernel copied from the ROM into low RAM
 * and set up, the exception vector in RAM taken into use, the shell, and then the program.
 *
 * The host hands a PS-X EXE over before reset: the payload at its load address and the EXE's
 * 2 KiB header (with its "PS-X EXE" magic) at physical 0xF800. The boot path takes a header it
 * finds there, clears the magic and executes the EXE. Without one it boots the disc (kboot.c). */
#include "../kernel/kernel.h"

#define REG32(a) (*(volatile uint32_t *)(a))
#define REG16(a) (*(volatile uint16_t *)(a))

extern uint32_t __kernel_rom[], __kernel_start[], __kernel_end[], __kernel_bss_start[], __kernel_bss_end[];

int bios_shell(void);
void bios_boot(void) __attribute__((noreturn));
void bios_boot_exception(uint32_t cause, uint32_t epc) __attribute__((noreturn));

static void set_sr(uint32_t v) { __asm__ volatile("mtc0 %0, $12" : : "r"(v)); }

static void hardware_setup(void) {
    REG32(0xBF801000u) = 0x1F000000u; /* expansion 1 base */
    REG32(0xBF801004u) = 0x1F802000u; /* expansion 2 base */
    REG32(0xBF801008u) = 0x0013243Fu;
    REG32(0xBF80100Cu) = 0x00003022u;
    REG32(0xBF801010u) = 0x0013243Fu; /* BIOS ROM */
    REG32(0xBF801014u) = 0x200931E1u; /* SPU */
    REG32(0xBF801018u) = 0x00020843u; /* CD-ROM */
    REG32(0xBF80101Cu) = 0x00070777u; /* expansion 2 */
    REG32(0xBF801020u) = 0x00031125u; /* common delay */
    REG32(0xBF801060u) = 0x00000B88u; /* 2 MiB of RAM */
    REG32(0xFFFE0130u) = 0x0001E988u; /* cache control */
    REG32(0xBF801074u) = 0;           /* no interrupt source */
    REG32(0xBF801070u) = 0;
    for (uint32_t t = 0; t < 3; t++) REG16(0xBF801104u + 16u * t) = 0;
    REG32(0xBF8010F4u) = 0;           /* DMA interrupts off */
    REG32(0xBF8010F0u) = 0x07654321u; /* DMA priorities, every channel off */
}

static void copy_kernel(void) {
    const uint32_t *src = __kernel_rom;
    for (uint32_t *d = __kernel_start; d < __kernel_end;) *d++ = *src++;
    for (uint32_t *d = __kernel_bss_start; d < __kernel_bss_end;) *d++ = 0;
}

static int handover_present(const volatile uint8_t *h) {
    static const char magic[8] = {'P', 'S', '-', 'X', ' ', 'E', 'X', 'E'};
    for (int i = 0; i < 8; i++)
        if (h[i] != (uint8_t)magic[i]) return 0;
    return 1;
}

void bios_boot(void) {
    volatile uint8_t *handover = (volatile uint8_t *)KSEG0(K_HANDOVER);
    set_sr(0x00400000u); /* boot vector, interrupts off */
    hardware_setup();
    copy_kernel();
    kern_init();
    k_flush_cache();
    set_sr(0); /* exceptions now go to the RAM vector */
    bios_shell();
    if (handover_present(handover)) {
        struct exec_header h;
        k_memcpy(&h, (const void *)(handover + 0x10), 10 * sizeof(uint32_t));
        handover[0] = 0;
        k_exec(&h, 0, 0);
    } else {
        k_boot_disc();
    }
    kern_system_error('B', 0x38C);
}

void bios_boot_exception(uint32_t cause, uint32_t epc) {
    k_printf("boot exception: cause %x at %x\n", cause, epc);
    k_system_error('B', (cause >> 2) & 31u);
}
