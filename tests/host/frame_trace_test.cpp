// The frame trace: the record's layout against offsets written by hand, the environment's switch
// and capacity, recording (two opens, missing records, results, cuts, pair ages), the ring after
// 3000 commits, the flag names, the JSON escaping and member order, the exporters' snprintf
// contract, the CSV and trace-event exports read back by a Python script, and a racing reader.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "host_diag.h"

namespace {

// Exercises a process-wide frame trace from the outside: a test opens a record, adds to it, gives
// a result, commits it, and then inspects it through the reader or an exporter. Time comes from
// s_ms, which the fixture installs as the trace's clock, so ages and timestamps are exact numbers
// and not measurements. Because the trace outlives a test, the fixture clears it and the two
// environment variables on both sides of each one. Sequence numbers therefore start at 1 in every
// test, and the expected values rely on that.
u64 s_ms;
u64 test_clock() { return s_ms; }

struct FrameTrace : testing::Test {
    void SetUp() override {
        unsetenv("PSX_FRAME_TRACE");
        unsetenv("PSX_FRAME_TRACE_CAP");
        // The variables are unset before this call because a cleared trace takes its switch from
        // the environment again. Unset means off, so recording then has to be turned on by hand.
        psx_frame_trace_clear_for_test();
        psx_frame_trace_set_enabled(1);
        psx_frame_trace_set_clock(test_clock);
        s_ms = 1000;
    }
    void TearDown() override {
        unsetenv("PSX_FRAME_TRACE");
        unsetenv("PSX_FRAME_TRACE_CAP");
        psx_frame_trace_clear_for_test();
    }
    // One committed record with a stage time, published or not.
    static void commit(bool published, u32 us = 100) {
        // A failed ASSERT in a helper returns from the helper only; the calling test goes on with
        // its next line.
        ASSERT_EQ(psx_frame_trace_open(), 1);
        psx_frame_trace_add(0, us);
        psx_frame_trace_result(published, 0, -1, nullptr);
        psx_frame_trace_commit();
    }
    // Runs an exporter twice: a null buffer yields the length n, then n + 1 bytes hold the text
    // and its terminator. The second call must return the same n, so nothing may commit in
    // between. A max of 0 exports everything that the ring holds.
    static std::string text(int (*fn)(char *, int, int), int max) {
        const int n = fn(nullptr, 0, max);
        std::vector<char> buf(static_cast<size_t>(n) + 1);
        EXPECT_EQ(fn(buf.data(), n + 1, max), n);
        return buf.data();
    }
    // The read call is given no buffer size, so the vector has room for 4096 records, the largest
    // capacity the environment test gets. Records come oldest first, which makes index n - 1 the
    // newest.
    static PsxFrameTraceRecord last() {
        std::vector<PsxFrameTraceRecord> r(4096);
        const int n = psx_frame_trace_read(r.data(), 0);
        EXPECT_GT(n, 0);
        return n > 0 ? r[static_cast<size_t>(n) - 1] : PsxFrameTraceRecord{};
    }
};

TEST_F(FrameTrace, RecordLayoutAgainstHandWrittenOffsets) {
    EXPECT_EQ(sizeof(PsxFrameTraceRecord), 288u);
    // The numbers are literals so that a moved or resized member shows up here. They also fix
    // array sizes: stages_us runs from 56 to 172, which is 116 bytes or 29 four-byte times, and
    // note runs from 238 to 262, which is 23 characters and a terminator.
    const struct {
        size_t got, want;
        const char *name;
    } fields[] = {
        {offsetof(PsxFrameTraceRecord, seq), 0, "seq"},
        {offsetof(PsxFrameTraceRecord, open_ms), 8, "open_ms"},
        {offsetof(PsxFrameTraceRecord, guest_frame), 16, "guest_frame"},
        {offsetof(PsxFrameTraceRecord, guest_cycle), 24, "guest_cycle"},
        {offsetof(PsxFrameTraceRecord, attempt), 32, "attempt"},
        {offsetof(PsxFrameTraceRecord, pair_id), 40, "pair_id"},
        {offsetof(PsxFrameTraceRecord, pair_age_ms), 48, "pair_age_ms"},
        {offsetof(PsxFrameTraceRecord, stages_us), 56, "stages_us"},
        {offsetof(PsxFrameTraceRecord, shed), 172, "shed"},
        {offsetof(PsxFrameTraceRecord, shed_ms), 176, "shed_ms"},
        {offsetof(PsxFrameTraceRecord, prims), 180, "prims"},
        {offsetof(PsxFrameTraceRecord, tex_prims), 184, "tex_prims"},
        {offsetof(PsxFrameTraceRecord, prims_l), 188, "prims_l"},
        {offsetof(PsxFrameTraceRecord, prims_r), 192, "prims_r"},
        {offsetof(PsxFrameTraceRecord, tex_prims_l), 196, "tex_prims_l"},
        {offsetof(PsxFrameTraceRecord, tex_prims_r), 200, "tex_prims_r"},
        {offsetof(PsxFrameTraceRecord, cycles_l), 204, "cycles_l"},
        {offsetof(PsxFrameTraceRecord, cycles_r), 208, "cycles_r"},
        {offsetof(PsxFrameTraceRecord, vram_leaks), 212, "vram_leaks"},
        {offsetof(PsxFrameTraceRecord, tex_bytes), 216, "tex_bytes"},
        {offsetof(PsxFrameTraceRecord, xr_display_delta_us), 224, "xr_display_delta_us"},
        {offsetof(PsxFrameTraceRecord, flags), 228, "flags"},
        {offsetof(PsxFrameTraceRecord, eye_failed), 232, "eye_failed"},
        {offsetof(PsxFrameTraceRecord, source), 236, "source"},
        {offsetof(PsxFrameTraceRecord, xr_submit_fresh), 237, "xr_submit_fresh"},
        {offsetof(PsxFrameTraceRecord, note), 238, "note"},
        {offsetof(PsxFrameTraceRecord, failure), 262, "failure"},
    };
    for (const auto &f : fields)
        EXPECT_EQ(f.got, f.want) << f.name;
    // Valid stage indexes are 0 to 28; one step outside at either end gives "?" and not a null
    // pointer.
    EXPECT_STREQ(psx_frame_trace_stage_name(0), "guest_sim");
    EXPECT_STREQ(psx_frame_trace_stage_name(28), "game_select");
    EXPECT_STREQ(psx_frame_trace_stage_name(29), "?");
    EXPECT_STREQ(psx_frame_trace_stage_name(-1), "?");
}

TEST_F(FrameTrace, EnvironmentSwitchAndCapacity) {
    // A capacity is rounded up to a power of two (100 becomes 128) and held to 4096 at the top
    // (5000, and 99999999999, which does not fit 32 bits). Below 64 it is not raised to 64: 63
    // falls back to the default 2048, as empty and non-numeric text do. Hexadecimal is accepted,
    // so 0x80 is 128.
    const struct {
        const char *value;
        u32 capacity;
    } caps[] = {{"100", 128}, {"5000", 4096}, {"63", 2048},   {"", 2048},           {"0x80", 128},
                {"64", 64},   {"abc", 2048},  {"4096", 4096}, {"99999999999", 4096}};
    for (const auto &c : caps) {
        psx_frame_trace_clear_for_test();
        setenv("PSX_FRAME_TRACE_CAP", c.value, 1);
        psx_frame_trace_configure_from_env();
        EXPECT_EQ(psx_frame_trace_capacity(), c.capacity) << c.value;
    }
    // The first character decides: unset, empty or a leading 0 is off, so "0yes" is off, while
    // "yes" is on.
    const struct {
        const char *value; // null: unset
        int on;
    } switches[] = {{nullptr, 0}, {"", 0}, {"0", 0}, {"0yes", 0}, {"1", 1}, {"yes", 1}};
    for (const auto &s : switches) {
        // Clearing also discards the record left open by the previous round. Without that, open
        // would return 0 for "yes" after "1" had opened one.
        psx_frame_trace_clear_for_test();
        if (s.value)
            setenv("PSX_FRAME_TRACE", s.value, 1);
        else
            unsetenv("PSX_FRAME_TRACE");
        EXPECT_EQ(psx_frame_trace_enabled(), s.on) << (s.value ? s.value : "unset");
        EXPECT_EQ(psx_frame_trace_open(), s.on);
    }
}

TEST_F(FrameTrace, RecordingRules) {
    ASSERT_EQ(psx_frame_trace_open(), 1);
    EXPECT_EQ(psx_frame_trace_open(), 0); // the first stays open
    psx_frame_trace_ids(77, 123456);
    // The second argument is the shed value; being non-zero it sets flag 0x004, and the third
    // comes back as shed_ms.
    psx_frame_trace_attempt(3, 2, 40);
    psx_frame_trace_add(29, 5); // ignored
    psx_frame_trace_add(-1, 5);
    // The two eyes are not summed: prims ends at 12, not 22, while prims_l and tex_prims_r keep
    // the values of their own eye.
    psx_frame_trace_draw(0, 10, 4);
    psx_frame_trace_draw(1, 12, 6);
    psx_frame_trace_draw(2, 99, 99); // ignored
    psx_frame_trace_eye_cycles(1, 5000);
    // The two calls add up. Texture bytes give 100 + 50 = 150; the leak counts would wrap to 0x10,
    // so they stop at 0xFFFFFFFF.
    psx_frame_trace_gpu(100, 0xFFFFFFF0u);
    psx_frame_trace_gpu(50, 0x20);
    psx_frame_trace_xr_cadence(250, 0);
    psx_frame_trace_source(4);
    psx_frame_trace_source(5); // set once
    psx_frame_trace_note("a note of forty characters, long enough!");
    // An eye of -7 is stored as -1. The failed flag follows from the text, not from the eye: the
    // third record below names eye 0 with an empty text and is not marked failed.
    psx_frame_trace_result(0, 9, -7, "swap failed");
    psx_frame_trace_commit();
    PsxFrameTraceRecord r = last();
    EXPECT_EQ(r.seq, 1u);
    EXPECT_EQ(r.guest_frame, 77u);
    EXPECT_EQ(r.attempt, 3u);
    EXPECT_EQ(r.shed_ms, 40u);
    EXPECT_EQ(r.prims, 12u);
    EXPECT_EQ(r.prims_l, 10u);
    EXPECT_EQ(r.tex_prims_r, 6u);
    EXPECT_EQ(r.cycles_r, 5000u);
    EXPECT_EQ(r.tex_bytes, 150u);
    EXPECT_EQ(r.vram_leaks, 0xFFFFFFFFu);
    EXPECT_EQ(r.source, 4);
    EXPECT_EQ(r.eye_failed, -1);
    EXPECT_EQ(r.pair_id, 9u);
    EXPECT_STREQ(r.note, "a note of forty charact"); // 23 characters
    EXPECT_STREQ(r.failure, "swap failed");
    // Shed, so not missing even without stage times; stale and failed; repeated headset frame.
    EXPECT_EQ(r.flags, 0x004u | 0x002u | 0x008u | 0x200u);
    EXPECT_EQ(psx_frame_trace_missing(), 0u);

    // Without stage times and not shed: missing. Stage times saturate.
    s_ms = 900; // the clock going back does not move open_ms back
    ASSERT_EQ(psx_frame_trace_open(), 1);
    // Publishing drops the failure text but keeps the eye number, so eye_failed is still 1.
    psx_frame_trace_result(1, 10, 1, "ignored when published");
    psx_frame_trace_commit();
    r = last();
    EXPECT_EQ(r.open_ms, 1000u);
    EXPECT_EQ(r.flags, 0x001u | 0x080u);
    EXPECT_EQ(r.source, 1);
    EXPECT_EQ(r.eye_failed, 1);
    EXPECT_STREQ(r.failure, "");
    EXPECT_EQ(psx_frame_trace_missing(), 1u);

    // The age is taken from the stored open time of the second record, 1040 - 1000 = 40. Counting
    // from the raw clock value of 900 would give 140.
    s_ms = 1040;
    ASSERT_EQ(psx_frame_trace_open(), 1);
    // 0xFFFFFFF0 + 0x100 would wrap to 0xF0, a tiny time for a huge stage; the sum sticks at the
    // maximum instead.
    psx_frame_trace_add(5, 0xFFFFFFF0u);
    psx_frame_trace_add(5, 0x100);
    // One call does two things: it stores the text as the note and sets flag 0x040.
    psx_frame_trace_io("io wait");
    psx_frame_trace_result(0, 11, 0, "");
    psx_frame_trace_commit();
    r = last();
    EXPECT_EQ(r.stages_us[5], 0xFFFFFFFFu);
    EXPECT_EQ(r.pair_age_ms, 40u); // since the published record's open time
    EXPECT_EQ(r.flags, 0x002u | 0x040u);
    EXPECT_STREQ(r.note, "io wait");
    EXPECT_EQ(r.eye_failed, 0);

    // Nothing records while no record is open.
    psx_frame_trace_note("x");
    psx_frame_trace_commit();
    EXPECT_EQ(psx_frame_trace_committed(), 3u);
}

// With the default 2048 slots, 3000 commits overwrite 3000 - 2048 = 952 records, so the oldest one
// left has sequence 953. The stage time is i + 1, equal to the sequence number, which ties a
// record's contents to its place.
TEST_F(FrameTrace, TheRingKeepsTheNewestCapacityRecords) {
    for (int i = 0; i < 3000; ++i)
        commit(i % 2 == 0, static_cast<u32>(i + 1));
    EXPECT_EQ(psx_frame_trace_committed(), 3000u);
    EXPECT_EQ(psx_frame_trace_dropped(), 952u);
    std::vector<PsxFrameTraceRecord> r(4096);
    ASSERT_EQ(psx_frame_trace_read(r.data(), 0), 2048);
    EXPECT_EQ(r[0].seq, 953u);
    EXPECT_EQ(r[2047].seq, 3000u);
    EXPECT_EQ(r[2047].stages_us[0], 3000u);
    // A limit keeps the newest records but still returns them oldest first: 2996 to 3000.
    ASSERT_EQ(psx_frame_trace_read(r.data(), 5), 5);
    EXPECT_EQ(r[0].seq, 2996u);
    const auto j = nlohmann::json::parse(text(psx_frame_trace_to_json, 0));
    EXPECT_EQ(j["count"], 3000);
    EXPECT_EQ(j["dropped"], 952);
    ASSERT_EQ(j["records"].size(), 2048u);
    EXPECT_EQ(j["records"][0]["seq"], 953);
    const std::string csv = text(psx_frame_trace_to_csv, 0);
    // One header line and 2048 rows. The trace-event count below is also 2048 because these
    // records have a single non-zero stage each.
    EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 2049);
    EXPECT_EQ(nlohmann::json::parse(text(psx_frame_trace_to_chrome_json, 0))["traceEvents"].size(), 2048u);
}

