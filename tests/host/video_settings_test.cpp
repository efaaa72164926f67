// The internal-resolution and supersample parsers, the scale rule, the display rules, the video
// record's live and restart bits, the live apply on the software back end (which cannot change
// scale while running), the look from the game description, the field-of-view ratio, and the
// widescreen projection the display aspect asks for. Every expected value is worked out by hand
// from the rules.
#include <gtest/gtest.h>

#include "host/host_test_util.h"

#include <string>

#include "config.h"
#include "debug.h"
#include "gpu_widescreen.h"
#include "host.h"

namespace {

// The live video state as the game description leaves it before a run, so each test starts alike.
void reset_video_state() {
    g_video_internal_res = g_video_dynres = g_video_internal_res_env = 0;
    g_video_ref_lines = 240;
    g_video_match_max_lines = g_video_ss_disable_at_lines = 0;
    g_video_ss_milli = g_title_ss_milli = 1000;
    g_video_scale = g_title_scale = 1;
    g_title_resolution_lines = g_title_resolution_dynamic = 0;
    g_video_renderer = 0;
    g_frame_generation = g_render_thread = g_present_thread = 0;
    g_gl_active = 0;
    psx_video_set_settings_path({});
    psx_video_session_reset();
}

TEST(VideoSettings, InternalResolutionTexts) {
    const struct {
        const char *text;
        int ok, lines;
    } cases[] = {
        {"1080P", 1, 1080}, {"1080", 1, 1080}, {"1080p", 1, 1080}, {"900", 1, 900},   {"900p", 0, 0},
        {"8641", 0, 0},     {"8640", 1, 8640}, {"0", 0, 0},        {"1", 0, 0},       {"AUTO", 1, -2},
        {"native", 1, 1},   {"4K", 1, 2160},   {"5k", 1, 2880},    {"8k", 1, 4320},   {"Display", 1, -1},
        {"720p", 1, 720},   {"4", 1, 4},       {"+720", 0, 0},     {"720 ", 0, 0},    {"", 0, 0},
        {"99999999999999999999", 0, 0},
    };
    for (const auto &c : cases) {
        int lines = 12345;
        EXPECT_EQ(psx_ir_parse(c.text, &lines), c.ok) << c.text;
        EXPECT_EQ(lines, c.ok ? c.lines : 12345) << c.text;
    }
    EXPECT_EQ(psx_ir_parse(nullptr, nullptr), 0);

    const struct {
        int lines;
        const char *label;
    } labels[] = {{1, "Native"}, {2160, "4K"}, {-1, "Match display"}, {-2, "Auto"}, {900, nullptr}, {0, nullptr}};
    for (const auto &c : labels) {
        const char *got = psx_ir_label_for(c.lines);
        EXPECT_STREQ(got ? got : "(null)", c.label ? c.label : "(null)") << c.lines;
    }
}

TEST(VideoSettings, SupersampleTexts) {
    const struct {
        const char *text;
        int milli;
    } cases[] = {{"1.5", 1500}, {"1.5x", 1500}, {"1.5X", 1500}, {"4", 4000},   {"4.0001", 4000}, {"4.5", 0},
                 {"100", 0},    {"1.5xx", 0},   {"0.5", 0},     {"1", 1000},   {"2.25", 2250},   {"3.9999", 3999},
                 {"1.", 0},     {".5", 0},      {"", 0},        {"101.0", 0},  {"2 ", 0},        {"-2", 0}};
    for (const auto &c : cases) EXPECT_EQ(psx_ss_parse_milli(c.text), c.milli) << c.text;
    EXPECT_EQ(psx_ss_parse_milli(nullptr), 0);
}

TEST(VideoSettings, ScaleRule) {
    const struct {
        int ir, ref, display, max, ss, cap, scale;
    } cases[] = {
        {720, 240, 0, 32, 1500, 0, 5},      // a 1080-line target: ceil(1080 / 240)
        {720, 240, 0, 32, 1000, 0, 3},      // no supersampling
        {-1, 240, 2160, 32, 1000, 1080, 5}, // match display capped at 1080 lines
        {-1, 240, 2160, 32, 1000, 0, 9},
        {-2, 240, 2160, 32, 1000, 0, 9},    // auto measures like match display
        {1, 240, 2160, 32, 4000, 0, 1},     // native whatever the factor
        {0, 240, 2160, 32, 1000, 0, 0},     // nothing chosen: the scale stays
        {2160, 240, 0, 4, 1000, 0, 4},      // the back end's maximum
        {-1, 240, 0, 32, 1000, 0, 1},       // no display known
        {-1, 240, 1080, 32, 1500, 0, 7},    // (1080 * 1500 + 999) / 1000 = 1620 lines
        {-1, 240, 2160, 32, 1000, 200, 1},  // a cap not above the reference
        {1080, 0, 0, 32, 1000, 0, 5},       // reference 240 when not positive
        {8640, 240, 0, 32, 4000, 0, 32},    // 34,560 lines at most
        {241, 240, 0, 32, 1000, 0, 2},
        {240, 240, 0, 32, 1000, 0, 1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(psx_resolve_internal_scale_ss_cap(c.ir, c.ref, c.display, c.max, c.ss, c.cap), c.scale)
            << c.ir << " ref " << c.ref << " display " << c.display << " ss " << c.ss << " cap " << c.cap;
}

TEST(VideoSettings, DisplayRules) {
    reset_video_state();
    g_video_ss_milli = 1500;
    g_video_ss_disable_at_lines = 2160;
    EXPECT_EQ(display_supersample_for_height(2160), 1000);
    EXPECT_EQ(display_supersample_for_height(2159), 1500);
    g_video_ss_disable_at_lines = 0;
    EXPECT_EQ(display_supersample_for_height(2160), 1500);
    g_video_match_max_lines = 1080;
    EXPECT_EQ(match_display_px_h_for_height(2160), 1080);
    EXPECT_EQ(match_display_px_h_for_height(720), 720);
    // No display is known here: the supersample threshold never trips, nothing is measured.
    g_video_ss_disable_at_lines = 240;
    EXPECT_EQ(display_supersample(nullptr), 1500);
    EXPECT_EQ(match_display_px_h(nullptr), 0);

    // The environment outranks the setting; an unset choice leaves the scale alone.
    reset_video_state();
    g_video_scale = 3;
    apply_internal_resolution(0);
    EXPECT_EQ(g_video_scale, 3);
    g_video_internal_res = 480;
    apply_internal_resolution(0);
    EXPECT_EQ(g_video_scale, 2);
    g_video_internal_res_env = 720;
    apply_internal_resolution(0);
    EXPECT_EQ(g_video_scale, 3);
    reset_video_state();
}

TEST(VideoSettings, RecordBits) {
    const PsxHostVideoSettings base{0, 0, 1, 1080, 2, 0, 0, 1000};
    const struct {
        PsxHostVideoSettings other;
        int live, restart, restart_no_live;
    } cases[] = {
        {{1, 0, 1, 1080, 2, 0, 0, 1000}, 0x01, 0, 0},
        {{0, 1, 1, 1080, 2, 0, 0, 1000}, 0x40, 0, 0},
        {{0, 0, 1, 720, 2, 0, 0, 1000}, 0x80, 0, 0x2},
        {{0, 0, 1, 1080, 2, 0, 0, 1500}, 0x80, 0, 0x2},
        {{0, 0, 0, 1080, 2, 0, 0, 1000}, 0, 0x1, 0x1},
        {{0, 0, 1, 1080, 3, 0, 0, 1000}, 0, 0x2, 0x2},
        {{0, 0, 1, 1080, 2, 0, 1, 1000}, 0, 0x4, 0x4},
        {{1, 1, 0, 720, 3, 1, 0, 1000}, 0xC1, 0x7, 0x7},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(psx_host_video_live_changes(&base, &c.other), c.live);
        EXPECT_EQ(psx_host_video_restart_bits(&base, &c.other), c.restart);
        EXPECT_EQ(psx_host_video_restart_bits_backend(&base, &c.other, 1), c.restart);
        EXPECT_EQ(psx_host_video_restart_bits_backend(&base, &c.other, 0), c.restart_no_live);
    }
    EXPECT_EQ(psx_host_video_live_changes(nullptr, &base), 0);
    EXPECT_EQ(psx_host_video_restart_bits(&base, nullptr), 0);
    EXPECT_EQ(psx_host_video_restart_bits_backend(nullptr, &base, 0), 0);
}

TEST(VideoSettings, LiveApplyOnTheSoftwareBackEnd) {
    reset_video_state();
    g_video_internal_res = 1080;
    g_video_scale = 2;
    EXPECT_EQ(psx_video_apply_live(nullptr), 0);
    EXPECT_FALSE(g_video_boot_valid) << "a null record takes no snapshot";

    PsxHostVideoSettings now;
    psx_video_current(&now);
    EXPECT_EQ(now.internal_resolution, 1080);
    EXPECT_EQ(now.supersampling, 2);
    EXPECT_EQ(now.supersample, 1000);
    int ir = 0, ss = 0, capable = -1, failed = -1;
    psx_video_resolution_applied(&ir, &ss, &capable, &failed);
    EXPECT_EQ(ir, 1080);
    EXPECT_EQ(ss, 1000);
    EXPECT_EQ(capable, 0);
    EXPECT_EQ(failed, 0);

    // Only the start-up scale differs: a restart, nothing changes live.
    PsxHostVideoSettings only_scale = now;
    only_scale.supersampling = 4;
    testing::internal::CaptureStdout();
    EXPECT_EQ(psx_video_apply_live(&only_scale), 0x02);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(g_video_scale, 2);

    // A new resolution cannot be taken live in software: the relaunch line, the scale kept, and
    // the restart bit, since what was applied is still the boot choice.
    PsxHostVideoSettings higher = now;
    higher.internal_resolution = 2160;
    testing::internal::CaptureStdout();
    EXPECT_EQ(psx_video_apply_live(&higher), 0x02);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "velkaroth: internal resolution change needs a relaunch (live change unavailable)\n");
    EXPECT_EQ(g_video_scale, 2);
    psx_video_resolution_applied(&ir, &ss, &capable, &failed);
    EXPECT_EQ(ir, 1080);
    EXPECT_EQ(failed, 1);
    EXPECT_EQ(host_resolution_apply_live(), 0) << "the mods' applier does nothing when the scale is fixed";

    // The snapshot is taken once: its scale stays what the run started with.
    g_video_scale = 3;
    psx_video_current(&now);
    EXPECT_EQ(now.supersampling, 2);
    reset_video_state();
}

TEST(VideoSettings, LiveApplySavesTheFiveFields) {
    reset_video_state();
    HostTempDir tmp;
    const auto file = tmp.path / "settings.toml";
    {
        VelkarothV4::UserSettings s;
        s.language = {true, "es"};
        ASSERT_TRUE(VelkarothV4::save_user_settings(file, s));
    }
    psx_video_set_settings_path(file);
    const PsxHostVideoSettings want{2, 1, 1, 0, 1, 1, 1, 1000};
    psx_video_apply_live(&want);
    const VelkarothV4::UserSettings s = VelkarothV4::load_user_settings(file);
    EXPECT_EQ(s.fullscreen.value, 2);
    EXPECT_TRUE(s.frame_generation.present && s.frame_generation.value);
    EXPECT_EQ(s.renderer.value, 1);
    EXPECT_TRUE(s.render_thread.value);
    EXPECT_TRUE(s.present_thread.value);
    EXPECT_EQ(s.language.value, "es") << "other settings are kept";
    reset_video_state();
}

TEST(VideoSettings, LookFromTheGameDescription) {
    reset_video_state();
    VelkarothV4::GameConfig g;
    g.runtime.crt_filter = 2;
    g.runtime.scanlines = true;
    g.runtime.scanline_strength = 0.355; // a whole percentage: truncate(35.5 + 0.5) = 36
    g.runtime.antialiasing = false;
    g.runtime.texture_filtering = 1;
    g.runtime.fmv_filter = 3;
    g.runtime.spu_hq = true;
    g.runtime.internal_resolution = -2;
    g.runtime.supersampling = 3;
    g.runtime.bloom = 0.75f;
    g.runtime.post_shader = std::filesystem::path(u8"/games/sh\u00e4der.pfx");
    video_settings_from_config(g);
    EXPECT_FLOAT_EQ(g_video_bloom, 0.75f);
    EXPECT_EQ(g_video_post_shader, "/games/sh\xc3\xa4" "der.pfx"); // UTF-8, as the renderer opens it
    EXPECT_EQ(g_title_resolution_lines, -2);
    EXPECT_EQ(g_title_resolution_dynamic, 1);
    session_host_look();
    EXPECT_EQ(g_video_screen, 2);
    EXPECT_EQ(g_video_scanlines, 1);
    EXPECT_FLOAT_EQ(g_video_scanline_strength, 0.36f);
    EXPECT_EQ(g_video_aa, 0);
    EXPECT_EQ(g_video_texfilter, 1);
    EXPECT_EQ(g_video_fmv_filter, 3);
    EXPECT_EQ(g_audio_spu_hq, 1);
    // Rewind is on only when a mod asks for it.
    EXPECT_EQ(g_rewind_enabled, 0);
    EXPECT_EQ(g_rewind_depth, 50);
    EXPECT_EQ(g_rewind_interval, 15);
    g_video_scale = 1;
    session_internal_resolution();
    EXPECT_EQ(g_video_internal_res, -2);
    EXPECT_EQ(g_video_dynres, 1);
    EXPECT_EQ(g_video_scale, 3);
    video_settings_from_config(VelkarothV4::GameConfig{});
    EXPECT_EQ(g_video_bloom, 0.0f);
    EXPECT_EQ(g_video_post_shader, "");
    session_host_look();
    reset_video_state();
}

TEST(VideoSettings, FieldOfViewRatio) {
    const struct {
        double scale;
        int num, den;
    } cases[] = {{1.0, 1, 1}, {0.0, 1, 1}, {-2.0, 1, 1}, {1.25, 1000, 1250}, {0.0004, 1000, 1}, {8.0, 1000, 8000},
                 {1.0006, 1000, 1001}};
    for (const auto &c : cases) {
        int num = 0, den = 0;
        fov_scale_ratio(c.scale, &num, &den);
        EXPECT_EQ(num, c.num) << c.scale;
        EXPECT_EQ(den, c.den) << c.scale;
    }
}

} // namespace

// The projection a display aspect asks for once the game has started (the hold has ended), by the
// rules: 4:3 is mode 0; wider is native wide (2) when the game draws wide itself, else the 4:3
// geometry widened (1, the squash ratio 4den:3num reduced) unless the widescreen is limited to a
// local view (0). A second refresh with nothing changed configures nothing.
TEST(DisplayAspect, ModeByAspectAndNativeWide) {
    const struct {
        int num, den, native_wide, local_only, mode, xnum, xden;
    } cases[] = {
        {4, 3, 1, 0, 0, 1, 1},  {4, 3, 0, 0, 0, 1, 1},  {16, 9, 1, 0, 2, 1, 1}, {16, 9, 0, 0, 1, 3, 4},
        {21, 9, 0, 0, 1, 4, 7}, {16, 9, 0, 1, 0, 1, 1}, {16, 9, 1, 1, 2, 1, 1},
    };
    fntrace_restore_game_started(1);
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.num) + ":" + std::to_string(c.den) + " native " +
                     std::to_string(c.native_wide) + " local " + std::to_string(c.local_only));
        g_video_aspect_num = c.num;
        g_video_aspect_den = c.den;
        g_ws_native_wide = c.native_wide;
        gpu_ws_set_local_view_only(c.local_only);
        g_ws_engaged = 1; // start-up's hold for a wide aspect, ended by the first frame
        widescreen_boot_hold_tick();
        EXPECT_EQ(g_ws_engaged, 0);
        EXPECT_EQ(g_ws_projection_mode, c.mode);
        EXPECT_EQ(ws_mode, c.mode);
        EXPECT_EQ(ws_xnum, c.xnum);
        EXPECT_EQ(ws_xden, c.xden);
        gpu_ws_configure(4, 3, 0, 0, 0); // what a second refresh would have to redo
        refresh_widescreen_projection();
        EXPECT_EQ(ws_mode, 0) << "nothing changed, nothing configured";
        g_ws_projection_mode = -1;
    }
    gpu_ws_set_local_view_only(0);
    fntrace_restore_game_started(0);
    g_video_aspect_num = 4;
    g_video_aspect_den = 3;
    g_ws_native_wide = 1;
    g_ws_engaged = 0;
    gpu_ws_configure(4, 3, 0, 0, 0);
}

// Before the game proper starts the projection is 4:3 whatever the aspect, and the hold is set.
TEST(DisplayAspect, HeldAtFourThreeUntilTheGameStarts) {
    fntrace_restore_game_started(0);
    g_video_aspect_num = 16;
    g_video_aspect_den = 9;
    g_ws_native_wide = 0;
    g_ws_engaged = 0;
    gpu_ws_configure(16, 9, 0, 0, 1);
    widescreen_boot_hold_tick();
    EXPECT_EQ(g_ws_engaged, 1);
    EXPECT_EQ(ws_mode, 0);
    EXPECT_EQ(g_ws_projection_mode, -1);
    for (int f = 0; f < 3; ++f)
        widescreen_boot_hold_tick();
    EXPECT_EQ(ws_mode, 0);
    fntrace_restore_game_started(1);
    widescreen_boot_hold_tick();
    EXPECT_EQ(ws_mode, 1);
    fntrace_restore_game_started(0);
    g_video_aspect_num = 4;
    g_video_aspect_den = 3;
    g_ws_native_wide = 1;
    g_ws_engaged = 0;
    g_ws_projection_mode = -1;
    gpu_ws_configure(4, 3, 0, 0, 0);
}
