// The freeze heartbeat's judgement and dump policy against hand-worked tables, the window's
// function diversity, and the freeze dumps written into a scratch working folder (their names,
// sections, stacks, the in-progress guard and the fatal dump that waits for a heartbeat dump).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>
#include <unistd.h>

#include "core/memory.h"
#include "crash_internal.h"
#include "freeze_heartbeat.h"

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

// A 20-sample window (two seconds): frames from 1000 up by `frames` in all, re-entry blocks up by
// `reentry` in all, and the same function, store and interpreter count unless `vary`.
std::vector<FreezeWindowRecord> window(u64 frames, u64 reentry, bool vary) {
    // The records are value-initialised; the loop then sets only the fields these tests vary or
    // hold equal.
    std::vector<FreezeWindowRecord> w(20);
    for (int i = 0; i < 20; i++) {
        // Multiplying before dividing makes an even integer ramp from 1000 to exactly 1000 +
        // frames at i = 19. With 9 frames, sample 3 is at 1000 + 27 / 19 = 1001; dividing first
        // would hold 1000 until the last sample.
        w[i].frame = 1000 + frames * static_cast<u64>(i) / 19;
        w[i].exc_re = 50 + reentry * static_cast<u64>(i) / 19;
        w[i].dirty_insns = 7;
        // Varying gives 20 distinct addresses, 0x80010000 to 0x8001004C. The store address and
        // interpreter count stay equal even then, so in the table the function address alone
        // separates a moving window from a stuck one.
        w[i].cur_fn = vary ? 0x80010000u + static_cast<u32>(i) * 4 : 0x80012340u;
        w[i].store_pc = 0x80012350u;
    }
    return w;
}

// The classifier takes the movie check as a callback; these two ignore its argument and give a
// fixed answer.
int movie_on(int) { return 1; }
int movie_off(int) { return 0; }

TEST(DebugHeartbeatClassify, TableOfWindows) {
    // Rows come in pairs on either side of a limit. A diversity of -1 means no profile, the value
    // freeze_window_fn_diversity returns when it counted nothing, and a null movie callback gives
    // the same result as one that answers 0.
    struct Case {
        const char *what;
        u64 frames, reentry;
        bool vary;
        int diversity;
        int (*movie)(int);
        int kind;
    } cases[] = {
        {"no frame over the window", 0, 0, true, -1, nullptr, kWedgeHard},
        {"9 frames", 9, 0, true, -1, nullptr, kWedgeSlow},
        {"10 frames", 10, 0, true, -1, nullptr, kWedgeNone},
        {"20,000 re-entries per frame", 10, 200000, true, -1, nullptr, kWedgeNone},
        {"21,000 re-entries per frame", 10, 210000, true, -1, nullptr, kWedgeReentry},
        {"one place, no profile", 60, 0, false, -1, nullptr, kWedgeSpin},
        {"one place, 8 functions profiled", 60, 0, false, 8, nullptr, kWedgeSpin},
        {"one place, 9 functions profiled", 60, 0, false, 9, nullptr, kWedgeNone},
        {"one place while a movie decodes", 60, 0, false, -1, movie_on, kWedgeNone},
        {"one place, the movie quiet", 60, 0, false, -1, movie_off, kWedgeSpin},
        {"a storm outranks slow frames", 2, 50000, true, -1, nullptr, kWedgeReentry},
    };
    for (const Case &c : cases) {
        const auto w = window(c.frames, c.reentry, c.vary);
        // The length 20 has to match the size of the vector that window() builds.
        EXPECT_EQ(freeze_wedge_classify(w.data(), 20, c.diversity, c.movie), c.kind) << c.what;
    }
    // No frame passes in this window, so only the short count or the null pointer can make the
    // answers below 0.
    const auto w = window(0, 0, false);
    EXPECT_EQ(freeze_wedge_classify(w.data(), 1, -1, nullptr), 0) << "fewer than 2 records";
    EXPECT_EQ(freeze_wedge_classify(nullptr, 20, -1, nullptr), 0);
    // Plain numbers pin the numbering as well as the names; a reordered set of kinds would fail
    // here.
    EXPECT_STREQ(freeze_wedge_kind_name(1), "hard_freeze");
    EXPECT_STREQ(freeze_wedge_kind_name(4), "fatal");
    EXPECT_STREQ(freeze_wedge_kind_name(5), "spin_freeze");
    EXPECT_STREQ(freeze_wedge_kind_name(9), "unknown");
}

