// What kernel-body verification and code-change tracking tell each other about the kernel pages
// whose stores the store fast paths must leave to the bus, and the mark epoch the interpreter reads.
#ifndef PSX_CORE_CODE_CHANGE_INTERNAL_H
#define PSX_CORE_CODE_CHANGE_INTERNAL_H

#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/code_change.h"
#include "psx_types.h"

PSX_EXTERN_C_BEGIN

// Kernel pages (bit p for page p, 0 to 15) that hold a body with a verdict a store may drop.
u32 psx_kernel_bless_pages_with_verdicts(void);
// A body over [lo, hi) has a verdict now: stores into its kernel pages need the note again.
void dirty_ram_kernel_pages_noted(u32 lo, u32 hi);
// Moves on every clear of executed-code marks, so that a mark remembered with it still holds.
extern u32 g_dirty_ram_exec_mark_epoch;
// The dispatcher's marks of RAM page pg cleared, where it made some since the page's last clear.
void dirty_ram_dispatch_marks_clear(u32 pg);

PSX_EXTERN_C_END

// One page's 1024 bits of a word bitmap cleared. Plain stores: a string store of this size pays
// a start-up cost larger than the store itself, and this runs on every store into code.
static inline void dirty_ram_clear_page_bits(u32 *bits) {
#if defined(__SSE2__)
    // written out: a loop here is turned back into the string store
    const __m128i z = _mm_setzero_si128();
    __m128i *const v = reinterpret_cast<__m128i *>(bits);
    _mm_storeu_si128(v + 0, z);
    _mm_storeu_si128(v + 1, z);
    _mm_storeu_si128(v + 2, z);
    _mm_storeu_si128(v + 3, z);
    _mm_storeu_si128(v + 4, z);
    _mm_storeu_si128(v + 5, z);
    _mm_storeu_si128(v + 6, z);
    _mm_storeu_si128(v + 7, z);
#else
    std::memset(bits, 0, 128);
#endif
}

// What a store into RAM page pg (below the RAM size) does to the executed-code marks: where the
// page holds some, they are cleared (the store may have changed code that ran) and the epoch
// moves. Inline, for the interpreter's stores into pages of its own code.
static inline void dirty_ram_exec_marks_note_store(u32 pg) {
    const u32 w = pg >> 5, bit = 1u << (pg & 31);
    if (!(g_dirty_ram_exec_page_bitmap[w] & bit)) return;
    g_dirty_ram_exec_mark_epoch++;
    dirty_ram_clear_page_bits(&g_dirty_ram_exec_pc_bitmap[pg * 32]);
    if (g_dirty_ram_dispatch_page_bitmap[w] & bit) dirty_ram_dispatch_marks_clear(pg);
    g_dirty_ram_exec_page_bitmap[w] &= ~bit;
    g_ram_store_slow_pages[w] = g_ram_store_noted_pages[w] | g_dirty_ram_exec_page_bitmap[w];
}

#endif
