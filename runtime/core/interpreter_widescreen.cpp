// The interpreter's widescreen hooks. At a configured site (the registries of the widescreen
// layer) an instruction's result is passed through the layer's transform; two detectors find
// screen-space culls by themselves when automatic culling is on, and a third finds backdrop
// edge computations (a division by 10 of the camera angle followed by two edge offsets) while the
// adaptive backdrop is on. Generated code calls none of this.
#include <cstring>

#include "core/code_change.h"
#include "core/interpreter.h"
#include "core/memory.h"
#include "gpu_widescreen.h"
#include "interpreter_widescreen.h"

// Sits between the interpreter and the widescreen layer: each hook receives an instruction with
// its plain outcome and returns that outcome or a replacement. The ALU hook tries the backdrop
// detector first, then the configured sites, then the automatic compare detector; the branch, load
// and half-store hooks start from a site filter. The detectors copy a window of RAM around the
// instruction, classify it and keep the verdict in per-address caches. Backdrop verdicts also
// depend on the shared layout, so changing it empties their cache. Hooks read source registers
// from the CPU state, so they must run before the destination is written.
u32 g_ws_backdrop_lo, g_ws_backdrop_hi;

// The first value is the address of a camera halfword in the scratchpad; the other three are
// register numbers, used as indexes into the register file.
static constexpr WsBackdropLayout kDefaultBackdropLayout = {0x1F800176u, 23, 20, 16};
static WsBackdropLayout s_bd_layout = kDefaultBackdropLayout;

