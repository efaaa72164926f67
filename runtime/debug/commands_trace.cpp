// The debug commands of the dispatch, function and parity traces: the function trace's arming
// and listing, the dispatch recorders' counts and segment misses, the parity and device traces,
// the event ring, the crossing probe, and the forms kept for recorders this build does not keep
// (the probe trace, the dispatch ring, the function entry and exit rings).
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/cross_probe.h"
#include "core/dispatch.h"
#include "debug_files.h"
#include "debug_internal.h"
#include "debug_recorders.h"
#include "debug_rings.h"
#include "debug_text.h"
#include "mods.h"
#include "platform.h"

namespace {

using ull = unsigned long long;

// A hex text member (0x skipped, a leading '-' negating as strtoul does, so -1 is 0xFFFFFFFF):
// fallback when absent; *present tells whether it was given.
u32 hex_member(const char *line, const char *name, u32 fallback, bool *present = nullptr) {
    // The number is read as hex with or without a prefix: "100" is 256. For "-0x10" the sign is
    // noted and skipped, then the 0x, and 0x10 is subtracted from 0 to give 0xFFFFFFF0. Text
    // without any hex digit gives 0 and still counts as present, so the fallback applies just to a
    // missing member.
    char text[32];
    const bool got = json_get_str(line, name, text, sizeof text) != nullptr;
    if (present) *present = got;
    if (!got) return fallback;
    const bool neg = text[0] == '-';
    const char *p = text + (neg ? 1 : 0);
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) p += 2;
    const u32 v = static_cast<u32>(std::strtoul(p, nullptr, 16));
    return neg ? 0u - v : v;
}

// Writes a JSON array of exactly six words, so w has to point at six or more. The parity dump uses
// it for w, wwpc and wwt.
void words_hex(DebugText &t, const u32 *w) {
    t.f("[\"0x%08X\",\"0x%08X\",\"0x%08X\",\"0x%08X\",\"0x%08X\",\"0x%08X\"]", w[0], w[1], w[2], w[3], w[4],
        w[5]);
}

// Decides which neighbours the parity dump may fold together. Sequence, frame, cycle, pc, ra, sp
// and the other fields are left out of the test, so records that count as the same here can still
// differ in those.
bool same_values(const ParityTraceRecord &a, const ParityTraceRecord &b) {
    return a.kind == b.kind && a.epc == b.epc && a.state == b.state && std::memcmp(a.w, b.w, sizeof a.w) == 0;
}

// The function entry and exit rings exist once the server's start-up allocated them; nothing in
// this build writes them.
u32 s_fn_filter_lo, s_fn_filter_hi = 0xFFFFFFFFu;
// Set to 1 by handle_fn_filter, to 0 by handle_fn_disable and to the caller's value by
// fn_trace_filter_set; handle_fn_stats reports it.
int s_fn_filter_active;

// Serves both rings with a fixed, empty listing that keeps the fields a client expects. The range
// members are accepted and dropped, except seq_lo, which is echoed.
void fn_dump(int id, const char *line, DebugRingId ring) {
    const u64 seq_lo = debug_number_member(line, "seq_lo", 0);
    (void)debug_number_member(line, "seq_hi", 0);
    (void)hex_member(line, "addr_lo", 0);
    (void)hex_member(line, "addr_hi", 0xFFFFFFFFu);
    (void)debug_clamp(json_get_int(line, "count", 256), 1, 2048);
    // A null base means the rings were not allocated, and the client gets an error for it, which
    // sets that state apart from a ring that exists but holds nothing.
    if (!s_debug_rings[ring].base) return debug_server_send_error(id, "not initialized");
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"oldest\":0,\"seq_lo\":%llu,\"seq_hi\":0,"
                          "\"entries\":[],\"emitted\":0}",
                          id, static_cast<ull>(seq_lo));
}

} // namespace

