// The debug commands over the controller and memory-card port: its registers and counters read
// without side effects, the card images and their buffers, the byte trace and interrupt ring
// with their windows, the card transactions and hand-off events, the arming audit, the two card
// recorders, and the empty forms of rings this system does not keep.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "debug_internal.h"
#include "debug_text.h"
#include "debug_walk.h"
#include "sio.h"
#include "sio_recorders.h"

namespace {

using ull = unsigned long long;

// The buffer dump holds both its offset and its length to this bound, so a read never runs past
// the end of a card image.
constexpr u32 kCardBytes = 131072;

// The position in the table is the stored value, so 0 gives "open" and 5 gives "abort_bad_cmd". A
// new name has to go at the end and the bound in the test below has to move with it, or the value
// falls through to "unknown".
const char *end_reason_name(u8 kind) {
    static const char *const kNames[] = {"open",       "success",       "abort_reselect", "abort_reset",
                                         "abort_slot", "abort_bad_cmd", "abort_other"};
    return kind <= 6 ? kNames[kind] : "unknown";
}

// These kinds count from 1, unlike the end reasons: 1 gives "probe_abort" and 5 gives "card_ack".
// The lower test matters because kind 0 would otherwise index the table at -1.
const char *handoff_kind_name(u8 kind) {
    static const char *const kNames[] = {"probe_abort", "b7_set", "b7_clear", "tx", "card_ack"};
    return kind >= 1 && kind <= 5 ? kNames[kind - 1] : "?";
}

// The numbers matched here are the ones a client passes as "src" to filter the interrupt commands,
// so "src":1 keeps only the entries named "card".
const char *irq_source_name(u8 src) { return src == 1 ? "card" : src == 2 ? "pad" : "unknown"; }

// Adds one trace record as a single piece, so an entry has no internal break. The result is handed
// back as it is, and both trace commands stop their walk on false.
bool trace_piece(DebugPieces &p, const PsxSioTraceRecord &r) {
    return p.piece(
        "{\"seq\":%u,\"tx\":\"0x%02X\",\"rx\":\"0x%02X\",\"mc_pre\":%d,\"mc_post\":%d,\"dev_pre\":%d,"
        "\"dev_post\":%d,\"ctrl\":\"0x%04X\",\"func\":\"0x%08X\",\"abort\":%d,\"irq_cd\":%d,\"in_exc\":%d,"
        "\"ctr\":%d,\"sr\":\"0x%08X\",\"slot0\":%d,\"slot1\":%d}",
        r.seq, r.sent, r.answer, r.card_state_before, r.card_state_after, r.device_before, r.device_after,
        r.control, r.guest_func, r.aborted, r.countdown, r.in_exception, r.probe, r.cop0_sr, r.slot_state[0],
        r.slot_state[1]);
}

// The interrupt counterpart of trace_piece, shared by the dump and the window so that both give
// the same members. The control value is masked because %04X sets a minimum width, not a maximum,
// and higher bits would widen the field.
bool irq_piece(DebugPieces &p, const PsxSioIrqRecord &r) {
    return p.piece("{\"seq\":%u,\"src\":\"%s\",\"slot\":%u,\"delay\":%u,\"byte_seq\":%u,\"mc_state\":%u,"
                   "\"active_device\":%u,\"ctrl\":\"0x%04X\",\"func\":\"0x%08X\",\"counter_7514\":%u,"
                   "\"i_stat_before\":\"0x%08X\",\"i_stat_after\":\"0x%08X\"}",
                   r.seq, irq_source_name(r.source), r.slot, r.delay, r.byte_seq, r.card_state, r.device,
                   r.control & 0xFFFFu, r.guest_func, r.probe, r.istat_before, r.istat_after);
}

// A required member: its value, or -1 when absent or negative.
int required(const char *line, const char *name) { return json_get_int(line, name, -1); }

} // namespace

