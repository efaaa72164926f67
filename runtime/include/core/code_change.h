/* Code-change tracking and kernel-body verification, as the bus sees them. */
#ifndef PSX_CORE_CODE_CHANGE_H
#define PSX_CORE_CODE_CHANGE_H

#include "psx_types.h"
#include "core/native_key.h"

PSX_EXTERN_C_BEGIN

/* The last failed exact comparison of a text range. */
typedef struct PsxTextMismatchRecord {
    u32 range_lo, range_len;
    u32 mismatch;   /* address of the first differing byte */
    u32 live, ref;  /* RAM byte and image byte there */
} PsxTextMismatchRecord;

extern u32 g_dirty_ram_code_gen;
/* the text windows (core/native_key.h) */
extern PsxNativeKeyed<u32> g_text_image_lo;
extern PsxNativeKeyed<u32> g_overlay_region_floor;

/* Store notes, in this order, for every RAM store before its bytes are written. */
void dirty_ram_mark_kernel_write(u32 phys);
void text_guard_note_write(u32 phys, u32 value, u32 width);
void overlay_watch_note_write(u32 phys, u32 width);

/* Executed-code bitmaps, set by the interpreter and the dirty-RAM dispatcher, cleared by the
 * first store into a page that has marks: one bit per RAM word (the seg bitmap holds three planes:
 * KUSEG, KSEG0, KSEG1) and one bit per page. */
extern u32 g_dirty_ram_exec_pc_bitmap[65536];
extern u32 g_dirty_ram_exec_page_bitmap[64];
extern u32 g_dirty_ram_dispatch_pc_bitmap[65536];
extern u32 g_dirty_ram_dispatch_seg_bitmap[3 * 65536];
extern u32 g_dirty_ram_dispatch_page_bitmap[64]; // pages with a dispatch mark since their last clear
/* Pages whose RAM stores need a note beyond the store itself (kernel area, watched words,
 * overlay-watched pages, reference text pages not yet modified). */
extern u32 g_ram_store_noted_pages[64];
/* What the store fast paths test: the noted pages and those with executed-code marks, kept
 * equal to the OR of both bitmaps by everything here that changes them. */
extern u32 g_ram_store_slow_pages[64];
void ram_store_slow_pages_refresh(void); /* after a direct change of either bitmap */
/* The pages of the store sites' addresses (memory_set_store_rewrite) among the noted ones. */
void ram_store_rewrite_pages_set(const u32 *addresses, int count);
int ram_store_rewrite_page(u32 off); /* the RAM offset's page holds a store site */

/* Benchmarks and tests: 1 or 0 stands for PSX_FORCE_INTERP, -1 reads the variable again. */
void dirty_ram_force_interp_override(int on);
int dirty_ram_force_interp_active(void); /* PSX_FORCE_INTERP (or its override) is on */

/* Dirty pages: code in a dirty page may differ from what was generated. */
void dirty_ram_mark_executable_range(u32 addr, u32 len);
void dirty_ram_clear_image_baseline(void);
u32 dirty_ram_get_bitmap(void);               /* word 0 */
u32 dirty_ram_get_bitmap_word(u32 i);         /* 0 past the 64 words */
u32 dirty_ram_get_bitmap_word_count(void);    /* the words the RAM size needs: 16 or 64 */
void dirty_ram_set_bitmap_words(const u32 *words, u32 n); /* a restore: replaces the bitmap */
/* A fresh boot: every tracking bitmap and page generation cleared. */
void dirty_ram_reset_for_boot(void);

/* The RAM pages that hold their code as generated: neither dirty nor modified text, nor where the
 * route counts every page dirty. They hold while the native key (g_dirty_ram_native_key), which
 * every change of the tracker's marks moves, is still g_code_as_generated_key; the dirty-RAM
 * dispatcher works them out again on its whole road once it has moved. */
extern u32 g_code_as_generated_key; /* 0: never worked out */
extern u32 g_code_as_generated_pages[64];
void dirty_ram_code_as_generated_refresh(void);

