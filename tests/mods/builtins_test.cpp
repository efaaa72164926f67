// The built-in plugins: the option texts they read reach the parsers, which fall back to their
// defaults; the request block they fill; the live changes the host's appliers take or undo; and
// the internal-resolution range plugins may ask for.
#include "runtime_fixture.h"

#include <functional>

#include "host.h"

namespace {

using namespace VelkarothV4;
using modrt::SessionTest;

// The tests feed option texts in at three levels: straight to the parsers, through a plugin's
// activation into the host's request block or the loading globals, and through a live change that
// an applier must take. The fixture installs a plan with six built-in plugins, and tests then
// activate single ones by id. Option values, requests and appliers outlast a test, so they are
// cleared between cases or at its end.
struct ParserCase {
    int (*parse)(const char *);
    const char *text;
    int expected;
};

TEST(ModBuiltinParsers, WordsAndNumbersOrTheDefault) {
    // Matching is exact, including case and trailing spaces, and a number must also be one the
    // option offers: a depth of 120 gives 50 while 200 is kept. The same word can differ by
    // parser: "sharp" is 0 for smoothing, 2 for videos and unknown to textures. Unknown words
    // usually give -1, but for the internal resolution -1 already means "display", so there they
    // give 0. The twenty-digit strength exceeds 64 bits and falls back to 50.
    const ParserCase cases[] = {
        {psx_host_enh_parse_screen_kind, "crt", 1},
        {psx_host_enh_parse_screen_kind, "composite", 2},
        {psx_host_enh_parse_screen_kind, "trinitron", 3},
        {psx_host_enh_parse_screen_kind, "CRT", -1},
        {psx_host_enh_parse_screen_kind, nullptr, -1},
        {psx_host_enh_parse_tristate, "on", 1},
        {psx_host_enh_parse_tristate, "off", 0},
        {psx_host_enh_parse_tristate, "true", -1},
        {psx_host_enh_parse_strength, "100", 100},
        {psx_host_enh_parse_strength, "1", 1},
        {psx_host_enh_parse_strength, "0", 50},
        {psx_host_enh_parse_strength, "101", 50},
        {psx_host_enh_parse_strength, "-1", 50},
        {psx_host_enh_parse_strength, "50%", 50},
        {psx_host_enh_parse_strength, "", 50},
        {psx_host_enh_parse_strength, nullptr, 50},
        {psx_host_enh_parse_strength, "99999999999999999999", 50},
        {psx_host_enh_parse_smoothing, "smooth", 1},
        {psx_host_enh_parse_smoothing, "sharp", 0},
        {psx_host_enh_parse_smoothing, "soft", -1},
        {psx_host_enh_parse_texture_filter, "nearest", 0},
        {psx_host_enh_parse_texture_filter, "bilinear", 1},
        {psx_host_enh_parse_texture_filter, "xbr", 3},
        {psx_host_enh_parse_texture_filter, "sharp", -1},
        {psx_host_enh_parse_fmv_filter, "sharp", 2},
        {psx_host_enh_parse_fmv_filter, "bicubic", 3},
        {psx_host_enh_parse_fmv_filter, "xbr", -1},
        {psx_host_enh_parse_rewind_depth, "200", 200},
        {psx_host_enh_parse_rewind_depth, "120", 50},
        {psx_host_enh_parse_rewind_depth, "100 ", 50},
        {psx_host_enh_parse_rewind_interval, "12", 12},
        {psx_host_enh_parse_rewind_interval, "15", 15},
        {psx_host_enh_parse_rewind_interval, "3", 15},
        {psx_host_enh_parse_internal_resolution, "native", 1},
        {psx_host_enh_parse_internal_resolution, "4k", 2160},
        {psx_host_enh_parse_internal_resolution, "4K", 0},
        {psx_host_enh_parse_internal_resolution, "8k", 4320},
        {psx_host_enh_parse_internal_resolution, "display", -1},
        {psx_host_enh_parse_internal_resolution, "auto", -2},
        {psx_host_enh_parse_internal_resolution, "default", 0},
        {psx_host_enh_parse_internal_resolution, nullptr, 0},
    };
    // The text may be null, and streaming a null char pointer is undefined, hence the substitute
    // in the message.
    for (const ParserCase &c : cases)
        EXPECT_EQ(c.parse(c.text), c.expected) << (c.text ? c.text : "(null)");
}

// Both ends of 120 to 8192 are accepted, and so is 0, which lies outside the range. A refused
// value leaves the earlier request standing, as the 120 read after 119 and 8193 shows.
TEST(ModBuiltinParsers, InternalResolutionRange) {
    EXPECT_EQ(psx_mod_set_internal_resolution(120), 1);
    EXPECT_EQ(psx_mod_internal_resolution_request(), 120);
    EXPECT_EQ(psx_mod_set_internal_resolution(119), 0);
    EXPECT_EQ(psx_mod_set_internal_resolution(8193), 0);
    EXPECT_EQ(psx_mod_internal_resolution_request(), 120);
    EXPECT_EQ(psx_mod_set_internal_resolution(8192), 1);
    EXPECT_EQ(psx_mod_internal_resolution_request(), 8192);
    EXPECT_EQ(psx_mod_set_internal_resolution(0), 1);
    // Clears the request, which would otherwise reach tests that run later.
    psx_mod_internal_resolution_reset();
    EXPECT_EQ(psx_mod_internal_resolution_request(), 0);
}

// A plan with the built-ins on; option texts set as the menu's live values are.
class ModBuiltins : public SessionTest {
  protected:
    // The plugins are registered before the plan that names them is installed, and the request
    // block is emptied last, so a test starts with no requests.
    void SetUp() override {
        SessionTest::SetUp();
        // Again, since the registry's tests may have cleared the registry (a second time is refused).
        psx_register_builtin_speed_plugins();
        psx_register_builtin_crt_filter_plugin();
        psx_register_builtin_image_filtering_plugin();
        psx_register_builtin_enhanced_audio_plugin();
        psx_register_builtin_rewind_plugin();
        psx_register_builtin_internal_resolution_plugin();
        ASSERT_TRUE(init()) << error_;
        ModResolution r = plan();
        r.plugins = {
            {"psx.crt-filter", "psx.enhancement.crt-filter", "crt-filter"},
            {"psx.image-filtering", "psx.enhancement.image-filtering", "image-filtering"},
            {"psx.rewind", "psx.feature.rewind", "rewind"},
            {"psx.internal-resolution", "psx.enhancement.internal-resolution", "internal-resolution"},
            {"psx.fast-loading", "psx.enhancement.fast-loading", "fast-loading"},
            {"psx.enhanced-audio", "psx.enhancement.enhanced-audio", "enhanced-audio"}};
        ASSERT_TRUE(install(std::move(r))) << error_;
        psx_host_enh_reset();
    }
    // The resolution applier is not removed here; a test that sets one has to take it away itself.
    void TearDown() override {
        psx_host_enh_set_live_applier(nullptr);
        live_option_values().clear();
        psx_host_enh_reset();
        SessionTest::TearDown();
    }
    static void set(const std::string &package, const std::string &feature, const std::string &option,
                    const std::string &value) {
        // The three names are joined by the unit separator character, so that neighbouring names
        // cannot run together into another key. Writing to the map directly skips the appliers
        // that psx_mod_set_option_live goes through.
        live_option_values()[package + '\x1F' + feature + '\x1F' + option] = value;
    }
    // Returns a snapshot, so it has to be taken again after an activation or a live change.
    static PsxHostEnhRequests requests() {
        PsxHostEnhRequests r;
        psx_host_enh_requests(&r);
        return r;
    }
};

TEST_F(ModBuiltins, OptionTextsReachTheRequestBlock) {
    struct Case {
        const char *plugin, *package, *feature, *option, *text;
        // A pointer to the member under test lets one table cover fields of different plugins.
        int PsxHostEnhRequests::*field;
        int expected;
    } cases[] = {
        {"psx.crt-filter", "psx.enhancement.crt-filter", "crt-filter", "scanline_strength", "100",
         &PsxHostEnhRequests::crt_strength, 100},
        {"psx.crt-filter", "psx.enhancement.crt-filter", "crt-filter", "scanline_strength", "0",
         &PsxHostEnhRequests::crt_strength, 50},
        {"psx.crt-filter", "psx.enhancement.crt-filter", "crt-filter", "scanline_strength", "50%",
         &PsxHostEnhRequests::crt_strength, 50},
        {"psx.crt-filter", "psx.enhancement.crt-filter", "crt-filter", "screen_model", "trinitron",
         &PsxHostEnhRequests::crt_screen_kind, 3},
        {"psx.crt-filter", "psx.enhancement.crt-filter", "crt-filter", "scanlines", "off",
         &PsxHostEnhRequests::crt_scanlines, 0},
        {"psx.rewind", "psx.feature.rewind", "rewind", "buffer", "120", &PsxHostEnhRequests::rewind_depth,
         50},
        {"psx.rewind", "psx.feature.rewind", "rewind", "buffer", "150", &PsxHostEnhRequests::rewind_depth,
         150},
        {"psx.rewind", "psx.feature.rewind", "rewind", "interval", "3", &PsxHostEnhRequests::rewind_interval,
         15},
        {"psx.image-filtering", "psx.enhancement.image-filtering", "image-filtering", "texture_filtering",
         "xbr", &PsxHostEnhRequests::image_texture_filter, 3},
        {"psx.image-filtering", "psx.enhancement.image-filtering", "image-filtering", "fmv_filtering",
         "bicubic", &PsxHostEnhRequests::image_fmv_filter, 3},
        {"psx.internal-resolution", "psx.enhancement.internal-resolution", "internal-resolution",
         "resolution", "4K", &PsxHostEnhRequests::resolution_value, 0},
        {"psx.internal-resolution", "psx.enhancement.internal-resolution", "internal-resolution",
         "resolution", "1440p", &PsxHostEnhRequests::resolution_value, 1440},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.plugin) + " " + c.option + "=" + c.text);
        // Both the requests and the option texts are cleared, so a case cannot pass on what the
        // one before left behind. Strength "0", for example, must give 50 right after "100" gave
        // 100.
        psx_host_enh_reset();
        live_option_values().clear();
        set(c.package, c.feature, c.option, c.text);
        mod_runtime_activate_plugin_for_test(c.plugin);
        // The text "4K" reaches the block as 0, the parser's answer for an unknown word, whereas
        // "1440p" arrives as 1440.
        EXPECT_EQ(requests().*(c.field), c.expected);
    }
    // Unset options give the parsers' defaults; only the plugins that ran asked for anything.
    psx_host_enh_reset();
    live_option_values().clear();
    // Only these two run, although the plan lists six; being in the plan alone must not raise a
    // request.
    mod_runtime_activate_plugin_for_test("psx.rewind");
    mod_runtime_activate_plugin_for_test("psx.enhanced-audio");
    const PsxHostEnhRequests r = requests();
    EXPECT_EQ(r.rewind_requested, 1);
    EXPECT_EQ(r.rewind_depth, 50);
    EXPECT_EQ(r.rewind_interval, 15);
    EXPECT_EQ(r.audio_requested, 1);
    EXPECT_EQ(r.crt_requested, 0);
    EXPECT_EQ(r.image_requested, 0);
    EXPECT_EQ(r.resolution_requested, 0);
}

