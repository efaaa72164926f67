// Start-up of the drive, the roster of a multi-disc game with swaps and re-inserts through the lid
// sequence, and the two resident shortcuts through which a mod that holds the game's data in
// host memory completes reads at once, after checking its bytes against the disc.
#include <algorithm>
#include <cstdio>

#include "cdrom_internal.h"
#include "core/dma.h"
#include "debug.h"
#include "disc_internal.h"
#include "spu.h"
#include "state.h"

namespace cdrom_detail {

namespace {

// Disc number n sits at index n - 1. An entry whose first byte is zero cannot be selected, though
// it still holds its number.
char s_disc_roster[CDROM_ROSTER_MAX][CDROM_ROSTER_PATH_MAX];
i32 s_disc_roster_count;
// Counted from 1; 0 means that no roster disc is selected.
i32 s_disc_selected;

// GetID's region bytes follow the boot serial of the disc just mounted; a disc whose region is
// not known answers four zero bytes, as an unlicensed disc does.
void note_mounted_region() {
    u8 id[4] = {0, 0, 0, 0};
    if (iso_handle) {
        const std::string region = disc_detail::serial_region(
            disc_detail::boot_serial(*reinterpret_cast<PS1::ISOReader *>(iso_handle)));
        const char *text = region == "NTSC-U"   ? "SCEA"
                           : region == "PAL"    ? "SCEE"
                           : region == "NTSC-J" ? "SCEI"
                                                : nullptr;
        // Four letters are copied without a terminator, as id has no room for one.
        if (text) std::memcpy(id, text, 4);
    }
    set_disc_region_id(id);
}

// The old image is closed before the new one is opened, so a failed open leaves the drive empty
// instead of on the previous disc. The region is read through the new handle and so has to be
// noted after the open.
void mount(const char *path) {
    iso_close(iso_handle);
    iso_handle = iso_open(path);
    note_mounted_region();
    // What the reader refused while it looked for the boot file (a directory larger than any
    // disc's) is said once per mount.
    if (iso_handle) {
        const std::string &why = reinterpret_cast<PS1::ISOReader *>(iso_handle)->GetError();
        if (!why.empty()) std::fprintf(stderr, "cdrom: %s\n", why.c_str());
    }
    timing_reset_state();
}

// Disc time counts 75 sectors a second and 4500 a minute, and starts 150 sectors (two seconds)
// before sector 0. Sector 16 becomes 166, which is minute 0, second 2, sector 16.
void set_read_position(u32 lba) {
    const u32 a = lba + 150;
    drive.read_min = i32(a / 4500);
    drive.read_sec = i32((a / 75) % 60);
    drive.read_sect = i32(a % 75);
}

// The image's raw sector lba when it is a plain Mode 2 Form 1 data sector with equal subheader
// copies and the given user bytes.
bool plain_data_sector(u32 lba, const u8 *user, u8 *raw) {
    if (!iso_read_raw_sector(iso_handle, i32(lba), raw, kRawBytes)) return false;
    // Byte 15 is the mode, bytes 16-19 and 20-23 the two subheader copies, and the user data
    // starts at 24. The mask demands the data bit (0x08) with video, audio, Form 2 and real-time
    // clear, and ignores the end and trigger bits: submode 0x89 passes, 0x28 (Form 2 data) does
    // not.
    if (raw[15] != 2 || std::memcmp(raw + 16, raw + 20, 4) != 0 || (raw[18] & 0x6E) != 0x08) return false;
    return std::memcmp(raw + 24, user, kUserBytes) == 0;
}

// The drive owes the guest nothing: no interrupt, response, command or transfer in flight.
bool quiet_towards_guest() {
    return !drive.irq_flag && !drive.pending.active && !drive.queued.valid && !drive.pending_dataready &&
           !drive.pending_present_due && drive.param_count == 0 &&
           drive.response_read >= drive.response_count && !dma_cdrom_transfer_active();
}

// True while a ReadN stands exactly at lba. Apart from the whole-sector bit, the mode must be
// double speed and nothing else, so any filter, XA or other mode bit rules the shortcut out. A
// Setloc not yet acted on does too, since the position is about to change.
bool double_speed_readn(u32 lba) {
    return drive.reading && drive.read_cmd == 0x06 &&
           (drive.mode_reg & ~kModeWholeSector) == kModeDoubleSpeed && !drive.xa_stream_active &&
           !drive.cdda_playing && !drive.setloc_pending && read_position_lba() == i32(lba);
}

} // namespace

} // namespace cdrom_detail

using namespace cdrom_detail;

