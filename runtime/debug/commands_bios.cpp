// The debug commands of the BIOS, its kernel and guest threads: the active image and kernel-body
// verification, the high-level call ring and the vsync fast path, the BIOS-call and
// unknown-dispatch rings, the guest's TTY, the kernel's event control blocks, guest thread
// contexts, the GPU's transfer histories, and the forms kept for recorders this build does not
// keep (the restore, thread and saved-register traces, the event-block walk).
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/bios.h"
#include "core/code_change.h"
#include "core/memory.h"
#include "core/threads.h"
#include "core/tty.h"
#include "core/vsync_query.h"
#include "debug_internal.h"
#include "debug_recorders.h"
#include "debug_rings.h"
#include "debug_text.h"
#include "gpu.h"

namespace {

using ull = unsigned long long;

// Builds a little-endian word byte by byte, so phys needs no alignment: bytes 78 56 34 12 give
// 0x12345678.
u32 ram_word(u32 phys) {
    u32 v = 0;
    for (u32 i = 0; i < 4; ++i)
        v |= static_cast<u32>(debug_guest_byte(phys + i, 0)) << (8 * i);
    return v;
}

} // namespace

extern "C" {

// [SECTION] BIOS image, kernel and fast paths ----------------------------------------------

void handle_bios_info(int id, const char *) {
    const PsxBiosImage &b = psx_bios_image;
    // The word sum of the loaded BIOS is sent beside the one recorded in psx_bios_image, and match
    // is 1 only when they are equal.
    const u32 loaded = memory_get_bios_checksum();
    DebugText t;
    t.f("{\"id\":%d,\"ok\":true,\"image_id\":\"%s\",\"sha256\":\"%s\",\"crc32\":\"%08X\",\"size\":%u,"
        "\"bundled\":%d,",
        id, debug_escaped(b.image_id ? b.image_id : "").c_str(),
        debug_escaped(b.sha256 ? b.sha256 : "").c_str(), b.crc32, b.size, static_cast<int>(b.bundled));
    t.f("\"kbless_ram_lo\":\"0x%X\",\"kbless_ram_hi\":\"0x%X\",\"kbless_rom_off\":\"0x%X\",\"shell_entry_"
        "phys\":"
        "\"0x%X\",\"deliver_event_ret\":\"0x%X\",\"image_wordsum\":\"%08X\",\"loaded_wordsum\":\"%08X\","
        "\"match\":%d}",
        b.kbless_ram_lo, b.kbless_ram_hi, b.kbless_rom_off, b.shell_entry_phys, b.deliver_event_ret,
        b.image_wordsum, loaded, b.image_wordsum == loaded ? 1 : 0);
    t.send(true);
}

void handle_kernel_bless(int id, const char *) {
    PsxKernelBlessStats s{};
    psx_kernel_bless_stats(&s);
    // Three reply names differ from the fields behind them: entries is bodies, clean is verified
    // and mismatch is changed.
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"entries\":%llu,\"clean\":%llu,\"mismatch\":%llu,\"native_hits\":"
        "%llu,\"verifies\":%llu,\"invalidations\":%llu,\"patch_ranges\":%llu,\"patch_skips\":%llu}",
        id, static_cast<ull>(s.bodies), static_cast<ull>(s.verified), static_cast<ull>(s.changed),
        static_cast<ull>(s.native_hits), static_cast<ull>(s.verifies), static_cast<ull>(s.invalidations),
        static_cast<ull>(s.patch_ranges), static_cast<ull>(s.patch_skips));
}

