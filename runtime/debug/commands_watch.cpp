// The debug commands of the memory watches and trace rings: the watchpoint slots, the write- and
// read-trace range tables, the write rings, call focus and MMIO traces (which nothing records
// into, so they answer empty with their capacities), the cycle watch, the dirty break and the
// capture freeze. Replies are sized from what they hold, never from the request's counts.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "debug_internal.h"
#include "debug_rings.h"
#include "debug_text.h"
#include "debug_watch.h"

namespace {

using ull = unsigned long long;

// A required range of two hex members; false once the request is answered.
bool range_members(int id, const char *line, u32 *lo, u32 *hi) {
    // The helper sends the error itself, so a caller must return without a second reply when it
    // gets false. The order of lo and hi is not checked here; handle_dirty_break_range does that
    // on its own.
    if (!debug_get_hex(line, "lo", lo)) {
        debug_server_send_error(id, "missing lo");
        return false;
    }
    if (!debug_get_hex(line, "hi", hi)) {
        debug_server_send_error(id, "missing hi");
        return false;
    }
    return true;
}

// The separate declaration exists to carry the format attribute, which GCC does not accept in this
// position on a definition. With it the compiler checks the arguments against the format string.
std::string str_fmt(const char *format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;
std::string str_fmt(const char *format, ...) {
    va_list args;
    va_start(args, format);
    std::string s = debug_vformat(format, args);
    va_end(args);
    return s;
}

// The fallback is stored first and stands when debug_get_hex finds no value, so an optional member
// needs no error path.
u32 hex_or(const char *line, const char *name, u32 fallback) {
    u32 v = fallback;
    debug_get_hex(line, name, &v);
    return v;
}

void ring_zero(DebugRingId ring) {
    const DebugRing &r = s_debug_rings[ring];
    // A ring without memory is skipped, since memset on a null pointer is undefined. The cast
    // comes before the multiplication so that the byte count is computed in size_t: 1048576
    // records of 4096 bytes would wrap to 0 in 32 bits.
    if (r.base) std::memset(r.base, 0, static_cast<size_t>(r.capacity) * r.record_bytes);
}

// An empty ring's listing: the filters are read as the dump reads them and change nothing.
void empty_dump(int id, DebugRingId ring, const char *missing, const char *members) {
    // A ring that was not allocated gets an error, so a client can tell it from one that exists
    // and is empty.
    if (!s_debug_rings[ring].base) return debug_server_send_error(id, missing);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,%s}", id, members);
}

// The text in more is placed right after a value, so it must be empty or begin with a comma.
// Unlike empty_dump this does not look at the ring's base and answers for an unallocated ring too.
void ring_stats(int id, DebugRingId ring, const char *more) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"capacity\":%llu,\"oldest_seq\":0,"
                          "\"newest_seq\":0%s}",
                          id, static_cast<ull>(s_debug_rings[ring].capacity), more);
}

// Begins with a comma because it is added after other members. The error text is escaped since it
// goes inside a JSON string.
std::string env_members() {
    return str_fmt(",\"env_ranges\":%d,\"env_error\":\"%s\"", s_wtrace_env_ranges,
                   debug_escaped(s_wtrace_env_error).c_str());
}

} // namespace

extern "C" {

// [SECTION] Watchpoints ------------------------------------------------------------------------

void handle_watch(int id, const char *line) {
    u32 addr = 0;
    if (!debug_get_hex(line, "addr", &addr)) return debug_server_send_error(id, "missing addr");
    int slot = 0;
    // The first inactive slot is taken, so a slot freed by handle_unwatch is used again. The
    // search does not compare addresses: watching the same one twice fills two slots.
    while (slot < DEBUG_WATCHPOINTS && s_watchpoints[slot].active)
        ++slot;
    if (slot == DEBUG_WATCHPOINTS) return debug_server_send_error(id, "all watchpoint slots full (max 8)");
    int via_load = 0;
    // When the gate refuses the read it has already answered, so this returns without a reply. The
    // slot is filled after the gate, so a refused request leaves the table unchanged.
    if (!debug_guest_read_gate(id, line, addr, 1, &via_load)) return;
    // The byte now at the address is stored with the watch, read by the route the gate chose in
    // via_load. The address is kept as sent, without the mask that the trace ranges get.
    s_watchpoints[slot] = {addr, debug_guest_byte(addr, via_load), 1};
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"slot\":%d,\"addr\":\"0x%08X\"}", id, slot, addr);
}

