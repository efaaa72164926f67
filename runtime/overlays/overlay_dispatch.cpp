// Overlay dispatch: whether a native shard function may run where the execution core would
// interpret, and the fixed protocol of that run. A candidate runs only once the guest bytes it was
// compiled from are proved to be in RAM (page generations, then the CRC and the delay-slot test);
// misses are cached until code or the loader changes. Everything runs on the emulation thread.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/code_change.h"
#include "core/cycles.h"
#include "core/dirty_ram.h"
#include "core/dispatch.h"
#include "core/hash.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/scheduler.h"
#include "debug.h"
#include "debug_road.h"
#include "overlay_internal.h"

void (*g_overlay_flush_pending_cycles)(void);
int g_call_unit_depth;
u32 g_overlay_stay_key, g_overlay_stay_native;
// The dirty-RAM dispatcher's poll gap past which its tail has work (a longest gap, a pump), and
// its interpret-only span, physical [lo, hi).
extern u64 g_dirty_pump_tail_gap;
extern u32 s_span_lo, s_span_hi;

namespace ovl {

u64 s_native_dispatches, s_interp_dispatches, s_stale_blocks, s_would_run, s_calls_total, s_gen_fastpath;
i32 s_rehash, s_rehash_miss, s_invalidations, s_selfmod;
u64 s_revalidations, s_seg_alias_native, s_seg_alias_interp, s_stack_full;
u32 s_last_live_crc;
u32 s_selfmod_pc, s_selfmod_addr, s_selfmod_size;
int s_active_stack[kActiveMax], s_active_depth;
u32 s_native_inprogress;
int s_diff_mode;
u32 s_diff_addr;
int s_irq_suppress, s_irq_ratelimit, s_irq_no_cdrom, s_irq_defer_cdrom, s_irq_post_pump;
u32 s_irq_calls, s_irq_budget;
int s_irq_budget_set;
u64 s_irq_suppressed;
i64 s_irq_last_check = -1;
u64 s_ci_skip[6];
u32 s_bad_owner, s_bad_addr;
u64 s_bad_count;
int s_bad_flag;
u32 s_native_block[kBlockMax];
int s_native_block_n;
u64 s_native_block_hits;
RingEntry s_nring[kRing];
u64 s_nring_seq;
HotSlot s_native_hot[kHot];
u64 s_chained;
u32 s_chain_write_gen = 1; // raised by every store into a candidate's ranges
int s_chain_shut;          // call units and shadow runs: the caller must see the callee's return

namespace {

// A slot equal in all four values records that nothing native was found for the address.
struct MissSlot {
    u32 addr, core_gen, write_gen, lazy_gen;
};
MissSlot s_miss[kMissSlots];

struct RangeCacheSlot {
    u32 key, gen;
    i32 result;
};
RangeCacheSlot s_range_cache[kRangeCacheSlots];

// The loader's accepted answers by PC, for the calls and returns between one shard's functions:
// an answer stands while no store reached the ranges of a candidate (every store into a watched
// page is told to the loader with its address), no candidate was registered and the core's code
// and native-route keys have not moved, so the dispatch it would make again, with the same
// candidate over the same bytes, can be made from inside the native run. A store beside the
// code in its page (data sharing it) leaves the answers standing.
struct ChainSlot {
    u32 pc, write_gen, cand_gen, core_gen, native_key;
    i32 ci, owner;
    u32 entry, crc; // the candidate's, the entry with its segment
    void (*fn)(CPUState *);
};
constexpr int kChainSlots = 4096;
ChainSlot s_chain[kChainSlots];

struct Probe {
    u32 addr;
    u64 hits;
    u32 found;
    i32 ci, nranges, match, outcome;
    u32 in_range;
} s_probe;

enum Form { kExact, kContinuation };

inline u32 ram_word(u32 a) {
    u32 w;
    std::memcpy(&w, memory_get_ram_ptr() + a, 4);
    return w;
}

inline bool segment_ok(u32 s) { return s == 0 || s == 0x80000000u || s == 0xA0000000u; }

inline bool is_clean(u32 a) { return a >= 0x10000 && a < g_overlay_region_floor && !dirty_ram_is_dirty(a); }

inline void interp() { s_interp_dispatches++; }

inline bool probing(u32 a) { return s_probe.addr != 0 && s_probe.addr == a; }

// 0 ordinary, 1 branch or jump, 2 fails the test.
int insn_class(u32 w) {
    const u32 op = w >> 26, rt = (w >> 16) & 31, rs = (w >> 21) & 31, fn = w & 63;
    if (op == 0) return (fn == 8 || fn == 9) ? 1 : 0;
    if (op == 1) return (rt == 0 || rt == 1 || rt == 16 || rt == 17) ? 1 : 2;
    if (op >= 2 && op <= 7) return 1;
    if (op >= 20 && op <= 23) return 2;
    if (op >= 16 && op <= 19 && rs == 8) return 2;
    return 0;
}

bool blocked(u32 a29) {
    for (int i = 0; i < s_native_block_n; ++i)
        if (s_native_block[i] == a29) {
            s_native_block_hits++;
            return true;
        }
    return false;
}

void miss_store(u32 pc) {
    s_miss[(pc >> 2) & (kMissSlots - 1)] = {pc, g_dirty_ram_code_gen, s_lazy_watched_code_gen,
                                            s_lazy_loader_gen};
}

bool miss_hit(u32 pc) {
    const MissSlot &m = s_miss[(pc >> 2) & (kMissSlots - 1)];
    return m.addr == pc && m.core_gen == g_dirty_ram_code_gen && m.write_gen == s_lazy_watched_code_gen &&
           m.lazy_gen == s_lazy_loader_gen;
}

bool qualifies_for_shadow(const Candidate &c, u32 a) {
    if (a < 0x10000) return false;
    if (s_diff_addr == 0) return c.passes < 32;
    const u32 d = s_diff_addr & 0x1FFFFFFFu;
    if (c.entry == d) return true;
    for (int k = 0; k < c.n; ++k)
        if (d >= c.start[k] && d - c.start[k] < c.len[k]) return true;
    for (int ci = idx_head(d); ci >= 0; ci = s_cand[ci].next)
        for (int k = 0; k < c.n; ++k)
            for (int j = 0; j < s_cand[ci].n; ++j)
                if (c.start[k] < s_cand[ci].start[j] + s_cand[ci].len[j] &&
                    s_cand[ci].start[j] < c.start[k] + c.len[k])
                    return true;
    return false;
}

void post_pump(CPUState *ctx) {
    if (!s_irq_post_pump || s_in_shadow) return;
    const u64 now = psx_get_cycle_count();
    if (s_irq_budget_set && s_irq_last_check >= 0 &&
        now - static_cast<u64>(s_irq_last_check) < s_irq_budget) {
        s_irq_suppressed++;
        return;
    }
    if (s_irq_budget_set) s_irq_last_check = static_cast<i64>(now);
    if (ctx->pc)
        psx_check_interrupts_at(ctx, ctx->pc);
    else
        psx_check_interrupts(ctx);
}

void chain_note(u32 pc, int ci) {
    const u32 phys = pc & 0x1FFFFFFFu;
    // the kernel's page (the call vectors, the BIOS's bodies) and game text the core asks about
    // first are always dispatched whole
    if (phys < 0x10000 || psx_game_address_in_text(pc)) return;
    const Candidate &c = s_cand[ci];
    s_chain[(pc >> 2) & (kChainSlots - 1)] = {pc,
                                              s_chain_write_gen,
                                              s_range_candidate_generation,
                                              g_dirty_ram_code_gen,
                                              g_dirty_ram_native_key[0],
                                              ci,
                                              c.owner,
                                              c.segment | c.entry,
                                              c.crc,
                                              c.fn};
}

// Whether the dispatch of ctx->pc that the core would make next is one the loader answered before
// with a function of the same shard, and nothing between could be different: the dispatch loop's
// switches all off, the top-level loop (no return address to stop at), no switch of the loader's
// own that asks about every run. A candidate that stops being valid (stale, blacklisted, held
// back) drops every answer (chain_forget). Gives the slot, else null.
inline const ChainSlot *chain_next(const CPUState *ctx, i32 owner) {
    const u32 pc = ctx->pc;
    const ChainSlot &k = s_chain[(pc >> 2) & (kChainSlots - 1)];
    if (k.pc != pc || pc == 0 || k.write_gen != s_chain_write_gen ||
        k.cand_gen != s_range_candidate_generation || k.core_gen != g_dirty_ram_code_gen ||
        k.native_key != g_dirty_ram_native_key[0] || k.owner != owner)
        return nullptr;
    // the fingerprint log sees every dispatch, and leaves resume addresses to the interpreter
    static const bool fp = overlay_fp_enabled() != 0;
    if (!psx_switch_road_chain_open() || g_psx_dispatch_depth != 1 || s_chain_shut || g_call_unit_depth ||
        !s_native_exec || s_native_block_n || s_diff_mode || s_in_shadow || s_irq_post_pump || s_probe.addr ||
        fp)
        return nullptr;
    if (g_dirty_ram_insns_run - s_last_dirty_irq_pump_insns > g_dirty_pump_tail_gap) return nullptr;
    const u32 phys = pc & 0x1FFFFFFFu;
    if (phys >= s_span_lo && phys < s_span_hi) return nullptr;
    return &k;
}

// The key a shard function takes at its entry for its register jumps to its own labels, which
// then go there as its branches do, without coming back here: where the answers for its calls
// and returns stand (chain_next's tests that do not depend on the address) and none of its
// ranges lies in the interpret-only span, the answers' write generation, else 0. Whatever moves
// that generation also shuts the key (chain_forget); the core's native key is compared by the
// shard itself.
u32 stay_key(const Candidate &c) {
    static const bool fp = overlay_fp_enabled() != 0;
    if (g_psx_dispatch_depth != 1 || s_chain_shut || g_call_unit_depth || !s_native_exec ||
        s_native_block_n || s_diff_mode || s_in_shadow || s_irq_post_pump || s_probe.addr || s_hot_enabled ||
        fp)
        return 0;
    if (g_dirty_ram_insns_run - s_last_dirty_irq_pump_insns > g_dirty_pump_tail_gap) return 0;
    for (int k = 0; k < c.n && s_span_lo < s_span_hi; ++k)
        if (c.start[k] < s_span_hi && s_span_lo < c.start[k] + c.len[k]) return 0;
    return s_chain_write_gen;
}

// Runs fn under the key for candidate c: the key holds only while fn runs.
inline void run_staying(void (*fn)(CPUState *), CPUState *ctx, const Candidate &c, bool nested) {
    g_overlay_stay_key = nested ? 0 : stay_key(c);
    g_overlay_stay_native = g_dirty_ram_native_key[0];
    fn(ctx);
    g_overlay_stay_key = 0;
}

// The native run of an accepted candidate: 1 when it ran, 0 when the caller interprets. The
// calls and returns it makes into functions of its own shard are run here, one after another,
// each as its own dispatch would run it (ring entry, counts, the active stack's top, the cycle
// flush), while chain_next answers for them.
int native_run(CPUState *ctx, u32 pc, int ci, Form form, bool checked, bool probe) {
    Candidate &c = s_cand[ci];
    const u32 guest_entry = c.segment | c.entry;
    if (!checked && (!s_native_exec || blocked(form == kContinuation ? (pc & 0x1FFFFFFFu) : c.entry))) {
        s_would_run++;
        if (probe) s_probe.outcome = 4;
        interp();
        return 0;
    }
    if (s_active_depth >= kActiveMax) {
        // a deeper call would run with no self-modification check
        s_stack_full++;
        interp();
        return 0;
    }
    RingEntry *r = &s_nring[s_nring_seq & (kRing - 1)];
    *r = {form == kContinuation ? pc : guest_entry, c.crc, static_cast<u32>(s_frame_count), ++s_nring_seq, 0};
    s_calls_total++;
    const u32 saved_inprogress = s_native_inprogress;
    s_native_inprogress = guest_entry;
    if (s_hot_enabled) {
        HotSlot &h = s_native_hot[((c.entry >> 2) * 177u) & (kHot - 1)];
        if (h.addr != c.entry)
            h = {c.entry, 1};
        else
            h.count++;
    }
    const int slot = s_active_depth;
    s_active_stack[s_active_depth++] = ci;
    s_native_dispatches++;
    if (form == kContinuation) ctx->pc = pc;
    void (*const prev_flush)(void) = g_overlay_flush_pending_cycles;
    if (prev_flush) prev_flush();
    void (*const own_flush)(void) = s_dll_flush[c.owner];
    g_overlay_flush_pending_cycles = own_flush;
    const int phase = g_exec_phase;
    g_exec_phase = 2;
    // a run inside another's (prev_flush) is no chain's: its jumps come back here
    run_staying(c.fn, ctx, c, checked || prev_flush != nullptr);
    if (own_flush) own_flush();
    if (!checked && !s_in_shadow && !s_bad_flag) chain_note(pc, ci);
    if (!prev_flush && !s_bad_flag) {
        g_overlay_flush_pending_cycles = nullptr;
        for (const ChainSlot *n; (n = chain_next(ctx, c.owner)) != nullptr;) {
            const u32 at = ctx->pc, entry = n->entry, entry29 = entry & 0x1FFFFFFFu;
            void (*const fn)(CPUState *) = n->fn;
            r->returned = 1;
            r = &s_nring[s_nring_seq & (kRing - 1)];
            *r = {at == entry ? entry : at, n->crc, static_cast<u32>(s_frame_count), ++s_nring_seq, 0};
            s_calls_total++;
            s_native_dispatches++;
            s_chained++;
            if ((at & 0xE0000000u) != 0x80000000u) s_seg_alias_native++;
            s_native_inprogress = entry;
            if (s_hot_enabled) {
                HotSlot &h = s_native_hot[((entry29 >> 2) * 177u) & (kHot - 1)];
                if (h.addr != entry29)
                    h = {entry29, 1};
                else
                    h.count++;
            }
            if (slot < s_active_depth) s_active_stack[slot] = n->ci;
            fntrace_road_steps(ctx, at);
            // entered at its entry the function runs from the top, as the core leaves it
            if (at == entry) ctx->pc = 0;
            g_overlay_flush_pending_cycles = own_flush;
            run_staying(fn, ctx, s_cand[n->ci], false);
            if (own_flush) own_flush();
            g_overlay_flush_pending_cycles = nullptr;
            if (s_bad_flag) {
                // it could not resume there: the core's own dispatch finds out again
                s_bad_flag = 0;
                s_native_dispatches--;
                s_chained--;
                s_chain[(at >> 2) & (kChainSlots - 1)].pc = 0;
                ctx->pc = at;
                break;
            }
        }
    }
    g_overlay_flush_pending_cycles = prev_flush;
    g_exec_phase = phase;
    post_pump(ctx);
    if (s_active_depth > 0) s_active_depth--;
    r->returned = 1;
    s_native_inprogress = saved_inprogress;
    if (s_bad_flag) {
        s_bad_flag = 0;
        s_native_dispatches--;
        interp();
        return 0;
    }
    if (probe) s_probe.outcome = 2;
    return 1;
}

int gates(CPUState *ctx, u32 pc, u32 a, int ci, Form form, bool probe) {
    Candidate &c = s_cand[ci];
    if (c.held) {
        if (probe) s_probe.outcome = 3;
        interp();
        return 0;
    }
    if (form == kContinuation && s_in_shadow && ci == s_shadow_cand)
        return native_run(ctx, pc, ci, form, true, probe);
    if (!s_diff_mode || !qualifies_for_shadow(c, a)) return native_run(ctx, pc, ci, form, false, probe);
    if (form == kContinuation) {
        s_interior_gated++;
        if (probe) s_probe.outcome = 5;
        interp();
        return 0;
    }
    if (s_in_shadow) return native_run(ctx, pc, ci, form, false, probe);
    if (!shadow_run(ctx, pc, ci)) {
        interp();
        return 0;
    }
    return 1;
}

// The range candidate for a resume address reported that it cannot resume there: functions whose
// code overlaps (one a part of the other) each resume only at the return sites of their own
// calls, and the range rule picks one of them. Every other candidate over the address is asked in
// the same order, each refusing before it changes anything; one that resumes is remembered for
// the address. 1 when one ran; else the address is interpreted (counted once).
int resume_elsewhere(CPUState *ctx, u32 pc, u32 seg, u32 a, int tried, bool probe) {
    int order[kMaxRanges];
    int n = 0;
    auto consider = [&](int ci) {
        if (ci == tried || n == kMaxRanges || !range_candidate_matches(ci, seg, a)) return;
        for (int i = 0; i < n; ++i)
            if (order[i] == ci) return;
        order[n++] = ci;
    };
    if (s_range_overflow) {
        for (int ci = 0; ci < s_cand_n; ++ci)
            consider(ci);
    } else {
        for (int l = range_page_first(a >> 12); l >= 0; l = range_link_next(l))
            consider(range_link_cand(l));
    }
    std::sort(order, order + n, [](int x, int y) {
        return s_cand[x].tier != s_cand[y].tier ? s_cand[x].tier > s_cand[y].tier : x > y;
    });
    for (int i = 0; i < n; ++i) {
        s_interp_dispatches--; // the attempt before was counted as interpreted
        const u64 bad = s_bad_count;
        if (gates(ctx, pc, a, order[i], kContinuation, probe)) {
            const u32 key = seg | a;
            s_range_cache[(key * 14769u) & (kRangeCacheSlots - 1)] = {key, s_range_candidate_generation,
                                                                      order[i]};
            return 1;
        }
        if (s_bad_count == bad) return 0;
    }
    return 0;
}

int dispatch_inner(CPUState *ctx, u32 pc) {
    const u32 seg = pc & 0xE0000000u, a = pc & 0x1FFFFFFFu;
    if (!segment_ok(seg)) {
        interp();
        return 0;
    }
    const bool clean = is_clean(a);
    if (!clean && miss_hit(pc)) {
        interp();
        return 0;
    }
    bool loaded = false;
    for (;;) {
        bool any = false;
        for (int ci = idx_head(a); ci >= 0; ci = s_cand[ci].next) {
            if (s_cand[ci].segment != seg) continue;
            any = true;
            if (s_cand[ci].state == 2) continue;
            if (cand_validate(ci)) return gates(ctx, pc, a, ci, kExact, false);
        }
        int rc = -2;
        if (!any) {
            const int lazy = clean ? -1 : lazy_row_with_entry(pc);
            if (g_psx_cps_mode) rc = overlay_find_by_range(seg, a);
            if (!loaded && (rc < 0 || (lazy >= 0 && s_cand[rc].held)) && try_load_region(seg, a)) {
                loaded = true;
                continue;
            }
            if (g_psx_cps_mode) {
                if (rc == -2) rc = overlay_find_by_range(seg, a);
                const bool probe = probing(a);
                if (probe) {
                    s_probe.hits++;
                    s_probe.in_range = 0;
                    for (int i = 0; i < s_cand_n; ++i) {
                        const Candidate &c = s_cand[i];
                        if (c.state == 2) continue;
                        for (int k = 0; k < c.n; ++k)
                            if (a >= c.start[k] && a - c.start[k] < c.len[k]) {
                                s_probe.in_range++;
                                break;
                            }
                    }
                    s_probe.ci = rc;
                    s_probe.found = rc >= 0 ? s_cand[rc].entry : 0;
                    s_probe.nranges = rc >= 0 ? s_cand[rc].n : -1;
                    s_probe.match = -1;
                    s_probe.outcome = rc >= 0 ? -1 : 0;
                }
                if (rc >= 0) {
                    if (probe) s_probe.match = 1;
                    const u64 bad = s_bad_count;
                    const int r = gates(ctx, pc, a, rc, kContinuation, probe);
                    if (r || s_bad_count == bad) return r;
                    return resume_elsewhere(ctx, pc, seg, a, rc, probe);
                }
            }
        }
        if (!loaded && !clean && s_active && try_load_region(seg, a)) {
            loaded = true;
            continue;
        }
        if (!clean) miss_store(pc);
        interp();
        return 0;
    }
}

} // namespace

// [SECTION] Live bytes -----------------------------------------------------------------------

u32 ranges_sum(const u32 *start, const u32 *len, int n) {
    u32 sum = 0;
    for (int k = 0; k < n; ++k)
        sum += overlay_watch_pagegen_sum(start[k], len[k]);
    return sum;
}

int ranges_crc(const u32 *start, const u32 *len, int n, u32 *crc) {
    const u8 *ram = memory_get_ram_ptr();
    u32 c = 0xFFFFFFFFu;
    for (int k = 0; k < n; ++k) {
        if (start[k] >= g_psx_ram_size || len[k] > g_psx_ram_size - start[k]) {
            *crc = 0;
            return 0;
        }
        c = crc32_update(c, ram + start[k], len[k]);
    }
    *crc = ~c;
    return 1;
}

int ranges_delay_slots_hashed(const u32 *start, const u32 *len, int n) {
    if (n < 1 || n > kMaxRanges) return 0;
    for (int k = 0; k < n; ++k)
        if ((start[k] & 3u) || len[k] < 4 || (len[k] & 3u) || start[k] >= kRamMax ||
            start[k] >= g_psx_ram_size || len[k] > g_psx_ram_size - start[k])
            return 0;
    for (int k = 0; k < n; ++k) {
        for (u32 x = start[k]; x < start[k] + len[k]; x += 4) {
            const int cls = insn_class(ram_word(x));
            if (cls == 2) return 0;
            if (cls == 0) continue;
            const u32 slot = x + 4;
            if (slot > 0x7FFFFCu) return 0;
            bool inside = false;
            for (int j = 0; j < n && !inside; ++j)
                inside = slot >= start[j] && slot + 4 <= start[j] + len[j];
            if (!inside) return 0;
            const u32 w = ram_word(slot), op = w >> 26;
            if (insn_class(w) != 0 || (op >= 1 && op <= 7) || (op >= 20 && op <= 23)) return 0;
        }
    }
    return 1;
}

int cand_validate(int ci) {
    Candidate &c = s_cand[ci];
    const u32 sum = ranges_sum(c.start, c.len, c.n);
    if (sum == c.val_sum) {
        if (c.state == 0) {
            s_gen_fastpath++;
            return 1;
        }
        if (c.state == 1) return 0;
    }
    s_rehash++;
    u32 live = 0;
    const bool in_ram = ranges_crc(c.start, c.len, c.n, &live) != 0;
    c.val_sum = sum;
    s_last_live_crc = live;
    if (in_ram && live == c.crc && ranges_delay_slots_hashed(c.start, c.len, c.n)) {
        if (c.state == 1) {
            s_revalidations++;
            s_valid_count++;
        }
        c.state = 0;
        return 1;
    }
    s_rehash_miss++;
    if (c.state == 0) {
        s_invalidations++;
        s_valid_count--;
    }
    c.state = 1;
    chain_forget();
    s_stale_blocks++;
    return 0;
}

int range_candidate_matches(int ci, u32 segment, u32 a29) {
    const Candidate &c = s_cand[ci];
    if (c.state == 2 || c.segment != segment) return 0;
    bool inside = false;
    u32 lowest = 0xFFFFFFFFu;
    for (int k = 0; k < c.n; ++k) {
        if (a29 >= c.start[k] && a29 - c.start[k] < c.len[k]) inside = true;
        if (c.start[k] < lowest) lowest = c.start[k];
    }
    return inside && c.entry == lowest && cand_validate(ci);
}

int overlay_find_by_range(u32 segment, u32 a29) {
    if (!s_active || a29 >= kRamMax) return -1;
    const u32 key = segment | a29;
    RangeCacheSlot &slot = s_range_cache[(key * 14769u) & (kRangeCacheSlots - 1)];
    if (slot.gen == s_range_candidate_generation && slot.key == key && slot.result >= 0 &&
        range_candidate_matches(slot.result, segment, a29))
        return slot.result;
    int best = -1;
    auto consider = [&](int ci) {
        if (!range_candidate_matches(ci, segment, a29)) return;
        if (best < 0 || s_cand[ci].tier > s_cand[best].tier ||
            (s_cand[ci].tier == s_cand[best].tier && ci > best))
            best = ci;
    };
    if (s_range_overflow) {
        for (int ci = 0; ci < s_cand_n; ++ci)
            consider(ci);
    } else {
        for (int l = range_page_first(a29 >> 12); l >= 0; l = range_link_next(l))
            consider(range_link_cand(l));
    }
    slot = {key, s_range_candidate_generation, best};
    return best;
}

void miss_cache_clear() { std::memset(s_miss, 0, sizeof s_miss); }

void chain_cache_clear() {
    std::memset(s_chain, 0, sizeof s_chain);
    g_overlay_stay_key = 0;
}

void chain_forget() {
    g_overlay_stay_key = 0;
    if (++s_chain_write_gen == 0) {
        chain_cache_clear();
        s_chain_write_gen = 1;
    }
}

void range_cache_reset() {
    for (RangeCacheSlot &s : s_range_cache)
        s = {0, 0, -1};
}

void reset_dispatch() {
    s_native_dispatches = s_interp_dispatches = s_stale_blocks = s_would_run = s_calls_total =
        s_gen_fastpath = 0;
    s_rehash = s_rehash_miss = s_invalidations = s_selfmod = 0;
    s_revalidations = s_seg_alias_native = s_seg_alias_interp = s_stack_full = 0;
    s_last_live_crc = s_selfmod_pc = s_selfmod_addr = s_selfmod_size = 0;
    s_active_depth = 0;
    s_native_inprogress = 0;
    s_diff_mode = 0;
    s_diff_addr = 0;
    s_irq_suppress = s_irq_ratelimit = s_irq_no_cdrom = s_irq_defer_cdrom = s_irq_post_pump = 0;
    s_irq_calls = s_irq_budget = 0;
    s_irq_budget_set = 0;
    s_irq_suppressed = 0;
    s_irq_last_check = -1;
    std::memset(s_ci_skip, 0, sizeof s_ci_skip);
    s_bad_owner = s_bad_addr = 0;
    s_bad_count = 0;
    s_bad_flag = 0;
    s_native_block_n = 0;
    s_native_block_hits = 0;
    std::memset(s_nring, 0, sizeof s_nring);
    s_nring_seq = 0;
    std::memset(s_native_hot, 0, sizeof s_native_hot);
    miss_cache_clear();
    chain_cache_clear();
    s_chained = 0;
    s_chain_write_gen = 1;
    s_chain_shut = 0;
    range_cache_reset();
    s_probe = {};
    g_overlay_flush_pending_cycles = nullptr;
}

void read_switches() {
    u32 v = 0;
    if (env_set("PSX_OVERLAY_NATIVE_OFF")) {
        s_native_exec = 0;
        loader_log("PSX_OVERLAY_NATIVE_OFF set: native overlay exec OFF from boot");
    }
    if (env_set("PSX_OVERLAY_IRQ_SUPPRESS")) {
        s_irq_suppress = 1;
        s_irq_ratelimit = 0;
        loader_log("PSX_OVERLAY_IRQ_SUPPRESS set: native overlay IRQ checks suppressed from boot");
    } else if (env_number("PSX_OVERLAY_IRQ_RATELIMIT", &v)) {
        s_irq_suppress = 1;
        s_irq_ratelimit = static_cast<int>(v ? v : 1);
        loader_log("PSX_OVERLAY_IRQ_RATELIMIT set: native overlay IRQ checks every %u call(s)",
                   static_cast<u32>(s_irq_ratelimit));
    }
    if (env_number("PSX_OVERLAY_IRQ_BUDGET", &v)) {
        s_irq_budget = v;
        s_irq_budget_set = 1;
        s_irq_last_check = -1;
        loader_log("PSX_OVERLAY_IRQ_BUDGET set: native overlay IRQ checks every %u guest cycle(s)", v);
    }
    if (env_set("PSX_OVERLAY_IRQ_NO_CDROM")) {
        s_irq_no_cdrom = 1;
        loader_log("PSX_OVERLAY_IRQ_NO_CDROM set: native overlay CDROM-only IRQ checks suppressed");
    }
    if (env_set("PSX_OVERLAY_IRQ_DEFER_CDROM")) {
        s_irq_defer_cdrom = 1;
        loader_log("PSX_OVERLAY_IRQ_DEFER_CDROM set: native overlay CDROM IRQ delivery deferred");
    }
    if (env_set("PSX_OVERLAY_IRQ_POST_PUMP")) {
        s_irq_post_pump = 1;
        s_irq_last_check = -1;
        loader_log("PSX_OVERLAY_IRQ_POST_PUMP set: native overlay dispatch-return IRQ pump enabled");
    }
    if (env_set("PSX_OVERLAY_DIFF")) {
        s_diff_mode = 1;
        loader_log("PSX_OVERLAY_DIFF set: native/interp shadow diff ON from boot");
    }
    if (env_number("PSX_OVERLAY_DIFF_ADDR", &v)) {
        s_diff_addr = v;
        loader_log("PSX_OVERLAY_DIFF_ADDR set: shadow diff restricted to 0x%08X", v);
    }
}

} // namespace ovl