extern "C" {

// [SECTION] Parity and device traces -------------------------------------------------------

void handle_parity_dump(int id, const char *line) {
    const int count = debug_clamp(json_get_int(line, "count", static_cast<int>(PSX_PARITY_RING)), 1,
                                  static_cast<int>(PSX_PARITY_RING));
    const bool runs = json_get_int(line, "transitions", 0) != 0;
    // The buffer is sized to the smaller of what was recorded and what was asked for: with 10
    // records and a count of 500 it holds 10. An untouched trace gives an empty vector, and the
    // copy below is then skipped.
    std::vector<ParityTraceRecord> recs(parity_trace_total() < static_cast<u64>(count)
                                            ? static_cast<size_t>(parity_trace_total())
                                            : static_cast<size_t>(count));
    const unsigned n = recs.empty() ? 0 : parity_trace_get(recs.data(), static_cast<unsigned>(recs.size()));
    DebugText t;
    t.f("{\"id\":%d,\"ok\":true,\"total\":%llu,\"armed\":%d,\"frozen\":%d,\"count\":%u,\"entries\":[", id,
        static_cast<ull>(parity_trace_total()), parity_trace_is_armed(), parity_trace_is_frozen(), n);
    unsigned emitted = 0, reps = 1;
    // The size is checked before each record, not during one, so the record that crosses the limit
    // is still written whole and the array is closed properly. "emitted" at the end tells how many
    // entries made it, against "count" for how many were fetched.
    for (unsigned i = 0; i < n && t.s.size() <= 12580864u; ++i) {
        const ParityTraceRecord &r = recs[i];
        // With "transitions" set, a run of equal kind 0 records collapses into its last one. For
        // three equal records followed by a different one, the first two just raise reps to 3, and
        // the third is written with reps 3 and its own seq and cycle. Other kinds are not folded,
        // and the newest record has no successor to match, so it is written too.
        if (runs && i + 1 < n && r.kind == 0 && same_values(r, recs[i + 1])) {
            ++reps;
            continue;
        }
        // The comma depends on emitted rather than i, since folded records advance i without
        // writing anything.
        if (emitted) t.s += ',';
        t.f("{\"seq\":%llu,\"frame\":%u,\"cycle\":%llu,\"reps\":%u,\"kind\":\"%s\",\"cur_tcb\":\"0x%08X\","
            "\"pc\":"
            "\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\",\"epc\":\"0x%08X\",\"state\":\"0x%08X\","
            "\"target\":"
            "\"0x%08X\",\"w\":",
            static_cast<ull>(r.seq), r.frame, static_cast<ull>(r.cycle), reps, parity_kind_str(r.kind),
            r.cur_tcb, r.pc, r.ra, r.sp, r.epc, r.state, r.target);
        words_hex(t, r.w);
        t.s += ",\"wwpc\":";
        words_hex(t, r.wwpc);
        t.f(",\"wwcy\":[%llu,%llu,%llu,%llu,%llu,%llu]", static_cast<ull>(r.wwcy[0]),
            static_cast<ull>(r.wwcy[1]), static_cast<ull>(r.wwcy[2]), static_cast<ull>(r.wwcy[3]),
            static_cast<ull>(r.wwcy[4]), static_cast<ull>(r.wwcy[5]));
        t.f(",\"wwf\":[%u,%u,%u,%u,%u,%u],\"wwt\":", r.wwf[0], r.wwf[1], r.wwf[2], r.wwf[3], r.wwf[4],
            r.wwf[5]);
        words_hex(t, r.wwt);
        t.s += '}';
        ++emitted;
        // The next run starts counting again from 1, the record itself; without this, its reps
        // would include the run just written.
        reps = 1;
    }
    t.f("],\"emitted\":%u}", emitted);
    t.send(true);
}

void handle_parity_ctl(int id, const char *line) {
    // The reset comes before arm, so when a request carries both, arm has the last word on the
    // armed state.
    if (json_get_int(line, "reset", 0) != 0) parity_trace_reset();
    // Only 0 and 1 change anything. An absent arm reads as -1 and leaves the state alone, so a
    // request with no members serves as a status query.
    const int arm = json_get_int(line, "arm", -1);
    if (arm == 0 || arm == 1) parity_trace_arm(arm);
    DebugText t;
    t.f("{\"id\":%d,\"ok\":true,\"armed\":%d,\"frozen\":%d,\"total\":%llu}", id, parity_trace_is_armed(),
        parity_trace_is_frozen(), static_cast<ull>(parity_trace_total()));
    t.send(true);
}

void handle_devtrace_dump(int id, const char *line) {
    const int count = debug_clamp(json_get_int(line, "count", 65536), 1, static_cast<int>(PSX_DEVICE_RING));
    // The cycle window includes cyc_lo and excludes cyc_hi: 100 to 200 keeps cycles 100 to 199.
    // Left out, the bounds span the whole range up to the largest u64.
    const u64 lo = debug_number_member(line, "cyc_lo", 0), hi = debug_number_member(line, "cyc_hi", ~0ull);
    const int src = json_get_int(line, "src", -1);
    const u64 total = device_trace_total();
    std::vector<DeviceTraceRecord> recs(total < static_cast<u64>(count) ? static_cast<size_t>(total)
                                                                        : static_cast<size_t>(count));
    const unsigned n = recs.empty() ? 0 : device_trace_get(recs.data(), static_cast<unsigned>(recs.size()));
    DebugText t;
    t.f("{\"id\":%d,\"ok\":true,\"total\":%llu,\"armed\":%d,\"count\":%u,\"events\":[", id,
        static_cast<ull>(total), device_trace_is_armed(), n);
    unsigned emitted = 0;
    for (unsigned i = 0; i < n && t.s.size() < 12582657u; ++i) {
        const DeviceTraceRecord &r = recs[i];
        // The filters run after the fetch, so "count" limits how many records are examined, not
        // how many match. A request for one source can emit fewer than count, or none, even though
        // other records of that source exist in the trace. A negative src accepts every source.
        if (r.cycle < lo || r.cycle >= hi || (src >= 0 && r.srcn != static_cast<u32>(src))) continue;
        t.f("%s{\"seq\":%llu,\"cycle\":%llu,\"frame\":%u,\"srcn\":%u,\"src\":\"%s\",\"detail\":%u}",
            emitted ? "," : "", static_cast<ull>(r.seq), static_cast<ull>(r.cycle), r.frame, r.srcn,
            device_source_str(r.srcn), r.detail);
        ++emitted;
    }
    t.f("],\"emitted\":%u}", emitted);
    t.send(true);
}

void handle_devtrace_ctl(int id, const char *line) {
    // Same order and same rules as handle_parity_ctl: reset first, then arm if it is 0 or 1, then
    // report the resulting state.
    if (json_get_int(line, "reset", 0) != 0) device_trace_reset();
    const int arm = json_get_int(line, "arm", -1);
    if (arm == 0 || arm == 1) device_trace_arm(arm);
    DebugText t;
    t.f("{\"id\":%d,\"ok\":true,\"armed\":%d,\"total\":%llu}", id, device_trace_is_armed(),
        static_cast<ull>(device_trace_total()));
    t.send(true);
}

// [SECTION] Event ring ---------------------------------------------------------------------

// The file goes under the folder "debug" of the writable-state directory, never elsewhere, and
// is replaced durably, so a failed write leaves the old file.
void handle_event_ring_dump(int id, const char *line) {
    char path[256];
    if (!json_get_str(line, "path", path, sizeof path)) std::snprintf(path, sizeof path, "event_ring.json");
    // total is read once and used for every index below. The entries run from total - n to total -
    // 1, oldest first: with 10 events and a larger ring that is 0 to 9, and once the ring has
    // overflowed by 5 it starts at 5.
    const u64 total = event_ring_total();
    const u64 n = total < PSX_EVENT_RING ? total : PSX_EVENT_RING;
    std::string text = "[";
    char rec[512];
    for (u64 i = 0; i < n; ++i) {
        EventRingRecord r;
        event_ring_get(&r, total - n + i);
        if (i) text += ",\n";
        // The length returned by event_ring_format decides how much of rec is appended, so
        // leftovers of a longer earlier record stay out of the text.
        text.append(rec, static_cast<size_t>(event_ring_format(&r, rec, sizeof rec)));
    }
    text += "]\n";
    // Success leaves the switch and reaches the reply below; every failure returns with its own
    // error, so a client can tell a refused path from a failed open or write.
    switch (debug_file_write(path, text)) {
    case DebugFileResult::written:
        break;
    case DebugFileResult::refused:
        return debug_server_send_error(id, "path must stay inside the debug folder");
    case DebugFileResult::open_failed:
        return debug_server_send_error(id, "event_ring file open failed");
    case DebugFileResult::write_failed:
        return debug_server_send_error(id, "event_ring file write failed");
    }
    DebugText t;
    // The path came from the request, so it is escaped before being echoed inside a JSON string.
    t.f("{\"id\":%d,\"ok\":true,\"file\":\"%s\",\"entries\":%d}", id, debug_escaped(path).c_str(),
        static_cast<int>(n));
    t.send(true);
}

void handle_event_ring_tail(int id, const char *line) {
    const int n = debug_clamp(json_get_int(line, "n", 64), 1, 4000);
    // Allows 256 bytes an event plus 512 for the rest: the default of 64 events gets 16896 bytes.
    // Raising the clamp above raises this allocation with it.
    std::vector<char> buf(static_cast<size_t>(n) * 256 + 512);
    const int len = event_ring_dump_json(buf.data(), static_cast<int>(buf.size()), n);
    DebugText t;
    t.f("{\"id\":%d,\"ok\":true,\"ring\":", id);
    t.s.append(buf.data(), static_cast<size_t>(len));
    t.s += '}';
    t.send(false);
}

void handle_event_ring_clear(int id, const char *) {
    event_ring_clear();
    DebugText t;
    t.f("{\"id\":%d,\"ok\":true,\"cleared\":true}", id);
    t.send(true);
}

// [SECTION] Crossing probe and overrides ---------------------------------------------------

void handle_xprobe(int id, const char *) {
    std::vector<char> buf(56000);
    const int len = dirty_ram_xprobe_json(buf.data(), static_cast<int>(buf.size()));
    DebugText t;
    t.f("{\"id\":%d,\"ok\":true,\"xprobe\":", id);
    // The test on len keeps a negative result from turning into an enormous size_t in the append.
    t.s.append(buf.data(), len > 0 ? static_cast<size_t>(len) : 0);
    t.s += '}';
    t.send(false);
}

void handle_xprobe_arm(int id, const char *line) {
    // Absent members are passed on as 0, not as "keep the current value", so each call sets all
    // three. The reply echoes the request's values rather than reading them back from the probe.
    const int trip = json_get_int(line, "frame_trip", 0), stk = json_get_int(line, "stk_kb", 0),
              warmup = json_get_int(line, "warmup", 0);
    dirty_ram_xprobe_arm(trip, stk, warmup);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame_trip\":%d,\"stk_kb\":%d,\"warmup\":%d}", id, trip,
                          stk, warmup);
}

