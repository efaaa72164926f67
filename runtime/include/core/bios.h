/* BIOS back ends: the records a back end is made of, the registry that holds them, and the two
 * forwarders through which every dispatch reaches the active back end.
 *
 * Index
 *   [SECTION] Records
 *   [SECTION] Registry and activation
 *   [SECTION] Dispatch forwarders
 *   [SECTION] High-level services (configured on activation)
 */
#ifndef PSX_CORE_BIOS_H
#define PSX_CORE_BIOS_H

#include "cpu_state.h"

PSX_EXTERN_C_BEGIN

/* [SECTION] Records ----------------------------------------------------------------------- */

typedef struct PsxBiosImage {
    u32 kbless_ram_lo;     /* kernel RAM window verified before use; lo == hi: none */
    u32 kbless_ram_hi;
    u32 kbless_rom_off;    /* ROM offset the window's RAM is copied from */
    u32 shell_entry_phys;  /* boot-skip anchor; 0 = none */
    u32 deliver_event_ret; /* 0 = no event HLE */
    u32 size;              /* ROM image size in bytes */
    u32 crc32;
    u32 image_wordsum;
    const char *sha256;    /* 64 lower-case hex digits */
    const char *image_id;  /* display name */
    u32 bundled;           /* 1 compiled in, 0 from a native BIOS module */
} PsxBiosImage;

typedef struct PsxKernelBody {
    u32 entry;      /* kernel RAM address the dispatch table maps */
    u32 body_start;
    u32 body_end;   /* exclusive */
} PsxKernelBody;

typedef struct PsxKernelPatchRange {
    u32 start;
    u32 end;        /* exclusive */
} PsxKernelPatchRange;

/* One back end; immutable after registration. */
typedef struct PsxBiosBackend {
    const PsxBiosImage *image;                    /* never null */
    void (*dispatch)(CPUState *ctx, u32 pc);
    void (*dispatch_call)(CPUState *ctx, u32 pc, u32 return_pc);
    const PsxKernelBody *kernel_bodies;           /* sorted by entry */
    u32 kernel_body_count;
    const PsxKernelPatchRange *kernel_patch_ranges; /* sorted */
    u32 kernel_patch_range_count;
} PsxBiosBackend;

/* [SECTION] Registry and activation ------------------------------------------------------- */

#define PSX_BIOS_REGISTRY_MAX 8

/* Built-in back ends, emitted with the BIOS code. */
extern const PsxBiosBackend *const psx_bios_builtin_registry[];
extern const u32 psx_bios_builtin_registry_count;

extern const PsxBiosBackend *psx_bios_registry[PSX_BIOS_REGISTRY_MAX];
extern u32 psx_bios_registry_count;
extern const PsxBiosBackend *psx_bios_active;
extern PsxBiosImage psx_bios_image;            /* copy of the active back end's image */
extern const PsxKernelBody *psx_bios_kernel_bodies;
extern u32 psx_bios_kernel_body_count;
extern const PsxKernelPatchRange *psx_bios_kernel_patch_ranges;
extern u32 psx_bios_kernel_patch_range_count;

int psx_bios_register(const PsxBiosBackend *backend);   /* 1 when registered (or already was) */
u32 psx_bios_registry_seeded_count(void);
const PsxBiosBackend *psx_bios_find(const char *name);  /* by image_id, exact */
const PsxBiosBackend *psx_bios_bundled(void);
int psx_bios_has_selectable(void);                       /* a non-bundled back end exists */
int psx_bios_activate(const PsxBiosBackend *backend);

/* [SECTION] Dispatch forwarders ----------------------------------------------------------- */

void psx_dispatch(CPUState *ctx, u32 pc);
void psx_dispatch_call(CPUState *ctx, u32 pc, u32 return_pc);

/* [SECTION] High-level services ----------------------------------------------------------- */

void psx_bios_hle_configure(int enabled, int boot_skip);
int psx_bios_hle_enabled(void);
int psx_bios_hle_boot_skip_enabled(void);

PSX_EXTERN_C_END

#endif