void handle_unwatch(int id, const char *line) {
    u32 addr = 0;
    if (!debug_get_hex(line, "addr", &addr)) return debug_server_send_error(id, "missing addr");
    // The loop takes a reference because it changes the slot itself. The address must have the
    // form used in handle_watch: a watch on 0x80010000 is not found as 0x00010000. One call frees
    // one slot, so an address watched twice needs two calls.
    for (DebugWatchpoint &w : s_watchpoints)
        if (w.active && w.addr == addr) {
            w.active = 0;
            return send_ok(id);
        }
    debug_server_send_error(id, "watchpoint not found");
}

// [SECTION] Write-trace ranges -----------------------------------------------------------------

void handle_wtrace_add(int id, const char *line) {
    u32 lo = 0, hi = 0;
    if (!range_members(id, line, &lo, &hi)) return;
    if (s_wtrace_range_count >= DEBUG_WTRACE_RANGES)
        return debug_server_send_error(id, "write-trace range table full (max 64)");
    const int slot = s_wtrace_range_count++;
    // The mask drops the top three address bits, so 0x80010000 and 0xA0010000 are both stored as
    // 0x00010000, the physical address behind those segments. The reply shows the masked values,
    // which may differ from the ones sent.
    s_wtrace_ranges[slot] = {lo & 0x1FFFFFFFu, hi & 0x1FFFFFFFu};
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"slot\":%d,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", id, slot,
                          s_wtrace_ranges[slot].lo, s_wtrace_ranges[slot].hi);
}

void handle_wtrace_del(int id, const char *line) {
    const int slot = json_get_int(line, "slot", -1);
    if (slot < 0 || slot >= s_wtrace_range_count) return debug_server_send_error(id, "invalid slot");
    // The later entries move down to keep the table free of gaps, so their slot numbers change.
    // With five ranges, deleting slot 1 moves 5 - 1 - 1 = 3 entries, and the old slot 4 becomes 3.
    // A client that deletes several should go from the highest slot down. For the last slot the
    // length is 0.
    std::memmove(&s_wtrace_ranges[slot], &s_wtrace_ranges[slot + 1],
                 sizeof(DebugAddrRange) * static_cast<size_t>(s_wtrace_range_count - slot - 1));
    --s_wtrace_range_count;
    send_ok(id);
}

void handle_wtrace_disarm_all(int id, const char *) {
    // Dropping the count is enough, because entries at or past it are not listed and are
    // overwritten by the next add.
    s_wtrace_range_count = 0;
    send_ok(id);
}

// Replaces the whole table with one range, unlike handle_wtrace_add, which appends.
void handle_wtrace_range(int id, const char *line) {
    u32 lo = 0, hi = 0;
    if (!range_members(id, line, &lo, &hi)) return;
    s_wtrace_ranges[0] = {lo & 0x1FFFFFFFu, hi & 0x1FFFFFFFu};
    // Equal ends mean no range, which makes this a way to disarm. The test uses the masked values,
    // so lo 0x80010000 with hi 0xA0010000 also empties the table.
    s_wtrace_range_count = s_wtrace_ranges[0].lo != s_wtrace_ranges[0].hi ? 1 : 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", id,
                          s_wtrace_ranges[0].lo, s_wtrace_ranges[0].hi);
}

void handle_wtrace_ranges(int id, const char *) {
    // The reply is collected in one text and sent once. handle_rtrace_ranges sends its similar
    // list in pieces, so a client cannot read both in the same way.
    DebugText t;
    t.f("{\"id\":%d,\"ok\":true,\"count\":%d,\"ranges\":[", id, s_wtrace_range_count);
    for (int i = 0; i < s_wtrace_range_count; ++i)
        t.f("%s{\"slot\":%d,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", i ? "," : "", i, s_wtrace_ranges[i].lo,
            s_wtrace_ranges[i].hi);
    t.s += "]}";
    t.send(false);
}

// [SECTION] Write rings and call focus ---------------------------------------------------------

