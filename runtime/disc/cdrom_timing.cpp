// The drive in guest time: each advance delivers what has come due (interrupt presentation, the
// second response, a queued command, a held-back data-ready, the next stream sector, CD-DA, the
// end-of-data reports, the lid closing), the read path of one sector into the 8-slot ring, the
// sector period under the speed settings and warm routes, and the lid-open sequence.
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "cdrom_internal.h"
#include "core/dma.h"
#include "core/interrupts.h"
#include "debug.h"
#include "spu.h"

// Everything here turns on drive.irq_flag: while the guest has not acknowledged an interrupt,
// later events are kept as pending state instead of being raised. start_read_stream sets the
// position and the first delay, stream_advance counts that delay down, and each sector then passes
// through read_sector_at_with_raw into the ring and on to the data FIFO. cdrom_advance drives this
// in a fixed order, and cdrom_cycles_to_irq and cdrom_countdown_only predict what it would do, so
// a change to one has to be matched in the others. Setloc targets feed the warm-route tracker,
// which changes both the sector period and how long the stream waits for the guest.
i32 g_disc_speed_divisor = 1;
i32 g_game_divisor = 1;
i32 g_instant_max_per_frame = 32;

namespace cdrom_detail {

namespace {

// A registered sequence of Setloc targets and the rate its sectors are read at.
struct WarmRoute {
    // The Setloc target that arms the route. It comes before entries[0] and is not matched as an
    // entry itself.
    i32 arm_lba;
    u32 entries[64];
    i32 count; // 1..64
    i32 rate;  // sectors per frame, 1..4096
};

constexpr int kWarmRoutesMax = 16;
WarmRoute s_warm_routes[kWarmRoutesMax];
i32 s_warm_routes_count;
u8 s_warm_route_configured;
i32 s_warm_route_enabled;
u8 s_warm_route_armed;
i32 s_warm_route_armed_lba = -1;
u8 s_warm_route_active;
i32 s_warm_route_active_index = -1;
// Index into entries of the target expected next. It equals count once the whole route has been
// followed.
i32 s_warm_route_next;
// The last target accepted, kept so that a repeated Setloc to the same sector does not count as
// leaving the route.
i32 s_warm_route_last_lba = -1;
u64 s_warm_route_matches, s_warm_route_mismatches, s_warm_route_sectors;
u64 s_warm_route_consumer_waits, s_warm_route_consumer_wait_cycles;

u64 s_held_seq = kNoSeq;  // the timing record of the held-back data-ready sector
bool s_unreadable_logged; // the first sector the mounted image could not supply was shown

// Unset, empty, or starting with '0' all mean off, so "01" is off too.
bool env_on(const char *name) {
    const char *v = std::getenv(name);
    return v && *v && *v != '0';
}

u32 real_period() { return (drive.mode_reg & kModeDoubleSpeed) ? kDoubleSpeedPeriod : kSingleSpeedPeriod; }

// Delays are kept in signed 32-bit fields, hence the upper bound. Anything up to 500, including a
// negative quotient, becomes kMinDelay, so a period can never be zero.
u32 clamp_delay(i64 p) { return p < 501 ? kMinDelay : p > 0x7FFFFFFF ? 0x7FFFFFFFu : u32(p); }

// The period rule with a given base; the warm-route rate is never doubled.
u32 period_from(u32 base) {
    // XA playback, or a mode with XA or the filter set, keeps the real rate whatever the speed
    // settings say, so this test has to come before the warm route and the divisor.
    if (drive.xa_stream_active || (drive.mode_reg & (kModeXa | kModeFilter))) return clamp_delay(base);
    if (warm_route_active()) return clamp_delay(kFrameCycles / warm_route_rate());
    // A divisor of 0 selects the fixed number of sectors per frame below. Otherwise the base is
    // divided, so a base of 1000 with divisor 4 gives 250, which clamp_delay then raises to
    // kMinDelay.
    if (g_disc_speed_divisor) return clamp_delay(i64(base) / g_disc_speed_divisor);
    return clamp_delay(kFrameCycles / g_instant_max_per_frame);
}

void lid_close() {
    // Closing keeps only bits 1 to 3 of the status, and the shell-open bit stays set in it. Motor
    // is added only when an image is mounted.
    drive.lid_open = 0;
    drive.lid_close_cycle = 0;
    drive.stat_reg = u8((drive.stat_reg & 0x0E) | kStatShellOpen | (iso_handle ? kStatMotor : 0));
    trace_cdrom('w', 0, iso_handle ? 1 : 0, 0);
}

void lid_step() {
    present_lid_open_irq_if_ready();
    // The lid stays open past its deadline until the lid interrupt has gone out, which in turn
    // needs the guest to acknowledge any earlier interrupt.
    if (!drive.lid_irq_pending && drive.lid_open && now() >= drive.lid_close_cycle) lid_close();
}

void deliver_held_data_ready() {
    // pending_present_due is a gate: nonzero holds the sector back until that cycle, and zero
    // means no gate.
    if (drive.pending_present_due && now() >= drive.pending_present_due) drive.pending_present_due = 0;
    if (!drive.pending_dataready || drive.pending_present_due || drive.irq_flag) return;
    drive.pending_dataready = 0;
    // The status and slot are those saved when the sector was read, because the stream may have
    // changed both since then.
    respond1(drive.pending_dataready_stat);
    drive.ring_read = drive.pending_dataready_slot;
    load_data_fifo(false);
    set_irq(1);
    present_cdrom_irq();
    cd_timing_arm_irq(s_held_seq);
    ++counters.dataready_fires;
}

// A sector of the stream read while the guest still owes an acknowledge.
void sector_while_irq_pending(u64 seq) {
    // Sampled before the read, so the choice below rests on the transfer state from before this
    // sector was read.
    const bool dma = dma_cdrom_transfer_active() != 0;
    const bool placed = read_sector_at_with_raw(drive.read_min, drive.read_sec, drive.read_sect, nullptr);
    advance_read_position();
    if (!placed) return;
    // With a CD-ROM DMA running, the new sector goes straight to the FIFO to feed the transfer,
    // and no data-ready interrupt is raised for it.
    if (dma) {
        drive.ring_read = drive.ring_write;
        load_data_fifo(false);
        cd_timing_flag(seq, CD_TIMING_DATA | CD_TIMING_DMA_FILL);
        return;
    }
    cd_timing_flag(seq, CD_TIMING_DATA | CD_TIMING_HELD);
    // Only one data-ready can be held. A second sector replaces the first, whose timing record is
    // marked lost before s_held_seq is overwritten.
    if (drive.pending_dataready) {
        ++counters.int1_lost;
        trace_cdrom('P', 0, drive.last_sector_lba, 0);
        cd_timing_flag(s_held_seq, CD_TIMING_LOST);
    }
    drive.pending_dataready = 1;
    drive.pending_dataready_stat = drive.stat_reg;
    drive.pending_dataready_slot = drive.ring_write;
    s_held_seq = seq;
    ++counters.int1_pended;
}

// The stream's holds for a guest that has not taken its sector, as the stream's advance applies
// them: a warm route waits outright, and off the real rate the stream waits up to one real period.
bool warm_hold(bool waiting) { return warm_route_active() && waiting; }
// The budget is compared before the current span is added, so a hold can run past one real period
// by part of an advance. accel_block_accum restarts at zero after each sector, which gives each
// one its own budget. Divisor 1 never holds here.
bool accel_hold(bool waiting) {
    return !drive.xa_stream_active && !(drive.mode_reg & (kModeFilter | kModeWholeSector | kModeXa)) &&
           g_disc_speed_divisor != 1 && waiting && drive.accel_block_accum < i32(real_period());
}

void stream_advance(u32 cycles) {
    const bool waiting = guest_has_not_taken_sector();
    // Both holds return without touching read_delay, so the countdown is frozen, not merely
    // ignored, while the guest catches up.
    if (warm_hold(waiting)) {
        ++s_warm_route_consumer_waits;
        s_warm_route_consumer_wait_cycles += cycles;
        return;
    }
    if (accel_hold(waiting)) {
        drive.accel_block_accum = i32(std::min<i64>(i64(drive.accel_block_accum) + cycles, 0x7FFFFFFF));
        ++counters.accel_consumer_waits;
        counters.accel_consumer_wait_cycles += cycles;
        return;
    }
    i64 left = i64(drive.read_delay) - cycles;
    // cycles may use the full unsigned range, so the difference is computed in 64 bits and limited
    // before it goes back into a signed 32-bit field.
    drive.read_delay = i32(std::max<i64>(left, -0x7FFFFFFF));
    if (drive.read_delay > 0) return;
    // Taken before the read, since reading moves the position on to the next sector.
    const u64 seq = cd_timing_begin_sector(read_position_lba());
    if (drive.irq_flag) {
        sector_while_irq_pending(seq);
    } else {
        if (fifo_unread()) trace_cdrom('O', 0, drive.fifo.pos, 0);
        if (deliver_read_sector_with_raw(nullptr)) {
            cd_timing_flag(seq, CD_TIMING_DATA);
            cd_timing_arm_irq(seq);
        }
    }
    if (!drive.reading) return; // an end-of-file sector with auto-pause ended the stream
    drive.accel_block_accum = 0;
    const i32 p = i32(sector_delay_cycles());
    // The overshoot is carried into the next period to keep the average rate. With a period of
    // 1000 and 300 left, an advance of 350 leaves -50 and the next delay is 950. An advance of
    // 1500 leaves -1200, which a period cannot cover, so the delay restarts at 1000 and the excess
    // is dropped. One call reads at most one sector.
    left = i64(drive.read_delay) + p;
    drive.read_delay = left > 0 ? i32(left) : p;
    drive.timing_next_due = now() + u64(drive.read_delay);
}

// Picks the active route, or the first registered one when none is active. The result is null when
// there is nothing to show, and the caller has to allow for that.
void warm_fill_json_route(const WarmRoute *&r) {
    r = nullptr;
    if (s_warm_route_active && s_warm_route_active_index >= 0 &&
        s_warm_route_active_index < s_warm_routes_count)
        r = &s_warm_routes[s_warm_route_active_index];
    else if (!s_warm_route_active && s_warm_routes_count > 0)
        r = &s_warm_routes[0];
}

} // namespace

// [SECTION] Period and stream -------------------------------------------------------------------

u32 speed_rule(u32 d) {
    // The same speed choice as in period_from, but without the XA and warm-route cases.
    if (g_disc_speed_divisor) return clamp_delay(i64(d) / g_disc_speed_divisor);
    return clamp_delay(kFrameCycles / g_instant_max_per_frame);
}

u32 sector_delay_cycles() { return period_from(real_period()); }

bool guest_has_not_taken_sector() {
    // An unacknowledged interrupt of any kind counts as waiting, unless a CD-ROM DMA is running,
    // which shows that the guest is already taking data.
    return drive.pending_dataready || (drive.irq_flag && !dma_cdrom_transfer_active());
}

void clear_sector_buffer() {
    drive.fifo = DataFifo{};
    for (Slot &s : drive.ring)
        s.size = s.consumed = 0;
    // With both indexes at 0, the next stored sector goes to slot 1, because the write index moves
    // on before it is used. Slot contents stay in place; zero sizes mark them empty.
    drive.ring_read = drive.ring_write = 0;
    drive.request_reg &= 0x7F;
}

// Leaves xa_data_end_pending alone: auto-pause calls this right after setting it, and that report
// must still reach the guest.
void stop_read_stream() {
    drive.reading = 0;
    drive.read_cmd = 0;
    drive.read_delay = 0;
    drive.timing_next_due = 0;
    drive.pending_dataready = 0;
    drive.pending_present_due = 0;
}

void stop_all() {
    stop_read_stream();
    stop_cdda();
    xa_reset();
    spu_cd_audio_reset();
}

void start_read_stream(u8 cmd) {
    stop_cdda();
    clear_sector_buffer();
    drive.pending_dataready = 0;
    drive.pending_present_due = 0;
    if (drive.mode_reg & kModeXa) {
        xa_reset();
        spu_cd_audio_reset();
    }
    // A Setloc is used up by the first read after it. Without a new one, the read carries on from
    // where the position last stood.
    if (drive.setloc_pending) {
        drive.read_min = drive.seek_min;
        drive.read_sec = drive.seek_sec;
        drive.read_sect = drive.seek_sect;
        drive.setloc_pending = 0;
    }
    drive.read_cmd = cmd;
    // The first sector takes two periods at the real or divided rate. With divisor 0 the base is
    // not used, so that delay is not doubled either.
    const u32 delay = period_from(real_period() * 2); // a warm route's rate is not doubled
    drive.read_delay = i32(delay);
    drive.timing_next_due = now() + delay;
    ++counters.probe_read_start_count;
    counters.probe_read_start_cycles += delay;
    ++counters.timing_stream_starts;
    drive.reading = 1;
    drive.stat_reg |= kStatReading;
    event_ring_record_aux(9, 18, delay);
    // The environment is read once, on the first call, so changing the variable later has no
    // effect.
    static const bool bisect = env_on("PSX_RB_CD_BISECT");
    if (bisect) {
        std::fprintf(
            stderr,
            "velkaroth: rb cd-bisect ReadN-arm cyc=%llu csv=%u rd0=%d mode=%02x div=%d cmd=%02x lba=%d "
            "seek=%02d:%02d:%02d irq_f=%02x present_d=%d\n",
            static_cast<unsigned long long>(now()), interrupts_get_cycles_since_vblank(), drive.read_delay,
            drive.mode_reg, g_disc_speed_divisor, cmd, read_position_lba(), drive.read_min, drive.read_sec,
            drive.read_sect, drive.irq_flag, delay_until(drive.irq_present_due));
        std::fflush(stderr);
    }
}

// The position is held in binary, with 75 sectors to a second and 60 seconds to a minute: 00:59:74
// is followed by 01:00:00.
void advance_read_position() {
    if (++drive.read_sect < 75) return;
    drive.read_sect = 0;
    if (++drive.read_sec < 60) return;
    drive.read_sec = 0;
    ++drive.read_min;
}

// [SECTION] One sector ---------------------------------------------------------------------------

bool read_sector_at_with_raw(i32 m, i32 s, i32 f, const u8 *raw) {
    const i32 lba = msf_to_lba(m, s, f);
    psx_timeline_note(PSX_TL_EV_SECTOR, u32(lba));
    u8 sector[kRawBytes];
    u8 user_only[kUserBytes];
    const u8 *user = user_only;
    bool have_raw = false;
    // Sources in order of preference: the caller's raw bytes, a raw read from the image, user data
    // alone, then zeros. Without raw bytes the mode and subheader stay zero, so such a sector can
    // neither be filtered out as audio nor signal the end of a file.
    if (raw) {
        std::memcpy(sector, raw, kRawBytes);
        have_raw = true;
    } else if (iso_handle && iso_read_raw_sector(iso_handle, lba, sector, kRawBytes)) {
        have_raw = true;
    } else if (!iso_handle || !iso_read_sector(iso_handle, lba, user_only, kUserBytes)) {
        std::memset(user_only, 0, sizeof user_only);
        if (iso_handle) {
            // zeros reach the guest as the drive would give them; the loss is counted, and shown
            // once for each image mounted
            ++counters.unreadable_sectors;
            if (!s_unreadable_logged)
                std::fprintf(stderr, "cdrom: sector %d cannot be read from the disc image; zeros delivered\n",
                             lba);
            s_unreadable_logged = true;
        }
    }
    // In a mode 2 sector the user data follows 12 sync, 4 header and 8 subheader bytes.
    if (have_raw) user = sector + 24;
    const u8 header_mode = have_raw ? sector[15] : 0;
    u8 sub[4] = {0, 0, 0, 0};
    // The four bytes are file, channel, submode and coding information.
    if (header_mode == 2) std::memcpy(sub, sector + 16, 4);

    // Submode bit 0x40 is real-time and 0x04 is audio, and both must be set: 0x64 passes, 0x24
    // does not.
    const bool rt_audio = (sub[2] & 0x44) == 0x44;
    const bool decoded = xa_consider(have_raw ? sector : nullptr, header_mode, sub, lba);
    // With the filter on, real-time audio is kept from the data path even when its file and
    // channel do not match and nothing was decoded.
    const bool filtered_audio = header_mode == 2 && (drive.mode_reg & kModeFilter) && rt_audio;
    const bool delivered = !filtered_audio && !decoded;

    // Bit 0x80 marks the end of a file, so 0xE4 qualifies while 0x64 does not. With the filter on,
    // only the selected file and channel count; otherwise another channel ending would cut the
    // stream short.
    if ((sub[2] & 0x84) == 0x84 && (!(drive.mode_reg & kModeFilter) ||
                                    (sub[0] == drive.filter_file && sub[1] == drive.filter_channel))) {
        drive.xa_data_end_pending = 1;
        // This clears drive.reading in the middle of the sector. The rest of this function still
        // runs, and stream_advance checks the flag before it sets another delay.
        if (drive.mode_reg & kModeAutoPause) stop_read_stream();
    }

    i32 size = kUserBytes;
    if (delivered) {
        const int slot = (drive.ring_write + 1) % kRingSlots;
        Slot &r = drive.ring[slot];
        // The slot is reused whether or not the guest has finished with it, so the loss is counted
        // before the data goes.
        if (r.size > 0 && r.consumed < r.size) ++counters.ring_dropped;
        // last_sector_buffer below always copies kSectorBytes, so a shorter sector must not leave
        // an older one's bytes behind it.
        std::memset(r.data, 0, sizeof r.data);
        if ((drive.mode_reg & kModeWholeSector) && have_raw) {
            std::memcpy(r.data, sector + 12, kSectorBytes);
            size = kSectorBytes;
        } else if (drive.mode_reg & kModeWholeSector) {
            // Without raw bytes a header is made up: the position in BCD, mode 2, and a subheader
            // left at zero. Those 12 bytes plus 2048 of user data give the size of 2060.
            r.data[0] = to_bcd(u32(m));
            r.data[1] = to_bcd(u32(s));
            r.data[2] = to_bcd(u32(f));
            r.data[3] = 2;
            std::memcpy(r.data + 12, user, kUserBytes);
            size = 2060;
        } else {
            std::memcpy(r.data, user, kUserBytes);
        }
        r.size = size;
        r.consumed = 0;
        drive.ring_write = slot;
        std::memcpy(drive.last_sector_buffer, r.data, kSectorBytes);
        burst_note_sector();
        if (warm_route_active()) ++s_warm_route_sectors;
    } else {
        // A withheld sector leaves the ring and its write index untouched but is still recorded as
        // the last sector read.
        std::memcpy(drive.last_sector_buffer, user, kUserBytes);
        std::memset(drive.last_sector_buffer + kUserBytes, 0, kSectorBytes - kUserBytes);
    }
    drive.last_sector_lba = lba;
    const u8 header[8] = {header_mode, sub[0],        sub[1],      sub[2],
                          sub[3],      u8(delivered), u8(decoded), u8(rt_audio)};
    record_sector_history(lba, size, drive.mode_reg, u8(have_raw), drive.last_sector_buffer, header);
    drive.last_sector_size = size;
    drive.last_sector_frame = i32(s_frame_count);
    drive.last_sector_have_raw = u8(have_raw);
    drive.last_sector_raw_mode = header_mode;
    drive.last_sector_mode = drive.mode_reg;
    drive.last_xa_file = sub[0];
    drive.last_xa_channel = sub[1];
    drive.last_xa_submode = sub[2];
    drive.last_xa_coding = sub[3];
    trace_cdrom('S', 0, lba, 0);
    // The subheader packed into one word: file 1, channel 2, submode 0x64, coding 1 traces as
    // 0x01026401.
    if (!delivered)
        trace_cdrom('s', 0, i32(u32(sub[0]) << 24 | u32(sub[1]) << 16 | u32(sub[2]) << 8 | sub[3]), 0);
    return delivered;
}

// Returns whether an interrupt was raised. stream_advance comes here only when none is
// outstanding; otherwise it takes sector_while_irq_pending.
bool deliver_read_sector_with_raw(const u8 *raw) {
    const bool placed = read_sector_at_with_raw(drive.read_min, drive.read_sec, drive.read_sect, raw);
    advance_read_position();
    // The end report replaces data-ready for this sector. Even if the sector was stored, ring_read
    // does not move to it here.
    if (drive.xa_data_end_pending) {
        drive.xa_data_end_pending = 0;
        respond1(drive.stat_reg);
        set_irq(4);
        present_cdrom_irq();
        return true;
    }
    if (!placed) return false;
    respond1(drive.stat_reg);
    // The read index jumps to the newest slot, so older sectors the guest has not read are passed
    // over.
    drive.ring_read = drive.ring_write;
    load_data_fifo(false);
    set_irq(1);
    present_cdrom_irq();
    ++counters.dataready_fires;
    return true;
}

// [SECTION] Lid ------------------------------------------------------------------------------------

void lid_open_sequence() {
    stop_read_stream();
    stop_cdda();
    xa_reset();
    spu_cd_audio_reset();
    drive.stat_reg = 0x11;
    drive.lid_close_cycle = now() + kLidOpenCycles;
    drive.lid_open = 1;
    drive.lid_shell_latch = 1;
    drive.lid_irq_pending = 1;
    // If an earlier interrupt is still unacknowledged this does nothing, and lid_step tries again
    // on each advance.
    present_lid_open_irq_if_ready();
    trace_cdrom('O', 0, i32(kLidOpenCycles), 0);
}

void present_lid_open_irq_if_ready() {
    if (!drive.lid_irq_pending || drive.irq_flag) return;
    // Set again at delivery, which can come well after the opening, so the status agrees with the
    // response byte. 0x11 is shell open plus error.
    drive.stat_reg = 0x11;
    respond2(0x11, 0x08);
    set_irq(5);
    present_cdrom_irq();
    drive.lid_irq_pending = 0;
}

// [SECTION] Warm routes --------------------------------------------------------------------------

bool warm_route_active() { return s_warm_route_active != 0; }

i32 warm_route_rate() {
    // Fallback rate for when no valid route is selected.
    if (s_warm_route_active_index < 0 || s_warm_route_active_index >= s_warm_routes_count) return 32;
    return s_warm_routes[s_warm_route_active_index].rate;
}

// Forgets only the progress along a route; registered routes and the counters survive.
void warm_tracker_reset() {
    s_warm_route_armed = 0;
    s_warm_route_armed_lba = -1;
    s_warm_route_active = 0;
    s_warm_route_active_index = -1;
    s_warm_route_next = 0;
    s_warm_route_last_lba = -1;
}

void warm_routes_reset() {
    s_warm_routes_count = 0;
    s_warm_route_configured = 0;
    s_warm_route_enabled = 0;
    warm_tracker_reset();
    s_warm_route_matches = s_warm_route_mismatches = s_warm_route_sectors = 0;
    s_warm_route_consumer_waits = s_warm_route_consumer_wait_cycles = 0;
}

// Follows the guest through a route. With arm sector 100 and entries 200 and 300, Setloc 100 arms,
// 200 activates and 300 advances. A further 300 is ignored, and any other target ends the route as
// a mismatch. After the last entry the route stays active, at its own rate, until such a Setloc
// comes.
void warm_route_on_setloc(i32 lba) {
    if (!s_warm_route_configured || !s_warm_route_enabled) return;
    // Arm sectors are checked first, so one of them restarts tracking even in the middle of a
    // route. An entry equal to any registered arm sector can therefore never be matched as an
    // entry.
    for (int i = 0; i < s_warm_routes_count; ++i)
        if (s_warm_routes[i].arm_lba == lba) {
            warm_tracker_reset();
            s_warm_route_armed = 1;
            s_warm_route_armed_lba = lba;
            s_warm_route_last_lba = lba;
            return;
        }
    if (s_warm_route_active) {
        const WarmRoute &r = s_warm_routes[s_warm_route_active_index];
        if (lba == s_warm_route_last_lba) return;
        if (s_warm_route_next < r.count && u32(lba) == r.entries[s_warm_route_next]) {
            s_warm_route_last_lba = lba;
            ++s_warm_route_next;
            return;
        }
        warm_tracker_reset();
        ++s_warm_route_mismatches;
        return;
    }
    if (!s_warm_route_armed) return;
    // Several routes may share an arm sector; the first entry decides between them, and the
    // earliest registered wins a tie.
    for (int i = 0; i < s_warm_routes_count; ++i)
        if (s_warm_routes[i].arm_lba == s_warm_route_armed_lba && u32(lba) == s_warm_routes[i].entries[0]) {
            s_warm_route_armed = 0;
            s_warm_route_armed_lba = -1;
            s_warm_route_active = 1;
            s_warm_route_active_index = i;
            // Entry 0 has just been matched, so the next one expected is entry 1.
            s_warm_route_next = 1;
            s_warm_route_last_lba = lba;
            ++s_warm_route_matches;
            return;
        }
    s_warm_route_armed = 0;
    s_warm_route_armed_lba = -1;
    ++s_warm_route_mismatches;
}

void timing_reset_state() {
    s_held_seq = kNoSeq;
    s_unreadable_logged = false;
}

} // namespace cdrom_detail

