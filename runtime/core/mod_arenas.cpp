// The two mod memory arenas that the bus maps where the game never looks (allocation, GPU-DMA
// address resolution, the canonical key of a GPU packet address, their save-state section), and
// the page journal that makes guest stores into them undoable during a render transaction.
#include <cstdlib>
#include <cstring>

#include "core/cycles.h"
#include "core/dma.h"
#include "core/lockstep.h"
#include "core/memory.h"
#include "memory_internal.h"
#include "present.h"

// ---------------------------------------------------------------------------------------------
// State
// ---------------------------------------------------------------------------------------------

// Bump-allocated, never freed: the used lengths only grow, so equal allocation sequences give
// equal layouts. The bus maps exactly [0, used) of each.
static u8 mod_memory[PSX_MOD_MEMORY_CAP];
static u8 mod_gpu_dma_memory[PSX_MOD_GPU_DMA_CAP];
u32 mod_memory_used;
u32 mod_gpu_dma_memory_used;
u64 g_render_pass_dropped_writes[6];
int g_render_pass_store_failed;
u64 g_render_pass_journal_drops;

static constexpr u32 kPage = 4096;
static constexpr u32 kModPages = PSX_MOD_MEMORY_CAP / kPage;  // bits 0..255
static constexpr u32 kDmaPages = PSX_MOD_GPU_DMA_CAP / kPage; // bits 256..2303
static constexpr u32 kJournalBits = kModPages + kDmaPages;

// One journalled page: where it lives and its bytes before the transaction's first store.
struct RpPageEntry {
    u8 *page;
    u32 bit;
    u8 before[kPage];
};
static_assert(sizeof(RpPageEntry) == 4112);

// A bit is set exactly for the pages that have an entry in s_rp_mod_log[0, s_rp_mod_n); both
// are empty outside render transactions.
static u32 s_rp_mod_bits[kJournalBits / 32];
static RpPageEntry *s_rp_mod_log;
static u32 s_rp_mod_n;
static u32 s_rp_mod_cap;
static u32 s_rp_mod_limit; // tests: the most entries the log may hold; 0 = as many as memory allows

static constexpr u32 kSnapVersion = 1;
static constexpr u32 kSnapMarker = 0x00800000u;
static constexpr u32 kSnapHeader = 16;

// ---------------------------------------------------------------------------------------------
// Helpers
// ---------------------------------------------------------------------------------------------

// Places len zeroed bytes at the first multiple of align (0 acts as 1) at or above the used
// length; false, with nothing changed, when the request is malformed or does not fit.
static bool arena_alloc(u8 *mem, u32 *used, u32 limit, u32 len, u32 align, u32 *off) {
    if (len == 0 || align > kPage || (align & (align - 1u))) return false;
    const u64 a = align ? align : 1u;
    const u64 o = (static_cast<u64>(*used) + a - 1u) & ~(a - 1u);
    if (o > limit || len > limit - o) return false;
    std::memset(mem + o, 0, len);
    *used = static_cast<u32>(o) + len;
    *off = static_cast<u32>(o);
    return true;
}

static inline bool gpu_dma_used_valid() { return mod_gpu_dma_memory_used <= PSX_MOD_GPU_DMA_CAP; }

// The arena word key when a whole word at (a & 0xFFFFFC) lies in the GPU-DMA arena's used part.
static inline bool arena_word(u32 a) {
    const u32 used = mod_gpu_dma_memory_used;
    const u32 o = (a & 0xFFFFFCu) - 0x800000u;
    return o <= used && used - o >= 4;
}

static inline u32 ram_word_key(u32 a) { return a & g_psx_ram_mask & 0x7FFFFCu; }

static inline bool bit_test(u32 b) { return (s_rp_mod_bits[b >> 5] >> (b & 31)) & 1u; }
static inline void bit_set(u32 b) { s_rp_mod_bits[b >> 5] |= 1u << (b & 31); }
static inline void bit_clear(u32 b) { s_rp_mod_bits[b >> 5] &= ~(1u << (b & 31)); }