namespace {

// ---- Instruction fields -------------------------------------------------------------------

inline u32 op_of(u32 w) { return w >> 26; }
inline u32 rs_of(u32 w) { return (w >> 21) & 31; }
inline u32 rt_of(u32 w) { return (w >> 16) & 31; }
inline u32 rd_of(u32 w) { return (w >> 11) & 31; }
inline u32 fn_of(u32 w) { return w & 63; }
inline i32 simm(u32 w) { return static_cast<i16>(w & 0xFFFFu); }
inline bool is_special(u32 w, u32 fn) { return op_of(w) == 0 && fn_of(w) == fn; }
// ADDU or OR with exactly one non-zero source: a register move; *src gets that source.
inline bool is_move(u32 w, u32 *src) {
    if (!is_special(w, 0x21) && !is_special(w, 0x25)) return false;
    const u32 a = rs_of(w), b = rt_of(w);
    // Two zero sources clear a register and two real ones combine values; neither is a copy, so
    // both are turned down.
    if ((a == 0) == (b == 0)) return false;
    *src = a ? a : b;
    return true;
}
inline bool is_branch_or_jump(u32 w) {
    const u32 op = op_of(w);
    return (op >= 1 && op <= 7) || is_special(w, 0x08) || is_special(w, 0x09);
}
// J and JAL (opcodes 2 and 3) are left out, because their target field is not a signed word offset
// relative to the delay slot.
inline bool is_conditional_branch(u32 w) { return op_of(w) == 1 || (op_of(w) >= 4 && op_of(w) <= 7); }

// The register an instruction writes, or -1.
int written_reg(u32 w) {
    const u32 op = op_of(w);
    if (op >= 0x08 && op <= 0x0F) return static_cast<int>(rt_of(w));
    if (op >= 0x20 && op <= 0x26) return static_cast<int>(rt_of(w));
    // Of the coprocessor operations only the moves to a general register (rs field 0 or 2) count;
    // the others leave the general registers alone.
    if ((op == 0x10 || op == 0x12) && (rs_of(w) == 0 || rs_of(w) == 2)) return static_cast<int>(rt_of(w));
    if (op == 0x03) return 31;
    if (op == 0) {
        const u32 fn = fn_of(w);
        // Covers shifts, JALR, MFHI, MFLO and the three-register ALU group. A NOP is a shift into
        // register 0 and so yields 0 rather than -1; the tracers below answer for register 0
        // before they search.
        if (fn <= 0x07 || fn == 0x09 || fn == 0x10 || fn == 0x12 || (fn >= 0x20 && fn <= 0x2B))
            return static_cast<int>(rd_of(w));
    }
    return -1;
}

// ---- Per-PC caches ------------------------------------------------------------------------

struct CacheEntry {
    // These three fields form the key. The word alone would not do, since a verdict also rests on
    // the neighbouring instructions; the generation covers changes to those.
    u32 pc, generation, word;
    i8 result;
    i16 delta;
    // Tells a zeroed slot from a real entry for address 0 holding a NOP in generation 0.
    bool used;
};
CacheEntry s_cull_cache[8192], s_bltz_cache[8192], s_backdrop_cache[8192];

CacheEntry *cached(CacheEntry *cache, u32 phys, u32 word) {
    // Direct-mapped: addresses 0x8000 bytes apart share a slot (0x10000 and 0x18000 both use slot
    // 0), so the full address must be compared. A collision costs only a new scan.
    CacheEntry &e = cache[(phys >> 2) & 0x1FFF];
    return e.used && e.pc == phys && e.generation == g_dirty_ram_code_gen && e.word == word ? &e : nullptr;
}
void remember(CacheEntry *cache, u32 phys, u32 word, int result, int delta) {
    cache[(phys >> 2) & 0x1FFF] =
        CacheEntry{phys, g_dirty_ram_code_gen, word, static_cast<i8>(result), static_cast<i16>(delta), true};
}

// Copies the RAM words from phys - 512 (at least 0) up to phys + reach (inclusive, within RAM);
// returns the count and the index of phys.
int scan_window(u32 phys, u32 reach, u32 *words, int *index) {
    const u32 lo = phys >= 512 ? phys - 512 : 0;
    if (phys >= g_psx_ram_size) return 0;
    const u32 hi = phys + reach < g_psx_ram_size ? phys + reach : g_psx_ram_size - 4;
    // Both ends are included, so a reach of 512 gives at most 1024 / 4 + 1 = 257 words. Callers
    // size their buffers to this; raising the reach means enlarging the buffer too. Near address 0
    // or the end of RAM the count shrinks.
    const int n = static_cast<int>((hi - lo) / 4 + 1);
    std::memcpy(words, g_psx_ram + lo, static_cast<size_t>(n) * 4);
    *index = static_cast<int>((phys - lo) / 4);
    return n;
}

// A screen-cull detector's verdict for pc: classify(window, count, index of pc), cached.
template <class Classify> int detect(CacheEntry *cache, u32 pc, Classify classify) {
    // Dropping the top three bits makes the cached and uncached views of an address share one
    // entry; dropping the low two keeps it word-aligned for the window arithmetic.
    const u32 phys = pc & 0x1FFFFFFCu;
    u32 word;
    std::memcpy(&word, g_psx_ram + (phys & g_psx_ram_mask), 4);
    if (const CacheEntry *e = cached(cache, phys, word)) return e->result;
    u32 window[257];
    int index = 0;
    const int n = scan_window(phys, 512, window, &index);
    // An address at or past the RAM size gives an empty window, and that verdict of 0 is cached
    // like any other.
    const int r = n > 0 && classify(window, n, index) ? 1 : 0;
    remember(cache, phys, word, r, 0);
    return r;
}

u32 word_at(u32 phys) {
    u32 v;
    std::memcpy(&v, g_psx_ram + (phys & g_psx_ram_mask & ~3u), 4);
    return v;
}

// ---- Backward tracing over a window -------------------------------------------------------

// The index of the nearest writer of reg before word idx (down to lower + 1), following a block
// that only a branch reaches back to that branch. -1 when none is found or the trace fails.
int find_writer(const u32 *w, int n, int idx, int lower, int reg, int *depth) {
    int cur = idx;
    while (true) {
        // A J two words back means the word before cur is its delay slot, so control cannot fall
        // through into cur. The trace must instead continue from whatever branches here.
        if (cur - 2 >= 0 && cur - 2 > lower && op_of(w[cur - 2]) == 0x02) {
            if (*depth <= 0) return -1;
            --*depth;
            int from = -1;
            for (int b = 0; b < n && b < cur; ++b)
                if (is_conditional_branch(w[b]) && b + 1 + simm(w[b]) == cur) {
                    // With two branches into the block the register could hold either of two
                    // values, so the trace gives up rather than pick one.
                    if (from >= 0) return -1;
                    from = b;
                }
            if (from < 0) return -1;
            // Resuming at from + 2 makes the branch's delay slot the next word examined, as it
            // executes before the target does. Each such hop uses up depth, which also keeps the
            // loop finite.
            cur = from + 2;
        }
        const int k = cur - 1;
        if (k <= lower) return -1;
        const u32 word = w[k];
        // A call may overwrite any register except those the calling convention preserves; of
        // these only s0 to s7 (16 to 23) are followed across it.
        if ((op_of(word) == 0x03 || is_special(word, 0x09)) && !(reg >= 16 && reg <= 23)) return -1;
        if (written_reg(word) == reg) return k;
        cur = k;
    }
}

} // namespace