void handle_xprobe_watch(int id, const char *line) {
    char targets[512];
    // targets is optional: without it the watch list stays as it is and the command just reports
    // it.
    if (json_get_str(line, "targets", targets, sizeof targets)) dirty_ram_xprobe_watch_set(targets);
    const int count = dirty_ram_xprobe_watch_count();
    DebugText t;
    t.f("{\"id\":%d,\"ok\":true,\"count\":%d,\"watching\":[", id, count);
    size_t list = 0;
    u32 addr;
    // An entry is 12 characters plus a comma after the first, so 57 entries make 740 and a 58th is
    // still added, reaching 753 and ending the loop. The list thus stops at 58 addresses, while
    // "count" gives the full number watched.
    for (int i = 0; dirty_ram_xprobe_watch_get(i, &addr) && list < 744; ++i) {
        const size_t before = t.s.size();
        t.f("%s\"0x%08X\"", i ? "," : "", addr);
        list += t.s.size() - before;
    }
    t.s += ']';
    if (count == 0)
        t.s += ",\"note\":\"no targets watched - the xprobe watched dump will be empty regardless of what "
               "the game "
               "calls; pass targets=0x... to watch\"";
    t.s += '}';
    t.send(false);
}

// The override table in its order; an entry that would bring the reply past the server's buffer is
// left out and the list closed there.
void handle_func_override(int id, const char *) {
    const int count = func_override_count();
    std::string out = "{\"id\":" + std::to_string(id) + ",\"ok\":true,\"count\":" + std::to_string(count) +
                      ",\"overrides\":[";
    for (int i = 0; i < count; ++i) {
        char name[64], row[512];
        u32 address = 0;
        u64 calls = 0, misses = 0;
        int guarded = 0, credit = 0;
        if (!func_override_get_ex(i, name, sizeof name, &address, &calls, &misses, &guarded, &credit)) break;
        char text[64 * 6 + 1];
        debug_json_escape(name, text, sizeof text);
        // A negative credit is written as the string "self", any other as a bare number, so a
        // client has to accept both types in this field.
        const std::string credit_text = credit < 0 ? "\"self\"" : std::to_string(credit);
        std::snprintf(row, sizeof row,
                      "%s{\"id\":\"%s\",\"addr\":\"0x%08X\",\"calls\":%llu,\"guard_misses\":%llu,\"guarded\":%d,"
                      "\"credit\":%s}",
                      i ? "," : "", text, address, static_cast<unsigned long long>(calls),
                      static_cast<unsigned long long>(misses), guarded, credit_text.c_str());
        // The 2 stands for the closing "]}", which must still fit after this row. The count in the
        // header was written earlier and covers the whole table, so it can be higher than the
        // number of rows listed.
        if (out.size() + std::strlen(row) + 2 >= 16128) break;
        out += row;
    }
    out += "]}";
    debug_server_send_bytes(out.data(), out.size());
}

