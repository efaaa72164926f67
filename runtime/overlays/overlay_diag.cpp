// The loader's diagnostics: the getters the debug server, the frame presenter and crash reports
// read, and the JSON dumps of candidates, the native ring and the shadow comparison. Records are
// added only while enough room is left for them and the closing brackets.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "overlay_diag.h"
#include "overlay_internal.h"

namespace ovl {

// Appends formatted text at len and keeps the buffer terminated. vsnprintf returns the length the
// text wanted, not what fitted, so len moves by n only when all of it went in. With size 16 and
// len 10, an 8-character text stores 5 characters and the terminator, and len becomes 15. From
// then on the guard on entry drops each further put.
void JsonOut::put(const char *fmt, ...) {
    if (!buf || size <= 0 || len >= size - 1) return;
    va_list ap;
    va_start(ap, fmt);
    const int n = std::vsnprintf(buf + len, static_cast<size_t>(size - len), fmt, ap);
    va_end(ap);
    // A negative n is a formatting error and leaves len where it was, so the next put writes over
    // the same spot.
    if (n > 0) len = n < size - len ? len + n : size - 1;
}

namespace {

// Indexed by MIPS register number, the order in which the shadow detail stores its first 32
// values: 4 is a0, 31 is ra.
const char *const kRegNames[32] = {"zero", "at", "v0", "v1", "a0", "a1", "a2", "a3", "t0", "t1", "t2",
                                   "t3",   "t4", "t5", "t6", "t7", "s0", "s1", "s2", "s3", "s4", "s5",
                                   "s6",   "s7", "t8", "t9", "k0", "k1", "gp", "sp", "fp", "ra"};

// Lets a caller pass null for a result it doesn't want. T is deduced from both arguments and must
// come out the same, which is why callers cast to i32 or u32 and write u64{0}.
template <typename T> void set(T *p, T v) {
    if (p) *p = v;
}

// Writes one candidate's fields without the braces, so that a caller can put its own fields before
// and after them. The checksum is taken from RAM now, at dump time; match is 1 only if ranges_crc
// succeeded and its result equals the stored crc. val_gen is the sum stored in the candidate, gen
// the same ranges' sum at this moment, so a difference between them shows up in the dump.
void candidate_fields(JsonOut &o, int ci) {
    const Candidate &c = s_cand[ci];
    u32 live = 0;
    const bool in_ram = ranges_crc(c.start, c.len, c.n, &live) != 0;
    o.put(
        "\"addr\":\"0x%08X\",\"state\":%d,\"nranges\":%d,\"crc\":\"0x%08X\",\"live\":\"0x%08X\",\"match\":%d,"
        "\"val_gen\":%u,\"gen\":%u,\"dll\":%d,\"diff_passes\":%u",
        c.entry, c.state, c.n, c.crc, live, in_ram && live == c.crc ? 1 : 0, c.val_sum,
        ranges_sum(c.start, c.len, c.n), c.owner, c.passes);
}

} // namespace
} // namespace ovl

using namespace ovl;
using ull = unsigned long long;

