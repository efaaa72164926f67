// The debug commands over the interrupt controller, the root counters, the DMA controller and
// the time to the next device event, and the dumps of the core's diagnostic rings (DMA trace,
// CD-ROM DMA history, GPU DMA holds, I_MASK writes, interrupt contexts, the 0x79D44 stores) and of
// the dispatch recorders' stack-domain ring and dispatch tail.
#include <cstdio>
#include <new>
#include <string>

#include "cdrom.h"
#include "core/cycles.h"
#include "core/dma.h"
#include "core/interrupts.h"
#include "core/irq_diag.h"
#include "core/memory.h"
#include "core/timers.h"
#include "debug_internal.h"
#include "debug_recorders.h"
#include "debug_road.h"
#include "debug_text.h"
#include "debug_walk.h"
#include "sio.h"

namespace {

using ull = unsigned long long;

// The kind is a character code held in a number. A code outside the three cases, such as the 0 of
// an unwritten record, is reported as "unknown", so the JSON always gets a string.
const char *dma_kind_name(u32 kind) {
    switch (kind) {
    case 'W':
        return "write";
    case 'S':
        return "start";
    case 'C':
        return "complete";
    default:
        return "unknown";
    }
}

// Sends the text as one line, or "oom" when building it ran out of memory.
template <class Build> void one_line(int id, Build build) {
    // The build callable appends to the string it is given, and the second callable runs in place
    // of the reply when memory runs out, so the client gets an answer either way. Handlers below
    // wrap their whole text in this for that reason.
    debug_send_line(build, [id] { debug_server_send_error(id, "oom"); });
}

// The newest `count` records (default 64, at most the ring's size) of a ring that advances its
// total after each record, oldest first.
template <class Entry> void tail_ring_reply(int id, const char *line, const char *name, u64 total, u64 cap, Entry entry) {
    // Clamping to cap keeps the request within the records the ring can still hold.
    const int count = debug_clamp(json_get_int(line, "count", 64), 1, static_cast<int>(cap));
    // n is the number of records there really are to show, and serves only to work out the text
    // limit; the walk gets count itself. With total = 10 and count = 64, n is 10.
    const u64 n = static_cast<u64>(count) < total ? static_cast<u64>(count) : total;
    one_line(id, [&](std::string &text) {
        debug_appendf(text, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id,
                      static_cast<ull>(total));
        // A record's slot is its sequence number masked with cap - 1, which works only when cap is
        // a power of two: in a ring of 8, record 10 sits in slot 2. The entry callable gets both
        // numbers, since some records do not supply their own sequence.
        debug_tail_walk(
            text, total, cap, static_cast<u64>(count), debug_walk_limit(name, n), [](u64) { return true; },
            [&](u64 seq, std::string &out) { entry(seq, seq & (cap - 1), out); });
        text += "]}";
    });
}

} // namespace

extern "C" {

// [SECTION] Registers ----------------------------------------------------------------------

void handle_irq_state(int id, const char *) {
    // Element 12 of cop0 is the status register. Without a CPU it reads as 0, and the fields taken
    // from it are 0 too, while the interrupt and DMA registers are still reported. IEc is bit 0,
    // IM2 bit 10 and BEV bit 22, so 0x00400401 shows all three as 1.
    const u32 sr = debug_cpu_ptr ? debug_cpu_ptr->cop0[12] : 0;
    // "pending" holds the requests that are both raised and unmasked: i_stat 0x005 with i_mask
    // 0x004 gives 0x004.
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\",\"pending\":"
        "\"0x%08X\",\"cop0_sr\":\"0x%08X\",\"IEc\":%u,\"IM2\":%u,\"BEV\":%u,\"dpcr\":\"0x%08X\","
        "\"dicr\":\"0x%08X\"}",
        id, i_stat, i_mask, i_stat & i_mask, sr, sr & 1u, (sr >> 10) & 1u, (sr >> 22) & 1u, dma_get_dpcr(),
        dma_get_dicr());
}

void handle_cycles_to_next_event(int id, const char *) {
    // One copy of the mask goes into the reply and to the four device queries, so their answers
    // belong to the mask shown. cycles_to_next_event takes no mask and is reported beside them for
    // comparison.
    const u32 mask = i_mask;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\","
                          "\"cycles_to_next_event\":%u,\"timers\":%u,\"cdrom\":%u,\"dma\":%u,\"sio\":%u}",
                          id, i_stat, mask, cycles_to_next_event(), timers_cycles_to_irq(mask),
                          cdrom_cycles_to_irq(mask), dma_cycles_to_irq(mask), sio_cycles_to_irq(mask));
}

