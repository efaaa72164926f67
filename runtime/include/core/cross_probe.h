/* The cross-probe: a diagnostic for runaway nesting between native code and the interpreter.
 * Probed nested guest calls of native overlay code note each crossing; for watched targets the
 * probe keeps a ring of notes and per-frame summaries, and halts emulation when an armed threshold
 * (crossings per frame, host stack use) is exceeded, so that the rings can be read.
 *
 * Index
 *   [SECTION] Records
 *   [SECTION] Watch list and thresholds
 *   [SECTION] Notes and report
 */
#ifndef PSX_CORE_CROSS_PROBE_H
#define PSX_CORE_CROSS_PROBE_H

#include "cpu_state.h"

PSX_EXTERN_C_BEGIN

/* [SECTION] Records ----------------------------------------------------------------------- */

#define PSX_XPROBE_WATCH_MAX 32
#define PSX_XPROBE_NOTES 16384   /* ring of notes, index = sequence & 0x3FFF */
#define PSX_XPROBE_SUMMARIES 512 /* ring of frame summaries, index = sequence & 0x1FF */
#define PSX_XPROBE_OP_PROBED 6   /* probed nested calls; site 20 before, 21 after */

typedef struct XprobeNote {
    u32 frame;
    u64 cycle;
    u32 src; /* return address of the nested call */
    u32 tgt; /* called guest address */
    u32 ds;  /* $4 at the call note, $2 at the return note */
    u32 sp, ra;
    u32 stk; /* host stack use in KiB */
    u32 ist, imk;
    u16 depth; /* interpreter/native nesting, capped at 0xFFFF */
    u8 op, site;
} XprobeNote;

typedef struct XprobeFrameSummary {
    u32 frame;
    u32 crossings;
    u32 a954; /* calls of guest 0x8001A954 */
    u32 max_depth;
    u32 max_stk_kb;
    u64 cycles; /* from the frame's first note to the summary */
} XprobeFrameSummary;

extern XprobeNote g_xdet[PSX_XPROBE_NOTES];
extern u64 g_xdet_seq;
extern XprobeFrameSummary g_xsum[PSX_XPROBE_SUMMARIES];
extern u64 g_xsum_seq;

/* [SECTION] Watch list and thresholds ----------------------------------------------------- */

extern int g_xprobe_frame_trip; /* crossings per frame; 0 = off */
extern int g_xprobe_stk_kb;     /* host stack KiB; 0 = off */
extern int g_xprobe_warmup;     /* no trip before this frame */

/* 1 when the 29-bit form of addr is watched (PSX_XPROBE_WATCH is read at the first test). */
int g_xprobe_watch(u32 addr);
/* Replaces the list with text (numbers separated by blanks, tabs, commas or semicolons). */
void dirty_ram_xprobe_watch_set(const char *text);
int dirty_ram_xprobe_watch_get(int index, u32 *addr);
int dirty_ram_xprobe_watch_count(void);
void dirty_ram_xprobe_arm(int frame_trip, int stk_kb, int warmup); /* also clears the tripped flag */

/* [SECTION] Notes and report -------------------------------------------------------------- */

/* One crossing of a probed nested call (after: 0 before it, 1 after it returned); 1 when noted. */
int dirty_ram_xprobe_call_note(CPUState *ctx, u32 target, u32 return_pc, int after);
/* The probe's JSON object; reading has no side effect. Length written. */
int dirty_ram_xprobe_json(char *buf, int size);
/* Tests: list unparsed, thresholds 0, rings and frame state cleared. */
void dirty_ram_xprobe_test_support_reset(void);

PSX_EXTERN_C_END

#endif