void handle_wtrace_dump(int id, const char *line) {
    // The two limits are echoed so that a client sees how they were read. Left out, they span the
    // full 32-bit range.
    const u32 pc_lo = hex_or(line, "pc_lo", 0), pc_hi = hex_or(line, "pc_hi", 0xFFFFFFFFu);
    if (!s_debug_rings[kRingWtrace].base) return debug_server_send_error(id, "trace not initialized");
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"available\":0,\"pc_lo\":\"0x%08X\","
                          "\"pc_hi\":\"0x%08X\",\"entries\":[],\"emitted\":0}",
                          id, pc_lo, pc_hi);
}

void handle_wtrace_stats(int id, const char *) {
    // The temporary string lives until the end of the full expression, so its c_str() stays valid
    // during the call. Keeping that pointer in a variable for a later statement would leave it
    // dangling.
    ring_stats(id, kRingWtrace, str_fmt(",\"ranges\":%d", s_wtrace_range_count).c_str());
}

void handle_wtrace_clear(int id, const char *) {
    // The ring's records are zeroed but the ranges stay armed; handle_wtrace_disarm_all is the
    // command for those.
    ring_zero(kRingWtrace);
    send_ok(id);
}

void handle_wtrace_boot_dump(int id, const char *) {
    empty_dump(id, kRingWtraceBoot, "boot trace not initialized",
               "\"total\":0,\"stored\":0,\"entries\":[],\"emitted\":0");
}

void handle_wtrace_boot_summary(int id, const char *) {
    empty_dump(id, kRingWtraceBoot, "boot trace not initialized",
               "\"total\":0,\"stored\":0,\"distinct\":0,\"overflow\":false,\"entries\":[]");
}

void handle_wtrace_boot_stats(int id, const char *) {
    // The reply is written out here because it has stored and full, which ring_stats does not
    // produce. It also reports the boot ranges and the environment members.
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"total\":0,\"stored\":0,\"capacity\":%llu,\"newest_seq\":0,"
        "\"ranges\":%d,\"full\":false%s}",
        id, static_cast<ull>(s_debug_rings[kRingWtraceBoot].capacity), s_wtrace_boot_range_count,
        env_members().c_str());
}

void handle_wtrace_boot_clear(int id, const char *) {
    ring_zero(kRingWtraceBoot);
    send_ok(id);
}

void handle_wtrace_all_dump(int id, const char *) {
    empty_dump(id, kRingWtraceAll, "wtrace_all not initialized",
               "\"total\":0,\"available\":0,\"entries\":[],\"emitted\":0");
}

void handle_wtrace_all_stats(int id, const char *) { ring_stats(id, kRingWtraceAll, ""); }

void handle_wtrace_all_reset(int id, const char *) {
    ring_zero(kRingWtraceAll);
    send_ok(id);
}

void handle_wtrace_trans_dump(int id, const char *) {
    empty_dump(id, kRingWtraceTrans, "wtrace_trans not initialized",
               "\"total\":0,\"available\":0,\"entries\":[],\"emitted\":0");
}

void handle_wtrace_trans_stats(int id, const char *) {
    // The two strings are joined before c_str() is taken. The result is one temporary that lasts
    // through the call, and both parts bring their own leading comma.
    ring_stats(id, kRingWtraceTrans,
               (str_fmt(",\"ranges\":%d", s_wtrace_trans_range_count) + env_members()).c_str());
}

void handle_wtrace_trans_reset(int id, const char *) {
    ring_zero(kRingWtraceTrans);
    send_ok(id);
}

void handle_call_focus_dump(int id, const char *) {
    // This listing has oldest, seq_lo and seq_hi in addition to the usual members, so it has its
    // own text.
    empty_dump(
        id, kRingCallFocus, "call_focus not initialized",
        "\"total\":0,\"available\":0,\"oldest\":0,\"seq_lo\":0,\"seq_hi\":0,\"entries\":[],\"emitted\":0");
}

void handle_call_focus_stats(int id, const char *) { ring_stats(id, kRingCallFocus, ""); }

void handle_call_focus_reset(int id, const char *) {
    ring_zero(kRingCallFocus);
    send_ok(id);
}

// [SECTION] MMIO traces ------------------------------------------------------------------------

void handle_mmio_dump(int id, const char *) {
    empty_dump(id, kRingMmio, "mmio trace not initialized",
               "\"total\":0,\"available\":0,\"entries\":[],\"emitted\":0");
}

