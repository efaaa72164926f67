// The launch timing ring: what a snapshot returns after many records, the labels' cut, nesting per
// thread, the stage names, and the debug server's launch-timings answer over loopback.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "debug_harness.h"
#include "mods.h"

namespace {

using VelkarothV4::HostLaunchStage;
using VelkarothV4::HostLaunchTimingRing;
using VelkarothV4::HostLaunchTimingScope;

// Opens timing scopes on rings and checks the records that snapshots give back. A scope takes its
// id and parent when it opens and adds its record when it closes, so tests close their scopes in
// inner blocks before reading. This helper sizes a buffer to the capacity and shrinks it to the
// count returned; the totals may be null. Most tests use rings of their own, while the server test
// uses the process's ring and compares the JSON answer with a direct snapshot.
std::vector<HostLaunchTimingRecord> newest(HostLaunchTimingRing &ring, unsigned capacity, uint64_t *total,
                                           uint64_t *lost) {
    std::vector<HostLaunchTimingRecord> out(capacity);
    out.resize(ring.snapshot(out.data(), capacity, total, lost));
    return out;
}

TEST(ModLaunchTiming, TheRingKeepsTheNewest256OldestFirst) {
    struct Case {
        // With 300 records in 256 places, 300 - 256 = 44 are lost and the oldest kept has seq 45.
        // Capacity 1 yields seq 300 and still 44 lost: the count is of records overwritten in the
        // ring, not of those left out of the snapshot.
        unsigned appended, capacity, returned;
        uint64_t first_seq, lost;
    } cases[] = {
        {300, 256, 256, 45, 44}, {300, 1, 1, 300, 44}, {300, 1000, 256, 45, 44},
        {3, 256, 3, 1, 0},       {0, 8, 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.appended) + " into " + std::to_string(c.capacity));
        // A ring per case, so that seq and scope_id start at 1 again.
        HostLaunchTimingRing ring;
        for (unsigned i = 0; i < c.appended; ++i) {
            // The label's temporary string ends with this statement, before the scope closes at
            // the end of the iteration. The package check below therefore needs the scope to hold
            // its own copy.
            HostLaunchTimingScope s(HostLaunchStage::resolve, std::to_string(i).c_str(), nullptr, ring);
            s.set_ok(i % 2 == 0);
        }
        // 99 shows that an empty ring writes real zeros to both counters.
        uint64_t total = 99, lost = 99;
        const auto records = newest(ring, c.capacity, &total, &lost);
        EXPECT_EQ(total, c.appended);
        EXPECT_EQ(lost, c.lost);
        ASSERT_EQ(records.size(), c.returned);
        for (size_t k = 0; k < records.size(); ++k) {
            const HostLaunchTimingRecord &r = records[k];
            EXPECT_EQ(r.seq, c.first_seq + k);
            EXPECT_EQ(r.scope_id, r.seq) << "unnested scopes close in the order they open";
            EXPECT_EQ(r.parent_id, 0u);
            EXPECT_EQ(r.stage, 6u);
            // Pass i produces seq i + 1, so even passes, marked ok, have odd seq.
            EXPECT_EQ(r.ok, (r.seq - 1) % 2 == 0 ? 1u : 0u);
            EXPECT_EQ(std::string(r.package), std::to_string(r.seq - 1));
            EXPECT_GE(r.duration_us, 0);
        }
        // A null buffer yields no records whatever the capacity, and null counters are accepted.
        EXPECT_EQ(ring.snapshot(nullptr, 256, nullptr, nullptr), 0u);
    }
}