TEST_F(FrameTrace, FlagNames) {
    char buf[256];
    // Names follow bit order from the lowest: 0x205 is 0x200 + 0x004 + 0x001. A bit without a
    // name, such as 0x400, is skipped and leaves no stray separator.
    const struct {
        u32 flags;
        const char *want;
    } cases[] = {
        {0x205, "published|shed|xr_repeat"},
        {0, ""},
        {0x3FF, "published|stale|shed|failed|xr_empty|scene|io|no_telemetry|baseline_reused|xr_repeat"},
        {0x400 | 0x80, "no_telemetry"}};
    for (const auto &c : cases)
        EXPECT_STREQ(psx_frame_trace_flag_names(c.flags, buf, sizeof buf), c.want) << c.flags;
    char small[8];
    // Eight bytes hold seven characters and the terminator. A zero size or a null buffer still
    // returns an empty string, so the result can be printed without a check.
    EXPECT_STREQ(psx_frame_trace_flag_names(0x205, small, sizeof small), "publish");
    EXPECT_STREQ(psx_frame_trace_flag_names(0x205, small, 0), "");
    EXPECT_STREQ(psx_frame_trace_flag_names(0x205, nullptr, 8), "");
}

TEST_F(FrameTrace, JsonEscapingCutsAndMemberOrder) {
    psx_frame_trace_session(std::string(127, '\x01').c_str(), 16667);
    ASSERT_EQ(psx_frame_trace_open(), 1);
    psx_frame_trace_add(1, 7);
    // The literal is split because a hex escape takes in every hex digit after it: "\x01e" would
    // be the single character 0x1e.
    psx_frame_trace_note("a\nb\"c\\d\x01"
                         "e\x1f");
    psx_frame_trace_result(0, 0, -1, "\x02\x02\x02\x02\x02\x02\x02\x02\x02\x02");
    psx_frame_trace_commit();
    const std::string t = text(psx_frame_trace_to_json, 0);
    // The run text: 42 escapes of six characters fit in 255, a 43rd would not.
    std::string run;
    for (int i = 0; i < 42; ++i)
        run += "\\u0001";
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(
        t.rfind("{\"enabled\":1,\"capacity\":2048,\"count\":1,\"dropped\":0,\"missing\":0,\"runtime\":\"" +
                    run + "\",\"target_period_us\":16667,\"records\":[{\"seq\":1,",
                0),
        0u)
        << t;
    EXPECT_NE(t.find("\"note\":\"a\\nb\\\"c\\\\d\\u0001e\\u001f\""), std::string::npos) << t;
    // The failure: nine escapes (54 characters) fit in 55.
    std::string failure;
    for (int i = 0; i < 9; ++i)
        failure += "\\u0002";
    EXPECT_NE(t.find("\"failure\":\"" + failure + "\""), std::string::npos) << t;

    // The ordered variant keeps members as they appear in the text; the plain json type sorts its
    // keys and would hide a wrong order.
    const auto j = nlohmann::ordered_json::parse(t);
    std::string top, rec, stages;
    for (const auto &i : j.items())
        top += i.key() + ",";
    for (const auto &i : j["records"][0].items())
        rec += i.key() + ",";
    for (const auto &i : j["records"][0]["stages_us"].items())
        stages += i.key() + ",";
    EXPECT_EQ(top, "enabled,capacity,count,dropped,missing,runtime,target_period_us,records,");
    EXPECT_EQ(
        rec, "seq,open_ms,guest_frame,guest_cycle,attempt,pair_id,pair_age_ms,source,eye_failed,shed,shed_ms,"
             "prims,tex_prims,prims_l,prims_r,tex_prims_l,tex_prims_r,cycles_l,cycles_r,vram_leaks,tex_bytes,"
             "flags,xr_display_delta_us,xr_submit_fresh,failure,note,stages_us,");
    std::string names;
    for (int i = 0; i < 29; ++i)
        names += std::string(psx_frame_trace_stage_name(i)) + ",";
    EXPECT_EQ(stages, names);
    EXPECT_EQ(j["records"][0]["stages_us"]["pair_total"], 7);
    EXPECT_EQ(j["records"][0]["note"], "a\nb\"c\\d\x01"
                                       "e\x1f");
}

