// The serial-port guest program end to end: booted on the built-in BIOS with a pad plugged in and
// a card whose frame 0x40 the test wrote, it must see the pad's answers, read that frame, write
// frame 0x41 and read it back, each with the acknowledges of the protocol; afterwards the card
// file on disk holds the frame it wrote. Each test runs generated and interpreted.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <vector>

#include "../../guest/include/psx/results.h"
#include "../../runtime/core/cycles_internal.h"
#include "core/cycles.h"
#include "core/memory.h"
#include "core/scheduler.h"
#include "guest_host.h"
#include "support/guest_run.h"
#include "support/guest_variant.h"
#include "sio.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

using guest_variant::Way;

constexpr u16 kButtons = 0xB7E5;
// Cycles of one whole run, first measured on generated code (so a regression check, not an
// oracle); the interpreter must reach the same total.
constexpr u64 kPinnedCycles = 872377;

using GuestRun = guest_run::Run;

u8 pattern(int i) { return u8(i * 5 + 7); }
u8 written(int i) { return u8(i * 3 + 1); }

// The program's way of folding a sequence of answers into one word.
u32 fold(std::initializer_list<u8> bytes, u32 h = 0) {
    for (u8 b : bytes)
        h = h * 31u + b;
    return h;
}

CPUState g_ctx;

GuestRun run_once(const fs::path &dir) {
    std::vector<u8> card(PSX_MEMCARD_BYTES);
    memcard_format(card.data());
    for (int i = 0; i < 128; ++i)
        card[0x40 * 128 + i] = pattern(i);
    std::ofstream(dir / "card1.mcd", std::ios::binary).write(reinterpret_cast<const char *>(card.data()),
                                                             std::streamsize(card.size()));
    sio_init();
    memcard_init(dir.c_str());
    sio_connect_pad(0);
    sio_set_pad_state(kButtons);
    return guest_run::run(&g_ctx, GUEST_ROM, GUEST_EXE);
}

class SioGuest : public guest_variant::Fixture {};

TEST_P(SioGuest, PadPollAndCardFramesThroughTheRegisters) {
    testsupport::TempDir dir;
    const GuestRun r = run_once(dir.path());
    ASSERT_EQ(r.exited, 1) << "the program never reached exit";
    EXPECT_EQ(r.block[0], PSX_RESULTS_MAGIC);
    EXPECT_EQ(r.block[3], PSX_RESULTS_DONE);
    ASSERT_EQ(r.block[1], 13u);
    const u32 *w = r.block.data() + 4;

    EXPECT_EQ(w[0], 0xFFu | 0x41u << 8 | 0x5Au << 16 | u32(kButtons & 0xFF) << 24) << "FF 41 5A btnlo";
    EXPECT_EQ(w[1], u32(kButtons >> 8));
    EXPECT_EQ(w[2], 0x0Fu) << "every pad byte acknowledged but the last";

    u32 data_sum = 0;
    u8 x = 0x40;
    for (int i = 0; i < 128; ++i) {
        data_sum = data_sum * 31u + pattern(i);
        x ^= pattern(i);
    }
    EXPECT_EQ(w[3], fold({0xFF, 0x08, 0x5A, 0x5D, 0x00, 0x00, 0x5C, 0x5D, 0x00, 0x40}));
    EXPECT_EQ(w[4], data_sum);
    EXPECT_EQ(w[5], x) << "checksum";
    EXPECT_EQ(w[6], u32('G'));
    EXPECT_EQ(w[7], 0xFFFFFFFFu) << "the first 32 bytes of a read are all acknowledged";

    EXPECT_EQ(w[8], u32('G')) << "write end code";
    u32 h = fold({0xFF, 0x08, 0x5A, 0x5D, 0x00, 0x00, 0x41});
    for (int i = 0; i < 128; ++i)
        h = h * 31u + 0x00; // 127 zeros for the data, one for the checksum
    EXPECT_EQ(w[9], fold({0x5C, 0x5D}, h));
    EXPECT_EQ(w[10], 1u) << "frame read back as written";
    EXPECT_EQ(w[11], u32('G'));
    EXPECT_EQ(w[12], fold({0xFF, 0x00, 0x5A, 0x5D, 0x04, 0x00, 0x00, 0x80})) << "FLAG 00 after the write";

    std::ifstream f(dir.path() / "card1.mcd", std::ios::binary);
    std::vector<u8> disk(PSX_MEMCARD_BYTES);
    f.read(reinterpret_cast<char *>(disk.data()), std::streamsize(disk.size()));
    for (int i = 0; i < 128; ++i) {
        ASSERT_EQ(disk[0x41 * 128 + i], written(i)) << "byte " << i << " on disk";
        ASSERT_EQ(disk[0x40 * 128 + i], pattern(i));
    }
}

TEST_P(SioGuest, RunsAreRepeatableAndEndOnThePinnedTotal) {
    const guest_variant::InterpreterWatch watch(GetParam());
    testsupport::TempDir a, b;
    const GuestRun x = run_once(a.path());
    const GuestRun y = run_once(b.path());
    EXPECT_EQ(x.cycles, y.cycles);
    EXPECT_EQ(x.block, y.block);
    EXPECT_EQ(x.cycles, kPinnedCycles);
}

INSTANTIATE_TEST_SUITE_P(, SioGuest, ::testing::Values(Way::Generated, Way::Interpreted), guest_variant::name);

} // namespace
