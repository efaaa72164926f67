/* CD-ROM drive controller: the four byte registers at 0x1F801800-0x1F801803 with their banks, the
 * parameter, response and data FIFOs, the 23 commands with first and second responses, interrupt
 * presentation, DMA channel 3, sector timing through an 8-slot ring, XA-ADPCM and CD-DA audio into
 * the SPU's CD input, the lid, the disc roster, the resident sector feed, the snapshot and the
 * diagnostics rings. One drive; everything runs on the emulation thread without locks.
 *
 * Index
 *   [SECTION] Registers and DMA      what the bus and the DMA controller call
 *   [SECTION] Scheduling             the device scheduler's deadline and advance
 *   [SECTION] Queries                read-only state for the host, frame loop and debug server
 *   [SECTION] Speed and warm routes  sector-rate settings
 *   [SECTION] Snapshot               the save-state section and the post-load boost
 *   [SECTION] Start-up and roster    cdrom_init, disc roster and swap, resident shortcuts
 *   [SECTION] Diagnostics            trace, histories, timing records, bursts, debug state
 *
 * Time is the guest cycle counter psx_cycle_count (33,868,800 a second); one sector at single
 * speed is 451,584 cycles. Disc positions: LBA 0 is absolute time 00:02:00; guest-visible
 * minute, second, frame and track numbers are BCD, the drive keeps them binary. */
#ifndef PSX_CDROM_H
#define PSX_CDROM_H

#include "psx_types.h"

PSX_EXTERN_C_BEGIN

/* [SECTION] Registers and DMA ------------------------------------------------------------- */
u8 cdrom_read(u32 addr);               /* 0x1F801800-0x1F801803; anything else reads 0 */
void cdrom_write(u32 addr, u32 value); /* low 8 bits used; other addresses ignored */
u32 cdrom_dma_read(void);              /* next data-FIFO word, 0 when fewer than 4 bytes */
int cdrom_dma_ready(void);             /* request bit 7 and at least 4 unread bytes */
u32 cdrom_dma_words_ready(void);       /* the words a DMA can read now, 0 when not ready */
u32 cdrom_dma_sector_word_count(void); /* words of one sector in the current form */

/* [SECTION] Scheduling -------------------------------------------------------------------- */
/* Cycles until the drive next needs an advance; ~0 when nothing is scheduled or mask bit 2 is
 * clear. */
u32 cdrom_cycles_to_irq(u32 mask);
void cdrom_advance(u32 cycles); /* cycles just elapsed; psx_cycle_count is already the new time */

/* [SECTION] Queries ----------------------------------------------------------------------- */
int cdrom_has_disc(void);            /* an image is mounted and the lid is closed */
i32 cdrom_get_setloc_lba(void);      /* target of the last valid Setloc; -1 before any */
i32 cdrom_get_delivered_lba(void);   /* LBA of the last sector read from the disc; -1 none */
int cdrom_data_read_active(void);    /* a ReadN/ReadS stream runs and no XA stream is decoded */
int cdrom_xa_stream_active(void);    /* an XA stream is being decoded */
int cdrom_fmv_stream_pending(void);  /* XA decoded, or reading with mode bits 08h, 20h or 40h */
int cdrom_load_in_progress(void);    /* reading data now or within the last 30 host frames */
u64 cdrom_get_dataready_fires(void); /* INT1 delivered for sectors */
/* Sectors the image could not supply (delivered as zeros) since start-up. */
u64 cdrom_unreadable_sector_count(void);
/* What the mounted image's reader refused to read (a directory larger than a disc's), in one
 * line naming the image; null when nothing was refused or no image is mounted. */
const char *cdrom_mount_refusal(void);

/* [SECTION] Speed and warm routes --------------------------------------------------------- */
extern i32 g_disc_speed_divisor;    /* divisor of the drive mechanics and data sectors; 0 instant */
extern i32 g_game_divisor;          /* takes effect when the game is marked as started */
extern i32 g_instant_max_per_frame; /* sectors per 60 Hz frame at divisor 0, 1..4096 */

void cdrom_set_speed_for_test(i32 divisor); /* the divisor at once, as the game's start sets it */
void cdrom_set_game_speed(i32 divisor);
i32 cdrom_notify_game_started(void); /* g_disc_speed_divisor = g_game_divisor; returns it */
void cdrom_set_instant_rate(i32 n);  /* clamped to 1..4096 */
i32 cdrom_get_instant_rate(void);
/* A sequence of Setloc targets read at rate sectors a frame once recognised. Refused (0) past 16
 * routes, for count outside 1..64, a negative arm_lba or no entries; rate clamped to 1..4096. */