TEST_F(FrameTrace, ExportersWriteLikeSnprintf) {
    commit(true);
    for (auto fn : {psx_frame_trace_to_json, psx_frame_trace_to_csv, psx_frame_trace_to_chrome_json}) {
        const std::string whole = text(fn, 0);
        char small[16];
        // The full length is returned even when the text is cut to 15 characters, so a caller can
        // detect the cut and size a new buffer.
        EXPECT_EQ(fn(small, sizeof small, 0), static_cast<int>(whole.size()));
        EXPECT_EQ(std::string(small), whole.substr(0, 15));
        // Here the contract parts from snprintf: a real buffer with a size of zero or less returns
        // 0. It is the null buffer that asks for the length, whatever size comes with it.
        EXPECT_EQ(fn(small, -1, 0), 0);
        EXPECT_EQ(fn(small, 0, 0), 0);
        EXPECT_EQ(fn(nullptr, 5, 0), static_cast<int>(whole.size()));
    }
    // Trace events count in microseconds, so an open time of 1000 ms becomes a ts of 1000000.
    // Stages without time produce no event.
    EXPECT_EQ(text(psx_frame_trace_to_chrome_json, 0),
              "{\"traceEvents\":[{\"name\":\"guest_sim\",\"ph\":\"X\",\"ts\":1000000,\"dur\":100,\"pid\":1,"
              "\"tid\":1,"
              "\"args\":{\"seq\":1,\"attempt\":0,\"pair_id\":0,\"flags\":\"published\"}}]}");
}