void handle_mmio_clear(int id, const char *) {
    ring_zero(kRingMmio);
    send_ok(id);
}

void handle_rtrace_arm(int id, const char *line) {
    u32 lo = 0, hi = 0;
    if (!range_members(id, line, &lo, &hi)) return;
    // The limit is tested before the count goes up, so slot stays below DEBUG_RTRACE_RANGES.
    // handle_rtrace_clear zeroes the ring and does not free these slots.
    if (s_mmio_rtrace_range_count >= DEBUG_RTRACE_RANGES)
        return debug_server_send_error(id, "max ranges reached");
    const int slot = s_mmio_rtrace_range_count++;
    s_mmio_rtrace_ranges[slot] = {lo & 0x1FFFFFFFu, hi & 0x1FFFFFFFu};
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"slot\":%d,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", id, slot,
                          s_mmio_rtrace_ranges[slot].lo, s_mmio_rtrace_ranges[slot].hi);
}

// The head, each range and each separating comma go out as lines of their own.
void handle_rtrace_ranges(int id, const char *) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"count\":%d,\"ranges\":[", id, s_mmio_rtrace_range_count);
    for (int i = 0; i < s_mmio_rtrace_range_count; ++i) {
        if (i) debug_server_send_line(",");
        debug_server_send_fmt("{\"slot\":%d,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", i,
                              s_mmio_rtrace_ranges[i].lo, s_mmio_rtrace_ranges[i].hi);
    }
    debug_server_send_line("]}");
}

void handle_rtrace_stats(int id, const char *) {
    // The capacity comes from the read ring, kRingMmioRead, which is separate from the kRingMmio
    // ring behind handle_mmio_dump. Clearing one leaves the other alone.
    ring_stats(id, kRingMmioRead, str_fmt(",\"ranges\":%d", s_mmio_rtrace_range_count).c_str());
}

void handle_rtrace_dump(int id, const char *) {
    empty_dump(id, kRingMmioRead, "rtrace not initialized",
               "\"total\":0,\"available\":0,\"entries\":[],\"emitted\":0");
}

void handle_rtrace_clear(int id, const char *) {
    ring_zero(kRingMmioRead);
    send_ok(id);
}

// [SECTION] Cycle watch ------------------------------------------------------------------------

void handle_cyc_watch(int id, const char *line) {
    u32 pc = 0;
    if (!debug_get_hex(line, "pc", &pc)) return debug_server_send_error(id, "cyc_watch requires pc");
    // An absent end becomes 0. The reply's region flag is 1 when the stored physical end is
    // nonzero.
    const u32 end = hex_or(line, "end", 0);
    // The clamp keeps the hit limit between 1 and the size of the hit ring: a request for 0 arms
    // one hit, and a very large one is cut to the ring size.
    const int n = debug_clamp(json_get_int(line, "n", 16), 1, DEBUG_CYC_WATCH_RING);
    cyc_watch_arm(pc, end, static_cast<u32>(n));
    // The values are read back from the watch state after arming, so the reply shows the addresses
    // and the limit in force and not the request.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"anchor\":\"0x%08X\",\"anchor_phys\":\"0x%08X\",\"end\":"
                          "\"0x%08X\",\"end_phys\":\"0x%08X\",\"region\":%d,\"max_hits\":%u}",
                          id, s_cyc_watch_anchor_raw, s_cyc_watch_anchor_phys, s_cyc_watch_end_raw,
                          s_cyc_watch_end_phys, s_cyc_watch_end_phys != 0, s_cyc_watch_max_hits);
}

// The head, each hit (a comma before all but the first) and the closing as lines of their own.
void handle_cyc_watch_dump(int id, const char *) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"anchor\":\"0x%08X\",\"anchor_phys\":\"0x%08X\",\"end\":"
                          "\"0x%08X\",\"end_phys\":\"0x%08X\",\"region\":%d,\"armed\":%d,\"max_hits\":%u,"
                          "\"hits\":%u,\"entries\":[",
                          id, s_cyc_watch_anchor_raw, s_cyc_watch_anchor_phys, s_cyc_watch_end_raw,
                          s_cyc_watch_end_phys, s_cyc_watch_end_phys != 0, s_cyc_watch_armed ? 1 : 0,
                          s_cyc_watch_max_hits, s_cyc_watch_hits);
    // The second condition keeps the index inside the ring even if the hit count is higher than
    // its size.
    for (u32 i = 0; i < s_cyc_watch_hits && i < DEBUG_CYC_WATCH_RING; ++i) {
        const CycWatchHit &h = s_cyc_watch_ring[i];
        debug_server_send_fmt("%s{\"hit_index\":%u,\"pc\":\"0x%08X\",\"cycles\":%llu}", i ? "," : "",
                              h.hit_index, h.pc, static_cast<ull>(h.cycles));
    }
    debug_server_send_line("]}");
}

