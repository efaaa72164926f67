// The controller through the port's registers: transcripts of whole exchanges (bytes sent, the
// answers, which were acknowledged, and when the answer, the acknowledge and interrupt 7 came),
// the configuration commands and their tables, the motors, and the host's type requests.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "sio.h"
#include "sio_driver.h"

using namespace siotest;

namespace {

class Pad : public ::testing::Test {
  protected:
    void SetUp() override {
        reset_port();
        sio_connect_pad(0);
        sio_set_pad_state(0x7FFE); // two buttons down
        sio_set_pad_sticks(0, 0x11, 0x22, 0x33, 0x44);
    }
    // One exchange inside one select.
    static std::vector<Answer> run(const std::vector<u8> &bytes) {
        select(0);
        auto a = exchange(bytes);
        deselect();
        return a;
    }
};

constexpr bool Y = true, N = false;

struct Transcript {
    const char *name;
    std::function<void()> setup;
    std::vector<u8> sent;
    std::vector<u8> answers;
    std::vector<bool> acks;
};

TEST_F(Pad, Transcripts) {
    const Transcript cases[] = {
        {"digital poll", [] {}, {0x01, 0x42, 0, 0, 0}, {0xFF, 0x41, 0x5A, 0xFE, 0x7F}, {Y, Y, Y, Y, N}},
        {"analog poll: right stick first",
         [] { sio_set_pad_analog(0, 1, 0x11, 0x22, 0x33, 0x44); },
         {0x01, 0x42, 0, 0, 0, 0, 0, 0, 0},
         {0xFF, 0x73, 0x5A, 0xFE, 0x7F, 0x33, 0x44, 0x11, 0x22},
         {Y, Y, Y, Y, Y, Y, Y, Y, N}},
        {"enter configuration", [] {}, {0x01, 0x43, 0x00, 0x01, 0x00}, {0xFF, 0x41, 0x5A, 0xFE, 0x7F},
         {Y, Y, Y, Y, N}},
        {"disconnected pad", [] { sio_set_pad_connected(0, 0); }, {0x01, 0x42, 0, 0}, {0xFF, 0xFF, 0xFF, 0xFF},
         {N, N, N, N}},
        {"unknown command outside configuration", [] {}, {0x01, 0x45, 0}, {0xFF, 0xFF, 0xFF}, {Y, N, N}},
        {"configuration not allowed: digital answers its identity",
         [] { sio_set_pad_config_capable(0, 0); },
         {0x01, 0x43, 0},
         {0xFF, 0x41, 0xFF},
         {Y, N, N}},
        {"NeGcon poll", [] {
             sio_set_pad_type(0, 3, 0x90, 0, 0, 0);
             sio_set_pad_negcon(0, 0xA1, 0xA2, 0xA3);
         },
         {0x01, 0x42, 0, 0, 0, 0, 0, 0, 0},
         {0xFF, 0x23, 0x5A, 0xFE, 0x7F, 0x90, 0xA1, 0xA2, 0xA3},
         {Y, Y, Y, Y, Y, Y, Y, Y, N}},
        {"JogCon poll: steering as a signed word, turning right",
         [] { sio_set_pad_type(0, 2, 0x90, 0x80, 0x80, 0x80); },
         {0x01, 0x42, 0, 0, 0, 0, 0, 0, 0},
         {0xFF, 0xE3, 0x5A, 0xFE, 0x7F, 0x10, 0x00, 0x01, 0x00},
         {Y, Y, Y, Y, Y, Y, Y, Y, N}},
    };
    for (const Transcript &t : cases) {
        SCOPED_TRACE(t.name);
        SetUp();
        t.setup();
        const auto a = run(t.sent);
        EXPECT_EQ(hex(values(a)), hex(t.answers));
        EXPECT_EQ(acks(a), t.acks);
        for (size_t i = 0; i < a.size(); ++i) {
            // Every answer is there when the byte has gone through the shifter; the acknowledge
            // and interrupt 7 follow 170 cycles later, or never.
            EXPECT_EQ(a[i].rx_at, 1088u) << "byte " << i;
            EXPECT_EQ(a[i].ack_at, t.acks[i] ? 1258u : kNever) << "byte " << i;
            EXPECT_EQ(a[i].irq_at, t.acks[i] ? 1258u : kNever) << "byte " << i;
        }
    }
    // The second slot: the address byte goes unanswered.
    select(1);
    const Answer addr = send(0x01);
    deselect();
    EXPECT_EQ(addr.value, 0xFF);
    EXPECT_FALSE(addr.ack);
}

// Without control bit 12 the acknowledge still shows in the status, but no interrupt follows.
TEST_F(Pad, AcknowledgeWithoutInterruptEnable) {
    select(0, false);
    const Answer a = send(0x01);
    deselect();
    EXPECT_EQ(a.ack_at, 1258u);
    EXPECT_EQ(a.irq_at, kNever);
}

TEST_F(Pad, ConfigurationModeAnswersWithTheConfigIdentity) {
    run({0x01, 0x43, 0x00, 0x01, 0x00});
    // Even a digital pad answers eight bytes in configuration mode.
    const auto a = run({0x01, 0x42, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(hex(values(a)), "FF F3 5A FE 7F 33 44 11 22");
    EXPECT_FALSE(a.back().ack);
    run({0x01, 0x43, 0x00, 0x00, 0, 0, 0, 0, 0}); // leave it
    EXPECT_EQ(hex(values(run({0x01, 0x42, 0, 0, 0}))), "FF 41 5A FE 7F");
}

// 01 44 00 01 03: analog and locked; a host request that does not cross the NeGcon boundary
// waits for the unlock, one that crosses it does not.
TEST_F(Pad, LockHoldsHostTypeRequests) {
    run({0x01, 0x43, 0x00, 0x01, 0x00});
    const auto a = run({0x01, 0x44, 0x00, 0x01, 0x03});
    EXPECT_EQ(hex(values(a)), "FF F3 5A 00 00");
    EXPECT_EQ(sio_get_pad_analog(0), 1);
    EXPECT_EQ(sio_get_pad_mode_locked(0), 1);
    run({0x01, 0x43, 0x00, 0x00, 0, 0, 0, 0, 0});

    sio_request_pad_type(0, 0);
    run({0x01, 0x42, 0, 0, 0});
    EXPECT_EQ(sio_get_pad_analog(0), 1) << "locked: the request waits";

    run({0x01, 0x43, 0x00, 0x01, 0, 0, 0, 0, 0});
    run({0x01, 0x44, 0x00, 0x00, 0x02, 0, 0, 0, 0}); // digital, unlocked
    sio_set_pad_analog(0, 1, 0x80, 0x80, 0x80, 0x80);
    run({0x01, 0x44, 0x00, 0x01, 0x03, 0, 0, 0, 0}); // analog, locked again
    run({0x01, 0x43, 0x00, 0x00, 0, 0, 0, 0, 0});
    sio_request_pad_type(0, 3);
    run({0x01, 0x42, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(sio_get_pad_analog(0), 3) << "a request across the NeGcon boundary passes the lock";
    EXPECT_EQ(sio_get_pad_mode_locked(0), 0) << "and clears it";

    // A request for the current type cancels the pending one.
    sio_request_pad_type(0, 0);
    sio_request_pad_type(0, 3);
    run({0x01, 0x42, 0, 0, 0});
    EXPECT_EQ(sio_get_pad_analog(0), 3);
}

TEST_F(Pad, RumbleMapThenPollDrivesTheMotors) {
    sio_set_pad_analog(0, 1, 0x80, 0x80, 0x80, 0x80);
    run({0x01, 0x43, 0x00, 0x01, 0x00});
    const auto map = run({0x01, 0x4D, 0x00, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF});
    EXPECT_EQ(hex(values(map)), "FF F3 5A FF FF FF FF FF FF") << "the old map is answered";
    run({0x01, 0x43, 0x00, 0x00, 0, 0, 0, 0, 0});
    run({0x01, 0x42, 0x00, 0x9C, 0xE1, 0, 0, 0, 0});
    u8 small = 0, large = 0;
    EXPECT_EQ(sio_get_pad_rumble(0, &small, &large), 0x9C);
    EXPECT_EQ(large, 0xE1);

    sio_set_pad_connected(0, 0);
    EXPECT_EQ(sio_get_pad_rumble(0, &small, &large), 0);
    EXPECT_EQ(large, 0) << "an unplugged pad has no motors";
    EXPECT_EQ(hex(values(run({0x01, 0x42}))), "FF FF");
}

TEST_F(Pad, JogConMotorByte) {
    sio_set_pad_type(0, 2, 0x80, 0x80, 0x80, 0x80);
    run({0x01, 0x43, 0x00, 0x01, 0x00});
    run({0x01, 0x4D, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    run({0x01, 0x43, 0x00, 0x00, 0, 0, 0, 0, 0});
    const auto a = run({0x01, 0x42, 0x00, 0x3A, 0, 0, 0, 0, 0});
    u8 cmd = 0, strength = 0;
    EXPECT_EQ(sio_get_pad_jogcon_motor(0, &cmd, &strength), 3);
    EXPECT_EQ(strength, 10);
    EXPECT_EQ(hex(values(a)), "FF E3 5A FE 7F 00 00 00 00") << "no motor command was sent before this poll";
    // The next poll reports the command in byte 6 and no turning.
    EXPECT_EQ(hex(values(run({0x01, 0x42, 0x00, 0x3A, 0, 0, 0, 0, 0}))), "FF E3 5A FE 7F 00 00 30 00");
    u8 s = 0, l = 0;
    EXPECT_EQ(sio_get_pad_rumble(0, &s, &l), 0) << "the JogCon motor is not the pad's small motor";
}

struct ConfigCase {
    const char *name;
    int type;
    bool legacy;
    u8 cmd;
    std::vector<u8> params; // bytes sent after the command byte
    std::string answers;    // from the command byte on
};

// The configuration tables, by command, table set and type.
TEST_F(Pad, ConfigurationCommands) {
    const ConfigCase cases[] = {
        {"0x44 full", 0, false, 0x44, {0, 0, 0, 0, 0, 0, 0}, "F3 5A 00 00 00 00 00 00"},
        {"0x45 digital", 0, false, 0x45, {0, 0, 0, 0, 0, 0, 0}, "F3 5A 03 00 01 02 01 00"},
        {"0x45 analog: LED on", 1, false, 0x45, {0, 0, 0, 0, 0, 0, 0}, "F3 5A 03 01 01 02 01 00"},
        {"0x45 JogCon", 2, false, 0x45, {0, 0, 0, 0, 0, 0, 0}, "F3 5A 01 02 01 01 01 00"},
        {"0x46", 1, false, 0x46, {0, 0, 0, 0, 0, 0, 0}, "F3 5A 00 00 01 02 00 0A"},
        {"0x46 JogCon parameter 1", 2, false, 0x46, {0, 1, 0, 0, 0, 0, 0}, "F3 5A 00 00 01 01 01 14"},
        {"0x46 JogCon parameter 0", 2, false, 0x46, {0, 0, 0, 0, 0, 0, 0}, "F3 5A 00 00 01 02 00 0A"},
        {"0x47", 1, false, 0x47, {0, 0, 0, 0, 0, 0, 0}, "F3 5A 00 00 02 00 01 00"},
        {"0x47 JogCon non-zero parameter", 2, false, 0x47, {0, 5, 0, 0, 0, 0, 0}, "F3 5A 00 00 00 00 00 00"},
        {"0x4C", 1, false, 0x4C, {0, 0, 0, 0, 0, 0, 0}, "F3 5A 00 00 00 04 00 00"},
        {"0x4C JogCon parameter 1", 2, false, 0x4C, {0, 1, 0, 0, 0, 0, 0}, "F3 5A 00 00 03 00 00 00"},
        {"0x4C JogCon parameter 0", 2, false, 0x4C, {0, 0, 0, 0, 0, 0, 0}, "F3 5A 00 00 00 04 00 00"},
        {"0x4F", 1, false, 0x4F, {0, 0, 0, 0, 0, 0, 0}, "F3 5A 00 00 00 00 00 00"},
        {"0x4E: none", 1, false, 0x4E, {0}, "FF FF"},
        {"legacy 0x43", 1, true, 0x43, {0, 0, 0, 0, 0, 0, 0}, "F3 5A 00 00 00 00 00 00"},
        {"legacy 0x45", 2, true, 0x45, {0, 0, 0, 0, 0, 0, 0}, "F3 5A 03 01 01 02 01 00"},
        {"legacy 0x4D", 1, true, 0x4D, {0, 0, 0, 0, 0, 0, 0}, "F3 5A 00 00 00 00 00 00"},
        {"legacy 0x44: none", 1, true, 0x44, {0}, "FF FF"},
    };
    for (const ConfigCase &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        sio_set_pad_type(0, c.type, 0x80, 0x80, 0x80, 0x80);
        sio_set_legacy_cfg(c.legacy);
        if (!c.legacy) run({0x01, 0x43, 0x00, 0x01, 0, 0, 0, 0, 0});
        std::vector<u8> bytes(2 + c.params.size());
        bytes[0] = 0x01;
        bytes[1] = c.cmd;
        std::copy(c.params.begin(), c.params.end(), bytes.begin() + 2);
        auto a = run(bytes);
        a.erase(a.begin());
        EXPECT_EQ(hex(values(a)), c.answers);
        EXPECT_FALSE(a.back().ack);
        sio_set_legacy_cfg(0);
    }
}

TEST_F(Pad, TypeChangesAcrossTheNeGconBoundaryResetTheMotors) {
    sio_set_pad_analog(0, 1, 0x80, 0x80, 0x80, 0x80);
    run({0x01, 0x43, 0x00, 0x01, 0x00});
    run({0x01, 0x4D, 0x00, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF});
    sio_set_pad_type(0, 2, 0x80, 0x80, 0x80, 0x80); // analog to JogCon: map and mode stay
    EXPECT_EQ(hex(values(run({0x01, 0x42, 0, 0, 0, 0, 0, 0, 0}))), "FF F3 5A FE 7F 00 00 00 00");
    sio_set_pad_type(0, 3, 0x80, 0x80, 0x80, 0x80); // to NeGcon: configuration left, map cleared
    sio_set_pad_type(0, 1, 0x80, 0x80, 0x80, 0x80);
    run({0x01, 0x42, 0x00, 0x55, 0x66, 0, 0, 0, 0});
    u8 s = 1, l = 1;
    EXPECT_EQ(sio_get_pad_rumble(0, &s, &l), 0);
    EXPECT_EQ(l, 0);
    EXPECT_EQ(hex(values(run({0x01, 0x42, 0, 0, 0}))).substr(0, 5), "FF 73");
}

TEST_F(Pad, CanonicalStateForSessions) {
    sio_set_pad_type(0, 2, 1, 2, 3, 4);
    sio_set_pad_state(0x1234);
    select(0);
    send(0x01);
    sio_netplay_canonicalize_session_pads();
    EXPECT_EQ(sio_get_pad_analog(0), 0);
    EXPECT_EQ(sio_get_pad_buttons(), 0xFFFF);
    u8 sticks[4];
    sio_get_pad_sticks(0, sticks);
    EXPECT_EQ(hex({sticks, sticks + 4}), "80 80 80 80");
    EXPECT_EQ(sio_get_pad_connected(0), 1);
    // The controller-owned exchange was dropped: the next 0x01 starts a new one.
    EXPECT_EQ(hex(values(exchange({0x01, 0x42, 0, 0, 0}))), "FF 41 5A FF FF");
    deselect();
    // Other ports answer neutrally.
    sio_get_pad_sticks(1, sticks);
    EXPECT_EQ(hex({sticks, sticks + 4}), "80 80 80 80");
    EXPECT_EQ(sio_get_pad_buttons_slot(1), 0xFFFF);
}

} // namespace
