// Kernel-body verification: a compiled kernel body runs natively only after its RAM copy has been
// compared once with the ROM bytes it was generated from, skipping the ranges the BIOS itself patches.
// The verdict per body entry holds until a store into the kernel window may have changed it.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/bios.h"
#include "core/code_change.h"
#include "core/dispatch.h"
#include "core/memory.h"
#include "code_change_internal.h"

// Keeps one verdict per kernel body and answers the dispatcher from it.
// psx_kernel_bless_dispatchable configures the window on first use, finds the body by its entry
// address and compares bytes only while the verdict is 0. The note functions put verdicts back to
// 0 after writes, so the next dispatch of that body compares again. Until that first configuration
// the notes do nothing, as no verdict exists yet.
static constexpr u32 kMaxBodies = 4096;
static constexpr u32 kRomSize = 0x80000;

// s_enabled < 0 until the first check configures; s_kb_lo/s_kb_span/s_kb_rom_off then describe
// the active back end's window and stay fixed until psx_kernel_bless_reset_for_boot.
static int s_enabled = -1;
// RAM address a corresponds to ROM offset s_kb_rom_off + (a - s_kb_lo). With lo 0x500 and ROM
// offset 0x10000, address 0x540 is compared with ROM offset 0x10040.
static u32 s_kb_lo, s_kb_span, s_kb_rom_off;
static const PsxKernelPatchRange *s_kb_pr;
static u32 s_kb_pr_n;
// Parallel to psx_bios_kernel_bodies: the same index names the body and its verdict.
static u8 s_state[kMaxBodies]; // 0 unverified, 1 verified equal, 2 found changed
// Running totals; neither a restore nor psx_kernel_bless_reset_for_boot clears them.
static u64 s_native_hits, s_verifies, s_mismatches, s_patch_skips, s_invalidations;

// Looks at the first character alone, so "0" and "01" both count as off, while an unset or empty
// variable does not.
static bool env_starts_with_zero(const char *name) {
    const char *v = std::getenv(name);
    return v && v[0] == '0';
}

// Keeps loops over s_state inside the array even when the image lists more bodies than it has
// slots.
static u32 body_count(void) {
    return psx_bios_kernel_body_count <= kMaxBodies ? psx_bios_kernel_body_count : kMaxBodies;
}

static void configure(void) {
    s_enabled = env_starts_with_zero("PSX_KERNEL_BLESS") ? 0 : 1;
    // Bodies past the array would have no verdict slot, so the whole check is turned off and every
    // body is refused.
    if (psx_bios_kernel_body_count > kMaxBodies) s_enabled = 0;
    s_kb_lo = psx_bios_image.kbless_ram_lo;
    s_kb_span = psx_bios_image.kbless_ram_hi - psx_bios_image.kbless_ram_lo;
    s_kb_rom_off = psx_bios_image.kbless_rom_off;
    s_kb_pr = psx_bios_kernel_patch_ranges;
    // With the count at 0 no byte is skipped, so a body the BIOS has patched compares as changed.
    s_kb_pr_n = (s_kb_pr && !env_starts_with_zero("PSX_KERNEL_PATCH_RANGES")) ? psx_bios_kernel_patch_range_count : 0;
    if (s_kb_span == 0) {
        s_enabled = 0;
        return;
    }
    // 64-bit sum: a wrapped offset must not pass as inside the ROM.
    if (static_cast<u64>(s_kb_rom_off) + s_kb_span > kRomSize) {
        std::fprintf(stderr, "FATAL: psx_bios_image kbless window [0x%X,+0x%X) exceeds the %u-byte ROM\n",
                     s_kb_rom_off, s_kb_span, kRomSize);
        std::exit(1);
    }
}

// ram is indexed by address from its start, rom by offset from the window. An empty range counts
// as equal.
static int bytes_differ(const u8 *ram, const u8 *rom, u32 ram_lo, u32 rom_off, u32 lo, u32 hi) {
    return hi > lo && std::memcmp(ram + lo, rom + rom_off + (lo - ram_lo), hi - lo) != 0;
}

