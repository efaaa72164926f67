// The decoder as the guest sees it: the command/parameter input that collects halfwords until a
// command is complete, the quantisation and scale tables, the decode command, the output read by
// the data port and DMA channel 1, the status word and control port, start-up with the kernel
// self-check, and the activity queries the host reads.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/cycles.h"
#include "core/fatal.h"
#include "mdec_internal.h"

// Both the data port and DMA feed words to write_data, which either starts a command or adds two
// halfwords to the one being collected. The word that fills the expected count runs the command at
// once, inside that same write. A decode reads the parameter buffer, sends each block through the
// current kernels and appends bytes to the output buffer. Reads then drain that buffer, and DMA
// input is held back until it is empty. Parameters, tables, output positions and counters all live
// in g_mdec, so a command sees whatever tables the earlier ones left there.
u32 g_mdec_decode_count;

namespace Velkaroth::Mdec {

// [SECTION] State ---------------------------------------------------------------------------

Decoder g_mdec;

// Guest cycle at the end of the last colour decode (kNoColorDecode for none). Written on the
// emulation thread, read by the host's heartbeat as well: hence atomic, relaxed is enough.
static std::atomic<i64> mdec_last_color_decode_cycle{kNoColorDecode};
// Set from the start and switched by use_fast_kernels; mdec_init puts the fast set back.
static const Kernels *s_kernels = &fast_kernels();

static constexpr u32 kFirstParamBytes = 256 * 2;
// Room for five 24-bit macroblocks (5 * 768 = 3840 bytes); the sixth needs 4608 and doubles the
// buffer to 8192.
static constexpr u32 kFirstOutputBytes = 4096;

// Grows by doubling and never shrinks: with 512 bytes held, a request for 1200 goes through 1024
// to 2048. On failure the old storage, its contents and capacity stay as they were. On success the
// block may have moved, so pointers taken earlier from data must be fetched again.
bool Growable::reserve(u32 bytes, u32 first) {
    if (bytes <= capacity) return true;
    // Held in 64 bits so that the doubling cannot wrap to 0 and loop forever; a result past 32
    // bits is refused below.
    u64 cap = capacity ? capacity : first;
    while (cap < bytes)
        cap *= 2;
    if (cap > 0xFFFFFFFFu) return false;
    void *p = std::realloc(data, cap);
    if (!p) return false;
    // realloc leaves the added tail undefined, so it is zeroed here; the old contents are kept.
    std::memset(static_cast<u8 *>(p) + capacity, 0, cap - capacity);
    data = static_cast<u8 *>(p);
    capacity = static_cast<u32>(cap);
    return true;
}

bool ensure_input_capacity(u32 halfwords) { return g_mdec.params.reserve(halfwords * 2u, kFirstParamBytes); }
bool ensure_output_capacity(u32 bytes) { return g_mdec.output.reserve(bytes, kFirstOutputBytes); }

// The committed count plus the charged batch, read so that another thread may call it.
u64 now_cycles() {
    // Two separate loads, so from another thread the sum is not one snapshot. The callers that
    // subtract a stored cycle therefore check first that it is not later than now.
    return std::atomic_ref<u64>(psx_cycle_count).load(std::memory_order_relaxed) +
           std::atomic_ref<u32>(g_psx_cyc_batch).load(std::memory_order_relaxed);
}

void set_color_decode_cycle(i64 cycle) {
    mdec_last_color_decode_cycle.store(cycle, std::memory_order_relaxed);
}
i64 color_decode_cycle() { return mdec_last_color_decode_cycle.load(std::memory_order_relaxed); }

void use_fast_kernels(bool on) { s_kernels = on ? &fast_kernels() : &kReferenceKernels; }

// Null until the first reservation and stale after one that moves the buffer, so callers fetch it
// anew for each use.
static inline i16 *params() { return reinterpret_cast<i16 *>(g_mdec.params.data); }

// Everything but the buffers' storage (and, when asked, the three tables) back to zero; then
// depth 3 and current block 4.
static void clear_record(bool keep_tables) {
    Decoder &d = g_mdec;
    // The buffer handles are set aside because the assignment of the fresh record below would
    // overwrite the pointers and leak the storage.
    const Growable in = d.params, out = d.output;
    Decoder fresh{};
    if (keep_tables) {
        std::memcpy(fresh.luma_table, d.luma_table, sizeof d.luma_table);
        std::memcpy(fresh.chroma_table, d.chroma_table, sizeof d.chroma_table);
        std::memcpy(fresh.scale_table, d.scale_table, sizeof d.scale_table);
        // The matrix is derived from the scale table, so the two are kept or cleared together.
        fresh.matrix = d.matrix;
    } else {
        idct_prepare(&fresh.matrix, fresh.scale_table);
    }
    d = fresh;
    d.params = in;
    d.output = out;
    d.depth = 3;
    d.current_block = 4;
}

// [SECTION] Status --------------------------------------------------------------------------

static inline bool output_waiting() { return g_mdec.read_position < g_mdec.output_length; }
// Unread output blocks input even when no command is running. write_data does not ask this itself:
// a word written through the port at that point starts a new command and discards the output.
static inline bool input_accepted() {
    const Decoder &d = g_mdec;
    return !output_waiting() && (!d.busy || d.received < d.expected);
}

static u32 status_word() {
    const Decoder &d = g_mdec;
    const bool out = output_waiting(), in = input_accepted();
    // The low 16 bits hold the parameter words still missing, less one: with 64 halfwords expected
    // and none received, (64 + 1) / 2 - 1 = 31. With one word missing the field is 0, and when
    // idle it is 0xFFFF.
    u32 s = d.busy ? ((d.expected - d.received + 1) / 2 - 1) & 0xFFFFu : 0xFFFFu;
    s |= (d.current_block & 7u) << 16;
    s |= (d.bit15 & 1u) << 23 | (d.is_signed & 1u) << 24 | (d.depth & 3u) << 25;
    if (out && d.dma_out_enable) s |= 1u << 27;
    if (in && d.dma_in_enable) s |= 1u << 28;
    // Bit 29 also stays set after the command has ended, for as long as more than 128 bytes are
    // unread.
    if (d.busy || d.output_length - d.read_position > 128) s |= 1u << 29;
    if (!in) s |= 1u << 30;
    if (!out) s |= 1u << 31;
    return s;
}

// [SECTION] Commands ------------------------------------------------------------------------

static void set_tables() {
    Decoder &d = g_mdec;
    const i16 *p = params();
    // Table bytes are packed two to a halfword, low byte first: byte(65) is the high half of
    // p[32], the second chroma entry.
    auto byte = [p](u32 i) { return static_cast<u8>(static_cast<u16>(p[i / 2]) >> (8 * (i & 1))); };
    for (u32 i = 0; i < 64; ++i)
        d.luma_table[i] = byte(i);
    // With command bit 0 clear, just 32 halfwords were collected, so bytes from 64 on do not
    // belong to this command and chroma takes the luma table.
    for (u32 i = 0; i < 64; ++i)
        d.chroma_table[i] = (d.command_word & 1u) ? byte(64 + i) : d.luma_table[i];
}

// The transforms read the prepared matrix and not scale_table, so any change to the table needs
// idct_prepare after it.
static void set_scale() {
    Decoder &d = g_mdec;
    store_scale_table(reinterpret_cast<const u16 *>(d.params.data), d.scale_table);
    idct_prepare(&d.matrix, d.scale_table);
}

// The DC-only kernel ignores coefficients 1 to 63, so it may be chosen only when ac is false.
static inline void transform(const Block &b, i16 out[64]) {
    (b.ac ? s_kernels->idct : s_kernels->idct_dc_only)(g_mdec.matrix, b.c, out);
}

// Six blocks in the order Cr, Cb, Y1 to Y4 make one macroblock, written only when all six decoded.
// Input that ends early leaves no partial pixels, though its blocks are counted. Trailing padding
// shows this: its last halfword is taken as the DC of a Cr block, Cb then finds no input, and
// error_code becomes 3.
static void decode_colour(RleInput &in) {
    Decoder &d = g_mdec;
    const u32 size = d.depth == 2 ? 768u : 512u;
    const u32 flags = (d.is_signed ? kOutSigned : 0) | (d.bit15 ? kOutBit15 : 0);
    alignas(16) Macroblock mb;
    i16 *const dest[6] = {mb.cr, mb.cb, mb.y[0], mb.y[1], mb.y[2], mb.y[3]};
    Block b;
    u32 failed = 0;
    while (!failed && in.pos < in.count) {
        for (u32 n = 0; n < 6; ++n) {
            if (!decode_rle_block(&in, n < 2 ? d.chroma_table : d.luma_table, &b)) {
                failed = n + 2; // Cr 2, Cb 3, Y1..Y4 4..7
                break;
            }
            ++d.blocks;
            transform(b, dest[n]);
        }
        if (failed) break;
        // If the buffer cannot grow, this macroblock's pixels are dropped but decoding goes on and
        // still counts it. The output pointer is taken after the call because growing may move the
        // buffer.
        if (ensure_output_capacity(d.output_length + size)) {
            u8 *out = d.output.data + d.output_length;
            if (d.depth == 2)
                s_kernels->macroblock24(mb, flags, out);
            else
                s_kernels->macroblock15(mb, flags, out);
            d.output_length += size;
        }
        ++d.macroblocks;
    }
    d.error_code = failed ? failed : 1;
    d.consumed = in.pos;
    // Stamped even when the input ended inside a macroblock.
    set_color_decode_cycle(static_cast<i64>(now_cycles()));
}

static void decode_luma(RleInput &in) {
    Decoder &d = g_mdec;
    const u32 flags = d.is_signed ? kOutSigned : 0;
    Block b;
    alignas(16) i16 samples[64];
    while (in.pos < in.count && decode_rle_block(&in, d.luma_table, &b)) {
        ++d.blocks;
        transform(b, samples);
        if (ensure_output_capacity(d.output_length + 64)) {
            luma_block(samples, flags, d.output.data + d.output_length);
            d.output_length += 64;
        }
        ++d.macroblocks;
    }
    d.error_code = in.pos >= in.count ? 1 : 4;
    d.consumed = in.pos;
}

static void decode() {
    Decoder &d = g_mdec;
    // Kept outside the record, so a reset through the control port does not set it back; mdec_init
    // does.
    ++g_mdec_decode_count;
    d.output_length = d.read_position = 0;
    d.macroblocks = d.blocks = d.error_code = d.consumed = 0;
    // Saved for the debug state, since execute_command zeroes received once the decode returns.
    d.run_halfwords = d.received;
    RleInput in{reinterpret_cast<const u16 *>(d.params.data), d.received, 0};
    if (d.depth >= 2)
        decode_colour(in);
    else
        decode_luma(in);
}

static void execute_command() {
    Decoder &d = g_mdec;
    switch (d.command_word >> 29) {
    case 1:
        decode();
        break;
    case 2:
        set_tables();
        break;
    case 3:
        set_scale();
        break;
    default:
        break;
    }
    // Cleared after the command has run, because decode takes its input length from received. From
    // here the next word written is a command.
    d.expected = d.received = 0;
    d.busy = 0;
}

// A word that is not a parameter starts a command; its unread output is gone.
static void start_command(u32 word) {
    Decoder &d = g_mdec;
    d.command_word = word;
    d.bit15 = (word >> 25) & 1u;
    d.is_signed = (word >> 26) & 1u;
    d.depth = (word >> 27) & 3u;
    d.current_block = 4;
    d.output_length = d.read_position = 0;
    u32 expected = 0;
    switch (word >> 29) {
    case 1:
        // The low 16 bits count words, two halfwords each. 0x30000020 is command 1 at depth 2 with
        // 32 words, so 64 halfwords.
        expected = 2u * (word & 0xFFFFu);
        break;
    case 2:
        expected = (word & 1u) ? 64 : 32;
        break;
    case 3:
        expected = 64;
        break;
    default:
        break;
    }
    // A command without parameters, or one whose buffer cannot be had, never becomes busy and
    // never reaches execute_command.
    const bool collect = expected != 0 && ensure_input_capacity(expected);
    d.expected = collect ? expected : 0;
    d.received = 0;
    d.busy = collect ? 1 : 0;
}

// A final word's high halfword beyond the expected count is dropped.
static void write_data(u32 word) {
    Decoder &d = g_mdec;
    if (!(d.busy && d.received < d.expected)) {
        start_command(word);
        return;
    }
    i16 *p = params();
    p[d.received++] = static_cast<i16>(word);
    if (d.received < d.expected) p[d.received++] = static_cast<i16>(word >> 16);
    if (d.received == d.expected) execute_command();
}

// [SECTION] Output --------------------------------------------------------------------------

static inline u32 load_le32(const u8 *b) {
    return b[0] | static_cast<u32>(b[1]) << 8 | static_cast<u32>(b[2]) << 16 | static_cast<u32>(b[3]) << 24;
}

// Resetting both positions keeps read_position from staying above output_length, which the
// unsigned subtractions elsewhere rely on. It also lets input be accepted again.
static inline void drop_output_if_read() {
    if (g_mdec.read_position >= g_mdec.output_length) g_mdec.output_length = g_mdec.read_position = 0;
}

// The next four bytes, little-endian, zeros past the end; the output is gone once read to its end.
static u32 read_word() {
    Decoder &d = g_mdec;
    ++d.reads;
    if (d.read_position >= d.output_length) {
        ++d.reads_past_end;
        return 0;
    }
    u32 w;
    if (d.output_length - d.read_position >= 4) {
        w = load_le32(d.output.data + d.read_position);
    } else {
        w = 0;
        for (u32 i = 0; d.read_position + i < d.output_length; ++i)
            w |= static_cast<u32>(d.output.data[d.read_position + i]) << (8 * i);
    }
    d.read_position += 4;
    drop_output_if_read();
    return w;
}

// Whole words at once, then any partial word the ordinary way.
static u32 read_words(u32 *out, u32 count) {
    Decoder &d = g_mdec;
    const u32 whole = std::min(count, (d.output_length - d.read_position) / 4);
    if (whole) {
        const u8 *src = d.output.data + d.read_position;
        for (u32 i = 0; i < whole; ++i)
            out[i] = load_le32(src + 4 * i);
        d.reads += whole;
        d.read_position += 4 * whole;
        drop_output_if_read();
    }
    u32 n = whole;
    while (n < count && output_waiting())
        out[n++] = read_word();
    return n;
}

} // namespace Velkaroth::Mdec

