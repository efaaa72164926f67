// What the drive's units share: the drive state (one record, so that start-up, the snapshot and its
// all-or-nothing restore treat it as a whole), the constants of its timing, and the steps one unit
// takes on behalf of another. Private to runtime/disc.
#ifndef PSX_CDROM_INTERNAL_H
#define PSX_CDROM_INTERNAL_H

#include <cstring>

#include "cdrom.h"
#include "core/timeline.h"
#include "disc.h"

namespace cdrom_detail {

// [SECTION] Constants -------------------------------------------------------------------------

constexpr int kRingSlots = 8;
constexpr int kSectorBytes = 2340; // header, subheader, user data and error-correction bytes
constexpr int kUserBytes = 2048;
constexpr int kRawBytes = 2352;
constexpr u32 kSingleSpeedPeriod = 451584; // 75 sectors a second
constexpr u32 kDoubleSpeedPeriod = 225792;
constexpr u32 kFrameCycles = 564480; // one 60 Hz frame
constexpr u32 kIrqPresentDelay = 5000;
constexpr u32 kHeldDataReadyDelay = 500;
constexpr u64 kLidOpenCycles = 67737600; // two seconds
constexpr u32 kMinDelay = 500;
constexpr u32 kCddaFrames = 588;   // stereo frames in one audio sector
constexpr u32 kXaMaxFrames = 9408; // one mono 18,900 Hz sector resampled
constexpr u64 kNoSeq = ~0ull;

// Mode byte bits.
constexpr u8 kModeAutoPause = 0x02, kModeReport = 0x04, kModeFilter = 0x08, kModeWholeSector = 0x20,
             kModeXa = 0x40, kModeDoubleSpeed = 0x80;
// Status byte bits.
constexpr u8 kStatError = 0x01, kStatMotor = 0x02, kStatShellOpen = 0x10, kStatReading = 0x20,
             kStatSeeking = 0x40, kStatPlaying = 0x80;

// [SECTION] Drive state -----------------------------------------------------------------------

// A sector read for the guest. consumed is set to size once the slot was handed to the data FIFO;
// size is 0 (empty), 2048, 2060 or 2340.
struct Slot {
    u8 data[kSectorBytes];
    i32 consumed;
    i32 size;
};

// The sector the guest reads now: pos <= size <= 2340; unread bytes while pos < size.
struct DataFifo {
    u8 data[kSectorBytes];
    i32 size;
    i32 pos;
};

struct PendingResponse {
    u8 cmd;
    i32 active;
    i32 stage; // 1 whenever one is scheduled; shown by the snapshot and the debug state
    u64 due;   // absolute cycle
};

struct QueuedCommand {
    u8 cmd;
    u8 params[16];
    i32 count; // 0..16
    i32 valid;
};

// Everything the guest can observe of the drive, and what the snapshot carries. Deadlines are
// absolute values of psx_cycle_count, 0 meaning none. Counts and indices keep to their ranges:
// param_count, response_read <= response_count <= 16; ring indices 0..7; irq_flag 0..7 (types
// 1..5, or what a partial acknowledge leaves).
struct Drive {
    u8 index_reg, stat_reg, request_reg, irq_enable, irq_flag;
    u8 param_fifo[16];
    i32 param_count;
    u8 response_fifo[16];
    i32 response_read, response_count;
    DataFifo fifo;
    Slot ring[kRingSlots];
    i32 ring_read, ring_write;
    u8 mode_reg, filter_file, filter_channel, cd_muted;
    u8 seek_min, seek_sec, seek_sect;
    i32 setloc_lba, setloc_pending, setloc_seek_far;
    i32 reading;
    u8 read_cmd;
    i32 read_min, read_sec, read_sect; // the stream's next sector, binary MSF
    i32 read_delay;                    // may go negative by an advance's overshoot
    u8 last_sector_buffer[kSectorBytes];
    i32 last_sector_lba, last_sector_size, last_sector_frame;
    u8 last_sector_mode, last_sector_have_raw, last_sector_raw_mode;
    u8 last_xa_file, last_xa_channel, last_xa_submode, last_xa_coding;
    PendingResponse pending;
    QueuedCommand queued;
    i32 irq_generation, intc_request_latched, intc_latched_generation;
    u64 irq_present_due;
    // sector delivery
    u64 timing_next_due;
    u8 pending_dataready, pending_dataready_stat;
    i32 pending_dataready_slot;
    u64 pending_present_due;
    i32 accel_block_accum;
    // lid: the close cycle, open flag and shell latch, and a lid-open report waiting
    u64 lid_close_cycle;
    u8 lid_open, lid_shell_latch, lid_irq_pending;
    // audio
    i32 xa_hist_l[2], xa_hist_r[2]; // [0] last sample, [1] the one before
    u8 xa_stream_file, xa_stream_channel, xa_stream_coding;
    i32 xa_stream_active, xa_data_end_pending;
    i32 cdda_playing, cdda_track, cdda_lba, cdda_delay, cdda_data_end_pending;
    u64 cdda_sectors_played;
};

extern Drive drive;
extern IsoDisc *iso_handle;
extern u8 cd_pending_vol[4]; // LL, LR, RL, RR as staged by the guest
extern u8 cd_decode_vol[4];  // as applied

// Counters of the diagnostics (never reset by cdrom_init).
struct Counters {
    u64 dataready_fires, int1_pended, int1_lost, ring_starved, ring_dropped;
    u64 accel_consumer_waits, accel_consumer_wait_cycles;
    u64 unreadable_sectors;
    u64 timing_stream_starts;
    u64 probe_read_start_count, probe_read_start_cycles, probe_pause_count, probe_pause_cycles;
    u64 probe_seek_count, probe_seek_cycles, probe_motor_count, probe_motor_cycles;
    u64 probe_stop_count, probe_stop_cycles;
};
extern Counters counters;

// [SECTION] Small helpers ---------------------------------------------------------------------

u64 now();
inline u8 to_bcd(u32 v) { return u8(((v / 10) % 10) << 4 | (v % 10)); }
inline int from_bcd(u8 v) { return (v >> 4) * 10 + (v & 15); }
inline i32 msf_to_lba(i32 m, i32 s, i32 f) { return m * 4500 + s * 75 + f - 150; }
inline bool fifo_unread() { return drive.fifo.size > 0 && drive.fifo.pos < drive.fifo.size; }
inline i32 read_position_lba() { return msf_to_lba(drive.read_min, drive.read_sec, drive.read_sect); }
// Cycles from now to an absolute deadline: 0 when none or past, capped at 2^31-1.
i32 delay_until(u64 due);
void respond(const u8 *bytes, int n);
inline void respond1(u8 b) { respond(&b, 1); }
inline void respond2(u8 a, u8 b) {
    const u8 r[2] = {a, b};
    respond(r, 2);
}

// [SECTION] Registers and commands (cdrom_regs.cpp) -------------------------------------------

void set_irq(u8 type);
void present_cdrom_irq();
void process_pending();
void exec_command(u8 cmd);
void run_queued_command();
void load_data_fifo(bool force);
// A second response of cmd due after delay cycles.
void schedule_second(u8 cmd, u32 delay);
// GetID's last four bytes, from the region of the mounted disc's boot serial.
void set_disc_region_id(const u8 id[4]);

// [SECTION] Timing and delivery (cdrom_timing.cpp) --------------------------------------------

u32 speed_rule(u32 d);
u32 sector_delay_cycles();
void start_read_stream(u8 cmd);
void stop_read_stream();
void stop_all(); // stream, CD-DA, XA decoder and the SPU's CD input
void clear_sector_buffer();
void advance_read_position();
bool read_sector_at_with_raw(i32 m, i32 s, i32 f, const u8 *raw);
bool deliver_read_sector_with_raw(const u8 *raw);
bool guest_has_not_taken_sector();
void lid_open_sequence();
void present_lid_open_irq_if_ready();
void warm_route_on_setloc(i32 lba);
bool warm_route_active();
i32 warm_route_rate();
void warm_routes_reset(); // no routes, tracker and counters cleared
void warm_tracker_reset();
void timing_reset_state(); // the unit's private deadlines and marks at start-up

// [SECTION] CD audio (cdrom_audio.cpp) --------------------------------------------------------

void xa_reset(); // histories 0, no stream (the SPU ring is the caller's business)
// Decides on one sector the stream read: true when it was consumed as XA audio.
bool xa_consider(const u8 *raw, u8 header_mode, const u8 subheader[4], i32 lba);
void stop_cdda();
void start_cdda(i32 track, i32 lba);
void cdda_advance(u32 cycles);
void deliver_cdda_data_end();
// The applied matrix over n interleaved frames in place (nothing at unity).
void apply_volume_matrix(i16 *frames, u32 n);

// [SECTION] Diagnostics (cdrom_trace.cpp) ------------------------------------------------------

void trace_cdrom(u8 kind, i32 a, i32 b, u8 extra);
void record_command_history(u8 kind, u8 cmd, const u8 *params, int count);
void record_sector_history(i32 lba, i32 length, u8 mode, u8 have_raw, const u8 *data, const u8 header[8]);
u64 cd_timing_begin_sector(i32 lba);
void cd_timing_arm_irq(u64 seq);
void cd_timing_flag(u64 seq, u8 flags);
void cd_timing_mark_exposed(); // the INT1 just raised at the controller
void burst_note_sector();
void cd_bisect_cmd_log(const char *tag, u8 cmd, const u8 *params, int count);
void diagnostics_reset_at_init(); // trace ring and command history
void sector_history_clear();

} // namespace cdrom_detail

#endif
