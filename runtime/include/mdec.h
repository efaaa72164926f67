/* Motion decoder (MDEC): run-length coded, quantised DCT blocks in, 15-bit or 24-bit colour
 * macroblocks or 8-bit luminance blocks out. A command runs whole when its last parameter arrives;
 * the DMA controller paces the words. Everything runs on the emulation thread, except the two
 * activity queries marked below, which any thread may call.
 *
 * Index
 *   [SECTION] Start-up
 *   [SECTION] Registers
 *   [SECTION] DMA channels 0 (input) and 1 (output)
 *   [SECTION] Activity
 *   [SECTION] Snapshot
 *   [SECTION] Diagnostics
 */
#ifndef PSX_MDEC_H
#define PSX_MDEC_H

#include "psx_types.h"

PSX_EXTERN_C_BEGIN

/* [SECTION] Start-up ---------------------------------------------------------------------- */
/* Power-on reset, then the check of the vector kernels against the reference arithmetic; a
 * difference ends the program before any guest code runs. */
void mdec_init(void);

/* [SECTION] Registers --------------------------------------------------------------------- */
u32 mdec_read(u32 addr);              /* 0x1F801820 next output word, 0x1F801824 status */
void mdec_write(u32 addr, u32 value); /* 0x1F801820 command/parameter, 0x1F801824 control */

/* [SECTION] DMA channels 0 (input) and 1 (output) ----------------------------------------- */
int mdec_dma_write_ready(void);                      /* 1 while input is accepted */
void mdec_dma_write_word(u32 word);                  /* as a command-port write */
u32 mdec_dma_write_words(const u32 *src, u32 count); /* words taken; stops once output waits */
int mdec_dma_read_ready(void);                       /* 1 while output is waiting */
u32 mdec_dma_read_word(void);                        /* as a data-port read */
u32 mdec_dma_read_words(u32 *out, u32 count);        /* words read; stops when the output is drained */
/* Words the channels can move before the one that may change what they can do: input words that
 * leave the command unfinished (0 unless parameters are being collected), output words up to and
 * including the one that drains the output. */
u32 mdec_dma_write_words_quiet(void);
u32 mdec_dma_read_words_left(void);

/* [SECTION] Activity ---------------------------------------------------------------------- */
extern u32 g_mdec_decode_count; /* decode commands since start */
u32 mdec_get_decode_count(void);
int mdec_recently_active(int n); /* any thread: a colour decode ended within n/100 s + 5 ms */
i64 mdec_color_age_cycles(void); /* any thread: cycles since it, -1 for none or future */

/* [SECTION] Snapshot ---------------------------------------------------------------------- */
/* 340 bytes plus the collected parameter halfwords and the unread output. A refused snapshot
 * leaves the decoder exactly as it was. */
u32 mdec_snapshot_bytes(void);                          /* 0 when it would reach 4 GiB */
void mdec_snapshot_write(u8 *buf);                      /* buf holds mdec_snapshot_bytes() */
int mdec_snapshot_validate(const u8 *data, u32 length); /* 1 when mdec_snapshot_read would take it */
int mdec_snapshot_read(const u8 *data, u32 length);     /* 1 restored; 0 refused */

/* [SECTION] Diagnostics ------------------------------------------------------------------- */
typedef struct PsxMdecDebugState {
    u32 command_word, expected, received; /* received and expected in parameter halfwords */
    u32 output_length, read_position;
    u32 depth, is_signed, bit15, busy;
    u32 reserved_flag; /* always 0 */
    u32 dma_in_enable, dma_out_enable;
    u32 last_status;
    u32 macroblocks, blocks, error_code, consumed, run_halfwords; /* of the last decode */
    u32 dma_in_words, reads, reads_past_end;
} PsxMdecDebugState;

/* One record of a decoder event trace. This decoder keeps none; the type is for the readers. */
typedef struct PsxMdecEvent {
    u64 seq;
    u32 frame, kind, value, command;
    u32 input_count, expected, output_size, output_pos, macroblocks, blocks, stop_reason, underruns;
} PsxMdecEvent;

void mdec_debug_get_state(PsxMdecDebugState *out);
u64 mdec_debug_get_event_total(void);                                                    /* always 0 */
u32 mdec_debug_copy_events(u64 first_seq, u64 end_seq, PsxMdecEvent *out, u32 capacity); /* always 0 */
void mdec_debug_clear(void);

/* DMA bracket notes: the input end adds to the DMA-input word counter; the others do nothing. */
void mdec_debug_dma_in_start(u32 addr);
void mdec_debug_dma_in_end(u32 addr, u32 words);
void mdec_debug_dma_out_start(u32 addr);
void mdec_debug_dma_out_end(u32 addr, u32 words);

PSX_EXTERN_C_END

#endif