TEST_F(FrameTrace, CsvAndTraceEventsReadBackByPython) {
    // Two records: stages laid end to end from open_ms, a note with quotes and a comma.
    s_ms = 2000;
    ASSERT_EQ(psx_frame_trace_open(), 1);
    psx_frame_trace_attempt(1, 0, 0);
    psx_frame_trace_add(0, 300);
    psx_frame_trace_add(2, 40);
    psx_frame_trace_add(28, 5);
    psx_frame_trace_note("say \"hi\", then go");
    psx_frame_trace_result(1, 41, -1, nullptr);
    psx_frame_trace_commit();
    s_ms = 2017;
    ASSERT_EQ(psx_frame_trace_open(), 1);
    psx_frame_trace_attempt(2, 1, 17);
    psx_frame_trace_add(1, 1000);
    psx_frame_trace_result(0, 41, 1, "eye \"R\" lost");
    psx_frame_trace_commit();

    const std::string csv = text(psx_frame_trace_to_csv, 0);
    // Quotes inside a field are doubled, and the newline right after it shows that the note is the
    // last column.
    EXPECT_NE(csv.find(",\"say \"\"hi\"\", then go\"\n"), std::string::npos) << csv;
    const std::string dir = testing::TempDir();
    const std::string csv_path = dir + "/frame_trace.csv", chrome_path = dir + "/frame_trace.json";
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before the script opens it.
    std::ofstream(csv_path, std::ios::binary) << csv;
    std::ofstream(chrome_path, std::ios::binary) << text(psx_frame_trace_to_chrome_json, 0);
    const std::string cmd =
        std::string(DIAG_PYTHON) + " " + DIAG_TRACE_READERS + " " + csv_path + " " + chrome_path;
    FILE *p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[256];
    // Output is read to its end before pclose, so the script cannot stall on a full pipe or lose
    // its reader halfway. The exit status is then checked apart from the text.
    while (std::fgets(buf, sizeof buf, p))
        out += buf;
    EXPECT_EQ(pclose(p), 0) << out;
    EXPECT_EQ(out, "1\tpublished\t\tsay \"hi\", then go\n"
                   "2\tstale|shed|failed\teye \"R\" lost\t\n");
    std::remove(csv_path.c_str());
    std::remove(chrome_path.c_str());
}