extern "C" {

// Rebuilds a constant by walking back from its last writer, each step searching strictly before
// the instruction just found. LUI 0x6666 followed by ORI 0x6667 yields 0x66666667. Returns 1 on
// success; on failure *out is not written.
int psx_ws_bd_constant(const u32 *w, int n, int idx, int lower, int reg, int depth, u32 *out) {
    if (reg == 0) {
        *out = 0;
        return 1;
    }
    if (depth <= 0) return 0;
    int d = depth;
    const int k = find_writer(w, n, idx, lower, reg, &d);
    if (k < 0) return 0;
    const u32 word = w[k], op = op_of(word);
    u32 base = 0, src = 0;
    if (op == 0x0F) {
        *out = (word & 0xFFFFu) << 16;
        return 1;
    }
    // ORI merges a zero-extended immediate while ADDIU adds a sign-extended one, so LUI 0x1F80
    // with ADDIU -4 gives 0x1F7FFFFC.
    if (op == 0x0D || op == 0x09) {
        if (!psx_ws_bd_constant(w, n, k, lower, static_cast<int>(rs_of(word)), d - 1, &base)) return 0;
        *out = op == 0x0D ? base | (word & 0xFFFFu) : base + static_cast<u32>(simm(word));
        return 1;
    }
    if (is_move(word, &src)) return psx_ws_bd_constant(w, n, k, lower, static_cast<int>(src), d - 1, out);
    return 0;
}

// Asks whether a register derives from the camera halfword. It follows additions, subtractions and
// moves back to a halfword load and compares that load's address with the layout's. Any other
// writer ends the trace with 0.
int psx_ws_bd_camera(const u32 *w, int n, int idx, int lower, int reg, int depth) {
    if (depth <= 0 || reg == 0) return 0;
    int d = depth;
    const int k = find_writer(w, n, idx, lower, reg, &d);
    if (k < 0) return 0;
    const u32 word = w[k], op = op_of(word);
    u32 src = 0, base = 0;
    if (op == 0x21 || op == 0x25) {
        if (!psx_ws_bd_constant(w, n, k, lower, static_cast<int>(rs_of(word)), 4, &base)) return 0;
        // For the default layout, LUI 0x1F80 and a load offset of 0x176 give 0x1F800176. The
        // comparison is on the full address, so another alias of the same location does not match.
        return base + static_cast<u32>(simm(word)) == s_bd_layout.camera_addr;
    }
    if (op == 0x08 || op == 0x09)
        return psx_ws_bd_camera(w, n, k, lower, static_cast<int>(rs_of(word)), d - 1);
    if (is_special(word, 0x21))
        return psx_ws_bd_camera(w, n, k, lower, static_cast<int>(rs_of(word)), d - 1) ||
               psx_ws_bd_camera(w, n, k, lower, static_cast<int>(rt_of(word)), d - 1);
    // Only the minuend is followed; a value that merely has the camera subtracted from it does not
    // qualify.
    if (is_special(word, 0x23)) return psx_ws_bd_camera(w, n, k, lower, static_cast<int>(rs_of(word)), d - 1);
    if (is_special(word, 0x25) && is_move(word, &src))
        return psx_ws_bd_camera(w, n, k, lower, static_cast<int>(src), d - 1);
    return 0;
}

} // extern "C"

