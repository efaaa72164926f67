// The interrupt checks at block exits, reached through the callback table as a shard calls them,
// and the table itself.
#include "core/memory.h"
#include "loader_fixture.h"

namespace ovltest {
namespace {

class irq_checks : public Loader {
  protected:
    // As used below, index 1 counts checks held back by the budget or the CD-ROM filter, 2 those
    // that ran and found nothing pending, and 3 those stopped by SR.
    std::array<u64, 6> skips() const {
        std::array<u64, 6> s{};
        overlay_loader_get_ci_skip_diag(&s[0], &s[1], &s[2], &s[3], &s[4], &s[5]);
        return s;
    }
    // The interrupt registers and the environment outlive a test, so leftovers would change what
    // the next one sees.
    void TearDown() override {
        i_stat = i_mask = 0;
        for (const char *v : {"PSX_OVERLAY_IRQ_BUDGET", "PSX_OVERLAY_IRQ_NO_CDROM"})
            unsetenv(v);
        Loader::TearDown();
    }
    CPUState c{};
};

TEST_F(irq_checks, ARateLimitOfThreeRunsEveryThirdCheck) {
    init();
    const OverlayHostCallbacks *t = overlay_loader_callbacks();
    overlay_loader_set_irq_suppress(1, 3);
    std::vector<int> ran;
    for (int i = 1; i <= 9; ++i) {
        // With nothing pending, a check that runs raises index 2, so comparing it before and after
        // tells which calls ran. Of nine, 3, 6 and 9 run and six are suppressed.
        const u64 none = skips()[2];
        t->check_interrupts(&c);
        if (skips()[2] != none) ran.push_back(i);
    }
    EXPECT_EQ(ran, (std::vector<int>{3, 6, 9}));
    u64 suppressed = 0;
    overlay_loader_get_irq_suppress(nullptr, nullptr, &suppressed);
    EXPECT_EQ(suppressed, 6u);
}

TEST_F(irq_checks, ABudgetOfZeroRunsEveryCheckAndAnyBudgetRunsTheFirst) {
    setenv("PSX_OVERLAY_IRQ_BUDGET", "0", 1);
    init();
    const OverlayHostCallbacks *t = overlay_loader_callbacks();
    for (int i = 0; i < 4; ++i)
        t->check_interrupts_at(&c, 0x800A0000u);
    EXPECT_EQ(skips()[2], 4u);
    // The reset lets init() take the new budget and clears the counters: the count expected below
    // is 1, not 5.
    overlay_loader_reset_for_test();
    setenv("PSX_OVERLAY_IRQ_BUDGET", "0x100000", 1);
    init();
    for (int i = 0; i < 4; ++i)
        t->check_interrupts(&c);
    EXPECT_EQ(skips()[2], 1u) << "the first check after start runs";
    EXPECT_EQ(skips()[1], 3u);
}

TEST_F(irq_checks, OnlyTheCdromInterruptPendingIsSuppressed) {
    setenv("PSX_OVERLAY_IRQ_NO_CDROM", "1", 1);
    init();
    const OverlayHostCallbacks *t = overlay_loader_callbacks();
    // Bit 2 is the CD-ROM interrupt. The value 5 adds bit 0, vertical blank, so the filter lets
    // the check through and it goes on to SR, which is zero in this context.
    i_stat = 4;
    i_mask = 4;
    t->check_interrupts(&c);
    EXPECT_EQ(skips()[1], 1u);
    i_stat = 5;
    i_mask = 5;
    t->check_interrupts(&c);
    EXPECT_EQ(skips()[1], 1u);
    EXPECT_EQ(skips()[3], 1u) << "SR has neither IEc nor IM2";
}

TEST_F(irq_checks, EveryFillLeavesSlotSevenZeroAndFillsTheRest) {
    for (int fill = 0; fill < 2; ++fill) {
        const OverlayHostCallbacks *t = overlay_loader_callbacks();
        void *slots[54];
        std::memcpy(slots, t, sizeof slots);
        // The comparison works both ways: slot 7 must be null and the other 53 must not be. The
        // second pass repeats this for another request of the table.
        for (int i = 0; i < 54; ++i)
            EXPECT_EQ(slots[i] == nullptr, i == 7) << "slot " << i;
    }
}

} // namespace
} // namespace ovltest