// One card transaction as pieces: its head, the bytes sent and received with each separating
// comma a piece of its own, and the closing "]}". False once the reply is cut.
static bool emit_card_txn_json(DebugPieces &p, const PsxSioTxnRecord &r, bool live) {
    // Its head and up to 256 bytes each way, every byte and comma a line: all of it or nothing.
    if (!p.fits(512 + 2 * 256 * 10)) return false;
    // The "bytes" member gives the recorded length without the limit applied to the arrays below,
    // so a reader can tell when a transaction was longer than what is listed.
    if (!p.piece(
            "{\"txn_seq\":%u,\"slot\":%u,\"cmd\":\"0x%02X\",\"sector\":\"0x%04X\",\"bytes\":%u,\"acks\":%u,"
            "\"start_byte_seq\":%u,\"end_byte_seq\":%u,\"start_func\":\"0x%08X\",\"end_func\":\"0x%08X\","
            "\"end_reason\":\"%s\",\"terminal_state\":%u,\"live\":%s,\"tx\":[",
            r.seq, r.slot, r.command, static_cast<u16>(r.frame), r.length, r.address_acks, r.first_byte,
            r.last_byte, r.func_start, r.func_end, end_reason_name(r.end_kind), r.end_state,
            live ? "true" : "false"))
        return false;
    // The arrays stop at 256 entries, the figure the room check above counts on. A record with
    // length 300 reports "bytes":300 but lists 256 values each way. Raising one limit means
    // raising the other.
    const unsigned n = r.length < 256 ? r.length : 256;
    // Writes one direction of the transfer and stops at the first piece refused. It is used for
    // both arrays, so sent and received bytes have the same count and the same index refers to the
    // same exchange.
    auto bytes = [&](const u8 *b) {
        for (unsigned i = 0; i < n; ++i) {
            if (i) p.sep(",");
            if (!p.piece("\"0x%02X\"", b[i])) return false;
        }
        return true;
    };
    // The && chain fixes the order of the output and ends it at the first failure, so nothing is
    // added after a refused piece. The caller counts the entry only when the whole chain succeeds.
    return bytes(r.sent) && p.piece("],\"rx\":[") && bytes(r.answers) && p.piece("]}");
}

extern "C" {

// [SECTION] Port and cards -----------------------------------------------------------------

void handle_sio_state(int id, const char *) {
    // The arguments follow the order of the members in the format string, and the counters are
    // cast to int because %d expects one. Adding a member means changing both lists at the same
    // position.
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"sio_stat\":\"0x%04X\",\"sio_ctrl\":\"0x%04X\",\"sio_rx\":"
        "\"0x%02X\",\"pad_buttons\":\"0x%04X\",\"mc_probes\":%d,\"mc_acks\":%d,\"mc_cmds\":%d,"
        "\"mc_reads\":%d,\"mc_read_done\":%d,\"mc_last_caller\":\"0x%08X\",\"mc_aborts\":%d,"
        "\"mc_abort_state\":%d,\"mc_abort_ctrl\":\"0x%04X\",\"mc_max_state\":%d,\"tx_writes\":%d,"
        "\"tx_gated\":%d,\"last_ctrl_on_tx\":\"0x%04X\"}",
        id, sio_peek_stat(), sio_peek_ctrl(), sio_peek_rx_data(), sio_get_pad_buttons(),
        static_cast<int>(sio_get_mc_probe_count()), static_cast<int>(sio_get_mc_ack_count()),
        static_cast<int>(sio_get_mc_cmd_count()), static_cast<int>(sio_get_mc_read_count()),
        static_cast<int>(sio_get_mc_read_done()), sio_get_mc_last_caller(),
        static_cast<int>(sio_get_mc_abort_count()), static_cast<int>(sio_get_mc_abort_state()),
        sio_get_mc_abort_ctrl() & 0xFFFFu, static_cast<int>(sio_get_mc_max_state()),
        static_cast<int>(sio_get_tx_writes()), static_cast<int>(sio_get_tx_gated()),
        sio_get_last_ctrl_on_tx());
}