void handle_timers_state(int id, const char *) {
    u16 counts[3], targets[3];
    u32 modes[3], toggles[3], fracs[3];
    // One call fills all five arrays, so they must keep three elements each, in the order the
    // function takes them. The toggles array is what the reply calls "irq_line".
    timers_get_snapshot(counts, modes, targets, toggles, fracs);
    DebugText t;
    t.f("{\"id\":%d,\"ok\":true,\"timers\":[", id);
    for (int n = 0; n < 3; ++n)
        t.f("%s{\"ch\":%d,\"counter\":%u,\"mode\":\"0x%04X\",\"target\":%u,\"irq_line\":%d,\"frac\":%u}",
            n ? "," : "", n, counts[n], modes[n], targets[n], static_cast<int>(toggles[n]), fracs[n]);
    t.s += "]}";
    t.send(false);
}

void handle_dma_state(int id, const char *) {
    // The channel registers and the GPU list statistics come from two separate calls into zeroed
    // structures, and the reply is put together only after both.
    PsxDmaDebugState st{};
    PsxGpuOtStats ot{};
    dma_debug_get_state(&st);
    dma_debug_get_gpu_ot_stats(&ot);
    // Entries are appended while the text is below 3,904 bytes of its 4,096-byte buffer.
    constexpr size_t kBelow = 3904;
    DebugText t;
    t.f("{\"id\":%d,\"ok\":true,\"dpcr\":\"0x%08X\",\"dicr\":\"0x%08X\",\"channels\":[", id, st.dpcr,
        st.dicr);
    for (int c = 0; c < 7 && t.s.size() < kBelow; ++c) {
        const PsxDmaDebugChannel &ch = st.ch[c];
        t.f("%s{\"ch\":%d,\"madr\":\"0x%08X\",\"bcr\":\"0x%08X\",\"chcr\":\"0x%08X\",\"active\":%u,"
            "\"remaining_words\":%u,\"cycles_accum\":%u}",
            c ? "," : "", c, ch.madr, ch.bcr, ch.chcr, ch.busy, ch.words_left, ch.cycles);
    }
    // Some reply names differ from the fields behind them: "starts_dropped" is
    // starts_while_active, and the "words" pair is last_steps and max_steps. Match them by
    // argument order when changing this format.
    t.f("],\"gpu_ot\":{\"starts\":%llu,\"starts_dropped\":%llu,\"completes\":%llu,\"cancels\":%llu,"
        "\"nodes_last\":%u,\"nodes_max\":%u,\"words_last\":%u,\"words_max\":%u,\"cycles_last\":%llu,"
        "\"cycles_max\":%llu,\"active\":%u}",
        static_cast<ull>(ot.walks_started), static_cast<ull>(ot.starts_while_active),
        static_cast<ull>(ot.walks_completed), static_cast<ull>(ot.walks_cancelled), ot.last_nodes,
        ot.max_nodes, ot.last_steps, ot.max_steps, static_cast<ull>(ot.last_cycles),
        static_cast<ull>(ot.max_cycles), static_cast<unsigned>(ot.active));
    t.f(",\"gpu_ot_chcr\":{\"reads_total\":%llu,\"reads_in_walk\":%llu,\"cancel_ring_count\":%u,"
        "\"initiator_pc\":\"0x%08X\"},\"gpu_ot_cancels\":[",
        static_cast<ull>(ot.chcr2_reads), static_cast<ull>(ot.chcr2_reads_active), ot.cancel_count,
        ot.initiator_pc);
    const u32 c = ot.cancel_count;
    // cancel_count keeps growing while the ring holds eight, so the list starts at the oldest
    // cancel still held. With a count of 11, start is 3 and the slots read are 3 to 7, then 0 to
    // 2; with a count of 5 it is 0 and five entries follow.
    const u32 start = c < 8 ? 0 : c - 8;
    // The limit is tested before an entry is added, so an entry may run past it. The longest one
    // here is 117 bytes, well inside the 192 left between the limit and 4,096.
    for (u32 k = 0; k < (c < 8 ? c : 8) && t.s.size() < kBelow; ++k) {
        const PsxGpuOtCancel &x = ot.cancels[(start + k) & 7u];
        t.f("%s{\"pc\":\"0x%08X\",\"chcr\":\"0x%08X\",\"nodes\":%u,\"words\":%u,\"cycles\":%u,\"polls\":%u}",
            k ? "," : "", x.last_store_pc, x.chcr2, x.nodes, x.steps, x.cycles, x.chcr2_reads);
    }
    t.s += "]}";
    t.send(false);
}

