// The BIOS's pads (guest kpad), generated and interpreted: a digital pad in port 1 with chosen
// buttons held, nothing in port 2. InitPad clears the buffers, nothing arrives before the first
// vertical blank, each blank brings status 0, id 0x41 and the button word (active low) for port
// 1 and status 0xFF for port 2, and after StopPad the buffers stay as the program left them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sio.h"
#include "support/guest_run.h"
#include "support/guest_variant.h"

namespace {

using guest_variant::Way;

CPUState g_ctx;

class Pads : public guest_variant::Fixture {};

TEST_P(Pads, BuffersAreFilledAtEachVerticalBlankUntilStopped) {
    struct Held {
        u16 pressed; // bit 4 up, 14 cross, ...
    };
    for (const Held h : {Held{0x0010}, Held{0x4008}}) {
        SCOPED_TRACE(h.pressed);
        guest_variant::InterpreterWatch watch(GetParam());
        const guest_run::Run r = guest_run::run(&g_ctx, DEVICE_ROM, DEVICE_EXE, [&] {
            sio_init();
            sio_connect_pad(0);
            sio_set_pad_state(static_cast<u16>(~h.pressed));
        });
        ASSERT_EQ(r.exited, 1) << r.tty;
        EXPECT_EQ(r.exit_code, 0);
        const u32 filled = 0x4100u | u32(static_cast<u16>(~h.pressed)) << 16;
        const std::vector<u32> want = {1, 0, 0, 1, 0, filled, 0xFF, filled, 0xFF, 1, 0x11111111u};
        EXPECT_EQ(r.words(), want) << r.tty;
    }
}

INSTANTIATE_TEST_SUITE_P(, Pads, ::testing::Values(Way::Generated, Way::Interpreted), guest_variant::name);

} // namespace
