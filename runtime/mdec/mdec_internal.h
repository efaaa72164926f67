/* The decoder's private interface: the block decoder, the transform and colour kernels (the
 * scalar reference that defines the arithmetic, and the vector fast path that must match it bit
 * for bit), the self-check, and the device record that the register unit and the snapshot share.
 * Nothing outside runtime/mdec includes this file, except the decoder's own tests and benchmark. */
#ifndef PSX_MDEC_INTERNAL_H
#define PSX_MDEC_INTERNAL_H

#include <cstddef>

#include "mdec.h"

namespace Velkaroth::Mdec {

/* [SECTION] Blocks and kernels ------------------------------------------------------------ */

/* Storage index of each zigzag position: the usual zigzag transposed, since coefficients are
 * stored column by column. */
extern const u8 kZigzagToLinear[64];

/* The transform matrix games upload, as the 64 halfwords of command 3. */
extern const u16 kUsualScaleHalfwords[64];

/* The transform matrix as stored by command 3, S[j][k] = s[8j + k], each entry -4096..4095, with
 * the forms the vector kernels load. Rebuilt whenever the stored table changes. */
struct alignas(16) IdctMatrix {
    i16 s[64];
    i16 pairs[8][4][8]; /* (S[j][2i], S[j][2i+1]) four times: one 16-bit multiply-add operand */
    i16 col0[16];       /* S[j][0] for j = 0..7, each followed by 0 */
};
void idct_prepare(IdctMatrix *m, const i16 stored[64]);
/* Command 3's rule: halfword n, shifted right arithmetically by 3, at 8 * (n mod 8) + n / 8. */
void store_scale_table(const u16 halfwords[64], i16 stored[64]);

/* Parameter halfwords being decoded; pos advances as blocks are taken. */
struct RleInput {
    const u16 *data;
    u32 count, pos;
};

/* One decoded block: 64 coefficients in storage order, and whether any AC coefficient is not 0. */
struct Block {
    alignas(16) i16 c[64];
    bool ac;
};

/* Decodes the next block with quantisation table `table`. 0 (block untouched) when no data is
 * left at the start, else 1 with in->pos past the block. */
int decode_rle_block(RleInput *in, const u8 table[64], Block *out);

/* The six transformed blocks of a colour macroblock, samples -128..127 row by row. */
struct Macroblock {
    alignas(16) i16 cr[64];
    alignas(16) i16 cb[64];
    alignas(16) i16 y[4][64]; /* Y1 top left, Y2 top right, Y3 bottom left, Y4 bottom right */
};

constexpr u32 kOutSigned = 1u, kOutBit15 = 2u; /* output flags */

/* A set of kernels. idct_dc_only may be used only for blocks whose AC coefficients are all 0. */
struct Kernels {
    const char *name;
    void (*idct)(const IdctMatrix &m, const i16 in[64], i16 out[64]);
    void (*idct_dc_only)(const IdctMatrix &m, const i16 in[64], i16 out[64]);
    void (*macroblock24)(const Macroblock &mb, u32 flags, u8 out[768]);
    void (*macroblock15)(const Macroblock &mb, u32 flags, u8 out[512]);
};
extern const Kernels kReferenceKernels;
extern const Kernels kPortableKernels; /* the reference with the scalar DC-only shortcut */
const Kernels &fast_kernels();         /* the vector kernels where built (SSE2), else the portable set */

/* The luminance output of one transformed block: 64 bytes, row by row. */
void luma_block(const i16 in[64], u32 flags, u8 out[64]);

/* Checks `k` against the reference: 512 transforms (8 DC-only) with a fixed matrix, then 16
 * unsigned and 4 signed pseudo-random macroblocks (256 and 64 rows) at both colour depths.
 * Returns 1 when every result matches, else 0 with the first difference described in `why`. */
int self_check(const Kernels &k, char *why, std::size_t why_size);

/* [SECTION] Device record ----------------------------------------------------------------- */

/* A buffer that grows by doubling from a first capacity; its storage outlives resets. */
struct Growable {
    u8 *data = nullptr;
    u32 capacity = 0; /* bytes */
    bool reserve(u32 bytes, u32 first);
};

/* The decoder. Invariants: received <= expected while busy, received = expected = 0 while idle;
 * read_position <= output_length; the parameter buffer holds at least `expected` halfwords. */
struct Decoder {
    u32 command_word, expected, received;
    Growable params; /* received halfwords, i16 */
    Growable output; /* decoded bytes */
    u32 output_length, read_position;
    u8 luma_table[64], chroma_table[64];
    i16 scale_table[64]; /* as stored: halfword n >> 3 at 8 * (n mod 8) + n / 8 */
    IdctMatrix matrix;   /* prepared from scale_table */
    u8 bit15, is_signed, depth, current_block, busy, reserved_flag, dma_in_enable, dma_out_enable;
    u32 last_status;
    u32 macroblocks, blocks, error_code, consumed, run_halfwords;
    u32 dma_in_words, reads, reads_past_end;
};
extern Decoder g_mdec;

bool ensure_input_capacity(u32 halfwords);
bool ensure_output_capacity(u32 bytes);
u64 now_cycles();                       /* the guest cycle count as this decoder reads it, from any thread */
void set_color_decode_cycle(i64 cycle); /* kNoColorDecode for none */
i64 color_decode_cycle();
constexpr i64 kNoColorDecode = -1000;
void use_fast_kernels(bool on); /* the reference kernels otherwise; for tests and the benchmark */

} // namespace Velkaroth::Mdec

#endif