// Saves pages [first, last] of an arena (journal bits from bit_base) not yet saved in this
// transaction. False when the log could not grow; pages saved before that stay saved.
static bool journal_pages(u8 *base, u32 bit_base, u32 first, u32 last) {
    for (u32 p = first; p <= last; ++p) {
        const u32 bit = bit_base + p;
        if (bit_test(bit)) continue;
        if (s_rp_mod_limit && s_rp_mod_n >= s_rp_mod_limit) return false;
        if (s_rp_mod_n == s_rp_mod_cap) {
            const u32 cap = s_rp_mod_cap ? s_rp_mod_cap * 2 : 64;
            void *grown = std::realloc(static_cast<void *>(s_rp_mod_log), sizeof(RpPageEntry) * cap);
            if (!grown) return false;
            s_rp_mod_log = static_cast<RpPageEntry *>(grown);
            s_rp_mod_cap = cap;
        }
        RpPageEntry &e = s_rp_mod_log[s_rp_mod_n++];
        e.page = base + static_cast<size_t>(p) * kPage;
        e.bit = bit;
        std::memcpy(e.before, e.page, kPage);
        bit_set(bit);
    }
    return true;
}

static bool journal_used_parts() {
    if (mod_memory_used && !journal_pages(mod_memory, 0, 0, (mod_memory_used - 1) / kPage)) return false;
    if (mod_gpu_dma_memory_used &&
        !journal_pages(mod_gpu_dma_memory, kModPages, 0, (mod_gpu_dma_memory_used - 1) / kPage))
        return false;
    return true;
}

static inline void put_u32(u8 *p, u32 v) { std::memcpy(p, &v, 4); }
static inline u32 get_u32(const u8 *p) {
    u32 v;
    std::memcpy(&v, p, 4);
    return v;
}

// ---------------------------------------------------------------------------------------------
// Entry points
// ---------------------------------------------------------------------------------------------