// [SECTION] Function trace -----------------------------------------------------------------

void handle_fntrace_arm(int id, const char *line) {
    bool given = false;
    // given separates a missing target from a target of 0, since both return 0: the first is an
    // error, the second clears the armed list.
    const u32 target = hex_member(line, "target", 0, &given);
    if (!given) return debug_server_send_error(id, "missing target");
    if (target == 0) {
        fntrace_arm_clear();
        return send_ok(id);
    }
    fntrace_arm(target);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"target\":\"0x%08X\",\"armed\":%u}", id, target,
                          fntrace_arm_count());
}

void handle_fntrace_arm_clear(int id, const char *) {
    fntrace_arm_clear();
    send_ok(id);
}

void handle_fntrace_armed(int id, const char *) {
    DebugText t;
    t.f("{\"id\":%d,\"ok\":true,\"count\":%u,\"targets\":[", id, fntrace_arm_count());
    for (unsigned i = 0; i < fntrace_arm_count(); ++i)
        t.f("%s\"0x%08X\"", i ? "," : "", fntrace_arm_get(i));
    t.s += "]}";
    t.send(false);
}

void handle_fntrace_clear(int id, const char *) {
    fntrace_clear();
    send_ok(id);
}

void handle_fntrace_dump(int id, const char *line) {
    const u32 tlo = hex_member(line, "target_lo", 0), thi = hex_member(line, "target_hi", 0xFFFFFFFFu);
    bool has_lo = false, has_hi = false;
    const u64 seq_lo = debug_number_member(line, "seq_lo", 0, &has_lo),
              seq_hi = debug_number_member(line, "seq_hi", 0, &has_hi);
    const int count = debug_clamp(json_get_int(line, "count", 256), 1, static_cast<int>(FNTRACE_RING_SIZE));
    // g_fntrace_seq is the number the next record will get, so the stored ones end at total - 1
    // and the oldest still held is total - available.
    const u64 total = g_fntrace_seq, available = total < FNTRACE_RING_SIZE ? total : FNTRACE_RING_SIZE;
    const bool range = has_lo || has_hi;
    u64 start = 0, end = 0;
    if (range) {
        // end is exclusive, and a seq_hi of 0 or past total means "up to the newest". start is
        // raised to the oldest record still held, then lowered to end if it passes it, which gives
        // an empty listing instead of an underflow in end - start. With total 1000 and seq_lo 990
        // alone, records 990 to 999 are visited.
        end = seq_hi >= 1 && seq_hi <= total ? seq_hi : total;
        start = seq_lo > total - available ? seq_lo : total - available;
        if (start > end) start = end;
    }
    DebugText t;
    t.f("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"seq_lo\":%llu,\"seq_hi\":%llu,\"target_"
        "lo\":"
        "\"0x%08X\",\"target_hi\":\"0x%08X\",\"armed\":%u,\"entries\":[",
        id, static_cast<ull>(total), static_cast<ull>(available), static_cast<ull>(start),
        static_cast<ull>(end), tlo, thi, fntrace_arm_count());
    int emitted = 0;
    const u64 visits = range ? end - start : available;
    for (u64 k = 0; k < visits && emitted < count && t.s.size() <= 4194048u; ++k) {
        // A given range is walked oldest first, and without one the walk goes back from the
        // newest. Since the loop stops after count matches, a range keeps its earliest matches and
        // the plain form the latest.
        const u64 seq = range ? start + k : total - 1 - k;
        // The mask picks the slot for a sequence number and requires FNTRACE_RING_SIZE to be a
        // power of two.
        const PsxFntraceRecord &r = g_fntrace_ring[seq & (FNTRACE_RING_SIZE - 1)];
        if (r.target < tlo || r.target >= thi) continue;
        t.f("%s{\"seq\":%llu,\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\","
            "\"a2\":"
            "\"0x%08X\",\"a3\":\"0x%08X\",\"s3\":\"0x%08X\",\"sp\":\"0x%08X\",\"frame\":%u}",
            emitted ? "," : "", static_cast<ull>(seq), r.target, r.ra, r.a0, r.a1, r.a2, r.a3, r.s3, r.sp,
            r.frame);
        ++emitted;
    }
    t.f("],\"emitted\":%d}", emitted);
    t.send(true);
}