namespace {

struct BdSite {
    int index, kind, delta;
};

struct BdPair {
    int index[2];
    i32 imm[2];
    bool found;
};

// The edge pair that follows an SRA t,h,5 at index s: two offsets of the quotient t.
BdPair edge_pair(const u32 *w, int n, int s, u32 t) {
    // T follows the register that currently holds the quotient, site_reg the destination of the
    // first edge, and have the number of edges found. A plain move counts as an edge with offset
    // 0.
    BdPair p{{-1, -1}, {0, 0}, false};
    int site_reg = -1, have = 0;
    int limit = s + 8;
    u32 T = t;
    bool stop_after_next = false;
    for (int k = s + 1; k <= limit && k < n && have < 2; ++k) {
        const u32 word = w[k], op = op_of(word);
        u32 src = 0;
        if (is_move(word, &src) && src == T) {
            const u32 rd = rd_of(word);
            if (rd == T) break;
            if (!have) {
                const bool room = k + 6 < n;
                const u32 sll = (T << 16) | (T << 11) | (16u << 6);
                // Matches a clamp: copy T to rd, sign-test its low half, and either set T = rd +
                // imm or clear rd first and then set T to imm. The branch at k + 2 with offset 3
                // lands on k + 6, just past the pattern. The copy here is scratch and must not be
                // taken for an edge.
                const bool idiom = room && w[k + 1] == sll && op_of(w[k + 2]) == 1 && rt_of(w[k + 2]) == 1 &&
                                   rs_of(w[k + 2]) == T && (w[k + 2] & 0xFFFFu) == 3 &&
                                   op_of(w[k + 3]) == 0x09 && rt_of(w[k + 3]) == T && rs_of(w[k + 3]) == rd &&
                                   w[k + 4] == ((rd << 11) | 0x21u) && w[k + 5] == w[k + 3];
                if (idiom) {
                    // The clamp uses up most of the normal reach, so the limit moves on; k is then
                    // advanced so that the loop resumes at k + 6, where T holds the clamped value
                    // plus its offset.
                    limit = k + 14;
                    k += 5;
                    continue;
                }
                p.index[0] = k;
                p.imm[0] = 0;
                site_reg = static_cast<int>(rd);
                have = 1;
            } else if (static_cast<int>(rd) != site_reg) {
                p.index[1] = k;
                p.imm[1] = 0;
                have = 2;
            }
        } else if ((op == 0x08 || op == 0x09) && rs_of(word) == T &&
                   !(have && static_cast<int>(rt_of(word)) == site_reg)) {
            if (!have) {
                // Adding in place overwrites the quotient before any edge was taken from it, so no
                // pair is reported.
                if (rt_of(word) == T) return p;
                p.index[0] = k;
                p.imm[0] = simm(word);
                site_reg = static_cast<int>(rt_of(word));
                have = 1;
            } else {
                p.index[1] = k;
                p.imm[1] = simm(word);
                have = 2;
            }
        } else if ((is_special(word, 0x21) && rs_of(word) && rt_of(word) &&
                    (rs_of(word) == T || rt_of(word) == T)) ||
                   (is_special(word, 0x23) && (rs_of(word) == T || rt_of(word) == T))) {
            // Before the first edge, a sum or difference is still the quotient in a new register,
            // for example after subtracting the sign, and T moves there. After the first edge,
            // moving T would measure the two offsets from different bases.
            if (have) break;
            T = rd_of(word);
        } else {
            const int wr = written_reg(word);
            const bool alu = op == 0 || (op >= 0x08 && op <= 0x0F);
            // The quotient or the first edge has been overwritten, so later offsets would belong
            // to another value.
            if (alu && wr >= 0 && (static_cast<u32>(wr) == T || wr == site_reg)) break;
        }
        // Tested before the flag is set, so the word after a J, its delay slot, is still examined
        // before the search ends.
        if (stop_after_next) break;
        if (op == 0x02) stop_after_next = true;
    }
    p.found = have == 2;
    return p;
}

void add_site(BdSite *list, int *count, int index, int kind, int delta) {
    // Several multiplications can lead to the same instruction; the first finding stands. Sites
    // beyond 32 are dropped, which matches the caller's array.
    for (int i = 0; i < *count; ++i)
        if (list[i].index == index) return;
    if (*count < 32) list[(*count)++] = BdSite{index, kind, delta};
}

// Tries one operand order of the MULT at i; true when it produced a pair.
bool try_mult(const u32 *w, int n, int i, u32 a, u32 b, BdSite *list, int *count) {
    const int lower = i - 48 > 0 ? i - 48 : 0;
    u32 c = 0;
    // Multiplying by 0x66666667 leaves about 0.4 times the value in the high word, and the shift
    // by 5 required below brings that to 1/80: 800 gives 320, then 10.
    if (!psx_ws_bd_constant(w, n, i, lower, static_cast<int>(a), 4, &c) || c != 0x66666667u) return false;
    if (!psx_ws_bd_camera(w, n, i, lower, static_cast<int>(b), 8) || i + 1 >= n) return false;
    int hi_reg = -1;
    const int end = i + 17 < n ? i + 17 : n;
    for (int j = i + 1; j < end; ++j) {
        const u32 word = w[j];
        if (is_special(word, 0x10)) hi_reg = static_cast<int>(rd_of(word));
        // The match must lie in straight-line code; past a branch or jump, the HI copy need not
        // belong to this multiplication.
        if (is_branch_or_jump(word)) break;
        if (is_special(word, 0x03) && ((word >> 6) & 31) == 5 && static_cast<int>(rt_of(word)) == hi_reg) {
            const BdPair p = edge_pair(w, n, j, rd_of(word));
            if (p.found && p.imm[0] != p.imm[1]) {
                const int delta = p.imm[0] > p.imm[1] ? p.imm[0] - p.imm[1] : p.imm[1] - p.imm[0];
                // The smaller offset gets kind 1 and the larger kind 2, whichever comes first in
                // the code. Offsets -2 and 5 give kinds 1 and 2 with delta 7 at both sites. Equal
                // offsets have no lower or upper edge and were excluded above.
                add_site(list, count, p.index[0], 1 + (p.imm[1] < p.imm[0]), delta);
                add_site(list, count, p.index[1], 1 + (p.imm[1] > p.imm[0]), delta);
                return true;
            }
        }
    }
    return false;
}

} // namespace

