/* BIOS back ends: the records a back end is made of, the registry that holds them, and the two
 * forwarders through which every dispatch reaches the active back end.
 *
 * Index
 *   [SECTION] Records
 *   [SECTION] Registry and activation
 *   [SECTION] Dispatch forwarders
 *   [SECTION] High-level services (configured on activation)
 *   [SECTION] Native BIOS modules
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

/* One call through the A0/B0/C0 vectors (or the boot skip) as the hook saw it. */
typedef struct PsxHleRecord {
    u64 seq, cycle, cycle_last;
    u32 vec;        /* 0xA0, 0xB0, 0xC0, or the shell entry */
    u32 fn;         /* t1; 0 for the boot skip */
    u32 a0, a1, a2, a3, ra;
    u32 v0;         /* the result given here; 0 when passed on */
    u32 repeat;     /* identical consecutive calls it stands for */
    u32 tcb;        /* the current thread's TCB */
    u8 route;       /* 0 passed on to the BIOS code, 1 handled here, 2 boot skip */
    u8 exc;         /* inside a delivered exception */
} PsxHleRecord;

typedef struct PsxBiosHleRequest {
    u32 hle_requested, keep_intro, fast_boot, event_anchor, shell_anchor, game_entry_known;
} PsxBiosHleRequest;

typedef struct PsxBiosHlePlan {
    u32 event_tier, boot_skip, event_tier_refused, boot_skip_refused;
} PsxBiosHlePlan;

#define PSX_HLE_RING_SIZE 16384u

PsxBiosHlePlan *psx_bios_hle_plan(PsxBiosHlePlan *out, const PsxBiosHleRequest *req); /* pure */
void psx_bios_hle_configure(int event_tier, int boot_skip); /* each only with its anchor */
int bios_hle_dispatch(CPUState *ctx, u32 phys_pc);          /* the dispatch hook; 1 handled */
int psx_bios_hle_enabled(void);
int psx_bios_hle_boot_skip_enabled(void);
int psx_bios_hle_boot_turbo_active(void);                   /* skip on, game not started */
int psx_bios_hle_shell_skipped(void);                       /* the boot skip has fired */
const char *psx_bios_hle_backend_name(void);
u64 psx_hle_ring_seq(void);
const PsxHleRecord *psx_hle_ring_entry(u64 seq);            /* null unless still in the ring */

/* [SECTION] Native BIOS modules ---------------------------------------------------------- */

/* An image a module can be built for: the stem names its cache files, the model is shown. */
typedef struct PsxBiosKnownImage {
    const char *stem;
    const char *model;
    u32 crc32;
    u32 size;
} PsxBiosKnownImage;

/* The host table a module's init receives: what its generated code may call back into. */
typedef struct PsxBiosModuleCallbacks {
    u32 size; /* 192 */
    u32 zero;
    const void *slot[23];
} PsxBiosModuleCallbacks;

/* fraction < 0: no new fraction, only text. */
typedef void (*PsxBiosModuleProgress)(void *ctx, float fraction, const char *text);

int psx_bios_module_supported(const char *root);           /* a bundled back end and a toolchain */
const char *psx_bios_module_known_id(u32 crc32, u32 size); /* the model name, or null */
int psx_bios_module_is_cached(const char *bios_path, const char *root);
/* The image's back end: registered already, from the cache, or built (allow_build) and cached;
 * null with why in err. Runs on the calling thread; builds block it. */
const PsxBiosBackend *psx_bios_module_acquire(const char *bios_path, const char *root, int allow_build,
                                              char *err, u32 err_size);
int psx_bios_module_cache_path(const char *root, const char *stem, u32 crc32, char *buf, u32 size);
void psx_bios_module_fill_callbacks(PsxBiosModuleCallbacks *table);
void psx_bios_module_set_progress(PsxBiosModuleProgress fn, void *ctx);
const char *psx_bios_module_last_message(void);

PSX_EXTERN_C_END

#endif