// [SECTION] Entry points --------------------------------------------------------------------

using namespace Velkaroth::Mdec;

extern "C" {

// Buffer storage survives, so calling this again reuses it. A failed self-check goes to trap_crash
// with the reason.
void mdec_init(void) {
    clear_record(false);
    set_color_decode_cycle(kNoColorDecode);
    g_mdec_decode_count = 0;
    std::memset(g_mdec.luma_table, 1, sizeof g_mdec.luma_table);
    std::memset(g_mdec.chroma_table, 1, sizeof g_mdec.chroma_table);
    use_fast_kernels(true);
    char why[192];
    if (!self_check(fast_kernels(), why, sizeof why)) {
        char msg[256];
        std::snprintf(msg, sizeof msg, "velkaroth: motion decoder self-check failed: %s", why);
        trap_crash(msg);
    }
    // The guest must upload a scale table before a decode gives anything but zero samples.
    std::memset(g_mdec.scale_table, 0, sizeof g_mdec.scale_table);
    // Prepared again from the zeroed table, or the transform would go on using the old matrix.
    idct_prepare(&g_mdec.matrix, g_mdec.scale_table);
    g_mdec.bit15 = g_mdec.is_signed = 0;
    g_mdec.depth = 3;
    g_mdec.current_block = 4;
}

// Address bit 2 selects the status word; otherwise the read consumes four bytes of output.
u32 mdec_read(u32 addr) {
    if (addr & 4u) return g_mdec.last_status = status_word();
    return read_word();
}

void mdec_write(u32 addr, u32 value) {
    if (!(addr & 4u)) {
        write_data(value);
        return;
    }
    // The reset comes first because it clears both DMA enables, which the same value then sets:
    // 0xE0000000 resets and leaves both on. Collected parameters and unread output are lost, while
    // the three tables stay.
    if (value & 0x80000000u) clear_record(true);
    g_mdec.dma_in_enable = (value >> 30) & 1u;
    g_mdec.dma_out_enable = (value >> 29) & 1u;
}

int mdec_dma_write_ready(void) { return input_accepted() ? 1 : 0; }
void mdec_dma_write_word(u32 word) { write_data(word); }

// Whole parameter words go straight into the buffer; command words and a final odd halfword take
// the word-by-word road.
u32 mdec_dma_write_words(const u32 *src, u32 count) {
    Decoder &d = g_mdec;
    u32 n = 0;
    while (n < count && !output_waiting()) {
        if (!(d.busy && d.received < d.expected)) {
            write_data(src[n++]);
            continue;
        }
        // Limited to what the command still lacks, so the copy stays inside the reserved buffer
        // and the following word is seen as a command.
        const u32 whole = std::min(count - n, (d.expected - d.received) / 2);
        i16 *p = params() + d.received;
        for (u32 i = 0; i < whole; ++i) {
            p[2 * i] = static_cast<i16>(src[n + i]);
            p[2 * i + 1] = static_cast<i16>(src[n + i] >> 16);
        }
        n += whole;
        d.received += 2 * whole;
        if (d.received == d.expected)
            execute_command();
        else if (n < count)
            write_data(src[n++]);
    }
    return n;
}

// Every word but the one that completes the command only adds parameters.
u32 mdec_dma_write_words_quiet(void) {
    const Decoder &d = g_mdec;
    if (output_waiting() || !d.busy || d.received >= d.expected) return 0;
    // With 64 halfwords expected and none received this gives 63 / 2 = 31; the 32nd word would run
    // the command.
    return (d.expected - d.received - 1) / 2;
}

int mdec_dma_read_ready(void) { return output_waiting() ? 1 : 0; }
u32 mdec_dma_read_words_left(void) {
    const Decoder &d = g_mdec;
    return output_waiting() ? (d.output_length - d.read_position + 3) / 4 : 0;
}
u32 mdec_dma_read_word(void) { return read_word(); }

u32 mdec_dma_read_words(u32 *out, u32 count) { return read_words(out, count); }

u32 mdec_get_decode_count(void) { return g_mdec_decode_count; }

// For n = 1 the window is 338688 + 169344 = 508032 cycles, and for n = 0 still 169344. A negative
// n makes the window negative and the answer 0, as does a stamp later than the present cycle
// count.
int mdec_recently_active(int n) {
    const i64 last = color_decode_cycle();
    if (last < 0) return 0;
    const u64 now = now_cycles();
    if (static_cast<u64>(last) > now) return 0;
    const i64 window = static_cast<i64>(n) * 338688 + 169344;
    return window >= 0 && now - static_cast<u64>(last) <= static_cast<u64>(window) ? 1 : 0;
}

// Gives -1 when there was no colour decode or its stamp lies ahead of the current count.
i64 mdec_color_age_cycles(void) {
    const i64 last = color_decode_cycle();
    const u64 now = now_cycles();
    if (last < 0 || static_cast<u64>(last) > now) return -1;
    return static_cast<i64>(now - static_cast<u64>(last));
}

void mdec_debug_get_state(PsxMdecDebugState *out) {
    if (!out) return;
    const Decoder &d = g_mdec;
    *out = PsxMdecDebugState{
        d.command_word, d.expected,    d.received,      d.output_length, d.read_position, d.depth,
        d.is_signed,    d.bit15,       d.busy,          d.reserved_flag, d.dma_in_enable, d.dma_out_enable,
        d.last_status,  d.macroblocks, d.blocks,        d.error_code,    d.consumed,      d.run_halfwords,
        d.dma_in_words, d.reads,       d.reads_past_end};
}

// No event log is kept: the total and the copied count are 0, and clearing does nothing.
u64 mdec_debug_get_event_total(void) { return 0; }
u32 mdec_debug_copy_events(u64, u64, PsxMdecEvent *, u32) { return 0; }
void mdec_debug_clear(void) {}
void mdec_debug_dma_in_start(u32) {}
// The one DMA notice with an effect; its sum is part of the record, so a control-port reset zeroes
// it.
void mdec_debug_dma_in_end(u32, u32 words) { g_mdec.dma_in_words += words; }
void mdec_debug_dma_out_start(u32) {}
void mdec_debug_dma_out_end(u32, u32) {}

} // extern "C"
