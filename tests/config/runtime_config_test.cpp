// The runtime tables of game.toml: the documented defaults, accepted values and conversions, and
// one table of failing values with their exact messages.
#include <gtest/gtest.h>

#include "config_fixture.h"
#include "config_toml.h"

namespace fs = std::filesystem;
using namespace VelkarothV4;
using namespace config_test;

namespace {

// Parses a text as if it were game.toml, with no file on disk. The second argument is the project
// root that relative folders are joined to, which is why memcard_dir = "cards" is expected as
// /proj/cards below.
RuntimeConfig runtime(const std::string &text) {
    return parse_runtime_block(config_detail::parse_toml_text(text, "game.toml"), "/proj");
}

// Builds the inside of a TOML array with n items, putting the index into the pattern. Doubled
// braces come out as single ones, so "{{arm_lba = {}, lbas = [1]}}" gives {arm_lba = 2, lbas =
// [1]} for index 2. The changing index keeps the routes distinct, so a list that is too long holds
// no duplicates as well.
std::string many(const char *item, int n) {
    std::string s;
    // The pattern is a run-time argument, so fmt needs fmt::runtime to skip its compile-time
    // format check. The separator goes before each item but the first, because i is 0 there.
    for (int i = 0; i < n; ++i)
        s += (i ? ", " : "") + fmt::format(fmt::runtime(item), i);
    return s;
}

} // namespace

// Comparing with RuntimeConfig{} shows that a file without these tables changes nothing. It would
// still pass if a default in the struct were altered, so the values are also pinned one by one; a
// deliberate change of a default has to be made here too.
TEST(RuntimeConfig, DocumentedDefaults) {
    const RuntimeConfig r = runtime("[game]\nname = \"x\"\n");
    EXPECT_TRUE(r == RuntimeConfig{});
    EXPECT_EQ(r.language, "en");
    EXPECT_TRUE(r.openbios && r.bios_hle && r.hle_scheduler);
    EXPECT_EQ(r.timing_mode, "stock");
    EXPECT_EQ(r.supersampling, 1);
    EXPECT_EQ(r.depth24_trailing_margin, 8);
    // 0 is kept apart from what the accepted words give: native is 1, display is -1 and auto is
    // -2. It therefore marks a resolution that was not set.
    EXPECT_EQ(r.internal_resolution, 0);
    EXPECT_EQ(r.dynamic_resolution_min, 720);
    EXPECT_EQ(r.resolution_reference_lines, 240);
    EXPECT_TRUE(r.antialiasing && r.accurate_blending && r.offer_render_pipeline && r.low_latency_input);
    EXPECT_TRUE(r.offer_frame_interpolation && r.offer_skip_fmv);
    // The scale is stored in thousandths, so 1000 means 1.0 and a file value of 1.5 becomes 1500.
    EXPECT_EQ(r.supersample, 1000);
    EXPECT_EQ(r.renderer, 1);
    // A Setting holds a present flag and then a value. Absent settings still carry a usable
    // default, so code that reads the value must look at the flag if it needs to know whether the
    // file gave one.
    EXPECT_TRUE((r.pgxp_tolerance == Setting<double>{false, 0.5}));
    EXPECT_TRUE((r.pgxp_position_fallback == Setting<bool>{false, true}));
    EXPECT_EQ(r.anisotropic_filtering, 1);
    EXPECT_EQ(r.dithering, 1);
    EXPECT_EQ(r.pgxp_depth_threshold, 4096.0);
    // 1 is the lowest value the parser takes; 0 is refused, as is anything above 64.
    EXPECT_EQ(r.guest_cycle_scale, 1);
    EXPECT_EQ(r.vsync, 1);
    EXPECT_EQ(r.scanline_strength, 0.5);
    // 4 vblanks is also the lower limit of the accepted range, 4 to 3600.
    EXPECT_EQ(r.fmv_skip_no_xa_hold, 4);
    // The default is the narrowest ratio the parser accepts; 5:4 is already refused.
    EXPECT_TRUE((r.aspect_ratio == AspectRatio{4, 3}));
    EXPECT_EQ(r.buffer_ms, 180);
    // 1 is analog and 2 is digital, as the pad_mode_to_string checks at the end show.
    EXPECT_EQ(r.p1_mode, 1);
    EXPECT_EQ(r.p2_mode, 1);
    // The port counts from 1, and 2 is the other accepted number; 0 is an error, not a way to
    // switch the multitap off.
    EXPECT_TRUE((r.multitap_port == Setting<int32_t>{false, 1}));
    EXPECT_TRUE((r.multitap == Setting<bool>{false, true}));
    EXPECT_TRUE((r.multitap_analog == Setting<bool>{false, true}));
}