void handle_vsync_query_hle(int id, const char *line) {
    // A missing member reads as -1, and any value but 0 or 1 leaves its switch alone, so a request
    // without members only reads the statistics. The switches are set first, so the reply shows
    // the new state.
    const int enable = json_get_int(line, "enable", -1), horizon = json_get_int(line, "horizon", -1),
              extra = json_get_int(line, "extra", -1);
    if (enable == 0 || enable == 1) psx_vsync_query_hle_set_enabled(enable);
    if (horizon == 0 || horizon == 1) psx_vsync_query_hle_set_horizon_enabled(horizon);
    if (extra == 0 || extra == 1) psx_vsync_query_hle_set_extra_horizon_enabled(extra);
    char stats[512];
    const int n = psx_vsync_query_hle_stats_json(stats, sizeof stats);
    DebugText t;
    t.f("{\"id\":%d,\"ok\":true,", id);
    // n is the length the whole text needs, not the number of bytes stored, so the statistics must
    // stay below 512 bytes when members are added to them. The closing brace is added here because
    // the text comes without braces.
    t.s.append(stats, n > 0 ? static_cast<size_t>(n) : 0);
    t.s += '}';
    t.send(false);
}

void handle_hle_dump(int id, const char *line) {
    const int tail = json_get_int(line, "tail", 0), fn = json_get_int(line, "fn", -1),
              route = json_get_int(line, "route", -1);
    bool has_since = false;
    const u64 since = debug_number_member(line, "since", 0, &has_since);
    const u64 total = psx_hle_ring_seq();
    DebugText t;
    // Without a positive tail the reply holds only the backend, the boot flags and the total;
    // since, fn and route then have no effect.
    if (tail <= 0) {
        t.f("{\"id\":%d,\"ok\":true,\"backend\":\"%s\",\"boot_skip\":%d,\"boot_turbo_active\":%d,\"total\":%"
            "llu}",
            id, debug_escaped(psx_bios_hle_backend_name()).c_str(), psx_bios_hle_boot_skip_enabled(),
            psx_bios_hle_boot_turbo_active(), static_cast<ull>(total));
        return t.send(true);
    }
    u64 n = static_cast<u64>(tail);
    if (n > PSX_HLE_RING_SIZE) n = PSX_HLE_RING_SIZE;
    if (n > total) n = total;
    u64 start = total - n;
    // A given since replaces the start worked out from tail, which then only has to be positive. A
    // since that has already left the ring moves up to the oldest record kept: with total at ring
    // size + 100 and since at 40, start becomes 100. The sign test ignores negative numbers and
    // also keeps the addition from wrapping.
    if (has_since && static_cast<long long>(since) >= 0)
        start = since + PSX_HLE_RING_SIZE < total ? total - PSX_HLE_RING_SIZE : since;
    t.f("{\"id\":%d,\"ok\":true,\"total\":%llu,\"start\":%llu,\"entries\":[", id, static_cast<ull>(total),
        static_cast<ull>(start));
    // The comma depends on a flag and not on the sequence number, because filtered records are
    // skipped and the first one printed may come late.
    bool first = true, truncated = false;
    for (u64 seq = start; seq < total; ++seq) {
        // The limit is 8 MiB less 512 bytes, tested before each record to leave room for one more
        // and the closing text. Records run from oldest to newest, so a cut loses the newest; a
        // client can go on with since set to the last seq it received plus one.
        if (t.s.size() > 8388096u) {
            truncated = true;
            break;
        }
        const PsxHleRecord *r = psx_hle_ring_entry(seq);
        // A negative fn or route means no filter. A sequence number for which the ring returns no
        // record is passed over.
        if (!r || (fn >= 0 && r->fn != static_cast<u32>(fn)) || (route >= 0 && r->route != route)) continue;
        t.f("%s{\"seq\":%llu,\"cycle\":%llu,\"cycle_last\":%llu,\"vec\":\"0x%X\",\"fn\":\"0x%02X\",\"a0\":"
            "\"0x%08X\","
            "\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"ra\":\"0x%08X\",\"v0\":\"0x%08X\","
            "\"repeat\":%u,"
            "\"tcb\":\"0x%08X\",\"exc\":%u,\"route\":%u}",
            first ? "" : ",", static_cast<ull>(r->seq), static_cast<ull>(r->cycle),
            static_cast<ull>(r->cycle_last), r->vec, r->fn, r->a0, r->a1, r->a2, r->a3, r->ra, r->v0,
            r->repeat, r->tcb, r->exc, r->route);
        first = false;
    }
    t.f("],\"truncated\":%d}", truncated ? 1 : 0);
    t.send(true);
}

