// The render-thread, frame-generation, render-pass, stereo and head-mounted display commands
// over the server, headless. Frame generation, passes, stereo and the bridge are stand-ins in
// this edition, so their replies are the documented shapes of absent features: the member
// lists in order, the refusals and clamps, and the dump folders confined to the debug folder.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "debug_harness.h"
#include "debug_recorders.h"
#include "cpu_state.h"
#include "postfx.h"
#include "present.h"

namespace {

using debug_test::Json;
using debug_test::ServerTest;
using Ordered = nlohmann::ordered_json;
namespace fs = std::filesystem;
using Keys = std::vector<std::string>;

// Keys come out in document order because Ordered keeps members as they were parsed; the default
// nlohmann::json object would hand them back sorted by name and hide a moved member. A null value
// has no elements and gives an empty list, while an array would throw at key(), so a member passed
// here has to be an object.
Keys keys_of(const Ordered &j) {
    Keys out;
    for (auto it = j.begin(); it != j.end(); ++it)
        out.push_back(it.key());
    return out;
}

// Takes the list by value, so the names can be put in front without touching the caller's copy.
// {"active","held"} becomes {"id","ok","active","held"}, the start shared by the successful
// replies checked below.
Keys with_head(Keys rest) {
    rest.insert(rest.begin(), {"id", "ok"});
    return rest;
}

// Adds order-keeping parsing to the folder fixture. The inherited ask returns raw reply text and
// ask_json serves checks on values, so ask_ordered is needed just where the position of members
// matters.
class RenderTest : public debug_test::DisplayFolderTest {
  protected:
    RenderTest() : DisplayFolderTest("dbg_render_") {}
    // The whole reply: some arrive in several lines that parse as one object.
    Ordered ask_ordered(const std::string &line) {
        // The raw text is kept beside the parsed value so that a failed parse can show what the
        // server really sent.
        const std::string reply = ask(line);
        // The third argument turns exceptions off, so broken text yields a discarded value instead
        // of a throw out of the helper. Line breaks between the pieces of a long reply are plain
        // whitespace to the parser, so the pieces need no joining.
        Ordered j = Ordered::parse(reply, nullptr, false);
        // EXPECT is required here: the ASSERT macros return without a value, which does not
        // compile in a function that returns Ordered. The test therefore goes on with the
        // discarded value after a failure.
        EXPECT_FALSE(j.is_discarded()) << line << " -> " << reply;
        return j;
    }
};

// Runs in two stages. First the top-level member list of each command is compared name by name;
// then nested members and idle values are checked, with one refused pass and one refused stereo
// pair made on purpose to see how a failure is reported. The session resets between these steps
// keep one failure from showing up in the next check.
TEST_F(RenderTest, RepliesHoldTheirMembersInOrder) {
    const Keys xr_stats = with_head({"compiled",
                                     "enabled",
                                     "initialized",
                                     "running",
                                     "state",
                                     "tracking",
                                     "frame_open",
                                     "result",
                                     "stage",
                                     "runtime",
                                     "last_failure",
                                     "last_failure_result",
                                     "view_flags",
                                     "waits",
                                     "submitted",
                                     "empty",
                                     "failures",
                                     "session_generation",
                                     "submitted_session_generation",
                                     "predicted_time",
                                     "ipd_m",
                                     "origin_up_dot",
                                     "origin_inversion_streak",
                                     "origin_ambiguous",
                                     "units_per_meter",
                                     "gl_version",
                                     "min_gl_version",
                                     "max_gl_version",
                                     "swapchain_format",
                                     "submitted_layer",
                                     "quad_submitted",
                                     "submitted_source",
                                     "native_submitted",
                                     "submitted_native_frame",
                                     "quad_distance_m",
                                     "quad_width_m",
                                     "quad_height_m",
                                     "losses",
                                     "submitted_surfaces",
                                     "surface_uploads",
                                     "surface_failures"});
    // Whoever adds, drops, renames or moves a member in one of these replies has to change its
    // list here too, since the vectors must agree in length and at each position. Just the names
    // are compared, so values may differ from run to run.
    const struct {
        // The bare command name; the loop wraps it into a full request and also prints it when the
        // lists differ.
        const char *cmd;
        Keys keys;
    } cases[] = {
        {"render_thread", with_head({"active",
                                     "held",
                                     "max_frames",
                                     "records",
                                     "bytes",
                                     "frames_produced",
                                     "frames_consumed",
                                     "presents",
                                     "presents_stale",
                                     "acquires",
                                     "releases",
                                     "oversize",
                                     "backpressure_waits",
                                     "backpressure_ms",
                                     "ring_full_waits",
                                     "ring_full_ms",
                                     "acquire_ms",
                                     "render_busy_ms",
                                     "render_idle_ms",
                                     "ring_high_water",
                                     "recent_acquires",
                                     "present_thread"})},
        {"frame_gen",
         with_head({"enabled",       "active",       "forced",       "generated",       "real",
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
                    "reproject",     "np",           "end_ahead",    "end_bp",          "end_phase"})},
        {"gl_interp", with_head({"enabled", "suspended", "history", "host_hz", "target_hz", "swaps", "source",
                                 "flip_period", "captures", "duplicates"})},
        {"render_pass_stats", with_head({"plans",
                                         "planned",
                                         "wanted",
                                         "refused",
                                         "passes",
                                         "aborted",
                                         "discarded",
                                         "watchdog",
                                         "vram_leaks",
                                         "nesting_repairs",
                                         "device_reads",
                                         "last_device_read",
                                         "last_device_read_width",
                                         "verify_checks",
                                         "verify_mismatch",
                                         "dropped",
                                         "last_pass_ms",
                                         "avg_pass_ms",
                                         "avg_begin_ms",
                                         "avg_guest_ms",
                                         "avg_end_ms",
                                         "avg_restore_ms",
                                         "guest_cycles_last",
                                         "disabled",
                                         "promotions",
                                         "pass_presents",
                                         "blended_presents",
                                         "expired",
                                         "late_presents",
                                         "unmatched_flips",
                                         "early_presents",
                                         "cost_us",
                                         "cost_rewarms",
                                         "frame_images",
                                         "journaled",
                                         "image_textures",
                                         "image_bytes",
                                         "status",
                                         "backups_reused",
                                         "pass_attempts",
                                         "argument_refused",
                                         "status_refused",
                                         "begin_refused",
                                         "checkpoint_refused",
                                         "spans",
                                         "span_failures",
                                         "local_views",
                                         "local_attempts",
                                         "local_status",
                                         "admission",
                                         "last_failure",
                                         "last_abort_detail",
                                         "span_fail"})},
        {"stereo_stats", with_head({"attempts",
                                    "pairs",
                                    "refused",
                                    "failed",
                                    "shed",
                                    "status",
                                    "last_pair_id",
                                    "last_guest_cycle",
                                    "eye_cycles",
                                    "eye_hashes",
                                    "eye_view",
                                    "last_eye",
                                    "last_failure",
                                    "last_failed_attempt",
                                    "last_failed_eye",
                                    "last_failed_reason",
                                    "retained_pair_id",
                                    "shedding",
                                    "shed_streak",
                                    "shed_streak_ms",
                                    "shed_streak_max",
                                    "stale_frames",
                                    "budget_resets",
                                    "budget_ms",
                                    "budget_source",
                                    "checkpoint_saves",
                                    "checkpoint_reuses",
                                    "checkpoint_ram_bytes",
                                    "last_pair_age_ms",
                                    "last_pair_ms",
                                    "avg_pair_ms",
                                    "published",
                                    "captures"})},
        {"openxr_stats", xr_stats},
        {"openxr_input",
         with_head({"sequence", "synthetic", "focused", "active", "stick", "trigger", "squeeze",
                    "trigger_active", "squeeze_active", "buttons", "buttons_active", "p1_source"})},
        {"openxr_hands", with_head({"sequence", "synthetic", "focused", "origin_valid", "predicted_time",
                                    "age_ms", "origin_position_m", "origin_orientation_xyzw", "pose"})},
        {"openxr_views", with_head({"predicted_time", "submitted_pair_id", "submitted_guest_cycle",
                                    "submitted_predicted_time", "eyes"})},
    };
    // For the first row the pieces make {"cmd":"render_thread","id":1}. EXPECT lets the loop go on
    // after a mismatch, so one run reports each command whose list has changed.
    for (const auto &c : cases)
        EXPECT_EQ(keys_of(ask_ordered(std::string("{\"cmd\":\"") + c.cmd + "\",\"id\":1}")), c.keys) << c.cmd;

    // Starts from a clean session, on which the null failure just below and the exact counts of 1
    // after the refused pass depend.
    render_pass_reset_session();
    // This reply is a parsed copy taken before the refusal. The checks on dropped, span_fail and
    // admission further down still read it, so they see the idle session and not the refused pass.
    const Ordered passes = ask_ordered(R"({"cmd":"render_pass_stats","id":2})");
    EXPECT_TRUE(passes["last_failure"].is_null());
    // A refused pass names its reason; the renderer's side, which never began, has none.
    CPUState cpu{};
    // The same kind of request serves passes and stereo pairs; the second field differs between
    // the two uses here, and so does the reason for which each is refused.
    const RenderPassRequest request{16, 0x8000, 0, 0, 320, 240};
    // The callback would return 1, yet the call gives 0, which is how the refusal reaches the
    // caller. The lambda captures nothing because it has to convert to a plain function pointer,
    // and the final nullptr is the user data it ignores.
    EXPECT_EQ(psx_mod_render_pass(
                  &cpu, &request, [](CPUState *, void *, u32) { return 1; }, nullptr),
              0);
    // Values are looked up by name from here, so the unordered Json is enough.
    const Json refused = ask_json(R"({"cmd":"render_pass_stats","id":6})");
    // A failed pass is reported as an object with reason, status and attempt, unlike the stereo
    // pair below, whose last_failure is a single string. A client has to treat the two members
    // differently.
    EXPECT_EQ(refused["last_failure"]["reason"], "status");
    EXPECT_EQ(refused["last_failure"]["status"], 1);
    // The attempt number is 1 even though the pass was turned away, so a refused request still
    // counts as an attempt.
    EXPECT_EQ(refused["last_failure"]["attempt"], 1);
    // The nested gl object is present even when it has nothing to tell; its members are null
    // rather than left out, so a reader can index into it without testing for it first.
    EXPECT_TRUE(refused["last_failure"]["gl"]["reason"].is_null());
    EXPECT_TRUE(refused["last_failure"]["gl"]["resource"].is_null());
    EXPECT_EQ(refused["status_refused"], 1);
    // Clears the refusal again, so that the stereo statistics below are read from a session
    // without failures.
    render_pass_reset_session();
    // These three lists cover the nested objects, which the table above cannot see because keys_of
    // reads one level. They have no id and ok of their own, hence plain Keys without with_head.
    EXPECT_EQ(keys_of(passes["dropped"]), (Keys{"spu", "cd", "timer", "dma", "gpu", "other"}));
    EXPECT_EQ(keys_of(passes["span_fail"]), (Keys{"reason", "pc", "start", "stop", "ra", "after", "insns"}));
    EXPECT_EQ(
        keys_of(passes["admission"]),
        (Keys{"plans", "frame", "zero_credit_refusals", "idle_ms", "present_ms", "prior_pass_ms",
              "present_reserve_ms", "spare_ms", "frame_ms", "cost_ms", "budget_ms", "wanted", "planned"}));
    const Ordered stereo = ask_ordered(R"({"cmd":"stereo_stats","id":3})");
    // Hashes travel as strings of sixteen digits, one for each eye, and before a pair exists they
    // are zeros of full width rather than null or an empty array.
    EXPECT_EQ(stereo["eye_hashes"], Ordered::parse(R"(["0000000000000000","0000000000000000"])"));
    // The captures member stays an array when there is nothing in it, so a reader may loop over it
    // without a null test.
    EXPECT_EQ(stereo["captures"], Ordered::array());
    EXPECT_EQ(keys_of(stereo["published"]), (Keys{"valid", "pair_id", "guest_cycle", "width", "height",
                                                  "staged_mask", "mode", "presents"}));
    EXPECT_TRUE(stereo["last_failure"].is_null());
    EXPECT_TRUE(stereo["last_failed_reason"].is_null());
    // A refused pair names its reason as text.
    const RenderPassRequest pair{16, 9, 0, 0, 320, 240};
    // The stereo callback takes an int as its last parameter where the pass callback takes a u32,
    // so the two lambdas are not interchangeable. As before, 0 means that no pair was made.
    EXPECT_EQ(psx_mod_render_stereo(
                  &cpu, &pair, [](CPUState *, void *, int) { return 1; }, nullptr),
              0);
    // The reason given is the arguments, not the renderer's status as for the pass above, so this
    // request is turned away for what it asks.
    const Json refused_pair = ask_json(R"({"cmd":"stereo_stats","id":7})");
    EXPECT_EQ(refused_pair["last_failure"], "arguments");
    EXPECT_EQ(refused_pair["refused"], 1);
    // Leaves a session without the two deliberate failures behind, since the reset takes no object
    // and the state it clears is not owned by this test.
    render_pass_reset_session();
    // With frame generation absent the reply still has its full member list, and np keeps its four
    // places filled with zeros instead of shrinking to an empty array.
    const Ordered fg = ask_ordered(R"({"cmd":"frame_gen","id":4})");
    EXPECT_EQ(fg["enabled"], 0);
    EXPECT_EQ(fg["active"], 0);
    EXPECT_EQ(fg["np"], Ordered::parse("[0,0,0,0]"));
    EXPECT_EQ(ask_json(R"({"cmd":"gl_interp","id":5})")["source"], "vblank");
}

// Sends a fixed row of requests and compares the whole reply text, then looks at the disk to see
// which folders the accepted ones made. The text comparison pins member order and spacing as well
// as the error wording, so a change to a message has to be made here too.
TEST_F(RenderTest, DumpsAreArmedIntoFoldersOfTheDebugFolder) {
    // The rows also pin the order of the checks. A stereo_dump with count 0 and no path gets the
    // path error, and the same count with a good path gets the count error, so the path is looked
    // at first. The count limits are tried at their edges: 0 and 101 are refused, 100 is taken.
    // For render_pass_dump a missing count means 1, and 0 is accepted and echoed.
    const struct {
        const char *request;
        // Written without the line end that the server adds; the loop appends it before comparing.
        std::string reply;
    } cases[] = {
        {R"({"cmd":"render_pass_dump","id":1})", R"({"id":1,"ok":false,"error":"missing path"})"},
        {R"({"cmd":"render_pass_dump","id":2,"path":"../out"})",
         R"({"id":2,"ok":false,"error":"path must stay inside the debug folder"})"},
        {R"({"cmd":"render_pass_dump","id":3,"path":"passes"})", R"({"id":3,"ok":true,"count":1})"},
        {R"({"cmd":"render_pass_dump","id":4,"path":"passes","count":0})", R"({"id":4,"ok":true,"count":0})"},
        {R"({"cmd":"stereo_dump","id":5,"count":0})", R"({"id":5,"ok":false,"error":"missing path"})"},
        {R"({"cmd":"stereo_dump","id":6,"path":"/tmp/pairs","count":3})",
         R"({"id":6,"ok":false,"error":"path must stay inside the debug folder"})"},
        {R"({"cmd":"stereo_dump","id":7,"path":"pairs","count":0})",
         R"({"id":7,"ok":false,"error":"count must be 1..100"})"},
        {R"({"cmd":"stereo_dump","id":8,"path":"pairs","count":101})",
         R"({"id":8,"ok":false,"error":"count must be 1..100"})"},
        {R"({"cmd":"stereo_dump","id":9,"path":"pairs","count":100})", R"({"id":9,"ok":true,"count":100})"},
        // Without a GL context the renderer is not ready, which it says before a refusal.
        {R"({"cmd":"render_pass_refuse","id":10})", R"({"id":10,"ok":true,"on":1,"status":1})"},
        {R"({"cmd":"render_pass_refuse","id":11,"on":0})", R"({"id":11,"ok":true,"on":0,"status":1})"},
    };
    // Rows run in order against one server. The passes folder is named by two accepted requests in
    // a row, so a folder that is already there must not turn the second into an error.
    for (const auto &c : cases)
        EXPECT_EQ(ask(c.request), c.reply + "\n") << c.request;
    // Both folders exist although nothing was rendered here, so arming a dump is enough to create
    // its folder and a client can rely on it before the first file arrives.
    EXPECT_TRUE(fs::is_directory(dir_ / "debug" / "passes"));
    EXPECT_TRUE(fs::is_directory(dir_ / "debug" / "pairs"));
    // From the debug folder, "../out" leads to dir_/out, which is where a refused path would have
    // landed had it been created before the check.
    EXPECT_FALSE(fs::exists(dir_ / "out"));
}

// Walks through the bridge commands in an order that matters: the stage is read, enabling is
// refused, disabling is accepted, and then the idle replies are read. The sequence numbers at the
// end are compared with earlier reads, so another recentre or input read put between them would
// break the sums.
TEST_F(RenderTest, TheAbsentBridgeRefusesEnablingAndAcceptsDisabling) {
    const std::string before = ask_json(R"({"cmd":"openxr_stats","id":1})")["stage"];
    // Two stages are allowed before the first control request of this test; after the disabling
    // request below, the stage has to be exactly "not_compiled".
    EXPECT_TRUE(before == "off" || before == "not_compiled") << before;
    EXPECT_EQ(ask(R"({"cmd":"openxr_control","id":2,"enable":1})"),
              "{\"id\":2,\"ok\":false,\"error\":\"OpenXR enable refused (not compiled or rendering)\"}\n");
    // Disabling and recentring go in one request, and both are accepted without a headset. Its
    // recentre comes before the hands are first read, so it does not disturb the later comparison
    // of sequences.
    const Json off = ask_json(R"({"cmd":"openxr_control","id":3,"enable":0,"recenter":1})");
    EXPECT_EQ(off["ok"], true);
    EXPECT_EQ(off["stage"], "not_compiled");
    EXPECT_EQ(off["enabled"], 0);
    // Asked again through the statistics, to show that the stage belongs to the bridge's state and
    // is not just wording of the control reply.
    EXPECT_EQ(ask_json(R"({"cmd":"openxr_stats","id":4})")["stage"], "not_compiled");

    // Four pieces, each on its own line, that together are one object of zeros.
    const std::string views = ask(R"({"cmd":"openxr_views","id":5})");
    // Counts line ends in the raw text because parsing would lose them. A client that stops
    // reading at the first line end would get a quarter of the pieces and no complete object.
    EXPECT_EQ(std::count(views.begin(), views.end(), '\n'), 4) << views;
    const Json v = Json::parse(views);
    // The size has to be asserted before indexing: operator[] on a const array does no bounds
    // check, so reading eyes[1] of a shorter array would be undefined. The same holds for the pose
    // array below.
    ASSERT_EQ(v["eyes"].size(), 2u);
    EXPECT_EQ(v["eyes"][1]["eye"], 1);
    EXPECT_EQ(v["eyes"][0]["fov_lrud"], Json::parse("[0.0,0.0,0.0,0.0]"));
    // Nine integers in one flat array, not three rows of three.
    EXPECT_EQ(v["eyes"][1]["rotation_q12"], Json(std::vector<int>(9, 0)));
    // Looks at the raw text since the parsed value cannot tell 0.0 from 0.000000; the equality
    // check on the parsed numbers would pass with fewer decimals.
    EXPECT_NE(views.find("\"fov_lrud\":[0.000000,"), std::string::npos) << "six decimals";
    const Json hands = ask_json(R"({"cmd":"openxr_hands","id":6})");
    ASSERT_EQ(hands["pose"].size(), 2u);
    EXPECT_EQ(hands["pose"][0].size(), 2u);
    // The value -1 marks the absence of data, because 0 would read as a sample taken just now.
    EXPECT_EQ(hands["age_ms"], -1) << "no hand data";
    // A recentre resets the hands under a new sequence; the input changes only when read.
    const Json recentred = ask_json(R"({"cmd":"openxr_control","id":8,"recenter":1})");
    EXPECT_EQ(recentred["ok"], true);
    // Exactly one step above the earlier read: with a sequence of 5 before the recentre, 6 is
    // expected here. The addition is done in u64 to keep the full range of the counter.
    EXPECT_EQ(ask_json(R"({"cmd":"openxr_hands","id":9})")["sequence"], hands["sequence"].get<u64>() + 1);
    // Taken as the base for the last check. Asking over the server leaves the input sequence
    // alone; the call below is what moves it.
    const Json input = ask_json(R"({"cmd":"openxr_input","id":7})");
    EXPECT_EQ(input["p1_source"], 0);
    PSXOpenXRInput in{};
    // The size has to be set before the call, while the rest of the struct stays zero from its
    // initialiser.
    in.struct_size = PSX_OPENXR_INPUT_SIZE;
    // The read succeeds even with the bridge absent. It is asserted because the sequence check
    // that follows means nothing if the read did not take place.
    ASSERT_EQ(psx_mod_openxr_input(&in), 1);
    EXPECT_EQ(ask_json(R"({"cmd":"openxr_input","id":10})")["sequence"], input["sequence"].get<u64>() + 1);
}

} // namespace
