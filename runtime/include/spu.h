/* Sound processor (SPU): 24 ADPCM voices over 512 KiB of sound RAM, noise, reverb, the CD-audio
 * input, capture buffers and the address-match interrupt, mixed lazily into 44,100 stereo frames
 * per second of guest time (one per 768 cycles). Everything runs on the emulation thread.
 *
 * Index
 *   [SECTION] Registers and transfers
 *   [SECTION] Mixer
 *   [SECTION] CD-audio input ring
 *   [SECTION] Output ring and hooks
 *   [SECTION] Snapshot
 *   [SECTION] Sample banks and private voices
 *   [SECTION] Shadow mixer and verifier
 *   [SECTION] Diagnostics
 *   [SECTION] Audio trace
 *
 * An audio frame is one stereo pair of signed 16-bit samples; packed in a u32 the left sample is
 * the low half. Interleaved i16 arrays hold left, right, left, right, ... */
#ifndef PSX_SPU_H
#define PSX_SPU_H

#include "psx_types.h"

PSX_EXTERN_C_BEGIN

/* [SECTION] Registers and transfers ------------------------------------------------------- */
#define SPU_RAM_BYTES 0x80000u
#define SPU_FRAME_CYCLES 768u

/* A volume sweep: the current level and its rate accumulator. */
typedef struct SpuSweep {
    i16 level;
    i32 counter;
} SpuSweep;

void spu_init(void);                 /* full reset; keeps output drops, overlay and gate */
u16 spu_read(u32 addr);              /* 0x1F801C00-0x1F801DFF, 0x1F801E00-0x1F801E5F; else 0 */
void spu_write(u32 addr, u32 value); /* 0x1F801C00-0x1F801DFF; low 16 bits used */
u16 spu_ctrl_read(void);             /* raw control register, no catch-up */
/* 1: every change of the control register forgets the timeline's next event (psx_timeline_forget). */
int spu_ctrl_changes_forget(void);
void spu_dma_write(u32 word);        /* one channel-4 word into sound RAM */
u32 spu_dma_read(void);              /* one channel-4 word out of sound RAM */
int spu_dma_ready(void);             /* always 1 */
u8 *spu_get_ram(void);
u8 *spu_get_ram_ptr(void);
u32 spu_get_ram_bytes(void); /* 524,288 */
/* Copies min(len, 0x80000 - addr) bytes; 0 when addr > 0x7FFFF or dst is null. */
u32 spu_ram_peek(u32 addr, u8 *dst, u32 len);
/* One sample of a volume sweep under its register value (nothing unless bit 15 is set). */
void sweep_env_step(SpuSweep *sweep, u16 reg);

/* [SECTION] Mixer ------------------------------------------------------------------------- */
/* Mixes every frame due up to the current guest cycle; a nested call returns at once. */
void spu_catch_up(void);

/* [SECTION] CD-audio input ring ----------------------------------------------------------- */
#define SPU_CD_RING_FRAMES 352800u
/* Queues count interleaved frames (after catching up); the oldest are dropped when full. */
void spu_cd_audio_push(const i16 *frames, u32 count);
void spu_cd_audio_reset(void);   /* empties the ring, zeroes its counters */
u32 spu_cd_snapshot_bytes(void); /* 4 + 4 x queued frames */
void spu_cd_snapshot_write(u8 *dst);
/* 1 when taken; 0, with the ring untouched, on a null source or an inconsistent size. */
int spu_cd_snapshot_read(const u8 *src, u32 size);

/* [SECTION] Output ring and hooks --------------------------------------------------------- */
#define SPU_OUTPUT_RING_FRAMES 16384u
typedef void (*SpuPcmOverlay)(i16 *frames, u32 count); /* may mix into the block in place */
typedef int (*SpuOutputGate)(void);                    /* nonzero: do not queue the frames */

u32 spu_output_available(void);
u32 spu_output_pop(u32 *dst, u32 max); /* oldest first; returns the frames copied */
void spu_output_drop(u32 n);           /* discards the oldest min(n, queued) */
void spu_output_flush(void);
u64 spu_output_overflow_drops(void);
void spu_set_pcm_overlay(SpuPcmOverlay overlay); /* null removes it */
void spu_set_output_gate(SpuOutputGate gate);    /* null removes it */

/* [SECTION] Snapshot ---------------------------------------------------------------------- */
#define SPU_SNAPSHOT_BYTES 3316u
#define SPU_SNAPSHOT_BYTES_PRIVATE 6460u
u32 spu_snapshot_bytes(void);     /* 6,460 while private voices are in use, else 3,316 */
int spu_snapshot_len_ok(int len); /* 1 for 3,312, 3,316, 6,456 or 6,460 */
void spu_snapshot_write(u8 *dst); /* catches up first; dst holds spu_snapshot_bytes() */
/* 1 on success; 0 on a bad size or any out-of-range field, and then nothing has changed. */
int spu_snapshot_read(const u8 *src, u32 size);
/* CRC-32 of the registers, the guest voices and the rest of a freshly written section. */
void spu_snapshot_part_digests(u32 out[3]);

