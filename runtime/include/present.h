/* Presentation effects.
 *
 * Index:
 *   [SECTION] Render passes   the services the bus calls during a render transaction
 *   [SECTION] PNG writer      the system's one encoder of screenshots, shots and dumps
 *   [SECTION] Frame generation what dynamic resolution reads and asks of it
 */
#ifndef PSX_PRESENT_H
#define PSX_PRESENT_H

#include <stdio.h>

#include "psx_types.h"

PSX_EXTERN_C_BEGIN

/* [SECTION] Render passes ----------------------------------------------------------------------- */

/* One guest store of a render transaction. */
typedef struct RenderPassStoreContext {
    u8 *ram;
    u32 ram_size;
    u8 *scratchpad;
    u32 scratchpad_size;
    int isolated;
    void (*device_write)(u32 addr, u32 value, int width);
} RenderPassStoreContext;

/* 1 when the device read may go ahead; 0 refuses it (and may end the pass by a long jump). */
int render_pass_mmio_read_allowed(u32 addr, int width);
/* -1 when carried out or nothing to do; else the refusal class 0..5. */
int render_pass_store_to(const RenderPassStoreContext *ctx, u32 addr, u32 value, u32 width);
void render_pass_reset_session(void); /* every mod render pass withdrawn */
void psx_projection_reset_session(void); /* the projection capture starts over */
/* The class render_pass_store_to would give the store, with no effect. */
int render_pass_mmio_class(u32 addr, u32 value, u32 width);

/* VRAM a pass's GPU writes outside its own rectangle: the old pixels of each journaled rectangle,
 * put back newest first by the rollback so that where entries overlap the oldest copy wins. Entries
 * 0..count-1 are live; the buffers outlive the entries and only grow. */
#define RENDER_PASS_JOURNAL_CAP 64
typedef struct RenderPassJournal {
    i32 count;
    i32 x[RENDER_PASS_JOURNAL_CAP], y[RENDER_PASS_JOURNAL_CAP];
    i32 w[RENDER_PASS_JOURNAL_CAP], h[RENDER_PASS_JOURNAL_CAP];
    u16 *pixels[RENDER_PASS_JOURNAL_CAP];  /* w * h each, row after row */
    u64 capacity[RENDER_PASS_JOURNAL_CAP]; /* of pixels, in pixels */
} RenderPassJournal;
/* Decides one write rectangle of a pass, clipping it to the VRAM in place: 0 write as is, 1 journal
 * it first (with 63 entries used it is widened to the whole VRAM), 2 refuse it. */
int render_pass_vram_policy(const RenderPassJournal *journal, int pass_x, int pass_y, int pass_w, int pass_h,
                            int vram_w, int vram_h, int may_journal, int *x, int *y, int *w, int *h);
/* Saves the rectangle of vram (stride pixels a row); the new entry's index, or -1 when the
 * rectangle is empty, the journal full or its buffer could not grow. */
int render_pass_journal_add(RenderPassJournal *journal, const u16 *vram, int stride, int x, int y, int w,
                            int h);
void render_pass_journal_rollback(RenderPassJournal *journal, u16 *vram, int stride); /* empties it */
void render_pass_journal_free(RenderPassJournal *journal); /* at renderer shutdown */

/* Planning in-between passes for one guest interval: times in clock ticks. */
typedef struct RenderPassPlanInput {
    double present_time;   /* the next present slot */
    double present_period; /* ticks between present slots */
    double interval_start; /* the guest interval planned */
    double interval_length;
    double cost;   /* one pass, 0 when unknown */
    double budget; /* for the interval's passes; negative: unlimited */
    u32 cap;       /* most phases the caller takes */
} RenderPassPlanInput;
/* Q16 phases (1..65535, ascending) at present slots inside the interval, spread evenly when the
 * budget or cap cuts them; the number written. wanted_out: the slots that could have been used. */
u32 render_pass_plan_phases(const RenderPassPlanInput *in, u32 *phases_out, u32 *wanted_out);
/* Ticks the next interval's passes may take: the last passes' time and the spare time, shared. */
double render_pass_budget(double spare, double prior, double interval, double share);

/* One pass's measured cost for one capture size; warm from three samples, re-measured now and
 * then while it lets no pass run. */
typedef struct RenderPassCost {
    double estimate;
    double samples[3];
    u32 samples_taken, skipped, plans_without_sample, rewarm_interval; /* 0 means 30 */
    double estimate_before_rewarm;
} RenderPassCost;
void render_pass_cost_add(RenderPassCost *cost, double sample, int allocated);
double render_pass_cost_estimate(const RenderPassCost *cost); /* 0 until warm */
int render_pass_cost_note_plan(RenderPassCost *cost);         /* 1: measure again */

/* Generation slots: where the next one is written, and the oldest of a set; -1 when none. */
int render_pass_generation_write(int current, u32 valid_mask, const u64 *orders, int n);
int render_pass_generation_oldest(u32 mask, const u64 *orders, int n);
/* Whether a generation's capture belongs to the frame now displayed. */
int render_pass_gen_flip_matches(int flip_shown, int gx, int gy, int gpath, int gw, int gh, int fx, int fy,
                                 int fpath, int fw, int fh);
/* The pair of images to show at x intervals into a generation and the weight of the later one;
 * 1 when chosen, 0 beyond 4 intervals; hold shows the earlier image alone. */
int render_pass_gen_select(const u32 *phases, int n, double x, int *lo, int *hi, double *frac);
int render_pass_gen_select_mode(const u32 *phases, int n, double x, int hold, int *lo, int *hi, double *frac);

/* [SECTION] PNG writer -------------------------------------------------------------------------- */

/* 8-bit truecolour PNG, uncompressed (stored deflate blocks in one IDAT), written to an open binary
 * stream at its position; the stream is neither flushed nor closed. `pixels` holds `height` rows of
 * `width` x `channels` bytes, top row first. Return 1 when the stream reports no error afterwards;
 * 0 having written nothing for a zero size, a channel count other than 3 or 4, an image whose
 * stream would not fit one chunk, or a failed allocation; 0 when the stream failed. */
int png_write_rgb(FILE *file, const u8 *pixels, u32 width, u32 height);
/* The same PNG in memory: 1 with *out (free() it) holding *size bytes, else 0 with nothing to free. */
int png_encode_rgb(const u8 *pixels, u32 width, u32 height, u8 **out, size_t *size);
int png_encode_channels(const u8 *pixels, u32 width, u32 height, u32 channels, u8 **out, size_t *size);
int png_write_channels(FILE *file, const u8 *pixels, u32 width, u32 height, u32 channels);
/* One chunk: length, the four type bytes, the data and the CRC-32 of type and data. Returns the
 * result of its last write (1 written, 0 failed). */
int png_chunk(FILE *file, const char type[4], const u8 *data, u32 length);
/* Tests only: make the writer's next allocation fail. */
void png_fail_next_alloc_for_test(int fail);

/* [SECTION] Frame generation -------------------------------------------------------------------- */

/* Cumulative generated frames, those whose cost was measured and that cost in ns, read
 * consistently; null pointers are skipped. Returns the cost. */
u64 gl_renderer_frame_gen_costs(u64 *generated, u64 *measured, u64 *cost_ns);
/* Suspends frame generation for seconds: kind 0 "dynres stepped down", 1 "dynres over budget". */
void gl_renderer_frame_gen_hold(int kind, double seconds);

PSX_EXTERN_C_END

#endif
