// The VRAM journal's policy and its rollback, on a small VRAM of the test's own.
#include <gtest/gtest.h>

#include <vector>

#include "present.h"

namespace {

constexpr int kW = 64, kH = 32; // a small VRAM: the policy only sees its size

struct Journal {
    RenderPassJournal j{};
    ~Journal() { render_pass_journal_free(&j); }
};

TEST(PassJournal, PolicyTable) {
    Journal journal;
    std::vector<u16> vram(kW * kH);
    ASSERT_EQ(render_pass_journal_add(&journal.j, vram.data(), kW, 40, 0, 8, 8), 0);
    const struct {
        int x, y, w, h, may;
        int policy, cx, cy, cw, ch; // the answer and the rectangle as clipped
    } cases[] = {
        {0, 0, 0, 4, 1, 0, 0, 0, 0, 4},       // empty
        {64, 0, 8, 8, 1, 0, 64, 0, 8, 8},     // clipped to nothing at the right edge
        {-8, -4, 8, 4, 0, 0, -8, -4, 8, 4},   // clipped to nothing at the top left
        {2, 2, 4, 4, 0, 0, 2, 2, 4, 4},       // inside the pass rectangle
        {-2, -2, 6, 6, 0, 0, 0, 0, 4, 4},     // inside it once clipped
        {10, 0, 4, 4, 0, 2, 10, 0, 4, 4},     // outside, no journaling: refused
        {10, 0, 4, 4, 1, 1, 10, 0, 4, 4},     // outside: journal it
        {60, 30, 10, 10, 1, 1, 60, 30, 4, 2}, // clipped, then journaled
        {42, 2, 4, 4, 1, 0, 42, 2, 4, 4},     // inside a journaled rectangle
        {42, 2, 4, 4, 0, 2, 42, 2, 4, 4},     // the journal is not asked without journaling
        {38, 2, 4, 4, 1, 1, 38, 2, 4, 4},     // overlaps the journaled one only in part
    };
    for (const auto &c : cases) {
        int x = c.x, y = c.y, w = c.w, h = c.h;
        EXPECT_EQ(render_pass_vram_policy(&journal.j, 0, 0, 8, 8, kW, kH, c.may, &x, &y, &w, &h), c.policy)
            << c.x << "," << c.y << " " << c.w << "x" << c.h;
        EXPECT_EQ(x, c.cx);
        EXPECT_EQ(y, c.cy);
        EXPECT_EQ(w, c.cw);
        EXPECT_EQ(h, c.ch);
    }
}

TEST(PassJournal, TheLastEntryBacksUpTheWholeVram) {
    Journal journal;
    std::vector<u16> vram(kW * kH, 7);
    for (int i = 0; i < 63; ++i) {
        int x = i % kW, y = 16 + i / kW, w = 1, h = 1;
        ASSERT_EQ(render_pass_vram_policy(&journal.j, 0, 0, 8, 8, kW, kH, 1, &x, &y, &w, &h), 1) << i;
        ASSERT_EQ(render_pass_journal_add(&journal.j, vram.data(), kW, x, y, w, h), i);
    }
    int x = 30, y = 4, w = 2, h = 2;
    ASSERT_EQ(render_pass_vram_policy(&journal.j, 0, 0, 8, 8, kW, kH, 1, &x, &y, &w, &h), 1);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
    EXPECT_EQ(w, kW);
    EXPECT_EQ(h, kH);
    ASSERT_EQ(render_pass_journal_add(&journal.j, vram.data(), kW, x, y, w, h), 63);
    EXPECT_EQ(render_pass_journal_add(&journal.j, vram.data(), kW, 9, 9, 1, 1), -1); // full
    int lx = 50, ly = 20, lw = 5, lh = 5;
    EXPECT_EQ(render_pass_vram_policy(&journal.j, 0, 0, 8, 8, kW, kH, 1, &lx, &ly, &lw, &lh), 0);
    EXPECT_EQ(journal.j.count, 64);
}

TEST(PassJournal, FullJournalRefusesAndEmptyRectanglesAreNotSaved) {
    Journal journal;
    std::vector<u16> vram(kW * kH);
    EXPECT_EQ(render_pass_journal_add(&journal.j, vram.data(), kW, 0, 0, 0, 4), -1);
    EXPECT_EQ(render_pass_journal_add(&journal.j, vram.data(), kW, 0, 0, 4, -1), -1);
    journal.j.count = RENDER_PASS_JOURNAL_CAP;
    int x = 20, y = 20, w = 1, h = 1;
    EXPECT_EQ(render_pass_vram_policy(&journal.j, 0, 0, 8, 8, kW, kH, 1, &x, &y, &w, &h), 2);
    journal.j.count = 0;
}

TEST(PassJournal, RollbackPutsOverlappingEntriesBackNewestFirst) {
    Journal journal;
    std::vector<u16> vram(kW * kH);
    for (int i = 0; i < kW * kH; ++i)
        vram[i] = static_cast<u16>(i);
    const std::vector<u16> original = vram;
    ASSERT_EQ(render_pass_journal_add(&journal.j, vram.data(), kW, 10, 4, 8, 6), 0);
    for (int y = 4; y < 10; ++y)
        for (int x = 10; x < 18; ++x)
            vram[y * kW + x] = 0xAAAA;
    // The second entry saves pixels the pass already drew over: only the first has the originals.
    ASSERT_EQ(render_pass_journal_add(&journal.j, vram.data(), kW, 14, 6, 10, 10), 1);
    for (int y = 6; y < 16; ++y)
        for (int x = 14; x < 24; ++x)
            vram[y * kW + x] = 0xBBBB;
    render_pass_journal_rollback(&journal.j, vram.data(), kW);
    EXPECT_EQ(vram, original);
    EXPECT_EQ(journal.j.count, 0);
    EXPECT_GE(journal.j.capacity[1], 100u); // kept for the next pass
    render_pass_journal_free(&journal.j);
    EXPECT_EQ(journal.j.pixels[1], nullptr);
    EXPECT_EQ(journal.j.capacity[1], 0u);
}

} // namespace