// [SECTION] DMA rings ----------------------------------------------------------------------

void handle_dma_trace_dump(int id, const char *line) {
    const int count = debug_clamp(json_get_int(line, "count", 256), 1, static_cast<int>(PSX_DMA_TRACE_CAP));
    PsxDmaTraceEntry *ring = nullptr;
    const u64 total = dma_debug_get_trace(&ring);
    // Sequence numbers start at 0, so until the ring has filled once the oldest record is 0; the
    // test also keeps the unsigned subtraction from wrapping.
    const u64 oldest = total < PSX_DMA_TRACE_CAP ? 0 : total - PSX_DMA_TRACE_CAP;
    one_line(id, [&](std::string &text) {
        debug_appendf(text, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"entries\":[", id,
                      static_cast<ull>(total), static_cast<ull>(oldest));
        // The window is the newest count records, oldest first: total = 1000 with count = 256
        // starts at 744. Since count was clamped to the ring's capacity, the start never falls
        // before oldest.
        const u64 first = total > static_cast<u64>(count) ? total - static_cast<u64>(count) : 0;
        // The window already limits the listing to count records, so ~0u is passed where
        // handle_dma_cdrom_history passes its count. The callable reading the stored seq lets the
        // walk compare a slot's content with the number it expects there.
        const unsigned emitted = debug_seq_walk(
            text, total, PSX_DMA_TRACE_CAP, first, false, ~0u, debug_walk_limit("dma_trace_dump", count),
            [&](u64 seq) { return ring[seq & (PSX_DMA_TRACE_CAP - 1)].seq; }, [](u64) { return true; },
            [&](u64 seq, std::string &out) {
                // The reference points into the live ring, so the record is written out field by
                // field straight from it, with no copy made.
                const PsxDmaTraceEntry &e = ring[seq & (PSX_DMA_TRACE_CAP - 1)];
                DebugFast w{out};
                w << "{\"seq\":";
                w.u(e.seq) << ",\"frame\":";
                w.u(e.frame) << ",\"kind\":\"";
                w.str(dma_kind_name(e.kind)) << "\",\"ch\":";
                w.u(static_cast<u32>(e.channel)) << ",\"words\":";
                w.u(e.words) << ",\"madr\":";
                w.hex(e.madr, 8) << ",\"bcr\":";
                w.hex(e.bcr, 8) << ",\"chcr\":";
                w.hex(e.chcr, 8) << ",\"dpcr\":";
                w.hex(e.dpcr, 8) << ",\"dicr_before\":";
                w.hex(e.dicr_before, 8) << ",\"dicr_after\":";
                w.hex(e.dicr_after, 8) << ",\"i_stat_before\":";
                w.hex(e.i_stat_before, 8) << ",\"i_stat_after\":";
                w.hex(e.i_stat_after, 8) << ",\"func\":";
                w.hex(e.func, 8) << ",\"pc\":";
                w.hex(e.last_store_pc, 8) << "}";
            });
        debug_appendf(text, "],\"emitted\":%u}", emitted);
    });
}

void handle_dma_trace_clear(int id, const char *) {
    // The trace is cleared before the acknowledgement goes out, so a client that has seen the
    // reply can rely on the clear having been requested.
    dma_debug_clear_trace();
    send_ok(id);
}

