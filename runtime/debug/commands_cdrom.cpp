// The debug commands over the CD-ROM controller (registers, the last sector, its trace, command,
// sector and timing rings, the read bursts and the CD-to-RAM transfer log), the disc tray (swap
// and re-insert with its log) and the load accelerations (warm route, instant rate, turbo loads
// and their sound sink).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "cdrom.h"
#include "core/dma.h"
#include "debug_internal.h"
#include "debug_text.h"
#include "debug_walk.h"
#include "host.h"
#include "host_diag.h"
#include "host_osd.h"

namespace {

using ull = unsigned long long;

// The response-overwrite counters: nothing in this system detects an overwritten response, so
// they stay zero.
u32 s_cd_overwrite_count, s_cd_overwrite_first_prev, s_cd_overwrite_first_new, s_cd_overwrite_first_frame,
    s_cd_overwrite_last_prev, s_cd_overwrite_last_new, s_cd_overwrite_last_frame;

// Case is significant: 'A' and 'a', 'D' and 'd', 'F' and 'f', 'S' and 's' are pairs of different
// kinds, so a letter must not be folded before the lookup. A letter outside the list gives
// "unknown", which keeps a trace entry printable.
const char *trace_kind_name(u8 kind) {
    switch (kind) {
    case 'A':
        return "xa_audio";
    case 'C':
        return "cmd";
    case 'D':
        return "dma";
    case 'F':
        return "fire_irq";
    case 'I':
        return "set_irq";
    case 'N':
        return "init";
    case 'O':
        return "overwrite";
    case 'P':
        return "int1_lost";
    case 'R':
        return "read";
    case 'S':
        return "sector";
    case 'W':
        return "write";
    case 'X':
        return "xa_unsupported";
    case 'a':
        return "xa_skip";
    case 'd':
        return "cdda_sector";
    case 'f':
        return "irq_masked";
    case 's':
        return "sector_skip";
    default:
        return "unknown";
    }
}

// The command ring has its own naming: 'C' is "exec" here but "cmd" in trace_kind_name, so the two
// lookups cannot stand in for one another.
const char *command_kind_name(u8 kind) { return kind == 'C' ? "exec" : kind == 'Q' ? "queued" : "unknown"; }

// Sends the text as one line, or "oom" when building it ran out of memory.
template <class Build> void one_line(int id, Build build) {
    // The second callable is the failure path. It captures the id by value and sends an error
    // reply in place of the line.
    debug_send_line(build, [id] { debug_server_send_error(id, "oom"); });
}

// {"id":N,"ok":true,<members>} and its own line break, the members from a statistics writer.
template <class Writer> void stats_reply(int id, size_t first_size, Writer write) {
    // The members are built apart from the reply, so a failure in the writer leads to one error
    // line and no half-open object has been sent by then. first_size is the room the text starts
    // with.
    std::string members;
    if (!debug_json_text(members, first_size, write)) return debug_server_send_error(id, "reply too large");
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,%s}\n", id, members.c_str());
}

// The sector filter: hexadecimal after an optional 0x, so a bare number (handed back as 0x and
// its digits) keeps its value while a quoted one reads as hexadecimal; -1 selects every sector.
i32 lba_filter(const char *line) {
    // Room for 31 characters and the terminator. A missing member returns -1 before any conversion
    // takes place.
    char text[32];
    if (!json_get_str(line, "lba", text, sizeof text)) return -1;
    const char *p = text;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) p += 2;
    // Base 16 reads "1F" as 31 and "0x10" as 16. The cast through u32 keeps the low 32 bits where
    // unsigned long is wider, so FFFFFFFF comes out as -1. Callers test for a value below 0, which
    // makes a result with the top bit set mean no filter.
    return static_cast<i32>(static_cast<u32>(std::strtoul(p, nullptr, 16)));
}

// Gives the bare JSON literal, so the formats put it in with an unquoted %s.
const char *yes(bool b) { return b ? "true" : "false"; }

} // namespace