using namespace cdrom_detail;

extern "C" {

// Returns the cycles until the drive next needs attention, or 0xFFFFFFFF when bit 2 of the mask,
// the CD-ROM interrupt, is not asked for or nothing is scheduled.
u32 cdrom_cycles_to_irq(u32 mask) {
    if (!(mask & 4)) return 0xFFFFFFFFu;
    u32 r = 0xFFFFFFFFu;
    // once raised, the presentation needs nothing more until the guest acknowledges
    if ((drive.irq_flag & drive.irq_enable & 7) && !drive.intc_request_latched)
        r = u32(delay_until(drive.irq_present_due));
    // An overdue response behind an unacknowledged interrupt adds no deadline, since only the
    // guest can release it. Returning 0 there would ask for an advance that could deliver nothing.
    if (drive.pending.active) {
        if (now() < drive.pending.due)
            r = std::min(r, u32(delay_until(drive.pending.due)));
        else if (!drive.irq_flag)
            r = 0;
    }
    if (drive.pending_present_due) r = std::min(r, u32(delay_until(drive.pending_present_due)));
    // A warm route waiting for the guest has its countdown frozen, so its remaining delay is not a
    // real deadline.
    if (drive.reading && !(warm_route_active() && guest_has_not_taken_sector()) && drive.read_delay > 0 &&
        u32(drive.read_delay) < r)
        r = u32(drive.read_delay);
    // CD-DA sectors on their cycle, so that the SPU's CD input never runs dry between them
    if (drive.cdda_playing && drive.cdda_delay > 0 && u32(drive.cdda_delay) < r) r = u32(drive.cdda_delay);
    return r;
}

// True when cdrom_advance, for any span short of the next event cdrom_cycles_to_irq names, would
// only count the stream and CD-DA delays down: nothing in it is due now, and nothing waits on
// the guest but through a register write (which looks again). Counted holds are not a countdown.
int cdrom_countdown_only(void) {
    const u64 t = now();
    const bool flag = drive.irq_flag != 0;
    // cdrom_cycles_to_irq does not report the lid deadline, so while the lid is open each advance
    // has to run in full to notice it.
    if (drive.lid_irq_pending || drive.lid_open) return 0;
    if ((drive.irq_flag & drive.irq_enable & 7) && !drive.intc_request_latched &&
        (!drive.irq_present_due || t >= drive.irq_present_due))
        return 0;
    if (drive.pending.active && t >= drive.pending.due && !flag) return 0;
    if (drive.queued.valid && !flag) return 0;
    if (drive.pending_present_due && t >= drive.pending_present_due) return 0;
    if (drive.pending_dataready && !drive.pending_present_due && !flag) return 0;
    if ((drive.cdda_data_end_pending || drive.xa_data_end_pending) && !flag) return 0;
    if (drive.reading) {
        const bool waiting = guest_has_not_taken_sector();
        // Held time is added to the wait counters, and in the accelerated case to the budget that
        // ends the hold, so these spans cannot be treated as a plain countdown.
        if (warm_hold(waiting) || accel_hold(waiting) || drive.read_delay <= 0) return 0;
    }
    if (drive.cdda_playing && drive.cdda_delay <= 0) return 0;
    return 1;
}

// The order is a priority: a step that raises an interrupt sets irq_flag, and the later ones then
// defer. A second response or queued command thus goes ahead of a held sector, and a held sector
// delivered here makes a stream sector falling due in the same call wait in turn.
void cdrom_advance(u32 cycles) {
    lid_step();
    present_cdrom_irq();
    process_pending();
    if (drive.queued.valid && !drive.irq_flag) run_queued_command();
    deliver_held_data_ready();
    if (drive.reading) stream_advance(cycles);
    cdda_advance(cycles);
    if (drive.cdda_data_end_pending && !drive.irq_flag) deliver_cdda_data_end();
    // Catches an end-of-file found while an interrupt was outstanding, when the sector path could
    // not report it.
    if (drive.xa_data_end_pending && !drive.irq_flag) {
        drive.xa_data_end_pending = 0;
        respond1(drive.stat_reg);
        set_irq(4);
    }
    lid_step();
    present_cdrom_irq();
}

// The divisor decides whether a stream waits for the guest: the drive is looked at again.
void cdrom_set_speed_for_test(i32 divisor) {
    psx_timeline_touch(PSX_TL_CDROM);
    // A delay already counting down is kept; the new divisor applies from the next period
    // computed.
    g_disc_speed_divisor = divisor;
}
// Only stored here. It takes effect when cdrom_notify_game_started copies it to the active
// divisor.
void cdrom_set_game_speed(i32 divisor) { g_game_divisor = divisor; }
i32 cdrom_notify_game_started(void) {
    psx_timeline_touch(PSX_TL_CDROM);
    g_disc_speed_divisor = g_game_divisor;
    return g_disc_speed_divisor;
}
void cdrom_set_instant_rate(i32 n) {
    psx_timeline_touch(PSX_TL_CDROM);
    // The lower bound prevents a division by zero in the period rules. The rate matters only while
    // the divisor is 0.
    g_instant_max_per_frame = std::clamp(n, 1, 4096);
}
i32 cdrom_get_instant_rate(void) { return g_instant_max_per_frame; }

// Returns 1 on success and 0 when the table is full or an argument is out of range. The entries
// are copied, so the caller keeps its array. Success also switches tracking on and drops any route
// in progress, even if routes had been disabled.
int cdrom_register_warm_route(i32 arm_lba, const u32 *entries, i32 count, i32 rate) {
    if (s_warm_routes_count >= kWarmRoutesMax || count < 1 || count > 64 || arm_lba < 0 || !entries) return 0;
    psx_timeline_touch(PSX_TL_CDROM);
    WarmRoute &r = s_warm_routes[s_warm_routes_count++];
    r = WarmRoute{};
    r.arm_lba = arm_lba;
    std::memcpy(r.entries, entries, sizeof(u32) * size_t(count));
    r.count = count;
    r.rate = std::clamp(rate, 1, 4096);
    s_warm_route_configured = 1;
    s_warm_route_enabled = 1;
    warm_tracker_reset();
    return 1;
}

void cdrom_warm_route_set_enabled(int on) {
    psx_timeline_touch(PSX_TL_CDROM);
    s_warm_route_enabled = on;
    if (!on) warm_tracker_reset();
}

// Writes a run of JSON members without enclosing braces. The result is snprintf's, the length the
// full text needs, so a value of size or more means the text was cut.
int cdrom_warm_route_stats_json(char *buf, int size) {
    if (!buf || size <= 0) return 0;
    const WarmRoute *r;
    warm_fill_json_route(r);
    return std::snprintf(
        buf, size_t(size),
        "\"configured\":%d,\"enabled\":%d,\"armed\":%d,\"active\":%d,\"routes\":%d,\"active_route\":%d,"
        "\"arm_lba\":%d,\"route_entries\":%d,\"next_entry\":%d,\"rate\":%d,\"matches\":%llu,\"mismatches\":%"
        "llu,"
        "\"sectors\":%llu,\"consumer_waits\":%llu,\"consumer_wait_cycles\":%llu",
        s_warm_route_configured, s_warm_route_enabled, s_warm_route_armed, s_warm_route_active,
        s_warm_routes_count, s_warm_route_active ? s_warm_route_active_index : -1, r ? r->arm_lba : -1,
        r ? r->count : 0, s_warm_route_next, r ? r->rate : 0,
        static_cast<unsigned long long>(s_warm_route_matches),
        static_cast<unsigned long long>(s_warm_route_mismatches),
        static_cast<unsigned long long>(s_warm_route_sectors),
        static_cast<unsigned long long>(s_warm_route_consumer_waits),
        static_cast<unsigned long long>(s_warm_route_consumer_wait_cycles));
}

} // extern "C"