int cdrom_register_warm_route(i32 arm_lba, const u32 *entries, i32 count, i32 rate);
void cdrom_warm_route_set_enabled(int on);            /* switching off resets the tracker */
int cdrom_warm_route_stats_json(char *buf, int size); /* JSON members, snprintf semantics */

/* [SECTION] Snapshot ---------------------------------------------------------------------- */
#define CDROM_SNAPSHOT_BASE_BYTES 4935u
#define CDROM_SNAPSHOT_CDF2_BYTES 23739u
#define CDROM_SNAPSHOT_BYTES 23744u
u32 cdrom_snapshot_bytes(void);     /* 23,744 */
void cdrom_snapshot_write(u8 *dst); /* the full form; dst holds cdrom_snapshot_bytes() */
int cdrom_snapshot_validate(const u8 *data, u32 length);
/* 1 when restored; 0, with nothing changed, for a section that fails validation or holds a field
 * out of its range. */
int cdrom_snapshot_read(const u8 *data, u32 length);
void cdrom_accelerate_after_savestate(void); /* start the 180-vblank post-load boost */
void cdrom_apply_savestate_delay_caps(int log);
void cdrom_savestate_boost_vblank(void); /* once per vertical blank */
int cdrom_savestate_cd_wait_active(void);
i32 cdrom_savestate_boost_vblanks_remaining(void);
void cdrom_resync_deadlines_after_restore(void);

/* [SECTION] Start-up and roster ----------------------------------------------------------- */
#define CDROM_ROSTER_MAX 8
#define CDROM_ROSTER_PATH_MAX 1024
/* Resets the drive; with a path the mounted image is closed and path opened (none on failure). */
void cdrom_init(const char *path);
/* Replaces the roster with the first min(count, 8) paths. A missing or over-long path (1,024 bytes
 * or more) keeps its place as an empty entry that cannot be selected, so every disc keeps its
 * number; each refusal is reported on stderr. Returns the entries accepted. */
int cdrom_disc_roster_set(const char *const *paths, i32 count, i32 selected);
i32 cdrom_disc_roster_count(void);
const char *cdrom_disc_roster_path(i32 n); /* 1-based; null out of range or for a refused entry */
i32 cdrom_disc_selected(void);             /* 1-based; 0 = none known */
u32 cdrom_mounted_sector_count(void);
i32 cdrom_mounted_track_count(void);
int cdrom_disc_select(i32 n);       /* swap through the lid sequence; 0 when refused or failed */
void debug_force_cd_reinsert(void); /* open and close the lid on the same disc */
/* Completes a whole double-speed ReadN of count sectors at lba at once when the drive is quiet
 * and the caller's last sector equals the disc's; copy(user) writes the sectors into RAM. */
int cdrom_resident_complete_read(u32 lba, u32 count, const u8 *last_sector_data, int (*copy)(void *user),
                                 void *user);
/* Delivers the stream's next sector at once from 2048 user bytes equal to the disc's. */
int cdrom_resident_feed_sector(u32 lba, const u8 *user_data);

/* [SECTION] Diagnostics ------------------------------------------------------------------- */
#define CDROM_TRACE_CAP 65536u
#define CDROM_COMMAND_HISTORY_CAP 8192u
#define CDROM_SECTOR_HISTORY_CAP 8192u
#define CDROM_TIMING_CAP 4096u
#define CDROM_BURST_CAP 128u

/* Timing-record flags. */
#define CD_TIMING_DATA 0x01u     /* data sector placed */
#define CD_TIMING_DMA_FILL 0x02u /* handed to the data FIFO during a DMA transfer, no interrupt */
#define CD_TIMING_HELD 0x04u     /* its INT1 was held back */
#define CD_TIMING_LOST 0x08u     /* that held-back INT1 was replaced */
#define CD_TIMING_ARMED 0x10u    /* INT1 set */
#define CD_TIMING_EXPOSED 0x20u  /* INT1 reached the interrupt controller */

typedef struct CdromTraceRecord {
    u64 seq;
    i32 a, b;
    u32 func, last_store_pc, frame, i_stat;
    u8 kind, extra;
    u8 index_reg, stat_reg, irq_enable, irq_flag, param_count, response_read, response_count;
    u8 fifo_unread, request_reg, mode_reg, pending_cmd, pending_active, reading, read_cmd;
    i32 fifo_pos, fifo_size;
    i32 pending_delay; /* cycles until the second response; 0 when none or past */
    i32 read_delay;
} CdromTraceRecord;

typedef struct CdromCommandRecord {
    u64 seq;
    u64 cycle;
    i32 frame;
    u32 func, last_store_pc, i_stat;
    u8 kind; /* 'C' executed (written after the first response), 'Q' queued */
    u8 command;
    u8 param_count;
    u8 params[16];
    u8 stat_reg, request_reg, irq_enable, irq_flag, mode_reg;
    u8 setloc_m, setloc_s, setloc_f;
    u8 read_m, read_s, read_f;
    u8 read_cmd, reading, pending_cmd, pending_active, queued_cmd, queued_valid;
    u8 response_count;
    u8 response[16];
    u8 pad[3];
} CdromCommandRecord;