// Both slots are reported whether or not a card is loaded. The locals are cleared on each pass, so
// a slot the query leaves untouched reads as not present, with an empty path and zero magic, and
// not with the other slot's values.
void handle_mc_status(int id, const char *) {
    DebugText t;
    t.f("{\"id\":%d,\"ok\":true", id);
    for (int slot = 0; slot < 2; ++slot) {
        char path[512] = {0};
        u8 magic[2] = {0, 0};
        int loaded = 0, dirty = 0;
        memcard_debug_info(slot, path, magic, &loaded, &dirty);
        // Guarantees an end to the string even if the path filled the whole buffer; the escaping
        // below reads up to the terminator.
        path[sizeof path - 1] = '\0';
        // A path of 511 characters in which each one doubles when escaped takes 1,022 bytes plus
        // the terminator, which still fits.
        char escaped[1024]; // cut at 1,023 bytes without splitting an escape
        debug_json_escape(path, escaped, sizeof escaped);
        char chars[3];
        // Bytes outside printable ASCII become '?', while "magic_hex" keeps the exact values: 0x4D
        // 0x00 shows as "M?" and "4D00". A quote or a backslash is printable and passes through
        // here, which is why the text is escaped again before it goes into the reply.
        for (int i = 0; i < 2; ++i)
            chars[i] = magic[i] >= 32 && magic[i] <= 126 ? static_cast<char>(magic[i]) : '?';
        chars[2] = '\0';
        debug_appendf(
            t.s,
            ",\"slot%d\":{\"present\":%s,\"dirty\":%s,\"path\":\"%s\",\"magic\":\"%s\",\"magic_hex\":\"%02X%"
            "02X\","
            "\"flush_result\":%d}",
            slot, loaded ? "true" : "false", dirty ? "true" : "false", escaped, debug_escaped(chars).c_str(),
            magic[0], magic[1], memcard_last_flush_result(slot));
    }
    t.s += '}';
    t.send(false);
}

// Checks the request, copies the range out of the card image, then builds the full hex text before
// sending. Nothing is sent before the last step, so each failure path answers with one error and
// no partial reply.
void handle_card_buffer_dump(int id, const char *line) {
    const int slot = json_get_int(line, "slot", 0);
    const int offset = json_get_int(line, "offset", 0);
    int len = json_get_int(line, "len", 256);
    if (slot != 0 && slot != 1) return debug_server_send_error(id, "bad slot");
    // The cast turns a negative offset into a very large number, so this one test rejects both
    // ends. An offset equal to the card size passes, is left with zero length below, and ends in
    // the "slot empty or read failed" answer.
    if (static_cast<u32>(offset) > kCardBytes) return debug_server_send_error(id, "bad offset");
    if (len <= 0) return debug_server_send_error(id, "bad len");
    // An oversized length is shortened, not refused. This comes first and the end of the image is
    // applied next: offset 131000 with length 256 leaves 131072 - 131000 = 72 bytes. The "len" in
    // the reply is the count actually read.
    if (static_cast<u32>(len) > kCardBytes) len = static_cast<int>(kCardBytes);
    if (static_cast<u32>(len) > kCardBytes - static_cast<u32>(offset))
        len = static_cast<int>(kCardBytes - offset);
    std::vector<u8> bytes;
    std::string text;
    // The size comes from the request, up to a whole card, so a failed allocation is turned into
    // an error reply here and does not leave the handler as an exception.
    try {
        bytes.resize(static_cast<size_t>(len));
    } catch (const std::bad_alloc &) {
        return debug_server_send_error(id, "alloc failed");
    }
    // A zero length skips the read, since the vector is then empty and its data pointer must not
    // be used.
    const u32 got = len > 0 ? memcard_debug_read_buffer(slot, static_cast<u32>(offset), static_cast<u32>(len),
                                                        bytes.data())
                            : 0;
    if (static_cast<int>(got) <= 0) return debug_server_send_error(id, "slot empty or read failed");
    // The hex text is larger than the bytes it shows, so this allocation can fail even after the
    // first one succeeded.
    try {
        debug_appendf(text, "{\"id\":%d,\"ok\":true,\"slot\":%d,\"offset\":%d,\"len\":%d,\"hex\":\"", id,
                      slot, offset, static_cast<int>(got));
        debug_append_hex(text, bytes.data(), got);
        text += "\"}";
    } catch (const std::bad_alloc &) {
        return debug_server_send_error(id, "alloc failed");
    }
    debug_server_send_bytes(text.data(), text.size());
}

