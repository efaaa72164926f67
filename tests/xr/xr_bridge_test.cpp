// The bridge without a runtime: the records' layouts, what each entry resets and refuses, the
// surface checks, and the mod-facing calls that need neither a pass nor a GL context.
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "postfx.h"
#include "xr_internal.h"

namespace {

// One row of the layout table: the text shown on failure, the offset the compiler chose and the
// offset the layout requires.
struct Field {
    const char *name;
    size_t at, expected;
};

TEST(XrRecords, FieldsSitAtTheirOffsets) {
// Stringises both arguments, so a mismatch is reported as, say, PSXOpenXRInput.stick. The name is
// short and generic, so it is undefined again right after the table.
#define F(type, field, offset)                                                                               \
    { #type "." #field, offsetof(type, field), offset }
    const Field fields[] = {
        F(PSXOpenXRInput, struct_size, 0),
        F(PSXOpenXRInput, focused, 4),
        F(PSXOpenXRInput, active, 8),
        F(PSXOpenXRInput, synthetic, 16),
        F(PSXOpenXRInput, stick, 20),
        F(PSXOpenXRInput, sequence, 40),
        F(PSXOpenXRInput, trigger, 48),
        F(PSXOpenXRInput, squeeze, 56),
        F(PSXOpenXRInput, trigger_active, 64),
        F(PSXOpenXRInput, squeeze_active, 72),
        F(PSXOpenXRInput, buttons, 80),
        F(PSXOpenXRInput, buttons_active, 88),
        F(PSXOpenXRHands, struct_size, 0),
        F(PSXOpenXRHands, focused, 4),
        F(PSXOpenXRHands, synthetic, 8),
        F(PSXOpenXRHands, origin_valid, 12),
        F(PSXOpenXRHands, sequence, 16),
        F(PSXOpenXRHands, predicted_time, 24),
        F(PSXOpenXRHands, age_ms, 32),
        F(PSXOpenXRHands, origin_position_m, 40),
        F(PSXOpenXRHands, origin_orientation_xyzw, 64),
        F(PSXOpenXRHands, pose, 96),
        F(PSXOpenXRPose, active, 0),
        F(PSXOpenXRPose, flags, 4),
        F(PSXOpenXRPose, position_m, 8),
        F(PSXOpenXRPose, orientation_xyzw, 20),
        F(PSXOpenXRSurface, struct_size, 0),
        F(PSXOpenXRSurface, slot, 4),
        F(PSXOpenXRSurface, width, 8),
        F(PSXOpenXRSurface, height, 12),
        F(PSXOpenXRSurface, flags, 16),
        F(PSXOpenXRSurface, position, 20),
        F(PSXOpenXRSurface, orientation, 32),
        F(PSXOpenXRSurface, scale, 48),
        F(PSXOpenXRSurface, pixels, 56),
        F(VrViewTransform, struct_size, 0),
        F(VrViewTransform, rotation_q12, 4),
        F(VrViewTransform, translation, 40),
        F(VrViewTransform, const_one, 52),
        F(VrViewTransform, const_zero, 56),
        F(VrViewTransform, projection_q16, 60),
        F(VrViewTransform, const_one_b, 76),
        F(VrViewTransform, rotation, 80),
        F(VrViewTransform, translation_units, 152),
    };
#undef F
    for (const Field &f : fields)
        EXPECT_EQ(f.at, f.expected) << f.name;
    // The sizes catch what the offsets can't: a field or padding added after the last one listed.
    // In PSXOpenXRSurface, pixels at 56 and a size of 64 leave eight bytes, the width of a pointer
    // on a 64-bit build.
    EXPECT_EQ(sizeof(PSXOpenXRInput), 96u);
    EXPECT_EQ(sizeof(PSXOpenXRHands), 240u);
    // A pose has its orientation at 20 and four floats after it, so 20 + 16 = 36 bytes. Four of
    // them from offset 96 end at 96 + 144 = 240, the size of the whole hands record.
    EXPECT_EQ(sizeof(PSXOpenXRHands::pose), 4 * 36u);
    EXPECT_EQ(sizeof(PSXOpenXRSurface), 64u);
    EXPECT_EQ(sizeof(VrViewTransform), 176u);
}

// Pixels for the 16 x 8 surface at four bytes each, 512 in all. The buffer is shared and writable,
// so a test that changes it must put the old bytes back.
std::vector<u8> g_pixels(16 * 8 * 4, 0x7F);

// Builds a surface that passes every check, so a test can alter one field and know that this field
// decided the result. The surface only points at g_pixels; it doesn't own the bytes.
PSXOpenXRSurface valid_surface() {
    PSXOpenXRSurface s{};
    s.struct_size = PSX_OPENXR_SURFACE_SIZE;
    s.slot = 1;
    s.width = 16, s.height = 8;
    s.position[2] = -2.0f;
    s.orientation[3] = 1.0f;
    s.scale[0] = s.scale[1] = 1.0f;
    s.pixels = g_pixels.data();
    return s;
}

// A frame open and tracking, as a session would report it.
void open_frame(bool open, int compiled = 0) {
    // The record starts zeroed, so each field not set here is handed over as zero. To change a
    // single field and keep the others, read stats() first and pass the altered copy back.
    PsxOpenxrStats st{};
    st.tracking = st.frame_open = open;
    st.compiled = compiled;
    openxr_set_stats_for_test(&st);
}

PsxOpenxrStats stats() {
    PsxOpenxrStats s{};
    psx_openxr_stats(&s);
    return s;
}

// struct_size has to be filled in before the call, which refuses any other size. The check is an
// EXPECT because a gtest ASSERT returns without a value and can't be used in a function that
// returns a record.
PSXOpenXRHands hands() {
    PSXOpenXRHands h{};
    h.struct_size = PSX_OPENXR_HANDS_SIZE;
    EXPECT_EQ(psx_openxr_hands(&h), 1);
    return h;
}

TEST(XrBridge, EnablingIsRefusedAndEitherRequestResetsTheBridge) {
    open_frame(true);
    PSXOpenXRSurface s = valid_surface();
    ASSERT_EQ(psx_openxr_surface(&s), 1);
    PSXOpenXRInput in{};
    in.struct_size = PSX_OPENXR_INPUT_SIZE;
    ASSERT_EQ(psx_openxr_input(&in), 1);
    // Read after the input call, since an accepted input also resets the hands and moves their
    // sequence on.
    const u64 before = hands().sequence;

    // The request fails, yet it still has its effect: the stage is set, the upload count returns
    // to zero and the open frame is closed.
    EXPECT_EQ(psx_openxr_enable(1), 0);
    EXPECT_STREQ(stats().stage, "not_compiled");
    EXPECT_EQ(stats().surface_uploads, 0u);
    EXPECT_EQ(stats().frame_open, 0);
    open_frame(true); // even with a frame open again the surface is gone
    // A closed frame alone makes this call return 0, so the frame had to be reopened for the
    // result to show that the surface itself was dropped.
    EXPECT_EQ(psx_openxr_surface_get(1, &s), 0);
    PSXOpenXRInput snap{};
    // A nonzero start value proves that the snapshot writes the field; a call that did nothing
    // would leave 99.
    snap.sequence = 99;
    psx_openxr_input_snapshot(&snap);
    EXPECT_EQ(snap.sequence, 0u);
    EXPECT_EQ(snap.struct_size, 0u);
    const PSXOpenXRHands h = hands();
    EXPECT_GT(h.sequence, before);
    EXPECT_EQ(h.age_ms, -1);

    EXPECT_EQ(psx_openxr_enable(0), 1);
    EXPECT_STREQ(stats().stage, "not_compiled");
    EXPECT_EQ(psx_openxr_session_active(), 0);
}

TEST(XrBridge, InputOfTheWrongSizeChangesNothingAndEachCallAdvancesTheSequence) {
    psx_openxr_enable(0);
    PSXOpenXRInput bad{};
    // One byte short of the 96 the record has. The nonzero button shows up a call that clears the
    // record before checking its size.
    bad.struct_size = 95;
    bad.buttons[1] = 7;
    const PSXOpenXRInput kept = bad;
    const u64 hands_before = hands().sequence;
    EXPECT_EQ(psx_openxr_input(&bad), 0);
    EXPECT_EQ(psx_openxr_input(nullptr), 0);
    EXPECT_EQ(std::memcmp(&bad, &kept, sizeof bad), 0);
    EXPECT_EQ(hands().sequence, hands_before);

    PSXOpenXRInput snap{};
    psx_openxr_input_snapshot(&snap);
    // The sequence runs on across tests in the same process, so the expected values count from the
    // current one: n + 1 on the first pass and n + 2 on the second.
    const u64 n = snap.sequence;
    PSXOpenXRInput in{};
    for (u64 k = 1; k <= 2; ++k) {
        in.struct_size = PSX_OPENXR_INPUT_SIZE;
        in.buttons[0] = 5;
        ASSERT_EQ(psx_openxr_input(&in), 1);
        EXPECT_EQ(in.sequence, n + k);
        EXPECT_EQ(in.buttons[0], 0u) << "no headset: the input is all zero";
        psx_openxr_input_snapshot(&snap);
        // The caller's record and the bridge's stored one must match byte for byte, the new
        // sequence included.
        EXPECT_EQ(std::memcmp(&snap, &in, sizeof in), 0);
    }
    EXPECT_GT(hands().sequence, hands_before) << "each input resets the hands";
}

TEST(XrBridge, HandsNeverHoldDataAndEveryResetAdvancesTheirSequence) {
    PSXOpenXRHands h{};
    h.struct_size = 239;
    EXPECT_EQ(psx_openxr_hands(&h), 0);
    EXPECT_EQ(psx_openxr_hands(nullptr), 0);
    const u64 s0 = hands().sequence;
    // Recentering returns the new sequence and moves it by exactly one. Reading the hands doesn't
    // move it, so the repeated reads below all see s1.
    const u64 s1 = psx_openxr_recenter();
    EXPECT_EQ(s1, s0 + 1);
    EXPECT_EQ(hands().sequence, s1);
    EXPECT_EQ(hands().age_ms, -1);
    EXPECT_EQ(hands().struct_size, PSX_OPENXR_HANDS_SIZE);

    psx_openxr_enable(1);
    PsxOpenxrStats st = stats();
    st.enabled = 1; // as a session would have it
    st.waits = 3;
    openxr_set_stats_for_test(&st);
    const u64 s2 = psx_openxr_shutdown();
    // Only greater, not s1 + 1, because the enable request in between reset the hands as well.
    EXPECT_GT(s2, s1);
    EXPECT_EQ(hands().sequence, s2);
    EXPECT_EQ(stats().enabled, 0);
    EXPECT_EQ(stats().waits, 3u) << "shutdown leaves the rest of the statistics";
    EXPECT_STREQ(stats().stage, "not_compiled");
}

TEST(XrBridge, SurfaceRules) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // With the other components zero, the squared length is w squared: 0.995 gives 0.990025 and
    // 1.004 gives 1.008016, both accepted, while 0.99 gives 0.9801 and is refused.
    const struct {
        const char *what;
        // A plain function pointer takes only lambdas without captures, so values such as the
        // local nan reach them through arg.
        void (*change)(PSXOpenXRSurface &, float);
        float arg;
        int valid;
    } cases[] = {
        {"as made", [](PSXOpenXRSurface &, float) {}, 0, 1},
        {"struct_size", [](PSXOpenXRSurface &s, float) { s.struct_size = 63; }, 0, 0},
        {"slot 2", [](PSXOpenXRSurface &s, float) { s.slot = 2; }, 0, 0},
        {"slot 0", [](PSXOpenXRSurface &s, float) { s.slot = 0; }, 0, 1},
        {"1024 x 1024", [](PSXOpenXRSurface &s, float) { s.width = s.height = 1024; }, 0, 1},
        {"1025 wide", [](PSXOpenXRSurface &s, float) { s.width = 1025; }, 0, 0},
        {"0 high", [](PSXOpenXRSurface &s, float) { s.height = 0; }, 0, 0},
        {"flags 1", [](PSXOpenXRSurface &s, float) { s.flags = 1; }, 0, 1},
        {"flags 2", [](PSXOpenXRSurface &s, float) { s.flags = 2; }, 0, 0},
        {"position 100", [](PSXOpenXRSurface &s, float v) { s.position[0] = v; }, 100.0f, 1},
        {"position 100.5", [](PSXOpenXRSurface &s, float v) { s.position[1] = v; }, 100.5f, 0},
        {"position -100.5", [](PSXOpenXRSurface &s, float v) { s.position[2] = v; }, -100.5f, 0},
        {"position NaN", [](PSXOpenXRSurface &s, float v) { s.position[2] = v; }, nan, 0},
        {"w 0.995", [](PSXOpenXRSurface &s, float v) { s.orientation[3] = v; }, 0.995f, 1},
        {"w 0.99", [](PSXOpenXRSurface &s, float v) { s.orientation[3] = v; }, 0.99f, 0},
        {"w 1.004", [](PSXOpenXRSurface &s, float v) { s.orientation[3] = v; }, 1.004f, 1},
        {"quaternion NaN", [](PSXOpenXRSurface &s, float v) { s.orientation[0] = v; }, nan, 0},
        {"scale 0.001", [](PSXOpenXRSurface &s, float v) { s.scale[0] = v; }, 0.001f, 1},
        {"scale 0.0009", [](PSXOpenXRSurface &s, float v) { s.scale[0] = v; }, 0.0009f, 0},
        {"scale 2", [](PSXOpenXRSurface &s, float v) { s.scale[1] = v; }, 2.0f, 1},
        {"scale 2.1", [](PSXOpenXRSurface &s, float v) { s.scale[1] = v; }, 2.1f, 0},
        {"scale infinite", [](PSXOpenXRSurface &s, float v) { s.scale[1] = v; }, INFINITY, 0},
        {"no pixels", [](PSXOpenXRSurface &s, float) { s.pixels = nullptr; }, 0, 0},
    };
    for (const auto &c : cases) {
        // A fresh surface for each case keeps one change from leaking into the next.
        PSXOpenXRSurface s = valid_surface();
        c.change(s, c.arg);
        EXPECT_EQ(psx_openxr_surface_valid(&s), c.valid) << c.what;
    }
    EXPECT_EQ(psx_openxr_surface_valid(nullptr), 0);
}

TEST(XrBridge, SurfacesAreTakenOnlyIntoAnOpenFrameAndKeptAsCopies) {
    psx_openxr_enable(0);
    PSXOpenXRSurface s = valid_surface(), got{};
    EXPECT_EQ(psx_openxr_surface(&s), 0) << "no frame is open";
    open_frame(true);
    // Clears tracking alone and leaves the frame open, so the refusal can come only from tracking.
    PsxOpenxrStats st = stats();
    st.tracking = 0;
    openxr_set_stats_for_test(&st);
    EXPECT_EQ(psx_openxr_surface(&s), 0) << "not tracking";
    open_frame(true);
    s.width = 1025;
    EXPECT_EQ(psx_openxr_surface(&s), 0);
    EXPECT_EQ(stats().surface_uploads, 0u);
    s = valid_surface();
    ASSERT_EQ(psx_openxr_surface(&s), 1);
    EXPECT_EQ(stats().surface_uploads, 1u);
    // Holds the bytes as they were at the call, both to compare with the bridge's copy and to
    // restore the shared buffer at the end.
    std::vector<u8> source = g_pixels;
    g_pixels.assign(g_pixels.size(), 0x11); // the caller's buffer changes after the call
    ASSERT_EQ(psx_openxr_surface_get(1, &got), 1);
    // Assigning the same number of bytes doesn't reallocate the vector, so a bridge that had kept
    // the caller's pointer would return this address and read 0x11.
    EXPECT_NE(got.pixels, g_pixels.data());
    EXPECT_EQ(std::memcmp(got.pixels, source.data(), source.size()), 0);
    EXPECT_EQ(got.width, 16u);
    EXPECT_EQ(psx_openxr_surface_get(0, &got), 0) << "slot 0 holds nothing";
    EXPECT_EQ(psx_openxr_surface_get(2, &got), 0);
    EXPECT_EQ(psx_openxr_surface_get(1, nullptr), 0);
    PsxOpenxrStats closed = stats();
    closed.frame_open = 0;
    openxr_set_stats_for_test(&closed);
    EXPECT_EQ(psx_openxr_surface_get(1, &got), 0) << "the frame closed";
    g_pixels = source;
    psx_openxr_enable(0);
}

TEST(XrBridge, ASessionCountsAsActiveOnlyWithAllFourStates) {
    // Each of the four low bits stands for one state, so the loop covers all 16 combinations. 7,
    // for example, is compiled, enabled and initialized but not running, and must not count as
    // active.
    for (int bits = 0; bits < 16; ++bits) {
        PsxOpenxrStats st{};
        st.compiled = bits & 1, st.enabled = bits >> 1 & 1, st.initialized = bits >> 2 & 1,
        st.running = bits >> 3 & 1;
        openxr_set_stats_for_test(&st);
        EXPECT_EQ(psx_openxr_session_active(), bits == 15) << bits;
        // The mirror depends on running and the mode alone: with a nonzero mode it is active at 8,
        // where the session is not.
        EXPECT_EQ(xr_mirror_active(), st.running && xr_mirror_mode() != 0) << bits;
    }
    psx_openxr_enable(0);
}

TEST(XrBridge, DesktopMirrorTexts) {
    // Unset, empty and unknown texts give mode 1. A leading 0 is enough for mode 0, so 0x counts,
    // but the other words must match whole: 22 and rx fall back to 1.
    const struct {
        const char *text;
        int mode;
    } cases[] = {{nullptr, 1}, {"", 1},     {"0", 0},  {"0x", 0},   {"off", 1},
                 {"sbs", 2},   {"both", 2}, {"2", 2},  {"22", 1},   {"right", 3},
                 {"3", 3},     {"r", 3},    {"rx", 1}, {"left", 1}, {"1", 1}};
    for (const auto &c : cases)
        EXPECT_EQ(xr_mirror_parse(c.text), c.mode) << (c.text ? c.text : "(unset)");
}

TEST(XrBridge, TheNativeScreenNeedsACompiledBridgeAndArgumentsInRange) {
    const double nan = std::nan("");
    EXPECT_EQ(psx_mod_openxr_native_surface(2.0, 1.0, 1000.0), 0) << "not compiled";
    // A distance of 0 switches the screen off and is stored even with width and units of 0, which
    // are refused otherwise. A NaN width is refused even then.
    const struct {
        double distance, width, units;
        int stored;
    } cases[] = {
        {0.25, 1.0, 1000.0, 1}, {0.2499, 1.0, 1000.0, 0}, {20.0, 10.0, 65536.0, 1}, {20.01, 1.0, 1000.0, 0},
        {2.0, 0.0, 1000.0, 0},  {2.0, 10.01, 1000.0, 0},  {2.0, 1.0, 0.5, 0},       {2.0, 1.0, 65537.0, 0},
        {nan, 1.0, 1000.0, 0},  {2.0, nan, 1000.0, 0},    {0.0, 0.0, 0.0, 1},       {0.0, nan, 0.0, 0},
    };
    for (const auto &c : cases) {
        open_frame(false, 1);
        s_native_surface_enabled = 0;
        // No case passes -1, so a refused call must leave it in place and a stored one must
        // replace it.
        s_native_surface_distance = -1;
        EXPECT_EQ(psx_mod_openxr_native_surface(c.distance, c.width, c.units), c.stored)
            << c.distance << " " << c.width << " " << c.units;
        EXPECT_EQ(s_native_surface_distance == c.distance, c.stored == 1);
        EXPECT_EQ(s_native_surface_enabled, c.stored && c.distance != 0.0);
    }
    open_frame(true, 1);
    // These arguments are in range, so the open frame is the only ground for refusal.
    EXPECT_EQ(psx_mod_openxr_native_surface(2.0, 1.0, 1000.0), 0) << "a frame is open";
    EXPECT_EQ(psx_mod_openxr_enable(0), 0) << "a frame is open";
    // This also sets compiled back to 0, so the disable request below succeeds without a compiled
    // bridge.
    open_frame(false);
    s_native_surface_enabled = 0;
    EXPECT_EQ(psx_mod_openxr_enable(0), 1);
    EXPECT_EQ(psx_mod_openxr_begin(320, 240, 0), 0) << "no GL context: stereo is unavailable";
    // The begin above failed, so there is no pass to end.
    EXPECT_EQ(psx_mod_openxr_end(1), 0);
}

} // namespace
