/* The host and guest profiling recorders as the profiling commands, the tests and the benchmarks
 * read them: the host clock and spans, the frame stamps, the phase sampler's buckets and hot
 * tables, the guest cycle profile, and the recorders this edition keeps only as entry points. */
#ifndef PSX_DEBUG_HOST_PROFILE_H
#define PSX_DEBUG_HOST_PROFILE_H

#include <string>

#include "debug.h"

PSX_EXTERN_C_BEGIN

/* [SECTION] Host clock and spans ----------------------------------------------------------- */
#define HOST_SPAN_CAP 0x10000u
#define HOST_SPAN_MIN_US 50u
typedef struct HostSpanRecord {
    u32 busy;
    u64 commit;
    u64 start_us;
    u32 dur_us;
    u32 frame;
    u32 arg;
    u16 kind;
    u16 on_frame_thread;
} HostSpanRecord;
u64 host_clock_us(void); /* microseconds since the first reading in the process */
void host_span_record(u32 kind, u64 start_us, u64 dur_us, u32 arg);
u64 host_span_total(void);
int host_span_get(u64 n, HostSpanRecord *out); /* 1 when record n is still kept and not busy */
const char *host_span_kind_name(unsigned kind);
/* What the recorders share with the spans: the frame of the last stamp and its thread. */
void host_span_note_frame(u32 frame);
int host_span_on_frame_thread(void);

/* [SECTION] Frame stamps ------------------------------------------------------------------- */
#define HOST_FRAME_CAP 0x20000u
u64 host_frame_stamp_total(void);
int host_frame_stamp_get(u64 n, u32 *frame, u64 *time_us, u32 *value_a, u32 *value_b, u32 *page_faults,
                         u32 *io_read_kib);

/* [SECTION] Host PC sampler (not kept) ----------------------------------------------------- */
#define HOST_SAMPLE_CAP 0x100000u
typedef struct HostSampleRecord {
    u64 offset;
    u32 frame;
    u32 pass;
} HostSampleRecord;
int host_sampler_supported(void);
u64 host_sampler_seq(void);
void *host_sampler_image_base(void);
int host_sampler_get(u64 n, HostSampleRecord *out);

/* [SECTION] Phase sampler ------------------------------------------------------------------ */
#define PHASE_BUCKETS 64u
#define PHOT_SLOTS 4096u
#define PHOT_PROBES 16u
typedef struct PhaseBucket {
    u64 sec;
    u32 total, interp, native, stat, gpu, exc;
} PhaseBucket;
typedef struct PhotTable {
    u32 keys[PHOT_SLOTS];
    u64 counts[PHOT_SLOTS];
    u64 drops;
} PhotTable;
void phot_add_to(u32 *keys, u64 *counts, u64 *drops, u32 addr);
/* One pass of the sampler thread at the given second (the thread's body minus the sleep). */
void phase_sampler_tick(u64 sec);
void phase_bucket_read(unsigned index, PhaseBucket *out); /* a copy of the counters, relaxed */
u64 phase_samples_all(void);
u64 phase_interp_all(void);
u64 phot_native_total(void);
u64 phot_static_total(void);
void phot_table_copy(int static_set, PhotTable *out); /* a copy while the sampler runs, relaxed */
void phase_sampler_reset_for_tests(void);

/* [SECTION] Guest cycle profile ------------------------------------------------------------ */
#define GCP_CAP 0x80000u
typedef struct GuestCycleSample {
    u64 cycle;
    u32 frame, block, fn, ra, native, disp, weight;
    u8 phase, flags;
} GuestCycleSample;
void gcp_record(u64 cycle, u32 weight);
u32 guest_cycle_profile_period(void);
u64 guest_cycle_profile_total(void);
u32 guest_cycle_profile_capacity(void);
u64 guest_cycle_profile_oldest(void);
int guest_cycle_profile_get(u64 n, GuestCycleSample *out);

/* [SECTION] Call-entry profile and starvation ring (not kept) ------------------------------ */
int ce_profile_json(char *buf, int size);
u64 starvation_ring_total(void);
int starvation_ring_get(u64 n, void *out);

PSX_EXTERN_C_END

#ifdef __cplusplus
/* The CSV of the kept samples whose frame lies in [frame_lo, frame_hi], appended to out. */
void guest_cycle_profile_csv(std::string &out, u64 frame_lo, u64 frame_hi, u64 *rows, u64 *weight);
#endif

#endif