// Three language keys compete: [runtime] language wins over [localization] default, which wins
// over [localization] language. Empty strings differ by key: an empty window_title counts as
// given, while an empty overlay_autocompile_cmd or p1_device counts as absent. Unknown keys are
// ignored, so a misspelt key leaves its default in place without a message.
TEST(RuntimeConfig, AcceptedValues) {
    // Numbers are treated differently by key. scanline_strength is clamped, so -3 becomes 0.0 and
    // 7 becomes 1.0, whereas bloom = 2.5 is an error in the failure table. Whole numbers are
    // accepted for floating-point keys: bloom = 2 reads as 2.0 and supersample = 4 as 4000.
    const struct {
        // Resolution names ignore case, and a number in a string may have leading zeros: "4K" and
        // "2160" both give 2160, "0720" gives 720. Case is ignored for the controller type and the
        // pad modes too, but not for words such as the renderer, where "OpenGL" is refused.
        const char *text;
        // The checks capture nothing, so the lambdas convert to plain function pointers. For the
        // pads, default_mode sets both players. default_analog = false gives both 2, and p1_mode
        // then replaces the first; even the unrecognised word "neutral" does so, giving 1 and not
        // the 2 of the default. A direct_shortcut_button without a direct_shortcut is dropped,
        // while the reverse is an error.
        bool (*ok)(const RuntimeConfig &);
    } cases[] = {
        {"[runtime]\ndebug_port = 65535",
         [](const RuntimeConfig &r) { return r.debug_port.present && r.debug_port.value == 65535; }},
        {"[runtime]\ncontroller = \"DualShock\"",
         [](const RuntimeConfig &r) { return r.controller.value == "dualshock"; }},
        {"[localization]\nlanguage = \"a\"\ndefault = \"b\"\n[runtime]\nlanguage = \"c\"",
         [](const RuntimeConfig &r) { return r.language == "c"; }},
        {"[localization]\nlanguage = \"a\"\ndefault = \"b\"",
         [](const RuntimeConfig &r) { return r.language == "b"; }},
        {"[runtime]\nwindow_title = \"\"", [](const RuntimeConfig &r) { return r.window_title.present; }},
        {"[runtime]\noverlay_autocompile_cmd = \"\"",
         [](const RuntimeConfig &r) { return !r.overlay_autocompile_cmd.present; }},
        {"[runtime]\nmemcard_dir = \"cards\"",
         [](const RuntimeConfig &r) { return r.memcard_dir.value == "/proj/cards"; }},
        {"[runtime]\noverlay_region_floor = 0x80010000",
         [](const RuntimeConfig &r) {
             // The floor may be a number or a hex string. 0x80010000 is the lowest physical
             // address allowed, 0x10000, with the KSEG0 prefix; 0xA07FFFFF in the next entry is
             // the highest, 0x7FFFFF, with the KSEG1 prefix. The prefix is kept in the stored
             // value.
             return r.overlay_region_floor.present && r.overlay_region_floor.value == 0x80010000;
         }},
        {"[runtime]\noverlay_region_floor = \"A07FFFFF\"",
         [](const RuntimeConfig &r) { return r.overlay_region_floor.value == 0xA07FFFFF; }},
        {"[runtime]\noverlay_capture_persist_dir = \"..a/b..\"",
         [](const RuntimeConfig &r) { return r.overlay_capture_persist_dir == "..a/b.."; }},
        {"[runtime]\noverlay_capture_persist_dir = \"\"",
         [](const RuntimeConfig &r) { return r.overlay_capture_persist_dir.empty(); }},
        {"[runtime]\nunknown = 1\n[video]\nunknown = \"x\"",
         [](const RuntimeConfig &r) { return r == RuntimeConfig{}; }},
        {"[video]\ninternal_resolution = \"4K\"",
         [](const RuntimeConfig &r) { return r.internal_resolution == 2160; }},
        {"[video]\ninternal_resolution = \"2160\"",
         [](const RuntimeConfig &r) { return r.internal_resolution == 2160; }},
        {"[video]\ninternal_resolution = \"0720\"",
         [](const RuntimeConfig &r) { return r.internal_resolution == 720; }},
        {"[video]\ninternal_resolution = \"8640\"",
         [](const RuntimeConfig &r) { return r.internal_resolution == 8640; }},
        {"[video]\ninternal_resolution = \"Native\"",
         [](const RuntimeConfig &r) { return r.internal_resolution == 1; }},
        {"[video]\ninternal_resolution = \"auto\"",
         [](const RuntimeConfig &r) { return r.internal_resolution == -2; }},
        {"[video]\ndynamic_resolution_min = \"display\"",
         [](const RuntimeConfig &r) { return r.dynamic_resolution_min == -1; }},
        {"[video]\nsupersample = 1.5", [](const RuntimeConfig &r) { return r.supersample == 1500; }},
        {"[video]\nsupersample = 4", [](const RuntimeConfig &r) { return r.supersample == 4000; }},
        {"[video]\nbloom = 2", [](const RuntimeConfig &r) { return r.bloom == 2.0f; }},
        {"[video]\nscanline_strength = -3",
         [](const RuntimeConfig &r) { return r.scanline_strength == 0.0; }},
        {"[video]\nscanline_strength = 7", [](const RuntimeConfig &r) { return r.scanline_strength == 1.0; }},
        {"[video]\npgxp_tolerance = 3",
         [](const RuntimeConfig &r) { return r.pgxp_tolerance.present && r.pgxp_tolerance.value == 3.0; }},
        {"[video]\nvsync = \"vsync\"", [](const RuntimeConfig &r) { return r.vsync == 1; }},
        {"[video]\nvsync = \"adaptive\"", [](const RuntimeConfig &r) { return r.vsync == -1; }},
        {"[video]\ndithering = \"scaled\"", [](const RuntimeConfig &r) { return r.dithering == 1; }},
        {"[video]\ntexture_filtering = \"xbr\"",
         [](const RuntimeConfig &r) { return r.texture_filtering == 3; }},
        {"[video]\nframe_interpolation_fps = 90",
         [](const RuntimeConfig &r) { return r.frame_interpolation_fps == 90; }},
        {"[video]\nfmv_skip_total_table = 4294967297",
         [](const RuntimeConfig &r) { return r.fmv_skip_total_table == 1; }},
        {"[video]\naspect_ratio = \"32:9\"",
         [](const RuntimeConfig &r) {
             // 32:9 is the widest ratio allowed, so the upper limit is inclusive.
             return r.aspect_ratio == AspectRatio{32, 9};
         }},
        {"[video]\npost_shader = \"\"", [](const RuntimeConfig &r) { return r.post_shader.empty(); }},
        {"[controller]\ndefault_mode = \"DIGITAL\"",
         [](const RuntimeConfig &r) { return r.p1_mode == 2 && r.p2_mode == 2 && r.pad_modes_set; }},
        {"[controller]\ndefault_analog = false\np1_mode = \"neutral\"",
         [](const RuntimeConfig &r) { return r.p1_mode == 1 && r.p2_mode == 2; }},
        {"[controller]\ndefault_analog = false\np1_mode = \"analog\"",
         [](const RuntimeConfig &r) { return r.p1_mode == 1 && r.p2_mode == 2; }},
        {"[controller]\np1_device = \"\"", [](const RuntimeConfig &r) { return !r.p1_device.present; }},
        {"[controller]\ndeadzone = 32767\nmultitap_port = 2",
         [](const RuntimeConfig &r) { return r.deadzone.value == 32767 && r.multitap_port.value == 2; }},
        {"[controller]\ndirect_shortcut_button = \"a\"",
         [](const RuntimeConfig &r) { return r.direct_shortcut_button.empty(); }},
        {"[audio]\nbuffer_ms = 30", [](const RuntimeConfig &r) { return r.buffer_ms == 30; }},
        {"[audio]\nbuffer_ms = 500", [](const RuntimeConfig &r) { return r.buffer_ms == 500; }},
        {"[quenlo_timing]",
         [](const RuntimeConfig &r) { return r.has_quenlo_timing && r.timing_mode == "stock"; }},
        {"[timing]\nguest_cycle_scale_gate = { addr = 0x800A0000, value = 1 }",
         [](const RuntimeConfig &r) {
             // A single table is accepted in place of an array and gives one predicate. The size
             // left out becomes 4 and the mask becomes 0xFFFFFFFF, so the gate compares a whole
             // 32-bit word with 1. The braces list addr, size, mask and then value.
             return r.guest_cycle_scale_gate.size() == 1 &&
                    r.guest_cycle_scale_gate[0] ==
                        RuntimeConfig::GuestCycleScaleGatePred{0x800A0000, 4, 0xFFFFFFFF, 1};
         }},
        {"[timing]\nguest_cycle_scale_gate = []",
         [](const RuntimeConfig &r) { return r.guest_cycle_scale_gate.empty(); }},
        {"[localization]\nlanguages = [{ code = \"en\" }, { label = \"x\" }, { code = \"\" }]",
         [](const RuntimeConfig &r) {
             // Of the three entries one survives. The first has no label and takes its code, "en",
             // as label; the second has no code and the third an empty one, so both are skipped
             // without an error. Code that counts languages must use this list and not the number
             // of entries in the file.
             return r.languages.size() == 1 && r.languages[0].code == "en" && r.languages[0].label == "en";
         }},
        {"[localization]\nlanguages = \"en\"", [](const RuntimeConfig &r) { return r.languages.empty(); }},
    };
    // Each text is parsed into a new RuntimeConfig, so no setting carries over from one case to
    // the next.
    for (const auto &c : cases)
        EXPECT_TRUE(c.ok(runtime(c.text))) << c.text;
}

