// The BIOS's asynchronous CD-ROM calls (guest kcdasync), generated and interpreted, with the test
// disc of files in the drive: the sectors they read must be what the disc builder's manifest says
// BIG.BIN holds (and, in the 924h-byte mode, the sector's own header: its address in BCD and mode
// 2), and each call that the drive took must leave exactly its completion event ready.
#include <gtest/gtest.h>

#include <vector>

#include "cdrom.h"
#include "files_disc.h"
#include "support/guest_run.h"
#include "support/guest_variant.h"

namespace {

using guest_variant::Way;

constexpr u32 kDone = 1; // bit 0 spec 20h ready, bit 1 80h, bit 2 8000h

u8 bcd(u32 v) { return u8((v / 10) << 4 | (v % 10)); }

// The first word of a raw sector after its sync bytes: minute, second, sector (BCD), mode 2.
u32 header_word(u32 lba) {
    const u32 a = lba + 150;
    return u32(bcd(a / 4500)) | u32(bcd(a / 75 % 60)) << 8 | u32(bcd(a % 75)) << 16 | 0x02u << 24;
}

std::vector<u32> expected() {
    const u32 big = files_disc::file(files_disc::manifest_files(), "DATA/BIG.BIN").lba;
    using files_disc::fill_word;
    return {
        1, big,                                                           // CdInit, CdGetLbn
        1, kDone,                                                         // seek
        1, kDone, fill_word(big, 0), fill_word(big, 511), fill_word(big + 1, 0), // two sectors
        1, kDone, 0x02,                                                   // status: the motor on
        1, kDone, 1, kDone,                                               // seek, read 924h-byte sectors
        header_word(big), fill_word(big, 0), header_word(big + 1), fill_word(big + 1, 0),
        1, kDone,                                                         // the mode alone
        0, 0,                                                             // refused: no event
        2048, fill_word(big, 0), fill_word(big, 511),                     // a file read after it
    };
}

CPUState g_ctx;

class CdromAsync : public guest_variant::Fixture {};

TEST_P(CdromAsync, CallsReadTheDiscAndDeliverTheirCompletion) {
    guest_variant::InterpreterWatch watch(GetParam());
    const guest_run::Run r =
        guest_run::run(&g_ctx, DEVICE_ROM, DEVICE_EXE, [] { cdrom_init(files_disc::cue()); });
    ASSERT_EQ(r.exited, 1) << r.tty;
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.words(), expected());
}

INSTANTIATE_TEST_SUITE_P(, CdromAsync, ::testing::Values(Way::Generated, Way::Interpreted), guest_variant::name);

} // namespace
