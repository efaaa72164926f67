// The smaller start-up steps: disc speed text, the boot-time slot load and its record, the parity
// watch list, and the shortcut and fast-forward values the settings give.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "host.h"

namespace {

// Each table row pairs an input with the exact result expected, and the text streamed after a
// check names the row that failed. The helpers are called directly, so rows in this test do not
// depend on each other.
TEST(StartupSteps, TextsAndNumbers) {
    // Matching is exact and case-sensitive: "4X", an empty text and an unknown word all give 1,
    // while "instant" gives 0.
    const struct {
        const char *text;
        int want;
    } speeds[] = {{"instant", 0}, {"4x", 4}, {"2x", 2}, {"1x", 1}, {"", 1}, {"4X", 1}, {"fast", 1}};
    for (const auto &c : speeds) EXPECT_EQ(disc_speed_divisor(c.text), c.want) << c.text;

    // A slot is the whole text read as decimal, 0 to 11. Leading zeros pass, so "007" is 7, but a
    // sign, a leading space, a trailing letter or a number too large is refused.
    const struct {
        const char *text;
        bool ok;
        int slot;
    } slots[] = {{"0", true, 0},  {"11", true, 11}, {"007", true, 7}, {"12", false, 0}, {"", false, 0},
                 {"3a", false, 0}, {"-1", false, 0}, {" 3", false, 0}, {"99999999999", false, 0}};
    for (const auto &c : slots) {
        // The -5 lies outside the slot range, so finding it afterwards shows that a refused text
        // leaves the caller's variable untouched.
        int slot = -5;
        EXPECT_EQ(parse_load_slot(c.text, &slot), c.ok) << c.text;
        EXPECT_EQ(slot, c.ok ? c.slot : -5) << c.text;
    }

    // Speeds are rounded to one decimal and held within 1.0 to 5.0: 1.26 gives 1.3, 2.25 rounds up
    // to 2.3 and 7.34 is cut to 5.0. NaN and infinity give 4.0 instead, so infinity is not treated
    // as a large speed.
    const struct {
        double speed, want;
    } ff[] = {{7.34, 5.0}, {1.26, 1.3}, {2.25, 2.3}, {0.2, 1.0}, {std::nan(""), 4.0},
              {std::numeric_limits<double>::infinity(), 4.0}, {3.0, 3.0}};
    for (const auto &c : ff) EXPECT_DOUBLE_EQ(fast_forward_preference(c.speed), c.want) << c.speed;

    const std::vector<u32> defaults{0x801FEB78u, 0x8006D9ACu, 0x800CD3F8u, 0x800CD3FCu, 0x800CD404u, 0x800200F4u};
    // Null and empty text select the defaults, but "," is a list with no entries and stays empty.
    // Empty items are skipped, entries after the sixth are dropped, and the prefix picks the base,
    // so "010" is 8.
    const struct {
        const char *text;
        std::vector<u32> want;
    } watches[] = {{nullptr, defaults}, {"", defaults}, {"0x10,,20", {0x10, 20}}, {"1,2,3,4,5,6,7,8", {1, 2, 3, 4, 5, 6}},
                   {",", {}}, {"010", {8}}};
    for (const auto &c : watches) EXPECT_EQ(parity_watch_list(c.text), c.want) << (c.text ? c.text : "(unset)");
}

TEST(StartupSteps, FieldOfViewAndAspect) {
    const double wide = 1.5, zero = 0.0, big = 9.0;
    // The environment beats the settings, which beat the game's value; a rejected value falls back
    // to the next source with one line on stderr. In the row with 9 and "2 " the result is 2.0,
    // yet the bad setting is still reported. The upper limit 8 is itself valid, and an empty
    // variable counts as a bad number, not as unset.
    const struct {
        double game;
        const double *settings;
        const char *env;
        double want;
        const char *err;
    } fov[] = {{1.0, nullptr, nullptr, 1.0, ""},
               {1.25, &wide, nullptr, 1.5, ""},
               {1.25, &zero, nullptr, 1.25, "velkaroth: settings.toml [video] fov_scale 0 ignored (must be > 0 and <= 8)\n"},
               {1.0, &big, "2 ", 2.0, "velkaroth: settings.toml [video] fov_scale 9 ignored (must be > 0 and <= 8)\n"},
               {1.0, &wide, "8", 8.0, ""},
               {1.0, &wide, "2x", 1.5, "velkaroth: PSX_GTE_FOV_SCALE=\"2x\" ignored (must be a number > 0 and <= 8)\n"},
               {1.0, nullptr, "", 1.0, "velkaroth: PSX_GTE_FOV_SCALE=\"\" ignored (must be a number > 0 and <= 8)\n"},
               {1.0, nullptr, "8.5", 1.0, "velkaroth: PSX_GTE_FOV_SCALE=\"8.5\" ignored (must be a number > 0 and <= 8)\n"}};
    for (const auto &c : fov) {
        // Captured anew for each row, so that the comparison also proves that good values print
        // nothing.
        testing::internal::CaptureStderr();
        EXPECT_DOUBLE_EQ(fov_scale_from(c.game, c.settings, c.env), c.want) << (c.env ? c.env : "-");
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err) << (c.env ? c.env : "-");
    }