// [SECTION] Dispatch recorders -------------------------------------------------------------

void handle_dispatch_stats(int id, const char *) {
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"static_hits\":%llu,\"miss_total\":%llu,\"miss_unique\":%d,"
        "\"segment_miss_total\":%llu,\"segment_miss_unique\":%u}",
        id, static_cast<ull>(g_dispatch_static_hits), static_cast<ull>(s_unknown_seq), s_unknown_unique_count,
        static_cast<ull>(psx_segment_miss_total()), psx_segment_miss_unique());
}

void handle_segment_misses(int id, const char *line) {
    const int tail = json_get_int(line, "tail", 0);
    const u64 total = psx_segment_miss_total();
    DebugText t;
    t.f("{\"id\":%d,\"ok\":true,\"total\":%llu,\"unique\":%u,", id, static_cast<ull>(total),
        psx_segment_miss_unique());
    if (tail > 0) {
        u64 n = static_cast<u64>(tail);
        // n is cut to what was recorded and then to what the ring holds, so total - n cannot go
        // below zero: a tail of 50 with 12 misses lists records 0 to 11.
        if (n > total) n = total;
        if (n > PSX_SEGMENT_MISS_RING) n = PSX_SEGMENT_MISS_RING;
        t.f("\"tail\":%d,\"entries\":[", static_cast<int>(n));
        for (u64 i = 0; i < n && t.s.size() <= 524128u; ++i) {
            PsxSegmentMissRecord r;
            psx_segment_miss_get(&r, static_cast<u32>(total - n + i));
            t.f("%s{\"seq\":%llu,\"pc\":\"0x%08X\",\"home\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\","
                "\"frame\":"
                "%u,\"kind\":\"%s\"}",
                i ? "," : "", static_cast<ull>(r.seq), r.pc, r.home, r.ra, r.sp, r.frame,
                psx_segment_miss_kind_name(static_cast<int>(r.kind)));
        }
    } else {
        // The four arrays are parallel, one row per index, and their length must match the limit
        // passed to psx_segment_miss_summary. This form is chosen when tail is absent, 0 or
        // negative.
        u32 pcs[200], homes[200], kinds[200];
        u64 counts[200];
        const unsigned rows = psx_segment_miss_summary(pcs, homes, counts, kinds, 200);
        t.s += "\"summary\":[";
        for (unsigned i = 0; i < rows && t.s.size() <= 524176u; ++i)
            t.f("%s{\"pc\":\"0x%08X\",\"home\":\"0x%08X\",\"count\":%llu,\"kind\":\"%s\"}", i ? "," : "",
                pcs[i], homes[i], static_cast<ull>(counts[i]),
                psx_segment_miss_kind_name(static_cast<int>(kinds[i])));
    }
    // Both branches leave their array open, and this closes it along with the object.
    t.s += "]}";
    t.send(true);
}