extern "C" {

// [SECTION] Controller state ---------------------------------------------------------------

void handle_cdrom_state(int id, const char *) {
    // Value-initialised, so a field the snapshot does not fill prints as 0. The whole reply is
    // then written from this one copy and the controller is not asked again between the pieces.
    CdromDebugState s{};
    cdrom_debug_snapshot(&s);
    DebugText t;
    t.f("{\"id\":%d,\"ok\":true,\"seq\":%llu,\"has_disc\":%u,\"index\":%u,\"stat\":\"0x%02X\",\"request\":"
        "\"0x%02X\",\"irq_enable\":\"0x%02X\",\"irq_flag\":\"0x%02X\",\"mode\":\"0x%02X\",",
        id, static_cast<ull>(s.trace_seq), s.disc_present, s.index_reg, s.stat_reg, s.request_reg,
        s.irq_enable, s.irq_flag, s.mode_reg);
    // The sector buffer appears under other names than in the snapshot: fifo_unread is sent as
    // sector_available, fifo_pos as sector_read_pos and fifo_size as sector_size. Clients depend
    // on the names in the reply, so a renamed field must not change them.
    t.f("\"param_count\":%d,\"response_read\":%d,\"response_count\":%d,\"sector_available\":%d,"
        "\"sector_read_pos\":%d,\"sector_size\":%d,\"reading\":%d,\"read_msf\":[%d,%d,%d],\"read_cmd\":\"0x%"
        "02X\","
        "\"read_delay\":%d,",
        static_cast<int>(s.param_count), static_cast<int>(s.response_read),
        static_cast<int>(s.response_count), static_cast<int>(s.fifo_unread), s.fifo_pos, s.fifo_size,
        static_cast<int>(s.reading), static_cast<int>(s.read_m), static_cast<int>(s.read_s),
        static_cast<int>(s.read_f), s.read_cmd, s.read_delay);
    // The drive holds no reads back, so the hold counters stay 0.
    t.f("\"read_hold_cycles\":0,\"read_hold_events\":0,\"int1_pended\":%llu,\"int1_lost\":%llu,"
        "\"int1_pending_now\":%u,\"accel_consumer_waits\":%llu,\"accel_consumer_wait_cycles\":%llu,"
        "\"ring_starved\":%llu,\"ring_dropped\":%llu,\"filter_file\":%u,\"filter_channel\":%u,\"muted\":%u,",
        static_cast<ull>(s.int1_pended), static_cast<ull>(s.int1_lost), s.pending_dataready,
        static_cast<ull>(s.accel_consumer_waits), static_cast<ull>(s.accel_consumer_wait_cycles),
        static_cast<ull>(s.ring_starved), static_cast<ull>(s.ring_dropped), s.filter_file, s.filter_channel,
        s.cd_muted);
    // seek_msf comes from the setloc fields, while read_msf in the piece above comes from the read
    // fields, so the two can differ. The frame number is cut to 32 bits to match its %u.
    t.f("\"seek_msf\":[%u,%u,%u],\"pending\":{\"cmd\":\"0x%02X\",\"active\":%d,\"delay\":%d,\"phase\":%d},"
        "\"last_sector\":{\"lba\":%d,\"size\":%d,\"frame\":%u,\"mode\":\"0x%02X\",\"have_raw\":%u},"
        "\"i_stat\":\"0x%08X\"}",
        s.setloc_m, s.setloc_s, s.setloc_f, s.pending_cmd, s.pending_active, s.pending_delay, s.pending_stage,
        s.last_sector_lba, s.last_sector_size, static_cast<u32>(s.last_sector_frame), s.last_sector_mode,
        s.last_sector_have_raw, s.i_stat);
    t.send(false);
}

void handle_cdrom_sector_dump(int id, const char *line) {
    int offset = json_get_int(line, "offset", 0);
    // A negative offset starts at byte 0, since the cast to u32 below would turn it into a huge
    // one. The upper end is not checked here and goes to the copy as it is.
    if (offset < 0) offset = 0;
    // The upper limit equals the size of the array below, so a request for 5000 bytes becomes 2340
    // and fits. A length of 0 or less becomes 1.
    const int len = debug_clamp(json_get_int(line, "len", 128), 1, 2340);
    u8 bytes[2340];
    CdromLastSectorInfo info{};
    // n is the count the copy reports. The reply sends it as "len" instead of the requested
    // length, so the member describes the hex text that follows, at two digits a byte.
    const u32 n = cdrom_debug_copy_last_sector(static_cast<u32>(offset), static_cast<u32>(len), bytes, &info);
    // The callable captures the local array and info by reference, so it has to run before this
    // handler returns.
    one_line(id, [&](std::string &text) {
        debug_appendf(text,
                      "{\"id\":%d,\"ok\":true,\"current\":{\"available\":%d,\"read_pos\":%d,\"size\":%d},"
                      "\"last\":{\"lba\":%d,\"size\":%d,\"frame\":%u,\"mode\":\"0x%02X\",\"have_raw\":%u},"
                      "\"offset\":%d,\"len\":%u,\"hex\":\"",
                      id, info.fifo_unread, info.fifo_pos, info.fifo_size, info.last_sector_lba,
                      info.last_sector_size, static_cast<u32>(info.last_sector_frame), info.last_sector_mode,
                      info.last_sector_have_raw, offset, n);
        debug_append_hex(text, bytes, n);
        text += "\"}";
    });
}

// [SECTION] Rings --------------------------------------------------------------------------

void handle_cdrom_sector_history(int id, const char *line) {
    const int count =
        debug_clamp(json_get_int(line, "count", 64), 1, static_cast<int>(CDROM_SECTOR_HISTORY_CAP));
    const i32 lba = lba_filter(line);
    // The ring stays the controller's own: the handler gets a pointer to its records and reads
    // them in place while the reply is built.
    const CdromSectorRecord *ring = nullptr;
    const u64 total = cdrom_debug_get_sector_history(&ring);
    // The slot of a record is found with seq & (cap - 1), which equals the remainder only when the
    // capacity is a power of two. A capacity of another kind would need a different index in the
    // three callables below.
    const u64 cap = CDROM_SECTOR_HISTORY_CAP;
    // Sequence numbers go on counting while the slots are reused. With fewer records than slots
    // the oldest is 0; with cap + 10 records the first ten are overwritten and the oldest is 10.
    const u64 oldest = total < cap ? 0 : total - cap;
    one_line(id, [&](std::string &text) {
        debug_appendf(text, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"entries\":[", id,
                      static_cast<ull>(total), static_cast<ull>(oldest));
        // The walk gets three callables: the number stored in a slot, the sector filter and the
        // writer of one entry. It is handed the oldest record as its start and count as the entry
        // limit, so the filter has the whole ring to pick from.
        const unsigned emitted = debug_seq_walk(
            text, total, cap, oldest, true, static_cast<unsigned>(count),
            debug_walk_limit("cdrom_sector_history", count),
            [&](u64 seq) { return ring[seq & (cap - 1)].seq; },
            [&](u64 seq) { return lba < 0 || ring[seq & (cap - 1)].lba == lba; },
            [&](u64 seq, std::string &out) {
                const CdromSectorRecord &r = ring[seq & (cap - 1)];
                // An entry carries at most the first 128 captured bytes. A record with 2048 of
                // them gives 128, sent as bytes_len with 256 hex digits, while size still tells
                // the full length.
                const unsigned kept = r.captured < 128 ? r.captured : 128;
                // Some members carry a field of another name: raw_mode is header_mode,
                // data_delivered is delivered, xa_audio_delivered is xa_decoded and skip_reason is
                // rt_audio. The four subheader bytes go out in their XA order: file, channel,
                // submode and coding.
                debug_appendf(
                    out,
                    "{\"seq\":%llu,\"lba\":%d,\"size\":%d,\"frame\":%u,\"mode\":\"0x%02X\",\"have_raw\":%u,"
                    "\"raw_mode\":\"0x%02X\",\"xa_file\":%u,\"xa_channel\":%u,\"xa_submode\":\"0x%02X\","
                    "\"xa_coding\":\"0x%02X\",\"data_delivered\":%u,\"xa_audio_delivered\":%u,"
                    "\"skip_reason\":%u,\"bytes_len\":%u,\"hex\":\"",
                    static_cast<ull>(r.seq), r.lba, r.length, static_cast<u32>(r.frame), r.mode_reg,
                    r.have_raw, r.header_mode, r.subheader[0], r.subheader[1], r.subheader[2], r.subheader[3],
                    r.delivered, r.xa_decoded, r.rt_audio, kept);
                debug_append_hex(out, r.data, kept);
                out += "\"}";
            });
        debug_appendf(text, "],\"emitted\":%u}", emitted);
    });
}

void handle_cdrom_sector_history_clear(int id, const char *) {
    // Clears the sector ring alone; the command ring and the trace have clear commands of their
    // own.
    cdrom_debug_clear_sector_history();
    send_ok(id);
}

void handle_cdrom_command_history(int id, const char *line) {
    const int count =
        debug_clamp(json_get_int(line, "count", 128), 1, static_cast<int>(CDROM_COMMAND_HISTORY_CAP));
    // -1 stands for a frame bound that was not given, so a request can limit one end, both or
    // neither.
    const int frame_lo = json_get_int(line, "frame_lo", -1), frame_hi = json_get_int(line, "frame_hi", -1);
    const CdromCommandRecord *ring = nullptr;
    const u64 total = cdrom_debug_get_command_history(&ring);
    const u64 cap = CDROM_COMMAND_HISTORY_CAP;
    const u64 oldest = total < cap ? 0 : total - cap;
    // A text budget of 800 bytes an entry plus 256 for the frame around them: the default count of
    // 128 gives 102,656. Nothing is allocated from it; the parameter and response loops below
    // compare the text size with it.
    const size_t buffer = static_cast<size_t>(count) * 800 + 256;
    one_line(id, [&](std::string &text) {
        debug_appendf(text, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"entries\":[", id,
                      static_cast<ull>(total), static_cast<ull>(oldest));
        // As in the sector history, the walk is offered the ring from its oldest record and count
        // limits the entries, here with the frame range as the filter.
        const unsigned emitted = debug_seq_walk(
            text, total, cap, oldest, true, static_cast<unsigned>(count),
            debug_walk_limit("cdrom_command_history", count),
            [&](u64 seq) { return ring[seq & (cap - 1)].seq; },
            [&](u64 seq) { return debug_in_frames(ring[seq & (cap - 1)].frame, frame_lo, frame_hi); },
            [&](u64 seq, std::string &out) {
                const CdromCommandRecord &r = ring[seq & (cap - 1)];
                debug_appendf(out,
                              "{\"seq\":%llu,\"cycle\":%llu,\"frame\":%u,\"kind\":\"%s\",\"cmd\":\"0x%02X\","
                              "\"param_count\":%u,\"params\":[",
                              static_cast<ull>(r.seq), static_cast<ull>(r.cycle), static_cast<u32>(r.frame),
                              command_kind_name(r.kind), r.command, r.param_count);
                // Three limits end the list: the stored count, 16 items and the text budget less
                // 96 bytes. param_count above is printed as stored, so it can be larger than the
                // number of items listed.
                for (unsigned i = 0; i < r.param_count && i < 16 && out.size() < buffer - 96; ++i)
                    debug_appendf(out, "%s\"0x%02X\"", i ? "," : "", r.params[i]);
                // The reply's "pc" is the record's last_store_pc, the PC of the last store, and
                // need not be the instruction that issued the command.
                debug_appendf(
                    out,
                    "],\"stat\":\"0x%02X\",\"request\":\"0x%02X\",\"irq_enable\":\"0x%02X\","
                    "\"irq_flag\":\"0x%02X\",\"mode\":\"0x%02X\",\"seek_msf\":[%u,%u,%u],"
                    "\"read_msf\":[%u,%u,%u],\"read_cmd\":\"0x%02X\",\"reading\":%u,\"pending_cmd\":"
                    "\"0x%02X\",\"pending\":%u,\"queued_cmd\":\"0x%02X\",\"queued\":%u,\"func\":\"0x%08X\","
                    "\"pc\":\"0x%08X\",\"i_stat\":\"0x%08X\",\"response\":[",
                    r.stat_reg, r.request_reg, r.irq_enable, r.irq_flag, r.mode_reg, r.setloc_m, r.setloc_s,
                    r.setloc_f, r.read_m, r.read_s, r.read_f, r.read_cmd, r.reading, r.pending_cmd,
                    r.pending_active, r.queued_cmd, r.queued_valid, r.func, r.last_store_pc, r.i_stat);
                // The same three limits, with a margin of 16 bytes. One more item takes 7
                // characters for a byte value (a comma, two quotes and 0x1F), so the item that
                // passes the test still ends inside the budget.
                for (unsigned i = 0; i < r.response_count && i < 16 && out.size() < buffer - 16; ++i)
                    debug_appendf(out, "%s\"0x%02X\"", i ? "," : "", r.response[i]);
                out += "]}";
            });
        debug_appendf(text, "],\"emitted\":%u}", emitted);
    });
}

void handle_cdrom_command_history_clear(int id, const char *) {
    cdrom_debug_clear_command_history();
    send_ok(id);
}

void handle_cdrom_trace_dump(int id, const char *line) {
    const int count = debug_clamp(json_get_int(line, "count", 256), 1, static_cast<int>(CDROM_TRACE_CAP));
    const int frame_lo = json_get_int(line, "frame_lo", -1), frame_hi = json_get_int(line, "frame_hi", -1);
    const CdromTraceRecord *ring = nullptr;
    const u64 total = cdrom_debug_get_trace(&ring);
    const u64 cap = CDROM_TRACE_CAP;
    const u64 oldest = total < cap ? 0 : total - cap;
    // The trace starts count records from the end: 1000 records with a count of 256 start at 744.
    // The comparison comes first because the unsigned subtraction would wrap with fewer records
    // than count.
    const u64 first = total > static_cast<u64>(count) ? total - static_cast<u64>(count) : 0;
    one_line(id, [&](std::string &text) {
        debug_appendf(text, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"entries\":[", id,
                      static_cast<ull>(total), static_cast<ull>(oldest));
        // Here count has already set the starting point, so the entry limit is left open with ~0u.
        // The frame filter therefore thins out the newest count records and does not reach back
        // for older matches, unlike the two histories.
        const unsigned emitted = debug_seq_walk(
            text, total, cap, first, false, ~0u, debug_walk_limit("cdrom_trace_dump", count),
            [&](u64 seq) { return ring[seq & (cap - 1)].seq; },
            [&](u64 seq) { return debug_in_frames(ring[seq & (cap - 1)].frame, frame_lo, frame_hi); },
            [&](u64 seq, std::string &out) {
                const CdromTraceRecord &r = ring[seq & (cap - 1)];
                DebugFast w{out};
                // Each statement writes one value and then opens the next key, so a value's key
                // stands at the end of the statement before it. A new field has to be put in with
                // both halves, or the values shift against their names.
                w << "{\"seq\":";
                w.u(r.seq) << ",\"kind\":\"";
                w.str(trace_kind_name(r.kind)) << "\",\"addr\":";
                // The two operands a and b are cut to their low 32 bits, which fit the eight
                // digits printed.
                w.hex(static_cast<u32>(r.a), 8) << ",\"val\":";
                w.hex(static_cast<u32>(r.b), 8) << ",\"w\":";
                w.u(r.extra) << ",\"func\":";
                w.hex(r.func, 8) << ",\"pc\":";
                w.hex(r.last_store_pc, 8) << ",\"frame\":";
                w.u(r.frame) << ",\"i_stat\":";
                w.hex(r.i_stat, 8) << ",\"index\":";
                w.u(r.index_reg) << ",\"stat\":";
                w.hex(r.stat_reg, 2) << ",\"request\":";
                w.hex(r.request_reg, 2) << ",\"irq_enable\":";
                w.hex(r.irq_enable, 2) << ",\"irq_flag\":";
                w.hex(r.irq_flag, 2) << ",\"mode\":";
                w.hex(r.mode_reg, 2) << ",\"param\":";
                w.u(r.param_count) << ",\"resp_read\":";
                w.u(r.response_read) << ",\"resp_count\":";
                w.u(r.response_count) << ",\"sector_avail\":";
                w.u(r.fifo_unread) << ",\"sector_pos\":";
                w.i(r.fifo_pos) << ",\"sector_size\":";
                w.i(r.fifo_size) << ",\"pending_cmd\":";
                w.hex(r.pending_cmd, 2) << ",\"pending\":";
                w.u(r.pending_active) << ",\"pending_delay\":";
                w.i(r.pending_delay) << ",\"reading\":";
                w.u(r.reading) << ",\"read_cmd\":";
                w.hex(r.read_cmd, 2) << ",\"read_delay\":";
                w.i(r.read_delay) << "}";
            });
        debug_appendf(text, "],\"emitted\":%u}", emitted);
    });
}

void handle_cdrom_trace_clear(int id, const char *) {
    cdrom_debug_clear_trace();
    send_ok(id);
}

// [SECTION] Timing and bursts --------------------------------------------------------------

void handle_cdrom_timing_dump(int id, const char *line) {
    const int tail = debug_clamp(json_get_int(line, "tail", 1024), 1, static_cast<int>(CDROM_TIMING_CAP));
    const int lba_lo = json_get_int(line, "lba_lo", -1), lba_hi = json_get_int(line, "lba_hi", -1);
    const u64 total = cdrom_timing_total();
    // The number of records to look at, not to list: the sector range below is applied within
    // them.
    const u64 n = total < static_cast<u64>(tail) ? total : static_cast<u64>(tail);
    DebugPieces p("{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id, static_cast<ull>(total));
    unsigned emitted = 0;
    // Runs from older to newer: with 5000 records and the default tail of 1024 it visits 3976 to
    // 4999. It also ends once the reply has been cut, since further entries would be lost.
    for (u64 seq = total - n; seq < total && !p.cut(); ++seq) {
        CdTimingRecord r{};
        // A record that can no longer be fetched is passed over without ending the dump, so gaps
        // in the listed sequence numbers are possible.
        if (!cdrom_timing_record(seq, &r)) continue;
        // Both bounds are inclusive and a negative one is off: lba_lo 100 with lba_hi 200 keeps
        // sectors 100 to 200, and lba_lo alone keeps everything from 100 up.
        if ((lba_lo >= 0 && r.lba < lba_lo) || (lba_hi >= 0 && r.lba > lba_hi)) continue;
        // The flag word is spread over six members from bit 0 up: data, dma, pended, lost,
        // irq_armed, intc_seen. Flags of 0x13 give data 1, dma 1, pended 0, lost 0, irq_armed 1
        // and intc_seen 0.
        p.piece("%s{\"seq\":%llu,\"lba\":%d,\"frame\":%u,\"due\":%llu,\"buffer\":%llu,\"irq_arm\":%llu,"
                "\"intc\":%llu,\"data\":%u,\"dma\":%u,\"pended\":%u,\"lost\":%u,\"irq_armed\":%u,\"intc_"
                "seen\":%u}",
                emitted ? "," : "", static_cast<ull>(r.seq), r.lba, static_cast<u32>(r.frame),
                static_cast<ull>(r.scheduled), static_cast<ull>(r.start), static_cast<ull>(r.arm),
                static_cast<ull>(r.exposure), r.flags & 1u, (r.flags >> 1) & 1u, (r.flags >> 2) & 1u,
                (r.flags >> 3) & 1u, (r.flags >> 4) & 1u, (r.flags >> 5) & 1u);
        // Decides where the comma goes. The loop counter cannot do that, because the first visited
        // record may have been skipped.
        ++emitted;
    }
    p.close("]");
}

void handle_cdrom_timing(int id, const char *line) {
    // The reset comes before the statistics are read, so the same reply already shows the cleared
    // state. A value other than 1 leaves them alone.
    if (json_get_int(line, "reset", 0) == 1) cdrom_timing_reset();
    stats_reply(id, 2048,
                [](char *buf, size_t size) { return cdrom_timing_stats_json(buf, static_cast<int>(size)); });
}

void handle_cdrom_instant_rate(int id, const char *line) {
    const int n = json_get_int(line, "n", 0);
    // A missing, zero or negative n changes nothing, which turns the command into a query. The
    // reply reads the rate back from the controller instead of repeating n.
    if (n > 0) cdrom_set_instant_rate(n);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"instant_max_per_frame\":%d}\n", id,
                          cdrom_get_instant_rate());
}

void handle_cdrom_bursts(int id, const char *line) {
    const int count = debug_clamp(json_get_int(line, "count", 32), 1, static_cast<int>(CDROM_BURST_CAP));
    // The array holds the full capacity and count is clamped to that same number, so the copy is
    // not asked for more bursts than fit.
    CdromBurst bursts[CDROM_BURST_CAP];
    const u32 n = cdrom_get_bursts(bursts, count);
    DebugPieces p("{\"id\":%d,\"ok\":true,\"total\":%u,\"instant_max_per_frame\":%d,\"bursts\":[", id,
                  cdrom_get_burst_total(), cdrom_get_instant_rate());
    for (u32 i = 0; i < n && i < static_cast<u32>(count); ++i) {
        const CdromBurst &b = bursts[i];
        // A false return means the piece was not taken, and the list ends there. Both end frames
        // count, so a burst from frame 100 to 102 is 3 frames; ms is the plain difference of its
        // two ticks.
        if (!p.piece(
                "%s{\"start_frame\":%u,\"end_frame\":%u,\"frames\":%u,\"ms\":%llu,\"sectors\":%u,\"rate\":%u,"
                "\"divisor\":%u}",
                i ? "," : "", b.first_frame, b.last_frame, b.last_frame - b.first_frame + 1,
                static_cast<ull>(b.last_tick - b.first_tick), b.sectors, b.rate, b.divisor))
            break;
    }
    p.close("]");
}

void handle_cd_read_log(int id, const char *line) {
    const int tail = json_get_int(line, "tail", 256);
    const int lba_lo = json_get_int(line, "lba_lo", -1);
    // The default of -1 becomes 4294967295 as unsigned, which no sector number exceeds, so a
    // missing bound lets everything through.
    const u32 lba_hi = static_cast<u32>(json_get_int(line, "lba_hi", -1));
    const int max_entries = json_get_int(line, "max_entries", 65536);
    const u32 total = cd_dma_log_get_total();
    u32 count = total < PSX_CD_DMA_LOG_CAP ? total : PSX_CD_DMA_LOG_CAP;
    // A negative tail keeps the whole stored log. With 300 stored entries a tail of 256 starts at
    // 44 and ends at 299.
    if (tail >= 0 && static_cast<u32>(tail) < count) count = static_cast<u32>(tail);
    // "count" is the number of entries examined. The list can be shorter, because the sector range
    // and max_entries are applied afterwards.
    DebugPieces p("{\"id\":%d,\"ok\":true,\"total\":%u,\"count\":%d,\"entries\":[", id, total,
                  static_cast<int>(count));
    int written = 0;
    for (u32 i = total - count; i < total && !p.cut(); ++i) {
        if (written >= max_entries) break;
        // Preset to -1 so that an entry the getter leaves unfilled fails the lba < 0 test below
        // and is skipped.
        i32 lba = -1;
        u32 addr = 0, size = 0;
        cd_dma_log_get_entry(i, &lba, &addr, &size);
        // The negative test has to stand before the cast: as unsigned, -1 would be the largest
        // value and would pass the default upper bound.
        if (lba < 0 || lba < lba_lo || static_cast<u32>(lba) > lba_hi) continue;
        p.piece("%s{\"lba\":%d,\"dest\":\"0x%08X\",\"size\":%u}", written ? "," : "", lba, addr, size);
        ++written;
    }
    p.close("]");
}

void handle_cd_overwrite(int id, const char *) {
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"overwrites\":%u,\"first\":{\"prev_int\":%u,\"new_int\":%u,"
        "\"frame\":%u},\"last\":{\"prev_int\":%u,\"new_int\":%u,\"frame\":%u}}\n",
        id, s_cd_overwrite_count, s_cd_overwrite_first_prev, s_cd_overwrite_first_new,
        s_cd_overwrite_first_frame, s_cd_overwrite_last_prev, s_cd_overwrite_last_new,
        s_cd_overwrite_last_frame);
}

