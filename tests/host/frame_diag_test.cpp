// The host frame diagnostics: the runtime performance switches, the bench window and the lines
// they print.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "host.h"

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