void handle_dma_cdrom_history(int id, const char *line) {
    const int count =
        debug_clamp(json_get_int(line, "count", 256), 1, static_cast<int>(PSX_CD_DMA_HISTORY_CAP));
    const int frame_lo = json_get_int(line, "frame_lo", -1), frame_hi = json_get_int(line, "frame_hi", -1);
    const bool newest = json_get_int(line, "newest", 0) != 0;
    PsxCdDmaHistoryEntry *ring = nullptr;
    const u64 total = dma_debug_get_cdrom_history(&ring);
    const u64 cap = PSX_CD_DMA_HISTORY_CAP;
    const u64 oldest = total < cap ? 0 : total - cap;
    // From the oldest held record, or the newest count of them when asked.
    u64 first = oldest;
    // The comparison with total comes first so that total - count cannot wrap. In a ring of 8 with
    // total 20 and count 5, oldest is 12 and "newest" moves the start to 15; without "newest" the
    // listing starts at 12.
    if (newest && static_cast<u64>(count) < total && oldest < total - static_cast<u64>(count))
        first = total - static_cast<u64>(count);
    one_line(id, [&](std::string &text) {
        debug_appendf(text, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"entries\":[", id,
                      static_cast<ull>(total), static_cast<ull>(oldest));
        // The count is passed on as the limit on entries, because without "newest" the walk starts
        // at the oldest record and could otherwise run through the whole ring. The frame filter
        // looks at frame_start alone, so a transfer is placed by the frame it began in. With
        // "newest", matches older than the last count records are not searched for.
        const unsigned emitted = debug_seq_walk(
            text, total, cap, first, false, static_cast<unsigned>(count),
            debug_walk_limit("dma_cdrom_history", count), [&](u64 seq) { return ring[seq & (cap - 1)].seq; },
            [&](u64 seq) { return debug_in_frames(ring[seq & (cap - 1)].frame_start, frame_lo, frame_hi); },
            [&](u64 seq, std::string &out) {
                const PsxCdDmaHistoryEntry &e = ring[seq & (cap - 1)];
                // The signed casts let a negative value, such as an lba of -1, appear as -1 and
                // not as 4294967295. The object is left open after "first_words" for the two lists
                // added below.
                debug_appendf(
                    out,
                    "{\"seq\":%llu,\"frame_start\":%u,\"frame_end\":%u,\"start_addr\":\"0x%08X\","
                    "\"final_addr\":\"0x%08X\",\"requested_words\":%u,\"moved_words\":%u,\"bcr\":\"0x%08X\","
                    "\"chcr\":\"0x%08X\",\"dpcr\":\"0x%08X\",\"dicr_start\":\"0x%08X\",\"dicr_end\":\"0x%"
                    "08X\","
                    "\"i_stat_start\":\"0x%08X\",\"i_stat_end\":\"0x%08X\",\"func\":\"0x%08X\",\"pc\":\"0x%"
                    "08X\","
                    "\"lba\":%d,\"sector_size\":%d,\"sector_read_pos_start\":%d,\"sector_read_pos_end\":%d,"
                    "\"mode\":\"0x%02X\",\"sector_available_start\":%u,\"sector_available_end\":%u,"
                    "\"completed\":%u,\"first_words\":",
                    static_cast<ull>(e.seq), e.frame_start, e.frame_end, e.start_addr, e.end_addr,
                    e.words_requested, e.words_moved, e.bcr, e.chcr, e.dpcr, e.dicr_start, e.dicr_end,
                    e.i_stat_start, e.i_stat_end, e.func, e.last_store_pc, static_cast<i32>(e.lba),
                    static_cast<i32>(e.sector_size), static_cast<i32>(e.read_pos_start),
                    static_cast<i32>(e.read_pos_end), e.mode, e.remained_start, e.remained_end, e.completed);
                // The stored count decides how many words are listed, and the bound of 16 holds
                // even if that count is larger. A count of 0 gives an empty list.
                auto words = [&](const u32 *w, unsigned n) {
                    out += '[';
                    for (unsigned i = 0; i < n && i < 16; ++i)
                        debug_appendf(out, "%s\"0x%08X\"", i ? "," : "", w[i]);
                    out += ']';
                };
                words(e.first_words, e.first_count);
                out += ",\"last_words\":";
                words(e.last_words, e.last_count);
                out += '}';
            });
        debug_appendf(text, "],\"emitted\":%u}", emitted);
    });
}

void handle_dma_hold_stats(int id, const char *) {
    PsxDmaHoldStats s{};
    // A null second argument asks for the statistics alone; handle_dma_hold_ring passes a pointer
    // there to get the ring as well.
    dma_debug_get_gpu_hold(&s, nullptr);
    // The reply's names are shifted against the fields: "words" is filled from steps and "steps"
    // from polls, both here and in the ring listing, so the two commands agree with each other.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%llu,\"count\":%llu,\"held_cycles\":%llu,"
                          "\"host_us\":%llu,\"words\":%llu,\"steps\":%llu,\"exc_count\":%llu,"
                          "\"exc_held_cycles\":%llu,\"exc_host_us\":%llu}",
                          id, static_cast<ull>(s_frame_count), static_cast<ull>(s.holds),
                          static_cast<ull>(s.cycles), static_cast<ull>(s.micros), static_cast<ull>(s.steps),
                          static_cast<ull>(s.polls), static_cast<ull>(s.exc_holds),
                          static_cast<ull>(s.exc_cycles), static_cast<ull>(s.exc_micros));
}