void handle_sio_arm_audit(int id, const char *) {
    // Three groups of seven words, in the order of the device names below. The array is not
    // cleared here, so the call must fill all 21 words.
    u32 a[21];
    sio_get_card_arm_audit(a);
    DebugPieces p("{\"id\":%d,\"ok\":true,\"countdown_after_last_card\":%d,\"by_device\":{", id,
                  sio_get_card_arm_countdown_after());
    static const char *const kDevices[] = {"card", "pad", "none"};
    for (int d = 0; d < 3; ++d) {
        // Group d starts at word 7 * d: the pad's "tx_total" is a[7], and the last word used is
        // a[20], the "stat_post_last" of "none". The three status and control words are cut to 16
        // bits to keep four hex digits.
        const u32 *v = a + 7 * d;
        if (d) p.sep(",");
        p.piece(
            "\"%s\":{\"tx_total\":%u,\"armed\":%u,\"no_ack\":%u,\"no_ackirqen\":%u,\"ctrl_last\":\"0x%04X\","
            "\"stat_pre_last\":\"0x%04X\",\"stat_post_last\":\"0x%04X\"}",
            kDevices[d], v[0], v[1], v[2], v[3], v[4] & 0xFFFFu, v[5] & 0xFFFFu, v[6] & 0xFFFFu);
    }
    p.close("}");
}

// Only the burst count, the byte total and the longest burst are measured. The remaining members
// are constants, so their zeros and "n/a" carry no information about the port.
void handle_sio_burst_stats(int id, const char *) {
    PsxSioBurstStats s{};
    sio_get_burst_stats(&s);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"calls\":%llu,\"iters_total\":%llu,\"iter_max\":%llu,"
                          "\"break_idle\":0,\"break_mode_clear\":0,\"break_capped\":0,\"fires_in_burst\":0,"
                          "\"last_iters\":0,\"last_break_reason\":\"n/a\"}",
                          id, static_cast<ull>(s.bursts), static_cast<ull>(s.bytes),
                          static_cast<ull>(s.longest));
}

// [SECTION] Byte trace and interrupt ring --------------------------------------------------

void handle_sio_trace(int id, const char *line) {
    // The default is 64, and a request for 0 or less still returns one entry if there is one.
    const int count = debug_clamp(json_get_int(line, "count", 64), 1, static_cast<int>(PSX_SIO_TRACE_CAP));
    const PsxSioTraceRecord *ring = nullptr;
    u32 next = 0;
    const u32 total = sio_get_trace(&ring, &next);
    // The total counts every byte recorded and can exceed what the ring holds, so the number shown
    // is the smallest of total, count and capacity.
    u32 n = total < static_cast<u32>(count) ? total : static_cast<u32>(count);
    if (n > PSX_SIO_TRACE_CAP) n = PSX_SIO_TRACE_CAP;
    DebugPieces p("{\"id\":%d,\"ok\":true,\"total\":%u,\"count\":%d,\"entries\":[", id, total,
                  static_cast<int>(n));
    for (u32 k = 0; k < n; ++k) {
        if (k) p.sep(",");
        // "next" is the slot to be written next, so the newest record sits just before it and the
        // walk starts n slots back, oldest first. With next 1 and n 3 it visits the last two slots
        // and then slot 0. Adding the capacity before subtracting n keeps the unsigned sum from
        // wrapping below zero.
        if (!trace_piece(p, ring[(next + PSX_SIO_TRACE_CAP - n + k) % PSX_SIO_TRACE_CAP])) break;
    }
    p.close("]");
}

