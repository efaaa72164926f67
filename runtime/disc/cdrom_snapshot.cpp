// The drive's save-state section (23,744 bytes, little-endian, packed; also read in its two shorter
// forms) and the post-load boost. One field emitter serves sizing, writing and reading, so the
// three cannot disagree on the layout. Deadlines travel as delays from the current cycle and the
// host frame as 0, so the bytes depend on guest state alone. A section is restored all or nothing:
// it is read into a copy of the drive, every field is range-checked, and only then committed.
#include <algorithm>
#include <cassert>
#include <cstdio>
#include <cstdlib>

#include "cdrom_internal.h"

namespace cdrom_detail {

namespace {

// What the section holds besides the drive record: derived delays, flags, tags and the settings.
struct SnapAux {
    // Cycles left until the interrupt is presented; 0 means none is waiting.
    i32 present_delay;
    i32 fifo_unread_flag;
    // Written as zeros and not checked on reading; the field holds its place in the layout.
    u8 reserved[16];
    i32 frame;
    i32 divisor, game_divisor, instant;
    i32 pending_delay;
    u8 tag2[4], tag3[4];
    // 0 for nothing pending, 1 for due now, otherwise the cycles left plus one. The offset keeps
    // "due now" apart from "none".
    i32 present_code;
};

// Each tag opens its extension, so a section of the right length but with other contents is
// refused.
constexpr u8 kTag2[4] = {'C', 'D', 'F', '2'};
constexpr u8 kTag3[4] = {'C', 'D', 'F', '3'};

// The Part's writer: a cursor and its end, and the bytes counted. With no cursor it only counts;
// with one, a field is stored only when it fits wholly, and emission stops at the first that does
// not.
struct SnapWriter {
    u8 *cursor;
    const u8 *end;
    u32 count;
    // Once set, later fields are dropped even if they would fit, so no field can land at the wrong
    // offset.
    bool stopped;
    void raw(const void *p, u32 n) {
        if (stopped) return;
        if (cursor) {
            if (u64(end - cursor) < n) {
                stopped = true;
                return;
            }
            std::memcpy(cursor, p, n);
            cursor += n;
        }
        count += n;
    }
    void u8_(u8 &v) { raw(&v, 1); }
    void i32_(i32 &v) { le(u32(v), 4); }
    void u64_(u64 &v) { le(v, 8); }
    void bytes(u8 *p, u32 n) { raw(p, n); }
    // Bytes are taken out by shifting, so the layout does not depend on the host's byte order. An
    // i32 of -1 goes out as four 0xFF bytes.
    void le(u64 v, int n) {
        u8 b[8];
        for (int i = 0; i < n; ++i)
            b[i] = u8(v >> (8 * i));
        raw(b, u32(n));
    }
};

// Mirrors SnapWriter's method names so that cdrom_snap_emit can take either. It has no end
// pointer: the caller must have matched the length to the form first, as parse does.
struct SnapReader {
    const u8 *p;
    void u8_(u8 &v) { v = *p++; }
    void i32_(i32 &v) {
        v = i32(u32(p[0]) | u32(p[1]) << 8 | u32(p[2]) << 16 | u32(p[3]) << 24);
        p += 4;
    }
    void u64_(u64 &v) {
        v = 0;
        for (int i = 0; i < 8; ++i)
            v |= u64(p[i]) << (8 * i);
        p += 8;
    }
    void bytes(u8 *dst, u32 n) {
        std::memcpy(dst, p, n);
        p += n;
    }
};

// The fields in section order; form 0 base, 1 adds the CDF2 extension, 2 the CDF3 one.
template <class V> void cdrom_snap_emit(V &v, Drive &d, SnapAux &x, int form) {
    // The order and width of these calls are the format itself. Moving, adding or resizing one
    // changes the section's length or meaning, and existing states would no longer load.
    v.u8_(d.index_reg);
    v.u8_(d.stat_reg);
    v.u8_(d.request_reg);
    v.u8_(d.irq_enable);
    v.u8_(d.irq_flag);
    v.i32_(d.intc_request_latched);
    v.i32_(d.irq_generation);
    v.i32_(d.intc_latched_generation);
    v.i32_(x.present_delay);
    v.bytes(d.param_fifo, 16);
    v.i32_(d.param_count);
    v.bytes(d.response_fifo, 16);
    v.i32_(d.response_read);
    v.i32_(d.response_count);
    v.bytes(d.fifo.data, kSectorBytes);
    v.i32_(d.fifo.pos);
    v.i32_(x.fifo_unread_flag);
    v.i32_(d.fifo.size);
    v.bytes(d.last_sector_buffer, kSectorBytes);
    v.i32_(d.last_sector_lba);
    v.i32_(d.last_sector_size);
    v.bytes(x.reserved, 16);
    v.i32_(x.frame);
    v.u8_(d.last_sector_mode);
    v.u8_(d.last_sector_have_raw);
    v.u8_(d.last_sector_raw_mode);
    v.u8_(d.last_xa_file);
    v.u8_(d.last_xa_channel);
    v.u8_(d.last_xa_submode);
    v.u8_(d.last_xa_coding);
    v.u8_(d.seek_min);
    v.u8_(d.seek_sec);
    v.u8_(d.seek_sect);
    v.i32_(d.setloc_lba);
    v.i32_(d.setloc_seek_far);
    v.i32_(d.reading);
    v.i32_(d.read_min);
    v.i32_(d.read_sec);
    v.i32_(d.read_sect);
    v.u8_(d.mode_reg);
    v.u8_(d.read_cmd);
    v.i32_(d.read_delay);
    v.u8_(d.filter_file);
    v.u8_(d.filter_channel);
    v.u8_(d.cd_muted);
    v.i32_(d.cdda_playing);
    v.i32_(d.cdda_track);
    v.i32_(d.cdda_lba);
    v.i32_(d.cdda_delay);
    v.i32_(d.cdda_data_end_pending);
    v.i32_(d.xa_data_end_pending);
    v.u64_(d.cdda_sectors_played);
    v.i32_(d.xa_hist_l[0]);
    v.i32_(d.xa_hist_l[1]);
    v.i32_(d.xa_hist_r[0]);
    v.i32_(d.xa_hist_r[1]);
    v.u8_(d.xa_stream_file);
    v.u8_(d.xa_stream_channel);
    v.u8_(d.xa_stream_coding);
    v.i32_(d.xa_stream_active);
    v.i32_(x.divisor);
    v.i32_(x.game_divisor);
    v.i32_(x.instant);
    v.u8_(d.pending.cmd);
    v.i32_(d.pending.active);
    v.i32_(x.pending_delay);
    v.i32_(d.pending.stage);
    v.u8_(d.queued.cmd);
    v.bytes(d.queued.params, 16);
    v.i32_(d.queued.count);
    v.i32_(d.queued.valid);
    v.u8_(d.pending_dataready);
    v.u8_(d.pending_dataready_stat);
    // The base form ends here after 4,935 bytes. Fields below are not touched for it and keep what
    // the caller put there.
    if (form < 1) return;
    v.bytes(x.tag2, 4);
    v.i32_(d.ring_read);
    v.i32_(d.ring_write);
    v.i32_(d.pending_dataready_slot);
    v.i32_(x.present_code);
    for (Slot &s : d.ring) {
        v.bytes(s.data, kSectorBytes);
        v.i32_(s.consumed);
        v.i32_(s.size);
    }
    // The CDF2 form ends here at 23,739 bytes; the tag and the single byte below bring the full
    // form to 23,744.
    if (form < 2) return;
    v.bytes(x.tag3, 4);
    // The flag is an int in the drive but one byte in the section. Going through sp serves both
    // directions: a writer sends its value, a reader replaces it before it is stored back.
    u8 sp = u8(d.setloc_pending);
    v.u8_(sp);
    d.setloc_pending = sp;
}

// Runs the emitter with no cursor to get a form's length. Its one caller is an assert, which
// vanishes in release builds, hence the attribute.
[[maybe_unused]] u32 form_bytes(int form) {
    Drive d{};
    SnapAux x{};
    SnapWriter w{nullptr, nullptr, 0, false};
    cdrom_snap_emit(w, d, x, form);
    return w.count;
}

// Taking i64 lets one helper check i32 and byte fields against any of the limits without
// narrowing.
bool in(i64 v, i64 lo, i64 hi) { return v >= lo && v <= hi; }
bool flag(i32 v) { return v == 0 || v == 1; }
// -150 is the sector number of disc time 00:00:00.
constexpr i64 kLbaMin = -150, kLbaMax = 0x7FFFFF00;

// Every base field within the range the drive can give it.
bool base_fields_ok(const Drive &d, const SnapAux &x) {
    // Counts and positions are checked against their buffers because other code indexes with them,
    // and a read position is checked against its own count or size. The Setloc limit 449849 is
    // disc time 99:59:74: 445500 + 4425 + 74 - 150. The accepted read commands are none, ReadN
    // (0x06) and ReadS (0x1B).
    return d.index_reg <= 3 && d.irq_enable <= 0x1F && d.irq_flag <= 5 && flag(d.intc_request_latched) &&
           x.present_delay >= 0 && in(d.param_count, 0, 16) && in(d.response_count, 0, 16) &&
           in(d.response_read, 0, d.response_count) && in(d.fifo.size, 0, kSectorBytes) &&
           in(d.fifo.pos, 0, d.fifo.size) && in(d.last_sector_size, 0, kSectorBytes) &&
           in(d.last_sector_lba, kLbaMin, kLbaMax) && d.last_sector_have_raw <= 1 && d.seek_min <= 99 &&
           d.seek_sec <= 59 && d.seek_sect <= 74 &&
           (d.setloc_lba == -1 || in(d.setloc_lba, kLbaMin, 449849)) && flag(d.setloc_seek_far) &&
           flag(d.reading) && in(d.read_min, 0, 999) && in(d.read_sec, 0, 59) && in(d.read_sect, 0, 74) &&
           (d.read_cmd == 0 || d.read_cmd == 0x06 || d.read_cmd == 0x1B) && d.cd_muted <= 1 &&
           flag(d.cdda_playing) && in(d.cdda_track, 0, 99) && in(d.cdda_lba, kLbaMin, kLbaMax) &&
           flag(d.cdda_data_end_pending) && flag(d.xa_data_end_pending) &&
           in(d.xa_hist_l[0], -32768, 32767) && in(d.xa_hist_l[1], -32768, 32767) &&
           in(d.xa_hist_r[0], -32768, 32767) && in(d.xa_hist_r[1], -32768, 32767) &&
           flag(d.xa_stream_active) && x.divisor >= 0 && x.game_divisor >= 0 && in(x.instant, 1, 4096) &&
           flag(d.pending.active) && x.pending_delay >= 0 && flag(d.pending.stage) &&
           in(d.queued.count, 0, 16) && flag(d.queued.valid) && d.pending_dataready <= 1;
}

bool extension_ok(const Drive &d, const SnapAux &x) {
    if (std::memcmp(x.tag2, kTag2, 4) != 0) return false;
    // The cast turns a negative index into a huge one, so a single comparison covers both ends of
    // the eight slots.
    if (u32(d.ring_read) > 7 || u32(d.ring_write) > 7 || u32(d.pending_dataready_slot) > 7) return false;
    // With the code's offset of one, this admits a wait of at most 500 cycles.
    if (u32(x.present_code) > 501) return false;
    for (const Slot &s : d.ring)
        if (u32(s.size) > u32(kSectorBytes) || s.consumed < 0 || s.consumed > s.size) return false;
    return true;
}

Drive s_parsed; // the copy a section is read into before it is committed

// Parses and checks a section into s_parsed and x; the form read, or -1 when it is refused.
int parse(const u8 *data, u32 length, SnapAux &x) {
    if (!data) return -1;
    int form;
    if (length == CDROM_SNAPSHOT_BASE_BYTES)
        form = 0;
    else if (length == CDROM_SNAPSHOT_CDF2_BYTES)
        form = 1;
    else if (length == CDROM_SNAPSHOT_BYTES)
        form = 2;
    else
        return -1;
    // Starting from the live drive gives a value to the fields that the section, or its shorter
    // forms, does not carry. cdrom_snapshot_read then overrides those that must not be inherited.
    s_parsed = drive;
    x = SnapAux{};
    assert(form_bytes(form) == length);
    SnapReader r{data};
    cdrom_snap_emit(r, s_parsed, x, form);
    // The last byte is the Setloc flag, tested in the raw data because base_fields_ok does not
    // look at it.
    if (form == 2 && (std::memcmp(x.tag3, kTag3, 4) != 0 || data[CDROM_SNAPSHOT_BYTES - 1] > 1)) return -1;
    if (!base_fields_ok(s_parsed, x)) return -1;
    if (form >= 1 && !extension_ok(s_parsed, x)) return -1;
    return form;
}

bool probe_logging() {
    const char *v = std::getenv("PSX_POST_LOAD_PROBE");
    return v && v[0] == '1';
}

// Vblanks left in which the delay caps are applied again; 0 means the boost is off.
i32 s_savestate_cd_boost_vblanks;
constexpr u32 kBoostCap = 4096;

} // namespace

} // namespace cdrom_detail

