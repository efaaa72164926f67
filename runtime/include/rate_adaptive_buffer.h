/* The rate-adaptive audio buffer: 16-bit frames pushed at the producer's pace come out at the
 * consumer's through a windowed-sinc resampler whose ratio a smoothed controller trims, so that
 * about a target amount of audio stays buffered without audible pitch changes.
 *
 * Index
 *   [SECTION] Records
 *   [SECTION] Entry points
 *
 * The buffer takes no lock: the caller never runs rab_push and rab_pull at the same time (the host
 * pushes under the audio stream's lock and pulls inside the stream's callback). Only rab_init
 * allocates. */
#ifndef PSX_RATE_ADAPTIVE_BUFFER_H
#define PSX_RATE_ADAPTIVE_BUFFER_H

#include "psx_types.h"

PSX_EXTERN_C_BEGIN

/* [SECTION] Records ----------------------------------------------------------------------- */

/* rab_config_defaults fills every field; the host then sets the rates and the target. */
typedef struct RabConfig {
    i32 channels;          /* 1 or 2 */
    double input_rate;     /* Hz, the producer's */
    double output_rate;    /* Hz, the consumer's */
    i32 taps;              /* filter length, even, at least 4 */
    i32 phases;            /* sub-sample rows of the filter table, at least 16 */
    double target_ms;      /* buffered input the controller aims for */
    double max_ms;         /* bound of the buffer's size */
    double kp;             /* proportional gain */
    double ki;             /* integral gain per second (0: the integral path is off) */
    double max_correction; /* bound of the ratio correction, both ways */
    double smoothing_ms;   /* time constant of the error's smoothing */
    double slew_pct_per_s; /* the most the correction moves, percent of the ratio per second */
    double dead_band_ms;   /* around the target, where the error counts as 0 */
} RabConfig;

typedef struct RabStats {
    u64 pushed;        /* frames */
    u64 pulled;        /* frames */
    u64 underruns;     /* output frames made while starved after priming */
    u64 overflows;     /* input frames dropped because the ring was full */
    double fill_ms;    /* buffered input at the last pull */
    double correction; /* the applied ratio correction */
} RabStats;

/* rab_init zeroes it first. Positions count frames since the start: the ring slot of a position is
 * the position modulo capacity; the read position is fractional, the filter's centre. The ring
 * counts as full taps frames short of its capacity, so pushes never overwrite the history the
 * filter still reads behind the read position. */
typedef struct RabBuffer {
    RabConfig cfg;
    i32 half;      /* taps / 2 */
    float *table;  /* phases rows of taps coefficients, each row summing to 1 */
    float *ring;   /* capacity frames of channels interleaved samples in [-1, 1) */
    i64 capacity;  /* frames */
    u64 write_pos; /* frames ever written */
    double read_pos;
    double step;           /* input frames consumed per output frame */
    double smoothed_error; /* relative to the target */
    double correction;     /* applied, within +-max_correction */
    double integrator;
    double gain;   /* 0..1, ramps over 3 ms; starts at 0 so the output fades in */
    i32 primed;    /* 1 once the fill first reached the target; never cleared */
    float last[2]; /* the last interpolated frame, repeated while starved */
    RabStats stats;
} RabBuffer;

/* rab_init's results. */
enum {
    RAB_OK = 0,
    RAB_ERR_NULL = 1,        /* a null argument */
    RAB_ERR_CHANNELS = 2,    /* channels not 1 or 2 */
    RAB_ERR_TAPS = 3,        /* taps below 4 or odd */
    RAB_ERR_PHASES = 4,      /* phases below 16 */
    RAB_ERR_RATE = 5,        /* an input or output rate not a positive number */
    RAB_ERR_TABLE_ALLOC = 6, /* the filter table could not be allocated */
    RAB_ERR_RING_ALLOC = 7,  /* the ring could not be allocated (the table is freed again) */
    RAB_ERR_SETTINGS = 8,    /* a target not positive, or a bound or controller setting out of range */
};

/* [SECTION] Entry points ------------------------------------------------------------------ */

void rab_config_defaults(RabConfig *cfg); /* 2 channels, 48 kHz both ways, 180 ms of 280 */
/* 0 or one of the RAB_ERR_ codes. On failure the buffer owns nothing and keeps only a copy of the
 * configuration: a pull from it gives silence when the channel count was valid, else nothing. */
i32 rab_init(RabBuffer *rb, const RabConfig *cfg);
void rab_free(RabBuffer *rb);            /* frees and clears the table and the ring; null ignored */
double rab_fill_ms(const RabBuffer *rb); /* buffered input in ms, never negative */
/* Appends count interleaved frames, dropping the oldest while the ring is full; returns count
 * (0 for a null argument or a count not positive). */
i32 rab_push(RabBuffer *rb, const i16 *frames, i32 count);
/* Writes exactly count interleaved frames, silence while unprimed; returns count (0 for a null
 * argument, a count not positive or a buffer never initialised, writing nothing). Runs the
 * controller once per call. */
i32 rab_pull(RabBuffer *rb, i16 *out, i32 count);
void rab_get_stats(const RabBuffer *rb, RabStats *out);

PSX_EXTERN_C_END

#endif
