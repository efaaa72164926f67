// The drive's guest-visible face: the four registers and their banks, the parameter, response and
// data FIFOs, the command set with first and second responses, the one-slot command queue, the
// rule by which an interrupt reaches the interrupt controller, and DMA channel 3. A command runs to
// completion inside the write (or acknowledge, or advance) that issues it.
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "cdrom_internal.h"
#include "core/cycles.h"
#include "core/dma.h"
#include "core/interrupts.h"
#include "core/mmio_quiet.h"
#include "debug.h"
#include "spu.h"

namespace cdrom_detail {

Drive drive;
IsoDisc *iso_handle;
// Both matrices start at unity: left to left and right to right at 0x80, the cross terms at 0.
u8 cd_pending_vol[4] = {0x80, 0, 0, 0x80};
u8 cd_decode_vol[4] = {0x80, 0, 0, 0x80};
Counters counters;

namespace {

u8 s_region_id[4]; // GetID bytes 4..7

// Delays in CPU cycles between a command's first and second response. Some callers pass them
// through speed_rule first.
constexpr u32 kGetIdDelay = 33868;
constexpr u32 kMotorDelay = 30000;
constexpr u32 kInitDelay = 131072;
constexpr u32 kReadTocDelay = 30000000;
constexpr u32 kSeekFarDelay = 1806336;
constexpr u32 kSeekNearDelay = 2048;

// Checking the low digit is enough, because each limit used also bounds the high one: 0x5A fails
// on its digit, 0x75 on the limit 0x74.
bool bcd_ok(u8 v, u8 max) { return (v & 15) <= 9 && v <= max; }

// Counts a moment when the guest has requested data and the FIFO has none unread although the ring
// indices show a sector waiting.
void count_starvation() {
    if ((drive.request_reg & 0x80) && !fifo_unread() && drive.ring_read != drive.ring_write)
        ++counters.ring_starved;
}

// Adds bits to one reply without storing them, so an error bit does not stick in stat_reg.
u8 stat_or(u8 bits) { return u8(drive.stat_reg | bits); }

// Pause's second-response delay, taken before anything stops.
u32 pause_delay() {
    i64 p;
    if (drive.reading)
        p = read_position_lba();
    else if (drive.stat_reg & (kStatPlaying | kStatReading))
        p = drive.last_sector_lba;
    else
        return 5000;
    if (p < 0) p = 0;
    // Grows by 42,596 cycles per minute of disc position: LBA 4500 gives 1,167,180, doubled to
    // 2,334,360 at single speed. The product needs 64 bits, as LBA 200,000 already exceeds 32.
    u64 d = u64(p) * 42596 / 4500 + 1124584;
    if (!(drive.mode_reg & kModeDoubleSpeed)) d *= 2;
    return d > 0xFFFFFFFFull ? 0xFFFFFFFFu : u32(d);
}

void count_probe(u64 &count, u64 &cycles, u32 delay) {
    ++count;
    cycles += delay;
}

void cmd_getstat() {
    drive.stat_reg |= cdrom_has_disc() ? kStatMotor : kStatShellOpen;
    respond1(drive.stat_reg);
    set_irq(3);
    // The reply above has copied the status, so after the lid closes the guest sees the shell bit
    // once more before it is cleared.
    if (!drive.lid_open && drive.lid_shell_latch) {
        drive.lid_shell_latch = 0;
        drive.stat_reg &= u8(~kStatShellOpen);
    }
}

void cmd_setloc(const u8 *p, int n) {
    // Too few parameters are acknowledged like a good command, but the target stays as it was.
    if (n < 3) {
        respond1(drive.stat_reg);
        set_irq(3);
        return;
    }
    if (!bcd_ok(p[0], 0x99) || !bcd_ok(p[1], 0x59) || !bcd_ok(p[2], 0x74)) {
        respond2(stat_or(kStatError), 0x10);
        set_irq(5);
        return;
    }
    // Kept from before the overwrite, because the distance is measured from the old target when no
    // sector has been delivered yet.
    const i32 previous = drive.setloc_lba;
    drive.seek_min = u8(from_bcd(p[0]));
    drive.seek_sec = u8(from_bcd(p[1]));
    drive.seek_sect = u8(from_bcd(p[2]));
    drive.setloc_lba = msf_to_lba(drive.seek_min, drive.seek_sec, drive.seek_sect);
    drive.setloc_pending = 1;
    const i64 here = drive.last_sector_lba >= 0 ? drive.last_sector_lba : previous;
    const i64 dist = here > drive.setloc_lba ? here - drive.setloc_lba : drive.setloc_lba - here;
    // 16 sectors still count as near, 17 as far. The seek commands choose their delay by this
    // flag.
    drive.setloc_seek_far = dist > 16;
    warm_route_on_setloc(drive.setloc_lba);
    respond1(drive.stat_reg);
    set_irq(3);
}

// The track Play starts at; 0 when there is none. *lba gets its start.
int play_track(const u8 *p, int n, i32 *lba, bool *named) {
    *named = n > 0 && p[0] != 0;
    // A track parameter of 0 counts as unnamed, and the start then comes from Setloc.
    if (*named) {
        const int t = from_bcd(p[0]);
        *lba = i32(iso_cdda_track_start_lba(iso_handle, t));
        return t;
    }
    i32 start = drive.setloc_lba;
    // A target before 00:02:00 has a negative LBA: 00:01:00 gives -75, which becomes 0.
    if (start < 0) start = std::max(0, msf_to_lba(drive.seek_min, drive.seek_sec, drive.seek_sect));
    *lba = start;
    const int count = iso_cdda_track_count(iso_handle);
    if (count < 1 || u32(start) < iso_cdda_track_pregap_lba(iso_handle, 1)) return 0;
    int t = 0;
    // A pregap belongs to the track it precedes, so a start inside the pregap of track 3 selects
    // track 3.
    for (int k = 1; k <= count && iso_cdda_track_pregap_lba(iso_handle, k) <= u32(start); ++k)
        t = k;
    return t;
}

void cmd_play(const u8 *p, int n) {
    if (!cdrom_has_disc()) {
        respond1(stat_or(kStatError));
        set_irq(5);
        return;
    }
    i32 lba = 0;
    bool named = false;
    const int t = play_track(p, n, &lba, &named);
    const bool playable =
        t >= 1 && t <= iso_cdda_track_count(iso_handle) && iso_cdda_track_is_audio(iso_handle, t);
    // An unplayable track is an error only when the guest named it. An unnamed start on a data
    // track still stops the read stream and reports playing, but starts no CD-DA.
    if (!playable && named) {
        respond2(stat_or(kStatError), 0x10);
        set_irq(5);
        return;
    }
    stop_read_stream();
    if (playable) {
        spu_cd_audio_reset();
        start_cdda(t, lba);
    }
    // Clears reading and seeking and keeps the error, shell and unnamed low bits; 0x82 sets
    // playing and motor.
    drive.stat_reg = u8((drive.stat_reg & 0x1D) | 0x82);
    respond1(drive.stat_reg);
    set_irq(3);
}

void cmd_read(u8 c) {
    if (!cdrom_has_disc()) {
        respond1(stat_or(kStatError));
        set_irq(5);
        return;
    }
    // A Read repeated during a stream lets it continue, also when the pending Setloc names the
    // very sector that comes next. A restart there would add a needless delay.
    const bool same = drive.setloc_pending && drive.setloc_lba == read_position_lba();
    if (drive.reading && (!drive.setloc_pending || same)) {
        drive.setloc_pending = 0;
    } else {
        start_read_stream(c);
    }
    respond1(drive.stat_reg);
    set_irq(3);
}

void cmd_gettd(const u8 *p, int n) {
    if (!cdrom_has_disc()) {
        respond2(stat_or(kStatError), 0x80);
        set_irq(5);
        return;
    }
    const u8 t = n > 0 ? p[0] : 0;
    u32 lba;
    // Track 0 and 0xAA ask for the end of the disc.
    if (t == 0 || t == 0xAA) {
        lba = iso_cdda_sector_count(iso_handle);
    } else {
        const int track = from_bcd(t);
        if (track > iso_cdda_track_count(iso_handle)) { // no such track: as Play answers one
            respond2(stat_or(kStatError), 0x10);
            set_irq(5);
            return;
        }
        lba = iso_cdda_track_start_lba(iso_handle, track);
    }
    // Absolute time runs 150 frames ahead of the LBA, so LBA 0 is reported as 00:02. The reply has
    // no frame byte; the remainder is dropped.
    const u32 a = lba + 150;
    const u8 r[3] = {drive.stat_reg, to_bcd(a / 4500), to_bcd((a / 75) % 60)};
    respond(r, 3);
    set_irq(3);
}

// Three BCD bytes of a frame count.
void put_msf(u8 *out, i64 frames) {
    // A relative position inside a pregap is negative and is shown as 00:00:00.
    if (frames < 0) frames = 0;
    out[0] = to_bcd(u32(frames / 4500));
    out[1] = to_bcd(u32((frames / 75) % 60));
    out[2] = to_bcd(u32(frames % 75));
}

void cmd_getlocl() {
    // Before the first delivered sector the read position stands in, and a mode of 0 is reported
    // as 2.
    const i64 p = drive.last_sector_lba >= 0 ? drive.last_sector_lba : read_position_lba();
    u8 r[8];
    put_msf(r, p + 150);
    r[3] = drive.last_sector_raw_mode ? drive.last_sector_raw_mode : 2;
    r[4] = drive.last_xa_file;
    r[5] = drive.last_xa_channel;
    r[6] = drive.last_xa_submode;
    r[7] = drive.last_xa_coding;
    respond(r, 8);
    set_irq(3);
}

void cmd_getlocp() {
    u8 r[8];
    i64 p, rel;
    if (drive.cdda_playing) {
        r[0] = to_bcd(u32(drive.cdda_track));
        p = drive.cdda_lba;
        rel = p - i64(iso_cdda_track_start_lba(iso_handle, drive.cdda_track));
    } else {
        // Outside CD-DA the position is given as track 1 counted from LBA 0: LBA 4650 reads
        // 01:02:00 relative and 01:04:00 absolute.
        r[0] = 1;
        p = read_position_lba();
        rel = p;
    }
    r[1] = 1;
    put_msf(r + 2, rel);
    put_msf(r + 5, p + 150);
    respond(r, 8);
    set_irq(3);
}

void cmd_seek(u8 c) {
    if (!cdrom_has_disc()) {
        respond1(stat_or(0x05));
        set_irq(5);
        return;
    }
    stop_all();
    // The read position moves to the target at once; the delay below only postpones the second
    // response.
    drive.read_min = drive.seek_min;
    drive.read_sec = drive.seek_sec;
    drive.read_sect = drive.seek_sect;
    drive.stat_reg = u8((drive.stat_reg & 0x3F) | kStatSeeking);
    respond1(drive.stat_reg);
    set_irq(3);
    const u32 delay = speed_rule(drive.setloc_seek_far ? kSeekFarDelay : kSeekNearDelay);
    schedule_second(c, delay);
    count_probe(counters.probe_seek_count, counters.probe_seek_cycles, delay);
}

// Each path leaves a response and an interrupt type, 3 for accepted and 5 for refused. Commands
// with a second part also schedule it, and second_response finishes them under the same command
// byte.
void run_command(u8 c, const u8 *p, int n) {
    switch (c) {
    case 0x01:
        cmd_getstat();
        return;
    case 0x02:
        cmd_setloc(p, n);
        return;
    case 0x03:
        cmd_play(p, n);
        return;
    case 0x06:
    case 0x1B:
        cmd_read(c);
        return;
    case 0x07:
        // Starting a motor that already runs is refused with error code 0x20.
        if (drive.stat_reg & kStatMotor) {
            respond2(stat_or(kStatError), 0x20);
            set_irq(5);
            return;
        }
        respond1(drive.stat_reg);
        set_irq(3);
        {
            const u32 delay = drive.xa_stream_active ? kMotorDelay : speed_rule(kMotorDelay);
            schedule_second(c, delay);
            count_probe(counters.probe_motor_count, counters.probe_motor_cycles, delay);
        }
        return;
    case 0x08: {
        stop_all();
        // Clears reading, seeking and playing. The motor bit stays in this reply and goes with the
        // second response.
        drive.stat_reg &= 0x1F;
        respond1(drive.stat_reg);
        set_irq(3);
        const u32 delay = speed_rule(kMotorDelay);
        schedule_second(c, delay);
        count_probe(counters.probe_stop_count, counters.probe_stop_cycles, delay);
        return;
    }
    case 0x09: {
        // Computed before stop_all, because the delay depends on the running stream's position; an
        // idle drive would get the short 5000 cycles.
        const u32 delay = pause_delay();
        stop_all();
        drive.stat_reg &= 0x5F;
        respond1(drive.stat_reg);
        set_irq(3);
        schedule_second(c, delay);
        count_probe(counters.probe_pause_count, counters.probe_pause_cycles, delay);
        return;
    }
    case 0x0A:
        stop_all();
        drive.stat_reg = cdrom_has_disc() ? kStatMotor : kStatShellOpen;
        respond1(drive.stat_reg);
        set_irq(3);
        schedule_second(c, kInitDelay);
        return;
    case 0x0B:
    case 0x0C:
        drive.cd_muted = c == 0x0B;
        respond1(drive.stat_reg);
        set_irq(3);
        return;
    case 0x0D:
        // With fewer than two parameters the filter stays as it was, though the command is still
        // acknowledged. A new filter also drops the decoder's stream and histories.
        if (n >= 2) {
            drive.filter_file = p[0];
            drive.filter_channel = p[1];
            xa_reset();
        }
        respond1(drive.stat_reg);
        set_irq(3);
        return;
    case 0x0E:
        if (n >= 1) {
            drive.mode_reg = p[0];
            // Turning XA off ends the current stream and resets the SPU's CD input; other mode
            // changes leave both alone.
            if (!(drive.mode_reg & kModeXa)) {
                xa_reset();
                spu_cd_audio_reset();
            }
        }
        respond1(drive.stat_reg);
        set_irq(3);
        return;
    case 0x0F: {
        const u8 r[5] = {drive.stat_reg, drive.mode_reg, 0, drive.filter_file, drive.filter_channel};
        respond(r, 5);
        set_irq(3);
        return;
    }
    case 0x10:
        cmd_getlocl();
        return;
    case 0x11:
        cmd_getlocp();
        return;
    case 0x13: {
        // At least one track is reported, even with no disc mounted.
        const int t = iso_handle ? std::max(1, iso_cdda_track_count(iso_handle)) : 1;
        const u8 r[3] = {drive.stat_reg, 1, to_bcd(u32(t))};
        respond(r, 3);
        set_irq(3);
        return;
    }
    case 0x14:
        cmd_gettd(p, n);
        return;
    case 0x15:
    case 0x16:
        cmd_seek(c);
        return;
    case 0x19:
        if (n >= 1 && p[0] == 0x20) {
            const u8 r[4] = {0x94, 0x09, 0x19, 0xC0};
            respond(r, 4);
        } else {
            respond1(drive.stat_reg);
        }
        set_irq(3);
        return;
    case 0x1A:
        // This is just the acknowledgement; the identification, or the no-disc error, comes with
        // the second response.
        respond1(drive.stat_reg);
        set_irq(3);
        schedule_second(c, kGetIdDelay);
        return;
    case 0x1E:
        respond1(drive.stat_reg);
        set_irq(3);
        schedule_second(c, kReadTocDelay);
        return;
    default:
        respond1(stat_or(kStatError));
        set_irq(5);
        return;
    }
}

// Cases that break share the closing reply of the updated status with interrupt 2. Those that
// return have made their own reply or make none.
void second_response(u8 c) {
    switch (c) {
    case 0x07:
        drive.stat_reg |= kStatMotor;
        break;
    case 0x08:
        // Clears the motor bit as well as the activity bits.
        drive.stat_reg &= 0x1D;
        break;
    case 0x09:
        drive.stat_reg &= 0xDF;
        break;
    case 0x15:
    case 0x16:
        // Seeking gives way to reading, and the Setloc that named the target counts as used.
        drive.stat_reg = u8((drive.stat_reg & 0x9F) | kStatReading);
        drive.setloc_seek_far = 0;
        drive.setloc_pending = 0;
        break;
    case 0x0A:
    case 0x1E:
        break;
    case 0x1A:
        if (!cdrom_has_disc()) {
            respond2(stat_or(0x08), 0x80);
            set_irq(5);
        } else {
            const u8 r[8] = {drive.stat_reg, 0, 0x20, 0, s_region_id[0], s_region_id[1], s_region_id[2],
                             s_region_id[3]};
            respond(r, 8);
            set_irq(2);
        }
        return;
    case 0x06:
    case 0x1B:
        deliver_read_sector_with_raw(nullptr);
        return;
    default:
        return; // completes silently
    }
    respond1(drive.stat_reg);
    set_irq(2);
}

bool dma_trace_enabled() {
    // The environment is read once, on the first call. An unset or empty variable, or one starting
    // with 0, leaves the trace off.
    static const int on = [] {
        const char *v = std::getenv("PSX_CD_DMA_TRACE");
        return v && *v && *v != '0';
    }();
    return on != 0;
}

} // namespace

u64 now() { return psx_cycle_count; }

i32 delay_until(u64 due) {
    const u64 t = now();
    if (!due || due <= t) return 0;
    const u64 d = due - t;
    return d > 0x7FFFFFFFull ? 0x7FFFFFFF : i32(d);
}

// Replaces the previous response, including bytes the guest has not read yet, and cuts anything
// beyond 16 bytes.
void respond(const u8 *bytes, int n) {
    if (n > 16) n = 16;
    std::memcpy(drive.response_fifo, bytes, size_t(n));
    drive.response_read = 0;
    drive.response_count = n;
}

void set_disc_region_id(const u8 id[4]) { std::memcpy(s_region_id, id, 4); }

void set_irq(u8 type) {
    // a generation, compared for equality only: it wraps (a snapshot may hold any value)
    drive.irq_generation = static_cast<i32>(static_cast<u32>(drive.irq_generation) + 1u);
    drive.irq_flag = type;
    drive.intc_request_latched = 0;
    // The guest can see the flag at once, but the controller gets it 5000 cycles later at the
    // earliest. A present_cdrom_irq call right after this one therefore returns without raising,
    // and a later call has to do it.
    drive.irq_present_due = now() + kIrqPresentDelay;
    trace_cdrom('I', 0, type, 0);
    event_ring_record_aux(10, 19, type);
}

void present_cdrom_irq() {
    if (drive.irq_present_due && now() < drive.irq_present_due) return;
    // The enable mask is tested bit by bit against the type number: an enable of 4 passes types 4
    // and 5 but not 3. The latch limits each interrupt to one raise.
    if (!(drive.irq_flag & drive.irq_enable & 7) || drive.intc_request_latched) return;
    psx_irq_raise(PSX_IRQ_CDROM, drive.irq_flag);
    drive.intc_request_latched = 1;
    drive.intc_latched_generation = drive.irq_generation;
    event_ring_record(3, 2);
    trace_cdrom('F', 0, drive.irq_flag, 0);
    if (drive.irq_flag == 1) cd_timing_mark_exposed();
}

// Overwrites a second response still waiting; there is room for one.
void schedule_second(u8 cmd, u32 delay) { drive.pending = PendingResponse{cmd, 1, 1, now() + delay}; }

void process_pending() {
    // A due response waits until the guest has acknowledged the current interrupt, whose flag it
    // would otherwise overwrite.
    if (!drive.pending.active || now() < drive.pending.due || drive.irq_flag) return;
    // Cleared before second_response runs, so that anything scheduled from there is not wiped
    // afterwards.
    drive.pending.active = 0;
    drive.pending.due = 0;
    drive.response_read = drive.response_count = 0;
    const u8 c = drive.pending.cmd;
    second_response(c);
    present_cdrom_irq();
    cd_bisect_cmd_log("DONE", c, nullptr, 0);
}

void exec_command(u8 c) {
    trace_cdrom('C', 0, c, 0);
    event_ring_record_aux(9, 17, c);
    // A new command cancels the second response of the one before it, so a Pause followed at once
    // by another command never reports completion.
    if (drive.pending.active) {
        trace_cdrom('X', 0, drive.pending.cmd, 0);
        drive.pending.active = 0;
        drive.pending.due = 0;
    }
    const int n = std::clamp(drive.param_count, 0, 16);
    u8 params[16];
    std::memcpy(params, drive.param_fifo, sizeof params);
    drive.response_read = drive.response_count = 0;
    run_command(c, params, n);
    drive.param_count = 0;
    if (!(drive.irq_flag & drive.irq_enable & 7)) trace_cdrom('f', 0, drive.irq_flag, 0);
    present_cdrom_irq();
    record_command_history('C', c, params, n);
    cd_bisect_cmd_log("ISSUE", c, params, n);
}

void run_queued_command() {
    QueuedCommand &q = drive.queued;
    q.count = std::clamp(q.count, 0, 16);
    std::memcpy(drive.param_fifo, q.params, sizeof q.params);
    drive.param_count = q.count;
    const u8 c = q.cmd;
    // The slot is emptied before the command runs. q refers to the slot itself, so the command
    // byte has to be copied out first.
    q = QueuedCommand{};
    exec_command(c);
}

void load_data_fifo(bool force) {
    // Unread bytes are never overwritten; the guest must read them or clear the request bit first.
    if (!(drive.request_reg & 0x80) || fifo_unread()) return;
    Slot &s = drive.ring[drive.ring_read];
    // force lets a slot be loaded again after it was consumed. Setting the request bit uses it, so
    // the guest can reread a sector; DMA polling does not, so it cannot repeat one.
    if (s.size <= 0 || (!force && s.consumed >= s.size)) return;
    std::memcpy(drive.fifo.data, s.data, sizeof s.data);
    drive.fifo.size = s.size;
    drive.fifo.pos = 0;
    s.consumed = s.size;
}

} // namespace cdrom_detail