// Profile samples 100..139: functions by index, every fourth one flagged (inside an exception).
u32 s_fns[200];
// Stands in for the profile ring: 0 means the sample is not held, and then the outputs are left
// untouched. The sequence number indexes s_fns directly, so the range check also keeps the index
// inside the array.
int reader(u64 seq, u32 *fn, int *flagged) {
    if (seq < 100 || seq >= 140) return 0;
    *fn = s_fns[seq];
    *flagged = seq % 4 == 0;
    return 1;
}

TEST(DebugHeartbeatClassify, WindowDiversity) {
    // Three addresses repeat over the 40 samples. Skipping the flagged ones (100, 104 and so on)
    // still leaves all three to be seen.
    for (u64 n = 100; n < 140; n++)
        s_fns[n] = 0x80000000u + static_cast<u32>(n % 3);
    EXPECT_EQ(freeze_window_fn_diversity(100, 140, 0, reader), 3);
    // The reader refuses every number from 50 to 89. That gives -1 and not 0, so the classifier
    // can tell no profile from a profile.
    EXPECT_EQ(freeze_window_fn_diversity(50, 90, 0, reader), -1) << "no sample counted";
    EXPECT_EQ(freeze_window_fn_diversity(100, 101, 0, reader), -1) << "the only sample is flagged";
    for (u64 n = 100; n < 140; n++)
        s_fns[n] = 0x80000000u + static_cast<u32>(n);
    // Thirty unflagged samples differ here, but nine are enough: the table above shows that more
    // than 8 functions already rule out a spin.
    EXPECT_EQ(freeze_window_fn_diversity(100, 140, 0, reader), 9) << "stops at a ninth";
    // 101, 102, 103, 105, 106, 107, 109, 110 are eight unflagged distinct ones.
    EXPECT_EQ(freeze_window_fn_diversity(100, 111, 0, reader), 8);
    // Without the raise the count would be 8, as in the line before, since the reader just refuses
    // 0 to 99. Starting at 105 leaves 105, 106, 107, 109 and 110; the end, 111, is exclusive.
    EXPECT_EQ(freeze_window_fn_diversity(0, 111, 105, reader), 5) << "raised to the oldest kept";
}