typedef struct CdromSectorRecord {
    u64 seq;
    i32 lba;
    i32 length; /* the slot's size; 2048 for a sector not delivered */
    i32 frame;
    u8 mode_reg, have_raw, header_mode;
    u8 subheader[4]; /* file, channel, submode, coding */
    u8 delivered, xa_decoded, rt_audio;
    u16 captured; /* at most 128 */
    u8 data[128];
} CdromSectorRecord;

typedef struct CdTimingRecord {
    u64 seq;
    u64 scheduled; /* due cycle, or the start cycle when none was set */
    u64 start;     /* when the advance handled it */
    u64 arm;       /* when its INT1 was set */
    u64 exposure;  /* when that INT1 reached the interrupt controller */
    i32 frame;
    i32 lba;
    u8 flags; /* CD_TIMING_* */
    u8 pad[7];
} CdTimingRecord;

typedef struct CdromBurst {
    u32 first_frame, last_frame; /* host frames */
    u64 first_tick, last_tick;   /* host milliseconds */
    u32 sectors;
    u32 rate;    /* the active warm route's rate, else g_instant_max_per_frame */
    u32 divisor; /* 0 while a warm route is active, else g_disc_speed_divisor */
} CdromBurst;

typedef struct CdromDebugState {
    u64 trace_seq;
    u8 index_reg, stat_reg, request_reg, irq_enable, irq_flag, mode_reg;
    u8 setloc_m, setloc_s, setloc_f;
    u8 pending_cmd, queued_cmd, queued_valid, queued_param_count;
    u32 disc_present;
    u32 param_count, response_read, response_count;
    i32 fifo_pos;
    u32 fifo_unread;
    i32 fifo_size;
    u32 reading, read_m, read_s, read_f;
    u8 read_cmd, filter_file, filter_channel, cd_muted;
    i32 read_delay;
    i32 irq_present_delay; /* cycles until the interrupt's presentation time */
    i32 pending_active;
    i32 pending_delay;
    i32 pending_stage;
    i32 disc_speed_divisor;
    u32 i_stat;
    i32 last_sector_lba, last_sector_size, last_sector_frame;
    u8 last_sector_mode, last_sector_have_raw;
    u8 reserved[22];
    u64 int1_pended, int1_lost, ring_starved, ring_dropped, accel_consumer_waits, accel_consumer_wait_cycles;
    u8 pending_dataready;
} CdromDebugState;

typedef struct CdromLastSectorInfo {
    i32 fifo_unread, fifo_pos, fifo_size;
    i32 last_sector_lba, last_sector_size, last_sector_frame;
    u8 last_sector_mode, last_sector_have_raw;
} CdromLastSectorInfo;

/* Each stores the ring's base in *out (when given) and returns the records ever written; record i
 * is at i mod capacity and is live while its seq field equals i. */
u64 cdrom_debug_get_trace(const CdromTraceRecord **out);
/* A polling loop's passes run at once by idle skipping: the trace's latest per_pass records
 * (register reads and writes only) written again for each of passes passes, each quantum cycles
 * after the one before, their countdowns moved on by as much. can_repeat: 1 when the latest
 * records are such accesses. */
#define CDROM_TRACE_REPEAT_MAX 16u
int cdrom_trace_can_repeat(u32 per_pass);
void cdrom_trace_repeat(u32 per_pass, u64 passes, u32 quantum);
u64 cdrom_debug_get_command_history(const CdromCommandRecord **out);
u64 cdrom_debug_get_sector_history(const CdromSectorRecord **out);
void cdrom_debug_clear_trace(void);
void cdrom_debug_clear_command_history(void);
void cdrom_debug_clear_sector_history(void);
void cdrom_debug_snapshot(CdromDebugState *state); /* nothing for null */
/* Copies min(length, last_sector_size - offset) bytes of the last sector from offset; 0 for a null
 * destination, an empty sector or offset >= last_sector_size. */
u32 cdrom_debug_copy_last_sector(u32 offset, u32 length, u8 *dst, CdromLastSectorInfo *info);
u64 cdrom_timing_total(void);
int cdrom_timing_record(u64 seq, CdTimingRecord *out); /* 1 while seq is still in the ring */
void cdrom_timing_reset(void);                         /* starts a new statistics window */
int cdrom_timing_stats_json(char *buf, int size);      /* JSON members, snprintf semantics */
u32 cdrom_get_bursts(CdromBurst *out, i32 max);        /* newest first */
u32 cdrom_get_burst_total(void);

PSX_EXTERN_C_END

#endif