void handle_sio_trace_window(int id, const char *line) {
    const int seq = required(line, "seq");
    if (seq < 0) return debug_server_send_error(id, "missing seq");
    const int before = json_get_int(line, "before", 8), after = json_get_int(line, "after", 16);
    const PsxSioTraceRecord *ring = nullptr;
    const u32 total = sio_get_trace(&ring, nullptr);
    // Once the ring has wrapped, the earliest sequence number it can still hold is total minus
    // capacity; ten records past full, that is 10.
    const u32 oldest = total > PSX_SIO_TRACE_CAP ? total - PSX_SIO_TRACE_CAP : 0;
    // The window is worked out in 64-bit signed numbers and then trimmed to what the ring holds.
    // With seq 100 and the defaults it runs from 92 to 116; if the total is 110 it ends at 109.
    // With nothing recorded the end becomes -1 and the loop does not run, where unsigned
    // arithmetic would have wrapped.
    long long first = static_cast<long long>(seq) - before;
    if (before > seq) first = 0;
    if (first < oldest) first = oldest;
    long long last = static_cast<long long>(seq) + after;
    if (last > static_cast<long long>(total) - 1) last = static_cast<long long>(total) - 1;
    DebugPieces p("{\"id\":%d,\"ok\":true,\"total\":%u,\"oldest\":%u,\"seq\":%d,\"entries\":[", id, total,
                  oldest, seq);
    int emitted = 0;
    for (long long s = first; s <= last && !p.cut(); ++s) {
        // The sequence number alone selects the slot, which needs record 0 in slot 0 and a
        // capacity that is a power of two for the mask to act as a remainder.
        const PsxSioTraceRecord &r = ring[static_cast<u64>(s) & (PSX_SIO_TRACE_CAP - 1)];
        // A slot whose stored number differs holds some other record and is left out, so "emitted"
        // can be smaller than the width of the window.
        if (r.seq != static_cast<u32>(s)) continue;
        if (emitted) p.sep(",");
        if (!trace_piece(p, r)) break;
        ++emitted;
    }
    // The count goes last because it is known only after the walk, which may skip entries or stop
    // early.
    p.close("],\"emitted\":%d", emitted);
}

void handle_sio_irq_dump(int id, const char *line) {
    const int count = debug_clamp(json_get_int(line, "count", 64), 1, static_cast<int>(PSX_SIO_IRQ_CAP));
    const int src = json_get_int(line, "src", -1);
    const PsxSioIrqRecord *ring = nullptr;
    u32 next = 0;
    const u32 total = sio_get_irq_ring(&ring, &next);
    u32 n = total < static_cast<u32>(count) ? total : static_cast<u32>(count);
    if (n > PSX_SIO_IRQ_CAP) n = PSX_SIO_IRQ_CAP;
    DebugPieces p("{\"id\":%d,\"ok\":true,\"total\":%u,\"shown\":%d,\"src_filter\":%d,\"entries\":[", id,
                  total, static_cast<int>(n), src);
    int emitted = 0;
    for (u32 k = 0; k < n && !p.cut(); ++k) {
        const PsxSioIrqRecord &r = ring[(next + PSX_SIO_IRQ_CAP - n + k) % PSX_SIO_IRQ_CAP];
        // The filter applies after the newest n records are chosen. If 60 of the latest 64
        // interrupts are from the pad, "src":1 shows 4 entries and does not look further back;
        // "shown" still says 64.
        if (src >= 0 && r.source != static_cast<u32>(src)) continue;
        if (emitted) p.sep(",");
        if (!irq_piece(p, r)) break;
        ++emitted;
    }
    p.close("],\"emitted\":%d", emitted);
}

