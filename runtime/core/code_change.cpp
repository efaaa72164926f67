// Code-change tracking: the dirty-page bitmap that says which RAM pages may hold code other than
// what was generated, the reference text image of the boot executable with its modified and
// diverged page marks, and the byte comparisons that decide whether generated code may run.
// Overlay watch pages and the executed-code bitmaps are cleared here on stores into code pages.
#include <cstdlib>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/code_change.h"
#include "core/dispatch.h"
#include "core/hash.h"
#include "core/memory.h"
#include "core/zero_pages.h"
#include "overlays.h"
#include "code_change_internal.h"

// ---------------------------------------------------------------------------------------------
// State. Page bitmaps are 64 words (2048 pages of 4 KiB, 8 MiB); word bitmaps one bit per RAM word.
// ---------------------------------------------------------------------------------------------

u32 g_dirty_ram_code_gen = 1;
constinit PsxNativeKeyed<u32> g_text_image_lo{0x10000};
constinit PsxNativeKeyed<u32> g_overlay_region_floor{0x98000};

u32 g_dirty_ram_exec_pc_bitmap[65536];
u32 g_dirty_ram_exec_page_bitmap[64];
u32 g_dirty_ram_exec_mark_epoch = 1;
u32 g_dirty_ram_dispatch_pc_bitmap[65536];
u32 g_dirty_ram_dispatch_seg_bitmap[3 * 65536];
u32 g_dirty_ram_dispatch_page_bitmap[64];

u64 g_text_native_blocked;
u32 g_text_diverged_pages;
u64 g_text_exact_mismatches;
PsxTextMismatchRecord g_text_exact_last;

static u32 s_dirty_bitmap[64];
static u32 s_text_modified[64];
static u32 s_text_diverged[64];
static u32 s_overlay_watch[64];
static u32 s_rewrite_pages[64]; // pages of the store sites' addresses
u32 g_ram_store_noted_pages[64] = {0x0000FFFFu, 0, 0, 1u << ((0x79D44u >> 12) & 31)}; // as refreshed with nothing registered
u32 g_ram_store_slow_pages[64] = {0x0000FFFFu, 0, 0, 1u << ((0x79D44u >> 12) & 31)};

static void ram_store_slow_word_refresh(u32 w) {
    g_ram_store_slow_pages[w] = g_ram_store_noted_pages[w] | g_dirty_ram_exec_page_bitmap[w];
}

void ram_store_slow_pages_refresh(void) {
    for (u32 w = 0; w < 64; ++w) ram_store_slow_word_refresh(w);
}
static u32 s_overlay_page_gen[2048];

// The registered image: bytes [s_ref_lo, s_ref_hi) of physical RAM as generated; null when none.
static u8 *s_ref_image;
static u32 s_ref_lo, s_ref_hi;

// The generation is bumped by every change that can turn a clean text range's answer in
// dirty_ram_text_native_ok_ranges_cached: dirty pages, modified pages, the reference image,
// forced interpretation. The window globals it also depends on are compared on each query.
u32 g_dirty_ram_native_key[4] = {1, 0, 0, 0};
static u32 &s_native_gen = g_dirty_ram_native_key[0];
static u32 &s_native_floor = g_dirty_ram_native_key[1];
static u32 &s_native_text_lo = g_dirty_ram_native_key[2];
static u32 &s_native_ram_size = g_dirty_ram_native_key[3];
static inline void native_changed(void) { ++s_native_gen; }
u32 g_code_as_generated_key;
u32 g_code_as_generated_pages[64];

static int s_force_interp = -1;
static int s_shellwin_interp = -1;

// ---------------------------------------------------------------------------------------------
// Helpers
// ---------------------------------------------------------------------------------------------

static int env_on(const char *name) {
    const char *v = std::getenv(name);
    return v && v[0] != '\0' && v[0] != '0';
}
static int force_interp(void) {
    if (s_force_interp < 0) s_force_interp = env_on("PSX_FORCE_INTERP");
    return s_force_interp;
}
static int shellwin_interp(void) {
    if (s_shellwin_interp < 0) s_shellwin_interp = env_on("PSX_SHELLWIN_INTERP");
    return s_shellwin_interp;
}