void handle_cyc_watch_clear(int id, const char *) {
    // The watch is disarmed first, then its hits, addresses and region state are cleared.
    // s_cyc_watch_max_hits keeps its value until the next arming.
    s_cyc_watch_armed = 0;
    s_cyc_watch_hits = 0;
    s_cyc_watch_anchor_raw = s_cyc_watch_anchor_phys = 0;
    s_cyc_watch_end_raw = s_cyc_watch_end_phys = 0;
    s_cyc_watch_in_region = 0;
    s_cyc_watch_region_start = 0;
    std::memset(s_cyc_watch_ring, 0, sizeof s_cyc_watch_ring);
    send_ok(id);
}

// [SECTION] Dirty break and capture freeze -----------------------------------------------------

void handle_dirty_break_range(int id, const char *line) {
    u32 lo = 0, hi = 0;
    if (!range_members(id, line, &lo, &hi)) return;
    // An empty or reversed range is refused before any state is touched, so an earlier break stays
    // active. The addresses are compared and stored as sent, without the segment mask of the trace
    // ranges.
    if (lo >= hi) return debug_server_send_error(id, "invalid range");
    s_dirty_break_lo = lo;
    s_dirty_break_hi = hi;
    // The captured registers are zeroed before the break goes active, so handle_dirty_break_state
    // cannot show values from an earlier range as if they belonged to this one. s_dirty_break_hits
    // is not reset and goes on counting across ranges.
    s_dirty_break_target = s_dirty_break_ra = s_dirty_break_a0 = s_dirty_break_a1 = 0;
    s_dirty_break_a2 = s_dirty_break_a3 = s_dirty_break_sp = s_dirty_break_frame = 0;
    s_dirty_break_active = 1;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"active\":true,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", id,
                          lo, hi);
}

void handle_dirty_break_clear(int id, const char *) {
    // Just the flag is dropped. The range and the last captured registers stay readable through
    // handle_dirty_break_state.
    s_dirty_break_active = 0;
    send_ok(id);
}

void handle_dirty_break_state(int id, const char *) {
    // paused is a constant in the format string and does not reflect any state.
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"active\":%s,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\",\"hits\":%llu,"
        "\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":"
        "\"0x%08X\",\"a3\":\"0x%08X\",\"sp\":\"0x%08X\",\"frame\":%u,\"paused\":false}",
        id, s_dirty_break_active ? "true" : "false", s_dirty_break_lo, s_dirty_break_hi,
        static_cast<ull>(s_dirty_break_hits), s_dirty_break_target, s_dirty_break_ra, s_dirty_break_a0,
        s_dirty_break_a1, s_dirty_break_a2, s_dirty_break_a3, s_dirty_break_sp, s_dirty_break_frame);
}

void handle_capture_freeze(int id, const char *line) {
    const int frame = json_get_int(line, "frame", -1);
    // A missing or negative frame leaves the setting alone, so the command then works as a query.
    // Sending 0 turns the freeze off, as the test below shows.
    if (frame >= 0) g_capture_freeze_frame = static_cast<u32>(frame);
    const u32 cur = static_cast<u32>(s_frame_count);
    // Subtracting 1 in unsigned arithmetic covers the off state without a second test. A freeze
    // frame of 0 wraps to 0xFFFFFFFF, which is not below any cur, so frozen is 0. With 100, frozen
    // is 0 at frame 99 (99 < 99 fails) and 1 from frame 100 on.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"freeze_frame\":%u,\"cur_frame\":%u,\"frozen\":%d}", id,
                          g_capture_freeze_frame, cur, g_capture_freeze_frame - 1u < cur ? 1 : 0);
}

} // extern "C"