/* Reference text image of the boot executable; the bytes must outlive the run. */
void dirty_ram_register_text_image(u32 addr, u8 *data, u32 size);
int dirty_ram_text_image_registered(void);
/* psx_game_text_image_matches over the given code ranges ({guest address, length} pairs) and
 * the CRC-32 of each range's bytes: a range the image holds whole must give its CRC. */
int psx_code_ranges_match(const u32 *ranges, const u32 *crcs, u32 count, u32 addr, const u8 *data, u32 size,
                          u32 *where);
/* Tests: drop the reference image (its bytes are about to go) and its marks. */
void dirty_ram_text_image_test_support_forget(void);
int dirty_ram_text_native_ok_ranges_from(const u32 *ranges, u32 count); /* {addr, len} pairs */
int dirty_ram_text_native_ok_ranges(const u32 *ranges, u32 count);
/* The same answer, remembered in *slot (one per caller's record, 0 at first) while nothing that
 * decides it changes; an answer that had to compare bytes is never remembered. */
int dirty_ram_text_native_ok_ranges_cached(const u32 *ranges, u32 count, u32 *slot);
/* The answer dirty_ram_text_native_ok_ranges_from would give, without counting a refusal. */
int dirty_ram_text_native_ok_ranges_quiet(const u32 *ranges, u32 count);
/* Where the range check would compare the range {addr, len}: RAM and the image in host memory.
 * 0 when the range does not lie in the registered image. Both stay where they are until an image
 * is registered or forgotten, which moves g_dirty_ram_native_key. */
int dirty_ram_text_range_bytes(u32 addr, u32 len, const u8 **live, const u8 **ref);
void dirty_ram_text_bless(u32 addr, const u8 *src, u32 len);
u32 dirty_ram_text_modified_bitmap_word(u32 i);
u32 dirty_ram_text_diverged_bitmap_word(u32 i);
void dirty_ram_text_exact_mismatch_stats(u64 *count, PsxTextMismatchRecord *last);
/* After guest RAM was replaced: the modified marks rebuilt from RAM, the diverged marks cleared. */
void dirty_ram_text_guard_resync_after_restore(void);
u64 dirty_ram_text_native_blocked(void);
u32 dirty_ram_text_diverged_pages(void);
extern u64 g_text_native_blocked;
extern u32 g_text_diverged_pages;

/* Overlay watch pages. */
void overlay_watch_set_range(u32 addr, u32 len);
void overlay_watch_clear_range(u32 addr, u32 len);
u32 overlay_watch_pagegen_sum(u32 addr, u32 len);
/* After guest RAM was replaced by a restore: every page generation moves on, the text marks are
 * rebuilt, kernel bodies and the overlay loader verify again. */
void overlay_watch_invalidate_after_ram_restore(void);

/* memory_init: clear every tracking bitmap, bump the code generation and set kernel-body
 * verification back to undecided. */
void dirty_ram_reset_for_memory_init(void);

/* Kernel-body verification: whether a compiled kernel body may run natively. */
typedef struct PsxKernelBlessStats {
    u64 bodies, verified, changed, native_hits, verifies, invalidations, patch_ranges, patch_skips;
} PsxKernelBlessStats;
struct PsxKernelPatchRange;
int psx_kernel_patch_cmp(const struct PsxKernelPatchRange *ranges, u32 n, const u8 *ram, const u8 *rom,
                         u32 ram_lo, u32 rom_off, u32 lo, u32 hi, u64 *skips);
int psx_kernel_patch_ends_at(const struct PsxKernelPatchRange *ranges, u32 n, u32 addr);
int psx_kernel_patch_range_ends_at(u32 addr);
void psx_kernel_bless_note_write(u32 addr);                     /* from the kernel store note */
void psx_kernel_bless_note_executable_range(u32 addr, u32 len); /* from range marking */
void psx_kernel_bless_note_range(u32 addr, u32 len);            /* restored memory */
void psx_kernel_bless_stats(PsxKernelBlessStats *out);
void psx_kernel_bless_resync_after_restore(void);
void psx_kernel_bless_reset_for_boot(void);

PSX_EXTERN_C_END

#endif
