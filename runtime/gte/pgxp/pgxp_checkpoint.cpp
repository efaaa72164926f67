// Checkpoints of precise geometry tracking: the outermost begin copies the register records whole
// and every memory record is logged before its first change, so that the outermost rollback puts
// back exactly what was there. When that is impossible (no bitmap, the log could not grow, the
// table was zeroed by a wrap) the checkpoint is lossy and the rollback invalidates everything.
// Also the capture of one word's record and its restoration, here or relocated, inside a checkpoint.
#include <cstdlib>

#include "pgxp_internal.h"

namespace Velkaroth::PGXP {
namespace {

/* One logged record: where it lives, its bit in the bitmap, its bytes before the first change. */
struct PGXPUndoEntry {
    PGXPValue *location;
    u64 bit;
    PGXPValue previous;
};

constexpr u64 kBits = u64{kRamRecords} + kScratchRecords; /* s_ram entries, then the scratchpad */
constexpr size_t kBitmapBytes = kBits / 8;                /* 557088 */
static_assert(kBitmapBytes == 557088);

u32 s_ck_depth;
u8 *s_ck_bits; /* allocated at the first outermost begin and kept */
u8 s_ck_lossy;
u8 s_ck_wrapped; /* the generation wrapped and the tables were zeroed inside the checkpoint */
PGXPValue *s_ck_ram;
PGXPUndoEntry *s_ck_log;
size_t s_ck_n, s_ck_cap;
PGXPValue s_ck_gpr[34], s_ck_gte[32], s_ck_gtc[32];
PGXPScalar s_ck_gpr_s[34], s_ck_gte_s[32], s_ck_gtc_s[32];
u32 s_ck_gen, s_ck_suppress;
int s_ck_deferred;

// The register records and scalars are small enough to copy whole.
void copy_registers(bool to_checkpoint) {
    struct Table {
        void *live, *saved;
        size_t bytes;
    } const tables[] = {{s_gpr, s_ck_gpr, sizeof s_gpr},       {s_gte, s_ck_gte, sizeof s_gte},
                        {s_gtc, s_ck_gtc, sizeof s_gtc},       {s_gpr_s, s_ck_gpr_s, sizeof s_gpr_s},
                        {s_gte_s, s_ck_gte_s, sizeof s_gte_s}, {s_gtc_s, s_ck_gtc_s, sizeof s_gtc_s}};
    for (const Table &t : tables)
        std::memcpy(to_checkpoint ? t.saved : t.live, to_checkpoint ? t.live : t.saved, t.bytes);
}

// The bit of a record of s_ram or s_scratch.
u64 bit_of(const PGXPValue *r) {
    if (r >= s_scratch && r < s_scratch + kScratchRecords)
        return kRamRecords + static_cast<u64>(r - s_scratch);
    return static_cast<u64>(r - s_ram);
}

// Logs r before its first change in the open checkpoint; false when that made the checkpoint lossy.
bool ck_note(PGXPValue *r) {
    if (!s_ck_bits || s_ck_lossy || s_ram != s_ck_ram) {
        s_ck_lossy = 1;
        return false;
    }
    const u64 bit = bit_of(r);
    u8 &byte = s_ck_bits[bit >> 3];
    const u8 mask = static_cast<u8>(1u << (bit & 7));
    if (byte & mask) return true;
    if (s_ck_n == s_ck_cap) {
        const size_t cap = s_ck_cap ? s_ck_cap * 2 : 0x10000;
        void *grown = gte_precision_alloc_zeroed(cap * sizeof(PGXPUndoEntry));
        if (!grown) {
            s_ck_lossy = 1;
            return false;
        }
        if (s_ck_n) std::memcpy(grown, s_ck_log, s_ck_n * sizeof(PGXPUndoEntry));
        std::free(s_ck_log);
        s_ck_log = static_cast<PGXPUndoEntry *>(grown);
        s_ck_cap = cap;
    }
    byte |= mask;
    s_ck_log[s_ck_n++] = PGXPUndoEntry{r, bit, *r};
    return true;
}

// Accepted targets of capture and restore: RAM, the scratchpad, mod GPU DMA memory.
bool capturable(u32 addr) {
    if ((addr & 3) || addr > 0xBFFFFFFFu) return false;
    const u32 phys = addr & 0x1FFFFFFFu;
    if (phys < 0x800000u) return true;
    if ((phys & 0x1FFFFC00u) == 0x1F800000u) return true;
    return psx_mod_gpu_dma_memory_contains(phys, 4) != 0;
}

u32 physical(u32 addr) {
    const u32 phys = addr & 0x1FFFFFFFu;
    return phys < 0x800000u ? phys & g_psx_ram_mask : phys;
}

int restore(u32 addr, u32 word, const PGXPWordShadow *saved, bool relocated) {
    if (!saved || s_ck_depth == 0 || s_ck_lossy || !capturable(addr)) return 0;
    if (!capturable(saved->address) || physical(saved->address) != saved->address) return 0;
    if (!relocated && physical(addr) != saved->address) return 0;
    if (word != saved->value || saved->captured > 1 || saved->generation != s_ck_gen) return 0;
    if (saved->captured && !s_enabled) return 0;
    PGXPValue *r = pgxp_ptr(addr);
    if (!r) return saved->captured ? 0 : 1;
    if (!ck_note(r)) return 0;
    if (saved->captured) {
        r->x = saved->x;
        r->y = saved->y;
        r->z = saved->z;
        r->flags = saved->flags;
        std::memcpy(r->projection, saved->projection, sizeof r->projection);
        r->value = word;
        r->generation = s_gen;
    } else {
        std::memset(r, 0, sizeof *r);
    }
    return 1;
}

} // namespace

u32 ck_depth() { return s_ck_depth; }

void ck_mark_lossy() {
    if (s_ck_depth) s_ck_lossy = s_ck_wrapped = 1;
}

PGXPValue *pgxp_ptr_w(u32 addr) {
    PGXPValue *r = pgxp_ptr(addr);
    if (r && s_ck_depth) ck_note(r);
    return r;
}

void checkpoint_reset() {
    std::free(s_ck_bits);
    std::free(s_ck_log);
    s_ck_bits = nullptr;
    s_ck_log = nullptr;
    s_ck_n = s_ck_cap = 0;
    s_ck_depth = 0;
    s_ck_lossy = s_ck_wrapped = 0;
    s_ck_ram = nullptr;
}

} // namespace Velkaroth::PGXP