// [SECTION] Disc tray ----------------------------------------------------------------------

void handle_disc_select(int id, const char *line) {
    const i32 count = cdrom_disc_roster_count();
    // Without a roster the command ends here, before the tray is touched.
    if (count == 0) return debug_server_send_error(id, "no multi-disc roster registered");
    const int n = json_get_int(line, "n", 0);
    // With n missing or 0 the first half is true and the tray is not cycled, so the command just
    // lists the discs. Any other n goes to the tray unchecked, and a nonzero result gives ok false
    // with the list still attached.
    const bool ok = n == 0 || psx_disc_tray_cycle(n, PSX_DISC_ORIGIN_DEBUG_SELECT) == 0;
    // The whole reply within 32,768 bytes; each path escaped and cut at 2,047 bytes.
    constexpr size_t kBuffer = 32768, kClosingAt = 32704;
    DebugText t;
    t.f("{\"id\":%d,\"ok\":%s,\"count\":%d,\"selected\":%d,\"discs\":[", id, yes(ok), count,
        cdrom_disc_selected());
    char escaped[2048];
    // Discs are numbered from 1 on, the same numbers that n takes. The size test comes before each
    // path, so one path may carry the text past the limit, which the resize below takes back.
    for (i32 i = 1; i <= count && t.s.size() < kBuffer; ++i) {
        const size_t len = debug_json_escape(cdrom_disc_roster_path(i), escaped, sizeof escaped);
        t.s += i > 1 ? ",\"" : "\"";
        // Appended by its length and not through t.f, because an escaped path can be longer than
        // one formatted piece may be.
        t.s.append(escaped, len);
        t.s += '"';
    }
    // Leaves 64 bytes for the closing members, which need at most 61 with "false" and the widest
    // numbers.
    if (t.s.size() > kClosingAt) t.s.resize(kClosingAt);
    t.f("],\"has_disc\":%s,\"sectors\":%u,\"tracks\":%d}", yes(cdrom_has_disc() != 0),
        cdrom_mounted_sector_count(), cdrom_mounted_track_count());
    t.send(false);
}