// Limits are probed one step outside where that is possible: debug_port at 65536 and -1,
// window_width at 639, the overlay floor at 0xFFFF and 0x800000. An accepted partner such as
// debug_port = 65535 sits in the table above, so moving a limit by one breaks a test on one side
// or the other.
TEST(RuntimeConfig, FailuresGiveTheirMessages) {
    // Seventeen routes are one more than the limit of 16. An empty list and a plain number get the
    // same message, as neither yields 1 to 16 routes.
    const std::string routes17 =
        "[runtime]\nwarm_cd_routes = [" + many("{{arm_lba = {}, lbas = [1]}}", 17) + "]";
    // Here the route count is valid and the inner list is too long: indices 0 to 64 make 65
    // sectors, one above the limit of 64.
    const std::string lbas65 = "[runtime]\nwarm_cd_routes = [{arm_lba = 1, lbas = [" + many("{}", 65) + "]}]";
    // Nine predicates with the same address and different values; one more than the 8 allowed.
    const std::string preds9 =
        "[timing]\nguest_cycle_scale_gate = [" + many("{{addr = 0, value = {}}}", 9) + "]";
    // Several numbers lie just above 2^32 and would look valid if narrowed before the check:
    // 4294967297 would become 1 for anisotropic_filtering, 4294967300 would become 4 for
    // fmv_skip_no_xa_hold, and 4294967386 would become 90 for frame_interpolation_fps. A gate mask
    // of -1 is similar, as its low 32 bits are 0xFFFFFFFF. The checks must therefore run on the
    // 64-bit TOML integer.
    const struct {
        // NaN compares false with any number, so a test of the form x < low || x > high would let
        // it through, and clamping has no defined place for it. That is why the floating-point
        // keys have nan rows, including -nan. bloom and supersample report it as out of range, and
        // the others have a message of their own.
        std::string text;
        // Entry numbers in messages count from 0, and the single warm_cd_route table is named
        // without one. Two routes clash when arm_lba and the first sector match: [2, 3] and [2, 4]
        // with arm 1 are duplicates although the rest differs. The single route takes part in this
        // comparison, so entry 0 of the list can already be a duplicate.
        std::string message;
        // Exact is the default. Contains serves the messages that the TOML library words itself,
        // and the rows where another entry already checks the full text. For
        // overlay_capture_persist_dir, both slashes separate components and a component equal to
        // .. is refused, while "..a/b.." passes above because the dots are only part of a name.
        Match match = Match::Exact;
    } cases[] = {
        {"runtime = 5", "toml::value::contains(key): ", Match::Contains},
        {"[runtime]\ndebug_port = 65536", "[runtime] debug_port out of range (0..65535): 65536"},
        {"[runtime]\ndebug_port = -1", "[runtime] debug_port out of range (0..65535): -1"},
        {"[runtime]\ncontroller = \"analog\"",
         "[runtime] controller must be 'digital' or 'dualshock', got 'analog'"},
        {"[runtime]\ninstant_max_per_frame = 0", "[runtime] instant_max_per_frame out of range (1..4096): 0"},
        {"[runtime]\nfast_boot = \"yes\"", "bad_cast to boolean", Match::Contains},
        {"[runtime]\nwarm_cd_routes = []", "[[runtime.warm_cd_routes]] must contain 1..16 routes"},
        {routes17, "[[runtime.warm_cd_routes]] must contain 1..16 routes"},
        {"[runtime]\nwarm_cd_routes = 5", "[[runtime.warm_cd_routes]] must contain 1..16 routes"},
        {"[runtime]\nwarm_cd_routes = [1]", "[[runtime.warm_cd_routes]] entries must be tables"},
        {"[runtime]\nwarm_cd_routes = [{arm_lba = 1}]",
         "[[runtime.warm_cd_routes]] entry 0 arm_lba and lbas are required"},
        {"[runtime]\nwarm_cd_route = {lbas = [1]}", "[runtime.warm_cd_route] arm_lba and lbas are required"},
        {"[runtime]\nwarm_cd_routes = [{arm_lba = -1, lbas = [1]}]",
         "[[runtime.warm_cd_routes]] entry 0 arm_lba out of range: -1"},
        {"[runtime]\nwarm_cd_routes = [{arm_lba = 1, lbas = []}]",
         "[[runtime.warm_cd_routes]] entry 0 lbas must contain 1..64 entries"},
        {lbas65, "[[runtime.warm_cd_routes]] entry 0 lbas must contain 1..64 entries"},
        {"[runtime]\nwarm_cd_routes = [{arm_lba = 1, lbas = [2147483648]}]",
         "[[runtime.warm_cd_routes]] entry 0 LBA out of range: 2147483648"},
        {"[runtime]\nwarm_cd_routes = [{arm_lba = 1, lbas = [1], instant_max_per_frame = 4097}]",
         "[[runtime.warm_cd_routes]] entry 0 instant_max_per_frame out of range (1..4096): 4097"},
        {"[runtime]\nwarm_cd_routes = [{arm_lba = 1, lbas = [2, 3]}, {arm_lba = 1, lbas = [2, 4]}]",
         "[[runtime.warm_cd_routes]] entry 1 duplicates route arm 1 / first LBA 2"},
        {"[runtime]\nwarm_cd_route = {arm_lba = 1, lbas = [2]}\nwarm_cd_routes = [{arm_lba = 1, lbas = [2]}]",
         "[[runtime.warm_cd_routes]] entry 0 duplicates route arm 1 / first LBA 2"},
        {"[runtime]\noverlay_capture_persist_dir = \"C:x\"",
         "runtime.overlay_capture_persist_dir must be project-relative"},
        {"[runtime]\noverlay_capture_persist_dir = '\\abs'",
         "runtime.overlay_capture_persist_dir must be project-relative"},
        {"[runtime]\noverlay_capture_persist_dir = \"/abs\"",
         "runtime.overlay_capture_persist_dir must be project-relative"},
        {"[runtime]\noverlay_capture_persist_dir = \"a/../b\"",
         "runtime.overlay_capture_persist_dir must stay inside the project"},
        {"[runtime]\noverlay_capture_persist_dir = 'a\\..'",
         "runtime.overlay_capture_persist_dir must stay inside the project"},
        {"[runtime]\noverlay_capture_persist_dir = \"a\\u0000b\"",
         "runtime.overlay_capture_persist_dir must not contain a NUL byte"},
        {"[runtime]\noverlay_region_floor = 0xFFFF",
         "[runtime] overlay_region_floor out of range (0x10000..0x7FFFFF physical, KSEG0/KSEG1 prefix "
         "allowed): 0x0000FFFF"},
        {"[runtime]\noverlay_region_floor = \"800000\"",
         "[runtime] overlay_region_floor out of range (0x10000..0x7FFFFF physical, KSEG0/KSEG1 prefix "
         "allowed): 0x00800000"},
        {"[runtime]\noverlay_region_floor = -1",
         "[runtime] overlay_region_floor out of range (0x10000..0x7FFFFF physical, KSEG0/KSEG1 prefix "
         "allowed): -1"},
        {"[runtime]\noverlay_region_floor = 1.5", "toml::value::as_integer(): ", Match::Contains},
        {"[runtime]\noverlay_region_floor = \"zz\"",
         "config field 'runtime.overlay_region_floor': expected hex string, got 'zz' (no conversion)"},
        {"[runtime]\nidle_skip_store_counter_sites = [\"q\"]",
         "config field 'runtime.idle_skip_store_counter_sites': expected hex string, got 'q' (no "
         "conversion)"},
        {"[runtime]\noverlay_native_block = [\"q\"]",
         "config field 'runtime.overlay_native_block': expected hex string, got 'q' (no conversion)"},
        // [video]
        {"[video]\nsupersampling = 33", "[video] supersampling out of range (1..32): 33"},
        {"[video]\ndepth24_trailing_margin = -1", "[video] depth24_trailing_margin out of range (0..64): -1"},
        {"[video]\ninternal_resolution = 1", "[video] internal_resolution must be native, 720p, 1080p, "
                                             "1440p, 4k, 5k, 8k, display, auto, or a number of lines"},
        {"[video]\ninternal_resolution = \"1\"", "[video] internal_resolution must be native",
         Match::Contains},
        {"[video]\ninternal_resolution = \"8641\"", "[video] internal_resolution must be native",
         Match::Contains},
        {"[video]\ninternal_resolution = 720.0", "[video] internal_resolution must be native",
         Match::Contains},
        {"[video]\ndynamic_resolution_min = \"auto\"",
         "[video] dynamic_resolution_min must be native, 720p, 1080p, 1440p, 4k, 5k, 8k, display, or a "
         "number of lines"},
        {"[video]\nresolution_reference_lines = 119",
         "[video] resolution_reference_lines out of range (120..1024): 119"},
        {"[video]\nmatch_display_max_lines = 239",
         "[video] match_display_max_lines must be 0 (no cap) or 240..8640: 239"},
        {"[video]\nsupersample_disable_at_lines = 8641",
         "[video] supersample_disable_at_lines must be 0 or 240..8640: 8641"},
        {"[video]\nwindow_width = 639", "[video] window_width out of range (640..7680): 639"},
        {"[video]\nantialiasing_mode = \"FXAA\"",
         "[video] antialiasing_mode must be \"off\", \"fxaa\" or \"fxaa_hq\": FXAA"},
        {"[video]\nbloom = 2.5", "[video] bloom out of range (0.0..2.0): 2.5"},
        {"[video]\nbloom = nan", "[video] bloom out of range (0.0..2.0): nan"},
        {"[video]\nbloom = \"1\"", "toml::value::cast: ", Match::Contains},
        {"[video]\nsupersample = 4.01", "[video] supersample out of range (1.0..4.0): 4.01"},
        {"[video]\nsupersample = nan", "[video] supersample out of range (1.0..4.0): nan"},
        {"[video]\ntexture_filtering = \"trilinear\"",
         "[video] texture_filtering must be \"nearest\", \"bilinear\" or \"xbr\": trilinear"},
        {"[video]\nfmv_filter = \"x\"",
         "[video] fmv_filter must be \"nearest\", \"bilinear\", \"sharp\" or \"bicubic\": x"},
        {"[video]\nrenderer = \"OpenGL\"",
         "[video] renderer must be \"software\", \"opengl\" or \"vulkan\": OpenGL"},
        {"[video]\npgxp_tolerance = \"1\"", "toml::value::as_floating(): ", Match::Contains},
        {"[video]\npgxp_tolerance = nan", "[video] pgxp_tolerance must not be NaN"},
        {"[video]\npgxp_depth_threshold = -nan", "[video] pgxp_depth_threshold must not be NaN"},
        {"[video]\nscanline_strength = nan", "[video] scanline_strength must not be NaN"},
        {"[video]\ntexture_lod = \"on\"", "[video] texture_lod must be \"off\" or \"mipmap\": on"},
        {"[video]\nanisotropic_filtering = 17", "[video] anisotropic_filtering must be 1..16: 17"},
        {"[video]\nanisotropic_filtering = 4294967297",
         "[video] anisotropic_filtering must be 1..16: 4294967297"},
        {"[video]\ndithering = \"On\"", "[video] dithering must be \"on\", \"fine\" or \"off\": On"},
        {"[video]\npgxp_seam = \"x\"", "[video] pgxp_seam must be \"off\", \"fine\" or \"wide\""},
        {"[video]\ncrt_filter = \"pvm\"",
         "[video] crt_filter must be \"raw\"|\"crt\"|\"composite\"|\"trinitron\": pvm"},
        {"[video]\nfmv_skip_no_xa_hold = 3",
         "[video] fmv_skip_no_xa_hold must be between 4 and 3600 vblanks"},
        {"[video]\nfmv_skip_no_xa_hold = 4294967300",
         "[video] fmv_skip_no_xa_hold must be between 4 and 3600 vblanks"},
        {"[video]\nframe_generation_method = \"x\"",
         "[video] frame_generation_method must be \"redraw\"|\"reprojection\": x"},
        {"[video]\nvsync = \"On\"",
         "[video] vsync must be \"on\"|\"off\"|\"immediate\"|\"adaptive\"|\"vrr\": On"},
        {"[video]\nframe_interpolation_fps = 60",
         "[video] frame_interpolation_fps must be 0 (display) or >= 90"},
        {"[video]\nframe_interpolation_fps = 4294967386",
         "[video] frame_interpolation_fps must be 0 (display) or >= 90"},
        {"[video]\naspect_ratio = \"5:4\"", "[video] aspect_ratio must be \"W:H\", no narrower than 4:3 and "
                                            "no wider than 32:9 (e.g. \"4:3\", \"16:9\"): 5:4"},
        // [audio], [controller]
        {"[audio]\nbuffer_ms = 29", "[audio] buffer_ms out of range (30..500): 29"},
        {"[controller]\np2_mode = \"Hybrid\"", "[controller] pad mode \"hybrid\" is not selectable. Hybrid "
                                               "is a game-owned mod policy, not a game.toml "
                                               "value. Use \"analog\" or \"digital\" here."},
        {"[controller]\ndeadzone = 32768", "[controller] deadzone out of range (0..32767): 32768"},
        {"[controller]\nanti_deadzone = -1", "[controller] anti_deadzone out of range (0..32767): -1"},
        {"[controller]\nmultitap_port = 0", "[controller] multitap_port must be 1 or 2, got 0"},
        {"[controller]\ndirect_shortcut = \"Rewind\"",
         "[controller] direct_shortcut must be rewind, save_state_menu, fast_forward or fast_forward_toggle, "
         "got "
         "'Rewind'"},
        {"[controller]\ndirect_shortcut = \"rewind\"",
         "[controller] direct_shortcut needs direct_shortcut_button"},
        // [quenlo_timing], [timing], [localization]
        {"[quenlo_timing]\nextra_early = 61", "[quenlo_timing] extra_early out of range (0..60): 61"},
        {"[quenlo_timing]\nextra_late = -1", "[quenlo_timing] extra_late out of range (0..60): -1"},
        {"[timing]\nguest_cycle_scale = 65", "[timing] guest_cycle_scale must be 1..64"},
        {"[timing]\nguest_cycle_scale = 0", "[timing] guest_cycle_scale must be 1..64"},
        {preds9, "[timing] guest_cycle_scale_gate: at most 8 predicates"},
        {"[timing]\nguest_cycle_scale_gate = {addr = 0x800A0001, value = 0, size = 2}",
         "[timing] guest_cycle_scale_gate: addr must be an aligned main-RAM address and size 1, 2 or 4"},
        {"[timing]\nguest_cycle_scale_gate = {addr = 0x800A0000, value = 0, size = 3}",
         "[timing] guest_cycle_scale_gate: addr must be an aligned main-RAM address and size 1, 2 or 4"},
        {"[timing]\nguest_cycle_scale_gate = {addr = 0x1F800000, value = 0}",
         "[timing] guest_cycle_scale_gate: addr must be an aligned main-RAM address and size 1, 2 or 4"},
        {"[timing]\nguest_cycle_scale_gate = {addr = 0, value = 0, mask = -1}",
         "[timing] guest_cycle_scale_gate: mask must be 0..0xFFFFFFFF"},
        {"[timing]\nguest_cycle_scale_gate = {addr = 0}", "key \"value\" not found", Match::Contains},
        {"[localization]\nlanguages = [1]", "toml::value::contains(key): ", Match::Contains},
    };
    for (const auto &c : cases) {
        // The text is parsed inside the lambda, so a failure in reading the TOML is caught in the
        // same way as one raised by a value check.
        const std::string got = thrown([&] { runtime(c.text); });
        if (c.match == Match::Exact)
            EXPECT_EQ(got, c.message) << c.text;
        else
            EXPECT_NE(got.find(c.message), std::string::npos) << got << "\n--- for ---\n" << c.text;
    }
}

