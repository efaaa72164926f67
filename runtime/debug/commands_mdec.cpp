// The debug commands over the motion decoder (its registers and counters, its event trace, which
// this decoder leaves empty) and the state of movie playback (the auto-skip settings, the decoder's
// work, the XA stream and CD-ROM data interrupts that drive a movie, the first pad's buttons).
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "cdrom.h"
#include "core/irq_diag.h"
#include "debug_internal.h"
#include "debug_text.h"
#include "debug_walk.h"
#include "host_diag.h"
#include "mdec.h"
#include "sio.h"

namespace {

using ull = unsigned long long;

constexpr u64 kEventRing = 4096;

const char *event_name(u32 kind) {
    static const char *const kNames[] = {"reset",       "ctrl_write",     "cmd_begin",     "cmd_done",
                                         "decode_done", "dma_in_start",   "dma_in_end",    "dma_out_start",
                                         "dma_out_end", "output_drained", "read_underflow"};
    return kind >= 1 && kind <= 11 ? kNames[kind - 1] : "unknown";
}

// A sequence member: a negative one counts from the first event, as no event comes before it.
u64 seq_member(const char *line, const char *name, bool *given) {
    char text[64];
    if (json_get_str(line, name, text, sizeof text) && text[0] == '-') {
        *given = true;
        return 0;
    }
    return debug_number_member(line, name, 0, given);
}

} // namespace

extern "C" {

void handle_mdec_state(int id, const char *) {
    PsxMdecDebugState s{};
    mdec_debug_get_state(&s);
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"command\":\"0x%08X\",\"expected_halfwords\":%u,\"input_count\":%u,"
        "\"output_size\":%u,\"output_pos\":%u,\"output_depth\":%u,\"output_signed\":%u,\"output_bit15\":%u,"
        "\"busy\":%u,\"input_full\":%u,\"enable_dma_in\":%u,\"enable_dma_out\":%u,\"last_status\":\"0x%08X\","
        "\"decode_macroblocks\":%u,\"decode_blocks\":%u,\"decode_stop_reason\":%u,\"decode_input_pos\":%u,"
        "\"decode_input_end\":%u,\"dma_in_words\":%u,\"dma_out_words\":%u,\"dma_read_underflows\":%u,"
        "\"trace_total\":%llu}",
        id, s.command_word, s.expected, s.received, s.output_length, s.read_position, s.depth, s.is_signed,
        s.bit15, s.busy, s.reserved_flag, s.dma_in_enable, s.dma_out_enable, s.last_status, s.macroblocks,
        s.blocks, s.error_code, s.consumed, s.run_halfwords, s.dma_in_words, s.reads, s.reads_past_end,
        static_cast<ull>(mdec_debug_get_event_total()));
}

void handle_mdec_trace(int id, const char *line) {
    const u64 total = mdec_debug_get_event_total();
    const u64 oldest = total < kEventRing ? 0 : total - kEventRing;
    bool lo_given = false, hi_given = false;
    u64 seq_lo = seq_member(line, "seq_lo", &lo_given);
    u64 seq_hi = seq_member(line, "seq_hi", &hi_given);
    if (!lo_given) seq_lo = total < 256 ? 0 : total - 256;
    if (seq_lo < oldest) seq_lo = oldest;
    if (!hi_given || seq_hi > total) seq_hi = total;
    const int count = debug_clamp(json_get_int(line, "count", 256), 1, 4096);
    try {
        std::vector<PsxMdecEvent> events(static_cast<size_t>(count));
        const u32 c = seq_lo < seq_hi
                          ? mdec_debug_copy_events(seq_lo, seq_hi, events.data(), static_cast<u32>(count))
                          : 0;
        std::string text;
        debug_appendf(text,
                      "{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"seq_lo\":%llu,\"seq_hi\":%llu,"
                      "\"entries\":[",
                      id, static_cast<ull>(total), static_cast<ull>(oldest), static_cast<ull>(seq_lo),
                      static_cast<ull>(seq_hi));
        const size_t limit = debug_walk_limit("mdec_trace", c);
        for (u32 i = 0; i < c && text.size() < limit; ++i) {
            const PsxMdecEvent &e = events[i];
            debug_appendf(
                text,
                "%s{\"seq\":%llu,\"frame\":%u,\"kind\":\"%s\",\"value\":\"0x%08X\",\"command\":\"0x%08X\","
                "\"input_count\":%u,\"expected_halfwords\":%u,\"output_size\":%u,\"output_pos\":%u,"
                "\"macroblocks\":%u,\"blocks\":%u,\"stop_reason\":%u,\"underruns\":%u}",
                i ? "," : "", static_cast<ull>(e.seq), e.frame, event_name(e.kind), e.value, e.command,
                e.input_count, e.expected, e.output_size, e.output_pos, e.macroblocks, e.blocks,
                e.stop_reason, e.underruns);
        }
        debug_appendf(text, "],\"emitted\":%u}", c);
        debug_server_send_bytes(text.data(), text.size());
    } catch (const std::bad_alloc &) {
        debug_server_send_error(id, "oom");
    }
}

void handle_mdec_trace_clear(int id, const char *) {
    mdec_debug_clear();
    send_ok(id);
}

void handle_fmv_state(int id, const char *) {
    i32 auto_skip = 0, no_xa_hold = 4;
    u32 total_table = 0, movie_id = 0;
    const char *path = nullptr;
    if (const PsxDebugHostReaders *h = debug_host_readers(); h->fmv_config)
        h->fmv_config(&auto_skip, &total_table, &movie_id, &no_xa_hold, &path);
    char escaped[1024]; // cut at 1,023 bytes without splitting an escape
    debug_json_escape(path ? path : "(null)", escaped, sizeof escaped);
    PsxMdecDebugState s{};
    mdec_debug_get_state(&s);
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"config_path\":\"%s\",\"auto_skip_fmv\":%d,"
        "\"fmv_skip_no_xa_hold\":%d,\"fmv_skip_total_table\":\"0x%08X\",\"fmv_skip_movie_id\":"
        "\"0x%08X\",\"mdec_decode_count\":%u,\"mdec_decode_macroblocks\":%u,\"mdec_dma_out_words\":%u,"
        "\"xa_stream_active\":%d,\"cd_dataready_fires\":%llu,\"cd_irq_delivered\":%llu,"
        "\"pad1\":\"0x%04X\"}",
        id, escaped, auto_skip, no_xa_hold, total_table, movie_id, mdec_get_decode_count(), s.macroblocks,
        s.reads, cdrom_xa_stream_active(), static_cast<ull>(cdrom_get_dataready_fires()),
        static_cast<ull>(g_cdrom_deliver_count), static_cast<u32>(sio_get_pad_buttons() & 0xFFFFu));
}

} // extern "C"
