// The video, display and pacing commands and the renderer option, presentation-ring and GL
// diagnostic commands over the server, headless: without a window or GL context, so that the
// renderer's answers are those of no pipeline. Values put in place here (counters, timeline
// events, a presented image) are the oracle, never the getters the commands read.
#include <cerrno>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>

#include "core/interrupts.h"
#include "core/irq_diag.h"
#include "debug_harness.h"
#include "frame_window.h"
#include "debug_recorders.h"
#include "host.h"
#include "host_diag.h"
#include "platform.h"

namespace {

using debug_test::Json;
using debug_test::ServerTest;
using debug_test::keys_of;
using Ordered = nlohmann::ordered_json;
namespace fs = std::filesystem;

using DispTest = debug_test::DisplayServerTest;

// [SECTION] Video settings ------------------------------------------------------------------

TEST_F(DispTest, VideoSetRefusesBadMembersBeforeAnyChange) {
    // The full message is compared, so its text and the limits in it are part of what the command
    // promises. The rows below sit just outside those limits: 0 lies between the two groups of
    // values, 8641 is one past the top and -3 one past the lowest special value.
    const std::string kIr =
        "invalid internal_resolution (1 native, -1 match display, -2 auto, 2..8640 lines)";
    const std::string kSs = "invalid supersample (1000..4000 thousandths)";
    // A member of the wrong type counts as not given, so "auto" as a string gets the same answer
    // as an empty request. The last row pairs a good resolution with a bad supersample: both have
    // to be checked before either is stored, or the comparison after the loop would find the
    // resolution changed.
    const struct {
        const char *members;
        std::string error;
    } cases[] = {
        {"", "video_set needs internal_resolution and/or supersample"},
        {",\"internal_resolution\":\"auto\"", "video_set needs internal_resolution and/or supersample"},
        {",\"internal_resolution\":0", kIr},
        {",\"internal_resolution\":8641", kIr},
        {",\"internal_resolution\":-3", kIr},
        {",\"supersample\":999", kSs},
        {",\"supersample\":4001", kSs},
        {",\"internal_resolution\":2,\"supersample\":999", kSs},
    };
    // Both copies start zeroed, so a field that psx_video_current left alone would still compare
    // equal in the memcmp below. The first copy must be taken before the loop, as it is the
    // reference for all eight refusals together.
    PsxHostVideoSettings before{}, after{};
    emu_->run_on([&] { psx_video_current(&before); });
    for (const auto &c : cases)
        expect_error(std::string("{\"cmd\":\"video_set\",\"id\":3") + c.members + "}", c.error);
    emu_->run_on([&] { psx_video_current(&after); });
    EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0);
}

// The settings writer refused at every step stands for a read-only settings folder (the tests
// run as a user whom folder permissions may not stop).
int refuse_every_step(Velkaroth::platform::FileStep, const fs::path &) { return EROFS; }