// An exact "true" gives multiplier 0 and wins over the "8" beside it. Any other text, "True"
// included, leaves the choice to the multiplier, where "8" is taken and "", "-2", "3x" and "0" all
// fall back to 4.
TEST_F(ModBuiltins, FastLoadingTakesOnlyTheExactTrue) {
    const struct {
        const char *uncapped, *multiplier;
        int expected;
    } cases[] = {{"True", "", 4}, {"true", "8", 0}, {"false", "8", 8},
                 {"", "-2", 4},   {"", "3x", 4},    {"", "0", 4}};
    for (const auto &c : cases) {
        live_option_values().clear();
        set("psx.enhancement.fast-loading", "fast-loading", "uncapped", c.uncapped);
        set("psx.enhancement.fast-loading", "fast-loading", "multiplier", c.multiplier);
        // Neither result is ever -1, so an activation that failed to write one of the two would
        // show.
        g_mod_load_wall_multiplier = g_mod_load_release_frames = -1;
        mod_runtime_activate_plugin_for_test("psx.fast-loading");
        EXPECT_EQ(g_mod_load_wall_multiplier, c.expected) << c.uncapped << "/" << c.multiplier;
        EXPECT_EQ(g_mod_load_release_frames, 0);
    }
    // Leaves both at -1 instead of the last case's values.
    g_mod_load_wall_multiplier = g_mod_load_release_frames = -1;
}

