// The pad chain without devices: the stick maths against hand-worked values, the normalising of
// exchanged pads, the chain's order over a scripted table (source, local capture, release, guard
// and transform records), the serial-port writes and PSX_HOLD_PADS.
#include <gtest/gtest.h>

#include <cstring>

#include "input.h"
#include "input_test_util.h"
#include "sio.h"

namespace {

TEST(pad_chain, SticksAgainstHandWorkedValues) {
    const struct {
        int x, y, dz, anti;
        u8 want_x, want_y;
    } cases[] = {
        {0, 0, 3277, 0, 0x80, 0x80},
        {3000, -1000, 3277, 8000, 0x80, 0x80}, // inside the dead zone
        {3278, 0, 3277, 8000, 0x9F, 0x80},     // just outside: the anti-dead-zone's 8000
        {-32768, 0, 3277, 0, 0x00, 0x80},
        {32767, 0, 3277, 0, 0xFF, 0x80},
        {-100, 0, -5, 0, 0x7F, 0x80}, // a negative dead zone counts 0
        {20000, 20000, 0, 0, 0xCE, 0xCE},
        {32767, 32767, 0, 0, 0xDA, 0xDA}, // the radius is capped, the direction kept
        {0, -20000, 3277, 4000, 0x80, 0x30},
        {-32768, -32768, 0, 0, 0x25, 0x25},
        {32767, 0, 32767, 0, 0x80, 0x80}, // a full dead zone: always centred
        {10000, 0, 0, 99999, 0xFF, 0x80}, // anti clamped to 32767: any deflection is full
    };
    for (const auto &c : cases) {
        u8 x = 1, y = 1;
        psx_stick_to_dualshock(c.x, c.y, c.dz, c.anti, &x, &y);
        EXPECT_EQ(x, c.want_x) << c.x << "," << c.y;
        EXPECT_EQ(y, c.want_y) << c.x << "," << c.y;
    }
}

// A scripted table: what each slot returns, and the order the chain called them in.
struct Script {
    int guard = 0, capture = 1, sourced = 0, released = 0, transform = 0;
    PsxNetPad local{0xFFFF, {0x80, 0x80, 0x80, 0x80}, 1, 1};
    PsxModPadSourceState state{};
    std::string calls;
    u32 frame_size = 0, frame_flags = 0, frame_lt = 0, out_size = 0;
};
Script *s_script;

PadExtOps scripted_ops(Script *s) {
    s_script = s;
    PadExtOps ops{};
    ops.guard_active = [](void *) { return s_script->guard; };
    ops.capture_local = [](void *, int, PsxNetPad *pad, int suppress) {
        s_script->calls += suppress ? "C" : "c";
        *pad = s_script->local;
        return s_script->capture;
    };
    ops.source_sample = [](void *, int, PsxModPadSourceState *st, int *released) {
        s_script->calls += "s";
        *st = s_script->state;
        *released = s_script->released;
        return s_script->sourced;
    };
    ops.source_release = [](void *, int, PsxNetPad *pad) {
        s_script->calls += "r";
        *pad = PsxNetPad{0xFFFF, {0x80, 0x80, 0x80, 0x80}, 1, 1};
    };
    ops.source_resolve = [](void *, int, const PsxModPadSourceState *st, int, PsxNetPad *pad) {
        s_script->calls += "v";
        std::memcpy(pad->analog, st->sticks, 4);
        pad->type = 1;
        pad->valid = 1;
    };
    ops.mouse_reset = [](void *) { s_script->calls += "m"; };
    ops.mouse_fold = [](void *, int, int, u16 *, u8 *, u8 *) { s_script->calls += "f"; };
    ops.host_extras = [](void *, int, u32 *flags, u8 *lt, u8 *rt) {
        *flags = 1;
        *lt = 200;
        *rt = 100;
    };
    ops.pad_transform = [](void *, int, const void *frame, const void *, void *out) {
        s_script->calls += "t";
        u32 f[11];
        std::memcpy(f, frame, sizeof f);
        s_script->frame_size = f[0];
        s_script->frame_flags = f[8];
        s_script->frame_lt = f[9];
        u32 o[10];
        std::memcpy(o, out, sizeof o);
        s_script->out_size = o[0];
        o[1] = 0x0FFF; // buttons
        o[3] = 0x1FF;  // analog[0]: its low byte
        std::memcpy(out, o, sizeof o);
        return s_script->transform;
    };
    return ops;
}

TEST(pad_chain, TheChainsOrderAndRecords) {
    {
        // Local only: capture, then the mouse folds.
        Script s;
        PadExtOps ops = scripted_ops(&s);
        ops.pad_transform = nullptr;
        PsxNetPad pad{};
        ASSERT_EQ(pad_ext_resolve(&ops, 0, &pad), 1);
        EXPECT_EQ(s.calls, "scf");
    }
    {
        // A source: the union of pressed buttons, the source's sticks; the transform sees flag 8.
        Script s;
        s.sourced = 1;
        s.state = {static_cast<u16>(0xFFFF & ~0x4000), {1, 2, 3, 4}, 1, 1};
        s.local.buttons = static_cast<u16>(0xFFFF & ~0x0010);
        PadExtOps ops = scripted_ops(&s);
        PsxNetPad pad{};
        ASSERT_EQ(pad_ext_resolve(&ops, 0, &pad), 1);
        EXPECT_EQ(s.calls, "scvtf");
        EXPECT_EQ(pad.buttons, 0xFFFF & ~0x4000 & ~0x0010);
        EXPECT_EQ(pad.analog[0], 1);
        EXPECT_EQ(s.frame_size, 44u);
        EXPECT_EQ(s.out_size, 40u);
        EXPECT_EQ(s.frame_flags, 9u);
        EXPECT_EQ(s.frame_lt, 200u);
    }
    {
        // The source just removed: one neutral frame, the mouse reset.
        Script s;
        s.sourced = s.released = 1;
        PadExtOps ops = scripted_ops(&s);
        PsxNetPad pad{};
        ASSERT_EQ(pad_ext_resolve(&ops, 0, &pad), 1);
        EXPECT_EQ(s.calls, "srm");
        EXPECT_EQ(pad.buttons, 0xFFFF);
    }
    {
        // Under the guard: triggers 0 in the frame, the transform's buttons replaced by none.
        Script s;
        s.guard = s.transform = 1;
        PadExtOps ops = scripted_ops(&s);
        PsxNetPad pad{};
        ASSERT_EQ(pad_ext_resolve(&ops, 0, &pad), 1);
        EXPECT_EQ(s.calls, "sCtm");
        EXPECT_EQ(s.frame_lt, 0u);
        EXPECT_EQ(pad.buttons, 0xFFFF);
        EXPECT_EQ(pad.analog[0], 0x80);
        EXPECT_EQ(pad.type, 1);
    }
    {
        // Not under the guard the transform's output is taken (the low byte of each value).
        Script s;
        s.transform = 1;
        PadExtOps ops = scripted_ops(&s);
        PsxNetPad pad{};
        ASSERT_EQ(pad_ext_resolve(&ops, 0, &pad), 1);
        EXPECT_EQ(pad.buttons, 0x0FFF);
        EXPECT_EQ(pad.analog[0], 0xFF);
    }
    {
        // No local view: nothing to apply, the mouse reset.
        Script s;
        s.capture = 0;
        PadExtOps ops = scripted_ops(&s);
        PsxNetPad pad{};
        EXPECT_EQ(pad_ext_resolve(&ops, 0, &pad), 0);
        EXPECT_EQ(s.calls, "scm");
    }
}

TEST(pad_chain, TheSerialPortWritesAndTheEnvironmentHold) {
    InputTestState state;
    sio_set_pad_connected(0, 1);
    const PsxNetPad pad{0x0FF0, {0x10, 0x20, 0x30, 0x40}, 1, 1};
    psx_pad_apply_to_sio(0, &pad);
    psx_pad_apply_to_sio(1, nullptr);
    EXPECT_EQ(sio_get_pad_buttons_slot(0), 0x0FF0);
    u8 sticks[4];
    sio_get_pad_sticks(0, sticks);
    EXPECT_EQ(sticks[0], 0x10);
    EXPECT_EQ(sticks[3], 0x40);

    // A forced word in analog mode drives the left stick from the d-pad.
    g_players[0].device = PlayerDevice::keyboard;
    g_players[0].pad_mode = 1;
    apply_input_override_to_sio(static_cast<u16>(0xFFFF & ~0x0020 & ~0x0010));
    sio_get_pad_sticks(0, sticks);
    EXPECT_EQ(sticks[0], 0xFF);
    EXPECT_EQ(sticks[1], 0x00);
    EXPECT_EQ(sticks[2], 0x80);

    setenv("PSX_HOLD_PADS", "bfff", 1);
    env_pad_hold_forget_for_test();
    testing::internal::CaptureStdout();
    env_pad_hold_apply();
    env_pad_hold_apply();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "velkaroth: PSX_HOLD_PADS 1 port(s)\n");
    EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xBFFF);
    setenv("PSX_HOLD_PADS", "zz", 1);
    env_pad_hold_forget_for_test();
    testing::internal::CaptureStdout();
    sio_set_pad_state_slot(0, 0x1234);
    env_pad_hold_apply();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(sio_get_pad_buttons_slot(0), 0x1234);
    unsetenv("PSX_HOLD_PADS");
    env_pad_hold_forget_for_test();
}

} // namespace
