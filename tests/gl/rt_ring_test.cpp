// The render thread's command ring without GL: record layout and padding, the wrap filler, the
// oversize limit, refusals, frames ahead, the context hand-over, the acquire log, stop, the tick
// deadline under a driven clock, and the one-producer rule.
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform.h"
#include "rt_ring.h"

// Runs a real render thread on the ring with callbacks that only take notes, so record layout,
// order and context ownership can be checked without GL. The test thread is the producer: it opens
// and commits records, ends frames, then drains or stops the ring before it looks at what ran.
// Both threads share one Probe, whose gate can hold the render thread inside a record and whose
// counters follow the context. The tick test also puts in a clock that it moves by hand. Each test
// ends with a stop while the Probe still exists.
extern "C" void rt_fail_thread_start_for_test(int fail);

namespace {

// A copy of the header fields, taken while the record runs, because the ring reuses its bytes
// after a wrap.
struct Seen {
    i16 op, arg;
    u32 size, payload_bytes, seq;
    u64 offset; // from the first record's header, which starts the fresh buffer
    u8 first;   // first payload byte
};

// What the render thread ran and who held the context.
struct Probe {
    std::mutex m;
    std::vector<Seen> seen;
    // Set by the first record run and kept over a restart, so offsets mean something only for the
    // first start in a test.
    const u8 *base = nullptr;
    // Starts at 1 for the test thread in SetUp; a take adds one and a give removes one. A maximum
    // of 2 means one thread took the context before the other gave it up.
    std::atomic<int> holders{0}, max_holders{0}, takes{0}, gives{0};
    std::atomic<int> gate_closed{0}; // exec waits while set
    std::atomic<int> in_exec{0};
    std::atomic<u64> ran{0};
    std::atomic<u64> tick_after_us{0}; // exec of op 3 asks for a tick this far ahead
};

Probe *g_probe = nullptr;

// Runs on the render thread. The gate comes before the notes, so a record held there shows up
// neither in seen nor in ran.
void exec_cb(void *user, const RtCommandHeader *h, const void *payload) {
    Probe &p = *static_cast<Probe *>(user);
    p.in_exec.store(1);
    while (p.gate_closed.load())
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    // Asked from here because a deadline set off the render thread is ignored. Microseconds become
    // nanoseconds: 2500 gives 2500000.
    if (h->op == 3) rt_tick_at(rt_now_ns() + p.tick_after_us.load() * 1000);
    {
        std::lock_guard<std::mutex> g(p.m);
        if (!p.base) p.base = reinterpret_cast<const u8 *>(h);
        // The payload is read only when it has bytes; an empty record may end exactly at the end
        // of the buffer.
        p.seen.push_back({h->op, h->arg, h->size, h->payload_bytes, h->seq,
                          (u64)(reinterpret_cast<const u8 *>(h) - p.base),
                          h->payload_bytes ? *static_cast<const u8 *>(payload) : (u8)0});
    }
    p.ran.fetch_add(1);
    p.in_exec.store(0);
}

void set_current_cb(void *user, int take) {
    Probe &p = *static_cast<Probe *>(user);
    if (take) {
        const int n = p.holders.fetch_add(1) + 1;
        int m = p.max_holders.load();
        // Raises the maximum and never lowers it; a failed exchange reloads m, and the loop ends
        // once m is at least n.
        while (n > m && !p.max_holders.compare_exchange_weak(m, n)) {
        }
        p.takes.fetch_add(1);
    } else {
        p.holders.fetch_sub(1);
        p.gives.fetch_add(1);
    }
}

class RtRing : public ::testing::Test {
  protected:
    Probe probe;
    void SetUp() override {
        g_probe = &probe;
        probe.holders.store(1); // the test thread owns the context before the start
    }
    void TearDown() override {
        // The gate opens before the stop, which runs all that was published and would otherwise
        // wait on a held record. The clock goes back only after the thread that waits on it has
        // ended.
        probe.gate_closed.store(0);
        rt_stop();
        psx_wait_clock_install(nullptr);
        EXPECT_LE(probe.max_holders.load(), 1) << "the context was current on two threads at once";
        g_probe = nullptr;
    }
    int start(u64 bytes = 1u << 20, int frames_ahead = 2, RtTickFn tick = nullptr) {
        RtConfig c{bytes, frames_ahead, exec_cb, set_current_cb, &probe, tick};
        return rt_start(&c);
    }
    // The pointer must not be null even for an empty payload. A failed assertion leaves only this
    // helper, and the test goes on.
    void record(i16 op, u32 payload, u8 fill = 0) {
        void *q = rt_cmd_begin(op, 0, payload);
        ASSERT_NE(q, nullptr) << "op " << op << " payload " << payload;
        std::memset(q, fill, payload);
        rt_cmd_commit();
    }
    std::vector<Seen> seen() {
        std::lock_guard<std::mutex> g(probe.m);
        return probe.seen;
    }
};

TEST_F(RtRing, StartRefusalsChangeNothing) {
    RtConfig ok{1u << 20, 2, exec_cb, set_current_cb, &probe, nullptr};
    struct Case {
        const char *what;
        RtConfig c;
        bool null;
    } cases[] = {
        {"null config", ok, true},
        {"no exec", {1u << 20, 2, nullptr, set_current_cb, &probe, nullptr}, false},
        {"no set_current", {1u << 20, 2, exec_cb, nullptr, &probe, nullptr}, false},
        {"below 1 MiB", {512u << 10, 2, exec_cb, set_current_cb, &probe, nullptr}, false},
        {"not a power of two", {3u << 20, 2, exec_cb, set_current_cb, &probe, nullptr}, false},
        {"zero", {0, 2, exec_cb, set_current_cb, &probe, nullptr}, false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(rt_start(c.null ? nullptr : &c.c), 0) << c.what;
        EXPECT_EQ(rt_running(), 0) << c.what;
        EXPECT_EQ(probe.gives.load(), 0) << c.what << ": the context must stay where it was";
    }
    // A thread that cannot be created: the caller gets the context back and nothing runs.
    rt_fail_thread_start_for_test(1);
    // The context is given up before the thread is created, so a failed start has to take it back:
    // one give, one take, one holder.
    EXPECT_EQ(rt_start(&ok), 0);
    rt_fail_thread_start_for_test(0);
    EXPECT_EQ(rt_running(), 0);
    EXPECT_EQ(probe.gives.load(), 1);
    EXPECT_EQ(probe.takes.load(), 1);
    EXPECT_EQ(probe.holders.load(), 1);

    ASSERT_EQ(rt_start(&ok), 1);
    EXPECT_EQ(rt_start(&ok), 0) << "already running";
    EXPECT_EQ(rt_cmd_begin(0, 0, 4), nullptr) << "op 0 is a marker";
}

TEST_F(RtRing, RecordsArePaddedAndNumbered) {
    ASSERT_EQ(start(), 1);
    // The size is a 16-byte header plus the payload, rounded up to 16: payload 17 makes 33 and so
    // 48, payload 216 makes 232 and so 240.
    const struct {
        u32 payload, size;
    } table[] = {{0, 16}, {1, 32}, {15, 32}, {16, 32}, {17, 48}, {32, 48}, {33, 64}, {216, 240}};
    for (const auto &t : table)
        record(7, t.payload, (u8)t.payload);
    rt_frame_end();
    rt_drain();
    const auto s = seen();
    ASSERT_EQ(s.size(), std::size(table));
    for (size_t i = 0; i < s.size(); ++i) {
        EXPECT_EQ(s[i].size, table[i].size) << "payload " << table[i].payload;
        EXPECT_EQ(s[i].payload_bytes, table[i].payload);
        EXPECT_EQ(s[i].seq, (u32)i);
        if (table[i].payload) {
            EXPECT_EQ(s[i].first, (u8)table[i].payload);
        }
    }
    RtStats st;
    rt_get_stats(&st);
    EXPECT_EQ(st.records, std::size(table));
    // The sizes add up to 512; the frame marker adds to neither the records nor the bytes.
    u64 bytes = 0;
    for (const auto &t : table)
        bytes += t.size;
    EXPECT_EQ(st.bytes, bytes) << "markers are not counted";
    EXPECT_EQ(st.frames_produced, 1u);
    EXPECT_EQ(st.frames_consumed, 1u);
    EXPECT_EQ(st.running, 1);
}

TEST_F(RtRing, TheWrapTakesAFillerOnlyWhenARecordWouldCrossTheEnd) {
    const u64 cap = 1u << 20;
    ASSERT_EQ(start(cap), 1);
    record(1, 524272); // 524288 bytes at 0
    record(2, 524256); // 524272 bytes up to cap - 16
    record(3, 0);      // 16 bytes, ends exactly at the buffer end: no filler
    record(4, 0);      // at 0
    record(5, 524272); // at 16, up to 524304
    // From 524304 this record would end at 1048592, 16 bytes past the end, so the filler covers
    // the last 524272 bytes.
    record(6, 524272); // would cross the end: a filler, then at 0
    rt_drain();
    const auto s = seen();
    ASSERT_EQ(s.size(), 6u);
    // The filler takes up ring space but never reaches exec, so only the six records are seen.
    const u64 want[] = {0, 524288, cap - 16, 0, 16, 0};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(s[i].offset, want[i]) << "record " << i;
        EXPECT_EQ(s[i].seq, (u32)i) << "the filler takes no number";
    }
}

TEST_F(RtRing, OversizeRecordsAreDroppedAndNestingRefused) {
    ASSERT_EQ(start(32u << 20), 1);
    // With its 16-byte header the record is exactly 16 MiB, the largest this ring takes.
    EXPECT_NE(rt_cmd_begin(19, 0, (16u << 20) - 16), nullptr) << "exactly half the ring";
    EXPECT_EQ(rt_cmd_begin(7, 0, 4), nullptr) << "a record is open";
    rt_cmd_commit();
    rt_cmd_commit(); // nothing open: nothing happens
    // One byte more makes 16777217, which rounds up to 16777232 and passes the limit of 16777216.
    EXPECT_EQ(rt_cmd_begin(19, 0, (16u << 20) - 15), nullptr);
    // In 32 bits, adding the header to this size would give 0 and slip under the limit.
    EXPECT_EQ(rt_cmd_begin(19, 0, 0xFFFFFFF0u), nullptr) << "a size near 4 GiB must not wrap";
    RtStats st;
    rt_get_stats(&st);
    EXPECT_EQ(st.records, 1u);
    // Only the two oversize calls count as dropped; the refused nested call does not.
    EXPECT_EQ(st.dropped_oversize, 2u);
    rt_drain();
    EXPECT_EQ(probe.ran.load(), 1u);
}

TEST_F(RtRing, FramesAheadAndTheLimit) {
    ASSERT_EQ(start(1u << 20, 1), 1);
    // Closed before the first record, so the marker behind it cannot be passed until the opener
    // runs.
    probe.gate_closed.store(1);
    record(1, 4);
    rt_frame_end(); // 1 produced, 0 consumed: within a limit of 1
    EXPECT_EQ(rt_frames_ahead(), 0) << "one frame queued";
    // The second frame end must wait until the render thread passed the first marker.
    std::thread opener([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        probe.gate_closed.store(0);
    });
    record(2, 4);
    rt_frame_end();
    opener.join();
    RtStats st;
    rt_get_stats(&st);
    // At least 1, as the render thread may or may not have passed the second marker by now.
    EXPECT_GE(st.frames_consumed, 1u);
    EXPECT_EQ(st.frame_waits, 1u);
    EXPECT_GT(st.frame_wait_ns, 0u);
    EXPECT_EQ(rt_backpressure_events(), 1u);
    rt_drain();
    EXPECT_EQ(rt_frames_ahead(), 0) << "the render thread passed the latest marker";
    EXPECT_EQ(st.frames_ahead_limit, 1);
}

TEST_F(RtRing, HandOverParksTheRenderThreadAndLogsNewestFirst) {
    EXPECT_EQ(rt_acquire_events(nullptr, 4), 0);
    rt_acquire("not running"); // nothing: not running
    ASSERT_EQ(start(), 1);
    RtAcquireEvent ev[64];
    EXPECT_EQ(rt_acquire_events(ev, 16), 0);
    rt_release(); // not held: nothing
    record(1, 4);
    rt_acquire("first");
    EXPECT_EQ(probe.ran.load(), 1u) << "acquire drains first";
    EXPECT_EQ(rt_held(), 1);
    // Still 1: the render thread gave the context up before this thread took it.
    EXPECT_EQ(probe.holders.load(), 1);
    rt_acquire("again"); // held: nothing, nothing logged
    rt_frame_end();      // held: produced and consumed at once, no marker
    EXPECT_EQ(rt_frames_ahead(), 0);
    rt_release();
    EXPECT_EQ(rt_held(), 0);
    rt_acquire(nullptr);
    rt_release();
    // Two events for three calls since the start, because the call made while held is not logged.
    EXPECT_EQ(rt_acquire_events(ev, 16), 2);
    EXPECT_STREQ(ev[0].reason, "?");
    EXPECT_STREQ(ev[1].reason, "first");
    // The frame is the number of frames ended before the hand-over: none for "first", one for the
    // call without a reason.
    EXPECT_EQ(ev[0].frame, 1u);
    EXPECT_EQ(ev[1].frame, 0u);

    static const char *const kReasons[] = {"a", "b", "c", "d", "e"};
    for (int i = 0; i < 98; ++i) {
        rt_acquire(kReasons[i % 5]);
        rt_frame_end();
        rt_release();
    }
    const int n = rt_acquire_events(ev, 16);
    ASSERT_EQ(n, 16);
    // The newest event is from i = 97, and 97 % 5 = 2 gives "c"; the one before it gives "b".
    for (int i = 0; i < 16; ++i)
        EXPECT_STREQ(ev[i].reason, kReasons[(97 - i) % 5]) << i;
    EXPECT_EQ(rt_acquire_events(ev, 0), 0);
    // Of the 100 hand-overs the log gives back 64 at most, which just fits the array.
    EXPECT_EQ(rt_acquire_events(ev, 100), 64);
    RtStats st;
    rt_get_stats(&st);
    // The 98 in the loop and the two before it; calls that did nothing are not counted.
    EXPECT_EQ(st.acquires, 100u);
    EXPECT_EQ(st.releases, 100u);
    EXPECT_EQ(st.frames_produced, st.frames_consumed);
}

TEST_F(RtRing, StopRunsEverythingPublishedAndReturnsTheContext) {
    ASSERT_EQ(start(1u << 20, 8), 1);
    for (int f = 0; f < 200; ++f) {
        for (int i = 0; i < 50; ++i)
            record(9, 28);
        rt_frame_end();
    }
    // There is no drain before this, so the stop itself has to run what is left of the 200 x 50
    // records.
    rt_stop();
    EXPECT_EQ(probe.ran.load(), 10000u);
    EXPECT_EQ(rt_running(), 0);
    EXPECT_EQ(probe.holders.load(), 1);
    EXPECT_EQ(rt_cmd_begin(1, 0, 4), nullptr) << "off";

    // Stopping while held: the parked thread ends without taking the context back.
    ASSERT_EQ(start(), 1);
    record(1, 4);
    rt_acquire("stop while held");
    // Read after the hand-over, so it already includes this thread's take; any later take would
    // show as a difference.
    const int takes = probe.takes.load();
    rt_stop();
    EXPECT_EQ(probe.takes.load(), takes);
    EXPECT_EQ(probe.holders.load(), 1);
}

// A driven clock: time stands still until the test moves it; every timed wait is recorded.
struct DrivenClock {
    // In nanoseconds, starting at one second.
    std::atomic<u64> now{1000000000ull};
    std::mutex m;
    std::vector<u32> waits;
    // The wait returns at once without moving the time, so the render thread may ask again and
    // again while the test looks on.
    PsxWaitClock clock{[](void *u) { return static_cast<DrivenClock *>(u)->now.load(); },
                       [](void *u, u32 ms) {
                           auto *c = static_cast<DrivenClock *>(u);
                           std::lock_guard<std::mutex> g(c->m);
                           c->waits.push_back(ms);
                           return 1u;
                       },
                       this, nullptr};
    std::vector<u32> taken() {
        std::lock_guard<std::mutex> g(m);
        return waits;
    }
};

std::atomic<int> g_ticks{0};
// Answering 0 sets no next deadline, so each one asked for by op 3 gives a single tick.
u64 tick_once(void *, u64) {
    g_ticks.fetch_add(1);
    return 0;
}

// Polls in real time, about two seconds or more, and then answers false, so a missing event fails
// the test instead of hanging it.
template <class F> bool eventually(F f) {
    for (int i = 0; i < 2000; ++i) {
        if (f()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

TEST_F(RtRing, TheTickSleepsNoLongerThanItsDeadline) {
    DrivenClock clock;
    psx_wait_clock_install(&clock.clock);
    // Declared after the clock and so destroyed before it, even when an assertion leaves the test
    // early. TearDown would come too late, with the clock already gone.
    struct Uninstall {
        ~Uninstall() {
            rt_stop(); // before the clock it waits on goes away
            psx_wait_clock_install(nullptr);
        }
    } uninstall;
    g_ticks.store(0);
    ASSERT_EQ(start(1u << 20, 2, tick_once), 1);
    // Time 1 is long past on this clock, so a tick would run at once if the call were heeded.
    rt_tick_at(1); // not the render thread: ignored

    // 2500 us may be waited for as 2 or 3 ms, but 200 us only as 1 ms: a wait of 0 would spin.
    const struct {
        u64 ahead_us;
        u32 max_ms;
    } table[] = {{2500, 3}, {200, 1}};
    for (const auto &t : table) {
        // Counted before the record goes out, so this index finds the first wait asked for this
        // deadline.
        const size_t before = clock.taken().size();
        const int ticks = g_ticks.load();
        probe.tick_after_us.store(t.ahead_us);
        record(3, 4);
        rt_frame_end();
        ASSERT_TRUE(eventually([&] { return clock.taken().size() > before; })) << "no timed wait";
        const u32 asked = clock.taken()[before];
        EXPECT_LE(asked, t.max_ms) << t.ahead_us << " us ahead";
        EXPECT_GE(asked, 1u);
        EXPECT_EQ(g_ticks.load(), ticks) << "not due yet";
        // Moves the time exactly onto the deadline, which must be enough for the tick to run.
        clock.now.fetch_add(t.ahead_us * 1000);
        ASSERT_TRUE(eventually([&] { return g_ticks.load() == ticks + 1; }));
        // A tick that answered 0 waits for a new deadline: no more timed waits, no more ticks.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(g_ticks.load(), ticks + 1);
    }
}

TEST_F(RtRing, OnlyTheProducerMayRecordOrHandOver) {
    ASSERT_EQ(start(), 1);
    testing::internal::CaptureStdout();
    // Not null at the start, so the null checked below must come from the refused call.
    void *q = reinterpret_cast<void *>(1);
    std::thread other([&] {
        q = rt_cmd_begin(7, 0, 20);
        rt_acquire("other thread");
    });
    other.join();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(q, nullptr);
    // The refused hand-over has left the context with the render thread.
    EXPECT_EQ(rt_held(), 0);
    EXPECT_NE(out.find("velkaroth: render thread: recording called off the emulation thread; refused\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("context hand-over called off the emulation thread"), std::string::npos) << out;
    record(7, 20); // the producer still records
    rt_drain();
    EXPECT_EQ(probe.ran.load(), 1u);
}

} // namespace