// Finds interrupts by the trace byte they belong to, not by their own sequence number. That byte
// number does not give a position in the ring, so every held record is tested.
void handle_sio_irq_window(int id, const char *line) {
    const int byte_seq = required(line, "byte_seq");
    if (byte_seq < 0) return debug_server_send_error(id, "missing byte_seq");
    const int before = json_get_int(line, "before", 8), after = json_get_int(line, "after", 16);
    const int src = json_get_int(line, "src", -1);
    const PsxSioIrqRecord *ring = nullptr;
    const u32 total = sio_get_irq_ring(&ring, nullptr);
    const u32 available = total < PSX_SIO_IRQ_CAP ? total : PSX_SIO_IRQ_CAP;
    const u32 hi = static_cast<u32>(byte_seq) + static_cast<u32>(after);
    DebugPieces p("{\"id\":%d,\"ok\":true,\"total\":%u,\"available\":%u,\"byte_seq\":%d,\"src_filter\":%d,"
                  "\"entries\":[",
                  id, total, available, byte_seq, src);
    int emitted = 0;
    for (u32 k = available; k > 0 && !p.cut(); --k) {
        // Counting k down from the number held visits the oldest record first and the newest,
        // total - 1, last. As in the trace window, the mask relies on a capacity that is a power
        // of two.
        const PsxSioIrqRecord &r = ring[(total - k) & (PSX_SIO_IRQ_CAP - 1)];
        // The lower bound applies only when it would be above zero. Byte 100 with the defaults
        // keeps 92 to 116, while byte 5 with "before" 8 keeps everything up to 21. Both sides are
        // widened to signed 64 bits so the subtraction cannot wrap.
        if (before < byte_seq &&
            static_cast<long long>(r.byte_seq) < static_cast<long long>(byte_seq) - before)
            continue;
        if (r.byte_seq > hi) continue;
        if (src >= 0 && r.source != static_cast<u32>(src)) continue;
        if (emitted) p.sep(",");
        if (!irq_piece(p, r)) break;
        ++emitted;
    }
    p.close("],\"emitted\":%d", emitted);
}

// Rings this system does not keep answer their empty forms; their members are read as the
// commands take them and go unused.
void handle_chain_trace(int id, const char *line) {
    (void)json_get_int(line, "count", 0);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[]}", id);
}

// Also answers for the control register trace, which forwards here, so a change to this reply
// changes both commands.
void handle_sio_pc_trace(int id, const char *line) {
    (void)json_get_int(line, "count", 0);
    DebugPieces p("{\"id\":%d,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[", id);
    p.close("]");
}

// The byte number is still required and echoed although no entries follow, so a request without it
// fails as it does in the interrupt window. The control register window forwards here too.
void handle_sio_pc_window(int id, const char *line) {
    const int byte_seq = required(line, "byte_seq");
    if (byte_seq < 0) return debug_server_send_error(id, "missing byte_seq");
    DebugPieces p("{\"id\":%d,\"ok\":true,\"total\":0,\"available\":0,\"byte_seq\":%d,\"entries\":[", id,
                  byte_seq);
    p.close("],\"emitted\":0");
}

void handle_sio_ctrl_reg_trace(int id, const char *line) { handle_sio_pc_trace(id, line); }

void handle_sio_ctrl_reg_window(int id, const char *line) { handle_sio_pc_window(id, line); }

// There is no ring behind this command, so it only acknowledges the request and changes nothing.
void handle_sio_ctrl_reg_clear(int id, const char *) { send_ok(id); }

void handle_card_trace_dump(int id, const char *line) {
    // Only the upper limit is applied and the result is echoed as "count"; it does not say how
    // many entries follow, since the list is always empty.
    int count = json_get_int(line, "count", 200);
    if (count > 65536) count = 65536;
    char text[32];
    // The text is scratch space and its contents are not used. Either address member is enough to
    // set "filtered", and the second is not looked for once the first is found.
    const bool filtered =
        json_get_str(line, "addr_lo", text, sizeof text) || json_get_str(line, "addr_hi", text, sizeof text);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"count\":%d,\"filtered\":%d,\"entries\":[]}\n",
                          id, count, filtered ? 1 : 0);
}

void handle_card_mgr_trace(int id, const char *line) {
    (void)json_get_int(line, "count", 0);
    (void)json_get_int(line, "newest", 0);
    (void)json_get_int(line, "before", 0);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"oldest\":0,\"entries\":[]}", id);
}

void handle_card_mgr_clear(int id, const char *) { send_ok(id); }

// [SECTION] Card transactions and hand-off -------------------------------------------------