// The save fails at its first step with EROFS, yet the command has to answer in full. The test
// then checks three things: the line ending of the reply, the members in order, and that the
// settings file still holds its old bytes.
TEST_F(DispTest, VideoSetAnswersWithItsOwnLineBreakAndLeavesAnUnwritableSettingsFile) {
    // The process id in the folder name keeps test processes running at the same time out of each
    // other's files.
    const fs::path dir = fs::temp_directory_path() / ("dbg_video_set_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path file = dir / "settings.toml";
    const std::string original = "# kept as it is\nfullscreen = 0\n";
    // The stream is a temporary, so it is flushed and closed at the end of this statement and the
    // file is complete on disk before the command runs.
    std::ofstream(file, std::ios::binary) << original;
    psx_video_set_settings_path(file);
    Velkaroth::platform::set_file_fault_hook(refuse_every_step);
    // Taken before the command, because it serves twice: as the expected value of the supersample
    // that the request leaves out, and as the resolution to go back to at the end.
    PsxHostVideoSettings now{};
    emu_->run_on([&] { psx_video_current(&now); });
    const std::string reply = ask("{\"cmd\":\"video_set\",\"id\":4,\"internal_resolution\":2}");
    // The hook and the settings path outlive this test, so they are put back before the first
    // ASSERT. A failed ASSERT returns from the function at once and would leave later tests with a
    // refusing file layer.
    Velkaroth::platform::set_file_fault_hook(nullptr);
    psx_video_set_settings_path({});
    ASSERT_GE(reply.size(), 2u);
    EXPECT_EQ(reply.substr(reply.size() - 2), "\n\n") << "an empty line after the reply";
    // The reply holds two line breaks, so the text is cut at the first before parsing. The ordered
    // JSON type keeps members as they were written; the plain type sorts them by name and could
    // not serve the order check that follows.
    const Ordered j = Ordered::parse(reply.substr(0, reply.find('\n')));
    EXPECT_EQ(keys_of(j),
              (std::vector<std::string>{"id", "ok", "restart", "internal_resolution", "supersample",
                                        "applied_internal_resolution", "applied_supersample", "live_capable",
                                        "restart_pending"}));
    EXPECT_EQ(j["internal_resolution"], 2);
    EXPECT_EQ(j["supersample"], now.supersample) << "a member not given keeps its value";
    // The buffer is far larger than the 31 bytes written, so text appended to the file would show
    // up too. Reading past the end sets the stream's fail state, but gcount still gives the bytes
    // that arrived, and the string is cut to that length before it is compared.
    std::string after(4096, '\0');
    std::ifstream in(file, std::ios::binary);
    in.read(after.data(), static_cast<std::streamsize>(after.size()));
    after.resize(static_cast<size_t>(in.gcount()));
    EXPECT_EQ(after, original);
    // Back to the start's resolution, the file no longer named.
    ask("{\"cmd\":\"video_set\",\"id\":5,\"internal_resolution\":" + std::to_string(now.internal_resolution) +
        "}");
    fs::remove_all(dir);
}

// An aspect passes when it is at least 4:3 and both terms are in 1..99. The closest accepted row
// is 99:74, since 99 * 3 = 297 is just above 74 * 4 = 296, while 5:4 falls short with 15 against
// 16. 100:9 is wide enough but its first term is too large, and 0:0 passes when adaptive is given
// with it.
TEST_F(DispTest, DisplayAspectAcceptsFourByThreeOrWiderAndTheAdaptiveFit) {
    const struct {
        const char *members;
        bool ok;
    } cases[] = {
        {"\"num\":4,\"den\":3", true},
        {"\"num\":16,\"den\":9", true},
        {"\"num\":5,\"den\":4", false},
        {"\"num\":0,\"den\":0", false},
        {"\"num\":100,\"den\":9", false},
        {"\"num\":16", false},
        {"\"num\":0,\"den\":0,\"adaptive\":1", true},
        {"\"num\":99,\"den\":74", true},
    };
    for (const auto &c : cases) {
        const Json j = ask_json(std::string("{\"cmd\":\"display_aspect\",\"id\":6,") + c.members + "}");
        EXPECT_EQ(j["ok"], c.ok) << c.members;
        if (!c.ok) {
            EXPECT_EQ(j["error"], "invalid display aspect (4:3 or wider, terms 1..99)") << c.members;
        }
    }
    // A nonzero adaptive value is stored as 1, so 7 reads back as 1, and the zero terms are kept
    // as sent.
    const Json j = ask_json("{\"cmd\":\"display_aspect\",\"id\":6,\"num\":0,\"den\":0,\"adaptive\":7}");
    EXPECT_EQ(j["adaptive"], 1);
    EXPECT_EQ(j["num"], 0);
    // The aspect outlives the request, so the test leaves 4:3 behind and not the adaptive fit.
    ask("{\"cmd\":\"display_aspect\",\"id\":6,\"num\":4,\"den\":3}");
}

// The first request has a size within the limits, so the missing window alone explains its
// refusal. The others add a width one below the minimum, a missing height and no size at all, and
// get the same message.
TEST_F(DispTest, WindowSizeWithoutAWindowIsAlwaysRefused) {
    for (const char *members : {",\"w\":640,\"h\":480", ",\"w\":63,\"h\":480", ",\"w\":640", ""})
        expect_error(std::string("{\"cmd\":\"window_size\",\"id\":7") + members + "}",
                     "need a window and 64<=w,h<=16384");
}

// The rows form one sequence in which each starts from the state the row before it left, so their
// order matters. The strength of 50 survives a request without pct, the out-of-range 101 and -4,
// and switching off. A pct of 0 is in range and is stored, and an on of 9 is stored as 1.
TEST_F(DispTest, ScanlineKeepsWhatIsNotGivenAndRoundsTheStrengthHalfUp) {
    const struct {
        const char *members;
        int on, pct;
    } steps[] = {
        {"\"on\":1,\"pct\":50", 1, 50},
        {"\"on\":1", 1, 50},
        {"\"pct\":101", 1, 50},
        {"\"pct\":-4", 1, 50},
        {"\"on\":0", 0, 50},
        {"\"pct\":0", 0, 0},
        {"\"on\":9,\"pct\":100", 1, 100},
    };
    for (const auto &s : steps) {
        const Json j = ask_json(std::string("{\"cmd\":\"scanline\",\"id\":8,") + s.members + "}");
        EXPECT_EQ(j["scanlines"], s.on) << s.members;
        EXPECT_EQ(j["strength_pct"], s.pct) << s.members;
    }
    // Strengths exact in binary: 12.5 and 37.5 per cent round up.
    for (const auto &[strength, pct] : {std::pair{0.125f, 13}, std::pair{0.375f, 38}, std::pair{0.5f, 50}}) {
        // The new name in the capture copies the value, since a structured binding could not be
        // captured directly before C++20. The 12.5 case is the one that tells the rounding rules
        // apart: half up gives 13, half to even would give 12, whereas 37.5 becomes 38 under both.
        emu_->run_on([strength = strength] { psx_video_set_scanlines(1, strength); });
        EXPECT_EQ(ask_json("{\"cmd\":\"scanline\",\"id\":8}")["strength_pct"], pct);
    }
    // Scanlines go back to off with zero strength, because the setting is shared with the tests
    // that run later.
    emu_->run_on([] { psx_video_set_scanlines(0, 0.0f); });
}

// [SECTION] Member lists --------------------------------------------------------------------

TEST_F(DispTest, RepliesHoldTheirMembersInOrder) {
    // The two members that open these replies are kept in one place, and with_head puts them in
    // front of the members that belong to a command.
    const std::vector<std::string> head = {"id", "ok"};
    auto with_head = [&](std::vector<std::string> tail) {
        std::vector<std::string> all = head;
        all.insert(all.end(), tail.begin(), tail.end());
        return all;
    };
    // A member that is added, removed or moved in a reply has to be changed here as well, because
    // the lists are compared as whole vectors and not searched for single names.
    const struct {
        const char *cmd;
        std::vector<std::string> keys;
    } cases[] = {
        {"video_info", with_head({"dynamic",
                                  "level",
                                  "floor",
                                  "alloc_scale",
                                  "backend",
                                  "preset",
                                  "reference_lines",
                                  "requested_scale",
                                  "effective_scale",
                                  "texture_filter",
                                  "internal_lines",
                                  "gl",
                                  "gl_max_dim",
                                  "gl_max_scale",
                                  "gl_swap_interval",
                                  "gl_clamp_reason",
                                  "gl_alloc_retries",
                                  "gl_budget_mib",
                                  "fbo_w",
                                  "fbo_h",
                                  "hidpi_window",
                                  "window_w",
                                  "window_h",
                                  "drawable_w",
                                  "drawable_h",
                                  "display_x",
                                  "display_y",
                                  "display_w",
                                  "display_h",
                                  "hr_scale",
                                  "windowed",
                                  "hires_window_x",
                                  "hires_window_w",
                                  "hires_fbo_w",
                                  "hires_fbo_h",
                                  "hires_window_grows",
                                  "hires_window_tiles",
                                  "hires_window_mib"})},
        {"display_timing",
         with_head({"pal", "guest_hz", "pacer_hz", "host_hz", "vsync_requested", "swap_requested",
                    "vsync_owns_clock", "fast_forward", "spu_hq_enabled", "spu_hq_proven", "spu_hq_reverts",
                    "spu_hq_correlation", "spu_hq_level_ratio", "spu_hq_gain", "fast_forward_target",
                    "fast_forward_toggle_mode", "swaps"})},
        {"vblank_rate", with_head({"cycle_paced_raise", "delivered", "pollhack_raise", "doff_min", "doff_max",
                                   "doff_cnt", "video_standard", "vblank_cycles", "hblank_cycles",
                                   "lines_per_frame", "video_standard_changes"})},
        {"pace_state",
         with_head({"sio_model", "sio_quantum_cycles", "timing_active", "shift_active", "shift_remaining",
                    "tx_buffered", "ack_active", "ack_remaining", "bus_owner", "bus_byte_index",
                    "tx_writes_buffered", "tx_writes_dropped_busy", "tx_writes_dropped_cross_device",
                    "tx_buffer_promoted", "tx_buffer_promoted_during_card", "pad_byte_processed_in_card_data",
                    "cross_device_pad_during_card"})},
        {"perf", with_head({"valid", "measurement", "swaps", "span_ms", "fps", "mean_us", "p50_us", "p95_us",
                            "p99_us", "max_us", "hitches"})},
        {"hd_textures", with_head({"root",
                                   "active",
                                   "replacements",
                                   "dump",
                                   "format",
                                   "backend",
                                   "replacement_backend_supported",
                                   "replacement_count",
                                   "draw_queries",
                                   "matched_draws",
                                   "ready_draws",
                                   "applied_draws",
                                   "dumped_textures",
                                   "pending_dump_sources",
                                   "composition_hits",
                                   "composition_builds",
                                   "composition_pixels",
                                   "gl_uploads",
                                   "gl_evictions",
                                   "decoded_images",
                                   "decode_evictions",
                                   "decoded_bytes",
                                   "diagnostic"})},
        {"present_image_ring_stats", with_head({"oldest", "newest", "count", "oldest_sequence",
                                                "newest_sequence", "frozen", "capacity", "height"})},
        {"bloom", with_head({"strength", "threshold", "passes", "timed", "us_mean", "gen_timed",
                             "gen_us_mean", "reused"})},
        {"hd_uploads", with_head({"count", "uploads"})},
        {"batch_sites", with_head({"tex", "flat"})},
        {"vk_perf", with_head({"vk_perf"})},
    };
    // The requests carry nothing but the id, so commands that can also change a setting, such as
    // bloom and hd_textures, are asked here to report their state.
    for (const auto &c : cases) {
        const Ordered j = ask_ordered(std::string("{\"cmd\":\"") + c.cmd + "\",\"id\":9}");
        EXPECT_EQ(keys_of(j), c.keys) << c.cmd;
    }
    // The table checks the outer members alone, so the nested object is checked here. Its gap list
    // has a fixed length of 64, whether or not swaps have been measured.
    const Ordered timing = ask_ordered("{\"cmd\":\"display_timing\",\"id\":9}");
    EXPECT_EQ(keys_of(timing["swaps"]), (std::vector<std::string>{"measured", "gap_ms"}));
    EXPECT_EQ(timing["swaps"]["gap_ms"].size(), 64u);
    // The raw member adds the frames list after the summary; the same request without it has to
    // end at the summary.
    const Ordered latency = ask_ordered("{\"cmd\":\"latency\",\"id\":9,\"raw\":1}");
    EXPECT_EQ(keys_of(latency), with_head({"summary", "frames"}));
    EXPECT_EQ(keys_of(latency["summary"]),
              (std::vector<std::string>{"backend", "present_mode", "frames", "frame_period", "input_to_swap",
                                        "swap_block", "input_to_paced"}));
    EXPECT_TRUE(latency["frames"].is_array());
    EXPECT_EQ(keys_of(ask_ordered("{\"cmd\":\"latency\",\"id\":9}")), with_head({"summary"}));
    // Without the render thread the on-thread controller's form.
    const Ordered dynres = ask_ordered("{\"cmd\":\"dynres\",\"id\":9}");
    // Here the first and last members after the head and the total are pinned, not each name: 2
    // for the head and 35 of the command's own. The size assertion comes first because index 2
    // would be out of bounds in a shorter list.
    const std::vector<std::string> dynres_keys = keys_of(dynres);
    ASSERT_GE(dynres_keys.size(), 3u);
    EXPECT_EQ(dynres_keys[2], "enabled");
    EXPECT_EQ(dynres_keys.back(), "up_blocked");
    EXPECT_EQ(dynres_keys.size(), 2u + 35u);
}

TEST_F(DispTest, HeadlessValuesFollowFromTheSoftwareBackEnd) {
    const Json info = ask_json("{\"cmd\":\"video_info\",\"id\":10}");
    EXPECT_EQ(info["backend"], "software");
    EXPECT_EQ(info["gl"], 0);
    EXPECT_EQ(info["fbo_w"], 0);
    EXPECT_EQ(info["alloc_scale"], 0);
    EXPECT_EQ(info["window_w"], 0) << "no window";
    // A scale of 0 or 1 means that lines are not multiplied, so a display height of 240 stays 240,
    // and a scale of 2 would make it 480. The height is taken from the same reply, so the check
    // holds whatever display mode is set.
    const int scale = info["effective_scale"].get<int>();
    EXPECT_EQ(info["internal_lines"], info["display_h"].get<int>() * (scale > 1 ? scale : 1));
    EXPECT_EQ(ask_json("{\"cmd\":\"vk_perf\",\"id\":10}")["vk_perf"], Json::array());
    const Json hd = ask_json("{\"cmd\":\"hd_textures\",\"id\":10}");
    EXPECT_EQ(hd["root"], "");
    EXPECT_EQ(hd["format"], 0);
    EXPECT_EQ(hd["dump"], false);
    EXPECT_EQ(hd["replacement_backend_supported"], false);
    // A position is given, but with nothing uploaded the answer is still a success with an empty
    // array, not an error or a null.
    const Json up = ask_json("{\"cmd\":\"hd_uploads\",\"id\":10,\"x\":5,\"y\":5}");
    EXPECT_EQ(up["count"], 0);
    EXPECT_EQ(up["uploads"], Json::array());
}

// [SECTION] Timing and pacing ---------------------------------------------------------------

TEST_F(DispTest, VblankRateReportsTheCountersAndTheStandardsTiming) {
    // These hold the real counters and video standard while the test puts its own in their place.
    u64 raise = 0, deliver = 0;
    u32 pal = 0;
    // The old values are saved and the new ones stored in one block, so nothing is lost between
    // the two steps. The raise count is above 4294967295, so a reply that cut it to 32 bits would
    // show a different number. The exact comparisons below need both counters to stand still
    // between the requests.
    emu_->run_on([&] {
        raise = g_vblank_raise_count;
        deliver = g_vblank_deliver_count;
        pal = psx_video_timing_is_pal();
        g_vblank_raise_count = 123456789012ull;
        g_vblank_deliver_count = 42;
    });
    // The standards' figures from the hardware: cycles per field and lines per frame.
    const struct {
        int pal;
        const char *name;
        // The three figures are tied together: cycles per line are cycles per field divided by
        // lines, rounded down. PAL gives 677376 / 314 = 2157.2, so 2157, and NTSC gives 564480 /
        // 263 = 2146.3, so 2146.
        unsigned vblank, hblank, lines;
    } standards[] = {{1, "PAL", 677376, 2157, 314}, {0, "NTSC", 564480, 2146, 263}};
    for (const auto &s : standards) {
        // The change count depends on which standard was set before and on earlier tests, so no
        // fixed number can be expected. It is read in the same block, right after the switch, so
        // that it includes this switch if it was counted.
        int generation = 0;
        emu_->run_on([&] {
            psx_video_timing_set_pal(s.pal);
            generation = psx_video_timing_generation();
        });
        const Json j = ask_json("{\"cmd\":\"vblank_rate\",\"id\":11}");
        EXPECT_EQ(j["cycle_paced_raise"], 123456789012ull);
        EXPECT_EQ(j["delivered"], 42);
        EXPECT_EQ(j["pollhack_raise"], 0);
        EXPECT_EQ(j["video_standard"], s.name);
        EXPECT_EQ(j["vblank_cycles"], s.vblank);
        EXPECT_EQ(j["hblank_cycles"], s.hblank);
        EXPECT_EQ(j["lines_per_frame"], s.lines);
        EXPECT_EQ(j["video_standard_changes"], generation);
    }
    // The loop uses EXPECT and not ASSERT, so this restore is reached even when a figure was
    // wrong.
    emu_->run_on([&] {
        g_vblank_raise_count = raise;
        g_vblank_deliver_count = deliver;
        psx_video_timing_set_pal(static_cast<int>(pal));
    });
}

TEST_F(DispTest, PaceStateEndsWithAnEmptyLineAndNamesTheIdleBus) {
    // The raw text is kept because the line ending is part of the check and is gone once the reply
    // is parsed.
    const std::string reply = ask("{\"cmd\":\"pace_state\",\"id\":12}");
    ASSERT_GE(reply.size(), 2u);
    EXPECT_EQ(reply.substr(reply.size() - 2), "\n\n");
    const Json j = debug_test::parse_line(reply);
    EXPECT_EQ(j["sio_model"], "cycle_paced");
    EXPECT_EQ(j["sio_quantum_cycles"], 64);
    EXPECT_EQ(j["bus_owner"], "none");
    EXPECT_EQ(j["tx_writes_dropped_cross_device"], 0);
    EXPECT_EQ(j["cross_device_pad_during_card"], 0);
}

// Without max the command uses 240, and a negative max is raised to 0. An unknown format is not
// refused: "csv" is repeated in the reply, but the trace comes in the same form as for "json".
TEST_F(DispTest, FrameTraceExportsInEitherFormAndHoldsMaxAtZeroOrMore) {
    const struct {
        const char *members;
        int max;
        const char *format;
        bool chrome;
    } cases[] = {
        {"", 240, "json", false},
        {",\"max\":-5", 0, "json", false},
        {",\"max\":7,\"format\":\"chrome\"", 7, "chrome", true},
        {",\"format\":\"csv\"", 240, "csv", false},
    };
    for (const auto &c : cases) {
        const Json j = ask_json(std::string("{\"cmd\":\"frame_trace\",\"id\":13") + c.members + "}");
        // A refused request has none of the members read below, and looking up a missing key in a
        // const JSON object is undefined, so the test stops here first.
        ASSERT_EQ(j.value("ok", false), true) << c.members << j.dump();
        EXPECT_EQ(j["max"], c.max) << c.members;
        EXPECT_EQ(j["format"], c.format) << c.members;
        // The two forms name their array differently: traceEvents for chrome, records otherwise.
        // The "csv" row takes the second branch.
        if (c.chrome)
            EXPECT_TRUE(j["trace"]["traceEvents"].is_array()) << c.members;
        else
            EXPECT_TRUE(j["trace"]["records"].is_array()) << c.members;
    }
}

// [SECTION] Dynamic resolution and texture replacement --------------------------------------

TEST_F(DispTest, DynresAndTextureCommandsRefuseAsTheirRulesSay) {
    // The rows fix the order of the checks: a bad argument is reported before a missing feature. A
    // scale of -1 is called a missing scale although dynamic resolution is off as well, and a dump
    // of 2 is named before the missing texture pack. Even a scale of 0, which would release a
    // forced scale, is refused while dynamic resolution is off.
    const struct {
        const char *request;
        const char *error;
    } cases[] = {
        {"{\"cmd\":\"dynres_force\",\"id\":14}", "need scale (0 releases)"},
        {"{\"cmd\":\"dynres_force\",\"id\":14,\"scale\":-1}", "need scale (0 releases)"},
        {"{\"cmd\":\"dynres_force\",\"id\":14,\"scale\":2}", "dynamic resolution is not on"},
        {"{\"cmd\":\"dynres_force\",\"id\":14,\"scale\":0}", "dynamic resolution is not on"},
        {"{\"cmd\":\"dynres_check\",\"id\":14}", "need seq"},
        {"{\"cmd\":\"dynres_check\",\"id\":14,\"seq\":\"2,1\"}", "runtime scale steps are not available"},
        {"{\"cmd\":\"hd_textures\",\"id\":14,\"dump\":2}", "replacements and dump must be 0 or 1"},
        {"{\"cmd\":\"hd_textures\",\"id\":14,\"replacements\":3,\"dump\":0}",
         "replacements and dump must be 0 or 1"},
        {"{\"cmd\":\"hd_textures\",\"id\":14,\"reload\":1}",
         "no texture pack is configured; enable the mod and click Play"},
        {"{\"cmd\":\"hd_textures\",\"id\":14,\"dump\":0}",
         "no texture pack is configured; enable the mod and click Play"},
    };
    for (const auto &c : cases)
        expect_error(c.request, c.error);
}

// [SECTION] Renderer options -----------------------------------------------------------------

TEST_F(DispTest, OptionCommandsStoreByTheirRulesAndReadBack) {
    // The rows build on one another, so inserting or moving one changes what later rows should
    // read. Out-of-range values are handled in three ways: a negative post_aa mode keeps the
    // stored 2, a mode that is too high falls back to 0, and aniso is held to 1..16, so 32 gives
    // 16 and 0 gives 1. The switches turn nonzero values, -2 among them, into 1.
    const struct {
        const char *request;
        const char *member;
        int value;
    } steps[] = {
        {"{\"cmd\":\"post_aa\",\"id\":15,\"mode\":2}", "mode", 2},
        {"{\"cmd\":\"post_aa\",\"id\":15,\"mode\":-1}", "mode", 2},
        {"{\"cmd\":\"post_aa\",\"id\":15}", "mode", 2},
        {"{\"cmd\":\"post_aa\",\"id\":15,\"mode\":7}", "mode", 0},
        {"{\"cmd\":\"dithering\",\"id\":15,\"mode\":2}", "mode", 2},
        {"{\"cmd\":\"dithering\",\"id\":15,\"mode\":3}", "mode", 0},
        {"{\"cmd\":\"dithering\",\"id\":15,\"mode\":1}", "mode", 1},
        {"{\"cmd\":\"dithering\",\"id\":15,\"mode\":\"x\"}", "mode", 1},
        {"{\"cmd\":\"texture_lod\",\"id\":15,\"mode\":1,\"aniso\":4}", "aniso", 4},
        {"{\"cmd\":\"texture_lod\",\"id\":15,\"aniso\":32}", "aniso", 16},
        {"{\"cmd\":\"texture_lod\",\"id\":15,\"aniso\":32}", "mode", 1},
        {"{\"cmd\":\"texture_lod\",\"id\":15,\"mode\":0}", "aniso", 16},
        {"{\"cmd\":\"texture_lod\",\"id\":15,\"aniso\":0}", "aniso", 1},
        {"{\"cmd\":\"texture_lod\",\"id\":15,\"aniso\":0}", "mode", 0},
        {"{\"cmd\":\"gl_ws_ablate\",\"id\":15,\"mode\":3}", "mode", 3},
        {"{\"cmd\":\"gl_ws_ablate\",\"id\":15,\"mode\":4}", "mode", 0},
        {"{\"cmd\":\"fmv_chroma\",\"id\":15,\"on\":5}", "on", 1},
        {"{\"cmd\":\"fmv_chroma\",\"id\":15,\"on\":0}", "on", 0},
        {"{\"cmd\":\"accurate_blending\",\"id\":15,\"on\":1}", "on", 1},
        {"{\"cmd\":\"accurate_blending\",\"id\":15,\"on\":-2}", "on", 1},
        {"{\"cmd\":\"accurate_blending\",\"id\":15,\"on\":0}", "on", 0},
        {"{\"cmd\":\"gl_wide_fast\",\"id\":15,\"on\":3}", "on", 1},
        {"{\"cmd\":\"gl_wide_fast\",\"id\":15,\"on\":0}", "on", 0},
        {"{\"cmd\":\"gl_texwin_batch\",\"id\":15,\"on\":1}", "on", 1},
        {"{\"cmd\":\"gl_texwin_batch\",\"id\":15,\"on\":0}", "on", 0},
        {"{\"cmd\":\"texture_filter\",\"id\":15,\"mode\":1}", "mode", 1},
        {"{\"cmd\":\"texture_filter\",\"id\":15,\"mode\":0}", "mode", 0},
        {"{\"cmd\":\"post_aa\",\"id\":15,\"mode\":0}", "mode", 0},
        {"{\"cmd\":\"dithering\",\"id\":15,\"mode\":0}", "mode", 0},
    };
    for (const auto &s : steps) {
        const Json j = ask_json(s.request);
        // A member missing from the reply reads as -100, which no row expects, so it fails as a
        // mismatch with the request printed instead of throwing.
        EXPECT_EQ(j.value(s.member, -100), s.value) << s.request << " -> " << j.dump();
    }
    // The whole line is compared, which also pins the member order, the single decimal of gpu_us
    // and the single line break. It relies on the table having left the mode at 0.
    EXPECT_EQ(ask("{\"cmd\":\"post_aa\",\"id\":15}"),
              "{\"id\":15,\"ok\":true,\"mode\":0,\"passes\":0,\"gpu_us\":0.0}\n");
}

TEST_F(DispTest, BloomTakesFractionsAfterTheColonAndKeepsValuesOutOfRange) {
    // Strength and threshold are kept apart, so a row that names one has to leave the other as it
    // was. 2.5 and -1 are out of range for strength and 0 is for threshold. The quoted "0.75"
    // after a space and the bare .5, which is not a valid JSON number, are both read as numbers.
    const struct {
        const char *members;
        const char *strength, *threshold;
    } steps[] = {
        {",\"strength\":1.5,\"threshold\":0.25", "1.500", "0.250"},
        {",\"strength\":2.5", "1.500", "0.250"},
        {",\"threshold\":0", "1.500", "0.250"},
        {",\"strength\": \"0.75\"", "0.750", "0.250"},
        {",\"threshold\":.5", "0.750", "0.500"},
        {",\"strength\":-1", "0.750", "0.500"},
    };
    for (const auto &s : steps) {
        // The reply is searched as text because the three decimals are part of the format; after
        // parsing, 1.500 and 1.5 would be the same number.
        const std::string reply = ask(std::string("{\"cmd\":\"bloom\",\"id\":16") + s.members + "}");
        EXPECT_NE(
            reply.find(std::string("\"strength\":") + s.strength + ",\"threshold\":" + s.threshold + ","),
            std::string::npos)
            << s.members << " -> " << reply;
    }
    ask("{\"cmd\":\"bloom\",\"id\":16,\"strength\":0}");
}

// [SECTION] Rings and GL diagnostics --------------------------------------------------------

TEST_F(DispTest, GpuTimelineFiltersFramesAndRefusesAnInvertedSpan) {
    // The timeline is shared by the whole process, so it is emptied first; the totals and sequence
    // numbers below count from zero.
    emu_->run_on([] { gpu_timeline_clear_for_test(); });
    Json empty = ask_json("{\"cmd\":\"gpu_timeline\",\"id\":17}");
    EXPECT_EQ(empty["total"], 0);
    EXPECT_EQ(empty["frames"], Json::parse("[0,0]"));
    EXPECT_EQ(empty["events"], Json::array());
    EXPECT_EQ(empty["truncated"], false);
    // An inverted span is an error even on an empty timeline, not an empty list.
    expect_error("{\"cmd\":\"gpu_timeline\",\"id\":17,\"from\":10,\"to\":5}", "to < from");
    // Three events in each of frames 100..119: kind 1 with a = frame, b = index.
    u64 saved = 0;
    // gpu_timeline_note takes no frame number, so the test moves the frame counter itself to stamp
    // the events and then puts the old value back. Doing it in one block keeps other frame work
    // from falling between the notes. The kinds are 1, 2 and 42, and the last has no name, so it
    // is reported as "?".
    emu_->run_on([&] {
        saved = s_frame_count;
        for (u32 f = 100; f < 120; ++f) {
            s_frame_count = f;
            for (u32 k = 0; k < 3; ++k)
                gpu_timeline_note(static_cast<u8>(k == 2 ? 42 : k + 1), f, k);
        }
        s_frame_count = saved;
    });
    const Json all = ask_json("{\"cmd\":\"gpu_timeline\",\"id\":17}");
    EXPECT_EQ(all["total"], 60);
    EXPECT_EQ(all["frames"], Json::parse("[100,119]"));
    // Frames 112 to 119 make eight frames of three events, 24 in total. Twelve frames come before
    // them, so the first row has sequence 12 * 3 = 36.
    ASSERT_EQ(all["events"].size(), 24u) << "to the newest frame, from seven before it";
    EXPECT_EQ(all["events"][0][0], 36) << "the sequence of frame 112's first event";
    EXPECT_EQ(all["events"][0][2], 112);
    EXPECT_EQ(all["events"][0][3], "vblank");
    EXPECT_EQ(all["events"][1][3], "disp_start");
    EXPECT_EQ(all["events"][2][3], "?");
    // Both ends of the span are included, so two frames give six rows. The last is the third event
    // of frame 102, with sequence 2 * 3 + 2 = 8.
    const Json some = ask_json("{\"cmd\":\"gpu_timeline\",\"id\":17,\"from\":101,\"to\":102}");
    ASSERT_EQ(some["events"].size(), 6u);
    Json last = some["events"][5];
    // The cycle stamp depends on how far the guest has run, so it is dropped before the row is
    // compared as a whole.
    last.erase(1); // the guest cycle
    EXPECT_EQ(last, Json::parse("[8,102,\"?\",102,2]"));
    // A negative start reaches back to the oldest event. Were it taken as an unsigned number it
    // would be huge, and the request would be refused as inverted. Frame 100 alone lies in the
    // span, hence three rows.
    const Json neg = ask_json("{\"cmd\":\"gpu_timeline\",\"id\":17,\"from\":-9,\"to\":100}");
    EXPECT_EQ(neg["events"].size(), 3u);
    emu_->run_on([] { gpu_timeline_clear_for_test(); });
}

// Counts of zero, counts far too large and a frame limit far ahead must all give a normal reply.
// The shape of the answer is checked, not how many rows come back.
TEST_F(DispTest, RingDumpsClampTheirCountsAndAnswerWithoutAPipeline) {
    for (const char *request :
         {"{\"cmd\":\"gl_coh_ring\",\"id\":18,\"n\":0}", "{\"cmd\":\"gl_coh_ring\",\"id\":18,\"n\":100000}",
          "{\"cmd\":\"gl_coh_ring\",\"id\":18,\"frame_min\":99999999}",
          "{\"cmd\":\"gl_present_ring\",\"id\":18,\"n\":0}",
          "{\"cmd\":\"present_ring\",\"id\":18,\"n\":9999}"}) {
        const Json j = ask_json(request);
        EXPECT_EQ(j.value("ok", false), true) << request;
        EXPECT_TRUE(j["events"].is_array()) << request;
        EXPECT_TRUE(j["total"].is_number()) << request;
    }
    EXPECT_TRUE(ask_json("{\"cmd\":\"gl_present_ring\",\"id\":18}")["now_ms"].is_number());
    expect_error("{\"cmd\":\"frame_perf\",\"id\":18}",
                 "no frame_perf samples (GL timer queries unavailable, or no GL frames yet)");
    expect_error("{\"cmd\":\"gl_vram_diff\",\"id\":18}", "GL pipeline inactive");
    expect_error("{\"cmd\":\"gl_fbo_peek\",\"id\":18,\"w\":500}",
                 "GL pipeline inactive or rect out of range");
}

// The present ring's rows in their field order, with the signed frames-since-3D among the
// unsigned fields and the widest values each can hold.
TEST_F(DispTest, PresentRingRowsHoldEveryFieldInOrder) {
    u64 seq = 0;
    u32 frame = 0;
    // The commit returns a pointer to the new entry, and the remaining fields are filled in
    // through it. This is done in one block so that a dump cannot read the row half written. The
    // sequence is the total minus one, because the commit has already counted the entry.
    emu_->run_on([&] {
        PresentRingEntry *e = present_ring_commit(2, 368, 65535, 432);
        seq = present_ring_total() - 1;
        frame = e->frame;
        e->ws_game_mode = 255;
        e->native43 = 1;
        e->fallback = 1;
        e->ws_frames_since_3d = -2147483647;
        e->nw_extra = 32;
        e->ws_bg2d_generations = 65535;
        e->ws_overhead_prims = 7;
        e->ws_active = 1;
    });
    const Json j = ask_json("{\"cmd\":\"present_ring\",\"id\":19,\"n\":64}");
    // The fourth argument of the commit, 432, comes first of the three sizes, and kind 2 is
    // written as "wide". The later fields follow in the order they were assigned above. A signed
    // field printed as unsigned would show 2147483649 instead of -2147483647. JSON dump adds no
    // spaces, so plain text can be compared.
    const std::string expected = "[" + std::to_string(seq) + "," + std::to_string(frame) +
                                 ",\"wide\",432,368,65535,255,1,1,-2147483647,32,65535,7,1]";
    // The two weights make the sum tell the cases apart: 1 is a single matching row, 0 a missing
    // one, 2 a duplicate, and 100 or more a row with the right sequence but wrong contents.
    int found = 0;
    for (const Json &row : j["events"]) // later presents may follow it
        if (row[0] == seq) found += row.dump() == expected ? 1 : 100;
    EXPECT_EQ(found, 1) << j.dump();
}

// [SECTION] Presented images ----------------------------------------------------------------

class DispImageTest : public DispTest {
  protected:
    // The base fixture is set up first, then the state folder is pointed at a new temporary
    // folder. The commands write their pictures into its "debug" subfolder.
    void SetUp() override {
        DispTest::SetUp();
        dir_ = fs::temp_directory_path() / ("dbg_disp_images_" + std::to_string(::getpid()));
        fs::create_directories(dir_);
        debug_server_set_state_dir(dir_.c_str());
    }
    // This undoes SetUp in reverse: the state folder is released before it is deleted, so that no
    // command is still directed at it, and the base fixture goes last.
    void TearDown() override {
        debug_server_set_state_dir(nullptr);
        fs::remove_all(dir_);
        DispTest::TearDown();
    }
    fs::path dir_;
};

TEST_F(DispImageTest, APresentedImageIsWrittenAsAnRgbPngOfItsRing565Colours) {
    // A 40 x 120 image whose pixel (x, y) is red x * 6, green y * 2, blue 200 - x.
    constexpr int kW = 40, kH = 120;
    // The buffer holds four bytes per pixel in rows without padding, which is why the push below
    // is given a stride of kW * 4 = 160 bytes.
    std::vector<u8> rgba(kW * kH * 4);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            u8 *p = &rgba[(y * kW + x) * 4];
            // The factors are chosen so that no channel wraps in its byte: red ends at 39 * 6 =
            // 234, green at 119 * 2 = 238, and blue runs from 200 down to 161.
            p[0] = static_cast<u8>(x * 6);
            p[1] = static_cast<u8>(y * 2);
            p[2] = static_cast<u8>(200 - x);
            p[3] = 255;
        }
    int seq = -1;
    // The ring is emptied first, so the pushed image is both the oldest and the newest and the
    // span's upper end is its sequence. The push takes no height; kH matches the 120 rows that the
    // ring reports below.
    emu_->run_on([&] {
        present_image_ring_reset_for_test(nullptr);
        present_image_ring_push(777, rgba.data(), kW, kW * 4, 0);
        present_image_ring_sequence_span(nullptr, &seq);
    });
    const Json stats = ask_json("{\"cmd\":\"present_image_ring_stats\",\"id\":19}");
    EXPECT_EQ(stats["count"], 1);
    EXPECT_EQ(stats["oldest"], 777);
    EXPECT_EQ(stats["newest"], 777);
    EXPECT_EQ(stats["capacity"], 600);
    EXPECT_EQ(stats["height"], 120);

    // The refusals cover a missing image key, a missing path, a frame that is not held, and paths
    // that leave the folder by going up or by being absolute. The two path rows name the held
    // frame 777, so the path alone can be the reason.
    const struct {
        const char *members;
        const char *error;
    } refused[] = {
        {"\"path\":\"a.png\"", "need frame or sequence and path"},
        {"\"frame\":777", "need frame or sequence and path"},
        {"\"frame\":778,\"path\":\"a.png\"", "image not in presented-image ring"},
        {"\"frame\":777,\"path\":\"../a.png\"", "path must stay inside the debug folder"},
        {"\"frame\":777,\"path\":\"/tmp/a.png\"", "path must stay inside the debug folder"},
    };
    for (const auto &r : refused)
        expect_error(std::string("{\"cmd\":\"present_image_ring_get\",\"id\":19,") + r.members + "}",
                     r.error);
    EXPECT_FALSE(fs::exists(dir_ / "debug" / "a.png"));

    // When no sequence is given the reply shows it as -1, while the frame and size are those of
    // the image found.
    const Json by_frame =
        ask_json("{\"cmd\":\"present_image_ring_get\",\"id\":19,\"frame\":777,\"path\":\"f.png\"}");
    EXPECT_EQ(by_frame["frame"], 777);
    EXPECT_EQ(by_frame["sequence"], -1);
    EXPECT_EQ(by_frame["width"], kW);
    EXPECT_EQ(by_frame["height"], kH);
    // The sequence wins over a frame that is not held.
    const Json by_seq = ask_json("{\"cmd\":\"present_image_ring_get\",\"id\":19,\"frame\":5,\"sequence\":" +
                                 std::to_string(seq) + ",\"path\":\"s.png\"}");
    // The frame in the reply belongs to the image that was found, not to the request, which asked
    // for 5.
    EXPECT_EQ(by_seq["frame"], 777);
    EXPECT_EQ(by_seq["sequence"], seq);

    for (const char *name : {"f.png", "s.png"}) {
        int w = 0, h = 0, channels = 0;
        // Asking for 0 channels makes the loader keep the file's own count, so the 3 checked below
        // shows that the PNG was stored without alpha.
        u8 *px = stbi_load((dir_ / "debug" / name).c_str(), &w, &h, &channels, 0);
        ASSERT_NE(px, nullptr) << name;
        EXPECT_EQ(channels, 3);
        ASSERT_EQ(w, kW);
        ASSERT_EQ(h, kH);
        int wrong = 0;
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                // RGB565 kept, each field back at the top of its byte.
                const u8 want[3] = {static_cast<u8>((x * 6) & 0xF8), static_cast<u8>((y * 2) & 0xFC),
                                    static_cast<u8>((200 - x) & 0xF8)};
                // The low bits are cut off and stay zero; they are not filled from the high bits.
                // Red 234 at x = 39 comes back as 232, green 6 at y = 3 as 4, and blue 199 at x =
                // 1 as 192. Wrong pixels are counted so that a bad image gives one failure and not
                // up to 4800.
                wrong += std::memcmp(&px[(y * kW + x) * 3], want, 3) != 0;
            }
        EXPECT_EQ(wrong, 0) << name;
        stbi_image_free(px);
    }
    // A write that fails answers the command's error and leaves the old file whole.
    const fs::path kept = dir_ / "debug" / "f.png";
    // The size is noted before the failing write, because a file opened for writing in place would
    // already have been cut to nothing by the time the error came back.
    const auto size = fs::file_size(kept);
    Velkaroth::platform::set_file_fault_hook(refuse_every_step);
    expect_error("{\"cmd\":\"present_image_ring_get\",\"id\":19,\"frame\":777,\"path\":\"f.png\"}",
                 "png write failed");
    Velkaroth::platform::set_file_fault_hook(nullptr);
    EXPECT_EQ(fs::file_size(kept), size);
    // The ring belongs to the whole process, so the test image is removed before other tests look
    // at it.
    emu_->run_on([] { present_image_ring_reset_for_test(nullptr); });
}

} // namespace