    const struct {
        const char *text;
        bool ok;
        int num, den;
    } aspects[] = {{"16:9", true, 16, 9}, {"21:9", true, 21, 9}, {"0:9", false, 4, 3}, {"16:-9", false, 4, 3},
                   {"16x9", false, 4, 3}, {"16:9:1", false, 4, 3}, {nullptr, false, 4, 3}, {"", false, 4, 3}};
    for (const auto &c : aspects) {
        // Preset to 4:3, which the refused rows expect to find unchanged.
        int num = 4, den = 3;
        EXPECT_EQ(parse_aspect_ratio(c.text, &num, &den), c.ok) << (c.text ? c.text : "-");
        // Packs both numbers into one comparison: 16:9 becomes 1609 and an untouched 4:3 becomes
        // 403.
        EXPECT_EQ(num * 100 + den, c.num * 100 + c.den) << (c.text ? c.text : "-");
    }
}

TEST(StartupSteps, ShortcutSettingsTakeDefaultsForBadCodes) {
    const int rewind = 27, menu = 112, ff = 1008, toggle = 99;
    const double speed = 7.34;
    const int mode = 1;
    // The codes 27, 112 and 99 are not accepted and give 1272, 2040 and 0, while 1008 is kept. The
    // speed goes through the same limits as above, so 7.34 is stored as 5.0.
    apply_shortcut_settings(&rewind, &menu, &ff, &toggle, &speed, &mode);
    EXPECT_EQ(g_hotkey_pad_rewind, 1272);
    EXPECT_EQ(g_hotkey_pad_save_state_menu, 2040);
    EXPECT_EQ(g_hotkey_pad_fast_forward, 1008);
    EXPECT_EQ(g_hotkey_pad_fast_forward_toggle, 0);
    EXPECT_DOUBLE_EQ(g_fast_forward_preference, 5.0);
    EXPECT_EQ(g_fast_forward_toggle_mode, 1);
    // Settings that say nothing leave the values alone; a zero from the settings is no binding.
    const int zero = 0;
    apply_shortcut_settings(nullptr, &zero, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(g_hotkey_pad_save_state_menu, 2040);
    EXPECT_EQ(g_hotkey_pad_fast_forward, 1008);
    // These shortcut values are globals, so they are put back before other tests in the process
    // can see 1008 or toggle mode 1.
    const int defaults[4] = {1272, 2040, 1528, 0};
    const double four = 4.0;
    const int hold = 0;
    apply_shortcut_settings(&defaults[0], &defaults[1], &defaults[2], &defaults[3], &four, &hold);
    EXPECT_EQ(g_hotkey_pad_fast_forward, 1528);
    EXPECT_EQ(g_fast_forward_toggle_mode, 0);
}

// Nothing configures save states in this process, so a valid slot is refused.
TEST(StartupSteps, LoadSlotRequestIsRecorded) {
    // The text is judged before netplay: "x" is invalid even with netplay on. An invalid text
    // records slot -1, whereas a valid slot that cannot be loaded is still recorded by its number.
    const struct {
        const char *text;
        bool netplay;
        int slot;
        const char *error;
    } cases[] = {{"12", false, -1, "state_load_request_invalid"},
                 {"x", true, -1, "state_load_request_invalid"},
                 {"4", true, 4, "state_load_unavailable_netplay"},
                 {"5", false, 5, "state_load_request_refused"}};
    // A value other than 0 shows that each record copies the current generation.
    g_openxr_ready_execution_generation = 7;
    for (const auto &c : cases) {
        // Read afresh for each row, since only the step of one per request is checked, not a
        // starting value.
        const u64 seq = g_openxr_ready_load_request.seq;
        setenv("PSX_LOAD_SLOT", c.text, 1);
        stage_load_slot_from_env(c.netplay);
        EXPECT_EQ(g_openxr_ready_load_request.seq, seq + 1) << c.text;
        EXPECT_EQ(g_openxr_ready_load_request.slot, c.slot) << c.text;
        EXPECT_STREQ(g_openxr_ready_load_request.error, c.error) << c.text;
        EXPECT_EQ(g_openxr_ready_load_request.execution_generation, 7u) << c.text;
    }
    // Unset or empty: nothing is recorded.
    const u64 seq = g_openxr_ready_load_request.seq;
    setenv("PSX_LOAD_SLOT", "", 1);
    stage_load_slot_from_env(false);
    unsetenv("PSX_LOAD_SLOT");
    stage_load_slot_from_env(false);
    EXPECT_EQ(g_openxr_ready_load_request.seq, seq);
    // The sequence skips 0 when it wraps.
    g_openxr_ready_load_request.seq = std::numeric_limits<u64>::max();
    // From the largest u64 the increment gives 0, which is passed over for 1. A null error is
    // stored as null.
    openxr_ready_record_load_request(2, nullptr);
    EXPECT_EQ(g_openxr_ready_load_request.seq, 1u);
    EXPECT_EQ(g_openxr_ready_load_request.error, nullptr);
    g_openxr_ready_execution_generation = 0;
}

TEST(StartupSteps, WorkerFailureIsReportedAtTheJoin) {
    StartupWorker ok;
    int ran = 0;
    ok.start([&ran] { ran = 1; });
    EXPECT_TRUE(ok.join());
    EXPECT_EQ(ran, 1);
    EXPECT_TRUE(ok.join()) << "a second join has nothing to wait for";

    StartupWorker failing;
    failing.start([] { throw std::runtime_error("cannot create overlay capture store"); });
    // The capture begins only after the worker has been started, so the message is expected from
    // the join and not from the moment of the throw.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(failing.join());
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "velkaroth: overlay cache init failed: cannot create overlay capture store\n");

    StartupWorker never_started;
    EXPECT_TRUE(never_started.join());
    {
        // The inner scope makes the destructor do the join. The check on ran after it relies on
        // that wait, and ran outlives the worker that writes to it by reference.
        StartupWorker left;
        left.start([&ran] { ran = 2; });
    } // joined on the way out
    EXPECT_EQ(ran, 2);
}

} // namespace
