// The game-started mark: which dispatches set it, the one-shot work its first setting does, and
// how a saved state and a new game range change it.
#include <gtest/gtest.h>

#include <cstring>

#include "core/code_change.h"
#include "core/memory.h"
#include "debug.h"
#include "fakes/fake_devices.h"

namespace {

class GameStart : public ::testing::Test {
protected:
    void SetUp() override {
        fakes::reset();
        // Setting a range also clears the started mark, so each test begins with the game not
        // started.
        fntrace_set_game_range(0, 0);
    }
    void TearDown() override { fntrace_set_game_range(0, 0); }
    // Counts the calls the fake drive recorded, which tells a single notification from a repeated
    // one.
    static int notified() { return static_cast<int>(fakes::calls_named("cdrom_notify_game_started").size()); }
    CPUState ctx{};
};

TEST_F(GameStart, TheEntryInAnySegmentMarksItOnce) {
    // An entry of 0 means none is configured. 0xA0010000 and 0x00010000 reach the same RAM as
    // 0x80010000, so they count as the entry too.
    const struct {
        const char *name;
        u32 entry, pc;
        int started;
    } cases[] = {
        {"no entry configured", 0, 0x80010000u, 0},
        {"another address", 0x80010000u, 0x80010004u, 0},
        {"the entry", 0x80010000u, 0x80010000u, 1},
        {"through KSEG1", 0x80010000u, 0xA0010000u, 1},
        {"through KUSEG", 0x80010000u, 0x00010000u, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Run again for each row, so that the previous row's mark and recorded call do not carry
        // over.
        SetUp();
        fntrace_set_game_range(c.entry, 0);
        fntrace_maybe_mark_game_started(&ctx, c.pc);
        EXPECT_EQ(fntrace_is_game_started(), c.started);
        EXPECT_EQ(notified(), c.started);
    }
}

TEST_F(GameStart, FirstMarkClearsTheBootScratchAndTellsTheDrive) {
    u8 *ram = memory_get_ram_ptr();
    std::memset(ram, 0xAB, 32);
    fntrace_set_game_range(0x80010000u, 0);
    fntrace_maybe_mark_game_started(&ctx, 0x80010000u);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(ram[i], 0) << i;
    EXPECT_EQ(ram[16], 0xAB) << "only the first 16 bytes";
    // Dirties the cleared bytes again; a second run of the one-shot work would zero them.
    std::memset(ram, 0xAB, 16);
    fntrace_maybe_mark_game_started(&ctx, 0x80010000u);
    fntrace_mark_game_started(&ctx);
    EXPECT_EQ(ram[0], 0xAB) << "the one-shot work ran once";
    EXPECT_EQ(notified(), 1);
}

TEST_F(GameStart, RestoreSetsTheFlagWithoutTheWorkAndANewRangeClearsIt) {
    u8 *ram = memory_get_ram_ptr();
    std::memset(ram, 0xAB, 16);
    fntrace_set_game_range(0x80010000u, 0);
    // Any non-zero saved value is stored as 1, so 7 comes back as 1.
    EXPECT_EQ(fntrace_restore_game_started(7), 1);
    EXPECT_EQ(fntrace_is_game_started(), 1);
    EXPECT_EQ(ram[0], 0xAB);
    EXPECT_EQ(notified(), 0);
    EXPECT_EQ(fntrace_restore_game_started(0), 0);
    // The restore of 0 just above cleared the flag, so it is set again to give the new range
    // something to clear.
    fntrace_restore_game_started(1);
    fntrace_set_game_range(0x80020000u, 0);
    EXPECT_EQ(fntrace_is_game_started(), 0);
}

} // namespace
