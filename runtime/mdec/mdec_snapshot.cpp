// The decoder's snapshot (version 2, little-endian): the record, the three tables, the parameter
// halfwords collected so far and the unread output, with the age of the last colour decode. The
// reader decodes and checks everything into a temporary first, so a refused snapshot changes
// nothing; it accepts version 1 as well.
#include <cstring>
#include <initializer_list>

#include "mdec_internal.h"

namespace Velkaroth::Mdec {

namespace {

constexpr u32 kVersion = 2;
constexpr u32 kHeaderBytes = 340;
constexpr u32 kMaxExpected = 2 * 0xFFFFu; // the most halfwords a command can ask for
constexpr u32 kMaxOutput = 0x800000u;
constexpr i64 kVersion1NoDecode = 1000;

struct Writer {
    u8 *p;
    void u8_(u8 v) { *p++ = v; }
    void u16_(u16 v) {
        u8_(static_cast<u8>(v));
        u8_(static_cast<u8>(v >> 8));
    }
    void u32_(u32 v) {
        u16_(static_cast<u16>(v));
        u16_(static_cast<u16>(v >> 16));
    }
    void bytes(const void *src, u32 n) {
        if (n) std::memcpy(p, src, n);
        p += n;
    }
};

struct Reader {
    const u8 *p;
    u8 u8_() { return *p++; }
    u16 u16_() {
        const u16 lo = u8_();
        return static_cast<u16>(lo | u8_() << 8);
    }
    u32 u32_() {
        const u32 lo = u16_();
        return lo | static_cast<u32>(u16_()) << 16;
    }
};

// Everything a snapshot holds, decoded; the halfwords and output bytes stay in the input.
struct Parsed {
    u32 version, command_word, expected, last_status;
    u32 macroblocks, blocks, error_code, consumed, run_halfwords, dma_in_words, reads, reads_past_end;
    u32 read_position;
    u8 flags[8]; // bit15, signed, depth, current block, busy, reserved flag, DMA-in, DMA-out enable
    u8 luma[64], chroma[64];
    i16 scale[64];
    u32 received, output_length;
    i64 age;
    const u8 *halfwords, *output;
};

// Sizes first, so that no count read from the data can reach past it.
bool parse(const u8 *data, u32 length, Parsed *s) {
    if (!data || length < kHeaderBytes) return false;
    Reader r{data};
    s->version = r.u32_();
    s->command_word = r.u32_();
    s->expected = r.u32_();
    s->last_status = r.u32_();
    u32 *counters[] = {&s->macroblocks, &s->blocks, &s->error_code, &s->consumed, &s->run_halfwords,
                       &s->dma_in_words, &s->reads, &s->reads_past_end, &s->read_position};
    for (u32 *c : counters)
        *c = r.u32_();
    r.u32_();
    r.u32_();
    for (u8 &f : s->flags)
        f = r.u8_();
    for (u8 &v : s->luma)
        v = r.u8_();
    for (u8 &v : s->chroma)
        v = r.u8_();
    for (i16 &v : s->scale)
        v = static_cast<i16>(r.u16_());
    s->received = r.u32_();
    s->output_length = r.u32_();
    const u32 age_lo = r.u32_();
    s->age = static_cast<i64>(static_cast<u64>(r.u32_()) << 32 | age_lo);
    s->halfwords = r.p;

    const u8 depth = s->flags[2], busy = s->flags[4];
    if (s->version != 1 && s->version != kVersion) return false;
    if (s->output_length > kMaxOutput || s->output_length < s->read_position) return false;
    // The parameter buffer is sized for `expected`: a command that may still collect must fit.
    if (s->expected > kMaxExpected || s->received > s->expected || depth > 3) return false;
    if (busy ? s->received >= s->expected : s->received != 0 || s->expected != 0) return false;
    if (u64{length} - kHeaderBytes < u64{s->output_length} + 2u * u64{s->received}) return false;
    s->output = s->halfwords + 2u * s->received;
    return true;
}

} // namespace

} // namespace Velkaroth::Mdec