extern "C" {

void overlay_loader_get_status(i32 *active, i32 *registered, u32 *regions_checked, char *cache_root,
                               int cache_root_size, char *game, int game_size, u32 *checked, int checked_max,
                               i32 *checked_count, u32 *last_crc, i32 *file_found) {
    set(active, static_cast<i32>(s_active));
    set(registered, static_cast<i32>(s_valid_count));
    set(regions_checked, static_cast<u32>(s_nchecked));
    if (cache_root && cache_root_size > 0)
        std::snprintf(cache_root, static_cast<size_t>(cache_root_size), "%s", s_cache_root);
    if (game && game_size > 0) std::snprintf(game, static_cast<size_t>(game_size), "%s", s_game_id);
    // regions_checked reports the full count, checked_count only what was copied here: with 40
    // checked regions and room for 16 they read 40 and 16. A null array copies nothing and gives
    // 0.
    int n = 0;
    for (; checked && n < checked_max && n < s_nchecked; ++n)
        checked[n] = s_checked[n];
    set(checked_count, static_cast<i32>(n));
    set(last_crc, s_last_live_crc);
    set(file_found, static_cast<i32>(s_last_file_found));
}

// loads and regions are both fed from s_ndlls, and the three last_write values come from the
// self-modification record.
void overlay_loader_get_counters(u32 *loads, u32 *invalidations, u32 *unregistered, u64 *native, u64 *interp,
                                 u64 *stale_blocked, u32 *last_write_pc, u32 *last_write_addr,
                                 u32 *last_write_size, u32 *regions, u32 *revalidations) {
    set(loads, static_cast<u32>(s_ndlls));
    set(invalidations, static_cast<u32>(s_invalidations));
    set(unregistered, static_cast<u32>(s_no_manifest));
    set(native, s_native_dispatches);
    set(interp, s_interp_dispatches);
    set(stale_blocked, s_stale_blocks);
    set(last_write_pc, s_selfmod_pc);
    set(last_write_addr, s_selfmod_addr);
    set(last_write_size, s_selfmod_size);
    set(regions, static_cast<u32>(s_ndlls));
    set(revalidations, static_cast<u32>(s_revalidations));
}

void overlay_loader_get_reload_debug(u32 *valid, u32 *selfmod, u32 *cands, u32 *owners, u32 *crc_live,
                                     u32 *rehash, u32 *rehash_miss, u32 *last_crc) {
    set(valid, static_cast<u32>(s_valid_count));
    set(selfmod, static_cast<u32>(s_selfmod));
    set(cands, static_cast<u32>(s_cand_n));
    set(owners, static_cast<u32>(s_ndlls));
    set(crc_live, s_last_live_crc);
    set(rehash, static_cast<u32>(s_rehash));
    set(rehash_miss, static_cast<u32>(s_rehash_miss));
    set(last_crc, s_last_live_crc);
}

void overlay_loader_get_load_timing(u64 *total_us, u64 *max_us, u64 *last_us) {
    set(total_us, s_load_us_total);
    set(max_us, s_load_us_max);
    set(last_us, s_load_us_last);
}

// Returns the address with the highest native count and starts a new counting period. Each call
// consumes the counts, so two pollers would take them from one another. An address of 0 with a
// count of 0 means that counting is off or nothing was counted.
u32 overlay_loader_take_hot_native(u64 *count) {
    set(count, u64{0});
    if (!s_hot_enabled) return 0;
    int best = -1;
    // The comparison is strict, so a tie goes to the lower slot: counts 3, 7, 7 pick slot 1.
    for (int i = 0; i < kHot; ++i)
        if (s_native_hot[i].count && (best < 0 || s_native_hot[i].count > s_native_hot[best].count)) best = i;
    const u32 addr = best >= 0 ? s_native_hot[best].addr : 0;
    set(count, best >= 0 ? s_native_hot[best].count : u64{0});
    // Must come after the winner's address and count are read. Only the counts are cleared; the
    // slots keep their addresses.
    for (HotSlot &h : s_native_hot)
        h.count = 0;
    return addr;
}

// The address reads 0 until a divergence detail has been captured.
void overlay_loader_get_shadow_summary(u64 *calls, u64 *divergences, u32 *captured_addr) {
    set(calls, s_shadow_calls);
    set(divergences, s_divergences);
    set(captured_addr, s_detail_captured ? s_detail_addr : 0u);
}

// This getter and those after it read without resetting, unlike overlay_loader_take_hot_native.
u64 overlay_loader_gen_fastpath(void) { return s_gen_fastpath; }
u64 overlay_loader_candidate_overflow(void) { return s_cand_overflow; }
u64 overlay_loader_pair_aliases(void) { return s_pair_aliases; }
u64 overlay_loader_segment_alias_interp(void) { return s_seg_alias_interp; }
u64 overlay_loader_segment_native(void) { return s_seg_alias_native; }
int overlay_loader_range_link_count(void) { return s_range_link_n; }
int overlay_loader_range_index_overflow(void) { return s_range_overflow; }
int overlay_loader_lazy_manifest_count(void) { return s_lazy_man_n; }
int overlay_loader_lazy_manifest_overflow(void) { return s_lazy_man_overflow; }

// The parameter order fixes what each s_ci_skip slot means; code that counts into the slots has to
// use the same indices.
void overlay_loader_get_ci_skip_diag(u64 *unit, u64 *suppressed, u64 *none, u64 *sr, u64 *delivery,
                                     u64 *entered) {
    set(unit, s_ci_skip[0]);
    set(suppressed, s_ci_skip[1]);
    set(none, s_ci_skip[2]);
    set(sr, s_ci_skip[3]);
    set(delivery, s_ci_skip[4]);
    set(entered, s_ci_skip[5]);
}

int overlay_loader_call_unit_depth(void) { return g_call_unit_depth; }

// Any nonzero mode is stored as 1. Both counters restart, so the suppressed total read back covers
// only the time since the last call here.
void overlay_loader_set_irq_suppress(int mode, int ratelimit) {
    s_irq_suppress = mode != 0;
    s_irq_ratelimit = ratelimit;
    s_irq_calls = 0;
    s_irq_suppressed = 0;
}

void overlay_loader_get_irq_suppress(i32 *mode, i32 *ratelimit, u64 *suppressed) {
    set(mode, static_cast<i32>(s_irq_suppress));
    set(ratelimit, static_cast<i32>(s_irq_ratelimit));
    set(suppressed, s_irq_suppressed);
}

int overlay_loader_dump_candidates(char *buf, int size) {
    JsonOut o{buf, size};
    o.put("[");
    // Every pass writes an object, so the comma depends only on whether this is the first pass. A
    // nearly full buffer ends the list early, and it can then hold fewer than s_cand_n objects.
    for (int i = 0, first = 1; i < s_cand_n && o.room() > 160; ++i, first = 0) {
        o.put("%s{", first ? "" : ",");
        candidate_fields(o, i);
        o.put("}");
    }
    o.put("]");
    return o.len;
}

int overlay_loader_dump_candidates_at(u32 addr, char *buf, int size) {
    JsonOut o{buf, size};
    o.put("[");
    // Drops the top three address bits, so the mirrors of one location find the same candidates:
    // 0x80012340 and 0xA0012340 both become 0x00012340.
    const u32 a = addr & 0x1FFFFFFFu;
    // Needed because the first match can sit at any index, so i can't decide the comma.
    bool first = true;
    for (int i = 0; i < s_cand_n && o.room() > 180; ++i) {
        // The scan goes on after a match, since several candidates may share one entry address.
        if (s_cand[i].entry != a) continue;
        o.put("%s{\"index\":%d,", first ? "" : ",", i);
        candidate_fields(o, i);
        // device_touch is the candidate's held value.
        o.put(",\"seg\":\"0x%08X\",\"device_touch\":%d}", s_cand[i].segment, s_cand[i].held);
        first = false;
    }
    o.put("]");
    return o.len;
}

int overlay_loader_dump_native_ring(char *buf, int size) {
    JsonOut o{buf, size};
    o.put("{\"native_exec\":%d,\"calls_total\":%llu,\"would_run\":%llu,\"stack_full\":%llu,\"in_progress\":"
          "\"0x%08X\","
          "\"recent\":[",
          s_native_exec, static_cast<ull>(s_calls_total), static_cast<ull>(s_would_run),
          static_cast<ull>(s_stack_full), s_native_inprogress);
    // Walks from the newest entry backwards. The mask wraps the index and works only while kRing
    // is a power of two; with 64 slots and s_nring_seq at 70, the first entry read is slot 5.
    for (int i = 0; i < kRing && o.room() > 140; ++i) {
        const RingEntry &r = s_nring[(s_nring_seq - 1 - static_cast<u64>(i)) & (kRing - 1)];
        // Stops at a slot never filled, or once i reaches the number of entries made. With 2
        // entries, i = 2 makes the subtraction wrap below zero; the mask still keeps the index
        // inside the ring, and this test ends the loop.
        if (r.seq == 0 || static_cast<u64>(i) >= s_nring_seq) break;
        o.put("%s{\"addr\":\"0x%08X\",\"crc\":\"0x%08X\",\"frame\":%u,\"seq\":%llu,\"returned\":%d}",
              i ? "," : "", r.addr, r.crc, r.frame, static_cast<ull>(r.seq), r.returned);
    }
    o.put("]}");
    return o.len;
}

int overlay_loader_dump_shadow(char *buf, int size) {
    JsonOut o{buf, size};
    // The casts to ull make the arguments match %llu on platforms where u64 is another type of the
    // same width.
    o.put("{\"diff_mode\":%d,\"shadow_calls\":%llu,\"divergences\":%llu,\"skipped_device\":%llu,\"interior_"
          "gated\":%"
          "llu,\"in_shadow\":%d,\"native_exec\":%d,\"escapes\":%u,\"escapes_native\":%u,\"records\":[",
          s_diff_mode, static_cast<ull>(s_shadow_calls), static_cast<ull>(s_divergences),
          static_cast<ull>(s_shadow_skipped), static_cast<ull>(s_interior_gated), s_in_shadow, s_native_exec,
          s_escapes, s_escapes_native);
    for (int i = 0; i < s_sdiv_n && o.room() > 200; ++i) {
        const ShadowRecord &r = s_sdiv[i];
        o.put("%s{\"seq\":%llu,\"addr\":\"0x%08X\",\"kind\":%d,\"index\":%d,\"reg\":%d,\"reg_native\":\"0x%"
              "08X\","
              "\"reg_interp\":\"0x%08X\",\"hi\":%d,\"lo\":%d,\"ram_off\":%lld,\"ram_native\":\"0x%08X\","
              "\"ram_interp\":\"0x%08X\",\"cycle_native\":%llu,\"cycle_interp\":%llu,\"trace_ops\":%u,"
              "\"replay_ops\":%u,\"trace_kind\":%d,\"trace_pc\":\"0x%08X\",\"trace_addr\":\"0x%08X\","
              "\"trace_expected\":\"0x%08X\",\"trace_actual\":\"0x%08X\"}",
              i ? "," : "", static_cast<ull>(r.seq), r.addr, r.kind, r.index, r.reg, r.reg_native,
              r.reg_interp, r.hi, r.lo, static_cast<long long>(r.ram_off), r.ram_native, r.ram_interp,
              static_cast<ull>(r.cycle_native), static_cast<ull>(r.cycle_interp), r.trace_ops, r.replay_ops,
              r.trace_kind, r.trace_pc, r.trace_addr, r.trace_expected, r.trace_actual);
    }
    o.put("]}");
    return o.len;
}

// Lists only the general registers whose native and interpreted values differ. HI and LO, kept in
// slots 32 and 33, are written whether they differ or not, and even when nothing was captured.
int overlay_loader_dump_shadow_detail(char *buf, int size) {
    JsonOut o{buf, size};
    o.put("{\"captured\":%d,\"addr\":\"0x%08X\",\"regs\":[", s_detail_captured, s_detail_addr);
    bool first = true;
    // Without a captured detail the loop doesn't run and regs stays an empty array.
    for (int r = 0; r < 32 && s_detail_captured; ++r) {
        if (s_detail.native[r] == s_detail.interp[r]) continue;
        o.put("%s{\"r\":%d,\"name\":\"%s\",\"native\":\"0x%08X\",\"interp\":\"0x%08X\"}", first ? "" : ",", r,
              kRegNames[r], s_detail.native[r], s_detail.interp[r]);
        first = false;
    }
    o.put("],\"hi\":{\"native\":\"0x%08X\",\"interp\":\"0x%08X\"},\"lo\":{\"native\":\"0x%08X\",\"interp\":"
          "\"0x%"
          "08X\"}}",
          s_detail.native[32], s_detail.interp[32], s_detail.native[33], s_detail.interp[33]);
    return o.len;
}

} // extern "C"
