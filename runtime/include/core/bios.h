/* BIOS back-end records, as far as the rest of the core reads them. */
#ifndef PSX_CORE_BIOS_H
#define PSX_CORE_BIOS_H

#include "psx_types.h"

PSX_EXTERN_C_BEGIN

typedef struct PsxBiosImage {
    u32 kbless_ram_lo;
    u32 kbless_ram_hi;
    u32 kbless_rom_off;
    u32 shell_entry_phys;
    u32 deliver_event_ret;
    u32 size;
    u32 crc32;
    u32 image_wordsum;
    const char *sha256;
    const char *image_id;
    u32 bundled;
} PsxBiosImage;

/* A copy of the active back end's image record (all zero before the first activation). */
extern PsxBiosImage psx_bios_image;

PSX_EXTERN_C_END

#endif