extern "C" {

// Classifies the whole window and then looks up the one index asked for, because the
// multiplication that proves an edge lies earlier than the edge itself. Returns 0, 1 or 2.
int psx_ws_bd_classify(const u32 *w, int n, int pc_index, int *delta) {
    BdSite list[32];
    int count = 0;
    for (int i = 0; i < n; ++i) {
        // With one register as both operands it cannot be the constant and the camera at once.
        if (!is_special(w[i], 0x18) || rs_of(w[i]) == rt_of(w[i])) continue;
        if (!try_mult(w, n, i, rs_of(w[i]), rt_of(w[i]), list, &count))
            try_mult(w, n, i, rt_of(w[i]), rs_of(w[i]), list, &count);
    }
    for (int i = 0; i < count; ++i)
        if (list[i].index == pc_index) {
            *delta = list[i].delta;
            return list[i].kind;
        }
    *delta = 0;
    return 0;
}

int ws_cull_site(u32 pc) {
    // The index is ignored: the verdict is about the window around pc, and picking out the right
    // compare is left to the caller's opcode and immediate tests.
    return detect(s_cull_cache, pc,
                  [](const u32 *w, int n, int) { return psx_ws_func_has_screen_cull(w, n) != 0; });
}

int ws_cull_bltz_site(u32 pc) {
    return detect(s_bltz_cache, pc, [](const u32 *w, int n, int index) {
        return psx_ws_func_has_screen_cull(w, n) && psx_ws_cull_bltz_at(w, n, index);
    });
}

// Handed to the packed-coordinate matcher as its instruction reader. Addresses below 0x800000 fold
// onto RAM through the mask; others read as all ones.
u32 sxy_fold_word(u32 addr) { return addr < 0x800000u ? word_at(addr) : 0xFFFFFFFFu; }

u32 ws_clip_edge_load(u32 pc, u32 value) {
    if (!psx_ws_is_cull_clip_edge_x_load_site(pc)) return value;
    return static_cast<u32>(psx_ws_clip_edge_x(static_cast<i32>(value), psx_ws_clip_edge_width()));
}

void psx_ws_set_backdrop_layout(const WsBackdropLayout *layout) {
    // A null layout restores the default. The masks that follow keep the register numbers within 0
    // to 31, since they index the register file directly.
    s_bd_layout = layout ? *layout : kDefaultBackdropLayout;
    s_bd_layout.layers_reg &= 31;
    s_bd_layout.table_reg &= 31;
    s_bd_layout.list_reg &= 31;
    std::memset(s_backdrop_cache, 0, sizeof s_backdrop_cache); // classified against the old camera
}

void psx_ws_interp_caches_reset(void) {
    std::memset(s_cull_cache, 0, sizeof s_cull_cache);
    std::memset(s_bltz_cache, 0, sizeof s_bltz_cache);
    std::memset(s_backdrop_cache, 0, sizeof s_backdrop_cache);
}

} // extern "C"