// At file scope so that the applier, a lambda without captures, can write to it.
std::vector<int> g_applied;

TEST_F(ModBuiltins, LiveLookChangesNeedTheHostsApplier) {
    set("psx.enhancement.crt-filter", "crt-filter", "scanline_strength", "40");
    // No applier is set at this point, so the call reports 0 and the stored "40" must come back.
    EXPECT_EQ(psx_mod_set_option_live("psx.enhancement.crt-filter", "crt-filter", "scanline_strength", "70"),
              0);
    char out[16];
    ASSERT_EQ(psx_mod_option_value("psx.enhancement.crt-filter", "crt-filter", "scanline_strength", out,
                                   sizeof out),
              1);
    EXPECT_STREQ(out, "40") << "no applier: the change is undone";

    g_applied.clear();
    psx_host_enh_set_live_applier([](int a, int b, int c) {
        // The first two arguments arrive as -1, marking what this change does not touch; the
        // strength is the third.
        g_applied = {a, b, c};
        return 0; // its own result is not used
    });
    EXPECT_EQ(psx_mod_set_option_live("psx.enhancement.crt-filter", "crt-filter", "scanline_strength", "70"),
              1);
    EXPECT_EQ(g_applied, (std::vector<int>{-1, -1, 70}));
    // Besides calling the applier, a live change updates the request block, so later readers see
    // 70 as well.
    EXPECT_EQ(requests().crt_strength, 70);

    // Unlike the look applier's, this result decides. "4k" parses to 2160 and is taken, while "8k"
    // parses to 4320, is refused and makes the call return 0.
    psx_host_enh_set_resolution_applier([](int value) { return value == 2160 ? 1 : 0; });
    EXPECT_EQ(psx_mod_set_option_live("psx.enhancement.internal-resolution", "internal-resolution",
                                      "resolution", "4k"),
              1);
    EXPECT_EQ(psx_mod_set_option_live("psx.enhancement.internal-resolution", "internal-resolution",
                                      "resolution", "8k"),
              0)
        << "an applier that refuses undoes the change";
    // TearDown clears the look applier but not this one.
    psx_host_enh_set_resolution_applier(nullptr);
}

} // namespace
