// The switches, the rates, the holds, the counters and the trip, on a driven clock; the status
// text parsed as JSON; and the status readers racing the render thread's updates.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "fg_internal.h"
#include "platform.h"

namespace {

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Nanoseconds on the driven clock. Time stands still unless a test adds to this, so deadlines can
// be compared exactly.
u64 s_now = 0;
u64 fake_now(void *) { return s_now; }
// Hands back the milliseconds asked for and leaves s_now alone, so a wait takes no time on this
// clock.
u32 fake_wait(void *, u32 ms) { return ms; }
const PsxWaitClock kClock{fake_now, fake_wait, nullptr, nullptr};

// The code under test keeps its switches, counters, breaker and hold in process-wide variables,
// which the tests also read and write directly. Each test therefore starts from a reset and leaves
// one behind, or the next test would inherit its counts and deadlines.
class FgControl : public testing::Test {
  protected:
    void SetUp() override {
        fg_reset_for_test();
        unsetenv("PSX_FRAME_GEN_FORCE");
        // Well away from zero, so a deadline computed from now can't be confused with the cleared
        // value 0. The breaker counts in seconds on the same clock, so a trip here with a 0.5 s
        // backoff opens it until 1000.5.
        s_now = 1'000'000'000'000ull; // 1000 s
        psx_wait_clock_install(&kClock);
    }
    void TearDown() override {
        psx_wait_clock_install(nullptr);
        unsetenv("PSX_FRAME_GEN_FORCE");
        fg_reset_for_test();
    }
};
// The status text and its readers, on the same fresh state.
using FgStatus = FgControl;

// Asks for the length first with no buffer, then prints into one a byte longer for the terminator;
// both calls must report the same length. That holds only while no other thread changes the state.
// The text is a bare member list, so braces are added before parsing, and malformed text throws
// and fails the test. The ordered type keeps the members in printed order, which the member test
// compares.
nlohmann::ordered_json status() {
    const int n = gl_renderer_frame_gen_json(nullptr, 0);
    std::string s(size_t(n) + 1, '\0');
    EXPECT_EQ(gl_renderer_frame_gen_json(s.data(), n + 1), n);
    s.resize(size_t(n));
    return nlohmann::ordered_json::parse("{" + s + "}");
}

// The cases separate a check of the first character from a number parse: "10" forces, while " 1"
// does not, although atoi would read it as 1.
TEST_F(FgControl, SwitchesForceAndMethod) {
    EXPECT_EQ(gl_renderer_frame_generation(), 0);
    struct Force {
        const char *value; // null: unset
        int want;
    } cases[] = {{nullptr, 0}, {"1", 1}, {"10", 1}, {"0", 0}, {"", 0}, {"yes", 0}, {" 1", 0}};
    for (const Force &c : cases) {
        if (c.value)
            setenv("PSX_FRAME_GEN_FORCE", c.value, 1);
        else
            unsetenv("PSX_FRAME_GEN_FORCE");
        gl_renderer_set_frame_generation(1); // read at every call
        EXPECT_EQ(s_fg_force.load(), c.want) << (c.value ? c.value : "(unset)");
        EXPECT_EQ(status()["forced"], c.want);
    }
    // Still on from the loop's last call, whose value " 1" leaves the force at 0: the switch and
    // the force are separate.
    EXPECT_EQ(gl_renderer_frame_generation(), 1);
    gl_renderer_set_frame_generation(0);
    EXPECT_EQ(gl_renderer_frame_generation(), 0);
    gl_renderer_set_frame_generation(7);
    EXPECT_EQ(gl_renderer_frame_generation(), 1);

    // Repeats and values that name no method come before the final 1, which alone decides the
    // result.
    for (int m : {1, 1, 2, 0, -1, 1})
        gl_renderer_set_frame_generation_method(m);
    EXPECT_EQ(gl_renderer_frame_generation_method(), 1);
    gl_renderer_set_frame_generation_method(2); // any other value is redraw
    EXPECT_EQ(gl_renderer_frame_generation_method(), 0);
    EXPECT_EQ(status()["reproject"], 0);
}

// The refresh rate is stored unfiltered, even 0 or NaN, so its readers must cope with both. The
// guest rate is replaced only by a value strictly above 1: 0 and 1.0 leave the default 59.94, and
// NaN, which fails every comparison, leaves the 30 set before it.
TEST_F(FgControl, ConfigureTakesTheRefreshAlwaysAndTheGuestRateAboveOne) {
    gl_renderer_frame_gen_configure(144, 0);
    EXPECT_EQ(s_fg_refresh_hz.load(), 144);
    EXPECT_EQ(s_fg_guest_hz.load(), 59.94);
    gl_renderer_frame_gen_configure(120, 1.0);
    EXPECT_EQ(s_fg_guest_hz.load(), 59.94);
    gl_renderer_frame_gen_configure(0, 30);
    EXPECT_EQ(s_fg_refresh_hz.load(), 0);
    EXPECT_EQ(s_fg_guest_hz.load(), 30);
    gl_renderer_frame_gen_configure(kNan, kNan);
    EXPECT_TRUE(std::isnan(s_fg_refresh_hz.load()));
    EXPECT_EQ(s_fg_guest_hz.load(), 30);
    EXPECT_EQ(status()["refresh_hz"], 0.0); // the text stays JSON
}

TEST_F(FgControl, HoldsOnlyExtendAndFollowTheMethod) {
    const u64 t = s_now;
    gl_renderer_frame_gen_hold(0, 0.25); // off: nothing
    EXPECT_EQ(s_fg_hold_until.load(), 0u);
    EXPECT_EQ(s_fg_hold_reason.load(), nullptr);

    gl_renderer_set_frame_generation(1);
    gl_renderer_frame_gen_hold(0, 0.25);
    EXPECT_EQ(s_fg_hold_until.load(), t + 250'000'000u);
    EXPECT_STREQ(s_fg_hold_reason.load(), "dynres stepped down");
    gl_renderer_frame_gen_hold(1, 0.1); // shorter: the running hold stays
    EXPECT_EQ(s_fg_hold_until.load(), t + 250'000'000u);
    // The reason follows the latest request even when its deadline is too short to move the
    // running one.
    EXPECT_STREQ(s_fg_hold_reason.load(), "dynres over budget");
    EXPECT_DOUBLE_EQ(status()["held_s"].get<double>(), 0.25);
    s_now += 100'000'000;
    EXPECT_DOUBLE_EQ(status()["held_s"].get<double>(), 0.15);
    // Now 0.6 s after a hold of 0.25 s began. The time left must stop at 0; an unsigned
    // subtraction would wrap to a huge value.
    s_now += 500'000'000;
    EXPECT_EQ(status()["held_s"], 0.0);

    // A duration that is not a positive finite number means 0.1 s.
    for (double bad : {0.0, -1.0, kNan, kInf, -kInf}) {
        // Holds only extend, so without clearing it the deadline left by an earlier case would
        // hide a result that came out too short.
        s_fg_hold_until = 0;
        gl_renderer_frame_gen_hold(0, bad);
        EXPECT_EQ(s_fg_hold_until.load(), s_now + 100'000'000u) << bad;
    }
    s_fg_hold_until = 0;
    // 1e300 s is far beyond what 64-bit nanoseconds can hold. The deadline must still land more
    // than 1000 s ahead instead of wrapping to a time already past.
    gl_renderer_frame_gen_hold(0, 1e300); // kept within nanoseconds that fit
    EXPECT_GT(s_fg_hold_until.load(), s_now + 1'000'000'000'000ull);

    gl_renderer_set_frame_generation_method(1);
    s_fg_hold_until = 0;
    s_fg_hold_reason = nullptr;
    gl_renderer_frame_gen_hold(1, 0.1); // ignored under reprojection
    EXPECT_EQ(s_fg_hold_until.load(), 0u);
    EXPECT_EQ(s_fg_hold_reason.load(), nullptr);
    gl_renderer_frame_gen_hold(0, 0.25); // cut to 0.05 s
    EXPECT_EQ(s_fg_hold_until.load(), s_now + 50'000'000u);
    s_fg_hold_until = 0;
    // Below the 0.05 s cap, so it passes through unchanged: the cap is a maximum, not a fixed
    // length.
    gl_renderer_frame_gen_hold(0, 0.02);
    EXPECT_EQ(s_fg_hold_until.load(), s_now + 20'000'000u);
}

TEST_F(FgControl, CountsCostsAndTheRealShare) {
    u64 g = 9, r = 9, m = 9, ns = 9;
    s_fg_generated = 7;
    s_fg_real_presents = 3;
    gl_renderer_frame_gen_counts(&g, &r);
    EXPECT_EQ(g, 7u);
    EXPECT_EQ(r, 3u);
    gl_renderer_frame_gen_counts(nullptr, nullptr);
    // Two samples, 1500 + 2500 = 4000 ns. The sum comes back both as the return value and through
    // the last pointer, and each pointer may be null.
    fg_gen_cost_note(1500);
    fg_gen_cost_note(2500);
    EXPECT_EQ(gl_renderer_frame_gen_costs(&g, &m, &ns), 4000u);
    EXPECT_EQ(g, 7u);
    EXPECT_EQ(m, 2u);
    EXPECT_EQ(ns, 4000u);
    EXPECT_EQ(gl_renderer_frame_gen_costs(nullptr, nullptr, nullptr), 4000u);
    EXPECT_EQ(s_fg_gen_cost_seq.load() % 2, 0u);

    // Off, or not recording: the whole period.
    EXPECT_EQ(gl_renderer_frame_gen_real_share(), 1.0);
    // Worked for the first row: the flip period is 2 / 60 = 33.3 ms, which at 120 Hz is 4 slots, 3
    // of them generated. Those cost 3 x (3 + 1) = 12 ms, taken from 85% of the period: 28.33 - 12
    // = 16.33 ms, a share of 0.49. In the third row the cost is 33 ms, the result would be
    // negative, and the floor of 0.35 applies. A guest rate of 0 falls back to 59.94; a missing or
    // NaN refresh or cost gives the whole period.
    struct Share {
        int vb;
        double guest, refresh, cost, swap, want;
    } shares[] = {
        {2, 60, 120, 0.003, 0.001, (0.85 / 30 - 0.004 * 3) * 30}, // 4 slots
        {2, 0, 120, 0.003, 0.001, (0.85 * (2 / 59.94) - 0.012) / (2 / 59.94)},
        {2, 60, 120, 0.01, 0.001, 0.35},
        {2, 60, 120, 0.0001, 0.0, (0.85 / 30 - 0.0003) * 30},
        {2, 60, 30, 0.003, 0.001, 1.0}, // one slot
        {2, 60, 120, 0.0, 0.001, 1.0},  // no estimate
        {2, 60, 0, 0.003, 0.001, 1.0},
        {2, 60, kNan, 0.003, 0.001, 1.0},
        {2, 60, 120, kNan, 0.001, 1.0},
    };
    for (const Share &c : shares)
        EXPECT_NEAR(fg_real_share(c.vb, c.guest, c.refresh, c.cost, c.swap), c.want, 1e-12)
            << c.guest << " " << c.refresh << " " << c.cost;
}

TEST_F(FgControl, TripsBreakerAndCeilingTogether) {
    s_fg_diag.last_n.store(5);
    fg_trip("guest late");
    EXPECT_EQ(s_fg_brk_init, 1);
    EXPECT_DOUBLE_EQ(s_fg_brk.open_until, 1000.5); // redraw: 0.5 s
    // One below the last planned count of 5.
    EXPECT_EQ(s_fg_ceil.current, 4);
    nlohmann::ordered_json j = status();
    EXPECT_EQ(j["trips"], 1);
    EXPECT_EQ(j["last_trip"], "guest late");
    EXPECT_EQ(j["trips_late"], 1);
    EXPECT_EQ(j["ceiling"], 4);
    EXPECT_DOUBLE_EQ(j["breaker_s"].get<double>(), 0.5);
    gl_renderer_set_frame_generation(1);
    EXPECT_EQ(j["active"], 0); // no render thread

    // A running run's count wins over the last planned one.
    s_fg_pending = 1;
    s_fg_n = 3;
    // Past the first opening, which ended at 1000.5, yet soon enough for the second trip to count
    // as a repeat: the backoff goes from 0.5 to 1.0 s. The ceiling drops to 2, one below the
    // running 3.
    s_now += 600'000'000;
    fg_trip("queue backed up");
    EXPECT_EQ(s_fg_ceil.current, 2);
    EXPECT_DOUBLE_EQ(s_fg_brk.backoff, 1.0); // within the window: doubled
    j = status();
    EXPECT_EQ(j["trips_backed_up"], 1);
    EXPECT_EQ(j["last_trip"], "queue backed up");

    // A method change re-initialises the breaker with reprojection's constants.
    gl_renderer_set_frame_generation_method(1);
    fg_trip("guest late");
    EXPECT_EQ(s_fg_brk_init, 2);
    // The third trip of this test, but the breaker's own count starts again with the new method,
    // and so does its backoff.
    EXPECT_EQ(s_fg_brk.trips, 1u);
    EXPECT_DOUBLE_EQ(s_fg_brk.backoff, 0.1);
    EXPECT_EQ(fg_cost_ready()->spike_cap, 1);
    EXPECT_EQ(fg_cost_ready()->backoff_max, 16);
}

TEST_F(FgStatus, MembersInOrderAndItsLength) {
    // Both the names and their order are checked, so a member added, removed or moved in the
    // status text needs the same change here.
    static const char *const kMembers[] = {
        "enabled",       "active",       "forced",       "generated",       "real",
        "flips",         "dups",         "flushed",      "not_planned",     "last_n",
        "slots",         "flip_vblanks", "refresh_hz",   "real_ms",         "gen_ms",
        "gen_cpu_ms",    "gen_gpu_ms",   "swap_ms",      "match_ms",        "prims",
        "views",         "pairs",        "inliers",      "src_triangles",   "breaker_s",
        "trips",         "last_trip",    "held_s",       "last_hold",       "swaps",
        "gen_samples",   "gen_cold",     "gen_probes",   "ignored_late",    "ignored_bp",
        "real_cpu_ms",   "real_gpu_ms",  "ceiling",      "trips_late",      "trips_backed_up",
        "trips_behind",  "place_camera", "place_object", "place_neighbour", "place_unchanged",
        "skip_unplaced", "rp_older",     "pz_scale",     "cam_angle_deg",   "cam_shift",
        "clamped",       "guessed",      "verdict_ok",   "rejected",        "reject_why",
        "noplan_why",    "rp_ms",        "rp_zn",        "reprojected",     "reproject_fallback",
        "reproject",     "np",           "end_ahead",    "end_bp",          "end_phase"};
    gl_renderer_set_frame_generation(1);
    s_fg_generated = 12;
    s_fg_hold_why = "dynres stepped down";
    s_fg_diag.np[2] = 4;
    s_fg_diag.rp_depth_ms = 1.25;
    s_fg_diag.noplan_why.set_text("display size changed 320x240@0,0 -> 368x240@0,240");
    FgCamFit fit{};
    fit.accepted = 1;
    fit.views = 1;
    fit.prims = 200;
    fit.view[0].pairs = 90;
    fit.view[0].inliers = 80;
    // A unit quaternion stores the cosine and sine of half the angle, hence 0.1 for a turn of 0.2.
    fit.view[0].q[0] = std::cos(0.1); // a turn of 0.2 rad
    fit.view[0].q[1] = std::sin(0.1);
    // A 3-4-5 triangle, so the reported shift is exactly 5.
    fit.view[0].t[0] = 3, fit.view[0].t[2] = 4;
    fit.placed[0] = 500, fit.placed[3] = 100;
    fg_publish_fit(&fit);

    const nlohmann::ordered_json j = status();
    std::vector<std::string> keys;
    for (auto it = j.begin(); it != j.end(); ++it)
        keys.push_back(it.key());
    EXPECT_EQ(keys, std::vector<std::string>(std::begin(kMembers), std::end(kMembers)));
    EXPECT_EQ(j["enabled"], 1);
    EXPECT_EQ(j["generated"], 12);
    EXPECT_EQ(j["last_hold"], "dynres stepped down");
    EXPECT_EQ(j["noplan_why"], "display size changed 320x240@0,0 -> 368x240@0,240");
    EXPECT_EQ(j["reject_why"], "");
    EXPECT_EQ(j["np"], nlohmann::ordered_json::parse("[0,0,4,0]"));
    EXPECT_EQ(j["rp_ms"], nlohmann::ordered_json::parse("[0.0,1.25,0.0]"));
    EXPECT_EQ(j["prims"], 200);
    EXPECT_EQ(j["pairs"], 90);
    EXPECT_EQ(j["inliers"], 80);
    EXPECT_DOUBLE_EQ(j["cam_angle_deg"].get<double>(), 11.459); // 0.2 x 57.29578, 3 decimals
    EXPECT_DOUBLE_EQ(j["cam_shift"].get<double>(), 5.0);
    EXPECT_EQ(j["verdict_ok"], 1);
    EXPECT_EQ(j["place_camera"], 500);
    EXPECT_EQ(j["ceiling"], 15);
    EXPECT_EQ(j["flip_vblanks"], 1);

    // The length the whole text needs, as snprintf: one byte short is cut and says so.
    const int n = gl_renderer_frame_gen_json(nullptr, 0);
    ASSERT_GT(n, 0);
    ASSERT_LT(n, 4096); // the debug server's buffer holds it
    std::string cut(size_t(n), 'x');
    // A buffer of n bytes has room for n - 1 characters and the terminator. A return value not
    // below the buffer size is how a caller learns that the text was cut.
    EXPECT_GE(gl_renderer_frame_gen_json(cut.data(), n), n);
    EXPECT_EQ(cut[size_t(n) - 1], '\0');
    EXPECT_EQ(gl_renderer_frame_gen_json(cut.data(), -5), n);
}

// The render thread updates the counters, the measured sums and the reasons while another thread
// reads the costs and the status text: every read sees consistent sums and whole texts.
TEST_F(FgStatus, ReadersRaceTheUpdates) {
    static const char *const kTexts[] = {"display size changed 320x240@0,0 -> 320x224@0,0",
                                         "display size changed 640x480@0,0 -> 512x240@0,256"};
    constexpr int kRounds = 100000;
    // Every sample costs the same, so in a consistent read the sum is exactly the sample count
    // times this. A read that caught 3 samples with a sum of 2000 would count as torn.
    constexpr u64 kCost = 1000;
    std::atomic<bool> done{false};
    std::thread render([&] {
        for (int i = 0; i < kRounds; ++i) {
            fg_gen_cost_note(kCost);
            s_fg_generated.fetch_add(1, std::memory_order_relaxed);
            s_fg_diag.flips.fetch_add(1, std::memory_order_relaxed);
            s_fg_diag.np[i & 3].fetch_add(1, std::memory_order_relaxed);
            if (i % 3 == 0)
                s_fg_diag.noplan_why.set_literal("older list invalid");
            else
                s_fg_diag.noplan_why.set_text(kTexts[i & 1]);
            s_fg_diag.reject_why.store(i & 1 ? "few pairs" : "few inliers", std::memory_order_relaxed);
            s_fg_hold_why.store(i & 1 ? "dynres over budget" : "dynres stepped down");
            s_fg_diag.gen_cpu_ms.store(i * 0.001, std::memory_order_relaxed);
        }
        done = true;
    });
    int torn = 0, reads = 0;
    std::vector<char> buf(4096);
    // At least 100 reads, even if the updates finish before this thread gets going.
    while (!done.load() || reads < 100) {
        u64 g = 0, m = 0, ns = 0;
        gl_renderer_frame_gen_costs(&g, &m, &ns);
        torn += ns != m * kCost;
        const int n = gl_renderer_frame_gen_json(buf.data(), int(buf.size()));
        ASSERT_LT(n, int(buf.size()));
        const std::string text(buf.data(), size_t(n));
        // 14 is the length of the quoted name, the colon and the opening quote. None of the texts
        // contains a quote, so the next one ends the value.
        const size_t at = text.find("\"noplan_why\":\"") + 14;
        const std::string why = text.substr(at, text.find('"', at) - at);
        // Empty is allowed, since a read may come before the first reason is set.
        torn += why != kTexts[0] && why != kTexts[1] && why != "older list invalid" && why != "";
        ++reads;
    }
    render.join();
    EXPECT_EQ(torn, 0) << "of " << reads << " reads";
    u64 m = 0, ns = 0;
    gl_renderer_frame_gen_costs(nullptr, &m, &ns);
    // Starting from the fixture's reset, no sample may be lost: 100000 notes of 1000 ns.
    EXPECT_EQ(m, u64(kRounds));
    EXPECT_EQ(ns, kRounds * kCost);
    EXPECT_NO_THROW(status());

    // The published text alone, replaced as fast as it can be: never a mix of the two.
    const std::string long_text(95, 'a'), short_text(40, 'b');
    // The two texts differ in length and share no letter, so a mix of old and new bytes matches
    // neither.
    FgPubText text;
    done = false;
    std::thread writer([&] {
        for (int i = 0; i < 4 * kRounds; ++i)
            text.set_text(i & 1 ? long_text.c_str() : short_text.c_str());
        done = true;
    });
    char got[FgPubText::kBytes];
    while (!done.load()) {
        text.get(got);
        // Empty covers a read before the writer's first text.
        torn += got != long_text && got != short_text && got[0] != '\0';
    }
    writer.join();
    EXPECT_EQ(torn, 0);
}

} // namespace