void handle_cd_reinsert(int id, const char *) {
    // Target 0 takes the place of a disc number. handle_disc_select does not pass 0 on, so this is
    // the command that does. has_disc is read after the cycle and shows its outcome.
    const int result = psx_disc_tray_cycle(0, PSX_DISC_ORIGIN_DEBUG_REINSERT);
    debug_server_send_fmt("{\"id\":%d,\"ok\":%s,\"has_disc\":%s}", id, yes(result == 0),
                          yes(cdrom_has_disc() != 0));
}

void handle_disc_tray_log(int id, const char *) {
    const PsxDiscTrayRecord *log = nullptr;
    const u64 total = psx_disc_tray_log(&log);
    const u64 n = total < 32 ? total : 32;
    DebugText t;
    t.f("{\"id\":%d,\"ok\":true,\"total\":%llu,\"events\":[", id, static_cast<ull>(total));
    for (u64 k = 0; k < n; ++k) {
        // The log is a ring of 32 records, and the mask must match that size. With 40 events n is
        // 32: the loop starts at event 8 in slot 8 and ends with event 39 in slot 7, oldest first.
        const PsxDiscTrayRecord &r = log[(total - n + k) & 31u];
        t.f("%s{\"seq\":%llu,\"cycle\":%llu,\"origin\":\"%s\",\"requested\":%d,\"from\":%d,\"to\":%d,"
            "\"result\":"
            "\"%s\",\"rewind_dropped\":%d}",
            k ? "," : "", static_cast<ull>(r.sequence), static_cast<ull>(r.cycle),
            psx_disc_tray_origin_name(r.origin), r.target, r.previous, r.current,
            psx_disc_tray_result_name(r.result), r.discarded);
    }
    t.s += "]}";
    t.send(false);
}

