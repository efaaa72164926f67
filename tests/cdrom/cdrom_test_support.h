// Shared by the drive's tests: the discs mkdisc built for them (with the LBAs their manifests
// give), a fixture that puts the drive, the SPU, the DMA controller, RAM and guest time back to
// power-on, and the register words a guest would write, so that cases read as register sessions.
#ifndef PSX_TESTS_CDROM_TEST_SUPPORT_H
#define PSX_TESTS_CDROM_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "cdrom.h"
#include "psx_types.h"

namespace cdtest {

// The cue sheet (or other container) of a built test disc: "drive", "other", "plain", "minute".
std::string disc_path(const std::string &name, const std::string &suffix = "_single.cue");
// What the drive disc's manifest says about it.
struct DriveDisc {
    u32 file_lba, file_sectors;   // FILE.BIN, LBA-named sectors
    u32 music_lba, music_sectors; // XA/MUSIC.XA, channels 0..4 interleaved
    u32 end_lba, end_sectors;     // XA/END.XA, one channel ending with end of file
    u32 track2_start, track2_pregap, track3_start, track3_pregap, leadout;
};
const DriveDisc &drive_disc();
// Index 01 of a track of a built disc, from its manifest.
u32 manifest_track_start(const std::string &disc, int track);
// The words of an LBA-named data sector: (lba << 10) | word index.
std::vector<u8> lba_sector(u32 lba);
// The two stereo frames of a CD-DA sector's frame k, as mkdisc encodes them.
void cdda_frame(u32 lba, u32 k, i16 *left, i16 *right);

u8 bcd(u32 v);
void msf(u32 lba, u8 out[3]); // BCD minute, second, frame of lba + 150

// Guest time: the counter moves first, then the drive advances, as the scheduler does it.
void advance(u64 cycles);
u64 now();

// Register access as the guest makes it.
void reg_write(u32 reg, u8 value); // reg 0..3
u8 reg_read(u32 reg);
void bank(u8 index);
void command(u8 cmd, std::initializer_list<u8> params = {});
std::vector<u8> response();       // every byte left in the response FIFO
u8 irq_type();                    // index 1 flag register, low three bits
void ack(u8 bits = 0x1F);         // acknowledge through index 1
u8 status();                      // 1F801800h
void request(u8 value);           // index 0, register 3
std::vector<u8> read_data(u32 n); // n data bytes through register 2

// A command and its first response, acknowledged: INT type and bytes.
struct Answer {
    u8 type;
    std::vector<u8> bytes;
};
Answer exchange(u8 cmd, std::initializer_list<u8> params = {});
// Advances until the drive sets an interrupt (at most limit cycles); the type, or 0.
u8 wait_irq(u64 limit, u64 step = 1000);
// Mode byte and a read started at lba; the first response acknowledged.
void start_read(u32 lba, u8 mode, u8 cmd = 0x06);

class DriveTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;
    // Power-on with a disc mounted (empty name: an image that does not open, so no disc).
    static void power_on(const std::string &disc = "drive");
};

} // namespace cdtest

#endif