// Returns 1 if any byte of [lo, hi) outside the patch ranges differs. For lo 0x100, hi 0x140 and
// one range 0x110 to 0x118, it compares 0x100-0x10F and 0x118-0x13F and adds one skip. The ranges
// must be sorted by start.
extern "C" int psx_kernel_patch_cmp(const PsxKernelPatchRange *ranges, u32 n, const u8 *ram, const u8 *rom,
                                    u32 ram_lo, u32 rom_off, u32 lo, u32 hi, u64 *skips) {
    if (hi <= lo) return 0;
    u32 cur = lo;
    for (u32 i = 0; i < n && cur < hi; ++i) {
        const PsxKernelPatchRange &r = ranges[i];
        if (r.end <= cur) continue;
        // Relies on the sort order: no later range can start before hi either.
        if (r.start >= hi) break;
        if (r.start > cur && bytes_differ(ram, rom, ram_lo, rom_off, cur, r.start)) return 1;
        // Clipped to hi for a range that runs past the body. A range that began before cur simply
        // moves cur to its end.
        cur = r.end < hi ? r.end : hi;
        // Counts ranges passed over, not bytes.
        if (skips) ++*skips;
    }
    return bytes_differ(ram, rom, ram_lo, rom_off, cur, hi);
}

// Ends are exclusive, so a match means addr is the first byte after a patched range.
extern "C" int psx_kernel_patch_ends_at(const PsxKernelPatchRange *ranges, u32 n, u32 addr) {
    for (u32 i = 0; i < n; ++i)
        if (ranges[i].end == addr) return 1;
    return 0;
}

extern "C" int psx_kernel_patch_range_ends_at(u32 addr) { return psx_kernel_patch_ends_at(s_kb_pr, s_kb_pr_n, addr); }

// Returns 1 when the compiled body entered at addr may run natively. Addresses outside the window,
// or inside it but not a body's entry, get 0.
extern "C" int psx_kernel_bless_dispatchable(u32 addr) {
    if (s_enabled < 0) configure();
    if (s_enabled <= 0) return 0;
    // One unsigned compare covers both bounds: an address below s_kb_lo wraps to a large value and
    // fails too.
    if (addr - s_kb_lo >= s_kb_span) return 0;
    // Lower-bound search, which needs the body table sorted by entry. It ends on the first entry
    // not below addr, so equality is tested afterwards.
    u32 lo = 0, hi = psx_bios_kernel_body_count;
    while (lo < hi) {
        const u32 mid = (lo + hi) / 2;
        if (psx_bios_kernel_bodies[mid].entry < addr) lo = mid + 1;
        else hi = mid;
    }
    if (lo >= psx_bios_kernel_body_count || psx_bios_kernel_bodies[lo].entry != addr) return 0;
    u8 &st = s_state[lo];
    // A changed body is not compared again until a note, a restore or a boot reset clears its
    // verdict.
    if (st == 2) return 0;
    if (st == 0) {
        const PsxKernelBody &b = psx_bios_kernel_bodies[lo];
        ++s_verifies;
        dirty_ram_kernel_pages_noted(b.body_start, b.body_end);
        // A body outside the window would read past the compared ROM bytes, and an empty or
        // reversed one compares nothing: refuse both.
        if (b.body_end <= b.body_start || b.body_start < s_kb_lo || b.body_end > s_kb_lo + s_kb_span ||
            psx_kernel_patch_cmp(s_kb_pr, s_kb_pr_n, memory_get_ram_ptr(), memory_get_bios_ptr(), s_kb_lo,
                                 s_kb_rom_off, b.body_start, b.body_end, &s_patch_skips)) {
            st = 2;
            ++s_mismatches;
            return 0;
        }
        st = 1;
    }
    ++s_native_hits;
    return 1;
}