void handle_dma_hold_ring(int id, const char *line) {
    const int count =
        debug_clamp(json_get_int(line, "count", 256), 1, static_cast<int>(PSX_DMA_HOLD_RING_CAP));
    const int frame_lo = json_get_int(line, "frame_lo", -1), frame_hi = json_get_int(line, "frame_hi", -1);
    PsxDmaHoldStats s{};
    PsxDmaHoldEntry *ring = nullptr;
    dma_debug_get_gpu_hold(&s, &ring);
    // The number of holds doubles as the ring's sequence counter: the newest record is number
    // holds - 1, found by masking with cap - 1.
    const u64 total = s.holds, cap = PSX_DMA_HOLD_RING_CAP;
    u64 n = static_cast<u64>(count) < total ? static_cast<u64>(count) : total;
    if (n > cap) n = cap;
    one_line(id, [&](std::string &text) {
        debug_appendf(text, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id,
                      static_cast<ull>(total));
        // The walk is given the requested count, while n only feeds the text limit. "emitted"
        // reports how many entries were written, so a client can tell that the frame filter or the
        // limit left some out.
        const unsigned emitted = debug_tail_walk(
            text, total, cap, static_cast<u64>(count), debug_walk_limit("dma_hold_ring", n),
            [&](u64 seq) { return debug_in_frames(ring[seq & (cap - 1)].frame, frame_lo, frame_hi); },
            [&](u64 seq, std::string &out) {
                const PsxDmaHoldEntry &e = ring[seq & (cap - 1)];
                debug_appendf(
                    out,
                    "{\"seq\":%llu,\"cycle\":%llu,\"frame\":%u,\"held_cycles\":%u,\"words\":%u,\"steps\":%u,"
                    "\"host_us\":%u,\"kick_pc\":\"0x%08X\",\"madr\":\"0x%08X\",\"in_exc\":%u,"
                    "\"still_active\":%u}",
                    static_cast<ull>(e.seq), static_cast<ull>(e.start_cycle), e.frame, e.cycles, e.steps,
                    e.polls, e.micros, e.last_store_pc, e.madr2, e.in_exception, e.still_active);
            });
        debug_appendf(text, "],\"emitted\":%u}", emitted);
    });
}

// [SECTION] Interrupt rings ----------------------------------------------------------------

void handle_imask_trace(int id, const char *line) {
    const int count = json_get_int(line, "count", 64);
    const bool only_b7c = json_get_int(line, "only_b7c", 0) != 0;
    u32 idx = 0, total = 0;
    const PsxImaskTraceRecord *ring = memory_get_imask_trace(&idx, &total);
    // This must equal the length of the ring that memory_get_imask_trace returns, since it bounds
    // the request and wraps the index.
    constexpr u32 kCap = 4096;
    // Values below 1 are raised before the conversion to unsigned; a negative count converted
    // directly would turn into a huge one and select the whole ring. The two limits that follow
    // leave n at 0 when nothing has been recorded.
    u32 n = static_cast<u32>(count < 1 ? 1 : count);
    if (n > kCap) n = kCap;
    if (n > total) n = total;
    // The "count" written here is the number of records looked at. It goes out before the only_b7c
    // filter runs, so the list may be shorter than it says.
    DebugPieces p("{\"id\":%d,\"ok\":true,\"bit7_sets\":%d,\"bit7_clears\":%d,\"total\":%d,\"count\":%d,"
                  "\"entries\":[",
                  id, static_cast<int>(memory_get_imask_bit7_set_count()),
                  static_cast<int>(memory_get_imask_bit7_clear_count()), static_cast<int>(total),
                  static_cast<int>(n));
    bool first = true;
    for (u32 k = 0; k < n && !p.cut(); ++k) {
        // idx is the slot the next record will take, so the newest n lie just before it. With idx
        // = 2 and n = 5 the slots read are 4093, 4094, 4095, 0 and 1, which is oldest first.
        const PsxImaskTraceRecord &r = ring[(idx + kCap - n + k) % kCap];
        // The filter works inside the n newest records and does not reach further back for more
        // matches. Because it can skip the first record, the separator follows the first flag and
        // not k.
        if (only_b7c && !r.bit7_disabled) continue;
        if (!first) p.sep(",");
        // Both masks are cut to their low eleven bits, the interrupt lines of the controller, so
        // higher bits of a stored value do not show.
        p.piece("{\"old\":\"0x%03X\",\"new\":\"0x%03X\",\"func\":\"0x%08X\",\"pc\":\"0x%08X\",\"w\":%d,"
                "\"b7s\":%d,"
                "\"b7c\":%d,\"exc\":%d}",
                r.old_mask & 0x7FFu, r.new_mask & 0x7FFu, r.func, r.last_store_pc, r.source, r.bit7_enabled,
                r.bit7_disabled, r.in_exception);
        first = false;
    }
    p.close("]");
}