// [SECTION] BIOS calls and unknown dispatches ----------------------------------------------

void handle_bioscall_dump(int id, const char *line) {
    const int tail = json_get_int(line, "tail", 0), index = json_get_int(line, "index", -1);
    // The table filter has its own flag because 0 is a value that can be asked for; for index, a
    // negative number means no filter.
    bool has_table = false;
    const u32 table = static_cast<u32>(debug_number_member(line, "table", 0, &has_table));
    const u64 total = psx_bioscall_total();
    DebugText t;
    // A positive tail lists single calls, and anything else lists the count for each table and
    // index pair. Both forms use the same two filters.
    if (tail > 0) {
        u64 n = static_cast<u64>(tail);
        if (n > PSX_BIOSCALL_RING) n = PSX_BIOSCALL_RING;
        if (n > total) n = total;
        // The tail sent back is the number of records examined after clamping. With a filter,
        // fewer entries may follow.
        t.f("{\"id\":%d,\"ok\":true,\"total\":%llu,\"tail\":%d,\"entries\":[", id, static_cast<ull>(total),
            static_cast<int>(n));
        bool first = true;
        // Walks from oldest to newest: with total 1000 and n 10 it asks for records 990 to 999.
        // Past 2 MiB less 512 bytes the list just ends, with no mark in the reply.
        for (u64 i = 0; i < n && t.s.size() <= 2096640u; ++i) {
            PsxBioscallRecord r;
            psx_bioscall_get(&r, static_cast<u32>(total - n + i));
            if ((index >= 0 && r.index != static_cast<u32>(index)) || (has_table && r.table != table))
                continue;
            t.f("%s{\"seq\":%llu,\"table\":\"0x%08X\",\"index\":%u,\"func\":\"0x%08X\",\"a0\":\"0x%08X\","
                "\"a1\":"
                "\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"ra\":\"0x%08X\",\"current_func\":\"0x%"
                "08X\","
                "\"in_exc\":%u,\"frame\":%u}",
                first ? "" : ",", static_cast<ull>(r.seq), r.table, r.index, r.func, r.a0, r.a1, r.a2, r.a3,
                r.ra, r.current_func, static_cast<unsigned>(r.in_exc), r.frame);
            first = false;
        }
    } else {
        // Static, so these arrays take no stack space. Calls share them, so the handler must not
        // run twice at the same time.
        static u32 tables[PSX_BIOSCALL_SLOTS], indexes[PSX_BIOSCALL_SLOTS];
        static u64 counts[PSX_BIOSCALL_SLOTS];
        const unsigned rows = psx_bioscall_table(tables, indexes, counts, PSX_BIOSCALL_SLOTS);
        // unique is the number of rows before filtering, so it can exceed the number of rows
        // listed.
        t.f("{\"id\":%d,\"ok\":true,\"total\":%llu,\"unique\":%d,\"counts\":[", id, static_cast<ull>(total),
            static_cast<int>(rows));
        bool first = true;
        for (unsigned i = 0; i < rows && t.s.size() <= 2096896u; ++i) {
            if ((index >= 0 && indexes[i] != static_cast<u32>(index)) || (has_table && tables[i] != table))
                continue;
            t.f("%s{\"table\":\"0x%08X\",\"index\":%u,\"count\":%llu}", first ? "" : ",", tables[i],
                indexes[i], static_cast<ull>(counts[i]));
            first = false;
        }
    }
    t.s += "]}";
    t.send(true);
}