static inline bool page_bit(const u32 *bm, u32 page) { return (bm[(page >> 5) & 63] >> (page & 31)) & 1u; }
static inline void set_page(u32 *bm, u32 page) { bm[(page >> 5) & 63] |= 1u << (page & 31); }
static inline void clear_page(u32 *bm, u32 page) { bm[(page >> 5) & 63] &= ~(1u << (page & 31)); }

// The physical RAM offset of a guest address (mirrors folded), or a value >= RAM size.
static inline u32 ram_phys(u32 addr) {
    const u32 a = addr & 0x1FFFFFFFu;
    return a < PSX_RAM_MAX ? a & g_psx_ram_mask : a;
}

// Pages covered by [addr, addr+len) clipped to RAM; false when the range is empty or outside.
static bool page_span(u32 addr, u32 len, u32 *first, u32 *last) {
    if (len == 0 || addr >= g_psx_ram_size) return false;
    u32 end = addr + len - 1;
    if (end < addr || end >= g_psx_ram_size) end = g_psx_ram_size - 1;
    *first = addr >> 12;
    *last = end >> 12;
    return true;
}

static inline int is_dirty(u32 addr) {
    const u32 p = ram_phys(addr);
    if (p >= g_psx_ram_size) return 0;
    if (p >= 0x10000 && force_interp()) return 1;
    if (p >= 0x30000 && p < 0x5B000 && shellwin_interp()) return 1;
    if (p >= g_overlay_region_floor) return 1;
    if (p >= 0x10000 && p < g_text_image_lo) return 1;
    return page_bit(s_dirty_bitmap, p >> 12);
}

// ---------------------------------------------------------------------------------------------
// Dirty pages
// ---------------------------------------------------------------------------------------------

