// The mod controller source and pad transform: their checks against hand-made records, the
// rate-limited lines, the neutral frame a removal owes, and both through the frame loop's pad
// chain into the serial port with the keyboard playing beside them.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "input.h"
#include "input_test_util.h"
#include "mod_input.h"
#include "sdl_layer.h"
#include "sio.h"

namespace {

constexpr int kScanX = 27; // Cross in the default bindings

// What the fake source hands out. s_state, s_out and s_use keep their values from one test to the
// next, since ModPadScope clears just the call count, so a test that depends on them must set them
// first.
ZIDUraControllerState s_state;
int s_source_calls;
int source(ZIDUraControllerState *state) {
    ++s_source_calls;
    *state = s_state;
    return 1;
}
ZIDUraPadOutput s_out;
int s_use;
// Writes s_out whatever it returns, so a test with s_use at 0 shows that a zero return makes the
// caller disregard what was written.
int transform(const ZIDUraPadFrame *, ZIDUraPadOutput *out) {
    *out = s_out;
    return s_use;
}

// Clears both registrations on entry and exit. Removing a source or transform leaves one neutral
// frame owed, which would otherwise surface as the first result of the next test, so reset() also
// collects those frames.
struct ModPadScope {
    ModPadScope() { reset(); }
    ~ModPadScope() { reset(); }
    static void reset() {
        mod_controller_source_reset();
        mod_pad_transform_reset();
        const ZIDUraPadFrame f{44, 0, 0xFFFF, {128, 128, 128, 128}, 0, 0, 0, 0};
        ZIDUraPadOutput out;
        mod_pad_transform_run(0, &f, nullptr, &out); // the owed neutral frame
        // A sample is kept for the whole frame, so a new frame is begun before the sample that
        // collects the source's owed neutral state, and another after it so that the test does not
        // start on the kept one.
        mod_controller_source_begin_frame();
        ZIDUraControllerState st;
        int released;
        mod_controller_source_sample(0, &st, &released);
        mod_controller_source_begin_frame();
        // Zeroed last, so that a call made while resetting is not counted against the test.
        s_source_calls = 0;
    }
};

// Samples player 0 in a new frame, which makes the source run again instead of repeating the kept
// state. It expects a registered source; a neutral frame owed by a removal would fail the released
// check.
ZIDUraControllerState sample() {
    mod_controller_source_begin_frame();
    ZIDUraControllerState st{};
    int released = 0;
    EXPECT_EQ(mod_controller_source_sample(0, &st, &released), 1);
    EXPECT_EQ(released, 0);
    return st;
}

TEST(mod_pad_source, ADigitalStateIsCentredAndABadOneNeutralWithALineEvery600th) {
    ModPadScope scope;
    // Buttons are active low: a clear bit is a pressed button, so this word presses Right alone.
    // The last field, analog, is 0, and the sticks given as 0 must therefore come back as 128, the
    // centre.
    s_state = {28, 0xFFFF & ~PSX_PAD_RIGHT, 0, 0, 0, 0, 0};
    // The same callback is refused for player 1 and taken for player 0, so the refusal can come
    // from the player index alone.
    ASSERT_EQ(psx_mod_set_controller_source(1, source), 0);
    ASSERT_EQ(psx_mod_set_controller_source(0, source), 1);
    EXPECT_EQ(mod_controller_source_connected(0), 1);
    ZIDUraControllerState st = sample();
    EXPECT_EQ(st.buttons, 0xFFFFu & ~PSX_PAD_RIGHT);
    EXPECT_EQ(st.lx, 128u);
    EXPECT_EQ(st.ry, 128u);

    // Each out-of-range field on its own is refused.
    const ZIDUraControllerState bad[] = {
        {32, 0xFFFF, 128, 128, 128, 128, 1}, {28, 0x10000, 128, 128, 128, 128, 1},
        {28, 0xFFFF, 256, 128, 128, 128, 1}, {28, 0xFFFF, 128, 128, 128, 256, 1},
        {28, 0xFFFF, 128, 128, 128, 128, 2},
    };
    for (const ZIDUraControllerState &b : bad) {
        psx_mod_set_controller_source(0, source); // the count starts again: a line each
        s_state = b;
        testing::internal::CaptureStderr();
        st = sample();
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(st.buttons, 0xFFFFu);
        EXPECT_EQ(st.lx, 128u);
        // The neutral state reports analog 1 even for the record that gave 2, so the field is not
        // copied from the refused state.
        EXPECT_EQ(st.analog, 1u);
        EXPECT_NE(err.find("returned an invalid state"), std::string::npos) << b.struct_size;
    }

    // Registering again restarts the count of bad states, making frame 1 below the first one. With
    // a line at the first and at every 600th after it, 1300 frames give 1, 601 and 1201.
    psx_mod_set_controller_source(0, source);
    s_state = {32, 0xFFFF, 128, 128, 128, 128, 1};
    std::vector<int> lines;
    for (int frame = 1; frame <= 1300; ++frame) {
        // Captured frame by frame, so that a line can be tied to the frame that printed it.
        testing::internal::CaptureStderr();
        sample();
        if (!testing::internal::GetCapturedStderr().empty()) lines.push_back(frame);
    }
    EXPECT_EQ(lines, (std::vector<int>{1, 601, 1201}));
    testing::internal::CaptureStderr();
    sample();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(mod_pad_source, OneSampleAFrameAndRemovalOwesOneNeutralFrame) {
    ModPadScope scope;
    s_state = {28, 0x1234, 1, 2, 3, 4, 1};
    ASSERT_EQ(psx_mod_set_controller_source(0, source), 1);
    sample();
    ZIDUraControllerState st{};
    int released = 1;
    // Changed after the frame's first sample: a second call of the source would show 0x4321
    // instead of the kept 0x1234.
    s_state.buttons = 0x4321;
    ASSERT_EQ(mod_controller_source_sample(0, &st, &released), 1);
    EXPECT_EQ(s_source_calls, 1) << "a second sample in the frame is the first one's";
    EXPECT_EQ(st.buttons, 0x1234u);

    EXPECT_EQ(psx_mod_set_controller_source_connected(0, 2), 0);
    // Disconnecting is not removing: the source no longer counts as connected but stays present.
    EXPECT_EQ(psx_mod_set_controller_source_connected(0, 0), 1);
    EXPECT_EQ(mod_controller_source_connected(0), 0);
    EXPECT_EQ(mod_controller_source_present(0), 1);

    EXPECT_EQ(mod_controller_source_reset(), 1);
    // With the source gone even the valid value 1 is refused, as there is nothing to connect.
    EXPECT_EQ(psx_mod_set_controller_source_connected(0, 1), 0);
    mod_controller_source_begin_frame();
    ASSERT_EQ(mod_controller_source_sample(0, &st, &released), 1);
    EXPECT_EQ(released, 1);
    EXPECT_EQ(st.buttons, 0xFFFFu);
    mod_controller_source_begin_frame();
    EXPECT_EQ(mod_controller_source_sample(0, &st, &released), 0);
    EXPECT_EQ(released, 0);
    // Still the one call from the start: the neutral frame is made without asking the removed
    // source.
    EXPECT_EQ(s_source_calls, 1);
}

TEST(mod_pad_transform, RegistrationsAreCheckedWithTheLine) {
    ModPadScope scope;
    // allowed_types is a mask in which bit n allows type n, and initial_type must be among them:
    // 0x2 allows type 1, so initial type 0 is refused. Types end at 3, so mask 16 with type 4 is
    // refused although the two agree.
    const struct {
        ZIDUraPadTransform rec;
        int want;
    } cases[] = {
        {{24, 0x2, 1, 0, transform}, 1}, {{24, 0x2, 0, 0, transform}, 0}, {{24, 0, 0, 0, transform}, 0},
        {{24, 16, 4, 0, transform}, 0},  {{24, 0xF, 4, 0, transform}, 0}, {{32, 0x1, 0, 0, transform}, 0},
        {{24, 0x1, 0, 0, nullptr}, 0},   {{24, 0xF, 3, 0, transform}, 1},
    };
    for (const auto &c : cases) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(psx_mod_set_pad_transform(0, &c.rec), c.want)
            << c.rec.allowed_types << " " << c.rec.initial_type;
        const std::string err = testing::internal::GetCapturedStderr();
        if (c.want) {
            EXPECT_EQ(err, "");
            EXPECT_EQ(mod_pad_transform_initial_type(0), static_cast<int>(c.rec.initial_type));
        } else {
            char line[200];
            std::snprintf(line, sizeof line,
                          "velkaroth: mod pad transform (player 0) rejected: struct_size %u (expected 24), "
                          "callback %s, allowed_types 0x%x, initial_type %u\n",
                          c.rec.struct_size, c.rec.callback ? "set" : "NULL", c.rec.allowed_types,
                          c.rec.initial_type);
            EXPECT_EQ(err, line);
        }
    }
    // A record that is valid in itself, so that the player index is the one reason left to refuse
    // it. An initial type of -1 means that no transform is registered.
    const ZIDUraPadTransform ok{24, 1, 0, 0, transform};
    EXPECT_EQ(psx_mod_set_pad_transform(1, &ok), 0);
    EXPECT_EQ(mod_pad_transform_initial_type(1), -1);
}

TEST(mod_pad_transform, OutputsAreCheckedAndRemovalGivesOneNeutralFrame) {
    ModPadScope scope;
    const ZIDUraPadFrame frame{44, 0, 0xFFF0, {1, 2, 3, 4}, 1, 0, 0, 0};
    ZIDUraPadOutput out{};
    EXPECT_EQ(mod_pad_transform_run(0, &frame, nullptr, &out), 0) << "no transform";
    const ZIDUraPadTransform rec{24, 0x2, 1, 0, transform};
    ASSERT_EQ(psx_mod_set_pad_transform(0, &rec), 1);

    // A zero return passes the frame's pad through.
    s_use = 0;
    // The result 1 says that out was filled, not that the transform's own output was used.
    ASSERT_EQ(mod_pad_transform_run(0, &frame, nullptr, &out), 1);
    EXPECT_EQ(out.buttons, 0xFFF0u);
    EXPECT_EQ(out.analog[3], 4u);

    s_use = 1;
    s_out = {40, 0x0FFF, 1, {10, 20, 30, 40}, {0, 0, 0}};
    ASSERT_EQ(mod_pad_transform_run(0, &frame, nullptr, &out), 1);
    EXPECT_EQ(out.buttons, 0x0FFFu);
    EXPECT_EQ(out.analog[2], 30u);

    const ZIDUraPadOutput bad[] = {
        {40, 0x0FFF, 2, {10, 20, 30, 40}, {0, 0, 0}},  // type 2 not allowed
        {36, 0x0FFF, 1, {10, 20, 30, 40}, {0, 0, 0}},  // size
        {40, 0x10000, 1, {10, 20, 30, 40}, {0, 0, 0}}, // buttons
        {40, 0x0FFF, 1, {10, 20, 256, 40}, {0, 0, 0}}, // a stick
        {40, 0x0FFF, 1, {10, 20, 30, 40}, {0, 0, 300}},
    };
    for (const ZIDUraPadOutput &b : bad) {
        s_out = b;
        testing::internal::CaptureStderr();
        ASSERT_EQ(mod_pad_transform_run(0, &frame, nullptr, &out), 1);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(out.buttons, 0xFFFFu);
        // The first bad record asked for type 2, yet the neutral pad keeps type 1 from the frame,
        // so the game sees no change of controller.
        EXPECT_EQ(out.type, 1u) << "the frame's type";
        EXPECT_EQ(out.analog[0], 128u);
        EXPECT_EQ(out.negcon[2], 0u);
        // The exact text is checked for the first record alone. The transform is not registered
        // again between records, so the count in the line runs on past 1.
        if (&b == bad) {
            EXPECT_EQ(
                err,
                "velkaroth: mod pad transform (player 0) returned an invalid frame (struct_size 40, type "
                "2, buttons 0xfff); delivering neutral (1 so far)\n");
        }
    }

    EXPECT_EQ(mod_pad_transform_reset(), 1);
    // Cleared so that the values checked next must have been written by the run that delivers the
    // neutral frame.
    out = {};
    ASSERT_EQ(mod_pad_transform_run(0, &frame, nullptr, &out), 1);
    EXPECT_EQ(out.struct_size, 40u);
    EXPECT_EQ(out.buttons, 0xFFFFu);
    EXPECT_EQ(out.type, 1u);
    EXPECT_EQ(mod_pad_transform_run(0, &frame, nullptr, &out), 0);
    EXPECT_EQ(mod_pad_transform_reset(), 0);
}

// Through the frame loop's chain into port 1, the keyboard as player 1's device.
void key(int scancode, bool down) {
    PsxSdlEvent e{};
    e.kind = down ? PSX_SDL_EVENT_KEY_DOWN : PSX_SDL_EVENT_KEY_UP;
    e.scancode = scancode;
    host_keyboard_view_event(&e);
}
// Plays one frame and returns port 1's button word. The new frame has to begin before the pad is
// sampled, or the chain would be given the source state kept from the previous call.
u16 frame_buttons() {
    mod_controller_source_begin_frame();
    sample_pad_into_sio(0);
    return static_cast<u16>(sio_get_pad_buttons_slot(0));
}

TEST(mod_pad_chain, ASourcesButtonsJoinTheLocalPadsAndItsRemovalHoldsNothing) {
    InputTestState input;
    ModPadScope scope;
    PlayerInput &p = g_players[0];
    p = PlayerInput{};
    p.device = PlayerDevice::keyboard;
    key(kScanX, true);
    EXPECT_EQ(frame_buttons(), 0xFFFF & ~PSX_PAD_CROSS);
    s_state = {28, 0xFFFF & ~PSX_PAD_RIGHT, 128, 128, 128, 128, 1};
    ASSERT_EQ(psx_mod_set_controller_source(0, source), 1);
    // Active-low words join by AND: a button is pressed if either the keyboard or the source
    // presses it.
    EXPECT_EQ(frame_buttons(), 0xFFFF & ~PSX_PAD_CROSS & ~PSX_PAD_RIGHT);
    // Removed while Cross is still held: one frame with nothing pressed, then the keyboard again.
    mod_controller_source_reset();
    EXPECT_EQ(frame_buttons(), 0xFFFF);
    EXPECT_EQ(frame_buttons(), 0xFFFF & ~PSX_PAD_CROSS);

    // A transform rewrites the pad; removing it gives one neutral frame.
    const ZIDUraPadTransform rec{24, 0x3, 0, 0, transform};
    ASSERT_EQ(psx_mod_set_pad_transform(0, &rec), 1);
    s_use = 1;
    // Start alone, while the keyboard still holds Cross: the transform's word replaces the pad's
    // and is not joined to it. Type 0 is within the mask 0x3.
    s_out = {40, 0xFFFF & ~PSX_PAD_START, 0, {128, 128, 128, 128}, {0, 0, 0}};
    EXPECT_EQ(frame_buttons(), 0xFFFF & ~PSX_PAD_START);
    mod_pad_transform_reset();
    EXPECT_EQ(frame_buttons(), 0xFFFF);
    EXPECT_EQ(frame_buttons(), 0xFFFF & ~PSX_PAD_CROSS);
    key(kScanX, false);
    p = PlayerInput{};
}

TEST(mod_pad_chain, TheDeviceRefreshPresentsTheTransformsInitialType) {
    InputTestState input;
    ModPadScope scope;
    PlayerInput &p = g_players[0];
    p = PlayerInput{};
    p.device = PlayerDevice::keyboard;
    refresh_player_devices();
    const int own = sio_get_pad_analog(0);
    // If the keyboard player's own type were already 3, the check after registering would prove
    // nothing.
    ASSERT_NE(own, 3);
    // 0x9 sets bits 0 and 3, so the initial type 3 is allowed.
    const ZIDUraPadTransform rec{24, 0x9, 3, 0, transform};
    ASSERT_EQ(psx_mod_set_pad_transform(0, &rec), 1);
    refresh_player_devices();
    EXPECT_EQ(sio_get_pad_analog(0), 3);
    // No frame is run after this removal; the neutral frame it owes is collected when scope is
    // destroyed.
    mod_pad_transform_reset();
    refresh_player_devices();
    EXPECT_EQ(sio_get_pad_analog(0), own);
    p = PlayerInput{};
}

} // namespace
