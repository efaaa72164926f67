// The drive's diagnostics: the trace of every register access, command, interrupt and sector, the
// command and sector histories, a timing record per stream sector with statistics over a window,
// the read bursts the host takes as loading, the debug state and the bisect command log. Rings
// are indexed by a 64-bit sequence modulo their power-of-two capacity and never block the drive.
#include <algorithm>
#include <cstdio>
#include <string>

#include "cdrom_internal.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "debug.h"
#include "netplay.h"
#include "platform.h"

namespace cdrom_detail {

namespace {

CdromTraceRecord s_trace[CDROM_TRACE_CAP];
u64 s_trace_seq;

// Passes of a polling loop that idle skipping ran at once: their records are written into the ring
// only when it is read (a run's records and the newer ones the drive writes never share a slot
// while both are among the ring's last CAP). Record i of a run is its pass's record i mod
// per_pass, (i / per_pass + 1) x quantum cycles later.
struct RepeatRun {
    // The run covers sequences first to first + records - 1, and end() is the first one after it.
    // With first 100 and 12 records, end() is 112.
    u64 first, records;
    u32 per_pass, quantum;
    // Copies of the last pass that was really traced. They serve as the template, so their delays
    // are the base from which the later passes are counted down.
    CdromTraceRecord pass[CDROM_TRACE_REPEAT_MAX];
    u64 end() const { return first + records; }
};
// The limit on runs held unwritten at one time. When it is reached, cdrom_trace_repeat writes the
// oldest into the ring to free a place.
constexpr u32 kRunsMax = 32;
RepeatRun s_runs[kRunsMax];
u32 s_run_count;

// Expands one run into the ring, skipping sequences that have already fallen out of the last
// CDROM_TRACE_CAP. Without that floor an old record would land in the slot of a newer one.
void write_run(const RepeatRun &run) {
    const u64 floor = s_trace_seq > CDROM_TRACE_CAP ? s_trace_seq - CDROM_TRACE_CAP : 0;
    for (u64 seq = std::max(run.first, floor); seq < run.end(); ++seq) {
        const u64 i = seq - run.first;
        CdromTraceRecord r = run.pass[i % run.per_pass];
        // With per_pass 3 and quantum 100, record 7 is a copy of template record 1, and 7 / 3 + 1
        // = 3 passes later, so 300 cycles are taken off its delays.
        const i64 later = i64((i / run.per_pass + 1) * run.quantum);
        r.seq = seq;
        // The subtraction is done in 64 bits and stops at 0, so a long run cannot push the delay
        // of a pending command below zero.
        if (r.pending_delay > 0) r.pending_delay = i32(std::max<i64>(r.pending_delay - later, 0));
        // The sector delay may go negative, as it can in trace_cdrom when the drive owes cycles.
        // The clamp keeps a very long run within i32.
        if (r.reading) r.read_delay = i32(std::max<i64>(r.read_delay - later, -0x7FFFFFFF));
        s_trace[seq % CDROM_TRACE_CAP] = r;
    }
}

// Must run before anything reads ring slots that a run covers, because until then those slots
// still hold older records.
void materialize_runs() {
    for (u32 i = 0; i < s_run_count; ++i)
        write_run(s_runs[i]);
    s_run_count = 0;
}
CdromCommandRecord s_command_history[CDROM_COMMAND_HISTORY_CAP];
u64 s_command_history_seq;
CdromSectorRecord s_sector_history[CDROM_SECTOR_HISTORY_CAP];
u64 s_sector_history_seq;
CdTimingRecord s_timing[CDROM_TIMING_CAP];
// Counts on across cdrom_timing_reset, so a sequence held by the drive keeps naming the same
// record. A reset moves the start of the window instead.
u64 s_timing_total;
u64 s_timing_reset_seq, s_timing_reset_cycle;
u64 s_expose_seq = kNoSeq; // the record whose INT1 exposure present_cdrom_irq marks
CdromBurst s_bursts[CDROM_BURST_CAP];
u32 s_burst_count;

// The getters below hand out these arrays as raw memory, so a change of layout that alters a size
// stops the build here.
static_assert(sizeof(CdromTraceRecord) == 64, "trace record layout");
static_assert(sizeof(CdromCommandRecord) == 88, "command record layout");
static_assert(sizeof(CdromSectorRecord) == 160, "sector record layout");
static_assert(sizeof(CdTimingRecord) == 56, "timing record layout");
static_assert(sizeof(CdromBurst) == 40, "burst layout");

// Finds a timing record by sequence, or gives null once its slot may have been reused. With a
// capacity of 4 and a total of 10, sequences 6 to 9 are found and 5 is not.
CdTimingRecord *timing_live(u64 seq) {
    if (seq == kNoSeq || seq >= s_timing_total || s_timing_total - seq > CDROM_TIMING_CAP) return nullptr;
    CdTimingRecord &r = s_timing[seq % CDROM_TIMING_CAP];
    return r.seq == seq ? &r : nullptr;
}

// While a warm route is active it supplies the rate and the divisor reads 0; otherwise both come
// from the global speed settings.
u32 burst_rate() { return u32(warm_route_active() ? warm_route_rate() : g_instant_max_per_frame); }
u32 burst_divisor() { return warm_route_active() ? 0 : u32(g_disc_speed_divisor); }

// "-" or the bytes as two-digit hex joined by commas.
std::string hex_list(const u8 *b, int n) {
    // A null pointer or an empty list gives "-", which keeps the log field from being blank. The
    // bytes 13 and 02 in hex give "13,02", and output stops after 16 bytes.
    if (!b || n <= 0) return "-";
    std::string s;
    // Room for a comma, two hex digits and the terminating zero.
    char t[4];
    for (int i = 0; i < std::min(n, 16); ++i) {
        std::snprintf(t, sizeof t, i ? ",%02x" : "%02x", b[i]);
        s += t;
    }
    return s;
}

} // namespace

// Claims the next sequence and overwrites the oldest slot with a copy of the drive's registers as
// they stand at the call. Fields are assigned one by one without clearing the slot first, so a
// field added to the record must be set here too.
void trace_cdrom(u8 kind, i32 a, i32 b, u8 extra) {
    const u64 seq = s_trace_seq++;
    CdromTraceRecord &r = s_trace[seq % CDROM_TRACE_CAP];
    r.seq = seq;
    r.a = a;
    r.b = b;
    r.func = g_debug_current_func_addr;
    r.last_store_pc = g_debug_last_store_pc;
    r.frame = s_frame_count;
    r.i_stat = i_stat;
    r.kind = kind;
    r.extra = extra;
    r.index_reg = drive.index_reg;
    r.stat_reg = drive.stat_reg;
    r.irq_enable = drive.irq_enable;
    r.irq_flag = drive.irq_flag;
    r.param_count = u8(drive.param_count);
    r.response_read = u8(drive.response_read);
    r.response_count = u8(drive.response_count);
    r.fifo_unread = fifo_unread();
    r.request_reg = drive.request_reg;
    r.mode_reg = drive.mode_reg;
    r.pending_cmd = drive.pending.cmd;
    r.pending_active = u8(drive.pending.active);
    r.reading = u8(drive.reading);
    r.read_cmd = drive.read_cmd;
    r.fifo_pos = drive.fifo.pos;
    r.fifo_size = drive.fifo.size;
    r.pending_delay = drive.pending.active ? delay_until(drive.pending.due) : 0;
    // a drive the timeline leaves behind owes its stream those cycles: they count here
    const u64 owed = g_psx_tl_cycle - g_psx_tl[PSX_TL_CDROM].synced;
    // With read_delay 500 and 120 cycles owed, the record shows 380. An idle drive consumes no
    // sector time, so its stored delay is kept as it is.
    r.read_delay = drive.reading ? i32(i64(drive.read_delay) - i64(owed)) : drive.read_delay;
}

// Stores a command or its response beside the drive's state at that moment. params may be null, in
// which case the count is still recorded and the bytes stay zero.
void record_command_history(u8 kind, u8 cmd, const u8 *params, int count) {
    const u64 seq = s_command_history_seq++;
    CdromCommandRecord &r = s_command_history[seq % CDROM_COMMAND_HISTORY_CAP];
    // The slot may hold an older command with more parameters or response bytes, so it is zeroed
    // before the shorter copies below.
    r = CdromCommandRecord{};
    r.seq = seq;
    r.cycle = now();
    r.frame = i32(s_frame_count);
    r.func = g_debug_current_func_addr;
    r.last_store_pc = g_debug_last_store_pc;
    r.i_stat = i_stat;
    r.kind = kind;
    r.command = cmd;
    // Both counts are clamped to 16 before they serve as copy lengths, so a negative or oversized
    // count cannot run past the arrays.
    r.param_count = u8(std::clamp(count, 0, 16));
    if (params) std::memcpy(r.params, params, r.param_count);
    r.stat_reg = drive.stat_reg;
    r.request_reg = drive.request_reg;
    r.irq_enable = drive.irq_enable;
    r.irq_flag = drive.irq_flag;
    r.mode_reg = drive.mode_reg;
    r.setloc_m = drive.seek_min;
    r.setloc_s = drive.seek_sec;
    r.setloc_f = drive.seek_sect;
    r.read_m = u8(drive.read_min);
    r.read_s = u8(drive.read_sec);
    r.read_f = u8(drive.read_sect);
    r.read_cmd = drive.read_cmd;
    r.reading = drive.reading != 0;
    r.pending_cmd = drive.pending.cmd;
    r.pending_active = drive.pending.active != 0;
    r.queued_cmd = drive.queued.cmd;
    r.queued_valid = drive.queued.valid != 0;
    r.response_count = u8(std::clamp(drive.response_count, 0, 16));
    std::memcpy(r.response, drive.response_fifo, r.response_count);
}

// header packs eight bytes: the sector mode, four subheader bytes, then the delivered, XA-decoded
// and real-time audio marks. It must not be null, while data may be.
void record_sector_history(i32 lba, i32 length, u8 mode, u8 have_raw, const u8 *data, const u8 header[8]) {
    const u64 seq = s_sector_history_seq++;
    CdromSectorRecord &r = s_sector_history[seq % CDROM_SECTOR_HISTORY_CAP];
    r = CdromSectorRecord{};
    r.seq = seq;
    r.lba = lba;
    r.length = length;
    r.frame = i32(s_frame_count);
    r.mode_reg = mode;
    r.have_raw = have_raw;
    r.header_mode = header[0];
    std::memcpy(r.subheader, header + 1, 4);
    r.delivered = header[5];
    r.xa_decoded = header[6];
    r.rt_audio = header[7];
    // At most the first 128 bytes are kept, while length holds the full size. A 2048-byte sector
    // thus has length 2048 and captured 128.
    r.captured = u16(std::clamp(length, 0, 128));
    if (data) std::memcpy(r.data, data, r.captured);
}

// Opens the timing record of a stream sector and returns its sequence. The caller passes that to
// cd_timing_flag and cd_timing_arm_irq, which do nothing once the record has left the ring.
u64 cd_timing_begin_sector(i32 lba) {
    const u64 seq = s_timing_total++;
    CdTimingRecord &r = s_timing[seq % CDROM_TIMING_CAP];
    r = CdTimingRecord{};
    r.seq = seq;
    // A zero timing_next_due means that no due time was set. Using the current cycle keeps such a
    // sector from being counted as hugely late.
    r.scheduled = drive.timing_next_due ? drive.timing_next_due : now();
    r.start = now();
    r.frame = i32(s_frame_count);
    r.lba = lba;
    return seq;
}

void cd_timing_flag(u64 seq, u8 flags) {
    if (CdTimingRecord *r = timing_live(seq)) r->flags |= flags;
}

// Notes when the sector's interrupt was armed and makes this the record that the next exposure is
// credited to. A stale sequence leaves the previous choice in place.
void cd_timing_arm_irq(u64 seq) {
    CdTimingRecord *r = timing_live(seq);
    if (!r) return;
    r->flags |= CD_TIMING_ARMED;
    r->arm = now();
    s_expose_seq = seq;
}

void cd_timing_mark_exposed() {
    CdTimingRecord *r = timing_live(s_expose_seq);
    // The first exposure after arming counts. Later calls for the same record return here, so they
    // cannot stretch the measured delay.
    if (!r || (r->flags & CD_TIMING_EXPOSED)) return;
    r->flags |= CD_TIMING_EXPOSED;
    r->exposure = now();
}

// Adds a sector to the current burst, or opens a new burst after a gap of more than 30 frames. If
// the last sector came in frame 100, frame 130 still joins and frame 131 starts another.
void burst_note_sector() {
    const u32 f = s_frame_count;
    const u64 t = psx_host_mono_ms();
    // The sum is made in 64 bits so that it cannot wrap when the 32-bit frame number is near its
    // maximum.
    if (!s_burst_count || u64(s_bursts[(s_burst_count - 1) % CDROM_BURST_CAP].last_frame) + 30 < f) {
        CdromBurst &b = s_bursts[s_burst_count % CDROM_BURST_CAP];
        b = CdromBurst{};
        b.first_frame = f;
        b.first_tick = t;
        ++s_burst_count;
    }
    CdromBurst &b = s_bursts[(s_burst_count - 1) % CDROM_BURST_CAP];
    b.last_frame = f;
    b.last_tick = t;
    ++b.sectors;
    // Rewritten for each sector, so a finished burst shows the settings in force at its last
    // sector.
    b.rate = burst_rate();
    b.divisor = burst_divisor();
}

// Prints one line per command to stderr while the netplay bisect is active, so that the logs of
// two peers can be compared field by field. Command 0x13 adds the track count, and 0x14 the start
// of the track whose BCD number is in params[0].
void cd_bisect_cmd_log(const char *tag, u8 cmd, const u8 *params, int count) {
    if (!psx_netplay_cd_bisect_active()) return;
    const u8 c = cmd;
    std::fprintf(
        stderr,
        "velkaroth: rb cd-cmd %s sim=%u cyc=%llu csv=%u cmd=%02x n=%d params=%s stat=%02x rn=%d resp=%s "
        "irq_f=%02x mode=%02x reading=%d pend=%d/%d pend_cmd=%02x seek=%02d:%02d:%02d lba=%d "
        "rMSF=%02d:%02d:%02d tracks=%d td_lba=%d resim=%d\n",
        tag, psx_netplay_sim_tick(), static_cast<unsigned long long>(now()),
        interrupts_get_cycles_since_vblank(), c, std::clamp(count, 0, 16), hex_list(params, count).c_str(),
        drive.stat_reg, drive.response_count, hex_list(drive.response_fifo, drive.response_count).c_str(),
        drive.irq_flag, drive.mode_reg, drive.reading != 0, drive.pending.active != 0,
        delay_until(drive.pending.due), drive.pending.active ? drive.pending.cmd : 0, drive.seek_min,
        drive.seek_sec, drive.seek_sect, drive.setloc_lba, drive.read_min, drive.read_sec, drive.read_sect,
        c == 0x13 && iso_handle ? iso_cdda_track_count(iso_handle) : 0,
        c == 0x14 && count > 0 ? i32(iso_cdda_track_start_lba(iso_handle, from_bcd(params[0]))) : -1,
        psx_netplay_is_resimulating());
    // Flushed per line so the log reaches up to the last command even if the process ends
    // abruptly.
    std::fflush(stderr);
}

// The timing ring and the bursts are left alone. Clearing s_expose_seq keeps an interrupt after
// init from marking a sector timed before it.
void diagnostics_reset_at_init() {
    cdrom_debug_clear_trace();
    cdrom_debug_clear_command_history();
    s_expose_seq = kNoSeq;
}

void sector_history_clear() { cdrom_debug_clear_sector_history(); }

} // namespace cdrom_detail