void handle_card_txn_dump(int id, const char *line) {
    // Clamping the count to the capacity also bounds n below, so the ring walk cannot visit a slot
    // twice. The slot default of -1 means both slots.
    const int count = debug_clamp(json_get_int(line, "count", 16), 1, static_cast<int>(PSX_SIO_TXN_CAP));
    const int slot = json_get_int(line, "slot", -1);
    const PsxSioTxnRecord *ring = nullptr;
    u32 next = 0;
    int open = 0;
    const u32 closed = sio_get_card_txns(&ring, &next, &open);
    const u32 n = closed < static_cast<u32>(count) ? closed : static_cast<u32>(count);
    DebugPieces p("{\"id\":%d,\"ok\":true,\"total_closed\":%u,\"open\":%s,\"slot_filter\":%d,\"count\":%d,"
                  "\"entries\":[",
                  id, closed, open ? "true" : "false", slot, static_cast<int>(n));
    int emitted = 0;
    // Returns true for an entry the slot filter skips, because the result means "carry on" and not
    // "written". False is kept for a reply with no room left, which ends the walk.
    auto emit = [&](const PsxSioTxnRecord &r, bool live) {
        if (slot >= 0 && r.slot != static_cast<u32>(slot)) return true;
        if (emitted) p.sep(",");
        if (!emit_card_txn_json(p, r, live)) return false;
        ++emitted;
        return true;
    };
    bool going = true;
    // Closed transactions go out oldest first, with the same index arithmetic as the byte trace.
    for (u32 k = 0; closed > 0 && k < n && going; ++k)
        going = emit(ring[(next + PSX_SIO_TXN_CAP - n + k) % PSX_SIO_TXN_CAP], false);
    // The transaction still in progress, if there is one, comes last as the newest and is marked
    // live. It passes through the same slot filter and is not part of "count", so "emitted" can be
    // one higher. It is not fetched when the walk above was cut.
    if (const PsxSioTxnRecord *live = going ? sio_get_card_txn_live() : nullptr) emit(*live, true);
    p.close("],\"emitted\":%d", emitted);
}

void handle_card_handoff(int id, const char *line) {
    const int count = json_get_int(line, "count", 64);
    u32 next = 0, total = 0;
    const PsxSioHandoffRecord *ring = sio_get_card_handoff(&next, &total);
    // The capacity is asked for at run time here, not taken from a constant, so the index below
    // divides by this value and the loop tests it against zero.
    const u32 cap = sio_card_handoff_cap();
    // Signed 64-bit arithmetic lets a negative count drop to 0 after the two upper limits. Unlike
    // the other dumps, a count of 0 or less therefore gives an empty list and not one entry.
    long long n = count;
    if (n > static_cast<long long>(total)) n = total;
    if (n > static_cast<long long>(cap)) n = cap;
    if (n < 0) n = 0;
    DebugPieces p("{\"id\":%d,\"ok\":true,\"armed\":%d,\"total\":%d,\"count\":%d,\"entries\":[", id,
                  sio_card_handoff_armed(), static_cast<int>(total), static_cast<int>(n));
    for (long long k = 0; k < n && cap; ++k) {
        const PsxSioHandoffRecord &r = ring[(cap + next - n + k) % cap];
        if (k) p.sep(",");
        if (!p.piece("{\"kind\":\"%s\",\"byte\":\"0x%02X\",\"imask\":\"0x%03X\",\"pc\":\"0x%08X\",\"func\":"
                     "\"0x%08X\","
                     "\"ctrl\":\"0x%04X\",\"stat\":\"0x%04X\",\"card_state\":%u,\"cyc\":%llu}",
                     handoff_kind_name(r.kind), r.byte, r.imask & 0x7FFu, r.store_pc, r.guest_func,
                     r.control & 0xFFFFu, r.status & 0xFFFFu, r.card_state, static_cast<ull>(r.cycle)))
            break;
    }
    p.close("]");
}

// [SECTION] Card recorders -----------------------------------------------------------------