/* [SECTION] Sample banks and private voices ----------------------------------------------- */
/* Copies an ADPCM bank (1..31, length a multiple of 16, at most 512 KiB); an index already
 * registered answers 1 only for identical bytes and is never replaced. */
int spu_register_sample_bank(u32 index, const u8 *data, u32 length);
int spu_bind_next_voice_bank(u32 voice, u32 bank); /* the voice's next key-on plays from bank */
/* Starts private voice 0..23 from a registered bank; regs in the guest voice register layout. */
int spu_private_voice_play(u32 voice, u32 bank, const u16 regs[8], u32 mode);
void spu_private_voice_stop(u32 mask); /* release, bit i = private voice i */
int spu_private_voice_volume(u32 voice, int left, int right);
u32 spu_private_voice_active(void); /* bit i while private voice i plays */

/* [SECTION] Shadow mixer and verifier ----------------------------------------------------- */
#define SPU_SHADOW_TAP_FRAMES 2048u
#define SPU_SHADOW_VOICES 48u
#define SPU_SHADOW_POINTS 1024u
#define SPU_SHADOW_REASON_CHARS 160u

/* One active voice in one frame, as the floating-point re-mix needs it. */
typedef struct SpuShadowSlot {
    i16 p0, p1, p2, p3; /* decoded samples around the position */
    float position;     /* fraction between p1 and p2 */
    u16 env;            /* envelope before this frame's step */
    i16 vol_l, vol_r;   /* current volumes / 2 */
    u8 valid;
} SpuShadowSlot;

typedef struct SpuShadowTapFrame {
    SpuShadowSlot slot[SPU_SHADOW_VOICES];
    i16 main_l, main_r; /* main volumes / 2 */
    u32 spu_enabled;
} SpuShadowTapFrame;

typedef struct SpuShadowVerifier {
    float canon_env[2], shadow_env[2];
    float canon_pts[SPU_SHADOW_POINTS][2], shadow_pts[SPU_SHADOW_POINTS][2];
    u32 points;     /* held, 0..1024 */
    u32 decimation; /* frames since the last point, 0..63 */
    u32 strikes;
    float gain;
    u8 calibrated;
    float cal_samples[3];
    u32 cal_count;
    u8 shadow_active;
    u32 required; /* good windows needed for promotion, 1..16 */
    u32 streak;
    u64 demotions;
    char reason[SPU_SHADOW_REASON_CHARS];
    float correlation;
    float level_ratio;
    u8 low_correlation;
} SpuShadowVerifier;

typedef struct PsxSpuShadowInfo {
    u32 enabled;
    u32 shadow_active;
    u64 demotions;
    float correlation;
    float level_ratio;
    float gain;
    char reason[SPU_SHADOW_REASON_CHARS];
} PsxSpuShadowInfo;

void spu_shadow_set_enabled(int on); /* the configured choice; the decision is made again */
int spu_shadow_enabled(void);        /* PSX_AUDIO_SHADOW when set, else the configured choice */
void spu_shadow_reset(void);
void spu_shadow_process(i16 *block, u32 n); /* may replace the batch with the shadow mix */
SpuShadowTapFrame *spu_shadow_tap_buffer(void);
u32 spu_shadow_tap_count(void);
void spu_shadow_get_info(PsxSpuShadowInfo *out);
void shadow_verifier_init(SpuShadowVerifier *v);
/* 0 no window completed, 1 a good window, 2 a bad one. */
int shadow_verifier_judge(SpuShadowVerifier *v, float canon_l, float canon_r, float shadow_l, float shadow_r);

/* [SECTION] Diagnostics ------------------------------------------------------------------- */
/* No catch-up: these report the state as of the last mixing. */
#define SPU_EVENT_RING 1048576u
enum PsxSpuEventKind {
    SPU_EV_KEYON = 1,
    SPU_EV_KEYOFF = 2,
    SPU_EV_END_STOP = 3,
    SPU_EV_END_LOOP = 4,
    SPU_EV_IRQ = 5
};

typedef struct PsxSpuEvent {
    u64 seq;
    u32 frame; /* host frame counter */
    u8 kind;
    u8 voice; /* 0..23 guest, 24..47 private, 0xFF interrupt */
    u16 pitch;
    u32 addr;
    u16 adsr_lo, adsr_hi;
    u16 vol_l, vol_r;
} PsxSpuEvent;