// The summary works on a copy of the live table: reading it changes no count.
void handle_unknown_dispatch_log(int id, const char *line) {
    const int tail = json_get_int(line, "tail", 0);
    const u64 total = crash_trace_unknown_seq_get();
    DebugText t;
    t.f("{\"id\":%d,\"ok\":true,\"total\":%llu,\"unique\":%d,", id, static_cast<ull>(total),
        s_unknown_unique_count);
    // A positive tail lists single dispatches from oldest to newest; otherwise the most frequent
    // targets are ranked.
    if (tail > 0) {
        u64 n = static_cast<u64>(tail);
        if (n > PSX_UNKNOWN_RING) n = PSX_UNKNOWN_RING;
        if (n > total) n = total;
        t.f("\"tail\":%d,\"entries\":[", static_cast<int>(n));
        // Nothing is filtered here, so the loop index alone can decide the comma.
        for (u64 i = 0; i < n && t.s.size() <= 2096896u; ++i) {
            PsxUnknownDispatchRecord r;
            crash_trace_unknown_get(&r, static_cast<u32>(total - n + i));
            t.f("%s{\"seq\":%llu,\"addr\":\"0x%08X\",\"phys\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\","
                "\"a1\":"
                "\"0x%08X\",\"frame\":%u}",
                i ? "," : "", static_cast<ull>(r.seq), r.addr, r.phys, r.ra, r.a0, r.a1, r.frame);
        }
    } else {
        static u32 phys[PSX_UNKNOWN_SLOTS];
        static u64 counts[PSX_UNKNOWN_SLOTS];
        const unsigned used = psx_unknown_dispatch_table(phys, counts, PSX_UNKNOWN_SLOTS);
        t.s += "\"summary\":[";
        // A selection sort that stops after 200 rows. Each pass finds the largest count left,
        // prints it and sets it to zero in the copy. Counts 5, 9, 9 come out as rows 1, 2, 0,
        // because the strict comparison leaves a tie with the lower index.
        for (unsigned row = 0; row < 200 && t.s.size() <= 2097024u; ++row) {
            // used lies one past the last row and so means that nothing has been found yet. If it
            // is still there after the scan, all counts are spent and the list ends; an empty
            // table ends on the first pass.
            unsigned best = used;
            for (unsigned i = 0; i < used; ++i)
                if (counts[i] > 0 && (best == used || counts[i] > counts[best])) best = i;
            if (best == used) break;
            t.f("%s{\"phys\":\"0x%08X\",\"count\":%llu}", row ? "," : "", phys[best],
                static_cast<ull>(counts[best]));
            counts[best] = 0;
        }
    }
    t.s += "]}";
    t.send(true);
}

// [SECTION] Guest output and kernel structures ---------------------------------------------

void handle_guest_tty_dump(int id, const char *line) {
    // A negative tail becomes 0 and a large one 65536. The extra byte in the buffer keeps the
    // vector from being empty when tail is 0.
    const int tail = debug_clamp(json_get_int(line, "tail", 4096), 0, 65536);
    std::vector<u8> bytes(static_cast<size_t>(tail) + 1);
    u64 total = 0;
    // With tail 0 only the total is fetched, and the reply carries an empty hex string.
    const u64 got = tail > 0 ? psx_guest_tty_snapshot(bytes.data(), static_cast<u64>(tail), &total)
                             : psx_guest_tty_snapshot(nullptr, 0, &total);
    DebugText t;
    t.f("{\"id\":%d,\"ok\":true,\"total\":%llu,\"tail\":%llu,\"hex\":\"", id, static_cast<ull>(total),
        static_cast<ull>(tail > 0 ? got : 0));
    // Sent as hex because guest output can hold bytes that are not valid in a JSON string.
    if (tail > 0) debug_append_hex(t.s, bytes.data(), static_cast<size_t>(got));
    t.s += "\"}";
    t.send(true);
}

