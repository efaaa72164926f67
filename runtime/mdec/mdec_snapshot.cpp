// The decoder's snapshot (version 2, little-endian): the record, the three tables, the parameter
// halfwords collected so far and the unread output, with the age of the last colour decode. The
// reader decodes and checks everything into a temporary first, so a refused snapshot changes
// nothing; it accepts version 1 as well.
#include <cstring>
#include <iterator>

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

// The record's words at offsets 4..48 and its flag bytes at 60..67, in snapshot order.
constexpr u32 Decoder::*kWords[] = {
    &Decoder::command_word, &Decoder::expected,   &Decoder::last_status,    &Decoder::macroblocks,
    &Decoder::blocks,       &Decoder::error_code, &Decoder::consumed,       &Decoder::run_halfwords,
    &Decoder::dma_in_words, &Decoder::reads,      &Decoder::reads_past_end, &Decoder::read_position};
constexpr u8 Decoder::*kFlags[] = {&Decoder::bit15,         &Decoder::is_signed,     &Decoder::depth,
                                   &Decoder::current_block, &Decoder::busy,          &Decoder::reserved_flag,
                                   &Decoder::dma_in_enable, &Decoder::dma_out_enable};
constexpr int kExpected = 1, kReadPosition = 11, kDepth = 2, kBusy = 4;

// Everything a snapshot holds, decoded; the halfwords and output bytes stay in the input.
struct Parsed {
    u32 version;
    u32 words[std::size(kWords)];
    u8 flags[std::size(kFlags)];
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
    for (u32 &w : s->words)
        w = r.u32_();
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

    const u32 expected = s->words[kExpected];
    if (s->version != 1 && s->version != kVersion) return false;
    if (s->output_length > kMaxOutput || s->output_length < s->words[kReadPosition]) return false;
    // The parameter buffer is sized for `expected`: a command that may still collect must fit.
    if (expected > kMaxExpected || s->received > expected || s->flags[kDepth] > 3) return false;
    if (s->flags[kBusy] ? s->received >= expected : s->received != 0 || expected != 0) return false;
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
    for (u32 Decoder::*m : kWords)
        w.u32_(d.*m);
    w.u32_(0);
    w.u32_(0);
    for (u8 Decoder::*m : kFlags)
        w.u8_(d.*m);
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
    if (!ensure_input_capacity(s.words[kExpected]) || !ensure_output_capacity(s.output_length)) return 0;

    Decoder &d = g_mdec;
    for (size_t i = 0; i < std::size(kWords); ++i)
        d.*kWords[i] = s.words[i];
    for (size_t i = 0; i < std::size(kFlags); ++i)
        d.*kFlags[i] = s.flags[i];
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
    const bool none =
        s.age < 0 || static_cast<u64>(s.age) > now || (s.version == 1 && s.age == kVersion1NoDecode);
    set_color_decode_cycle(none ? kNoColorDecode : static_cast<i64>(now - static_cast<u64>(s.age)));
    return 1;
}

} // extern "C"
