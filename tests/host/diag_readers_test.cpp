// The readers over the frame loop's other rings: the stack profile's JSON text and its room rule,
// the present and load-transition getters at their bounds, the post-load probe's address tables
// and their dumps byte for byte, and the debug-key toggle of this edition.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstring>
#include <string>

#include "cpu_state.h"
#include "frame_window.h"
#include "host.h"
#include "host_diag.h"
#include "host_frame.h"

namespace {

struct StackProfileSaved {
    StackProfileSample ring[512];
    u32 seq = g_stack_prof_seq, now = g_stack_frame_now, now_kb = g_stack_used_now_kb,
        max_kb = g_stack_used_max_kb;
    StackProfileSaved() { std::memcpy(ring, g_stack_prof, sizeof ring); }
    ~StackProfileSaved() {
        std::memcpy(g_stack_prof, ring, sizeof ring);
        g_stack_prof_seq = seq, g_stack_frame_now = now, g_stack_used_now_kb = now_kb,
        g_stack_used_max_kb = max_kb;
    }
};

TEST(DiagReaders, StackProfileJson) {
    StackProfileSaved saved;
    g_stack_frame_now = 640, g_stack_used_now_kb = 12, g_stack_used_max_kb = 20;
    g_stack_prof_seq = 2;
    g_stack_prof[0] = {0, 10};
    g_stack_prof[1] = {128, 11};
    const std::string head =
        "{\"now\":{\"f\":640,\"kb\":12},\"max_kb\":20,\"stride\":128,\"count\":2,\"samples\":[";
    char buf[512];
    const int n = stack_profile_json(buf, sizeof buf);
    EXPECT_EQ(n, static_cast<int>(std::strlen(buf)));
    EXPECT_EQ(std::string(buf), head + "{\"f\":0,\"kb\":10},{\"f\":128,\"kb\":11}]}");
    // Room: a sample is written only while more than 48 bytes remain.
    const int h = static_cast<int>(head.size());
    EXPECT_EQ(stack_profile_json(buf, h + 49), h + 15 + 2); // one sample of 15 characters, then 34 left
    EXPECT_EQ(std::string(buf), head + "{\"f\":0,\"kb\":10}]}");
    EXPECT_EQ(stack_profile_json(buf, h + 48), h + 2);
    EXPECT_EQ(stack_profile_json(nullptr, 0), h + 2);
    EXPECT_EQ(stack_profile_json(buf, -1), 0);

    // 600 samples: the newest 512, oldest first.
    for (u32 k = 0; k < 600; ++k)
        g_stack_prof[k % 512] = {k * 128, k};
    g_stack_prof_seq = 600;
    static char big[64 * 1024];
    stack_profile_json(big, sizeof big);
    const auto j = nlohmann::ordered_json::parse(big);
    EXPECT_EQ(j["count"], 512);
    ASSERT_EQ(j["samples"].size(), 512u);
    EXPECT_EQ(j["samples"][0]["f"], 88 * 128);
    EXPECT_EQ(j["samples"][511]["kb"], 599);
}

TEST(DiagReaders, PresentAndLoadTransitionGettersAtTheirBounds) {
    for (int i = 0; i < 4097; ++i)
        present_ring_commit(1, static_cast<u16>(i), 240, 0);
    const u64 total = present_ring_total();
    ASSERT_GE(total, 4097u);
    PresentRingEntry e;
    EXPECT_EQ(present_ring_get(total, &e), 0);
    ASSERT_EQ(present_ring_get(total - 1, &e), 1);
    EXPECT_EQ(e.display_w, 4096);
    ASSERT_EQ(present_ring_get(total - 4096, &e), 1); // the oldest held
    EXPECT_EQ(e.display_w, 1);
    EXPECT_EQ(present_ring_get(total - 4097, &e), 0);
    EXPECT_EQ(present_ring_get(total - 1, nullptr), 0);

    host_frame_reset_for_test();
    EXPECT_EQ(load_transition_total(), 0u);
    LoadTransitionRecord r;
    EXPECT_EQ(load_transition_get(0, &r), 0);
    EXPECT_EQ(load_transition_get(~0ull, &r), 0);
}

TEST(DiagReaders, ProbeTablesCountStallStartsAndStalledFrames) {
    // Stalls begin at A (frames 2-3), B (frame 5) and A again (frame 7): two starts at A, one at B.
    const u32 A = 0x80012340u, B = 0x80015550u;
    FILE *log = std::tmpfile();
    ProbeSample s;
    post_load_probe_arm_for_test(log, s);
    const PostLoadProbe &probe = post_load_probe_state();
    const struct {
        bool stalled;
        u32 live;
    } frames[] = {{false, 0}, {true, A}, {true, B}, {false, 0}, {true, B}, {false, 0}, {true, A}};
    for (const auto &f : frames) {
        if (!f.stalled) s.gp0 += 10;
        s.live = f.live;
        post_load_probe_frame(s);
    }
    ASSERT_EQ(probe.stall_pc_count, 2);
    EXPECT_EQ(probe.stall_pcs[0].pc, A);
    EXPECT_EQ(probe.stall_pcs[0].count, 2u);
    EXPECT_EQ(probe.stall_pcs[1].pc, B);
    EXPECT_EQ(probe.stall_pcs[1].count, 1u);
    ASSERT_EQ(probe.live_count, 1); // the current stall's frames only
    EXPECT_EQ(probe.live[0].pc, A);
    post_load_probe_disarm_for_test();
    std::fclose(log);
}

TEST(DiagReaders, ProbeDumpsByteForByte) {
    testing::internal::CaptureStderr();
    post_load_probe_arm(); // the run's probe, which logs on standard error
    post_load_probe_stall_pc_dump("empty");
    post_load_probe_live_pc_dump("empty");
    CPUState cpu{};
    post_load_probe_bind_cpu(&cpu);
    // Headless with the GPU idle, every frame is stalled.
    const u32 pcs[] = {0x80010000u, 0x80020000u, 0x80020000u};
    for (u32 pc : pcs) {
        cpu.pc = pc;
        PostLoadProbeScope scope;
    }
    testing::internal::GetCapturedStderr();
    testing::internal::CaptureStderr();
    post_load_probe_stall_pc_dump("end");
    post_load_probe_live_pc_dump("end");
    const std::string out = testing::internal::GetCapturedStderr();
    EXPECT_EQ(out, "post_load_probe stall_pcs (end): 0x80010000\xC3\x97"
                   "1\n"
                   "post_load_probe live_pcs (end): 0x80010000\xC3\x97"
                   "1 0x80020000\xC3\x97"
                   "2\n");
    // Run the probe out so that it stays disarmed for the rest of the process.
    testing::internal::CaptureStderr();
    while (post_load_probe_frames_left() > 0) {
        PostLoadProbeScope scope;
    }
    post_load_probe_bind_cpu(nullptr);
    testing::internal::GetCapturedStderr();
}

TEST(DiagReaders, DebugToggleKeyIsNotPartOfThisEdition) {
    char state[64] = "x";
    EXPECT_EQ(psx_debug_toggle_key(3, state, sizeof state), 0);
    EXPECT_STREQ(state, "unavailable (debug tools not built)");
    char small[8] = "x";
    EXPECT_EQ(psx_debug_toggle_key(3, small, sizeof small), 0);
    EXPECT_STREQ(small, "unavail");
    EXPECT_EQ(psx_debug_toggle_key(3, nullptr, 8), 0);
    EXPECT_EQ(psx_debug_toggle_key(3, small, 0), 0);
}

} // namespace