namespace {

// The backdrop kind of the instruction at pc, cached per PC and code generation.
int backdrop_kind(u32 pc, int *delta) {
    const u32 phys = pc & 0x1FFFFFFCu, word = word_at(phys);
    if (const CacheEntry *e = cached(s_backdrop_cache, phys, word)) {
        *delta = e->delta;
        return e->result;
    }
    u32 window[258];
    int index = 0;
    // A reach of 516 gives at most 1028 / 4 + 1 = 258 words, the size of the buffer above.
    const int n = scan_window(phys, 516, window, &index);
    const int kind = n > 0 ? psx_ws_bd_classify(window, n, index, delta) : 0;
    if (!kind) *delta = 0;
    remember(s_backdrop_cache, phys, word, kind, *delta);
    return kind;
}

// A backdrop edge: the value moves outward by the widened share of the extent delta.
u32 backdrop_edge(CPUState *ctx, u32 pc, int kind, int delta, u32 source) {
    // The flag is up only during this call and must drop again straight after it, before any other
    // code can see it.
    g_ws_bd_from_interp = 1;
    const i32 result = psx_ws_backdrop_value(static_cast<i32>(source), kind == 2, delta);
    g_ws_bd_from_interp = 0;
    const WsBackdropLayout &l = s_bd_layout;
    const u32 *g = ctx->gpr, table = g[l.table_reg], list = g[l.list_reg];
    const i32 layers = static_cast<i16>(g[l.layers_reg] & 0xFFFFu);
    // Picks the halfword out of an aligned word read: 0x1F800176 reads 0x1F800174 and shifts right
    // by 16. The count below is taken the same way from the byte at list + 3.
    const u32 camera = (ctx->read32(l.camera_addr & ~3u) >> ((l.camera_addr & 2u) * 8)) & 0xFFFFu;
    const u32 at = (list + 3) & ~3u;
    const u32 count = (ctx->read32(at) >> (((list + 3) & 3u) * 8)) & 0xFFu;
    psx_ws_backdrop_ring_note(pc, kind, delta, static_cast<i32>(source), result, layers,
                              static_cast<i32>(camera), static_cast<i32>(count), table, list);
    // The layer count comes from a live register and indexes guest memory, so it is bounded first.
    // Outside 1 to 256 the previously published range stays as it was.
    if (layers >= 1 && layers <= 256) {
        g_ws_backdrop_lo = table;
        g_ws_backdrop_hi = table + 0x400u + ctx->read32(table + 4u * static_cast<u32>(layers));
    }
    return static_cast<u32>(result);
}

inline int keep_rule(u32 pc, int taken) {
    // A taken branch at a keep site is turned into not taken, but only while the margin is at
    // least 1; without extra width the original decision stands.
    return taken && psx_ws_is_cull_branch_keep_site(pc) && psx_ws_x_margin() >= 1 ? 0 : taken;
}

} // namespace