TEST_F(FrameTrace, AReaderRacingCommitsSeesOnlyWholeRecords) {
    std::atomic<bool> go{false}, done{false};
    // The writer puts i into all 29 stages and into the note, and the i-th commit has sequence i.
    // A record mixing two commits would thus disagree with its own sequence number, which the
    // reader can see without any shared bookkeeping.
    std::thread writer([&] {
        while (!go.load()) {
        }
        for (int i = 1; i <= 20000; ++i) {
            psx_frame_trace_open();
            for (int s = 0; s < 29; ++s)
                psx_frame_trace_add(s, static_cast<u64>(i));
            psx_frame_trace_note(std::to_string(i).c_str());
            psx_frame_trace_commit();
        }
        done = true;
    });
    go = true;
    std::vector<PsxFrameTraceRecord> r(4096);
    int reads = 0;
    // At least three reads happen even if the writer finishes first, so the checks run on a filled
    // ring in that case too.
    while (!done.load() || reads < 3) {
        const int n = psx_frame_trace_read(r.data(), 0);
        for (int k = 0; k < n; ++k) {
            for (u32 us : r[static_cast<size_t>(k)].stages_us)
                ASSERT_EQ(us, r[static_cast<size_t>(k)].seq);
            ASSERT_EQ(std::string(r[static_cast<size_t>(k)].note),
                      std::to_string(r[static_cast<size_t>(k)].seq));
        }
        ++reads;
    }
    // The lambda holds go and done by reference, so the thread has to end before they leave scope.
    writer.join();
}

} // namespace