void handle_evcb_snapshot(int id, const char *) {
    // The register values in the reply come from this pointer, so without it there is no snapshot.
    if (!debug_cpu_ptr) return debug_server_send_error(id, "no cpu ptr");
    // The table's address and its size in bytes are read from guest RAM at 0x120 and 0x124 on each
    // request, so the reply follows the kernel's present values.
    const u32 base = ram_word(0x120), size = ram_word(0x124);
    // An entry is 28 bytes and at most 32 are shown. A size of 448 gives 16 entries; a remainder
    // below 28 bytes is dropped.
    const u32 count = size / 28 < 32 ? size / 28 : 32;
    const CPUState *c = debug_cpu_ptr;
    // The reply goes out in pieces, not through a DebugText: the outer object opens here, and the
    // last piece closes it and ends the line. A return between them would leave the client with
    // half an object.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"snapshot\":", id);
    // Both sequence numbers are the largest 64-bit value and the tag is fixed text, since this
    // snapshot is taken live. flag_755A is a single byte printed with eight digits, unlike the two
    // words beside it.
    debug_server_send_fmt(
        "{\"seq\":18446744073709551615,\"fn_entry_seq\":18446744073709551615,\"tag\":\"entry\","
        "\"evcb_base\":\"0x%08X\",\"evcb_total_bytes\":%u,\"entry_count\":%u,\"a0\":\"0x%08X\","
        "\"a1\":\"0x%08X\",\"v0\":\"0x%08X\",\"counter_7514\":%u,\"flag_755A\":\"0x%08X\","
        "\"flag_75C0\":\"0x%08X\",\"frame\":%u,\"entries\":[",
        base, size, count, c->gpr[4], c->gpr[5], c->gpr[2], ram_word(0x7514),
        static_cast<u32>(debug_guest_byte(0x755A, 0)), ram_word(0x75C0), static_cast<u32>(s_frame_count));
    // Removes the segment bits, so a base in any mirror leads to the same RAM offset: 0xA000E028
    // becomes 0xE028 when g_psx_ram_mask keeps those low bits.
    const u32 at = base & g_psx_ram_mask & 0x7FFFFFu;
    for (u32 i = 0; i < count; ++i) {
        const u32 p = at + 28 * i;
        // An entry that would run past the end of RAM is not read. It is still listed, with zeros,
        // so the number of entries agrees with entry_count.
        const bool inside = p + 28 <= g_psx_ram_size;
        // Only the first five of an entry's seven words are read and shown.
        u32 w[5] = {};
        for (u32 k = 0; inside && k < 5; ++k)
            w[k] = ram_word(p + 4 * k);
        if (i) debug_server_send_line(",");
        debug_server_send_fmt(
            "{\"i\":%u,\"class\":\"0x%08X\",\"status\":\"0x%08X\",\"spec\":\"0x%08X\",\"mode\":"
            "\"0x%08X\",\"fhandler\":\"0x%08X\"}",
            i, w[0], w[1], w[2], w[3], w[4]);
    }
    debug_server_send_line("]}");
    debug_server_send_line("}\n");
}

void handle_evcb_walk_dump(int id, const char *line) {
    (void)json_get_int(line, "count", 0);
    // The ring's allocation only decides between an error and an empty dump; count is parsed but
    // changes nothing.
    if (!s_debug_rings[kRingEvcb].base) return debug_server_send_error(id, "evcb ring not allocated");
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"total\":0,\"entry_count\":0,\"exit_count\":0,\"shown\":0,\"snapshots\":[",
        id);
    debug_server_send_line("]}");
}

void handle_evcb_walk_stats(int id, const char *) {
    // All values are constants, including the capacity, so the reply says nothing about the ring's
    // allocation.
    DebugText t;
    t.f("{\"id\":%d,\"ok\":true,\"total\":0,\"entry_count\":0,\"exit_count\":0,\"unwound_count\":0,"
        "\"pending_active\":0,\"ring_cap\":4096,\"max_entries\":32}",
        id);
    t.send(true);
}

