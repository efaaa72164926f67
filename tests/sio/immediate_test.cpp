// The immediate mode (PSX_SIO_PAD_SYNC_RX=1, read once per process, so this binary sets it before
// any byte is written): a controller byte is answered at once and its interrupt comes 1,258
// cycles after the write; card bytes keep the paced timing.
#include <gtest/gtest.h>

#include <cstdlib>

#include "sio.h"
#include "sio_driver.h"

using namespace siotest;

namespace {

const bool g_env_set = ::setenv("PSX_SIO_PAD_SYNC_RX", "1", 1) == 0;

class Immediate : public PortFixture {
  protected:
    void SetUp() override {
        ASSERT_TRUE(g_env_set);
        PortFixture::SetUp();
    }
};

TEST_F(Immediate, ControllerBytesAnswerAtOnce) {
    u32 audit0[21];
    sio_get_card_arm_audit(audit0);
    select(0);
    const auto a = exchange({0x01, 0x42, 0, 0, 0});
    deselect();
    EXPECT_EQ(hex(values(a)), "FF 41 5A FF FF");
    for (size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(a[i].rx_at, 0u) << i;
        EXPECT_EQ(a[i].irq_at, i + 1 < a.size() ? 1258u : kNever) << i;
    }
    u32 audit[21];
    sio_get_card_arm_audit(audit);
    EXPECT_EQ(audit[7] - audit0[7], 5u) << "controller record: bytes";
    EXPECT_EQ(audit[8] - audit0[8], 4u) << "acknowledges scheduled";
    EXPECT_EQ(audit[9] - audit0[9], 1u) << "bytes without acknowledge";
}

TEST_F(Immediate, WithoutInterruptEnableTheAcknowledgeShowsAtOnce) {
    select(0, false);
    const Answer a = send(0x01);
    deselect();
    EXPECT_EQ(a.ack_at, 0u);
    EXPECT_EQ(a.irq_at, kNever);
}

TEST_F(Immediate, CardBytesStayPaced) {
    select(0);
    const auto a = exchange({0x81, 'S', 0, 0, 0, 0, 0, 0});
    deselect();
    EXPECT_EQ(hex(values(a)), "FF 08 5A 5D 04 00 00 80");
    for (const Answer &x : a)
        EXPECT_EQ(x.rx_at, 1088u);
}

} // namespace