// [SECTION] Load acceleration --------------------------------------------------------------

void handle_load_transitions(int id, const char *line) {
    constexpr int kRing = 512;
    const int count = debug_clamp(json_get_int(line, "count", 128), 1, kRing);
    const PsxDebugHostReaders *h = debug_host_readers();
    // The host fills in these readers and may leave one null. Without a total the loop below does
    // not run and the reply has an empty list.
    const u64 total = h->load_transition_total ? h->load_transition_total() : 0;
    const u64 n = total < static_cast<u64>(count) ? total : static_cast<u64>(count);
    DebugPieces p("{\"id\":%d,\"ok\":true,\"total\":%llu,\"edges\":[", id, static_cast<ull>(total));
    unsigned emitted = 0;
    for (u64 seq = total - n; seq < total && !p.cut(); ++seq) {
        // One edge as six words in the order of the members below: frame, host_ms, read, load,
        // turbo, load_run. The getter fills them by position, so the order is shared with the
        // host.
        u32 r[6];
        if (!h->load_transition_get || !h->load_transition_get(seq, r)) continue;
        p.piece("%s{\"seq\":%llu,\"frame\":%u,\"host_ms\":%u,\"read\":%u,\"load\":%u,\"turbo\":%u,\"load_"
                "run\":%u}",
                emitted ? "," : "", static_cast<ull>(seq), r[0], r[1], r[2], r[3], r[4], r[5]);
        ++emitted;
    }
    p.close("]");
}

