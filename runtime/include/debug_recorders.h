/* The debug server's recorders on the dispatch road and beside it: the function trace, the
 * dispatch tail and the stack-domain ring, segment misses, unknown dispatches and BIOS calls, the
 * parity and device traces and the event ring. Their record layouts and getters, for the
 * commands, the crash report and the host shell's exit trace.
 *
 * Index
 *   [SECTION] Dispatch recorders
 *   [SECTION] Parity, device and event traces
 */
#ifndef PSX_DEBUG_RECORDERS_H
#define PSX_DEBUG_RECORDERS_H

#include "debug.h"

PSX_EXTERN_C_BEGIN

/* [SECTION] Dispatch recorders ------------------------------------------------------------ */
/* Rings of the dispatcher's calls: static arrays whose pages are backed only once written;
 * record n lives at n mod the capacity. Emulation thread; nothing here locks or allocates. */
typedef struct PsxFntraceRecord {
    u32 frame, target, ra, a0, a1, a2, a3, s3, sp;
} PsxFntraceRecord;
#define FNTRACE_RING_SIZE 4194304u
extern u64 g_fntrace_seq; /* calls recorded so far; advanced before the record is written */
extern PsxFntraceRecord g_fntrace_ring[FNTRACE_RING_SIZE];

typedef struct PsxDispatchTailEntry {
    u64 cycle;
    u32 target, ra, sp;
} PsxDispatchTailEntry;
#define PSX_DISP_TAIL_SIZE 128u
extern PsxDispatchTailEntry g_disp_tail[PSX_DISP_TAIL_SIZE];
extern u64 g_disp_tail_seq; /* every dispatch; advanced after the entry is written */

typedef struct PsxSpDomainRecord {
    u64 seq, cycle;
    u32 prev_sp, new_sp, target, ra, tcb, frame;
} PsxSpDomainRecord;
#define PSX_SPDOM_SIZE 512u
extern PsxSpDomainRecord g_spdom_ring[PSX_SPDOM_SIZE];
extern u64 g_spdom_seq;
extern u32 s_spdom_prev_sp;     /* the stack pointer of the previous dispatch, 0 before the first */
extern u64 g_fntrace_bail_seen; /* g_psx_bail_flattened as the bail step saw it last */
/* The rare halves of the steps every dispatch runs (debug_road.h). */
void fntrace_spdom_change(CPUState *ctx, u32 pc, u32 sp);
void fntrace_bail_note(CPUState *ctx, u32 pc);
void fntrace_road_rare(CPUState *ctx, u32 pc); /* the stack domain and the null page, in the hook's order */

/* Arming: 0 clears every target and record-all, 0xFFFFFFFF records every call, anything else is
 * added once (at most 32 targets). */
void fntrace_arm(u32 target);
void fntrace_arm_clear(void);
unsigned fntrace_arm_count(void);
u32 fntrace_arm_get(unsigned i); /* 0 past the count */
int fntrace_arm_record_all(void);
int fntrace_all_env(void); /* PSX_FNTRACE_ALL as read at the first dispatch; 0 before */
void fntrace_clear(void);  /* the count to 0; the records stay until overwritten */

typedef struct PsxSegmentMissRecord {
    u64 seq;
    u32 pc, home, ra, sp, frame, kind; /* kind 0 "game", 1 "bios" */
} PsxSegmentMissRecord;
#define PSX_SEGMENT_MISS_RING 4096u
u32 psx_segment_miss_home(u32 addr, int (*has_code)(u32));
u32 psx_segment_miss_unique(void);
void psx_segment_miss_get(PsxSegmentMissRecord *out, u32 n);
const char *psx_segment_miss_kind_name(int kind);
void psx_segment_miss_reset_for_test(void);
/* Up to n rows of the table, count descending then pc ascending; any array may be null. */
unsigned psx_segment_miss_summary(u32 *pcs, u32 *homes, u64 *counts, u32 *kinds, unsigned n);