using namespace cdrom_detail;

extern "C" {

// Tells whether the last per_pass records can stand as the template of a repeated pass. They must
// be register reads or writes, since a command, interrupt or sector among them means that the pass
// did more than poll.
int cdrom_trace_can_repeat(u32 per_pass) {
    if (per_pass == 0 || per_pass > CDROM_TRACE_REPEAT_MAX || per_pass > s_trace_seq) return 0;
    // Part of the template may itself lie in a run that is not written yet. With s_trace_seq 1000,
    // per_pass 4 and a last run ending at 998, sequences 996 and 997 are not in the ring, so the
    // runs are written first.
    if (s_run_count && s_runs[s_run_count - 1].end() > s_trace_seq - per_pass) materialize_runs();
    for (u64 seq = s_trace_seq - per_pass; seq < s_trace_seq; ++seq) {
        const CdromTraceRecord &r = s_trace[seq % CDROM_TRACE_CAP];
        // A delay at the i32 maximum may stand for a longer one, so counting it down pass by pass
        // would give wrong figures.
        if ((r.kind != 'R' && r.kind != 'W') || r.pending_delay >= 0x7FFFFFFF) return 0;
    }
    return 1;
}

// Records passes x per_pass trace entries at the cost of copying one pass. The check is repeated
// here because it also brings the template into the ring.
void cdrom_trace_repeat(u32 per_pass, u64 passes, u32 quantum) {
    if (!passes || !cdrom_trace_can_repeat(per_pass)) return;
    const u64 total = u64(per_pass) * passes;
    // runs the ring no longer holds any record of are dropped; with no room, the oldest is written
    const u64 end = s_trace_seq + total, floor = end > CDROM_TRACE_CAP ? end - CDROM_TRACE_CAP : 0;
    u32 kept = 0;
    // Keeps the survivors in order of age, which the eviction below and the test of the last run
    // in cdrom_trace_can_repeat depend on.
    for (u32 i = 0; i < s_run_count; ++i)
        if (s_runs[i].end() > floor) s_runs[kept++] = s_runs[i];
    s_run_count = kept;
    if (s_run_count == kRunsMax) {
        // Written while s_trace_seq still has its old value, so its floor covers just the records
        // that exist so far.
        write_run(s_runs[0]);
        std::memmove(s_runs, s_runs + 1, (kRunsMax - 1) * sizeof(RepeatRun));
        --s_run_count;
    }
    RepeatRun &run = s_runs[s_run_count++];
    run.first = s_trace_seq;
    run.records = total;
    run.per_pass = per_pass;
    run.quantum = quantum;
    // The template must be copied before s_trace_seq moves on, because its position is counted
    // back from that value.
    for (u32 j = 0; j < per_pass; ++j)
        run.pass[j] = s_trace[(s_trace_seq - per_pass + j) % CDROM_TRACE_CAP];
    // Reserves the sequences of the whole run. The next real record follows them as if each pass
    // had been traced.
    s_trace_seq = end;
}

// Returns the number of records traced since the last clear, which may exceed the capacity. With a
// null out it is a plain counter read and leaves pending runs unwritten. The pointer is to the
// live ring, which later accesses overwrite.
u64 cdrom_debug_get_trace(const CdromTraceRecord **out) {
    if (out) {
        materialize_runs(); // the reader takes the ring as it stands
        *out = s_trace;
    }
    return s_trace_seq;
}
u64 cdrom_debug_get_command_history(const CdromCommandRecord **out) {
    if (out) *out = s_command_history;
    return s_command_history_seq;
}
u64 cdrom_debug_get_sector_history(const CdromSectorRecord **out) {
    if (out) *out = s_sector_history;
    return s_sector_history_seq;
}
void cdrom_debug_clear_trace(void) {
    if (s_trace_seq) std::memset(s_trace, 0, sizeof s_trace); // nothing written since the last clear: still clear
    s_trace_seq = 0;
    // Pending runs carry sequences from before the clear, so keeping them would put old records
    // back at the next read.
    s_run_count = 0;
}
void cdrom_debug_clear_command_history(void) {
    if (s_command_history_seq) std::memset(s_command_history, 0, sizeof s_command_history); // nothing written since the last clear: still clear
    s_command_history_seq = 0;
}
void cdrom_debug_clear_sector_history(void) {
    if (s_sector_history_seq) std::memset(s_sector_history, 0, sizeof s_sector_history); // nothing written since the last clear: still clear
    s_sector_history_seq = 0;
}

void cdrom_debug_snapshot(CdromDebugState *st) {
    // Brings the drive up to the current cycle before its fields are read, which is why read_delay
    // needs no correction for owed cycles here. It happens even when st is null.
    psx_timeline_sync(PSX_TL_CDROM);
    if (!st) return;
    *st = CdromDebugState{};
    st->trace_seq = s_trace_seq;
    st->index_reg = drive.index_reg;
    st->stat_reg = drive.stat_reg;
    st->request_reg = drive.request_reg;
    st->irq_enable = drive.irq_enable;
    st->irq_flag = drive.irq_flag;
    st->mode_reg = drive.mode_reg;
    st->setloc_m = drive.seek_min;
    st->setloc_s = drive.seek_sec;
    st->setloc_f = drive.seek_sect;
    st->pending_cmd = drive.pending.cmd;
    st->queued_cmd = drive.queued.cmd;
    st->queued_valid = u8(drive.queued.valid);
    st->queued_param_count = u8(drive.queued.count);
    st->disc_present = u32(cdrom_has_disc());
    st->param_count = u32(drive.param_count);
    st->response_read = u32(drive.response_read);
    st->response_count = u32(drive.response_count);
    st->fifo_pos = drive.fifo.pos;
    st->fifo_unread = fifo_unread();
    st->fifo_size = drive.fifo.size;
    st->reading = u32(drive.reading);
    st->read_m = u32(drive.read_min);
    st->read_s = u32(drive.read_sec);
    st->read_f = u32(drive.read_sect);
    st->read_cmd = drive.read_cmd;
    st->filter_file = drive.filter_file;
    st->filter_channel = drive.filter_channel;
    st->cd_muted = drive.cd_muted;
    st->read_delay = drive.read_delay;
    st->irq_present_delay = delay_until(drive.irq_present_due);
    st->pending_active = drive.pending.active;
    st->pending_delay = drive.pending.active ? delay_until(drive.pending.due) : 0;
    st->pending_stage = drive.pending.stage;
    st->disc_speed_divisor = g_disc_speed_divisor;
    st->i_stat = i_stat;
    st->last_sector_lba = drive.last_sector_lba;
    st->last_sector_size = drive.last_sector_size;
    st->last_sector_frame = drive.last_sector_frame;
    st->last_sector_mode = drive.last_sector_mode;
    st->last_sector_have_raw = drive.last_sector_have_raw;
    st->int1_pended = counters.int1_pended;
    st->int1_lost = counters.int1_lost;
    st->ring_starved = counters.ring_starved;
    st->ring_dropped = counters.ring_dropped;
    st->accel_consumer_waits = counters.accel_consumer_waits;
    st->accel_consumer_wait_cycles = counters.accel_consumer_wait_cycles;
    st->pending_dataready = drive.pending_dataready;
}

// Copies part of the last sector and returns the number of bytes copied. info is filled first, so
// it is valid even when the result is 0.
u32 cdrom_debug_copy_last_sector(u32 offset, u32 length, u8 *dst, CdromLastSectorInfo *info) {
    if (info) {
        info->fifo_unread = fifo_unread();
        info->fifo_pos = drive.fifo.pos;
        info->fifo_size = drive.fifo.size;
        info->last_sector_lba = drive.last_sector_lba;
        info->last_sector_size = drive.last_sector_size;
        info->last_sector_frame = drive.last_sector_frame;
        info->last_sector_mode = drive.last_sector_mode;
        info->last_sector_have_raw = drive.last_sector_have_raw;
    }
    const i32 size = std::min(drive.last_sector_size, kSectorBytes);
    if (!dst || size <= 0 || offset >= u32(size)) return 0;
    // For a 2048-byte sector, offset 2040 and length 100 give 8 bytes. The test above keeps the
    // subtraction from wrapping.
    const u32 n = std::min(length, u32(size) - offset);
    std::memcpy(dst, drive.last_sector_buffer + offset, n);
    return n;
}

u64 cdrom_timing_total(void) { return s_timing_total; }

int cdrom_timing_record(u64 seq, CdTimingRecord *out) {
    const CdTimingRecord *r = out ? timing_live(seq) : nullptr;
    if (!r) return 0;
    *out = *r;
    return 1;
}

// Starts a new statistics window and zeroes the counters reported with it. Older records stay in
// the ring and can still be fetched by sequence.
void cdrom_timing_reset(void) {
    s_timing_reset_seq = s_timing_total;
    counters.timing_stream_starts = 0;
    s_timing_reset_cycle = now();
    counters.probe_read_start_count = counters.probe_read_start_cycles = 0;
    counters.probe_pause_count = counters.probe_pause_cycles = 0;
    counters.probe_seek_count = counters.probe_seek_cycles = 0;
    counters.probe_motor_count = counters.probe_motor_cycles = 0;
    counters.probe_stop_count = counters.probe_stop_cycles = 0;
}

// Sums up the window since the last reset as JSON members without the enclosing braces, which the
// caller must supply. As with snprintf, a result of size or more means that the text was cut
// short.
int cdrom_timing_stats_json(char *buf, int size) {
    if (!buf || size < 1) return 0;
    u64 data = 0, exact = 0, early = 0, late = 0, late_sum = 0, late_max = 0, bins[5] = {};
    u64 armed = 0, arm_sum = 0, arm_max = 0, exposed = 0, exp_sum = 0, exp_max = 0, exp_over = 0;
    u64 pended = 0, lost = 0, refills = 0, min_s = ~0ull, max_a = 0;
    // Begins at the reset or at the oldest record still in the ring, whichever is later.
    const u64 first = std::max(s_timing_reset_seq,
                               s_timing_total > CDROM_TIMING_CAP ? s_timing_total - CDROM_TIMING_CAP : 0);
    for (u64 seq = first; seq < s_timing_total; ++seq) {
        const CdTimingRecord *r = timing_live(seq);
        if (!r || !(r->flags & CD_TIMING_DATA)) continue;
        ++data;
        const u64 s = r->scheduled, a = r->start;
        if (a >= s) {
            const u64 l = a - s;
            late_sum += l;
            late_max = std::max(late_max, l);
            if (l == 0) {
                ++exact;
                ++bins[0];
            } else {
                ++late;
                // Bin 0 holds exact starts. A sector due at cycle 1000 that starts at 1065 is 65
                // late, just over the 64 limit, and falls in bin 2.
                ++bins[l <= 64 ? 1 : l <= 1024 ? 2 : l <= 5000 ? 3 : 4];
            }
        } else {
            ++early;
        }
        // An unarmed record has arm 0, and subtracting the start from that would wrap to a huge
        // delay, so the flag is tested first.
        if (r->flags & CD_TIMING_ARMED) {
            const u64 d = r->arm - a;
            ++armed;
            arm_sum += d;
            arm_max = std::max(arm_max, d);
        }
        if (r->flags & CD_TIMING_EXPOSED) {
            const u64 d = r->exposure - a;
            ++exposed;
            exp_sum += d;
            exp_max = std::max(exp_max, d);
            if (d > kSingleSpeedPeriod) ++exp_over;
        }
        pended += (r->flags & CD_TIMING_HELD) != 0;
        lost += (r->flags & CD_TIMING_LOST) != 0;
        refills += (r->flags & CD_TIMING_DMA_FILL) != 0;
        min_s = std::min(min_s, s);
        max_a = std::max(max_a, a);
    }
    const u64 records = s_timing_total - s_timing_reset_seq;
    // From the earliest due time to the latest start among data sectors. With no data min_s is
    // still its maximum, so the span is given as 0.
    const u64 span = data && max_a > min_s ? max_a - min_s : 0;
    const Counters &c = counters;
    // A plain sum of the five probe totals, so cycles that fall into two of them count twice.
    const u64 latency = c.probe_read_start_cycles + c.probe_pause_cycles + c.probe_seek_cycles +
                        c.probe_motor_cycles + c.probe_stop_cycles;
    auto q = [](u64 a, u64 b) { return b ? a / b : 0; };
    using ull = unsigned long long;
    return std::snprintf(
        buf, size_t(size),
        "\"stream_starts\":%llu,\"records\":%llu,\"dropped\":%llu,\"data_sectors\":%llu,\"schedule_exact\":%"
        "llu,"
        "\"schedule_early\":%llu,\"schedule_late\":%llu,\"late_cycles_avg\":%llu,\"late_cycles_max\":%llu,"
        "\"late_bins\":[%llu,%llu,%llu,%llu,%llu],\"irq_armed\":%llu,\"arm_delay_avg\":%llu,\"arm_delay_"
        "max\":%llu,"
        "\"intc_exposed\":%llu,\"exposure_delay_avg\":%llu,\"exposure_delay_max\":%llu,"
        "\"exposure_over_1x_sector\":%llu,\"pended\":%llu,\"lost\":%llu,\"dma_refills\":%llu,"
        "\"data_span_cycles\":%llu,\"window_cycles\":%llu,\"read_start_count\":%llu,\"read_start_cycles\":%"
        "llu,"
        "\"pause_count\":%llu,\"pause_cycles\":%llu,\"seek_count\":%llu,\"seek_cycles\":%llu,"
        "\"motor_count\":%llu,\"motor_cycles\":%llu,\"stop_count\":%llu,\"stop_cycles\":%llu,"
        "\"latency_upper_cycles\":%llu",
        ull(c.timing_stream_starts), ull(records),
        ull(records >= CDROM_TIMING_CAP ? records - CDROM_TIMING_CAP : 0), ull(data), ull(exact), ull(early),
        ull(late), ull(q(late_sum, late)), ull(late_max), ull(bins[0]), ull(bins[1]), ull(bins[2]),
        ull(bins[3]), ull(bins[4]), ull(armed), ull(q(arm_sum, armed)), ull(arm_max), ull(exposed),
        ull(q(exp_sum, exposed)), ull(exp_max), ull(exp_over), ull(pended), ull(lost), ull(refills),
        ull(span), ull(now() - s_timing_reset_cycle), ull(c.probe_read_start_count),
        ull(c.probe_read_start_cycles), ull(c.probe_pause_count), ull(c.probe_pause_cycles),
        ull(c.probe_seek_count), ull(c.probe_seek_cycles), ull(c.probe_motor_count),
        ull(c.probe_motor_cycles), ull(c.probe_stop_count), ull(c.probe_stop_cycles), ull(latency));
}

// Gives the newest burst first: out[0] is the current or last one. The count is limited by max, by
// the ring and by the bursts seen so far.
u32 cdrom_get_bursts(CdromBurst *out, i32 max) {
    if (!out || max <= 0) return 0;
    const u32 n = std::min({u32(max), CDROM_BURST_CAP, s_burst_count});
    for (u32 i = 0; i < n; ++i)
        out[i] = s_bursts[(s_burst_count - 1 - i) % CDROM_BURST_CAP];
    return n;
}

u32 cdrom_get_burst_total(void) { return s_burst_count; }

// An active XA stream is playback and does not count as loading, even while the drive reads.
// Otherwise loading lasts through the same 30-frame gap that burst_note_sector allows, so short
// pauses between reads do not end it.
int cdrom_load_in_progress(void) {
    if (drive.xa_stream_active) return 0;
    if (drive.reading) return 1;
    if (!s_burst_count) return 0;
    return u64(s_bursts[(s_burst_count - 1) % CDROM_BURST_CAP].last_frame) + 30 >= u32(s_frame_count);
}

} // extern "C"