void handle_irqctx_ring(int id, const char *line) {
    const int count = debug_clamp(json_get_int(line, "count", 128), 1, static_cast<int>(PSX_IRQCTX_RING));
    const int frame_lo = json_get_int(line, "frame_lo", -1), frame_hi = json_get_int(line, "frame_hi", -1);
    // g_irqctx_seq is both the number of contexts recorded and the next sequence number;
    // handle_irq_exc_stats reports the same counter as "deliveries", so the two replies can be
    // compared.
    const u64 total = g_irqctx_seq, cap = PSX_IRQCTX_RING;
    u64 n = static_cast<u64>(count) < total ? static_cast<u64>(count) : total;
    if (n > cap) n = cap;
    one_line(id, [&](std::string &text) {
        debug_appendf(text, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id,
                      static_cast<ull>(total));
        const unsigned emitted = debug_tail_walk(
            text, total, cap, static_cast<u64>(count), debug_walk_limit("irqctx_ring", n),
            [&](u64 seq) {
                // Frames are tested on the record itself before any text is made for it.
                return debug_in_frames(g_irqctx_ring[seq & (cap - 1)].frame, frame_lo, frame_hi);
            },
            [&](u64 seq, std::string &out) {
                const PsxIrqContextRecord &r = g_irqctx_ring[seq & (cap - 1)];
                // The record is written by two appends that make one object: this one ends with a
                // comma and the next supplies the closing brace, so neither can be dropped or
                // moved alone.
                debug_appendf(out,
                              "{\"seq\":%llu,\"cycle\":%llu,\"frame\":%u,\"vblank\":%u,\"d44\":\"0x%08X\","
                              "\"cdrom_active\":%u,\"dma_depth\":%d,\"sr\":\"0x%08X\",\"istat\":\"0x%08X\","
                              "\"imask\":\"0x%08X\",\"take_pc\":\"0x%08X\",\"real_epc\":\"0x%08X\","
                              "\"exit_pc\":\"0x%08X\",\"exit_reason\":%u,\"same_thread\":%u,\"restored\":%u,",
                              static_cast<ull>(r.seq), static_cast<ull>(r.cycle), r.frame, r.vblank, r.d44,
                              r.cdrom_active, static_cast<i32>(r.dma_depth), r.sr, r.istat, r.imask,
                              r.take_pc, r.real_epc, r.exit_pc, r.exit_reason, r.same_thread, r.restored);
                debug_appendf(
                    out,
                    "\"v0_exit\":\"0x%08X\",\"v0_saved\":\"0x%08X\",\"v1_exit\":\"0x%08X\","
                    "\"v1_saved\":\"0x%08X\",\"ra_exit\":\"0x%08X\",\"ra_saved\":\"0x%08X\",\"redirects\":%u,"
                    "\"entry_sp\":\"0x%08X\",\"pump_site\":%u,\"exit_cycle\":%llu}",
                    r.v0_exit, r.v0_saved, r.v1_exit, r.v1_saved, r.ra_exit, r.ra_saved, r.redirects,
                    r.entry_sp, r.pump_site, static_cast<ull>(r.exit_cycle));
            });
        debug_appendf(text, "],\"emitted\":%u}", emitted);
    });
}