// These helpers are called directly, since going through game.toml would hide their return values,
// their fallbacks and what they do with their output arguments.
TEST(RuntimeConfig, SmallParsers) {
    const struct {
        const char *text;
        // A plain number must lie in 2..8640. "1" is refused even though "native" yields 1, so
        // that value can be reached by name alone. The whole text has to be digits: a leading
        // space or a letter O in place of a zero fails, and a number of twenty digits is refused
        // instead of wrapping.
        int result, lines;
    } ir[] = {{"4K", 1, 2160},  {"4k", 1, 2160},   {"2160", 1, 2160},
              {"Native", 1, 1}, {"AUTO", 1, -2},   {"display", 1, -1},
              {"0720", 1, 720}, {"8640", 1, 8640}, {"2", 1, 2},
              {"1", 0, 0},      {"8641", 0, 0},    {"", 0, 0},
              {"72O", 0, 0},    {" 720", 0, 0},    {"99999999999999999999", 0, 0}};
    for (const auto &c : ir) {
        // Reset for each row, so a refused text is expected to leave 0 here and not the result of
        // the row before.
        int out = 0;
        EXPECT_EQ(psx_ir_parse(c.text, &out), c.result) << c.text;
        EXPECT_EQ(out, c.lines) << c.text;
    }
    // A start value other than 0 tells an untouched output from one that was set to 0: a null text
    // must return 0 and write nothing.
    int untouched = 7;
    EXPECT_EQ(psx_ir_parse(nullptr, &untouched), 0);
    EXPECT_EQ(untouched, 7);

    const struct {
        const char *text;
        bool ok;
        // Whitespace and a plus sign are allowed before either number but nothing may follow one,
        // so " 16:+9" passes while "16 :9" and "16:9 " fail. The limits are inclusive and concern
        // the ratio: 33:9 is about 3.67 and 100:27 about 3.70, both above the 3.56 of 32:9, and
        // 5:4 is 1.25, below the 1.33 of 4:3. A height of 0 is refused.
        int w, h;
    } ar[] = {{"4:3", true, 4, 3},
              {"16:9", true, 16, 9},
              {"21:9", true, 21, 9},
              {"32:9", true, 32, 9},
              {" 16:+9", true, 16, 9},
              {"+4: 3", true, 4, 3},
              {"33:9", false, 0, 0},
              {"5:4", false, 0, 0},
              {"100:27", false, 0, 0},
              {"16:0", false, 0, 0},
              {"16 :9", false, 0, 0},
              {"16:9 ", false, 0, 0},
              {":9", false, 0, 0},
              {"16:", false, 0, 0},
              {"169", false, 0, 0},
              {"16:9:1", false, 0, 0},
              {"99999999999999999999:9", false, 0, 0}};
    for (const auto &c : ar) {
        // A refused text must leave both outputs at 0; a parser that stored the width before it
        // rejected the height would fail here.
        int w = 0, h = 0;
        EXPECT_EQ(parse_aspect_ratio(c.text, w, h), c.ok) << c.text;
        EXPECT_EQ(w, c.w) << c.text;
        EXPECT_EQ(h, c.h) << c.text;
    }

    const struct {
        const char *word;
        // The two parsers differ on one word: hybrid throws when it comes from game.toml, but
        // reads as analog, 1, when it comes from the settings.
        int game, settings; // -1: throws
    } modes[] = {{"digital", 2, 2}, {"DIGITAL", 2, 2}, {"Analog", 1, 1}, {"hybrid", -1, 1},
                 {"HYBRID", -1, 1}, {"neutral", 9, 9}, {"", 9, 9}};
    // The fallback 9 is no real mode, so a result of 9 proves that the argument was handed back.
    // That is what an unknown or an empty word must give.
    for (const auto &m : modes) {
        if (m.game < 0)
            EXPECT_THROW(pad_mode_from_string(m.word, 9), std::runtime_error) << m.word;
        else
            EXPECT_EQ(pad_mode_from_string(m.word, 9), m.game) << m.word;
        // This runs for the throwing rows as well, because the settings parser must accept what
        // the other one refuses.
        EXPECT_EQ(pad_mode_from_settings_string(m.word, 9), m.settings) << m.word;
    }
    EXPECT_EQ(pad_mode_to_string(2), "digital");
    EXPECT_EQ(pad_mode_to_string(1), "analog");
    // 0 is not a mode that the parsers yield for a known word, yet it still has to give a valid
    // name.
    EXPECT_EQ(pad_mode_to_string(0), "analog");

    const struct {
        const char *text, *normal;
        // The source is 0 for no device, 1 for the keyboard and 2 for other names, which are taken
        // as controllers. Empty text and text made up of whitespace count as no device, like
        // "none", but their normal form stays empty.
        int source;
    } devices[] = {{"\t Keyboard \r\n", "keyboard", 1},
                   {"NONE", "none", 0},
                   {" \t\v\f", "", 0},
                   {"", "", 0},
                   {"Xbox Controller", "xbox controller", 2},
                   {"  KEYBOARD", "keyboard", 1}};
    for (const auto &d : devices) {
        // Normalizing trims whitespace at both ends, including \v and \f, and lowers the case.
        // Spaces inside a name are kept, so "Xbox Controller" becomes "xbox controller".
        EXPECT_EQ(normalize_launcher_device(d.text), d.normal) << d.text;
        // The raw text is passed, not the normalized one, so this function must cope with case and
        // padding itself: "  KEYBOARD" has to give 1 and not 2.
        EXPECT_EQ(launcher_source_from_device(d.text), d.source) << d.text;
    }
}