void handle_warm_cd_route(int id, const char *line) {
    const int enable = json_get_int(line, "enable", -1);
    // Just 0 and 1 switch the route; -1, the value for a missing member, makes the command a
    // query. The switch comes before the statistics so that they describe the new setting.
    if (enable == 0 || enable == 1) cdrom_warm_route_set_enabled(enable);
    stats_reply(id, 512, [](char *buf, size_t size) {
        return cdrom_warm_route_stats_json(buf, static_cast<int>(size));
    });
}

void handle_turbo_loads(int id, const char *line) {
    const PsxDebugHostReaders *h = debug_host_readers();
    const int n = json_get_int(line, "n", -1);
    // The switch is the host's own variable, written through its pointer. Where the host provides
    // none, the request is ignored and the reply says enabled 0.
    if ((n == 0 || n == 1) && h->turbo_loads_enabled) *h->turbo_loads_enabled = n;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"enabled\":%d,\"load_active\":%d,\"game_started\":%d,"
                          "\"turbo_frames\":%llu}\n",
                          id, h->turbo_loads_enabled ? *h->turbo_loads_enabled : 0, cdrom_load_in_progress(),
                          fntrace_is_game_started(),
                          static_cast<ull>(h->turbo_loads_frames ? *h->turbo_loads_frames : 0));
}

void handle_turbo_audio_sink(int id, const char *line) {
    const PsxDebugHostReaders *h = debug_host_readers();
    const int n = json_get_int(line, "n", -1);
    // Handled like the turbo switch: 0 or 1 is stored when the host provides the variable, and
    // anything else is a query.
    if ((n == 0 || n == 1) && h->turbo_audio_sink_enabled) *h->turbo_audio_sink_enabled = n;
    // enabled is the switch this command sets, while active comes from a separate reader that it
    // does not write. The two can therefore differ in one reply.
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"enabled\":%d,\"active\":%d,\"discarded_spu_frames\":%llu}\n", id,
        h->turbo_audio_sink_enabled ? *h->turbo_audio_sink_enabled : 0,
        h->turbo_audio_sink_active ? *h->turbo_audio_sink_active : 0,
        static_cast<ull>(h->turbo_audio_sink_frames ? *h->turbo_audio_sink_frames : 0));
}

} // extern "C"
