// The formatter behind the guest printf, compiled natively: each directive it supports, field
// widths and padding, the extremes of 32-bit values, and pass-through of what it does not know.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdint>
#include <string>

#include "psx/format.h"

namespace {

struct Capture {
    std::string text;
};

void capture(char c, void *ctx) { static_cast<Capture *>(ctx)->text += c; }

// Formats through psx_vformat and checks that the returned count matches what was produced.
std::string format(const char *fmt, ...) {
    Capture out;
    va_list ap;
    va_start(ap, fmt);
    const int n = psx_vformat(capture, &out, fmt, ap);
    va_end(ap);
    EXPECT_EQ(size_t(n), out.text.size()) << fmt;
    return out.text;
}

TEST(GuestFormat, Directives) {
    EXPECT_EQ(format("plain text"), "plain text");
    EXPECT_EQ(format("%d %d %d", 0, 42, -42), "0 42 -42");
    EXPECT_EQ(format("%d %d", INT32_MIN, INT32_MAX), "-2147483648 2147483647");
    EXPECT_EQ(format("%u %u", 0u, 0xFFFFFFFFu), "0 4294967295");
    EXPECT_EQ(format("%x %X %x", 0xDEADBEEFu, 0xDEADBEEFu, 0u), "deadbeef DEADBEEF 0");
    EXPECT_EQ(format("%c%c%%", 'o', 'k'), "ok%");
    EXPECT_EQ(format("[%s] [%s]", "str", static_cast<const char *>(nullptr)), "[str] [(null)]");
    EXPECT_EQ(format("%ld %lu %lx", -5L, 7UL, 0xABCUL), "-5 7 abc");
}

TEST(GuestFormat, WidthAndPadding) {
    EXPECT_EQ(format("%08x", 0xBEEFu), "0000beef");
    EXPECT_EQ(format("%08X", 0x12345678u), "12345678");
    EXPECT_EQ(format("%4x", 0xFu), "   f");
    EXPECT_EQ(format("%2x", 0xABCDu), "abcd"); // width is a minimum
    EXPECT_EQ(format("%5d|%-5d|%05d", -42, -42, -42), "  -42|-42  |-0042");
    EXPECT_EQ(format("%-08d|", 7), "7       |"); // '-' wins over '0'
    EXPECT_EQ(format("%3c|%-3s|%6s", 'a', "b", "cd"), "  a|b  |    cd");
    EXPECT_EQ(format("%4u: %08x", 3u, 0x1Fu), "   3: 0000001f");
}

TEST(GuestFormat, UnknownDirectivesPassThrough) {
    EXPECT_EQ(format("%q and %5y", 1, 2), "%q and %5y");
    EXPECT_EQ(format("ends with %"), "ends with %");
}

} // namespace
