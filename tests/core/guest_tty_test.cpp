// The guest TTY sink: how characters become stderr lines, and what a snapshot of the ring returns.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/tty.h"

namespace {

// Feeds text (each character ORed with high, which must be ignored) and returns what went to stderr.
std::string feed(const std::string &text, u32 high = 0) {
    ::testing::internal::CaptureStderr();
    // The unsigned type matters: a negative char would sign-extend and set upper bits that only
    // high is meant to set.
    for (unsigned char ch : text)
        psx_guest_tty_putchar(high | ch);
    return ::testing::internal::GetCapturedStderr();
}

TEST(GuestTty, Lines) {
    const std::string x256(256, 'x');
    // A line holds 256 characters and is printed when the next one needs room, so 300 give a piece
    // of 256 and leave 44 held. A newline arriving on a full line ends it without an extra empty
    // line.
    const struct {
        const char *name;
        std::string in;
        std::string out;
        u32 high = 0;
    } cases[] = {
        {"plain line", "hello\n", "tty: hello\n"},
        {"empty line", "\n", "tty: \n"},
        {"unfinished line is held", "partial", ""},
        {"CR LF prints once without CR", "a\r\nb\n", "tty: a\ntty: b\n"},
        {"300 characters: one 256 piece", std::string(300, 'x'), "tty: " + x256 + "\n"},
        {"257th starts the next line", std::string(300, 'x') + "\n",
         "tty: " + x256 + "\ntty: " + std::string(44, 'x') + "\n"},
        {"newline on a full line", x256 + "\n", "tty: " + x256 + "\n"},
        {"CR on a full line is dropped", x256 + "\ry\n", "tty: " + x256 + "\ntty: y\n"},
        {"only the low byte counts", "A\n", "tty: A\n", 0x100},
    };
    for (const auto &c : cases) {
        // A held partial line would otherwise be joined to the next row's text.
        psx_guest_tty_reset();
        EXPECT_EQ(feed(c.in, c.high), c.out) << c.name;
    }
    psx_guest_tty_reset();
}

class GuestTtySnapshot : public ::testing::Test {
  protected:
    // 70,000 characters, each its index mod 251, so any shift or wrap error shows.
    void SetUp() override {
        psx_guest_tty_reset();
        std::string text;
        // 251 does not divide 65536 (the remainder is 25), so a wrap error cannot land on equal
        // values. The sequence includes 10 and 13, so the ring must keep the line ends that the
        // printed lines drop.
        for (u32 i = 0; i < 70000; ++i)
            text += char(i % 251);
        feed(text);
    }
    void TearDown() override { psx_guest_tty_reset(); }

    // first is the running index of the oldest byte returned: a full ring of 65536 out of 70000
    // starts at 4464.
    static void expect_newest(const std::vector<u8> &got, u32 first) {
        for (size_t k = 0; k < got.size(); ++k)
            ASSERT_EQ(got[k], u8((first + k) % 251)) << "byte " << k;
    }
};

TEST_F(GuestTtySnapshot, NewestBytesInOrder) {
    const struct {
        u64 cap;
        u64 n;
    } cases[] = {{1 << 20, 65536}, {65536, 65536}, {65535, 65535}, {10, 10}, {0, 0}};
    for (const auto &c : cases) {
        std::vector<u8> buf(c.cap);
        u64 total = 0;
        const u64 n = psx_guest_tty_snapshot(buf.data(), c.cap, &total);
        EXPECT_EQ(n, c.n) << "cap " << c.cap;
        EXPECT_EQ(total, 70000u);
        // Trims the buffer to the bytes reported as copied, leaving the unused rest unchecked.
        buf.resize(n);
        expect_newest(buf, 70000 - u32(n));
    }
}

TEST_F(GuestTtySnapshot, NullBufferAndReset) {
    u64 total = 0;
    // Without a buffer the call still reports how many bytes it would return, here limited by the
    // cap of 100.
    EXPECT_EQ(psx_guest_tty_snapshot(nullptr, 100, &total), 100u);
    EXPECT_EQ(total, 70000u);
    EXPECT_EQ(psx_guest_tty_snapshot(nullptr, 100, nullptr), 100u);

    psx_guest_tty_reset();
    u8 buf[16];
    EXPECT_EQ(psx_guest_tty_snapshot(buf, sizeof buf, &total), 0u);
    EXPECT_EQ(total, 0u);
    feed("ab");
    EXPECT_EQ(psx_guest_tty_snapshot(buf, sizeof buf, &total), 2u);
    EXPECT_EQ(total, 2u);
    EXPECT_EQ(std::string(buf, buf + 2), "ab");
}

} // namespace
