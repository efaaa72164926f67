/* Layout of a guest program in main RAM: code and read-only data in one segment, data and BSS in
 * a second, from the load address (0x80010000 unless the build passes __psx_load_address) upward.
 * crt0 clears [__bss_start, __bss_end); both bounds are word-aligned. */
OUTPUT_FORMAT("elf32-tradlittlemips")
OUTPUT_ARCH(mips)
ENTRY(_start)

PHDRS
{
    text PT_LOAD FLAGS(5); /* R X */
    data PT_LOAD FLAGS(6); /* R W */
}

SECTIONS
{
    . = DEFINED(__psx_load_address) ? __psx_load_address : 0x80010000;
    __image_start = .;

    .text : {
        KEEP(*(.text.start))
        *(.text .text.*)
    } :text
    __text_end = .;

    .rodata : {
        *(.rodata .rodata.*)
    } :text

    . = ALIGN(16);
    .data : {
        *(.data .data.*)
        *(.sdata .sdata.*)
    } :data

    . = ALIGN(4);
    .bss (NOLOAD) : {
        __bss_start = .;
        *(.sbss .sbss.* .scommon)
        *(.bss .bss.*)
        *(COMMON)
        . = ALIGN(4);
        __bss_end = .;
    } :data
    _end = .;

    /* Nothing here is loaded; the ABI notes would only add segments a loader must skip. */
    /DISCARD/ : {
        *(.MIPS.abiflags) *(.reginfo) *(.gnu.attributes) *(.note .note.*)
        *(.eh_frame .eh_frame_hdr) *(.comment) *(.pdr)
    }
}

ASSERT(_end <= 0x801F0000, "program image reaches the results block at 0x801F0000")