// The calls come in pairs: an observation that returns 1 asks for a dump and leaves it pending,
// and record_result then books how it went. Asserting the 1 first matters because a result with
// nothing pending is ignored.
TEST(DebugHeartbeatPolicy, EpisodesClassesAndFailures) {
    FreezeDumpPolicy p{};
    EXPECT_EQ(freeze_dump_policy_observe(&p, 1, 1), 0) << "nothing after a fatal event";
    EXPECT_EQ(freeze_dump_policy_observe(nullptr, 1, 0), 0);
    ASSERT_EQ(freeze_dump_policy_observe(&p, 1, 0), 1) << "the first hard freeze";
    freeze_dump_policy_record_result(&p, 1);
    EXPECT_EQ(p.dumps_ok, 1u);
    EXPECT_EQ(freeze_dump_policy_observe(&p, 1, 0), 0) << "same episode";
    // One sample short of the 20 healthy ones that close an episode; the single call after the
    // check is the 20th.
    for (int i = 0; i < 19; i++)
        freeze_dump_policy_observe(&p, 0, 0);
    EXPECT_EQ(p.in_episode, 1u) << "19 healthy samples do not end it";
    freeze_dump_policy_observe(&p, 0, 0);
    EXPECT_EQ(p.in_episode, 0u) << "the 20th does";
    EXPECT_EQ(freeze_dump_policy_observe(&p, 1, 0), 0) << "hard freezes had their dump";
    // Only the refusal in the new episode is counted. The repeat within the first episode also
    // returned 0 but left this counter alone.
    EXPECT_EQ(p.suppressed, 1u);

    // Slow frames, then a hard freeze in the same episode: a second dump.
    FreezeDumpPolicy q{};
    // Kinds 3 and 2 share a class, so 2 asks for nothing more, while kind 1 has its own class and
    // gets a dump without the episode having to end.
    ASSERT_EQ(freeze_dump_policy_observe(&q, 3, 0), 1);
    freeze_dump_policy_record_result(&q, 1);
    EXPECT_EQ(freeze_dump_policy_observe(&q, 2, 0), 0);
    ASSERT_EQ(freeze_dump_policy_observe(&q, 1, 0), 1);
    freeze_dump_policy_record_result(&q, 1);
    EXPECT_EQ(q.dumps_ok, 2u);

    // Three failed hard-freeze dumps disable them; every failure ends the episode.
    FreezeDumpPolicy r{};
    // A failure closes the episode at once, so the next observation can retry without 20 healthy
    // samples between. The third failure is the last try: the fourth observation is refused and
    // counted as suppressed.
    for (int i = 0; i < 3; i++) {
        ASSERT_EQ(freeze_dump_policy_observe(&r, 1, 0), 1) << "attempt " << i;
        freeze_dump_policy_record_result(&r, 0);
        EXPECT_EQ(r.in_episode, 0u);
    }
    EXPECT_EQ(r.dumps_failed, 3u);
    EXPECT_EQ(freeze_dump_policy_observe(&r, 1, 0), 0);
    EXPECT_EQ(r.suppressed, 1u);
    // With the loop this makes 21 healthy samples, more than the 20 needed, so kind 5 is judged at
    // the start of a fresh episode.
    freeze_dump_policy_observe(&r, 0, 0);
    for (int i = 0; i < 20; i++)
        freeze_dump_policy_observe(&r, 0, 0);
    EXPECT_EQ(freeze_dump_policy_observe(&r, 5, 0), 1) << "the other class still dumps";
    freeze_dump_policy_record_result(&r, 1);
    // The second result has no dump pending, so the count of good dumps stays at 1.
    freeze_dump_policy_record_result(&r, 1);
    EXPECT_EQ(r.dumps_ok, 1u) << "nothing pending: nothing booked";
    EXPECT_EQ(freeze_dump_policy_observe(&r, 4, 0), 0) << "fatal is not the policy's";
}

// A file that cannot be opened gives an empty string, which makes Json::parse throw in the calling
// test.
std::string slurp(const fs::path &p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Runs each test in a scratch working folder, where the dumps are written.
class DebugHeartbeatDumps : public ::testing::Test {
  protected:
    void SetUp() override {
        old_ = fs::current_path();
        // mkdtemp writes the chosen name over the X characters, so this must be a writable array
        // and not a pointer to a literal.
        char tmpl[] = "/tmp/psx_hb_test_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        // The working folder belongs to the whole process and the dumps use relative names, so the
        // change has to come before any dump is written.
        fs::current_path(dir_);
        freeze_dump_capture_prepare_for_tests();
        freeze_dump_hold_for_test(0);
    }
    void TearDown() override {
        freeze_dump_hold_for_test(0);
        // Leave the folder before deleting it; otherwise the next SetUp would ask for a current
        // path that no longer exists.
        fs::current_path(old_);
        fs::remove_all(dir_);
    }
    // Only declared here: the function it forwards to is global, and declaring that one inside the
    // unnamed namespace would name a different function.
    static void freeze_dump_capture_prepare_for_tests();
    // Directory order is unspecified, so the tests tell dumps apart by their contents and not by
    // position.
    std::vector<fs::path> dumps() const {
        std::vector<fs::path> out;
        for (const auto &e : fs::directory_iterator(dir_))
            if (e.path().filename().string().rfind("psx_freeze_dump_", 0) == 0) out.push_back(e.path());
        return out;
    }
    // Only the epoch varies, which keeps the file names apart. The 12 comes back as frame_count in
    // the JSON.
    static int write(long long epoch) {
        return freeze_dump_write(epoch, 12, 34, 0, 0x80010000u, 0x80010010u, 1, 2, 0, 5, 6, 7, 0x80, 0x10, 0,
                                 0, 3);
    }
    // A dump written on another thread while this one, the emulation thread, waits in a join.
    static int write_off_thread(long long epoch) {
        int ok = 0;
        std::thread t([&] { ok = write(epoch); });
        t.join();
        return ok;
    }
    fs::path old_, dir_;
};

} // namespace