using namespace Velkaroth::Mdec;

extern "C" {

u32 mdec_snapshot_bytes(void) {
    const u64 n = u64{kHeaderBytes} + 2u * u64{g_mdec.received} + g_mdec.output_length;
    return n >= 0x100000000ull ? 0 : static_cast<u32>(n);
}

void mdec_snapshot_write(u8 *buf) {
    if (!buf || mdec_snapshot_bytes() == 0) return;
    const Decoder &d = g_mdec;
    Writer w{buf};
    w.u32_(kVersion);
    for (u32 v : {d.command_word, d.expected, d.last_status, d.macroblocks, d.blocks, d.error_code, d.consumed,
                  d.run_halfwords, d.dma_in_words, d.reads, d.reads_past_end, d.read_position, 0u, 0u})
        w.u32_(v);
    for (u8 v : {d.bit15, d.is_signed, d.depth, d.current_block, d.busy, d.reserved_flag, d.dma_in_enable,
                 d.dma_out_enable})
        w.u8_(v);
    w.bytes(d.luma_table, 64);
    w.bytes(d.chroma_table, 64);
    for (i16 v : d.scale_table)
        w.u16_(static_cast<u16>(v));
    w.u32_(d.received);
    w.u32_(d.output_length);
    const u64 age = static_cast<u64>(mdec_color_age_cycles());
    w.u32_(static_cast<u32>(age));
    w.u32_(static_cast<u32>(age >> 32));
    const i16 *p = reinterpret_cast<const i16 *>(d.params.data);
    for (u32 i = 0; i < d.received; ++i)
        w.u16_(static_cast<u16>(p[i]));
    w.bytes(d.output.data, d.output_length);
}

int mdec_snapshot_validate(const u8 *data, u32 length) {
    Parsed s;
    return parse(data, length, &s) ? 1 : 0;
}

int mdec_snapshot_read(const u8 *data, u32 length) {
    Parsed s;
    if (!parse(data, length, &s)) return 0;
    if (!ensure_input_capacity(s.expected) || !ensure_output_capacity(s.output_length)) return 0;

    Decoder &d = g_mdec;
    d.command_word = s.command_word;
    d.expected = s.expected;
    d.last_status = s.last_status;
    d.macroblocks = s.macroblocks;
    d.blocks = s.blocks;
    d.error_code = s.error_code;
    d.consumed = s.consumed;
    d.run_halfwords = s.run_halfwords;
    d.dma_in_words = s.dma_in_words;
    d.reads = s.reads;
    d.reads_past_end = s.reads_past_end;
    d.read_position = s.read_position;
    u8 *flags[] = {&d.bit15, &d.is_signed, &d.depth, &d.current_block, &d.busy, &d.reserved_flag,
                   &d.dma_in_enable, &d.dma_out_enable};
    for (int i = 0; i < 8; ++i)
        *flags[i] = s.flags[i];
    std::memcpy(d.luma_table, s.luma, 64);
    std::memcpy(d.chroma_table, s.chroma, 64);
    std::memcpy(d.scale_table, s.scale, sizeof d.scale_table);
    idct_prepare(&d.matrix, d.scale_table);
    d.received = s.received;
    i16 *p = reinterpret_cast<i16 *>(d.params.data);
    for (u32 i = 0; i < s.received; ++i)
        p[i] = static_cast<i16>(s.halfwords[2 * i] | s.halfwords[2 * i + 1] << 8);
    d.output_length = s.output_length;
    if (s.output_length) std::memcpy(d.output.data, s.output, s.output_length);

    // A negative age other than -1 cannot come from a writer; it counts as none too.
    const u64 now = now_cycles();
    const bool none = s.age < 0 || static_cast<u64>(s.age) > now || (s.version == 1 && s.age == kVersion1NoDecode);
    set_color_decode_cycle(none ? kNoColorDecode : static_cast<i64>(now - static_cast<u64>(s.age)));
    return 1;
}

} // extern "C"