void handle_card_read_summary(int id, const char *) {
    const CardReadSummaryRecord *recs = nullptr;
    const u32 n = card_read_summary_get(&recs);
    constexpr size_t kAtMost = 15871; // of its 16,384-byte buffer
    DebugText t;
    t.f("{\"id\":%d,\"ok\":true,\"count\":%u,\"cap\":%u,\"entries\":[", id, n, CARD_READ_SUMMARY_CAP);
    // The size is tested before an entry is added, so the entry that crosses the limit is still
    // written whole and becomes the last. The 513 bytes between the limit and 16,384 are left for
    // it and the closing "]}". "count" in the head is not lowered when the list stops early.
    for (u32 i = 0; i < n && t.s.size() <= kAtMost; ++i) {
        const CardReadSummaryRecord &r = recs[i];
        // Sixteen bytes at two digits each, plus the terminator. Every print writes its own
        // terminator and the next one overwrites it, so only the last remains.
        char peek[33];
        for (int b = 0; b < 16; ++b)
            std::snprintf(peek + 2 * b, 3, "%02X", r.data[b]);
        t.f("%s{\"seq\":%llu,\"cyc\":%llu,\"slot\":%u,\"cmd\":\"0x%02X\",\"sector\":%u,\"checksum\":\"0x%"
            "02X\","
            "\"data_idx\":%u,\"current_func\":\"0x%08X\",\"last_store_pc\":\"0x%08X\",\"dest_ram\":\"0x%"
            "08X\","
            "\"data_peek\":\"%s\"}",
            i ? "," : "", static_cast<ull>(r.seq), static_cast<ull>(r.cycle), r.slot, r.command, r.sector,
            r.checksum, r.data_index, r.current_func, r.last_store_pc, r.dest_ram, peek);
    }
    t.s += "]}";
    t.send(false);
}

// Clears the recorder itself, so the summary command starts from an empty list for every client,
// not only the one that asked.
void handle_card_read_summary_reset(int id, const char *) {
    card_read_summary_reset();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true}\n", id);
}

// "total_seq" is the recorder's running number and "avail" is what it can still give back, so the
// list covers at most the newest "avail" writes.
void handle_card_data_writes(int id, const char *line) {
    const int count =
        debug_clamp(json_get_int(line, "count", 256), 1, static_cast<int>(CARD_DATA_WRITES_CAP));
    const CardDataWriteRecord *ring = nullptr;
    u64 seq = 0;
    u32 index = 0;
    const u32 avail = card_data_writes_get(&ring, &seq, &index);
    const u32 n = avail < static_cast<u32>(count) ? avail : static_cast<u32>(count);
    constexpr size_t kBelow = 65024; // of its 65,536-byte buffer
    DebugText t;
    t.f("{\"id\":%d,\"ok\":true,\"total_seq\":%llu,\"avail\":%u,\"count\":%d,\"entries\":[", id,
        static_cast<ull>(seq), avail, static_cast<int>(n));
    for (u32 k = 0; k < n && t.s.size() < kBelow; ++k) {
        // "index" plays the part "next" has in the port rings: the slot after the newest write,
        // from which the walk steps back n places.
        const CardDataWriteRecord &r = ring[(index + CARD_DATA_WRITES_CAP - n + k) % CARD_DATA_WRITES_CAP];
        t.f("%s{\"seq\":%llu,\"cyc\":%llu,\"addr\":\"0x%08X\",\"value\":\"0x%08X\",\"width\":%u,\"mc_state\":"
            "%u,"
            "\"mc_idx\":%u,\"slot\":%u,\"store_pc\":\"0x%08X\",\"func\":\"0x%08X\"}",
            k ? "," : "", static_cast<ull>(r.seq), static_cast<ull>(r.cycle), r.addr, r.value, r.width,
            r.card_state, r.data_index, r.slot, r.store_pc, r.func);
    }
    t.s += "]}";
    t.send(false);
}

void handle_card_data_writes_reset(int id, const char *) {
    card_data_writes_reset();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true}\n", id);
}

} // extern "C"