// [SECTION] Guest threads ------------------------------------------------------------------

void handle_thread_ctx_ring(int id, const char *line) {
    const int count = debug_clamp(json_get_int(line, "count", 64), 0, 256);
    // The sequence number is read once, so the total, the window and the slots below all agree. At
    // most the last 256 records still exist.
    const u64 total = g_thread_ctx_ring_seq, available = total < 256 ? total : 256;
    const u64 n = static_cast<u64>(count) < available ? static_cast<u64>(count) : available;
    DebugText t;
    t.f("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"entries\":[", id, static_cast<ull>(total),
        static_cast<ull>(available));
    for (u64 i = 0; i < n; ++i) {
        // The mask turns a sequence number into a slot and relies on the ring having 256 entries.
        // With total 300 and n 10, records 290 to 299 are read from slots 34 to 43.
        const PsxThreadCtxRecord &r = g_thread_ctx_ring[(total - n + i) & 255];
        // Any kind other than 0 is printed as a restore.
        t.f("%s{\"seq\":%u,\"frame\":%u,\"op\":\"%s\",\"tcb\":\"0x%08X\",\"resume_pc\":\"0x%08X\",\"sp\":"
            "\"0x%08X\","
            "\"ra\":\"0x%08X\",\"sr\":\"0x%08X\",\"epc\":\"0x%08X\"}",
            i ? "," : "", r.seq, r.frame, r.kind == 0 ? "save" : "restore", r.tcb, r.resume_pc, r.r29, r.r31,
            r.sr, r.epc);
    }
    t.s += "]}";
    t.send(true);
}

void handle_thread_trace(int id, const char *) {
    // A fixed empty result with the usual members, so a client can parse it like a filled one.
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[],\"emitted\":0,\"oldest_seq\":0}",
        id);
}
// There are no records to drop, so the clear request is simply acknowledged.
void handle_thread_trace_clear(int id, const char *) { send_ok(id); }

void handle_restore_trace(int id, const char *) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[]}", id);
}

void handle_restore_trace_window(int id, const char *line) {
    // byte_seq is required and may not be negative. It is sent back in the reply but selects
    // nothing.
    const int byte_seq = json_get_int(line, "byte_seq", -1);
    if (byte_seq < 0) return debug_server_send_error(id, "missing byte_seq");
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"total\":0,\"available\":0,\"byte_seq\":%d,\"entries\":[],\"emitted\":0}",
        id, byte_seq);
}
void handle_restore_trace_clear(int id, const char *) { send_ok(id); }

void handle_sreg_trace_dump(int id, const char *line) {
    (void)debug_clamp(json_get_int(line, "count", 256), 1, 4096);
    // The count in the request is read and clamped but does not affect this fixed reply.
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"total\":0,\"available\":0,\"oldest_seq\":0,\"entries\":[],\"emitted\":0}",
        id);
}
void handle_sreg_trace_find(int id, const char *) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"found\":false,\"total\":0,\"entries\":[]}", id);
}
void handle_sreg_trace_stats(int id, const char *) {
    // The capacity is a constant in the text and is not taken from a buffer.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"available\":0,\"capacity\":262144}", id);
}
void handle_sreg_trace_clear(int id, const char *) { send_ok(id); }

// [SECTION] GPU transfer histories ---------------------------------------------------------