TEST(ModLaunchTiming, LabelsAreCutTo63Bytes) {
    // The 64th byte of s64 differs from the rest, so a cut one byte too late would show.
    const std::string s63(63, 'a'), s64 = std::string(63, 'b') + "c", s200(200, 'd');
    struct Case {
        const char *package, *feature;
        std::string want_package, want_feature;
        // A label of exactly 63 bytes is not marked as cut. One flag serves both labels, and a
        // null label reads back as an empty string.
        unsigned truncated;
    } cases[] = {
        {s63.c_str(), nullptr, s63, "", 0},
        {s64.c_str(), "f", std::string(63, 'b'), "f", 1},
        {"p", s200.c_str(), "p", std::string(63, 'd'), 1},
        {nullptr, nullptr, "", "", 0},
    };
    for (const Case &c : cases) {
        HostLaunchTimingRing ring;
        { HostLaunchTimingScope s(HostLaunchStage::plugin_callback, c.package, c.feature, ring); }
        const auto records = newest(ring, 1, nullptr, nullptr);
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(std::string(records[0].package), c.want_package);
        EXPECT_EQ(std::string(records[0].feature), c.want_feature);
        EXPECT_EQ(records[0].labels_truncated, c.truncated);
    }
}

// Closing order in seq, opening order in scope_id; the parent is per thread and ring, and comes
// back once the inner scope closes.
TEST(ModLaunchTiming, ScopesNestPerThreadAndRing) {
    HostLaunchTimingRing ring, other_ring;
    // No scope has id 99, so a 0 found later was really read from a record.
    uint64_t other_thread_parent = 99, other_ring_parent = 99;
    {
        HostLaunchTimingScope outer(HostLaunchStage::commit, "outer", nullptr, ring);
        {
            HostLaunchTimingScope inner(HostLaunchStage::disc_hash, "inner", nullptr, ring);
            // Joining at once fixes the closing order and keeps the captured references valid. Two
            // scopes are open on the main thread meanwhile, and neither may become the parent of
            // this one.
            std::thread([&] {
                { HostLaunchTimingScope t(HostLaunchStage::overlay_worker, nullptr, nullptr, ring); }
                // Outer and inner are still open and have no record yet, so the newest one is this
                // thread's.
                other_thread_parent = newest(ring, 1, nullptr, nullptr)[0].parent_id;
            }).join();
            { HostLaunchTimingScope o(HostLaunchStage::resolve, nullptr, nullptr, other_ring); }
            // The same thread has two scopes open on the first ring, which must not count as
            // parents on the second.
            other_ring_parent = newest(other_ring, 1, nullptr, nullptr)[0].parent_id;
        }
        // Opened after inner has closed, and destroyed before outer because locals go in reverse
        // order.
        HostLaunchTimingScope next(HostLaunchStage::resolve, "next", nullptr, ring);
    }
    EXPECT_EQ(other_thread_parent, 0u);
    EXPECT_EQ(other_ring_parent, 0u);
    const auto r = newest(ring, 256, nullptr, nullptr);
    ASSERT_EQ(r.size(), 4u);
    // thread's scope (id 3) closes first, then inner (2), next (4), outer (1).
    EXPECT_EQ(r[0].scope_id, 3u);
    EXPECT_EQ(std::string(r[1].package), "inner");
    EXPECT_EQ(r[1].scope_id, 2u);
    EXPECT_EQ(r[1].parent_id, 1u);
    EXPECT_EQ(std::string(r[2].package), "next");
    EXPECT_EQ(r[2].parent_id, 1u) << "the outer scope is the parent again";
    EXPECT_EQ(std::string(r[3].package), "outer");
    EXPECT_EQ(r[3].parent_id, 0u);
    // Inner lies wholly within outer, so it cannot last longer or start earlier; equal values are
    // allowed because both may fall on the same microsecond.
    EXPECT_GE(r[3].duration_us, r[1].duration_us);
    EXPECT_GE(r[1].start_us, r[3].start_us);
    for (size_t i = 0; i < r.size(); ++i)
        EXPECT_EQ(r[i].seq, i + 1);
}

