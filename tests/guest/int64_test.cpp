// The guest libc's 64-bit helpers, compiled natively under other names, against the host's own
// 64-bit arithmetic: edge operands first, then a fixed pseudo-random sweep over operands of every
// bit length. Also the behaviour C leaves open: division by zero and INT64_MIN / -1.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

extern "C" {
int64_t guest_ashldi3(int64_t a, int b);
int64_t guest_ashrdi3(int64_t a, int b);
int64_t guest_lshrdi3(int64_t a, int b);
int guest_cmpdi2(int64_t a, int64_t b);
int guest_ucmpdi2(uint64_t a, uint64_t b);
int64_t guest_muldi3(int64_t a, int64_t b);
uint64_t guest_udivmoddi4(uint64_t n, uint64_t d, uint64_t *rem);
uint64_t guest_udivdi3(uint64_t n, uint64_t d);
uint64_t guest_umoddi3(uint64_t n, uint64_t d);
int64_t guest_divdi3(int64_t n, int64_t d);
int64_t guest_moddi3(int64_t n, int64_t d);
}

namespace {

constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

// Checks every helper on one operand pair against the host.
void check_pair(uint64_t a, uint64_t b, int shift) {
    const int64_t sa = int64_t(a), sb = int64_t(b);
    SCOPED_TRACE(testing::Message() << std::hex << "a=0x" << a << " b=0x" << b << std::dec
                                    << " shift=" << shift);
    EXPECT_EQ(uint64_t(guest_muldi3(sa, sb)), a * b);
    EXPECT_EQ(uint64_t(guest_ashldi3(sa, shift)), a << shift);
    EXPECT_EQ(uint64_t(guest_lshrdi3(sa, shift)), a >> shift);
    EXPECT_EQ(guest_ashrdi3(sa, shift), sa >> shift);
    EXPECT_EQ(guest_cmpdi2(sa, sb), sa < sb ? 0 : sa == sb ? 1 : 2);
    EXPECT_EQ(guest_ucmpdi2(a, b), a < b ? 0 : a == b ? 1 : 2);
    if (b == 0) return;
    EXPECT_EQ(guest_udivdi3(a, b), a / b);
    EXPECT_EQ(guest_umoddi3(a, b), a % b);
    if (sa == kMin && sb == -1) return;
    EXPECT_EQ(guest_divdi3(sa, sb), sa / sb);
    EXPECT_EQ(guest_moddi3(sa, sb), sa % sb);
}

TEST(GuestInt64, EdgeOperands) {
    const uint64_t values[] = {0,
                               1,
                               2,
                               3,
                               7,
                               0xFFFFFFFF,
                               0x100000000,
                               0x100000001,
                               0x7FFFFFFFFFFFFFFF,
                               0x8000000000000000,
                               0x8000000000000001,
                               0xFFFFFFFF00000000,
                               0xFFFFFFFFFFFFFFFE,
                               0xFFFFFFFFFFFFFFFF,
                               0x123456789ABCDEF0};
    const int shifts[] = {0, 1, 31, 32, 33, 63};
    for (uint64_t a : values)
        for (uint64_t b : values)
            for (int s : shifts)
                check_pair(a, b, s);
}

TEST(GuestInt64, PseudoRandomSweep) {
    uint64_t x = 0x9E3779B97F4A7C15ull; // xorshift64, fixed seed
    auto next = [&] {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        return x;
    };
    for (int i = 0; i < 20000 && !HasFailure(); i++) {
        const uint64_t r = next();
        // Vary both bit lengths so that every quotient size and both branches of a shift occur.
        const uint64_t a = next() >> (r & 63), b = next() >> ((r >> 6) & 63);
        check_pair(a, b, int((r >> 12) & 63));
    }
}

TEST(GuestInt64, CasesCLeavesOpen) {
    // Division by zero follows the console's divu: all-ones quotient, numerator as remainder.
    uint64_t rem = 0;
    EXPECT_EQ(guest_udivmoddi4(12345, 0, &rem), ~0ull);
    EXPECT_EQ(rem, 12345u);
    // INT64_MIN / -1 wraps, as the hardware's 32-bit divide does.
    EXPECT_EQ(guest_divdi3(kMin, -1), kMin);
    EXPECT_EQ(guest_moddi3(kMin, -1), 0);
}

} // namespace