void handle_dispatch_check(int id, const char *line) {
    const u32 addr = static_cast<u32>(debug_number_member(line, "addr", 0));
    DebugText t;
    // No ring is searched: the answer depends on the address alone, with found true for 0, which
    // is also what an absent addr reads as.
    t.f("{\"id\":%d,\"ok\":true,\"addr\":\"0x%08X\",\"found\":%s,\"total\":0}", id, addr,
        addr == 0 ? "true" : "false");
    t.send(true);
}

void handle_dispatch_tail(int id, const char *line) {
    (void)json_get_int(line, "count", 0);
    // One reply sent in two calls: this opens the array and the next call closes it. Nothing else
    // may be sent in between, and an early return here would leave the client with half an object.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"count\":0,\"addrs\":[", id);
    debug_server_send_line("]}");
}

void handle_probe_trace(int id, const char *line) {
    (void)json_get_int(line, "count", 0);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[", id);
    debug_server_send_line("]}");
}

void handle_probe_clear(int id, const char *) { send_ok(id); }

// [SECTION] Function entry and exit rings --------------------------------------------------

void fn_trace_filter_set(u32 lo, u32 hi, int active) {
    s_fn_filter_lo = lo;
    s_fn_filter_hi = hi;
    s_fn_filter_active = active;
}

void handle_fn_filter(int id, const char *line) {
    // Each bound falls back to its present value, so a request can move one and keep the other.
    // Even a request with neither turns the filter on again with the bounds it had.
    s_fn_filter_lo = hex_member(line, "lo", s_fn_filter_lo);
    s_fn_filter_hi = hex_member(line, "hi", s_fn_filter_hi);
    s_fn_filter_active = 1;
    DebugText t;
    t.f("{\"id\":%d,\"ok\":true,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\",\"active\":1}", id, s_fn_filter_lo,
        s_fn_filter_hi);
    t.send(true);
}

void handle_fn_disable(int id, const char *) {
    // The bounds are kept, which lets a later handle_fn_filter without members restore the same
    // range.
    s_fn_filter_active = 0;
    DebugText t;
    t.f("{\"id\":%d,\"ok\":true,\"active\":0}", id);
    t.send(true);
}

void handle_fn_clear(int id, const char *) {
    // A ring without storage is skipped, so clearing before start-up has allocated them still
    // answers ok. The size is records times bytes per record, which wipes the whole ring.
    for (DebugRingId r : {kRingFnEntry, kRingFnExit})
        if (s_debug_rings[r].base)
            std::memset(s_debug_rings[r].base, 0, s_debug_rings[r].capacity * s_debug_rings[r].record_bytes);
    send_ok(id);
}

void handle_fn_stats(int id, const char *) {
    DebugText t;
    // The totals are fixed zeros that keep the reply's shape; the capacities and the filter fields
    // are read from the current state.
    t.f("{\"id\":%d,\"ok\":true,\"entry_total\":0,\"exit_total\":0,\"stack_top\":0,\"unmatched_returns\":0,"
        "\"stack_overflows\":0,\"tail_calls\":0,\"entry_capacity\":%llu,\"exit_capacity\":%llu,\"filter_lo\":"
        "\"0x%08X\",\"filter_hi\":\"0x%08X\",\"active\":%d,\"direct_seen\":0,\"direct_no_cpu\":0,"
        "\"direct_filtered\":0}",
        id, static_cast<ull>(s_debug_rings[kRingFnEntry].capacity),
        static_cast<ull>(s_debug_rings[kRingFnExit].capacity), s_fn_filter_lo, s_fn_filter_hi,
        s_fn_filter_active);
    t.send(true);
}

void handle_fn_entry_dump(int id, const char *line) { fn_dump(id, line, kRingFnEntry); }
void handle_fn_exit_dump(int id, const char *line) { fn_dump(id, line, kRingFnExit); }

void handle_fn_entry_tail(int id, const char *line) {
    (void)debug_clamp(json_get_int(line, "count", 64), 1, 256);
    if (!s_debug_rings[kRingFnEntry].base) return debug_server_send_error(id, "not initialized");
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"entries\":[],\"emitted\":0}", id);
}

} // extern "C"