TEST(ModLaunchTiming, EveryStageHasItsName) {
    // The position in this list is the stage number stored in a record: resolve is at 6, the value
    // the ring test expects.
    const char *names[] = {
        "provider_commit",   "runtime_commit",    "commit",           "disc_hash",
        "prepare_resources", "media_provider",    "resolve",          "overlay_verify",
        "derived_disc",      "save_state",        "build_disc_index", "overlay_worker",
        "overlay_join",      "plugin_activation", "plugin_callback",  "provider_netplay_commit"};
    for (unsigned i = 0; i < 16; ++i)
        EXPECT_STREQ(host_launch_timing_stage_name(i), names[i]);
    // 16 is the first number past the table; this and the largest unsigned value must get a fixed
    // name, not an index beyond the end.
    EXPECT_STREQ(host_launch_timing_stage_name(16), "unknown");
    EXPECT_STREQ(host_launch_timing_stage_name(0xFFFFFFFFu), "unknown");
}

// The process's ring through the debug server: the same records as a snapshot, labels escaped.
class ModLaunchTimingServer : public debug_test::ServerTest {};

TEST_F(ModLaunchTimingServer, TheDebugRequestAnswersTheRingsRecords) {
    {
        // Without a ring argument the scope records into the process's ring. Earlier tests may
        // have filled it, so totals below are compared with the snapshot and not with constants.
        HostLaunchTimingScope outer(HostLaunchStage::runtime_commit, "pkg\"q\\", "feat\x01");
        outer.set_ok();
        HostLaunchTimingScope inner(HostLaunchStage::derived_disc, "a.pkg", nullptr);
    }
    std::vector<HostLaunchTimingRecord> want(2);
    uint64_t total = 0, lost = 0;
    // No scope may close between this snapshot and the request, or the two would show different
    // records.
    ASSERT_EQ(host_launch_timing_snapshot(want.data(), 2, &total, &lost), 2u);
    const debug_test::Json j = ask_json(R"({"cmd":"host_launch_timings","id":7,"count":2})");
    EXPECT_EQ(j["id"], 7);
    EXPECT_EQ(j["ok"], true);
    EXPECT_EQ(j["clock"], "steady_us");
    EXPECT_EQ(j["capacity"], 256);
    // Equal totals also show that answering the request adds no record of its own.
    EXPECT_EQ(j["total"], total);
    EXPECT_EQ(j["overwritten"], lost);
    ASSERT_EQ(j["entries"].size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        const auto &e = j["entries"][i];
        EXPECT_EQ(e["seq"], want[i].seq);
        EXPECT_EQ(e["scope_id"], want[i].scope_id);
        EXPECT_EQ(e["parent_id"], want[i].parent_id);
        EXPECT_EQ(e["stage"], host_launch_timing_stage_name(want[i].stage));
        EXPECT_EQ(e["start_us"], uint64_t(want[i].start_us));
        EXPECT_EQ(e["duration_us"], uint64_t(want[i].duration_us));
        EXPECT_EQ(e["ok"], want[i].ok);
        EXPECT_EQ(e["package"], std::string(want[i].package));
        EXPECT_EQ(e["feature"], std::string(want[i].feature));
    }
    // The inner scope closes first; the outer one is its parent.
    EXPECT_EQ(j["entries"][0]["stage"], "derived_disc");
    EXPECT_EQ(j["entries"][0]["package"], "a.pkg");
    EXPECT_EQ(j["entries"][1]["package"], "pkg\"q\\");
    EXPECT_EQ(j["entries"][1]["feature"], "feat\x01");
    EXPECT_EQ(j["entries"][0]["parent_id"], j["entries"][1]["scope_id"]);
    // The escapes as written: a backslash before quote and backslash, upper-case hex for controls.
    const std::string raw = ask(R"({"cmd":"host_launch_timings","id":8,"count":1})");
    // Parsing would accept other spellings of the same characters, so the raw text is searched.
    // Count 1 returns the newest record, which is outer, and the closing brackets tie the match to
    // the end of the list.
    EXPECT_NE(raw.find(R"("package":"pkg\"q\\","feature":"feat\u0001","labels_truncated":0}]})"),
              std::string::npos)
        << raw;
}

} // namespace