extern "C" {

static void refresh_store_noted_pages(void);

void dirty_ram_force_interp_override(int on) {
    s_force_interp = on < 0 ? -1 : on != 0;
    native_changed();
}
int dirty_ram_force_interp_active(void) { return force_interp(); }

int dirty_ram_is_dirty(u32 addr) { return is_dirty(addr); }

void dirty_ram_mark_executable_range(u32 addr, u32 len) {
    u32 first, last;
    psx_kernel_bless_note_executable_range(addr, len);
    if (!page_span(addr, len, &first, &last)) return;
    for (u32 pg = first; pg <= last; ++pg) set_page(s_dirty_bitmap, pg);
    g_dirty_ram_code_gen++; // even when every bit was set already: callers changed code
    native_changed();
}

void dirty_ram_clear_image_baseline(void) {
    if (g_overlay_region_floor <= 0x10000) return;
    const u32 lo = g_text_image_lo > 0x10000 ? u32{g_text_image_lo} : 0x10000u;
    const u32 hi = g_overlay_region_floor < g_psx_ram_size ? g_overlay_region_floor : g_psx_ram_size;
    if (lo >= hi) return;
    for (u32 pg = lo >> 12; pg <= (hi - 1) >> 12; ++pg) clear_page(s_dirty_bitmap, pg);
    native_changed();
}

// The bits of bitmap word w (pages 32w .. 32w + 31) for the pages [first, end).
static inline u32 page_range_bits(u32 w, u64 first, u64 end) {
    const u64 lo = u64{w} << 5, a = first > lo ? first : lo, b = end < lo + 32 ? end : lo + 32;
    if (a >= b) return 0;
    return (b - a == 32 ? ~0u : (1u << (b - a)) - 1u) << (a - lo);
}

// The first page whose first address is at or above addr.
static inline u64 page_from(u32 addr) { return (u64{addr} + 0xFFFu) >> 12; }

// is_dirty of every page a word of them at a time: each test there is of the page's first
// address, and the pages past the RAM's end (a whole number of words) are its mirrors.
void dirty_ram_code_as_generated_refresh(void) {
    const u64 ram = g_psx_ram_size >> 12, floor = page_from(g_overlay_region_floor), image = page_from(g_text_image_lo);
    const bool all = force_interp(), shell = shellwin_interp();
    const u32 ram_words = static_cast<u32>(ram >> 5);
    for (u32 w = 0; w < 64; ++w) {
        const u32 m = w % ram_words;
        u32 d = s_dirty_bitmap[m] | page_range_bits(m, floor, ram) | page_range_bits(m, 0x10, image);
        if (all) d |= page_range_bits(m, 0x10, ram);
        if (shell) d |= page_range_bits(m, 0x30, 0x5B);
        g_code_as_generated_pages[w] = ~(s_text_modified[w] | d);
    }
    g_code_as_generated_key = g_dirty_ram_native_key[0];
}

u32 dirty_ram_get_bitmap(void) { return s_dirty_bitmap[0]; }
u32 dirty_ram_get_bitmap_word(u32 i) { return i < 64 ? s_dirty_bitmap[i] : 0; }
u32 dirty_ram_get_bitmap_word_count(void) { return (g_psx_ram_size / 4096 + 31) / 32; }

void dirty_ram_set_bitmap_words(const u32 *words, u32 n) {
    std::memset(s_dirty_bitmap, 0, sizeof s_dirty_bitmap);
    const u32 count = dirty_ram_get_bitmap_word_count();
    if (words) std::memcpy(s_dirty_bitmap, words, (n < count ? n : count) * sizeof(u32));
    g_dirty_ram_code_gen++;
    native_changed();
    refresh_store_noted_pages();
}

static void clear_exec_bitmaps(void) {
    g_dirty_ram_exec_mark_epoch++;
    psx_zero_pages(g_dirty_ram_exec_page_bitmap, sizeof g_dirty_ram_exec_page_bitmap);
    ram_store_slow_pages_refresh();
    psx_zero_pages(g_dirty_ram_exec_pc_bitmap, sizeof g_dirty_ram_exec_pc_bitmap);
    psx_zero_pages(g_dirty_ram_dispatch_pc_bitmap, sizeof g_dirty_ram_dispatch_pc_bitmap);
    psx_zero_pages(g_dirty_ram_dispatch_seg_bitmap, sizeof g_dirty_ram_dispatch_seg_bitmap);
    psx_zero_pages(g_dirty_ram_dispatch_page_bitmap, sizeof g_dirty_ram_dispatch_page_bitmap);
}

// Pages whose stores some note above the bare store must see: the first page (its store fix-ups),
// the kernel pages not yet dirty or holding a body verdict, the watched word 0x79D44, the
// overlay-watched pages, the store sites' pages and the reference text's pages not yet modified
// (once a page is modified, the text note of a store into it changes nothing). Executed-code marks
// come from their own bitmap, which the store fast paths read too.
static void refresh_store_noted_pages(void) {
    for (u32 w = 0; w < 64; ++w)
        g_ram_store_noted_pages[w] = s_overlay_watch[w] | s_rewrite_pages[w];
    const u32 verdicts = psx_kernel_bless_pages_with_verdicts();
    for (u32 pg = 0; pg < 16; ++pg)
        if (pg == 0 || !page_bit(s_dirty_bitmap, pg) || ((verdicts >> pg) & 1u)) set_page(g_ram_store_noted_pages, pg);
    set_page(g_ram_store_noted_pages, 0x79D44u >> 12);
    if (s_ref_image && s_ref_hi > s_ref_lo)
        for (u32 pg = s_ref_lo >> 12; pg <= (s_ref_hi - 1) >> 12; ++pg)
            if (!page_bit(s_text_modified, pg)) set_page(g_ram_store_noted_pages, pg);
    ram_store_slow_pages_refresh();
}

void dirty_ram_kernel_pages_noted(u32 lo, u32 hi) {
    const u32 last = (hi > lo ? hi - 1 : lo) >> 12;
    for (u32 pg = lo >> 12; pg <= last && pg < 16; ++pg) set_page(g_ram_store_noted_pages, pg);
    ram_store_slow_pages_refresh();
}

static void clear_code_marks(void) {
    std::memset(s_dirty_bitmap, 0, sizeof s_dirty_bitmap);
    std::memset(s_text_modified, 0, sizeof s_text_modified);
    std::memset(s_text_diverged, 0, sizeof s_text_diverged);
    clear_exec_bitmaps();
    g_text_diverged_pages = 0;
    g_dirty_ram_code_gen++;
    native_changed();
    refresh_store_noted_pages();
}

void dirty_ram_reset_for_boot(void) {
    clear_code_marks();
    std::memset(s_overlay_watch, 0, sizeof s_overlay_watch);
    std::memset(s_overlay_page_gen, 0, sizeof s_overlay_page_gen);
    refresh_store_noted_pages();
}

void dirty_ram_reset_for_memory_init(void) {
    clear_code_marks();
    psx_kernel_bless_reset_for_boot();
}

// ---------------------------------------------------------------------------------------------
// Reference text image
// ---------------------------------------------------------------------------------------------

void dirty_ram_register_text_image(u32 addr, u8 *data, u32 size) {
    if (!data || size == 0 || addr >= g_psx_ram_size) return;
    const u32 room = g_psx_ram_size - addr;
    s_ref_image = data;
    s_ref_lo = addr;
    s_ref_hi = addr + (size < room ? size : room);
    std::memset(s_text_modified, 0, sizeof s_text_modified);
    std::memset(s_text_diverged, 0, sizeof s_text_diverged);
    g_text_native_blocked = 0;
    g_text_diverged_pages = 0;
    g_text_exact_mismatches = 0;
    g_text_exact_last = PsxTextMismatchRecord{};
    refresh_store_noted_pages();
    native_changed();
}

int dirty_ram_text_image_registered(void) { return s_ref_image != nullptr; }

int psx_code_ranges_match(const u32 *ranges, const u32 *crcs, u32 count, u32 addr, const u8 *data, u32 size,
                          u32 *where) {
    if (where) *where = 0;
    bool held = false;
    for (u32 i = 0; i < count; ++i) {
        const u32 off = (ranges[2 * i] & 0x1FFFFFFFu) - addr, len = ranges[2 * i + 1];
        // a range the image does not hold whole never runs over it, whatever it holds
        if (len == 0 || off >= size || len > size - off) continue;
        if (crc32_compute(data + off, len) != crcs[i]) {
            if (where) *where = ranges[2 * i];
            return 0;
        }
        held = true;
    }
    return held;
}

void dirty_ram_text_image_test_support_forget(void) {
    s_ref_image = nullptr;
    s_ref_lo = s_ref_hi = 0;
    std::memset(s_text_modified, 0, sizeof s_text_modified);
    std::memset(s_text_diverged, 0, sizeof s_text_diverged);
    refresh_store_noted_pages();
    native_changed();
}

int dirty_ram_text_native_ok(u32 pc) {
    const u32 p = ram_phys(pc);
    if (p >= 0x10000 && force_interp()) return 0;
    if (!s_ref_image || p < s_ref_lo || p >= s_ref_hi) return 1 - dirty_ram_is_dirty(p);
    const u32 pg = p >> 12;
    if (page_bit(s_text_diverged, pg)) {
        g_text_native_blocked++;
        return 0;
    }
    if (!page_bit(s_text_modified, pg) && !dirty_ram_is_dirty(p)) return 1;
    const u32 n = s_ref_hi - p < 256 ? s_ref_hi - p : 256;
    if (std::memcmp(memory_get_ram_ptr() + p, s_ref_image + (p - s_ref_lo), n) == 0) return 1;
    set_page(s_text_diverged, pg);
    g_text_diverged_pages++;
    g_text_native_blocked++;
    return 0;
}

// One {address, length} range: passes when no page is modified or dirty, or when RAM equals the
// image byte for byte; `quiet`: a mismatch is not recorded.
static bool range_ok(u32 a, u32 len, bool *clean, bool quiet = false) {
    const u32 p = a & 0x1FFFFFFFu;
    if (len == 0 || p < s_ref_lo || p >= s_ref_hi || len > s_ref_hi - p) return false;
    const u32 last = (p + len - 1) >> 12;
    for (u32 pg = p >> 12; pg <= last; ++pg) {
        if (!page_bit(s_text_modified, pg) && !is_dirty(pg << 12)) continue;
        *clean = false;
        const u8 *live = memory_get_ram_ptr() + p;
        const u8 *ref = s_ref_image + (p - s_ref_lo);
        if (std::memcmp(live, ref, len) == 0) return true;
        if (quiet) return false;
        u32 i = 0;
        while (live[i] == ref[i]) ++i;
        g_text_exact_mismatches++;
        g_text_exact_last = {p, len, p + i, live[i], ref[i]};
        return false;
    }
    return true;
}

static int ranges_ok(const u32 *ranges, u32 count, bool *clean, bool quiet = false) {
    if (count == 0 || !ranges || !s_ref_image || force_interp()) return 0;
    for (u32 i = 0; i < count; ++i) {
        if (!range_ok(ranges[2 * i], ranges[2 * i + 1], clean, quiet)) {
            if (!quiet) g_text_native_blocked++;
            return 0;
        }
    }
    return 1;
}

int dirty_ram_text_native_ok_ranges_quiet(const u32 *ranges, u32 count) {
    bool clean = true;
    return ranges_ok(ranges, count, &clean, true);
}

int dirty_ram_text_range_bytes(u32 addr, u32 len, const u8 **live, const u8 **ref) {
    const u32 p = addr & 0x1FFFFFFFu;
    if (!s_ref_image || len == 0 || p < s_ref_lo || p >= s_ref_hi || len > s_ref_hi - p) return 0;
    *live = memory_get_ram_ptr() + p;
    *ref = s_ref_image + (p - s_ref_lo);
    return 1;
}

int dirty_ram_text_native_ok_ranges_from(const u32 *ranges, u32 count) {
    bool clean = true;
    return ranges_ok(ranges, count, &clean);
}

int dirty_ram_text_native_ok_ranges_cached(const u32 *ranges, u32 count, u32 *slot) {
    if (s_native_floor != g_overlay_region_floor || s_native_text_lo != g_text_image_lo ||
        s_native_ram_size != g_psx_ram_size) {
        s_native_floor = g_overlay_region_floor;
        s_native_text_lo = g_text_image_lo;
        s_native_ram_size = g_psx_ram_size;
        native_changed();
    }
    if (*slot == s_native_gen) return 1;
    bool clean = true;
    const int ok = ranges_ok(ranges, count, &clean);
    // only an answer that compared no bytes stays true until something changes
    if (ok && clean) *slot = s_native_gen;
    return ok;
}

int dirty_ram_text_native_ok_ranges(const u32 *ranges, u32 count) {
    return dirty_ram_text_native_ok_ranges_from(ranges, count);
}

void dirty_ram_text_bless(u32 addr, const u8 *src, u32 len) {
    if (len == 0 || !src || !s_ref_image) return;
    u32 lo = addr > s_ref_lo ? addr : s_ref_lo;
    u32 end = addr + len < addr ? 0xFFFFFFFFu : addr + len;
    u32 hi = end < s_ref_hi ? end : s_ref_hi;
    if (lo >= hi) return;
    const u8 *s = src + (lo - addr);
    u8 *d = s_ref_image + (lo - s_ref_lo);
    if (std::memcmp(d, s, hi - lo) == 0) return;
    std::memcpy(d, s, hi - lo);
    for (u32 pg = lo >> 12; pg <= (hi - 1) >> 12; ++pg) clear_page(s_text_diverged, pg);
}

void dirty_ram_text_guard_resync_after_restore(void) {
    native_changed();
    std::memset(s_text_modified, 0, sizeof s_text_modified);
    std::memset(s_text_diverged, 0, sizeof s_text_diverged);
    g_text_diverged_pages = 0;
    const u8 *ram = memory_get_ram_ptr();
    if (s_ref_image && s_ref_hi > s_ref_lo) {
        for (u32 pg = s_ref_lo >> 12; pg <= (s_ref_hi - 1) >> 12; ++pg) {
            const u32 lo = pg << 12 > s_ref_lo ? pg << 12 : s_ref_lo;
            u32 hi = (pg << 12) + 4096;
            if (hi > s_ref_hi) hi = s_ref_hi;
            if (hi > g_psx_ram_size) hi = g_psx_ram_size;
            if (lo < hi && std::memcmp(ram + lo, s_ref_image + (lo - s_ref_lo), hi - lo) != 0)
                set_page(s_text_modified, pg);
        }
    }
    refresh_store_noted_pages();
}

u64 dirty_ram_text_native_blocked(void) { return g_text_native_blocked; }
u32 dirty_ram_text_diverged_pages(void) { return g_text_diverged_pages; }

u32 dirty_ram_text_modified_bitmap_word(u32 i) { return i < 64 ? s_text_modified[i] : 0; }
u32 dirty_ram_text_diverged_bitmap_word(u32 i) { return i < 64 ? s_text_diverged[i] : 0; }

void dirty_ram_text_exact_mismatch_stats(u64 *count, PsxTextMismatchRecord *last) {
    if (count) *count = g_text_exact_mismatches;
    if (last) *last = g_text_exact_last;
}

// ---------------------------------------------------------------------------------------------
// Store notes
// ---------------------------------------------------------------------------------------------

void dirty_ram_mark_kernel_write(u32 addr) {
    if (addr > 0xFFFF || addr >= g_psx_ram_size) return;
    if (!page_bit(s_dirty_bitmap, addr >> 12)) {
        g_dirty_ram_code_gen++;
        set_page(s_dirty_bitmap, addr >> 12);
        native_changed();
        refresh_store_noted_pages(); // later stores into the page may take the plain path
    }
    psx_kernel_bless_note_write(addr);
}

void text_guard_note_write(u32 addr, u32 value, u32 width) {
    if (!s_ref_image || addr < s_ref_lo || addr + width > s_ref_hi) return;
    const u8 *ref = s_ref_image + (addr - s_ref_lo);
    for (u32 i = 0; i < width; ++i) {
        if (ref[i] != static_cast<u8>(value >> (8 * i))) {
            if (page_bit(s_text_modified, addr >> 12)) return;
            set_page(s_text_modified, addr >> 12);
            native_changed();
            refresh_store_noted_pages(); // later stores into the page need no text note
            return;
        }
    }
}

void dirty_ram_dispatch_marks_clear(u32 pg) {
    dirty_ram_clear_page_bits(&g_dirty_ram_dispatch_pc_bitmap[pg * 32]);
    for (u32 plane = 0; plane < 3; ++plane) dirty_ram_clear_page_bits(&g_dirty_ram_dispatch_seg_bitmap[plane * 65536 + pg * 32]);
    g_dirty_ram_dispatch_page_bitmap[pg >> 5] &= ~(1u << (pg & 31));
}

void overlay_watch_note_write(u32 addr, u32 width) {
    const u32 pg = addr >> 12;
    if (pg >= g_psx_ram_size / 4096) return;
    dirty_ram_exec_marks_note_store(pg);
    if (page_bit(s_overlay_watch, pg)) {
        s_overlay_page_gen[pg]++;
        overlay_loader_note_code_write();
        overlay_loader_active_write_check(addr, width);
    }
}

void ram_store_rewrite_pages_set(const u32 *addresses, int count) {
    std::memset(s_rewrite_pages, 0, sizeof s_rewrite_pages);
    for (int i = 0; addresses && i < count; ++i) {
        const u32 phys = addresses[i] & 0x1FFFFFFFu;
        if (phys < PSX_RAM_MAX) set_page(s_rewrite_pages, phys >> 12);
    }
    refresh_store_noted_pages();
}

int ram_store_rewrite_page(u32 off) { return page_bit(s_rewrite_pages, off >> 12); }

void overlay_watch_set_range(u32 addr, u32 len) {
    u32 first, last;
    if (page_span(addr, len, &first, &last))
        for (u32 pg = first; pg <= last; ++pg) set_page(s_overlay_watch, pg);
    refresh_store_noted_pages();
}

void overlay_watch_clear_range(u32 addr, u32 len) {
    u32 first, last;
    if (page_span(addr, len, &first, &last))
        for (u32 pg = first; pg <= last; ++pg) clear_page(s_overlay_watch, pg);
    refresh_store_noted_pages();
}

void overlay_watch_invalidate_after_ram_restore(void) {
    for (u32 &gen : s_overlay_page_gen) gen++;
    overlay_loader_note_code_write();
    dirty_ram_text_guard_resync_after_restore();
    psx_kernel_bless_resync_after_restore();
    overlay_loader_resync_validation_after_restore();
}

u32 overlay_watch_pagegen_sum(u32 addr, u32 len) {
    u32 first, last, sum = 0;
    if (!page_span(addr, len, &first, &last)) return 0;
    for (u32 pg = first; pg <= last; ++pg) sum += s_overlay_page_gen[pg];
    return sum;
}

} // extern "C"
