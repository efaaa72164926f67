// The present thread's slot hand-over without GL: refusals, the slot cycle, a producer that
// waits for a free slot while the worker is busy, results handed back or disposed of.
#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "pt_slots.h"

namespace {

// Runs the slot hand-over with the test thread as the producer and plain callbacks in place of GL
// work. The config passes one Worker as the user pointer, and the callbacks write into it what the
// worker thread asked of them. Payload n gives result 1000 + n, so a result handed back by a later
// submit or disposed of names its present. The fixture opens the block and stops the thread before
// its Worker goes away.
struct Worker {
    std::atomic<int> ctx_ok{1}, ctx_takes{0}, ctx_gives{0};
    std::atomic<int> block{0}; // present waits while set
    std::atomic<int> presenting{0};
    // Guards shown and disposed while the thread runs; the tests read both without it, but only
    // after pt_stop.
    std::mutex m;
    std::vector<std::pair<int, u64>> shown; // slot, payload
    std::multiset<u64> disposed;
};

// Only a take can fail: with ctx_ok at 0 the start is refused, yet the take is still counted.
int ctx_cb(void *u, int take) {
    auto *w = static_cast<Worker *>(u);
    if (!take) {
        w->ctx_gives.fetch_add(1);
        return 1;
    }
    w->ctx_takes.fetch_add(1);
    return w->ctx_ok.load();
}
u64 present_cb(void *u, int slot, u64 payload) {
    auto *w = static_cast<Worker *>(u);
    // Set before the wait, so a test can tell that the worker is held inside this present.
    w->presenting.store(1);
    while (w->block.load())
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    std::lock_guard<std::mutex> g(w->m);
    w->shown.push_back({slot, payload});
    w->presenting.store(0);
    return 1000 + payload; // the "fence" of this present
}
void dispose_cb(void *u, u64 result) {
    auto *w = static_cast<Worker *>(u);
    std::lock_guard<std::mutex> g(w->m);
    w->disposed.insert(result);
}

class PtSlots : public ::testing::Test {
  protected:
    Worker w;
    void TearDown() override {
        // The block must open first: a present held in its loop would never end, and the stop has
        // queued slots to show.
        w.block.store(0);
        pt_stop();
    }
    PtConfig config(int slots) { return PtConfig{slots, ctx_cb, present_cb, dispose_cb, &w}; }
};

TEST_F(PtSlots, RefusalsAndOff) {
    // Start values other than 0 prove that a refused submit still clears both outputs.
    u64 prev = 7, wait = 7;
    EXPECT_EQ(pt_submit(1, &prev, &wait), -1);
    EXPECT_EQ(prev, 0u);
    EXPECT_EQ(wait, 0u);
    EXPECT_EQ(pt_current(), -1);
    EXPECT_EQ(pt_running_for_test(), 0);
    PtConfig no_ctx = config(3), no_present = config(3);
    no_ctx.context = nullptr;
    no_present.present = nullptr;
    const struct {
        const char *what;
        const PtConfig *c;
    } cases[] = {{"null", nullptr}, {"no context", &no_ctx}, {"no present", &no_present}};
    for (const auto &c : cases)
        EXPECT_EQ(pt_start(c.c), 0) << c.what;
    for (int slots : {0, 1, 5}) {
        PtConfig c = config(slots);
        EXPECT_EQ(pt_start(&c), 0) << slots << " slots";
    }
    // A failed take must leave nothing behind: the same config starts once ctx_ok is 1 again.
    w.ctx_ok.store(0);
    PtConfig c = config(3);
    EXPECT_EQ(pt_start(&c), 0) << "the worker's context failed";
    EXPECT_EQ(pt_running_for_test(), 0);
    w.ctx_ok.store(1);
    ASSERT_EQ(pt_start(&c), 1);
    EXPECT_EQ(pt_start(&c), 0) << "already running";
    EXPECT_EQ(pt_current(), 0);
}

TEST_F(PtSlots, SlotsCycleAndResultsComeBackWithTheirSlot) {
    PtConfig c = config(3);
    ASSERT_EQ(pt_start(&c), 1);
    std::vector<u64> got;
    int slot = pt_current();
    for (u64 i = 1; i <= 9; ++i) {
        u64 prev = 0;
        const int next = pt_submit(i, &prev, nullptr);
        EXPECT_NE(next, slot) << "the producer moves on to another slot";
        EXPECT_GE(next, 0);
        EXPECT_LT(next, 3);
        if (prev) got.push_back(prev);
        slot = next;
        pt_drain_for_test();
    }
    // With every present drained before the next submit, each slot taken again hands back the
    // result of its own last present.
    ASSERT_EQ(got.size(), 7u);
    // Submits 1 and 2 move on to slots not yet presented and hand back nothing. Submit 3 returns
    // to slot 0 and gets 1001, and so on to submit 9 with 1007; 1008 and 1009 stay uncollected.
    for (size_t i = 0; i < got.size(); ++i)
        EXPECT_EQ(got[i], 1000 + i + 1) << i;
    pt_stop();
    EXPECT_EQ(w.shown.size(), 9u);
    EXPECT_EQ(w.disposed, (std::multiset<u64>{1008, 1009}))
        << "the uncollected results are disposed of at stop";
    EXPECT_EQ(w.ctx_gives.load(), 1);
    PtStats st;
    pt_get_stats(&st);
    EXPECT_EQ(st.submits, 9u);
    EXPECT_EQ(st.presents, 9u);
    EXPECT_EQ(st.slots, 3);
    EXPECT_EQ(st.waits, 0u);
}

TEST_F(PtSlots, WithTwoSlotsTheSecondSubmitWaitsForABlockedPresent) {
    PtConfig c = config(2);
    ASSERT_EQ(pt_start(&c), 1);
    w.block.store(1);
    u64 wait = 99;
    EXPECT_EQ(pt_submit(1, nullptr, &wait), 1);
    EXPECT_EQ(wait, 0u) << "a free slot was there";
    // Until the worker is inside the first present, slot 0 is not surely held and the second
    // submit might not wait.
    while (!w.presenting.load())
        std::this_thread::yield();
    std::thread opener([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        w.block.store(0);
    });
    // Slot 0 is the only other slot, so this returns only after the opener lets its present
    // finish.
    EXPECT_EQ(pt_submit(2, nullptr, &wait), 0);
    opener.join();
    EXPECT_GT(wait, 0u);
    PtStats st;
    pt_get_stats(&st);
    EXPECT_EQ(st.waits, 1u);
    EXPECT_EQ(st.wait_ns, wait);
    EXPECT_GE(st.queued_high, 1);
    pt_stop(); // the queued slot is still shown
    EXPECT_EQ(w.shown.size(), 2u);
    // Without an output for it the previous result is disposed of at once.
    EXPECT_EQ(w.disposed.count(1001), 1u);
    // No later submit took this slot again, so the stop disposes of its result.
    EXPECT_EQ(w.disposed.count(1002), 1u);
}

} // namespace
