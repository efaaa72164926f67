/* The dispatch road: the BIOS dispatch loop over a back end's generated table and layout, the
 * game dispatch unit's lookups, and the hooks the loop offers every PC to.
 *
 * Index
 *   [SECTION] BIOS dispatch tables and layout
 *   [SECTION] Game dispatch unit
 *   [SECTION] Hooks
 *   [SECTION] Neighbours the loop calls
 */
#ifndef PSX_CORE_DISPATCH_H
#define PSX_CORE_DISPATCH_H

#include "cpu_state.h"
#include "core/switch_rows.h"
#include "core/native_key.h"

PSX_EXTERN_C_BEGIN

/* [SECTION] BIOS dispatch tables and layout ----------------------------------------------- */

/* One record of a BIOS dispatch table; tables are sorted by key, keys unique. */
typedef struct PsxDispatchEntry {
    u32 key;                      /* canonical physical address of the body */
    void (*body)(CPUState *ctx);
} PsxDispatchEntry;

/* What the loop must know about one BIOS image, emitted by the generator with its table:
 * the ROM image of the kernel that the BIOS copies into low RAM, and the ROM code it also
 * copies to RAM. A window with lo == hi is absent. */
typedef struct PsxBiosDispatchLayout {
    const PsxDispatchEntry *table;
    u32 count;
    u32 kernel_rom_lo, kernel_rom_hi; /* ROM image of the kernel copy (physical) */
    u32 kernel_ram_lo, kernel_ram_hi; /* its RAM window; keys there need kernel verification */
    u32 copy_ram_lo, copy_ram_hi;     /* RAM copy of ROM code, asked of the game first once started */
    u32 copy_rom_lo;                  /* ROM address of copy_ram_lo */
} PsxBiosDispatchLayout;

/* Runs guest code from pc until it leaves no continuation (return_pc 0), or until it comes back to
 * return_pc with the stack pointer it had on entry. The layout and its table stay as they are for
 * the whole run (the loop remembers its searches of them). */
void psx_dispatch_impl(const PsxBiosDispatchLayout *layout, CPUState *ctx, u32 pc, u32 return_pc);
/* The canonical key of pc in the layout's table (RAM mirrors folded, copies mapped to their key). */
u32 psx_dispatch_bios_key(const PsxBiosDispatchLayout *layout, u32 pc);
/* Index of the record with that key, or -1. */
int psx_dispatch_bios_find(const PsxBiosDispatchLayout *layout, u32 key);

int psx_is_dispatchable(u32 pc);

extern u64 g_dispatch_static_hits;
extern int g_psx_cps_mode;

/* [SECTION] Game dispatch unit (generated for the game's image) --------------------------- */

int psx_game_address_in_text(u32 pc);
int psx_game_is_function_entry(u32 pc);
int psx_game_text_native_ok(u32 pc);
int psx_game_text_native_ok_full(u32 pc);
int psx_dispatch_game_compiled(CPUState *ctx, u32 pc);
/* The hash of the generated game code linked in, written by the generator from that code (save
 * states carry it and are refused by code with another); PSX_NO_GAME_CODEGEN_HASH without one. */
u32 psx_game_codegen_hash(void);
#define PSX_NO_GAME_CODEGEN_HASH 0x1BF58ED4u
/* Whether a text image (size bytes at physical addr) holds the code the game's functions were
 * generated from, every code range of them it holds: 1, or 0 with *where the address of the first
 * range it holds otherwise (0 when it holds none). Without generated game code any image does. */
int psx_game_text_image_matches(u32 addr, const u8 *data, u32 size, u32 *where);
/* What a clean answer remembered by dirty_ram_text_native_ok_ranges_cached depends on, for the game
 * unit's test of a remembered answer in place: {generation, g_overlay_region_floor,
 * g_text_image_lo, g_psx_ram_size}. The answer stands while its slot holds the generation and the
 * three windows still match; a write of a window or of the route moves the generation too
 * (core/native_key.h). */
extern u32 g_dirty_ram_native_key[4];
typedef void (*PsxGameBody)(CPUState *ctx);
/* Set by the game dispatch unit: nonzero with the resume PC and body psx_dispatch_game_compiled
 * would run for pc now, else 0 (null without a game unit). 2 means the answer is one the tracker
 * remembers: it stands, with the same resume PC and body, while g_dirty_ram_native_key holds its
 * generation and windows. 1 means the code ranges (*ranges, *range_count pairs) had to be
 * compared with the image; while the key holds, that compare alone decides the answer again.
 * One lookup where the dirty-RAM dispatcher used to make two. */
typedef int (*PsxGameNativeRoute)(u32 pc, u32 *resume_pc, PsxGameBody *body, const u32 **ranges,
                                  u32 *range_count);
extern PsxNativeKeyed<PsxGameNativeRoute> g_psx_game_native_route;
/* The entry of a game body the route chose: the entry check, then the body unless the VSync-query
 * fast path takes the call. */
void psx_dispatch_game_enter(CPUState *ctx, u32 pc, u32 resume_pc, PsxGameBody body);

/* [SECTION] Hooks ------------------------------------------------------------------------- */

/* PsxDispatchHook (core/switch_rows.h); switches there: g_psx_bios_hle_hook, the BIOS high-level
 * services, and g_psx_func_override_hook, mod function overrides. */
/* The physical entry an interpreted call asked the override hook about and was declined, while
 * the call goes on through the loop: the loop's first step there does not ask again (a guard miss
 * would count twice). 0xFFFFFFFF for none. */
extern u32 g_psx_func_override_declined;

/* [SECTION] Neighbours the loop calls ----------------------------------------------------- */

int dirty_ram_dispatch(CPUState *ctx, u32 pc, u32 return_pc);
/* What dirty_ram_dispatch does for pc when its answer is already remembered: a native game entry
 * in game text whose route stands and before which nothing can change. Then it runs it exactly as
 * dirty_ram_dispatch would and answers 1; otherwise 0, having done nothing. */
int dirty_ram_dispatch_remembered(CPUState *ctx, u32 pc);
/* Switches (core/switch_rows.h): g_fntrace_mark_settled, 1 while fntrace_maybe_mark_game_started
 * can do nothing (started, or no entry to wait for); g_fntrace_recording, 1 while fntrace_record
 * records calls (at 0 all it does is the game-start mark), owned by the recorder. */
/* g_ls_fn_armed: a switch (core/switch_rows.h); the lockstep verifier's function mode has a
 * segment armed, so its exit must be seen. */
int dirty_ram_text_native_ok(u32 pc);
int dirty_ram_is_dirty(u32 phys);
int psx_kernel_bless_dispatchable(u32 key);
void psx_unknown_dispatch(CPUState *ctx, u32 pc, u32 key);

PSX_EXTERN_C_END

#endif