extern "C" {

u32 psx_mod_memory_alloc(u32 len, u32 align) {
    u32 o;
    return arena_alloc(mod_memory, &mod_memory_used, PSX_MOD_MEMORY_CAP, len, align, &o) ? 0x9F000000u | o
                                                                                         : 0;
}

u32 psx_mod_gpu_dma_memory_alloc(u32 len, u32 align) {
    u32 o;
    return arena_alloc(mod_gpu_dma_memory, &mod_gpu_dma_memory_used, PSX_MOD_GPU_DMA_CAP, len, align, &o)
               ? 0x80800000u + o
               : 0;
}

u32 psx_mod_gpu_dma_resolve_address(u32 addr) {
    if (gpu_dma_used_valid() && (addr & 0x800000u) && arena_word(addr)) return addr & 0xFFFFFCu;
    return ram_word_key(addr);
}

int psx_mod_gpu_dma_memory_contains(u32 addr, u32 len) {
    if (len == 0 || !gpu_dma_used_valid() || (addr & 0x1F800000u) != 0x800000u) return 0;
    const u32 used = mod_gpu_dma_memory_used;
    const u32 o = (addr & 0xFFFFFFu) - 0x800000u;
    return o <= used && len <= used - o;
}

u32 psx_gpu_packet_key(u32 addr) {
    if (gpu_dma_used_valid() && (addr & 0x1F800000u) == 0x800000u && arena_word(addr))
        return addr & 0xFFFFFCu;
    return ram_word_key(addr);
}

u8 *psx_mod_memory_ptr(void) { return mod_memory; }
u8 *psx_mod_gpu_dma_memory_ptr(void) { return mod_gpu_dma_memory; }

u32 psx_mod_memory_snapshot_bytes(void) {
    if (!mod_memory_used && !mod_gpu_dma_memory_used) return 0;
    return kSnapHeader + mod_memory_used + mod_gpu_dma_memory_used;
}

u32 psx_mod_memory_layout_cookie(void) {
    const u32 m = mod_memory_used, d = mod_gpu_dma_memory_used;
    if (!m && !d) return 0;
    return d ^ (m * 16777619u) ^ 0x4D4F4402u;
}

void psx_mod_memory_snapshot_write(u8 *buf) {
    if (!buf || (!mod_memory_used && !mod_gpu_dma_memory_used)) return;
    put_u32(buf + 0, kSnapVersion);
    put_u32(buf + 4, kSnapMarker);
    put_u32(buf + 8, mod_memory_used);
    put_u32(buf + 12, mod_gpu_dma_memory_used);
    std::memcpy(buf + kSnapHeader, mod_memory, mod_memory_used);
    std::memcpy(buf + kSnapHeader + mod_memory_used, mod_gpu_dma_memory, mod_gpu_dma_memory_used);
}

int psx_mod_memory_snapshot_validate(const u8 *buf, u32 size) {
    if (!buf || size < kSnapHeader || size != psx_mod_memory_snapshot_bytes()) return 0;
    return get_u32(buf) == kSnapVersion && get_u32(buf + 4) == kSnapMarker &&
           get_u32(buf + 8) == mod_memory_used && get_u32(buf + 12) == mod_gpu_dma_memory_used;
}

int psx_mod_memory_snapshot_read(const u8 *buf, u32 size) {
    if (!psx_mod_memory_snapshot_validate(buf, size)) return 0;
    if (g_psx_render_pass_active && !journal_used_parts()) return 0;
    std::memcpy(mod_memory, buf + kSnapHeader, mod_memory_used);
    std::memcpy(mod_gpu_dma_memory, buf + kSnapHeader + mod_memory_used, mod_gpu_dma_memory_used);
    return 1;
}

void render_pass_store(u32 addr, u32 value, u32 width) {
    const u32 phys = addr & 0x1FFFFFFFu;
    if (addr < 0xC0000000u && phys >= g_psx_ram_size && phys >= 0x800000u) {
        u8 *base = nullptr;
        u32 o = 0, bit_base = 0;
        if ((addr & 0x1F800000u) == 0x800000u && gpu_dma_used_valid()) {
            const u32 used = mod_gpu_dma_memory_used;
            o = (addr & 0xFFFFFFu) - 0x800000u;
            if (o <= used && width <= used - o) {
                base = mod_gpu_dma_memory;
                bit_base = kModPages;
            }
        } else if (phys >= 0x1F000000u) {
            const u32 used = mod_memory_used;
            o = phys - 0x1F000000u;
            if (used <= PSX_MOD_MEMORY_CAP && o <= used && width <= used - o) base = mod_memory;
        }
        if (base) {
            if (!journal_pages(base, bit_base, o / kPage, (o + width - 1) / kPage)) {
                // The store could not be undone: drop it, and the pass must not be committed.
                g_render_pass_store_failed = 1;
                ++g_render_pass_journal_drops;
                return;
            }
            for (u32 i = 0; i < width; ++i)
                base[o + i] = static_cast<u8>(value >> (8 * i));
            return;
        }
    }
    RenderPassStoreContext ctx{
        memory_get_ram_ptr(),  g_psx_ram_size, memory_get_scratchpad_ptr(), PSX_SCRATCHPAD_SIZE, 0,
        render_pass_mmio_write};
    ctx.isolated = psx_memory_store_isolated();
    if (ctx.isolated) psx_memory_isolated_store(addr, value, width);
    const int cls = render_pass_store_to(&ctx, addr, value, width);
    if (cls >= 0 && cls < 6) ++g_render_pass_dropped_writes[cls];
}

void render_pass_journal_test_support_limit(u32 entries) { s_rp_mod_limit = entries; }

void render_pass_mod_arenas_rollback(void) {
    for (u32 i = s_rp_mod_n; i-- > 0;) {
        const RpPageEntry &e = s_rp_mod_log[i];
        std::memcpy(e.page, e.before, kPage);
        bit_clear(e.bit);
    }
    s_rp_mod_n = 0;
}

u64 render_pass_mod_arenas_hash(void) {
    u64 h = 0x14650FB0739D0383ull;
    for (u32 i = 0; i < mod_memory_used; ++i)
        h = (h ^ mod_memory[i]) * 0x100000001B3ull;
    for (u32 i = 0; i < mod_gpu_dma_memory_used; ++i)
        h = (h ^ mod_gpu_dma_memory[i]) * 0x100000001B3ull;
    return h;
}

} // extern "C"