typedef struct PsxSpuDebugInfo {
    u16 control;
    u32 active_mask;
    i16 main_vol_l, main_vol_r; /* current, register scale */
    i16 cd_vol_l, cd_vol_r;     /* raw registers */
    u32 key_on_count;
    u64 render_frames;
    u64 nonzero_frames;
    i32 last_peak;
    i32 peak;
    u32 cd_frames_queued;
    u64 cd_frames_pushed;
    u64 cd_overflow_frames;
    u64 cd_underflow_frames;
} PsxSpuDebugInfo;

typedef struct PsxSpuVoiceState {
    i32 active;
    u16 vol_l, vol_r, pitch, start, adsr_lo, adsr_hi, repeat; /* registers */
    u32 cur_addr;
    u32 repeat_addr;
    u8 flags;
    u8 sample_idx;
    u16 pitch_counter; /* low 16 bits */
    i16 env;
    u8 env_phase;
    i16 cur_vol_l, cur_vol_r;
} PsxSpuVoiceState;

typedef struct PsxSpuGlobalState {
    u16 control;
    u16 main_vol_l, main_vol_r; /* registers */
    u32 kon_latch, koff_latch;  /* 24 bits */
    u32 pmon, non, eon;         /* register pairs, low register in bits 0..15 */
    u32 endx;
    u32 active_mask;
    u16 irq_flag;
    u16 reverb_enable; /* control bit 7 */
    u32 irq_addr;      /* bytes */
    u32 reverb_base;   /* bytes */
    u32 rev_cur;
    u32 capture_pos;
    u16 noise_lfsr;
    u16 zero;
    u32 sweep_l_mask, sweep_r_mask; /* guest voices whose volume sweeps */
    u32 main_sweep;                 /* bit 0 left, bit 1 right */
} PsxSpuGlobalState;

void spu_debug_info(PsxSpuDebugInfo *out);
void spu_get_voice_state(u32 voice, PsxSpuVoiceState *out); /* zeroed for voice > 23 */
void spu_get_global_state(PsxSpuGlobalState *out);
u64 spu_event_total(void);
u64 spu_event_get(PsxSpuEvent *out, u32 max); /* newest min(max, total, ring), oldest first */
void spu_event_reset(void);

/* [SECTION] Audio trace ------------------------------------------------------------------- */
/* Taps: 0 final SPU output, 1 CD input as pushed, 2 host output, 3 dry voice mix. */
#define AUDIO_TRACE_TAPS 4u
#define AUDIO_TRACE_RING 524288u
enum AudioTraceKind {
    AUDIO_EV_REG = 1,
    AUDIO_EV_RENDER = 2,
    AUDIO_EV_SKIP = 3,
    AUDIO_EV_UNDERRUN = 4,
    AUDIO_EV_MUTE = 5,
    AUDIO_EV_UNMUTE = 6,
    AUDIO_EV_CD_PUSH = 7,
    AUDIO_EV_DMA = 8,
    AUDIO_EV_XA_ZERO = 9,
    AUDIO_EV_SINK_DROP = 10,
    AUDIO_EV_DMA_OUT = 11,
};

typedef struct PsxAudioTraceEvent {
    u64 seq;
    u64 smp; /* tap 0 frames at recording */
    u32 frame;
    u16 kind;
    u16 reserved;
    i32 a;
    u32 b;
} PsxAudioTraceEvent;

typedef struct PsxAudioTraceStats {
    u64 frames[AUDIO_TRACE_TAPS];
    u64 nonzero[AUDIO_TRACE_TAPS];
    u64 audible[AUDIO_TRACE_TAPS];
    i32 peak[AUDIO_TRACE_TAPS];
    u64 pump_calls;
    u64 pump_skips;
    u64 underruns;
    u32 queue_hiwater;
    u32 queue_lowater; /* 0 when none yet */
    u64 mute_events;
    u64 unmute_events;
    u64 events;
} PsxAudioTraceStats;

void audio_trace_init(void); /* counters and ring; tap rates are kept */
void audio_trace_set_tap_rate(u32 tap, int rate);
int audio_trace_tap_rate(u32 tap);
void audio_trace_note_frame(u32 frame);
void audio_trace_pcm(u32 tap, const i16 *frames, int n);
void audio_trace_event(u32 kind, i32 a, u32 b);
void audio_trace_get_stats(PsxAudioTraceStats *out);
u64 audio_trace_tap_total(u32 tap);
u64 audio_trace_events_total(void);
u64 audio_trace_events_get(PsxAudioTraceEvent *out, u32 max);
int audio_trace_dump_wav(u32 tap, const char *path, u64 limit); /* -1: no PCM history is kept */

PSX_EXTERN_C_END

#endif