void handle_a0_history(int id, const char *) {
    const int count = gpu_get_a0_count();
    DebugText t;
    t.f("{\"id\":%d,\"ok\":true,\"count\":%d,\"uploads\":[", id, count);
    bool first = true;
    // Stops at 500 bytes below 64 KiB, tested before each upload. count still gives the full
    // number, so a client can tell a cut list by comparing the two.
    for (int i = 0; i < count && t.s.size() < 65036u; ++i) {
        // Declared inside the loop, so a value that a getter leaves unset shows as zero and not as
        // the previous upload's.
        int x = 0, y = 0, w = 0, h = 0, w0 = 0, w1 = 0, words = 0, func = 0, sp = 0, ra = 0, s1 = 0, s2 = 0,
            a0 = 0, a1 = 0, frame = 0;
        u8 stk[40] = {};
        // Three getters each fill a part of one upload's record, so all must be given the same
        // index.
        gpu_get_a0_history(i, &x, &y, &w, &h, &w0, &w1, &words);
        gpu_get_a0_extra(i, &func, &sp, &ra, &s1, stk);
        gpu_get_a0_src(i, &s2, &a0, &a1, &frame);
        // Position and size are cut to 16 bits, so a stored -1 prints as 65535. The other casts
        // only make the hex format receive unsigned values.
        t.f("%s{\"i\":%d,\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d,\"fw0\":\"0x%08X\",\"fw1\":\"0x%08X\",\"words\":"
            "%d,"
            "\"func\":\"0x%08X\",\"sp\":\"0x%08X\",\"ra\":\"0x%08X\",\"s1\":\"0x%08X\",\"s2\":\"0x%08X\","
            "\"a0\":"
            "\"0x%08X\",\"a1\":\"0x%08X\",\"frame\":%u,\"stk\":[",
            first ? "" : ",", i, static_cast<u16>(x), static_cast<u16>(y), static_cast<u16>(w),
            static_cast<u16>(h), static_cast<u32>(w0), static_cast<u32>(w1), words, static_cast<u32>(func),
            static_cast<u32>(sp), static_cast<u32>(ra), static_cast<u32>(s1), static_cast<u32>(s2),
            static_cast<u32>(a0), static_cast<u32>(a1), static_cast<u32>(frame));
        // The 40 stack bytes are printed as ten words in the host's byte order. memcpy is used
        // because a byte array need not be aligned for a u32 and should not be read through a u32
        // pointer.
        for (int k = 0; k < 10; ++k) {
            u32 v;
            std::memcpy(&v, stk + 4 * k, 4);
            t.f("%s\"0x%08X\"", k ? "," : "", v);
        }
        t.s += "]}";
        first = false;
    }
    t.s += "]}";
    t.send(false);
}

void handle_c0_history(int id, const char *) {
    const u64 kept = gpu_get_c0_count();
    // count is limited to 256 entries, while total in the reply comes from its own counter and can
    // be larger.
    const int count = static_cast<int>(kept < 256 ? kept : 256);
    DebugText t;
    t.f("{\"id\":%d,\"ok\":true,\"count\":%d,\"total\":%llu,\"reads\":[", id, count,
        static_cast<ull>(gpu_get_c0_total()));
    // The same scheme as for the uploads, with the limit 300 bytes below 64 KiB. If it is reached,
    // fewer reads follow than count says.
    for (int i = 0; i < count && t.s.size() < 65236u; ++i) {
        int x = 0, y = 0, w = 0, h = 0, func = 0, sp = 0, s1 = 0, r0 = 0, r1 = 0, reads = 0;
        gpu_get_c0_history(i, &x, &y, &w, &h, &func, &sp, &s1, &r0, &r1, &reads);
        t.f("%s{\"i\":%d,\"frame\":%u,\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d,\"func\":\"0x%08X\",\"sp\":\"0x%"
            "08X\","
            "\"s1\":\"0x%08X\",\"fw0\":\"0x%08X\",\"fw1\":\"0x%08X\",\"reads\":%d}",
            i ? "," : "", i, static_cast<u32>(gpu_get_c0_frame(i)), static_cast<u16>(x), static_cast<u16>(y),
            static_cast<u16>(w), static_cast<u16>(h), static_cast<u32>(func), static_cast<u32>(sp),
            static_cast<u32>(s1), static_cast<u32>(r0), static_cast<u32>(r1), reads);
    }
    t.s += "]}";
    t.send(false);
}

} // extern "C"