using namespace Velkaroth::PGXP;

extern "C" {

void pgxp_checkpoint_begin(void) {
    if (s_ck_depth++ > 0) return;
    if (!s_ck_bits) s_ck_bits = static_cast<u8 *>(gte_precision_alloc_zeroed(kBitmapBytes));
    s_ck_lossy = s_ck_bits ? 0 : 1;
    s_ck_wrapped = 0;
    s_ck_ram = s_ram;
    s_ck_n = 0;
    copy_registers(true);
    s_ck_gen = s_gen;
    s_ck_suppress = s_suppress;
    s_ck_deferred = s_deferred_invalidate;
}

void pgxp_checkpoint_rollback(void) {
    if (s_ck_depth == 0 || --s_ck_depth > 0) return;
    for (size_t k = s_ck_n; k-- > 0;) {
        const PGXPUndoEntry &e = s_ck_log[k];
        *e.location = e.previous;
        s_ck_bits[e.bit >> 3] &= static_cast<u8>(~(1u << (e.bit & 7)));
    }
    s_ck_n = 0;
    copy_registers(false);
    s_gen = s_ck_gen;
    s_suppress = s_ck_suppress;
    s_deferred_invalidate = s_ck_deferred;
    g_pgxp_active = s_enabled && s_suppress == 0;
    if (!s_ck_lossy && s_ram == s_ck_ram) return;
    s_ck_lossy = 0;
    if (s_ck_wrapped) {
        // The log put back records of generations from before the wrap: none may come back.
        s_ck_wrapped = 0;
        zero_all_tables();
    }
    // Continue above every generation issued so far, so that no record written under one of them
    // comes back.
    s_gen = s_gen_high;
    if (s_suppress) {
        s_deferred_invalidate = 1;
        return;
    }
    if (++s_gen == 0) {
        zero_all_tables();
        return;
    }
    s_gen_high = s_gen;
}

int pgxp_capture_word_shadow(u32 addr, u32 word, PGXPWordShadow *out) {
    if (!out || !capturable(addr)) return 0;
    std::memset(out, 0, sizeof *out);
    out->address = physical(addr);
    out->value = word;
    out->generation = s_gen;
    const PGXPValue *r = pgxp_ptr(addr);
    if (s_enabled && r && live(*r) && r->value == word) {
        out->captured = 1;
        out->x = r->x;
        out->y = r->y;
        out->z = r->z;
        out->flags = r->flags;
        std::memcpy(out->projection, r->projection, sizeof out->projection);
    }
    return 1;
}

int pgxp_restore_word_shadow(u32 addr, u32 word, const PGXPWordShadow *saved) {
    return restore(addr, word, saved, false);
}

int pgxp_restore_relocated_word_shadow(u32 addr, u32 word, const PGXPWordShadow *saved) {
    return restore(addr, word, saved, true);
}

} // extern "C"