using namespace cdrom_detail;

extern "C" {

u32 cdrom_snapshot_bytes(void) { return CDROM_SNAPSHOT_BYTES; }

// dst must have room for CDROM_SNAPSHOT_BYTES. The drive is synced first so that the fields and
// the delays derived from them describe the same cycle.
void cdrom_snapshot_write(u8 *dst) {
    if (!dst) return;
    psx_timeline_sync(PSX_TL_CDROM);
    SnapAux x{};
    x.present_delay = delay_until(drive.irq_present_due);
    x.fifo_unread_flag = fifo_unread();
    x.divisor = g_disc_speed_divisor;
    x.game_divisor = g_game_divisor;
    x.instant = g_instant_max_per_frame;
    x.pending_delay = drive.pending.active ? delay_until(drive.pending.due) : 0;
    std::memcpy(x.tag2, kTag2, 4);
    std::memcpy(x.tag3, kTag3, 4);
    if (!drive.pending_present_due) {
        x.present_code = 0;
    } else if (now() >= drive.pending_present_due) {
        x.present_code = 1;
    } else {
        const u64 left = drive.pending_present_due - now();
        // 100 cycles left give code 101. A wait too long for left + 1 to fit an i32 becomes the
        // lowest negative number, which extension_ok turns down.
        x.present_code = left >= 0x7FFFFFFFull ? i32(0x80000000u) : i32(left + 1);
    }
    SnapWriter w{dst, dst + CDROM_SNAPSHOT_BYTES, 0, false};
    cdrom_snap_emit(w, drive, x, 2); // the frame travels as 0 (x.frame)
}

// Overwrites s_parsed but leaves the live drive and the settings alone.
int cdrom_snapshot_validate(const u8 *data, u32 length) {
    SnapAux x;
    return parse(data, length, x) >= 0;
}

// parse is the only step that can refuse. After it the deadlines are rebuilt in the copy, and the
// drive and the three speed settings are replaced together at the end.
int cdrom_snapshot_read(const u8 *data, u32 length) {
    SnapAux x;
    const int form = parse(data, length, x);
    if (form < 0) return 0;
    psx_timeline_touch(PSX_TL_CDROM);
    Drive &d = s_parsed;
    const u64 t = now();
    d.last_sector_frame = 0;
    d.accel_block_accum = 0;
    if (form == 0) {
        // the base form knows only the data FIFO: it becomes the ring's one sector
        for (Slot &s : d.ring)
            s = Slot{};
        // Size and consumed count are taken from the FIFO, so a half-read sector goes on from the
        // same byte.
        std::memcpy(d.ring[0].data, d.fifo.data, kSectorBytes);
        d.ring[0].size = d.fifo.size;
        d.ring[0].consumed = d.fifo.pos;
        d.pending_dataready_slot = 0;
        d.ring_read = d.ring_write = 0;
    }
    if (form < 2) d.setloc_pending = 0;
    // Undoes the offset of cdrom_snapshot_write: code 1 is due at t, code 101 at t + 100. The base
    // form has no code, and its 0 means nothing pending.
    d.pending_present_due = x.present_code < 1 ? 0 : t + u64(u32(x.present_code)) - 1;
    d.irq_present_due = x.present_delay < 1 ? 0 : t + u64(x.present_delay);
    d.pending.due = d.pending.active ? t + u64(std::max(x.pending_delay, 0)) : 0;
    if (!d.reading)
        d.timing_next_due = 0;
    else if (d.read_delay > 0)
        d.timing_next_due = t + u64(d.read_delay);
    // The section has no lid fields, so they are rebuilt from the status byte. Shell-open together
    // with the error bit (0x11) means the lid is still open, and its full open time starts again
    // from now. Shell-open alone means a closed lid whose latch is still set. Without an image
    // neither applies.
    d.lid_close_cycle = 0;
    d.lid_open = d.lid_shell_latch = d.lid_irq_pending = 0;
    if (iso_handle && (d.stat_reg & 0x11) == 0x11) {
        d.lid_close_cycle = t + kLidOpenCycles;
        d.lid_open = 1;
        d.lid_shell_latch = 1;
    } else if (iso_handle && (d.stat_reg & kStatShellOpen)) {
        d.lid_shell_latch = 1;
    }
    drive = d;
    g_disc_speed_divisor = x.divisor;
    g_game_divisor = x.game_divisor;
    g_instant_max_per_frame = x.instant;
    return 1;
}

// Brings far deadlines down to 4096 cycles from now and does not lengthen any: a command due in
// 20000 cycles moves to 4096, one due in 1000 stays. A running XA stream keeps its sector delay.
void cdrom_apply_savestate_delay_caps(int log) {
    psx_timeline_touch(PSX_TL_CDROM);
    const u64 t = now();
    if (drive.pending.active && drive.pending.due > t + kBoostCap) {
        if (log)
            std::fprintf(stderr, "cdrom: savestate clamped pending cmd=0x%02X delay %d -> %d\n",
                         drive.pending.cmd, delay_until(drive.pending.due), int(kBoostCap));
        drive.pending.due = t + kBoostCap;
    }
    if (drive.reading && !drive.xa_stream_active && drive.read_delay > i32(kBoostCap)) {
        if (log)
            std::fprintf(stderr, "cdrom: savestate clamped read_delay %d -> %d\n", drive.read_delay,
                         int(kBoostCap));
        // The delay and the deadline change together, since a snapshot stores the delay and
        // rebuilds the deadline from it.
        drive.read_delay = i32(kBoostCap);
        drive.timing_next_due = t + kBoostCap;
    }
    // With nothing waiting the deadline is 0, fails the comparison and stays 0.
    if (drive.irq_present_due > t + kBoostCap) drive.irq_present_due = t + kBoostCap;
}

// Caps the delays at once and arms 180 more vblanks of capping, about three seconds at 60 Hz.
// Calling it again restarts the count.
void cdrom_accelerate_after_savestate(void) {
    s_savestate_cd_boost_vblanks = 180;
    const bool log = probe_logging();
    cdrom_apply_savestate_delay_caps(log);
    if (log)
        std::fprintf(stderr, "cdrom: savestate boost armed for %d vblanks (delay cap %d)\n", 180,
                     int(kBoostCap));
}

// Commands and reads begun after the load bring new delays, so the caps are applied again on each
// call until the count runs out.
void cdrom_savestate_boost_vblank(void) {
    if (s_savestate_cd_boost_vblanks <= 0) return;
    cdrom_apply_savestate_delay_caps(0);
    --s_savestate_cd_boost_vblanks;
}

// True while the boost lasts and the guest is waiting on a command or a data read; XA streaming
// does not count as waiting.
int cdrom_savestate_cd_wait_active(void) {
    if (s_savestate_cd_boost_vblanks <= 0) return 0;
    return (drive.pending.active && now() < drive.pending.due) || (drive.reading && !drive.xa_stream_active);
}

i32 cdrom_savestate_boost_vblanks_remaining(void) { return s_savestate_cd_boost_vblanks; }

// Recomputes the sector deadline from read_delay, as an absolute cycle means nothing once the
// clock has changed. The lid fields are cleared outright, without the look at the status byte that
// cdrom_snapshot_read takes.
void cdrom_resync_deadlines_after_restore(void) {
    psx_timeline_touch(PSX_TL_CDROM);
    if (drive.reading && drive.read_delay > 0)
        drive.timing_next_due = now() + u64(drive.read_delay);
    else if (!drive.reading)
        drive.timing_next_due = 0;
    drive.lid_close_cycle = 0;
    drive.lid_open = drive.lid_shell_latch = drive.lid_irq_pending = 0;
}

} // extern "C"