using namespace ovl;

extern "C" {

int overlay_loader_dispatch(CPUState *ctx, u32 pc) {
    if (!s_active) return 0;
    const int r = dispatch_inner(ctx, pc);
    if ((pc & 0xE0000000u) != 0x80000000u) (r ? s_seg_alias_native : s_seg_alias_interp)++;
    return r;
}

int overlay_unit_defer_enabled(void) {
    static const int on = [] {
        const char *v = std::getenv("PSX_OVERLAY_UNIT_DEFER");
        return !(v && (*v == '0' || *v == 'n' || *v == 'N'));
    }();
    return on;
}

int overlay_loader_call_native(CPUState *ctx, u32 target) {
    if (!s_active || !s_native_exec) return 0;
    const u32 seg = target & 0xE0000000u, a = target & 0x1FFFFFFFu;
    if (!segment_ok(seg) || a >= kRamMax || !exact_bit(a)) return 0;
    bool has = false;
    for (int ci = idx_head(a); ci >= 0 && !has; ci = s_cand[ci].next)
        has = s_cand[ci].segment == seg;
    if (!has && lazy_row_with_entry(target) < 0) return 0;
    const bool fp = overlay_fp_enabled() != 0;
    PsxOverlayRegsSnap before;
    if (fp) overlay_regs_snap(ctx, &before);
    const bool defer = overlay_unit_defer_enabled() != 0;
    if (defer) g_call_unit_depth++;
    s_chain_shut++; // the interpreter takes the callee's return itself
    const int r = overlay_loader_dispatch(ctx, target);
    s_chain_shut--;
    if (defer) g_call_unit_depth--;
    if (r && fp) overlay_fp_log(target, &before, ctx, 1);
    return r;
}

int overlay_loader_is_candidate(u32 addr) {
    const u32 a = addr & 0x1FFFFFFFu;
    return s_active && !(a & 3u) && a < kRamMax && exact_bit(a);
}

void overlay_loader_note_code_write(void) {
    if (++s_lazy_watched_code_gen == 0) {
        miss_cache_clear();
        s_lazy_watched_code_gen = 1;
    }
}

// A store into a watched page: the remembered answers fall when it reaches any candidate's
// ranges (every candidate of the page when the page lists overflowed).
static void chain_note_store(u32 a, u32 size) {
    bool hit = s_range_overflow != 0;
    for (int l = hit || a >= kRamMax ? -1 : range_page_first(a >> 12); l >= 0 && !hit;
         l = range_link_next(l)) {
        const Candidate &c = s_cand[range_link_cand(l)];
        for (int k = 0; k < c.n && !hit; ++k)
            hit = a < c.start[k] + c.len[k] && c.start[k] < a + size;
    }
    if (a >= kRamMax) hit = true;
    if (hit) chain_forget();
}

int overlay_loader_active_write_check(u32 addr, u32 size) {
    const u32 a = addr & 0x1FFFFFFFu;
    chain_note_store(a, size);
    for (int i = 0; i < s_active_depth; ++i) {
        Candidate &c = s_cand[s_active_stack[i]];
        if (c.state == 2) continue;
        bool hit = false;
        for (int k = 0; k < c.n && !hit; ++k)
            hit = a < c.start[k] + c.len[k] && c.start[k] < a + size;
        if (!hit) continue;
        if (c.state == 0) s_valid_count--;
        c.state = 2;
        chain_forget();
        s_selfmod++;
        s_selfmod_pc = g_debug_last_store_pc;
        s_selfmod_addr = addr;
        s_selfmod_size = size;
        loader_log("blacklist self-mod entry 0x%08X (write 0x%08X)", c.segment | c.entry, addr);
    }
    return s_active_depth;
}

int overlay_loader_get_native_exec(void);

int overlay_loader_native_block_add(u32 addr) {
    addr &= 0x1FFFFFFFu;
    for (int i = 0; i < s_native_block_n; ++i)
        if (s_native_block[i] == addr) return s_native_block_n;
    if (s_native_block_n >= kBlockMax) return -1;
    s_native_block[s_native_block_n++] = addr;
    g_overlay_stay_key = 0;
    return s_native_block_n;
}

void overlay_loader_native_block_clear(void) {
    s_native_block_n = 0;
    s_native_block_hits = 0;
}

int overlay_loader_native_block_list(u32 *dst, int max) {
    for (int i = 0; dst && i < s_native_block_n && i < max; ++i)
        dst[i] = s_native_block[i];
    return s_native_block_n;
}

u64 overlay_loader_native_block_hits(void) { return s_native_block_hits; }

u32 overlay_loader_native_inprogress(void) { return s_native_inprogress; }
u32 overlay_loader_get_inprogress(void) { return s_native_inprogress; }

void overlay_loader_native_nesting(int *depth, u32 *inprogress) {
    if (depth) *depth = s_active_depth;
    if (inprogress) *inprogress = s_native_inprogress;
}

void overlay_loader_set_native_nesting(int depth, u32 inprogress) {
    if (depth >= 0 && depth <= kActiveMax) s_active_depth = depth;
    s_native_inprogress = inprogress;
}

void psx_native_bad_entry(CPUState *, u32 owner, u32 addr) {
    s_bad_flag = 1;
    s_bad_owner = owner;
    s_bad_addr = addr;
    s_bad_count++;
}

void overlay_loader_bad_entry_stats(u32 *owner, u32 *addr, u64 *count) {
    if (owner) *owner = s_bad_owner;
    if (addr) *addr = s_bad_addr;
    if (count) *count = s_bad_count;
}

void overlay_loader_cps_probe_set(u32 addr) {
    g_overlay_stay_key = 0;
    s_probe = {addr & 0x1FFFFFFFu, 0, 0, -2, -1, -1, -1, 0};
}

void overlay_loader_cps_probe_get(u32 *probe_pc, u64 *count, u32 *chosen_addr, i32 *ci, i32 *chosen_nranges,
                                  i32 *crc_matched, i32 *outcome, u32 *cands_in_range) {
    if (probe_pc) *probe_pc = s_probe.addr;
    if (count) *count = s_probe.hits;
    if (chosen_addr) *chosen_addr = s_probe.found;
    if (ci) *ci = s_probe.ci;
    if (chosen_nranges) *chosen_nranges = s_probe.nranges;
    if (crc_matched) *crc_matched = s_probe.match;
    if (outcome) *outcome = s_probe.outcome;
    if (cands_in_range) *cands_in_range = s_probe.in_range;
}

u32 psx_overlay_resident_crc_at(u32, u8 *flag) {
    if (flag) *flag = 0;
    return s_last_live_crc;
}

} // extern "C"