using namespace cdrom_detail;

namespace {

void write_command(u8 c) {
    // While an interrupt is unacknowledged the command waits in a single slot, and a second one
    // replaces it. Its parameters move along, which frees the FIFO for the next command.
    if (!drive.irq_flag) {
        exec_command(c);
        return;
    }
    QueuedCommand &q = drive.queued;
    q.cmd = c;
    q.count = std::clamp(drive.param_count, 0, 16);
    std::memcpy(q.params, drive.param_fifo, sizeof q.params);
    q.valid = 1;
    drive.param_count = 0;
    trace_cdrom('Q', 0, c, 0);
    record_command_history('Q', c, q.params, q.count);
    cd_bisect_cmd_log("QUEUE", c, q.params, q.count);
}

void acknowledge(u8 v) {
    const u8 old = drive.irq_flag;
    // A written 1 clears its flag bit: acknowledging type 3 with 1 leaves 2 pending, while 7
    // clears the whole type.
    drive.irq_flag = u8(drive.irq_flag & (~v | 0xE0));
    // Runs just on the step from pending to fully acknowledged, so a repeated acknowledge does not
    // reopen the latch.
    if ((old & 0x1F) && !(drive.irq_flag & 0x1F)) {
        drive.intc_request_latched = 0;
        present_lid_open_irq_if_ready();
    }
    if (v & 0x40) drive.param_count = 0;
    // A sector held back behind the old interrupt gets its deadline here, 500 cycles on, unless it
    // already has one.
    if (drive.pending_dataready && !drive.pending_present_due)
        drive.pending_present_due = now() + kHeldDataReadyDelay;
    // The due second response goes first, because running the queued command would cancel it. If
    // it sets a new interrupt, the queued command waits for the next acknowledge.
    process_pending();
    if (drive.queued.valid && !drive.irq_flag) run_queued_command();
}

} // namespace