typedef struct PsxUnknownDispatchRecord {
    u64 seq;
    u32 addr, phys, ra, a0, a1, frame;
} PsxUnknownDispatchRecord;
#define PSX_UNKNOWN_RING 65536u
#define PSX_UNKNOWN_SLOTS 1024u
void crash_trace_unknown_get(PsxUnknownDispatchRecord *out, u32 n);
u64 crash_trace_unknown_seq_get(void);
/* The live table's used slots (phys, count) in slot order; returns how many were copied. */
unsigned psx_unknown_dispatch_table(u32 *phys, u64 *counts, unsigned max);
u64 crash_trace_dispatch_ring_get(u64 n); /* no dispatch ring is kept: 0 */
u64 crash_trace_dispatch_seq_get(void);

typedef struct PsxBioscallRecord {
    u64 seq;
    u32 table, index, func, a0, a1, a2, a3, ra, current_func, frame;
    u8 in_exc;
} PsxBioscallRecord;
#define PSX_BIOSCALL_RING 65536u
#define PSX_BIOSCALL_SLOTS 2048u
u64 psx_bioscall_total(void);
void psx_bioscall_get(PsxBioscallRecord *out, u32 n);
unsigned psx_bioscall_table(u32 *tables, u32 *indexes, u64 *counts, unsigned max);

/* Hooks kept at their call sites that do nothing here. */
void debug_server_log_probe(void);

/* [SECTION] Parity, device and event traces ----------------------------------------------- */
typedef struct ParityTraceRecord {
    u64 seq;
    u32 frame, kind; /* 0 dispatch 1 changethread 2 rfe 3 yield 4 save 5 restore 6 trigger */
    u64 cycle;
    u32 cur_tcb, pc, ra, sp, epc, state, target;
    u32 w[6], wwpc[6];
    u64 wwcy[6];
    u32 wwf[6], wwt[6];
} ParityTraceRecord;
#define PSX_PARITY_RING 131072u
/* g_parity_trace_armed: a switch (core/switch_rows.h); parity_trace_is_armed reads it. */
int parity_trace_is_frozen(void);
u64 parity_trace_total(void);
void parity_trace_reset(void);
unsigned parity_trace_get(ParityTraceRecord *out, unsigned n); /* newest n, oldest first */
const char *parity_kind_str(unsigned kind);
u32 parity_host_frame(void);
u64 parity_host_cycle(void);
u32 parity_rw_cb(CPUState *ctx, u32 addr); /* the guest word through the context's read slot */

typedef struct DeviceTraceRecord {
    u64 seq, cycle;
    u32 frame, srcn, detail;
} DeviceTraceRecord;
#define PSX_DEVICE_RING 1048576u
int device_trace_is_armed(void);
u64 device_trace_total(void);
void device_trace_reset(void);
unsigned device_trace_get(DeviceTraceRecord *out, unsigned n); /* newest n, oldest first */
const char *device_source_str(unsigned source);

typedef struct EventRingRecord {
    u64 seq, cycle;
    u32 pc, func, ovl, istat, imask, aux;
    u16 kind;
    u8 mode; /* 1 STATIC, 2 NATIVE_OVERLAY, 3 INTERP */
    u8 detail;
} EventRingRecord;
#define PSX_EVENT_RING 65536u
u64 event_ring_total(void);
void event_ring_get(EventRingRecord *out, u64 n); /* slot n mod the capacity */
void event_ring_clear(void);
const char *event_ring_kind_name(unsigned kind);
const char *event_ring_mode_name(unsigned mode);
/* {"total":N,"events":[...]} of the newest n (n <= 0: 256) while the text stays below size - 600. */
int event_ring_dump_json(char *buf, int size, int n);
/* The writable-state directory: event_ring_dump writes below its folder "debug" (null: "."). */
void debug_server_set_state_dir(const char *dir);
/* One record's JSON object into out (512 bytes are enough); its length. */
int event_ring_format(const EventRingRecord *r, char *out, int size);

PSX_EXTERN_C_END

#endif