void freeze_dump_capture_prepare(void);
void DebugHeartbeatDumps::freeze_dump_capture_prepare_for_tests() { freeze_dump_capture_prepare(); }

TEST(DebugHeartbeatDumpPath, FormatAndLimits) {
    char buf[128];
    ASSERT_EQ(freeze_dump_format_path(buf, sizeof buf, "psx-runtime", 1700000000, 0), 1);
    EXPECT_STREQ(buf, "psx_freeze_dump_psx-runtime_1700000000_0.json");
    // The full name needs 36 characters and a terminator. A buffer too small is refused with 0
    // instead of receiving a cut name.
    EXPECT_EQ(freeze_dump_format_path(buf, 20, "psx-runtime", 1, 0), 0);
    EXPECT_EQ(freeze_dump_format_path(nullptr, 128, "x", 1, 0), 0);
    EXPECT_EQ(freeze_dump_format_path(buf, 128, nullptr, 1, 0), 0);
    EXPECT_EQ(freeze_dump_format_path(buf, 0, "x", 1, 0), 0);
}

TEST_F(DebugHeartbeatDumps, HardFreezeHasOneStackSlowFramesEight) {
    // The kind is set beforehand because the writer has no argument for it; it decides which of
    // the two stack members is filled.
    freeze_heartbeat_set_kind_for_test(kWedgeHard);
    ASSERT_EQ(write_off_thread(111), 1);
    freeze_heartbeat_set_kind_for_test(kWedgeSlow);
    ASSERT_EQ(write_off_thread(222), 1);
    auto files = dumps();
    ASSERT_EQ(files.size(), 2u);
    for (const auto &f : files) {
        const Json j = Json::parse(slurp(f));
        const std::string name = f.filename().string();
        EXPECT_EQ(name.rfind("psx_freeze_dump_psx-runtime_", 0), 0u) << name;
        EXPECT_EQ(j["frame_count"], 12);
        EXPECT_EQ(j["caps"]["frames"], 3600);
        EXPECT_TRUE(j["wtrace_all"].is_array() && j["wtrace_all"].empty());
        EXPECT_TRUE(j["cpu"].is_object());
        if (j["wall_clock_epoch"] == 111) {
            EXPECT_EQ(j["wedge_kind_name"], "hard_freeze");
            ASSERT_FALSE(j["main_stack"].empty()) << "the waiting thread's stack";
            EXPECT_EQ(j["main_stack"][0]["depth"], 0);
            EXPECT_TRUE(j["main_stack_samples"].empty());
        } else {
            EXPECT_EQ(j["wedge_kind_name"], "slow_frames");
            EXPECT_TRUE(j["main_stack"].empty());
            // Asserted, not expected, because the next line indexes the eighth sample.
            ASSERT_EQ(j["main_stack_samples"].size(), 8u);
            EXPECT_FALSE(j["main_stack_samples"][7].empty());
        }
    }
}

TEST_F(DebugHeartbeatDumps, OnTheEmulationThreadNoStacks) {
    freeze_heartbeat_set_kind_for_test(kWedgeSpin);
    // The dump still succeeds when the writer is itself the emulation thread; only the stacks are
    // left empty.
    ASSERT_EQ(write(333), 1);
    auto files = dumps();
    ASSERT_EQ(files.size(), 1u);
    const Json j = Json::parse(slurp(files[0]));
    EXPECT_TRUE(j["main_stack"].empty());
    EXPECT_TRUE(j["main_stack_samples"].empty());
}

