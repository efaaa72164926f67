/* Layout of our BIOS ROM: 512 KiB at 0xBFC00000 holding the reset vector, the header, the boot
 * exception vector, the code that runs from the ROM, and the kernel, which is linked to run in low
 * RAM from 0x80000500 and stored in the ROM after the ROM's own code (the reset path copies it).
 * The kernel's variables follow it in RAM, zeroed by the reset path; kernel memory starts at
 * 0x8000E000 and the boot stack sits just below it. */
OUTPUT_FORMAT("elf32-tradlittlemips")
OUTPUT_ARCH(mips)
ENTRY(bios_reset)

MEMORY
{
    rom (rx)   : ORIGIN = 0xBFC00000, LENGTH = 512K
    kram (rwx) : ORIGIN = 0x80000500, LENGTH = 0xCB00
}

PHDRS
{
    romseg PT_LOAD FLAGS(5);
    kseg PT_LOAD FLAGS(7);
}

SECTIONS
{
    .reset 0xBFC00000 : { KEEP(*(.rom.reset)) } > rom :romseg
    .romhdr 0xBFC00100 : { KEEP(*(.rom.header)) } > rom :romseg
    .bev 0xBFC00180 : { KEEP(*(.rom.bev)) } > rom :romseg
    .text : {
        *(.rom.text)
        *guest_bios_rom_*(.text .text.*)
    } > rom :romseg
    .rodata : {
        *guest_bios_rom_*(.rodata .rodata.*)
        . = ALIGN(16);
    } > rom :romseg
    __kernel_rom = LOADADDR(.ktext);

    .ktext : {
        __kernel_start = .;
        *guest_bios_kernel_*(.text .text.*)
    } > kram AT > rom :kseg
    .kdata : {
        *guest_bios_kernel_*(.rodata .rodata.* .data .data.* .sdata .sdata.*)
        . = ALIGN(4);
        __kernel_end = .;
    } > kram AT > rom :kseg
    .kbss (NOLOAD) : {
        __kernel_bss_start = .;
        *guest_bios_kernel_*(.sbss .sbss.* .bss .bss.* COMMON)
        . = ALIGN(4);
        __kernel_bss_end = .;
    } > kram :NONE

    /* The ROM's own code has no variables: the ROM cannot hold them. */
    .romdata (NOLOAD) : { *guest_bios_rom_*(.data .data.* .sdata .sdata.* .sbss .sbss.* .bss .bss.* COMMON) } > kram :NONE

    /* The last words of the ROM, so that the image file is the whole 512 KiB. */
    .romend 0xBFC7FFF0 : { LONG(0x20524F4D) LONG(0x444E4520) LONG(0) LONG(0) } > rom :romseg

    __boot_stack_top = 0x8000DF00;
    __bios_shell_entry = bios_shell;

    /DISCARD/ : {
        *(.MIPS.abiflags) *(.reginfo) *(.gnu.attributes) *(.note .note.*)
        *(.eh_frame .eh_frame_hdr) *(.comment) *(.pdr) *(.mdebug.*)
    }
}

ASSERT(__kernel_bss_end <= 0x8000D000, "the kernel reaches the boot stack")
ASSERT(SIZEOF(.romdata) == 0, "the ROM code has variables")
ASSERT(SIZEOF(.romhdr) <= 0x80, "the ROM header reaches the boot exception vector")