void handle_irq_exc_stats(int id, const char *) {
    // The position of a name is the index into the delivery and cycle counters below. A new slot
    // needs its name added here at the same position; otherwise the array ends in a null pointer
    // that would be printed as a string. The first eleven names follow the bit order of the
    // PlayStation's I_STAT.
    static const char *const kSources[PSX_IRQ_STAT_SLOTS] = {
        "vblank", "gpu", "cdrom", "dma", "tmr0", "tmr1", "tmr2", "sio0", "sio1", "spu", "lightpen", "sw"};
    DebugText t;
    t.f("{\"id\":%d,\"ok\":true,\"cycle\":%llu,\"frame\":%llu,\"deliveries\":%llu,\"exits\":%llu,"
        "\"exc_cycles\":%llu,\"src\":{",
        id, static_cast<ull>(psx_get_cycle_count()), static_cast<ull>(s_frame_count),
        static_cast<ull>(g_irqctx_seq), static_cast<ull>(g_exc_exits_total),
        static_cast<ull>(g_exc_cycles_total));
    for (unsigned s = 0; s < PSX_IRQ_STAT_SLOTS; ++s)
        t.f("%s\"%s\":{\"n\":%llu,\"cyc\":%llu}", s ? "," : "", kSources[s],
            static_cast<ull>(g_exc_src_deliveries[s]), static_cast<ull>(g_exc_src_cycles[s]));
    t.s += "}}";
    t.send(false);
}

void handle_d44_ring(int id, const char *) {
    const u64 total = g_d44_seq;
    // The request's members are not read: the reply is the whole ring, up to its 32 records. With
    // total = 40 it lists records 8 to 39, and until the ring fills it starts at record 0.
    const u64 n = total < 32 ? total : 32;
    constexpr size_t kBelow = 7936; // of its 8,192-byte buffer
    DebugText t;
    t.f("{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id, static_cast<ull>(total));
    // An entry is at most 202 bytes, so even 32 of the longest come to 6,464 and the list ends by
    // its own count before reaching the limit.
    for (u64 k = 0; k < n && t.s.size() < kBelow; ++k) {
        const PsxD44Record &r = g_d44_ring[(total - n + k) & 31u];
        t.f("%s{\"seq\":%llu,\"frame\":%u,\"old\":\"0x%08X\",\"new\":\"0x%08X\",\"store_pc\":\"0x%08X\","
            "\"dma_depth\":%d,\"dma_ch\":%d,\"dma_madr\":\"0x%08X\",\"dma_bcr\":\"0x%08X\"}",
            k ? "," : "", static_cast<ull>(r.seq), r.frame, r.old_value, r.new_value, r.pc,
            static_cast<i32>(r.dma_depth), static_cast<i32>(r.dma_channel), r.dma_addr, r.dma_bcr);
    }
    t.s += "]}";
    t.send(false);
}

// [SECTION] Dispatch rings -----------------------------------------------------------------

void handle_sp_ring(int id, const char *line) {
    // The record carries its own seq, so the sequence argument is left unnamed and only the slot
    // is used.
    tail_ring_reply(id, line, "sp_ring", g_spdom_seq, PSX_SPDOM_SIZE, [](u64, u64 slot, std::string &out) {
        const PsxSpDomainRecord &r = g_spdom_ring[slot];
        debug_appendf(out,
                      "{\"seq\":%llu,\"cycle\":%llu,\"frame\":%u,\"prev_sp\":\"0x%08X\","
                      "\"new_sp\":\"0x%08X\",\"target\":\"0x%08X\",\"ra\":\"0x%08X\","
                      "\"tcb\":\"0x%08X\"}",
                      static_cast<ull>(r.seq), static_cast<ull>(r.cycle), r.frame, r.prev_sp, r.new_sp,
                      r.target, r.ra, r.tcb);
    });
}

void handle_disp_ring(int id, const char *line) {
    // The sequence shown comes from the walk and not from the entry, which supplies only the
    // cycle, target, ra and sp. The number is thus worked out from the counter and the position in
    // the ring.
    tail_ring_reply(id, line, "disp_ring", g_disp_tail_seq, PSX_DISP_TAIL_SIZE,
                    [](u64 seq, u64 slot, std::string &out) {
                        const PsxDispatchTailEntry &e = g_disp_tail[slot];
                        debug_appendf(out,
                                      "{\"seq\":%llu,\"cycle\":%llu,\"target\":\"0x%08X\","
                                      "\"ra\":\"0x%08X\",\"sp\":\"0x%08X\"}",
                                      static_cast<ull>(seq), static_cast<ull>(e.cycle), e.target, e.ra, e.sp);
                    });
}

} // extern "C"
