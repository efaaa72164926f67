// Widescreen configuration, margins and modes: the numbers every other widescreen part asks for,
// worked out by hand from the display width and the configured aspect, and the per-frame decision
// whether a frame is presented at native 4:3 after all.
#include <atomic>
#include <cstring>
#include <thread>

#include "core/memory.h"
#include "ws_test_support.h"

namespace {

using namespace wstest;

class WidescreenModes : public Layer {};

TEST_F(WidescreenModes, DisplayWidthsOfTheFixture) {
    // The other tests work out their margins from these widths, so a failure here explains
    // failures further down.
    const struct {
        u32 hres;
        int width;
    } cases[] = {{W256, 256}, {W320, 320}, {W512, 512}, {W640, 640}};
    for (const auto &c : cases) {
        set_display(c.hres);
        EXPECT_EQ(display_width(), c.width);
    }
}

TEST_F(WidescreenModes, MarginOffsetAndPresentWidthBy16x9Mode) {
    const struct {
        // At 16:9 the margin is a third of half the display width, rounded. Only native-wide turns
        // it into a picture offset and adds it on both sides: 320 + 2 * 53 = 426 and 640 + 2 * 107
        // = 854.
        int mode;
        u32 hres;
        int margin, offset, present, extra;
    } cases[] = {
        {1, W320, 53, 0, 320, 0},  // (160 * 1 + 1) / 3
        {1, W256, 43, 0, 256, 0},  // (128 + 1) / 3
        {1, W640, 107, 0, 640, 0}, // (320 + 1) / 3
        {2, W320, 53, 53, 426, 106}, {2, W640, 107, 107, 854, 214}, {0, W320, 0, 0, 320, 0},
    };
    for (const auto &c : cases) {
        wide(c.mode, c.hres);
        SCOPED_TRACE(::testing::Message() << "mode " << c.mode << " width " << display_width());
        EXPECT_EQ(psx_ws_x_margin(), c.margin);
        EXPECT_EQ(ws_nw_configured_offset(), c.offset);
        EXPECT_EQ(ws_nw_present_width(), c.present);
        EXPECT_EQ(ws_nw_extra(), c.extra);
        // The guards are set after the plain margin has been checked. They add up for activation
        // (10 + 7 = 17) but never create a margin where there is none, as the mode 0 row shows.
        gpu_ws_set_cull_guard_pixels(10);
        gpu_ws_set_activation_guard_pixels(7);
        EXPECT_EQ(psx_ws_x_margin(), c.margin ? c.margin + 10 : 0) << "the cull guard joins a margin";
        EXPECT_EQ(psx_ws_activation_margin(), c.margin ? c.margin + 17 : 0);
        // The guards outlast a change of mode and would spoil the plain margin of the next row.
        gpu_ws_set_cull_guard_pixels(0);
        gpu_ws_set_activation_guard_pixels(0);
    }
}

TEST_F(WidescreenModes, ConfigureFallsBackTo4x3AndReducesTheSquash) {
    // The squash is 4:3 divided by the aspect, in lowest terms: 16:9 gives 36/48 = 3/4 and 21:9
    // gives 36/63 = 4/7, while the configured pair stays unreduced. Numerator and denominator fall
    // back separately, so -16:9 becomes 4:9. Native-wide keeps the squash at 1/1.
    const struct {
        int num, den, mode, xnum, xden, cfg_num, cfg_den;
    } cases[] = {
        {0, 0, 1, 1, 1, 4, 3}, {16, 9, 1, 3, 4, 16, 9}, {21, 9, 1, 4, 7, 21, 9},
        {4, 3, 1, 1, 1, 4, 3}, {16, 9, 2, 1, 1, 16, 9}, {-16, 9, 1, 3, 1, 4, 9},
    };
    gpu_ws_set_full_2d(1);
    for (const auto &c : cases) {
        gpu_ws_configure(c.num, c.den, 0, 0, c.mode);
        EXPECT_EQ(ws_xnum, c.xnum) << c.num << ":" << c.den;
        EXPECT_EQ(ws_xden, c.xden) << c.num << ":" << c.den;
        EXPECT_EQ(ws_cfg_num, c.cfg_num);
        EXPECT_EQ(ws_cfg_den, c.cfg_den);
    }
    gpu_ws_configure(0, 0, 0, 0, 1);
    EXPECT_EQ(psx_ws_x_margin(), 0) << "4:3 has nothing to widen";
}

TEST_F(WidescreenModes, GuardPixelsAreClamped) {
    // Guards are held between 0 and 256, and 256 itself is still accepted.
    gpu_ws_set_cull_guard_pixels(300);
    EXPECT_EQ(ws_cull_guard_pixels, 256);
    gpu_ws_set_cull_guard_pixels(-3);
    EXPECT_EQ(ws_cull_guard_pixels, 0);
    gpu_ws_set_activation_guard_pixels(256);
    EXPECT_EQ(ws_activation_guard_pixels, 256);
}

TEST_F(WidescreenModes, MarginOverrideAndViewAnchor) {
    wide(2);
    gpu_ws_set_cull_guard_pixels(4);
    EXPECT_EQ(psx_ws_x_margin(), 57);
    // Only the side margin is doubled: 2 * 53 + 4 = 110, not 2 * 57.
    gpu_ws_set_manual_view_anchor(1, 0);
    EXPECT_EQ(psx_ws_x_margin(), 110) << "doubled while a view anchor is configured, then the guard";
    gpu_ws_set_manual_view_anchor(0, 0);
    // The guard of 4 is still set at this point, so a result of 0 shows that the override replaces
    // the whole sum.
    gpu_ws_set_margin_override(0);
    EXPECT_EQ(psx_ws_x_margin(), 0) << "an override of 0 forces 0 even in native-wide";
    EXPECT_EQ(psx_ws_activation_margin(), 0);
    gpu_ws_set_margin_override(80);
    EXPECT_EQ(psx_ws_x_margin(), 80) << "no guard is added to an override";
    // The earlier 57 returns because the override lay over the configuration without changing it.
    gpu_ws_set_margin_override(-5);
    EXPECT_EQ(psx_ws_x_margin(), 57) << "any negative value clears the override";
    gpu_ws_configure(4, 3, 0, 0, 0);
    gpu_ws_set_margin_override(30);
    EXPECT_EQ(psx_ws_x_margin(), 30) << "the override holds in mode 0 too";
}

TEST_F(WidescreenModes, LocalViewOnlyNeedsAnOpenScope) {
    wide(1);
    // With this switch on, the margin applies only inside a scope, so code running outside one
    // sees the native bounds.
    gpu_ws_set_local_view_only(1);
    EXPECT_EQ(psx_ws_x_margin(), 0);
    gpu_ws_set_local_view_scope(1);
    EXPECT_EQ(psx_ws_x_margin(), 53);
    EXPECT_EQ(gpu_ws_local_view_only(), 1);
}

TEST_F(WidescreenModes, ManualViewAnchorIsClampedToTheSideOffset) {
    wide(2);
    // The words are the left part, the right part and the shift, followed by padding. An anchor of
    // 500 is held to the side offset of 53, which moves the whole 106 pixels to one side; the two
    // parts always sum to 106 in these rows.
    const struct {
        int anchor;
        i32 view[5];
    } cases[] = {{500, {106, 0, 53, 0, 0}}, {-500, {0, 106, -53, 0, 0}}, {10, {63, 43, 10, 0, 0}}};
    for (const auto &c : cases) {
        EXPECT_EQ(gpu_ws_set_manual_view_anchor(1, c.anchor), 1) << "the window is enabled at 320 pixels";
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(ws_view[i], c.view[i]) << "anchor " << c.anchor << " word " << i;
        // The frame stamp is what later marks the window as fresh.
        EXPECT_EQ(ws_view_frame, kNow);
    }
    EXPECT_EQ(ws_view_enabled(), 1);
    // The anchor is still configured here, so the refusal comes from the display width alone.
    set_display(W512);
    EXPECT_EQ(ws_view_enabled(), 0) << "hi-res displays are never shifted";
    EXPECT_EQ(gpu_ws_set_manual_view_anchor(0, 0), 1) << "clearing answers the previous flag";
    // Clearing leaves the all-ones stamp in place of a frame number, so the old window no longer
    // carries the current frame.
    EXPECT_EQ(ws_view_frame, 0xFFFFFFFFu);
}

TEST_F(WidescreenModes, MoviesAndTrueColourStillsArePresentedAt4x3) {
    for (int mode : {1, 2}) {
        wide(mode);
        EXPECT_EQ(gpu_ws_present_native_43(), 0) << "mode " << mode;
        // The second argument selects the 24-bit display mode; the width stays at 320, so the
        // depth alone changes the answer.
        set_display(W320, true);
        ++s_frame_count; // the movie test is cached per frame
        EXPECT_EQ(gpu_ws_present_native_43(), 1) << "mode " << mode << ": 24-bit display";
        EXPECT_EQ(ws_native_wide_active(), 0);
        EXPECT_EQ(psx_ws_x_margin(), mode == 2 ? 53 : 0) << "the native-wide margin stays in force";
        set_display(W320);
        // The count moves on again so that the next mode doesn't start from the cached movie
        // answer.
        ++s_frame_count;
    }
    gpu_ws_configure(16, 9, 0, 0, 0);
    set_display(W320, true);
    ++s_frame_count;
    EXPECT_EQ(gpu_ws_present_native_43(), 0) << "mode 0 never asks";
}

TEST_F(WidescreenModes, GameplayGateDecidesOverEveryStamp) {
    const u32 addr = 0x80100000u;
    const u32 values[] = {3, 7};
    // The guest word is set to 7, the second entry in the list, so a gate that compared only the
    // first value would fail.
    std::memcpy(g_psx_ram + (addr & 0x1FFFFFu), &values[1], 4);
    wide(1);
    // Without a gate this stamp alone would mean gameplay. It stays current throughout, so the 0
    // after the menu value shows that the gate overrules it.
    ws_last_tag_stamp = kNow; // a HUD sprite was tagged this frame
    gpu_ws_set_gameplay_state_gate(addr, values, 2);
    EXPECT_EQ(ws_game_mode(), 1);
    EXPECT_EQ(psx_ws_x_margin(), 53);
    const u32 menu = 9;
    std::memcpy(g_psx_ram + (addr & 0x1FFFFFu), &menu, 4);
    EXPECT_EQ(ws_game_mode(), 0) << "the guest word is not in the list";
    EXPECT_EQ(gpu_ws_present_native_43(), 1);
    EXPECT_EQ(psx_ws_x_margin(), 0);

    // Twenty values are offered to a table that holds 16; the last one kept is 100 + 15 = 115.
    u32 many[20];
    for (u32 i = 0; i < 20; ++i)
        many[i] = i + 100;
    gpu_ws_set_gameplay_state_gate(addr, many, 20);
    EXPECT_EQ(ws_gameplay_state_value_count, 16) << "the first 16 values are kept";
    EXPECT_EQ(ws_gameplay_state_values[15], 115u);
}

TEST_F(WidescreenModes, GameplayFromStampsWithoutAGate) {
    wide(1);
    gpu_ws_set_full_2d(0);
    EXPECT_EQ(ws_game_mode(), 0);
    // An age of 2 frames counts and an age of 3 does not. The stale stamp is then left in place,
    // so that the projections alone decide below.
    ws_last_tag_stamp = kNow - 2;
    EXPECT_EQ(ws_game_mode(), 1) << "a tag within the last 3 frames";
    ws_last_tag_stamp = kNow - 3;
    EXPECT_EQ(ws_game_mode(), 0);
    gpu_ws_set_gte_game_mode(1);
    // The frame counter is turned back for the projection call, which stamps whatever frame is
    // current, and then returned to the present.
    s_frame_count = kNow - 45;
    psx_ws_note_gte_project(3);
    s_frame_count = kNow;
    EXPECT_EQ(ws_game_mode(), 1) << "projections 45 frames ago still count";
    s_frame_count = kNow + 1;
    EXPECT_EQ(ws_game_mode(), 0) << "46 frames ago they do not";
}

TEST_F(WidescreenModes, ProjectionCountStampsWorldFrames) {
    s_frame_count = 100;
    psx_ws_note_gte_project(3);
    // Together with the first call this makes 16 * 3 = 48 vertices, enough to stamp the frame as a
    // world frame.
    for (int i = 0; i < 15; ++i)
        psx_ws_note_gte_project(3);
    EXPECT_EQ(ws_gte_count, 48u);
    EXPECT_EQ(ws_last_world3d_stamp, 100u);
    // The sustained stamp still has its starting value, because it needs two world frames in a
    // row.
    EXPECT_EQ(ws_sust_world3d_stamp, kNow - 1000) << "one world frame is not sustained";
    s_frame_count = 101;
    // The first projection in a new frame moves the old count to the previous-frame slot. One call
    // plus the 47 below reach 48 again, now with a world frame right before.
    psx_ws_note_gte_project(1);
    EXPECT_EQ(ws_gte_prev_verts, 48u);
    for (int i = 0; i < 47; ++i)
        psx_ws_note_gte_project(1);
    EXPECT_EQ(ws_last_world3d_stamp, 101u);
    EXPECT_EQ(ws_sust_world3d_stamp, 101u);
    // Skipping a frame breaks the run: the count of 101 must not pass as that of the frame just
    // before 103.
    s_frame_count = 103;
    psx_ws_note_gte_project(1);
    EXPECT_EQ(ws_gte_prev_verts, 0u) << "frame 102 had none";
}

// The predicates are installed as plain function pointers, which can't carry state, so the answer
// is handed over through this variable.
int s_retained_answer;
int retained() { return s_retained_answer; }
int native_scene() { return 1; }

TEST_F(WidescreenModes, RetainedPredicateHoldsTheDecision) {
    wide(2);
    psx_mod_set_retained_scene_predicate(retained);
    s_retained_answer = 1;
    // The steps build on each other: this call stores the 4:3 decision that the following ones
    // hold, release or replace.
    EXPECT_EQ(gpu_ws_present_native_43(), 0) << "the first decision is held";
    gpu_ws_set_full_2d(0); // the scene would now be presented at 4:3
    EXPECT_EQ(gpu_ws_present_native_43(), 0) << "1 keeps it";
    s_retained_answer = 2;
    EXPECT_EQ(gpu_ws_present_native_43(), 0) << "2 keeps it while the display start stays put";
    // Only the display start changes, from x = 0 to 320. That is what the answer 2 watches for, so
    // the decision pending since the scene change now comes through.
    set_display(W320, false, 320, 0); // the guest flipped to its other buffer
    EXPECT_EQ(gpu_ws_present_native_43(), 1) << "2 after a flip takes the fresh decision";
    s_retained_answer = 0;
    // The scene is wide again and the hold is off, so the 0 is a fresh decision and not the one
    // stored earlier.
    gpu_ws_set_full_2d(1);
    EXPECT_EQ(gpu_ws_present_native_43(), 0) << "0 releases it";
    gpu_ws_set_native_scene_predicate(native_scene);
    EXPECT_EQ(gpu_ws_present_native_43(), 1) << "a native-scene predicate wins";
}

TEST_F(WidescreenModes, SplitScreenLocalViewport) {
    wide(2);
    // The feature is on and the second half of the screen is chosen, hence a base of 160. The
    // setting alone is not enough; both halves must also have been seen recently.
    gpu_ws_set_netplay_local_viewport(1, 1);
    EXPECT_EQ(ws_local_viewport_layout(nullptr, nullptr, nullptr, nullptr), 0) << "no split seen yet";
    // Eight frames is the oldest age that still counts as a split; one side at 9 ends it further
    // down.
    split_recent_left_age = split_recent_right_age = 8;
    // The half of 160 is presented at the full wide width of 426, so each side gains (426 - 160) /
    // 2 = 133. The -1 values show that each output is written.
    i32 base = -1, half = -1, widew = -1, offset = -1;
    ASSERT_EQ(ws_local_viewport_layout(&base, &half, &widew, &offset), 1);
    EXPECT_EQ(base, 160);
    EXPECT_EQ(half, 160);
    EXPECT_EQ(widew, 426);
    EXPECT_EQ(offset, 133);
    EXPECT_EQ(ws_disp_w(), 160);
    EXPECT_EQ(ws_disp_x(), 160);
    EXPECT_EQ(ws_nw_present_width(), 426);
    EXPECT_EQ(ws_nw_configured_offset(), 133);
    EXPECT_EQ(psx_ws_x_margin(), 133);

    // The render thread reads the published width with no lock.
    std::atomic<int> seen{-1};
    std::thread reader([&] { seen = gpu_ws_netplay_local_viewport_width(); });
    // Joining before the check makes sure that the reader has stored its value.
    reader.join();
    EXPECT_EQ(seen.load(), 426);
    split_recent_right_age = 9;
    // The layout call comes before the second reader because it also updates the published width,
    // which falls to 0 once the split is gone.
    EXPECT_EQ(ws_local_viewport_layout(nullptr, nullptr, nullptr, nullptr), 0);
    std::thread reader2([&] { seen = gpu_ws_netplay_local_viewport_width(); });
    reader2.join();
    EXPECT_EQ(seen.load(), 0);

    // Both ages are recent again, so the state gate is the only thing left that can refuse. The
    // guest word starts at 0, which is not in the list.
    split_recent_right_age = 0;
    const u32 gate_addr = 0x80100010u, gate_value = 4;
    std::memset(g_psx_ram + (gate_addr & 0x1FFFFFu), 0, 4);
    ws_local_viewport_state_addr = gate_addr;
    ws_local_viewport_state_values[0] = gate_value;
    ws_local_viewport_state_value_count = 1;
    EXPECT_EQ(ws_vertical_split_active(), 0) << "the split-screen gate refuses";
    std::memcpy(g_psx_ram + (gate_addr & 0x1FFFFFu), &gate_value, 4);
    EXPECT_EQ(ws_vertical_split_active(), 1);
}

TEST_F(WidescreenModes, SplitScreenWidthLoadInSquash) {
    wide(1);
    gpu_ws_set_netplay_local_viewport(1, 0);
    split_recent_left_age = split_recent_right_age = 0;
    // The result is rounded up, 213.3 to 214. The widening applies only to a load of exactly half
    // the display width; other values pass through.
    EXPECT_EQ(psx_ws_local_viewport_width(160), 214) << "ceil(160 * 4 / 3)";
    EXPECT_EQ(psx_ws_local_viewport_width(100), 100) << "not half the display";
    EXPECT_EQ(psx_ws_local_viewport_width(0), 0);
    gpu_ws_set_netplay_local_viewport(0, 0);
    EXPECT_EQ(psx_ws_local_viewport_width(160), 160);
}

TEST_F(WidescreenModes, CameraSampleFollowsTheScroll) {
    wide(2);
    const u32 cam = 0x80100100u, lo = 0x80100102u, hi = 0x80100104u, active = 0x80100106u;
    // Camera, bounds and the active flag are 16-bit guest values, placed two bytes apart, so a
    // wider write would spill into the next one.
    auto put = [](u32 a, u16 v) { std::memcpy(g_psx_ram + (a & 0x1FFFFFu), &v, 2); };
    put(lo, 0);
    put(hi, 1000);
    put(active, 1);
    gpu_ws_set_view_anchor(cam, lo, hi, active);
    EXPECT_EQ(psx_ws_x_margin(), 106) << "a camera anchor doubles the margin";
    // The camera's distance to each bound limits how far the view may reach on that side. At 20
    // only 20 pixels are free on the left, so the right takes 106 - 20 = 86 and the shift is 20 -
    // 53 = -33. At 990 the right has 10, the left 96, and the shift is 43.
    const struct {
        u16 cam;
        i32 view[5];
    } cases[] = {
        {500, {53, 53, 0, 0, 0}},  // room on both sides
        {20, {20, 86, -33, 0, 0}}, // near the left bound: the window shifts right
        {990, {96, 10, 43, 0, 0}}, // near the right bound
        {2000, {53, 53, 0, 0, 0}}, // outside the bounds
    };
    for (const auto &c : cases) {
        put(cam, c.cam);
        // Moving the camera in guest RAM changes nothing by itself; the window follows only when
        // it is sampled.
        ws_view_sample();
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(ws_view[i], c.view[i]) << "camera " << c.cam << " word " << i;
    }
    // The forced bounds span 50 pixels, less than the 106 that the window needs, so neither side
    // can make up for the other. The 106 - 50 = 56 pixels left over are checked as a sum, whatever
    // their split between the two padding words.
    EXPECT_EQ(gpu_ws_set_view_bounds_override(1, 0, 50), 1);
    put(cam, 10);
    ws_view_sample();
    EXPECT_EQ(ws_view[0], 10);
    EXPECT_EQ(ws_view[1], 40) << "min(50 - 10, 106 - 10)";
    EXPECT_EQ(ws_view[3] + ws_view[4], 56) << "the rest of the window is padding";
}

} // namespace