extern "C" {

u8 cdrom_read(u32 addr) {
    // Dropping the top three address bits accepts the mirrored segments; an address outside the
    // four registers reads 0.
    if ((addr & 0x1FFFFFFCu) != 0x1F801800u) return 0;
    u8 v = 0;
    switch (addr & 3) {
    case 0:
        count_starvation();
        // Bits 0-1 hold the index, 3 parameters empty, 4 parameters not full, 5 response waiting,
        // 6 data waiting, 7 a command queued. An idle drive at index 1 reads 0x19.
        v = u8(drive.index_reg | (drive.param_count == 0 ? 0x08 : 0) | (drive.param_count < 16 ? 0x10 : 0) |
               (drive.response_read < drive.response_count ? 0x20 : 0) |
               ((drive.request_reg & 0x80) && fifo_unread() ? 0x40 : 0) | (drive.queued.valid ? 0x80 : 0));
        break;
    case 1:
        if (drive.response_read < drive.response_count) v = drive.response_fifo[drive.response_read++];
        break;
    case 2:
        if ((drive.request_reg & 0x80) && fifo_unread())
            v = drive.fifo.data[drive.fifo.pos++];
        else
            count_starvation();
        break;
    default:
        // the flag changes only at a drive event or an acknowledge, the enable only when written
        v = (drive.index_reg & 1) ? u8(drive.irq_flag | 0xE0) : drive.irq_enable;
        ++g_mmio_quiet.accesses;
        ++g_mmio_quiet.cdrom;
        break;
    }
    trace_cdrom('R', i32(addr), v, 1);
    return v;
}

void cdrom_write(u32 addr, u32 value) {
    if ((addr & 0x1FFFFFFCu) != 0x1F801800u) return;
    const u8 v = u8(value);
    trace_cdrom('W', i32(addr), v, 1);
    if (addr & 3) psx_timeline_touch(PSX_TL_CDROM); // the index register alone moves no timing
    const int index = drive.index_reg;
    switch (addr & 3) {
    case 0:
        if (drive.index_reg == (v & 3)) { // the index already selected: nothing moves
            ++g_mmio_quiet.accesses;
            ++g_mmio_quiet.stores;
            ++g_mmio_quiet.cdrom;
        }
        drive.index_reg = v & 3;
        return;
    case 1:
        // The same address means different things by index: a command at 0 and the right-to-right
        // volume at 3. Writes at 1 and 2 are ignored.
        if (index == 0) write_command(v);
        if (index == 3) cd_pending_vol[3] = v;
        return;
    case 2:
        if (index == 0) {
            // A seventeenth parameter is dropped.
            if (drive.param_count < 16) drive.param_fifo[drive.param_count++] = v;
        } else if (index == 1) {
            drive.irq_enable = v & 0x1F;
        } else {
            cd_pending_vol[index == 2 ? 0 : 2] = v;
        }
        return;
    default:
        if (index == 0) {
            drive.request_reg = v;
            if (v & 0x80) {
                // Clearing the request bit discards what is left of the sector, and setting it
                // again reloads the current slot from its first byte.
                load_data_fifo(true);
            } else {
                drive.fifo.size = drive.fifo.pos = 0;
            }
        } else if (index == 1) {
            acknowledge(v);
        } else if (index == 2) {
            cd_pending_vol[1] = v;
        } else if (v & 0x20) {
            // The four staged volumes take effect together, so the mixer does not use a
            // half-written matrix.
            std::memcpy(cd_decode_vol, cd_pending_vol, 4);
        }
        return;
    }
}

u32 cdrom_dma_read(void) {
    DataFifo &f = drive.fifo;
    // With fewer than four bytes left, the read returns 0 and consumes nothing.
    if (!(drive.request_reg & 0x80) || f.pos + 4 > f.size) return 0;
    const u8 *b = f.data + f.pos;
    const u32 w = u32(b[0]) | u32(b[1]) << 8 | u32(b[2]) << 16 | u32(b[3]) << 24;
    f.pos += 4;
    if (dma_trace_enabled()) trace_cdrom('D', 0, i32(w), 4);
    return w;
}

int cdrom_dma_ready(void) {
    if (!(drive.request_reg & 0x80)) return 0;
    // This query can change state: during an active transfer it refills an empty FIFO from the
    // current slot, if that has not been consumed.
    if (dma_cdrom_transfer_active()) load_data_fifo(false);
    if (drive.fifo.size - drive.fifo.pos >= 4) return 1;
    // One to three leftover bytes cannot make a word, but they do not count as starvation.
    if (!fifo_unread()) count_starvation();
    return 0;
}

// Only a DMA read, the request register or an empty FIFO's load changes it.
u32 cdrom_dma_words_ready(void) { return cdrom_dma_ready() ? u32(drive.fifo.size - drive.fifo.pos) / 4 : 0; }

u32 cdrom_dma_sector_word_count(void) {
    // An empty FIFO falls back on the size the mode implies: 585 words for whole sectors,
    // otherwise 512. A loaded 2060-byte sector gives 515.
    const i32 size = drive.fifo.size > 0                   ? drive.fifo.size
                     : (drive.mode_reg & kModeWholeSector) ? 2340
                                                           : 2048;
    return u32(size + 3) / 4;
}

// An open lid counts as no disc even while an image stays mounted, so the commands that need a
// disc fail until it closes.
int cdrom_has_disc(void) { return iso_handle && !drive.lid_open; }
i32 cdrom_get_setloc_lba(void) { return drive.setloc_lba; }
i32 cdrom_get_delivered_lba(void) { return drive.last_sector_lba; }
int cdrom_data_read_active(void) { return drive.reading && !drive.xa_stream_active; }
int cdrom_xa_stream_active(void) { return drive.xa_stream_active != 0; }
// True as soon as the mode allows for a stream, before the first XA sector has been accepted.
int cdrom_fmv_stream_pending(void) {
    return drive.xa_stream_active ||
           (drive.reading && (drive.mode_reg & (kModeFilter | kModeWholeSector | kModeXa)));
}
u64 cdrom_get_dataready_fires(void) { return counters.dataready_fires; }
u64 cdrom_unreadable_sector_count(void) { return counters.unreadable_sectors; }

} // extern "C"