extern "C" {

void cdrom_init(const char *path) {
    psx_timeline_touch(PSX_TL_CDROM);
    // This flag alone is carried over the wipe of the drive record; every other field starts from
    // its default or from the values set below.
    const i32 setloc_pending = drive.setloc_pending;
    drive = Drive{};
    drive.setloc_pending = setloc_pending;
    drive.irq_enable = 0x1F;
    // -1 stands for no sector, because 0 is a valid sector number.
    drive.setloc_lba = -1;
    drive.last_sector_lba = -1;
    xa_reset();
    spu_cd_audio_reset();
    warm_routes_reset();
    sector_history_clear();
    g_disc_speed_divisor = 1;
    timing_reset_state();
    if (path) mount(path);
    // Has to follow the mount, as the status depends on whether a disc is now present.
    drive.stat_reg = cdrom_has_disc() ? kStatMotor : kStatShellOpen;
    diagnostics_reset_at_init();
    trace_cdrom('N', 0, iso_handle ? 1 : 0, 0);
}

// Copies the paths and returns how many were accepted, which can be less than the roster's count:
// with three paths of which the second is null, the count is 3, the result 2, and the last disc is
// still number 3. Nothing is mounted here; a selected number outside the roster leaves the
// selection at 0.
int cdrom_disc_roster_set(const char *const *paths, i32 count, i32 selected) {
    s_disc_roster_count = 0;
    s_disc_selected = 0;
    std::memset(s_disc_roster, 0, sizeof s_disc_roster);
    int accepted = 0;
    if (paths && count > 0) {
        // a refused entry stays in place, empty, so that the discs after it keep their numbers
        s_disc_roster_count = std::min<i32>(count, CDROM_ROSTER_MAX);
        for (i32 i = 0; i < s_disc_roster_count; ++i) {
            const char *p = paths[i];
            const size_t n = p ? std::strlen(p) : 0;
            if (!p || n >= CDROM_ROSTER_PATH_MAX) {
                std::fprintf(stderr, "cdrom: disc %d of the roster is refused: %s\n", int(i + 1),
                             p ? "its path is longer than 1023 bytes" : "no path was given");
                continue;
            }
            std::snprintf(s_disc_roster[i], CDROM_ROSTER_PATH_MAX, "%s", p);
            ++accepted;
        }
    }
    if (selected >= 1 && selected <= s_disc_roster_count) s_disc_selected = selected;
    return accepted;
}

i32 cdrom_disc_roster_count(void) { return s_disc_roster_count; }

const char *cdrom_disc_roster_path(i32 n) {
    if (n < 1 || n > s_disc_roster_count || !s_disc_roster[n - 1][0]) return nullptr;
    return s_disc_roster[n - 1];
}

i32 cdrom_disc_selected(void) { return s_disc_selected; }

// The text belongs to the mounted image's reader, so it must not be kept across a mount. Null
// means either no disc or nothing refused.
const char *cdrom_mount_refusal(void) {
    if (!iso_handle) return nullptr;
    const std::string &why = reinterpret_cast<PS1::ISOReader *>(iso_handle)->GetError();
    return why.empty() ? nullptr : why.c_str();
}
u32 cdrom_mounted_sector_count(void) { return iso_handle ? iso_sector_count(iso_handle) : 0; }
i32 cdrom_mounted_track_count(void) { return iso_handle ? iso_track_count(iso_handle) : 0; }

// An unknown or empty number returns 0 before the drive is touched. A failed mount also returns 0,
// but by then the lid sequence has run and the old image is closed, so the selection drops to 0.
int cdrom_disc_select(i32 n) {
    const char *path = cdrom_disc_roster_path(n);
    if (!path) return 0;
    psx_timeline_touch(PSX_TL_CDROM);
    lid_open_sequence();
    mount(path);
    if (!iso_handle) {
        s_disc_selected = 0;
        return 0;
    }
    // The same sector number holds other data on the new disc, so the buffered sector, the
    // last-sector record and the seek target must not outlive the swap.
    clear_sector_buffer();
    drive.last_sector_lba = -1;
    drive.last_sector_size = 0;
    drive.setloc_lba = -1;
    warm_tracker_reset();
    s_disc_selected = n;
    // Save states are scoped by disc number only for a roster of two or more; otherwise the scope
    // is 0.
    savestate_set_disc_scope(s_disc_roster_count >= 2 ? n : 0);
    trace_cdrom('M', n, 1, 0);
    return 1;
}

void debug_force_cd_reinsert(void) {
    psx_timeline_touch(PSX_TL_CDROM);
    lid_open_sequence();
}

// Makes the drive look as if the guest had already read all count sectors from lba. Every check
// comes before copy is called, and copy before the first change to the drive, so a 0 result leaves
// the drive as it was and the ordinary read can go on. Only the last sector is compared with the
// disc.
int cdrom_resident_complete_read(u32 lba, u32 count, const u8 *last_sector_data, int (*copy)(void *user),
                                 void *user) {
    if (count < 1 || !last_sector_data || !copy || !cdrom_has_disc()) return 0;
    if (lba > 0x7FFFFF00u || count > 0x7FFFFF00u - lba) return 0;
    const u32 sectors = iso_sector_count(iso_handle);
    // The first test keeps sectors - lba from wrapping in the second.
    if (lba >= sectors || count > sectors - lba) return 0;
    // The position must still equal the Setloc target, so the read has not yet moved past its
    // first sector.
    if (!double_speed_readn(lba) || i32(lba) != drive.setloc_lba) return 0;
    if (!quiet_towards_guest() || fifo_unread()) return 0;
    const u32 last = lba + count - 1;
    u8 raw[kRawBytes];
    if (!plain_data_sector(last, last_sector_data, raw)) return 0;
    if (!copy(user)) return 0;

    psx_timeline_touch(PSX_TL_CDROM);
    stop_read_stream();
    clear_sector_buffer();
    const bool whole = (drive.mode_reg & kModeWholeSector) != 0;
    const i32 len = whole ? kSectorBytes : kUserBytes;
    // The slot the last sector would reach if each sector took the next one: with eight slots, 10
    // sectors end in slot 2.
    const int slot = int(count % kRingSlots);
    drive.ring_read = drive.ring_write = slot;
    Slot &s = drive.ring[slot];
    std::memcpy(s.data, whole ? raw + 12 : raw + 24, size_t(len));
    s.size = s.consumed = len;
    std::memcpy(drive.fifo.data, s.data, sizeof s.data);
    drive.fifo.size = len;
    // A whole sector starts with 12 header and subheader bytes, so 2060 is the end of the 2048
    // user bytes and leaves the 280 check bytes unread. cdrom_resident_feed_sector recognises this
    // very position.
    drive.fifo.pos = whole ? 2060 : kUserBytes;
    drive.request_reg |= 0x80;
    std::memcpy(drive.last_sector_buffer, s.data, sizeof s.data);
    drive.last_sector_lba = i32(last);
    drive.last_sector_size = len;
    drive.last_sector_frame = i32(s_frame_count);
    drive.last_sector_mode = drive.mode_reg;
    drive.last_sector_have_raw = 1;
    drive.last_sector_raw_mode = 2;
    drive.last_xa_file = raw[16];
    drive.last_xa_channel = raw[17];
    drive.last_xa_submode = raw[18];
    drive.last_xa_coding = raw[19];
    set_read_position(lba + count);
    drive.setloc_pending = 0;
    const u8 header[8] = {2, raw[16], raw[17], raw[18], raw[19], 1, 0, 0};
    record_sector_history(i32(last), len, drive.mode_reg, 1, s.data, header);
    trace_cdrom('H', i32(lba), i32(count), 0);
    return 1;
}

// Hands over one sector ahead of its time through the ordinary delivery path and, unlike
// cdrom_resident_complete_read, leaves the read running.
int cdrom_resident_feed_sector(u32 lba, const u8 *user_data) {
    if (!user_data || !cdrom_has_disc() || lba > 0x7FFFFF00u || lba >= iso_sector_count(iso_handle)) return 0;
    if (!double_speed_readn(lba) || drive.xa_data_end_pending || drive.cdda_data_end_pending) return 0;
    if (!quiet_towards_guest()) return 0;
    // A guest in whole-sector mode may stop after the user data, leaving the FIFO formally unread.
    // That is accepted only if the FIFO holds the sector just before this one; lba >= 1 keeps lba
    // - 1 from wrapping.
    const bool previous_read_to_its_ecc = drive.fifo.pos == 2060 && drive.fifo.size == kSectorBytes &&
                                          drive.mode_reg == 0xA0 && drive.last_sector_mode == 0xA0 &&
                                          drive.last_sector_have_raw && lba >= 1 &&
                                          drive.last_sector_lba == i32(lba - 1);
    if (fifo_unread() && !previous_read_to_its_ecc) return 0;
    u8 raw[kRawBytes];
    if (!plain_data_sector(lba, user_data, raw)) return 0;
    const u32 a = lba + 150;
    // The sector's own header must carry its address in BCD: sector 16 has to say 00:02:16.
    if (raw[12] != to_bcd(a / 4500) || raw[13] != to_bcd((a / 75) % 60) || raw[14] != to_bcd(a % 75))
        return 0;

    psx_timeline_touch(PSX_TL_CDROM);
    const u64 seq = cd_timing_begin_sector(i32(lba));
    deliver_read_sector_with_raw(raw);
    cd_timing_flag(seq, CD_TIMING_DATA);
    cd_timing_arm_irq(seq);
    drive.accel_block_accum = 0;
    // The next sector is timed from this delivery, not from the deadline that was pending.
    drive.read_delay = i32(sector_delay_cycles());
    drive.timing_next_due = now() + u64(drive.read_delay);
    trace_cdrom('H', i32(lba), 1, 0);
    return 1;
}

} // extern "C"
