// The host frame diagnostics: the runtime performance switches, the bench window and the lines
// they print, and the readiness receipt.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host.h"
#include "host_test_util.h"
#include "state.h"

namespace {

std::string drain(FILE *f) {
    std::string out;
    std::rewind(f);
    for (int c; (c = std::fgetc(f)) != EOF;) out += static_cast<char>(c);
    return out;
}

size_t count(const std::string &s, const std::string &what) {
    size_t n = 0;
    for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
    return n;
}

TEST(FrameDiag, PerfIntervalAndBenchWindowText) {
    const struct {
        const char *text;
        u32 want;
        bool valid;
    } intervals[] = {{nullptr, 5000, true}, {"3000", 3000, true}, {"100", 250, true}, {"10000000", 600000, true},
                     {"abc", 5000, false}, {"12ms", 5000, false}, {"-5", 5000, false}, {"", 5000, false}};
    for (const auto &c : intervals) {
        bool valid = !c.valid;
        EXPECT_EQ(runtime_perf_interval_from_text(c.text, &valid), c.want) << (c.text ? c.text : "(null)");
        EXPECT_EQ(valid, c.valid) << (c.text ? c.text : "(null)");
    }
    const struct {
        const char *text;
        bool ok;
        u64 start, end;
    } windows[] = {{"100:400", true, 100, 400}, {"1:2", true, 1, 2}, {"5:5", false, 0, 0}, {"0:10", false, 0, 0},
                   {"9:3", false, 0, 0},        {"1:x", false, 0, 0}, {"1:", false, 0, 0}, {":4", false, 0, 0},
                   {"100", false, 0, 0},        {"1:2:3", false, 0, 0}, {nullptr, false, 0, 0}};
    for (const auto &c : windows) {
        u64 start = 0, end = 0;
        EXPECT_EQ(bench_window_from_text(c.text, &start, &end), c.ok) << (c.text ? c.text : "(null)");
        if (c.ok) {
            EXPECT_EQ(start, c.start);
            EXPECT_EQ(end, c.end);
        }
    }
}

TEST(FrameDiag, PerfStartMessages) {
    const struct {
        const char *on, *ms, *window, *want;
    } cases[] = {
        {nullptr, "100", "1:2", ""},
        {"0", nullptr, nullptr, ""},
        {"1", nullptr, nullptr, "velkaroth: runtime perf diagnostics enabled: interval=5000 ms\n"},
        {"1", "100", "10:20", "velkaroth: runtime perf diagnostics enabled: interval=250 ms, bench=10:20\n"},
        {"yes", "x", "5:5",
         "velkaroth: ignoring invalid PSX_RUNTIME_PERF_DIAG_MS='x'\n"
         "velkaroth: ignoring invalid PSX_BENCH_WINDOW='5:5' (expected start:end, start >= 1, end > start)\n"
         "velkaroth: runtime perf diagnostics enabled: interval=5000 ms\n"},
    };
    for (const auto &c : cases) {
        FILE *f = std::tmpfile();
        ASSERT_NE(f, nullptr);
        RuntimePerfDiag d;
        d.configure(c.on, c.ms, c.window, f);
        EXPECT_EQ(drain(f), c.want);
        EXPECT_EQ(d.on, *c.want != '\0');
        std::fclose(f);
    }
}

TEST(FrameDiag, BenchLineOnceAndCadenceEveryInterval) {
    FILE *f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    RuntimePerfDiag d;
    d.configure("1", "1000", "100:400", f);
    std::rewind(f);
    // 10 ms a frame, 4 ms of it inside the body: 6 ms of guest work between bodies.
    for (u64 frame = 1; frame <= 500; ++frame) {
        const u64 start = frame * 10;
        d.frame(frame, start, frame * 800);
        d.body_end = start + 4;
    }
    const std::string out = drain(f);
    ASSERT_EQ(count(out, "[BENCH] "), 1u) << out;
    EXPECT_NE(out.find("[BENCH] window=100:400 frames=300 wall_ms=3000.000 guest_work_ms=1800.000 pacer_ms=0.000 "),
              std::string::npos)
        << out;
    // Frames 1..500 span 4990 ms: a line at 1010, 2010, 3010, 4010 ms.
    EXPECT_EQ(count(out, "velkaroth: runtime cadence: "), 4u);
    EXPECT_NE(out.find("runtime cadence: guest=100.00 Hz, spu=80000.0 Hz,"), std::string::npos) << out;
    EXPECT_NE(out.find("work guest=600.0 pacer=0.0"), std::string::npos) << out;
    std::fclose(f);
}

} // namespace