extern "C" {

u32 psx_ws_interp_alu(CPUState *ctx, u32 pc, u32 insn, u32 plain) {
    const u32 op = op_of(insn), *g = ctx->gpr;
    const u32 A = g[rs_of(insn)], B = g[rt_of(insn)];
    const i32 imm = simm(insn);
    const u32 uimm = insn & 0xFFFFu;
    const bool add_imm = op == 0x08 || op == 0x09;
    u32 src = 0;
    // Runs ahead of the site filter because these edges are found by analysis and need no registry
    // entry. The source is recomputed from the registers, as the edge transform wants the
    // unmodified result.
    if ((add_imm || is_move(insn, &src)) && psx_ws_auto_backdrop_on() && psx_ws_backdrop_preload()) {
        int delta = 0;
        const int kind = backdrop_kind(pc, &delta);
        if (kind)
            return backdrop_edge(ctx, pc, kind, delta,
                                 add_imm ? A + static_cast<u32>(imm) : (rt_of(insn) ? B : A));
    }
    // A cheap filter that lets ordinary instructions leave early. The automatic compare has to
    // pass separately, since its address may not be registered.
    const bool site = psx_ws_site_maybe(pc) != 0;
    const bool auto_compare =
        (op == 0x0A || op == 0x0B) && psx_ws_auto_cull_on() && psx_ws_is_cull_w_imm(uimm);
    if (!site && !auto_compare) return plain;
    u32 r = plain;
    switch (op) {
    case 0x08:
    case 0x09:
        // The order of the tests is their priority: the first rule that claims the address
        // decides, and later ones are not combined with it.
        if (psx_ws_angle_site(pc, insn, &r)) return r;
        if (op == 0x09 && rs_of(insn) == 0 && rt_of(insn) != 0 && psx_ws_is_signed_x_bound_site(pc, insn))
            return static_cast<u32>(psx_ws_screen_x_bound(imm));
        if (psx_ws_is_cull_bias_lower_site(pc)) return plain - static_cast<u32>(psx_ws_activation_margin());
        if (psx_ws_is_cull_bias_site(pc)) return plain + static_cast<u32>(psx_ws_activation_margin());
        return plain;
    case 0x0A:
        if (psx_ws_aspect_cone_site(ctx, pc, insn, plain, &r)) return r;
        if (psx_ws_cull_keep_site(pc, insn, plain, &r)) return r;
        if (psx_ws_is_cull_depth_site(pc)) return static_cast<i32>(A) < psx_ws_depth_bound(imm);
        if (uimm == 0 && psx_ws_is_cull_screen_x_site(pc)) return psx_ws_cull_bltz_hi(static_cast<i32>(A));
        if (psx_ws_is_cull_slti_lower_site(pc)) return psx_ws_cull_slti_lower(static_cast<i32>(A), uimm);
        if (psx_ws_is_cull_slti_site(pc) || (auto_compare && ws_cull_site(pc)))
            return psx_ws_cull_slti(static_cast<i32>(A), static_cast<i32>(uimm));
        return plain;
    case 0x0B:
        if (psx_ws_cull_keep_site(pc, insn, plain, &r)) return r;
        if (psx_ws_is_cull_depth_site(pc)) return A < static_cast<u32>(psx_ws_depth_bound(imm));
        if (psx_ws_is_cull_vxrange_site(pc)) return psx_ws_cull_vxrange(A, uimm);
        // An unsigned compare checks both ends at once, so the limit grows by two margins when a
        // bias site has already shifted the value by one. With limit 320 and margin 50, x = -40
        // becomes 10 and passes under 420, while x = 370 becomes 420 and fails.
        if (psx_ws_is_cull_range_site(pc))
            return A < static_cast<u32>(imm) + 2u * static_cast<u32>(psx_ws_activation_margin());
        if (psx_ws_is_cull_screen_x_site(pc) || (auto_compare && ws_cull_site(pc)))
            return psx_ws_cull_sltiu(A, uimm);
        return plain;
    case 0x0D:
        // ORI from register 0 loads a zero-extended constant, so 0x8000 reaches the bound function
        // as 32768, whereas the ADDIU form passes -32768.
        if (rs_of(insn) == 0 && rt_of(insn) != 0 && psx_ws_is_signed_x_bound_site(pc, insn))
            return static_cast<u32>(psx_ws_screen_x_bound(static_cast<i32>(uimm)));
        return plain;
    case 0x0F:
        if (psx_ws_is_signed_x_bound_site(pc, insn))
            return static_cast<u32>(psx_ws_player_x_bound(static_cast<i32>(uimm << 16)));
        if (psx_ws_is_cull_screen_x_site(pc)) return psx_ws_cull_lui_hi(uimm);
        return plain;
    case 0x00:
        switch (fn_of(insn)) {
        case 0x22:
        case 0x23:
            // Only a negation (first source register 0) qualifies. With margin 53 and B = 16 the
            // result is -69 instead of -16.
            if (rs_of(insn) == 0 && psx_ws_is_cull_negsub_site(pc))
                return 0u - (static_cast<u32>(psx_ws_x_margin()) + B);
            return plain;
        case 0x24:
            if (g_psx_ws_sxy_cull_n >= 1) {
                const int v = psx_ws_sxy_cull_vertex_reg(pc, insn, sxy_fold_word);
                if (v) {
                    // AND accepts its operands in either order, so the one that is not the vertex
                    // is selected before the call. A returned register of 0 means no match.
                    const u32 other = static_cast<int>(rs_of(insn)) == v ? B : A;
                    return psx_ws_cull_sxy_and(other, g[v]);
                }
            }
            return plain;
        case 0x2A:
            if (psx_ws_cull_scale_site(pc, insn, A, B, &r)) return r;
            if (psx_ws_aspect_cone_site(ctx, pc, insn, plain, &r)) return r;
            if (psx_ws_cull_keep_site(pc, insn, plain, &r)) return r;
            return plain;
        case 0x2B:
            if (psx_ws_cull_packed_x_site(pc, insn, A, B, &r)) return r;
            if (psx_ws_cull_scale_site(pc, insn, A, B, &r)) return r;
            if (psx_ws_cull_keep_site(pc, insn, plain, &r)) return r;
            if (psx_ws_is_cull_screen_x_site(pc)) return psx_ws_cull_sltu_band(A, B);
            return plain;
        default:
            return plain;
        }
    default:
        return plain;
    }
}

int psx_ws_interp_branch(CPUState *ctx, u32 pc, u32 insn, int taken) {
    const u32 op = op_of(insn), rt = rt_of(insn), value = ctx->gpr[rs_of(insn)];
    const bool bltz = op == 0x01 && rt == 0;
    const bool site = psx_ws_site_maybe(pc) != 0;
    // Only BLTZ has an automatic detector, so any other branch at an unregistered address leaves
    // here unchanged.
    if (!site && !(bltz && psx_ws_auto_cull_on())) return taken;
    const i32 v = static_cast<i32>(value);
    if (bltz) {
        // Registered rules come before the detector, so an explicit entry decides how the branch
        // is widened.
        if (psx_ws_is_cull_bltz_site(pc))
            taken = psx_ws_cull_bltz(v);
        else if (psx_ws_is_cull_screen_x_site(pc))
            taken = psx_ws_cull_bltz_hi(v);
        else if (psx_ws_auto_cull_on() && ws_cull_bltz_site(pc))
            taken = psx_ws_cull_bltz(v);
    } else if (op == 0x01 && rt == 1 && psx_ws_is_cull_bgez_site(pc)) {
        taken = psx_ws_cull_bgez(v);
    }
    if (!site) return taken;
    // From here on each rule receives the decision left by the one before it, so reordering them
    // can change the outcome. Branches found only by the detector have already returned.
    taken = keep_rule(pc, taken);
    if (op == 0x01 || op == 0x05) taken = psx_ws_masked_reject_site(pc, insn, value, taken);
    if (op == 0x01 || op == 0x06 || op == 0x07) taken = psx_ws_nclip_branch(pc, insn, value, taken);
    return taken;
}

u32 psx_ws_interp_load(u32 pc, u32 insn, u32 loaded) {
    const u32 op = op_of(insn);
    // Only LH, LHU and LW are considered; byte loads and stores of any size pass through this hook
    // untouched.
    if ((op != 0x21 && op != 0x25 && op != 0x23) || !psx_ws_site_maybe(pc)) return loaded;
    if (op == 0x23) {
        if (psx_ws_is_local_viewport_width_site(pc))
            return static_cast<u32>(psx_ws_local_viewport_width(static_cast<int>(loaded)));
        if (psx_ws_is_cull_plane_nx_site(pc))
            return static_cast<u32>(psx_ws_plane_nx(static_cast<i32>(loaded)));
        if (psx_ws_is_cull_xclip_load_site(pc))
            return static_cast<u32>(psx_ws_xclip_bound(static_cast<i32>(loaded)));
    }
    // Halfword loads come straight here, and word loads arrive once none of the three word-only
    // rules has claimed them.
    return ws_clip_edge_load(pc, loaded);
}

u32 psx_ws_interp_store_half(u32 pc, u32 value) {
    if (!psx_ws_site_maybe(pc) || !psx_ws_is_backdrop_site(pc)) return value;
    // The half is sign-extended before the transform, so 0xFFF0 counts as -16, and the result is
    // cut back to 16 bits for the store.
    return static_cast<u32>(psx_ws_backdrop_x(static_cast<i16>(value & 0xFFFFu))) & 0xFFFFu;
}

} // extern "C"
