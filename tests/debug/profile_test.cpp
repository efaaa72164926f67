// The profiling recorders driven directly (span and stamp rings with their races, the hot tables
// with planted addresses, the guest cycle profile and its CSV) and the profiling commands over the
// server. Expected values are worked out by hand from the records the test makes; the recorders'
// rings are shared by the whole process, so each test reads only what it added.
#include "debug_harness.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "core/cycles.h"
#include "debug_internal.h"
#include "debug_recorders.h"
#include "host_profile.h"
#include "support/temp_dir.h"

extern "C" u32 g_psx_last_fn_entry;

namespace {

using namespace debug_test;
namespace fs = std::filesystem;

struct Exchange {
    const char *request;
    const char *reply; // the line without its line breaks
};

// [SECTION] Host spans and frame stamps ------------------------------------------------------

TEST(DebugProfSpans, FiftyMicrosecondsIsTheShortestSpanKept) {
    const u64 before = host_span_total();
    host_span_record(16, 1000, 49, 7);
    EXPECT_EQ(host_span_total(), before) << "a 49 us span writes nothing";
    host_span_record(16, 1000, 50, 7);
    ASSERT_EQ(host_span_total(), before + 1);
    HostSpanRecord r{};
    ASSERT_EQ(host_span_get(before, &r), 1);
    EXPECT_EQ(r.dur_us, 50u);
    EXPECT_EQ(r.start_us, 1000u);
    EXPECT_EQ(r.arg, 7u);
    EXPECT_EQ(r.kind, 16u);
    EXPECT_STREQ(host_span_kind_name(r.kind), "disc_read");
    EXPECT_STREQ(host_span_kind_name(17), "?");
    host_span_record(3, 0, 0x1'0000'0005ull, 0);
    ASSERT_EQ(host_span_get(before + 1, &r), 1);
    EXPECT_EQ(r.dur_us, 0xFFFFFFFFu) << "saturated";
    EXPECT_EQ(host_span_get(before + 2, &r), 0) << "not recorded yet";
    EXPECT_EQ(host_span_get(before, nullptr), 0);
    // host_span_end measures from the clock: a start 10 ms back is kept with about that length.
    const u64 start = host_span_begin();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    host_span_end(4, start, 9);
    ASSERT_EQ(host_span_get(before + 2, &r), 1);
    EXPECT_GE(r.dur_us, 10000u);
    EXPECT_EQ(r.start_us, start);
}

TEST(DebugProfSpans, OnlyTheNewestRingfulStaysReadable) {
    for (u32 i = 0; i < HOST_SPAN_CAP + 1; ++i)
        host_span_record(2, i, 60, i);
    const u64 total = host_span_total();
    HostSpanRecord r{};
    EXPECT_EQ(host_span_get(total - HOST_SPAN_CAP - 1, &r), 0) << "the 65,537th newest is gone";
    ASSERT_EQ(host_span_get(total - HOST_SPAN_CAP, &r), 1);
    EXPECT_EQ(r.arg, 0u + 1) << "the oldest kept is the second of this run";
    ASSERT_EQ(host_span_get(total - 1, &r), 1);
    EXPECT_EQ(r.arg, HOST_SPAN_CAP);
}

// Eight writers and a reader at once: every sequence is taken once, no reader sees a record torn
// between two writers (arg and start carry the writer and its count, kind the writer), and since
// nothing waits a collision can only lose records, counted as the unreadable ones.
TEST(DebugProfSpans, EightWritersNeverTearARecord) {
    constexpr u32 kThreads = 8, kEach = 20000;
    const u64 before = host_span_total();
    std::atomic<bool> go{false}, done{false};
    std::atomic<u64> torn{0};
    std::thread reader([&] {
        while (!go) {
        }
        while (!done) {
            const u64 t = host_span_total();
            HostSpanRecord r{};
            if (t > before && host_span_get(t - 1, &r))
                if ((r.arg >> 20) != r.kind || (r.arg & 0xFFFFF) != r.start_us) ++torn;
        }
    });
    std::vector<std::thread> writers;
    for (u32 w = 0; w < kThreads; ++w)
        writers.emplace_back([&, w] {
            while (!go) {
            }
            for (u32 i = 0; i < kEach; ++i)
                host_span_record(w, i, 100, w << 20 | i);
        });
    go = true;
    for (auto &t : writers)
        t.join();
    done = true;
    reader.join();
    EXPECT_EQ(host_span_total(), before + kThreads * kEach) << "each record took its own sequence";
    u64 kept = 0;
    for (u64 s = host_span_total() - HOST_SPAN_CAP; s < host_span_total(); ++s) {
        HostSpanRecord r{};
        if (!host_span_get(s, &r)) continue;
        ++kept;
        ASSERT_EQ(r.arg >> 20, r.kind) << s;
        ASSERT_EQ(r.arg & 0xFFFFF, r.start_us) << s;
    }
    EXPECT_EQ(torn.load(), 0u);
    // How many collide depends on how often a writer is preempted inside its slot (a loaded
    // machine drops more); most of the ring is still kept.
    EXPECT_GT(kept, HOST_SPAN_CAP / 2) << "drops are collisions only";
}

TEST(DebugProfSpans, TheClockStartsNearZeroAndNeverGoesBack) {
    u64 last = host_clock_us();
    EXPECT_LT(last, 600u * 1000 * 1000) << "microseconds since this process's first reading";
    std::vector<std::thread> ts;
    std::atomic<int> back{0};
    for (int i = 0; i < 8; ++i)
        ts.emplace_back([&] {
            u64 prev = host_clock_us();
            for (int k = 0; k < 10000; ++k) {
                const u64 now = host_clock_us();
                if (now < prev) ++back;
                prev = now;
            }
        });
    for (auto &t : ts)
        t.join();
    EXPECT_EQ(back.load(), 0);
    EXPECT_GE(host_clock_us(), last);
}

TEST(DebugProfStamps, AStampCarriesItsFrameAndTheProcessCounters) {
    const u64 before = host_frame_stamp_total();
    host_frame_stamp(321, 11, 0);
    ASSERT_EQ(host_frame_stamp_total(), before + 1);
    u32 frame = 0, a = 0, b = 9, pf = 0, kib = 0;
    u64 t = 0;
    ASSERT_EQ(host_frame_stamp_get(before, &frame, &t, &a, &b, &pf, &kib), 1);
    EXPECT_EQ(frame, 321u);
    EXPECT_EQ(a, 11u);
    EXPECT_EQ(b, 0u);
    EXPECT_GT(pf, 0u) << "a running process has faulted pages in";
    EXPECT_LE(t, host_clock_us());
    EXPECT_EQ(host_frame_stamp_get(before, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(host_frame_stamp_get(before + 1, &frame, &t, &a, &b, &pf, &kib), 0);
    // A span on the stamping thread says so and carries the stamp's frame; one elsewhere does not.
    const u64 s = host_span_total();
    host_span_record(1, 0, 70, 0);
    std::thread([] { host_span_record(1, 0, 70, 0); }).join();
    HostSpanRecord r{};
    ASSERT_EQ(host_span_get(s, &r), 1);
    EXPECT_EQ(r.on_frame_thread, 1u);
    EXPECT_EQ(r.frame, 321u);
    ASSERT_EQ(host_span_get(s + 1, &r), 1);
    EXPECT_EQ(r.on_frame_thread, 0u);
}

// [SECTION] Hot tables ------------------------------------------------------------------------

// Addresses planted on one probe run: h = (addr >> 2) x 2481, so addr = 4 k x m for the k-th
// address of the same start slot when (k x m x 2481) mod 4096 is 0, i.e. m = 4096.
TEST(DebugProfPhase, SixteenProbesThenTheOverflowCount) {
    std::vector<u32> keys(PHOT_SLOTS);
    std::vector<u64> counts(PHOT_SLOTS);
    u64 drops = 0;
    const auto addr_of = [](u32 k) { return 0x80000000u + k * 4u * 4096u; }; // every one hashes to slot 0
    for (u32 k = 0; k < 16; ++k)
        phot_add_to(keys.data(), counts.data(), &drops, addr_of(k));
    for (u32 k = 0; k < 16; ++k) {
        const u32 slot = ((addr_of(k) >> 2) * 2481u + 0) & 4095u;
        EXPECT_EQ(slot, 0u);
        EXPECT_EQ(keys[k], addr_of(k)) << "the k-th of one run sits k slots on";
        EXPECT_EQ(counts[k], 1u);
    }
    phot_add_to(keys.data(), counts.data(), &drops, addr_of(16));
    EXPECT_EQ(drops, 1u) << "a 17th address on the same run";
    phot_add_to(keys.data(), counts.data(), &drops, addr_of(3));
    EXPECT_EQ(counts[3], 2u);
    phot_add_to(keys.data(), counts.data(), &drops, 0);
    EXPECT_EQ(drops, 1u) << "0 is ignored";
    // An address of another slot: 0x80000004 -> h = 0x20000001 x 2481, low 12 bits 2481.
    phot_add_to(keys.data(), counts.data(), &drops, 0x80000004u);
    EXPECT_EQ(keys[2481], 0x80000004u);
}

// [SECTION] Guest cycle profile -------------------------------------------------------------

struct Planted {
    u32 frame, fn, disp;
    u64 cycle;
    u32 weight;
};
const Planted kPlanted[] = {
    {1, 0x80010000, 0xA0, 4096, 1},  {2, 0x80010000, 0xB0, 8192, 1},  {2, 0x80020000, 0xB0, 24576, 4},
    {3, 0x80030000, 0xC0, 28672, 1}, {5, 0x80010000, 0xA0, 32768, 2},
};

// Frames frame0 + the table's: each caller takes frames of its own, as the ring is shared.
u64 plant_samples(u64 frame0) {
    const u64 base = guest_cycle_profile_total();
    const u64 saved = s_frame_count;
    for (const Planted &p : kPlanted) {
        s_frame_count = frame0 + p.frame;
        g_psx_last_fn_entry = p.fn;
        g_debug_current_func_addr = p.disp;
        gcp_record(p.cycle, p.weight);
    }
    s_frame_count = saved;
    return base;
}

TEST(DebugProfGcp, SamplesAndTheirCsvMatchAHandWrittenFile) {
    const u64 base = plant_samples(7000000);
    ASSERT_EQ(guest_cycle_profile_total(), base + 5);
    GuestCycleSample s{};
    ASSERT_EQ(guest_cycle_profile_get(base + 2, &s), 1);
    EXPECT_EQ(s.weight, 4u);
    EXPECT_EQ(s.cycle, 24576u);
    EXPECT_EQ(guest_cycle_profile_capacity(), 524288u);
    std::string csv;
    u64 rows = 0, weight = 0;
    guest_cycle_profile_csv(csv, 7000002, 7000003, &rows, &weight);
    std::ostringstream want;
    want << "seq,cycle,frame,weight,phase,flags,block,fn,ra,native,disp\n"
         << base + 1 << ",8192,7000002,1,0,0,00000000,80010000,00000000,00000000,000000B0\n"
         << base + 2 << ",24576,7000002,4,0,0,00000000,80020000,00000000,00000000,000000B0\n"
         << base + 3 << ",28672,7000003,1,0,0,00000000,80030000,00000000,00000000,000000C0\n";
    EXPECT_EQ(csv, want.str());
    EXPECT_EQ(rows, 3u);
    EXPECT_EQ(weight, 6u);
}

TEST(DebugProfGcp, ThePeriodComesFromTheEnvironment) {
    struct Case {
        const char *value; // null: unset
        u32 period;
    } cases[] = {{nullptr, 4096}, {"0x800", 2048}, {"0", 0}, {"12ab", 4096}, {"", 4096}};
    for (const Case &c : cases) {
        if (c.value)
            setenv("PSX_GCP_PERIOD", c.value, 1);
        else
            unsetenv("PSX_GCP_PERIOD");
        EXPECT_EQ(guest_cycle_profile_install(), static_cast<int>(c.period)) << (c.value ? c.value : "unset");
        EXPECT_EQ(guest_cycle_profile_period(), c.period);
        EXPECT_EQ(psx_cycle_sample_hook, &gcp_record);
    }
    unsetenv("PSX_GCP_PERIOD");
    psx_cycle_sample_period = 0;
    psx_cycle_sample_hook = nullptr;
}

TEST(DebugProfEmpty, TheRecordersKeptAsEntryPointsHoldNothing) {
    char buf[256];
    const int n = ce_profile_json(buf, sizeof buf);
    EXPECT_EQ(n, 133);
    EXPECT_STREQ(
        buf, "{\"cur_frame\":4294967295,\"cur_entries\":0,\"cur_max_kb\":0,\"trip\":{\"frame\":0,\"kb\":0,"
             "\"base\":\"0x0\",\"dealloc\":\"0x0\",\"sp\":\"0x0\"},\"frames\":[]}");
    starvation_ring_record(1, 2, 3, 4);
    EXPECT_EQ(starvation_ring_total(), 0u);
    EXPECT_EQ(host_sampler_supported(), 0);
    EXPECT_EQ(host_sampler_seq(), 0u);
}

// [SECTION] The commands over the server ---------------------------------------------------

class DebugProfCommands : public ServerTest {};

TEST_F(DebugProfCommands, PhaseProfileSumsWholeSecondsOfTheClaimedBuckets) {
    struct Case {
        const char *request;
        int window;
        unsigned samples;
    } cases[] = {
        {R"({"cmd":"phase_profile","id":1,"window":1})", 1, 3},
        {R"({"cmd":"phase_profile","id":1})", 10, 4},
        {R"({"cmd":"phase_profile","id":1,"window":100})", 62, 4},
        {R"({"cmd":"phase_profile","id":1,"window":-3})", 1, 3},
    };
    // The buckets are read against the wall clock's second: a round that straddles a second
    // boundary is done again.
    for (int attempt = 0; attempt < 3; ++attempt) {
        u64 now = 0;
        emu_->run_on([&] {
            phase_sampler_reset_for_tests();
            now = psx_host_mono_ms() / 1000;
            // Three samples in the second just gone, one two seconds back, and one whose bucket
            // was claimed 64 seconds before the second its slot stands for now (not counted).
            for (int i = 0; i < 3; ++i)
                phase_sampler_tick(now - 1);
            phase_sampler_tick(now - 2);
            phase_sampler_tick(now - 3 - 64);
        });
        std::vector<Json> replies;
        for (const Case &c : cases)
            replies.push_back(ask_json(c.request));
        if (psx_host_mono_ms() / 1000 != now) continue;
        for (size_t i = 0; i < replies.size(); ++i) {
            const Json &j = replies[i];
            EXPECT_EQ(j["window_s"], cases[i].window) << cases[i].request;
            EXPECT_EQ(j["samples"], cases[i].samples) << cases[i].request;
            EXPECT_GE(j["samples_total"], 5u) << "the server's own sampler thread counts too";
            const unsigned parts = j["interp_samples"].get<unsigned>() + j["native_samples"].get<unsigned>() +
                                   j["static_samples"].get<unsigned>() + j["gpu_samples"].get<unsigned>() +
                                   j["other_samples"].get<unsigned>();
            EXPECT_EQ(parts, cases[i].samples);
        }
        return;
    }
    FAIL() << "three rounds each straddled a second boundary";
}

TEST_F(DebugProfCommands, PhaseHotChoosesItsTableByTheFirstLetter) {
    const Json native = ask_json(R"({"cmd":"phase_hot","id":2,"set":"x","top":0})");
    EXPECT_EQ(native["set"], "native");
    const Json stat = ask_json(R"({"cmd":"phase_hot","id":3,"set":"stat","top":500})");
    EXPECT_EQ(stat["set"], "static");
    EXPECT_TRUE(stat["top"].is_array());
    EXPECT_EQ(stat["hash_drops"], 0u);
}

TEST_F(DebugProfCommands, SpanAndStampRingsListFromTheirStart) {
    u64 base = 0, fbase = 0;
    emu_->run_on([&] {
        base = host_span_total();
        host_span_record(16, 500, 75, 0x123);
        host_span_record(4, 900, 60, 3);
        fbase = host_frame_stamp_total();
        host_frame_stamp(77, 5, 0);
        host_frame_stamp(78, 6, 0);
    });
    Json j = ask_json(R"({"cmd":"host_span_ring","id":4,"from":)" + std::to_string(base) + "}");
    ASSERT_EQ(j["events"].size(), 2u);
    EXPECT_EQ(j["events"][0][0], base);
    EXPECT_EQ(j["events"][0][1], "disc_read");
    EXPECT_EQ(j["events"][0][2], 500u);
    EXPECT_EQ(j["events"][0][3], 75u);
    EXPECT_EQ(j["events"][0][6], 0x123u);
    EXPECT_EQ(j["events"][1][1], "loader_rescan");
    j = ask_json(R"({"cmd":"host_span_ring","id":5,"n":1,"from":)" + std::to_string(base + 1) + "}");
    ASSERT_EQ(j["events"].size(), 1u);
    EXPECT_EQ(j["events"][0][0], base + 1);
    j = ask_json(R"({"cmd":"host_span_ring","id":6,"n":1,"from":0})");
    // A start below the oldest lists from the oldest record still kept (a collision elsewhere in
    // this process may have dropped the oldest slot's record).
    const u64 first = j["events"][0][0], oldest = j["oldest"];
    EXPECT_GE(first, oldest);
    for (u64 s = oldest; s < first; s++) {
        HostSpanRecord r{};
        EXPECT_EQ(host_span_get(s, &r), 0) << s << " was kept but not listed";
    }
    j = ask_json(R"({"cmd":"frame_wall_ring","id":7,"from":)" + std::to_string(fbase) + "}");
    EXPECT_EQ(j["stride"], 6);
    EXPECT_EQ(j["from"], fbase);
    ASSERT_EQ(j["f"].size(), 12u);
    EXPECT_EQ(j["f"][0], 77u);
    EXPECT_EQ(j["f"][2], 5u);
    EXPECT_EQ(j["f"][6], 78u);
    EXPECT_EQ(j["f"][8], 6u);
}

TEST_F(DebugProfCommands, GcpRingSummaryExportAndTopByKey) {
    testsupport::TempDir dir;
    u64 base = 0;
    emu_->run_on([&] {
        debug_server_set_state_dir(dir.path().string().c_str());
        base = plant_samples(8000000);
    });
    const std::string range = R"(,"frame_lo":8000002,"frame_hi":8000005)";
    Json j = ask_json(R"({"cmd":"gcp_ring","id":8})");
    EXPECT_EQ(j["total"], base + 5);
    EXPECT_EQ(j["capacity"], 524288u);
    EXPECT_EQ(j["newest_frame"], 8000005u);
    EXPECT_EQ(j["newest_cycle"], 32768u);
    EXPECT_FALSE(j.contains("rows"));
    // By function entry ("fn" and any other letter): 0x80010000 weighs 1 + 2, 0x80020000 4, 0x80030000 1.
    for (const char *key : {"fn", "q"}) {
        j = ask_json(std::string(R"({"cmd":"gcp_ring","id":9,"key":")") + key + "\"" + range + "}");
        EXPECT_EQ(j["key"], key);
        EXPECT_EQ(j["rows"], 4u);
        EXPECT_EQ(j["weight"], 8u);
        ASSERT_EQ(j["top"].size(), 3u) << key;
        EXPECT_EQ(j["top"][0]["addr"], "0x80020000");
        EXPECT_EQ(j["top"][0]["weight"], 4u);
        EXPECT_EQ(j["top"][1]["addr"], "0x80010000");
        EXPECT_EQ(j["top"][1]["weight"], 3u);
        EXPECT_DOUBLE_EQ(j["top"][1]["share"].get<double>(), 0.375);
    }
    j = ask_json(R"({"cmd":"gcp_ring","id":10,"key":"disp","top":1)" + range + "}");
    ASSERT_EQ(j["top"].size(), 1u);
    EXPECT_EQ(j["top"][0]["addr"], "0x000000B0");
    EXPECT_EQ(j["top"][0]["weight"], 5u);
    // A path with a key writes the CSV and ignores the key.
    j = ask_json(R"({"cmd":"gcp_ring","id":11,"key":"ra","path":"prof/g.csv")" + range + "}");
    EXPECT_EQ(j["ok"], true);
    EXPECT_EQ(j["rows"], 4u);
    EXPECT_EQ(j["weight"], 8u);
    EXPECT_FALSE(j.contains("top"));
    std::ifstream in(dir.path() / "debug" / "prof" / "g.csv", std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 5) << text;
    for (const char *bad : {"../g.csv", "/tmp/g.csv"}) {
        j = ask_json(std::string(R"({"cmd":"gcp_ring","id":12,"path":")") + bad + "\"}");
        EXPECT_EQ(j["error"], "path must stay inside the debug folder") << bad;
    }
    emu_->run_on([] { debug_server_set_state_dir(nullptr); });
}

TEST_F(DebugProfCommands, TheEmptyRecordersAnswerInTheirDocumentedForm) {
    const Exchange cases[] = {
        {R"({"cmd":"host_profile","id":20,"top":9999})",
         R"({"id":20,"ok":true,"supported":0,"seq":0,"image_base":"0x0","samples":0,"unbinned":0,"top":[],"modules":[]})"},
        {R"({"cmd":"starv_ring","id":21,"count":0})",
         R"({"id":21,"ok":true,"total":0,"returned":0,"entries":[]})"},
        {R"({"cmd":"ce_profile","id":22})",
         R"({"id":22,"ok":true,"ce":{"cur_frame":4294967295,"cur_entries":0,"cur_max_kb":0,"trip":{"frame":0,"kb":0,"base":"0x0","dealloc":"0x0","sp":"0x0"},"frames":[]}})"},
        {R"({"cmd":"host_launch_timings","id":23})",
         R"({"id":23,"ok":true,"clock":"steady_us","nested_durations_overlap":true,"capacity":256,"total":0,"overwritten":0,"entries":[]})"},
    };
    for (const Exchange &e : cases)
        EXPECT_EQ(ask(e.request), std::string(e.reply) + "\n") << e.request;
}

TEST_F(DebugProfCommands, DataShardsSwitchesOnlyOnZeroOrOne) {
    Json j = ask_json(R"({"cmd":"data_shards","id":30,"enable":1})");
    EXPECT_EQ(j["enabled"], 1);
    j = ask_json(R"({"cmd":"data_shards","id":31,"enable":2})");
    EXPECT_EQ(j["enabled"], 1) << "2 changes nothing";
    EXPECT_TRUE(j.contains("poison_stale"));
    j = ask_json(R"({"cmd":"data_shards","id":32,"enable":0})");
    EXPECT_EQ(j["enabled"], 0);
    j = ask_json(R"({"cmd":"stack_profile","id":33})");
    EXPECT_EQ(j["ok"], true);
    EXPECT_TRUE(j["sp"].is_object());
}

} // namespace