namespace {

struct ReceiptStep {
    u64 now_ms;
    PsxReadyLoadRequest request;
    PsxSavestateStatus status;
    bool live_headset;
};

TEST(FrameDiag, ReadinessReceipt) {
    const PsxReadyLoadRequest none{};
    const PsxReadyLoadRequest invalid{1, 7, 3, -1, "state_load_request_invalid"};
    const PsxReadyLoadRequest staged{1, 7, 3, 2, nullptr};
    const PsxSavestateStatus idle{3, 0, 0, 0, -1};
    const PsxSavestateStatus loaded_ok{4, 0, 1, 1, 2}, loaded_bad{4, 0, 0, 1, 2};
    const PsxSavestateStatus other_slot{4, 0, 0, 1, 5}, still_pending{4, 1, 0, 1, 2};
    const struct {
        const char *name;
        std::vector<ReceiptStep> steps;
        const char *want_head; // the receipt's start; null: none written
    } cases[] = {
        {"invalid request fails at once", {{0, invalid, idle, false}},
         "{\"schema\":2,\"ready\":0,\"error\":\"state_load_request_invalid\",\"frame\":1,"},
        {"failed load", {{0, staged, idle, false}, {10, staged, still_pending, false}, {20, staged, loaded_bad, false}},
         "{\"schema\":2,\"ready\":0,\"error\":\"state_load_failed\",\"frame\":3,"},
        {"a load of another slot is not ours", {{0, staged, idle, false}, {10, staged, other_slot, false}}, nullptr},
        {"a good load without a headset is never ready", {{0, staged, loaded_ok, false}}, nullptr},
        {"a good load with a live headset", {{0, staged, idle, true}, {10, staged, loaded_ok, true}},
         "{\"schema\":2,\"ready\":1,\"error\":\"\",\"frame\":2,\"openxr\":{\"session_generation\":4,"},
        {"no request, a headset that submits", {{0, none, idle, true}, {10, none, idle, true}},
         "{\"schema\":2,\"ready\":1,\"error\":\"\",\"frame\":2,"},
        {"no request, no headset", {{0, none, idle, false}}, nullptr},
    };
    for (const auto &c : cases) {
        HostTempDir dir;
        const auto path = dir.path / "ready.json";
        FILE *log = std::tmpfile();
        ASSERT_NE(log, nullptr);
        ReadyReceipt r;
        r.configure(path.c_str(), log);
        u64 frame = 0;
        for (const auto &s : c.steps) {
            PSXOpenXRStats xr{}; // a live session submits one frame a step
            if (s.live_headset) xr = PSXOpenXRStats{{0, 1}, 1, 0, 4, 4, 9 + frame, 0, 0};
            r.frame(++frame, s.now_ms, 7, s.request, s.status, xr, "\"generation\":4");
        }
        const std::string got = host_slurp(path);
        if (c.want_head) {
            EXPECT_EQ(got.rfind(c.want_head, 0), 0u) << c.name << ": " << got;
            EXPECT_NE(got.find(",\"savestate\":{\"generation\":4}}\n"), std::string::npos) << c.name;
        } else {
            EXPECT_FALSE(std::filesystem::exists(path)) << c.name;
        }
        EXPECT_EQ(drain(log), "") << c.name;
        std::fclose(log);
    }
}

TEST(FrameDiag, ReadinessReceiptRefusalsAndRetry) {
    HostTempDir dir;
    const PsxReadyLoadRequest invalid{1, 7, 3, -1, "state_load_request_invalid"};
    const PsxSavestateStatus idle{3, 0, 0, 0, -1};
    const PSXOpenXRStats xr{};
    FILE *log = std::tmpfile();
    ASSERT_NE(log, nullptr);

    const auto existing = dir.path / "ready.json";
    std::ofstream(existing) << "keep";
    ReadyReceipt r;
    r.configure(existing.c_str(), log);
    r.frame(1, 0, 7, invalid, idle, xr, "");
    EXPECT_EQ(host_slurp(existing), "keep");
    EXPECT_EQ(drain(log), "velkaroth: refusing existing OpenXR readiness path '" + existing.string() + "'\n");

    // A folder that appears later: the first write fails, the one 1000 ms after it succeeds.
    const auto later = dir.path / "later" / "ready.json";
    std::fclose(log);
    log = std::tmpfile();
    ASSERT_NE(log, nullptr);
    r.configure(later.c_str(), log);
    r.frame(1, 100, 7, invalid, idle, xr, "");
    EXPECT_NE(drain(log).find("velkaroth: cannot publish OpenXR startup receipt '" + later.string() + "': "),
              std::string::npos);
    std::filesystem::create_directory(dir.path / "later");
    r.frame(2, 1099, 7, invalid, idle, xr, "");
    EXPECT_FALSE(std::filesystem::exists(later));
    r.frame(3, 1100, 7, invalid, idle, xr, "");
    EXPECT_EQ(host_slurp(later).rfind("{\"schema\":2,\"ready\":0,\"error\":\"state_load_request_invalid\",\"frame\":3,", 0),
              0u);
    std::fclose(log);
}

// A probe over hand-made counters: the GPU command count advances by 10 a frame except in the
// stalled frames, where the guest is seen at the addresses given.
struct ProbeRun {
    ProbeSample s;
    FILE *log = std::tmpfile();
    ProbeRun() {
        s.gp0 = 1000;
        post_load_probe_arm_for_test(log, s);
    }
    ~ProbeRun() {
        post_load_probe_disarm_for_test();
        std::fclose(log);
    }
    ProbeRun(const ProbeRun &) = delete;
    ProbeRun &operator=(const ProbeRun &) = delete;
    void frames(int n, bool stalled, u32 live = 0) {
        for (int i = 0; i < n; ++i) {
            if (!stalled) s.gp0 += 10;
            s.live = live;
            s.cyc += 564480;
            post_load_probe_frame(s);
        }
    }
};

TEST(FrameDiag, PostLoadProbeFollowsStalls) {
    ProbeRun run;
    run.frames(5, false);
    run.frames(2, true, 0x80012340u);
    run.frames(1, true, 0x80015550u);
    run.frames(31, false);  // frames 9..39
    run.frames(2, true, 0x80012340u); // 40, 41: printed though not multiples of 15
    run.frames(259, false); // to 300
    EXPECT_EQ(post_load_probe_frames_left(), 0);
    run.frames(1, false); // nothing after the last armed frame
    const std::string out = drain(run.log);
    // Frames 1..32, the multiples of 15 from 45 to 300 (18), and the stalled frames 40 and 41.
    EXPECT_EQ(count(out, "post_load_probe #"), 32u + 18u + 2u) << out;
    EXPECT_NE(out.find("post_load_probe #6: live=0x80012340 "), std::string::npos);
    EXPECT_NE(out.find(" gp0=0 "), std::string::npos) << "a stalled frame shows no new GPU words";
    EXPECT_NE(out.find("post_load_probe #2: live=0x00000000 "), std::string::npos);
    EXPECT_NE(out.find(" gp0=10 cd="), std::string::npos);
    EXPECT_NE(out.find(" cyc=564480 "), std::string::npos);
    EXPECT_EQ(out.find("post_load_probe #33:"), std::string::npos);
    EXPECT_NE(out.find("post_load_probe #45:"), std::string::npos);
    EXPECT_NE(out.find("post_load_probe #41:"), std::string::npos);
    EXPECT_NE(out.find("post_load_probe STALL_END at #9 after 3 vblanks (irq_pc=0x00000000 resume=0x00000000 "
                       "func=0x00000000 live=0x80012340 ra=0x00000000 unit=0 disp=0)\n"),
              std::string::npos)
        << out;
    // Each stall's end names where stalls began and where the guest was in this one.
    EXPECT_NE(out.find("disp=0)\npost_load_probe stall_pcs (end): 0x80012340\xC3\x97"
                       "1\npost_load_probe live_pcs (end): 0x80012340\xC3\x97"
                       "2 0x80015550\xC3\x97"
                       "1\npost_load_probe #9: "),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("post_load_probe STALL_END at #42 after 2 vblanks"), std::string::npos);
    EXPECT_NE(out.find("post_load_probe stall_pcs (end): 0x80012340\xC3\x97"
                       "2\npost_load_probe live_pcs (end): 0x80012340\xC3\x97"
                       "2\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(count(out, " (end): "), 4u) << out;
    // 300 frames less the 5 stalled ones, 10 words each.
    EXPECT_NE(out.find("post_load_probe DONE: n=300 swap_tot=0 skip_tot=0 dirty_tot=0 gp0_tot=2950\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("done-still-stalled"), std::string::npos);
}

TEST(FrameDiag, PostLoadProbeEndingInAStallAndRearmed) {
    ProbeRun run;
    run.frames(299, false);
    run.frames(1, true, 0x80010000u);
    std::string out = drain(run.log);
    EXPECT_NE(out.find("post_load_probe #300: live=0x80010000 "), std::string::npos);
    EXPECT_NE(out.find("post_load_probe stall_pcs (done-still-stalled): 0x80010000\xC3\x97"
                       "1\npost_load_probe live_pcs (done-still-stalled): 0x80010000\xC3\x97"
                       "1\npost_load_probe DONE: "),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("DONE: n=300 swap_tot=0 skip_tot=0 dirty_tot=0 gp0_tot=2990\n"), std::string::npos);
    // A new load arms it again from its own counters.
    post_load_probe_arm_for_test(run.log, run.s);
    EXPECT_EQ(post_load_probe_frames_left(), 300);
    run.frames(1, false);
    out = drain(run.log);
    EXPECT_NE(out.find("post_load_probe #1: "), std::string::npos);
    EXPECT_EQ(count(out, "STALL_END"), 0u) << "the stall of the last run does not carry over";
}

TEST(FrameDiag, StackProfile) {
    const struct {
        uintptr_t base, pos;
        u32 kb;
    } cases[] = {{0x80000, 0x7FC00, 1}, {0x80000, 0x7FC01, 0}, {0x80000, 0x80000, 0}, {0x80000, 0x90000, 0},
                 {0x100000, 0x0, 1024}};
    for (const auto &c : cases) EXPECT_EQ(stack_used_kb(c.base, c.pos), c.kb);

    // Every 128th frame lands in the ring; the largest use is kept.
    const u32 seq = g_stack_prof_seq;
    g_stack_used_max_kb = 0;
    for (u32 f = 1; f <= 256; ++f) stack_profile_tick(f);
    EXPECT_EQ(g_stack_frame_now, 256u);
    EXPECT_EQ(g_stack_prof_seq, seq + 2);
    EXPECT_EQ(g_stack_prof[(seq + 1) % 512].frame, 256u);
    EXPECT_GT(g_stack_used_max_kb, 0u) << "a test runs on some stack";
    EXPECT_GE(g_stack_used_max_kb, g_stack_used_now_kb);
}

} // namespace