TEST_F(DebugHeartbeatDumps, OneAtATimeAndTheFatalDumpWaits) {
    freeze_heartbeat_set_kind_for_test(kWedgeHard);
    // The first dump is held for 600 ms, and the 100 ms sleep below gives its thread time to get
    // into the write before the second attempt.
    freeze_dump_hold_for_test(600);
    int first = -1;
    std::thread heartbeat([&] { first = write(444); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(write(555), 0) << "another dump is being written";
    // The first dump has already picked up its hold, so clearing the value only spares the fatal
    // dump one of its own. About 500 ms of waiting remain, and the 300 ms bound below leaves slack
    // for scheduling.
    freeze_dump_hold_for_test(0);
    const auto t0 = std::chrono::steady_clock::now();
    freeze_heartbeat_fatal_dump("test fatal");
    const auto waited = std::chrono::steady_clock::now() - t0;
    heartbeat.join();
    EXPECT_EQ(first, 1);
    EXPECT_GE(waited, std::chrono::milliseconds(300)) << "the fatal dump waited for the heartbeat's";
    EXPECT_LT(waited, std::chrono::milliseconds(2500));
    auto files = dumps();
    ASSERT_EQ(files.size(), 2u) << "the refused attempt left no file";
    int fatal = 0;
    for (const auto &f : files) {
        const Json j = Json::parse(slurp(f));
        if (j["wedge_kind"] == 4) {
            fatal++;
            EXPECT_EQ(j["wedge_kind_name"], "fatal");
            EXPECT_TRUE(j["main_stack"].empty()) << "written on the emulation thread";
        }
    }
    EXPECT_EQ(fatal, 1);
    // The once-only rule outlives this test, so another test in the same process could not get a
    // fatal dump after it.
    freeze_heartbeat_fatal_dump("again");
    EXPECT_EQ(dumps().size(), 2u) << "once per run";
}

TEST(DebugHeartbeatCpuText, PeeksAndJalTarget) {
    char small[63];
    // A buffer too small gives 0, with no partial text.
    EXPECT_EQ(hb_format_cpu_scratchpad(small, sizeof small), 0u);
    // A jal at 0x80001000 to 0x80002000, and ra just after its delay slot.
    const u32 saved_mask = g_psx_ram_mask;
    g_psx_ram_mask = 0x1FFFFF;
    // Opcode 3 fills the top six bits and the target's word index the low 26: 0x2000 >> 2 is
    // 0x800, so the word is 0x0C000800.
    const u32 jal = (3u << 26) | (0x80002000u & 0x0FFFFFFFu) >> 2;
    std::memcpy(g_psx_ram + 0x1000, &jal, 4);
    for (int i = 0; i < 64; i++)
        g_psx_ram[0x2000 + i] = static_cast<u8>(i);
    CPUState ctx{};
    // The return address is the jal's address plus 8, which is how the formatter can get back to
    // the instruction and its target.
    ctx.gpr[31] = 0x80001008u;
    ctx.pc = 0x80001234u;
    CPUState *saved = debug_cpu_ptr;
    debug_cpu_ptr = &ctx;
    static char buf[6144];
    const size_t n = hb_format_cpu_scratchpad(buf, sizeof buf);
    // Both globals are put back before the first assertion, because a failed ASSERT returns at
    // once and would leave the pointer aimed at a dead local.
    debug_cpu_ptr = saved;
    g_psx_ram_mask = saved_mask;
    ASSERT_GT(n, 0u);
    // The formatter writes members without the enclosing braces, so they are added before parsing.
    const Json j = Json::parse("{" + std::string(buf, n) + "}");
    EXPECT_EQ(j["cpu"]["pc"], "0x80001234");
    EXPECT_EQ(j["cpu"]["gpr"].size(), 32u);
    EXPECT_EQ(j["ram_peeks"]["jal_target"]["addr"], "0x80002000");
    EXPECT_EQ(j["ram_peeks"]["jal_target"]["len"], 64);
    EXPECT_EQ(j["ram_peeks"]["jal_target"]["hex"].get<std::string>().substr(0, 8), "00010203");
    // This peek starts 0x20 bytes before the return address: 0x80001008 - 0x20 = 0x80000FE8.
    EXPECT_EQ(j["ram_peeks"]["ra"]["addr"], "0x80000FE8");
    EXPECT_EQ(j["ram_peeks"]["overlay_80165000"]["len"], 64);
}