// Clears verdicts of either kind, since a store can also bring a changed body back to its ROM
// bytes. The address is compared as given, without masking segment bits.
extern "C" void psx_kernel_bless_note_write(u32 addr) {
    if (s_enabled <= 0 || addr - s_kb_lo >= s_kb_span) return;
    const u32 n = psx_bios_kernel_body_count;
    if (n < 1 || n > kMaxBodies) return;
    for (u32 i = 0; i < n; ++i) {
        const PsxKernelBody &b = psx_bios_kernel_bodies[i];
        if (addr >= b.body_start && addr < b.body_end && s_state[i] != 0) {
            s_state[i] = 0;
            ++s_invalidations;
        }
    }
}

// Clears every verdict once the range touches the window, without testing which bodies it
// overlaps. That costs extra compares later but cannot leave a stale verdict.
static void invalidate_range(u32 addr, u32 len) {
    const u32 n = psx_bios_kernel_body_count;
    if (s_enabled <= 0 || n < 1 || n > kMaxBodies) return;
    // Clamps a range that wraps past the top of the address space: 0xFFFFFFF0 plus 0x20 would
    // otherwise end at 0x10 and seem to miss the window.
    const u32 end = addr + len < addr ? 0xFFFFFFFFu : addr + len;
    if (end <= s_kb_lo || addr >= s_kb_lo + s_kb_span) return;
    for (u32 i = 0; i < n; ++i) {
        if (s_state[i] != 0) {
            s_state[i] = 0;
            ++s_invalidations;
        }
    }
}

// Bitmap of the 4 KB pages in the first 64 KB that hold a body with a verdict, bit n for page n. A
// body from 0x1F80 to 0x2010 sets bits 1 and 2, giving 0x6.
extern "C" u32 psx_kernel_bless_pages_with_verdicts(void) {
    if (s_enabled <= 0) return 0;
    u32 pages = 0;
    for (u32 i = 0; i < body_count(); ++i) {
        const PsxKernelBody &b = psx_bios_kernel_bodies[i];
        if (s_state[i] == 0 || b.body_start > 0xFFFFu) continue;
        // body_end is exclusive, so a body ending exactly on a page boundary must not mark the
        // next page.
        const u32 last = (b.body_end > b.body_start ? b.body_end - 1 : b.body_start) >> 12;
        for (u32 pg = b.body_start >> 12; pg <= last && pg < 16; ++pg) pages |= 1u << pg;
    }
    return pages;
}

extern "C" void psx_kernel_bless_note_executable_range(u32 addr, u32 len) { invalidate_range(addr, len); }

// An empty range wrote nothing, so it is dropped here before it can clear verdicts.
extern "C" void psx_kernel_bless_note_range(u32 addr, u32 len) {
    if (len) invalidate_range(addr, len);
}

extern "C" void psx_kernel_bless_stats(PsxKernelBlessStats *out) {
    if (!out) return;
    u64 verified = 0, changed = 0;
    for (u32 i = 0; i < body_count(); ++i) {
        verified += s_state[i] == 1;
        changed += s_state[i] == 2;
    }
    out->bodies = psx_bios_kernel_body_count;
    out->verified = verified;
    out->changed = changed;
    out->native_hits = s_native_hits;
    out->verifies = s_verifies;
    out->invalidations = s_invalidations;
    out->patch_ranges = s_kb_pr_n;
    out->patch_skips = s_patch_skips;
}

// A restore can replace RAM without passing through the notes, so every verdict is forgotten. The
// configuration stays.
extern "C" void psx_kernel_bless_resync_after_restore(void) { std::memset(s_state, 0, sizeof s_state); }

extern "C" void psx_kernel_bless_reset_for_boot(void) {
    // Makes the next dispatch query configure again, picking up the image and the environment as
    // they are then.
    s_enabled = -1;
    s_kb_lo = s_kb_span = s_kb_rom_off = 0;
    s_kb_pr = nullptr;
    s_kb_pr_n = 0;
    std::memset(s_state, 0, sizeof s_state);
}
