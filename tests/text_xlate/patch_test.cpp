// The fixed-place passes of the call hook: glyph labels, in-place messages and separators written
// into guest RAM where their source bytes stand, on the first call and every 512th after it. The
// code-change module's reference image is the spy on the spans blessed: it starts unlike RAM in
// every byte, so after a pass it equals RAM exactly where a span was blessed and nowhere else.
#include "xlate_test_support.h"

#include "core/code_change.h"

namespace {

using namespace xlt;

constexpr u32 kBase = 0x80050000u, kImage = 0x50000u, kImageSize = 0x1000u;

const char *const kTables = R"(
[[glyph_label]]
addr = 0x80050000
src_hex = "83418342"
en = "ABCD"
width = 7
[[glyph_label]]
addr = 0x80050010
src_hex = "8341"
en = "A"
width = 6
[[glyph_label]]
addr = 0x80050020
src_hex = "41"
en = "A"
[[glyph_label]]
addr = 0x80050030
src_hex = "8341"
en = "A"
[[glyph_label]]
addr = 0x80050040
src_hex = "834183428343"
en = "A\tB"
[[glyph_label]]
addr = 0x801FFFE0
src_hex = "83418342"
en = "AB"
width = 0x30
[[entry]]
src_hex = "82a082a282a482a682a8"
en = "Hi"
ram_addr = 0x80050100
[[entry]]
src_hex = "83418342"
en = "Hello"
ram_addr = 0x80050120
[[entry]]
src_hex = "834183428343"
en = "A\r\f"
ram_addr = 0x80050140
term = "ffff"
[[entry]]
src_hex = "8341834283438344"
en = "A"
ram_addr = 0x80050160
term = "none"
[[entry]]
src_hex = "8341834283"
en = "ABC"
ram_addr = 0x80050180
[[entry]]
src_hex = "8441"
en = "A"
ram_addr = 0x800501A0
[[entry]]
src_hex = "84"
en = "A"
ram_addr = 0x800501C0
[[entry]]
src_hex = "8442844384448445"
en = "A"
ram_addr = 0x801FFFF8
[[msg_sep]]
addr = 0x80050200
[[msg_sep]]
addr = 0x80050210
[[msg_sep]]
addr = 0x80200000
)";

struct Place {
    u32 addr;
    std::vector<u8> bytes;
};

class Patches : public Fixture {
  protected:
    CPUState ctx{};
    Game g;
    std::vector<u8> image;

    void SetUp() override {
        Fixture::SetUp();
        ::setenv("PSX_XLATE_LE", "1", 1); // arguments only: fixed places are low byte first anyway
        ctx.gpr[29] = 0x801FFF00u;
        // the source bytes where the tables expect them, but for labels 4 and separator 2
        const Place sources[] = {
            {0x80050000u, {0x83, 0x41, 0x83, 0x42, 0xEE, 0xEE, 0xEE, 0xEE}},
            {0x80050010u, {0x83, 0x41}},
            {0x80050020u, {0x41}},
            {0x80050030u, {0x83, 0x40}},
            {0x80050040u, {0x83, 0x41, 0x83, 0x42, 0x83, 0x43}},
            {0x801FFFE0u, {0x83, 0x41, 0x83, 0x42}},
            {0x80050100u, {0x82, 0xA0, 0x82, 0xA2, 0x82, 0xA4, 0x82, 0xA6, 0x82, 0xA8, 0xEE, 0xEE}},
            {0x80050120u, {0x83, 0x41, 0x83, 0x42, 0xEE}},
            {0x80050140u, {0x83, 0x41, 0x83, 0x42, 0x83, 0x43, 0xEE, 0xEE}},
            {0x80050160u, {0x83, 0x41, 0x83, 0x42, 0x83, 0x43, 0x83, 0x44, 0xEE, 0xEE}},
            {0x80050180u, {0x83, 0x41, 0x83, 0x42, 0x83, 0xEE}},
            {0x800501A0u, {0x84, 0x40}},
            {0x800501C0u, {0x84, 0xEE}},
            {0x801FFFF8u, {0x84, 0x42, 0x84, 0x43, 0x84, 0x44, 0x84, 0x45}},
            {0x80050200u, {0x40, 0x81}},
            {0x80050210u, {0x40, 0x80}},
            {0x80200000u, {0x40, 0x81}}, // with 2 MiB, a mirror of the kernel's first bytes
        };
        for (const Place &p : sources)
            poke(p.addr, p.bytes);
        image = peek(kBase, kImageSize);
        for (u8 &b : image)
            b ^= 0x55;
        dirty_ram_register_text_image(kImage, image.data(), kImageSize);
        g.table("a.toml", kTables);
        g.init();
    }
    void TearDown() override {
        dirty_ram_text_image_test_support_forget();
        Fixture::TearDown();
    }
    void call() { text_xlate_on_dispatch(&ctx, 0x80010000u); }
};

TEST_F(Patches, EachPlaceIsWrittenWhereItsSourceStands) {
    ASSERT_EQ(d::g_glyph_labels.size(), 6u);
    ASSERT_EQ(d::g_msg_inplace.size(), 8u);
    std::vector<u8> want_ram(memory_get_ram_ptr(), memory_get_ram_ptr() + PSX_RAM_MAX);
    std::vector<u8> want_image = image;
    // what each place becomes, and the span blessed from its start
    const struct {
        u32 addr;
        std::vector<u8> bytes;
        u32 blessed;
    } written[] = {
        {0x80050000u, {0x60, 0x82, 0x61, 0x82, 0x62, 0x82}, 6}, // cut after what fits in 6
        {0x80050010u, {0x60, 0x82, 0x40, 0x81, 0x40, 0x81}, 6}, // filled with full-width spaces
        {0x80050040u, {0x60, 0x82, 0x40, 0x81, 0x61, 0x82}, 6}, // a tab is a full-width space
        {0x80050100u, {0x67, 0x82, 0x89, 0x82, 0x40, 0x81, 0x40, 0x81, 0x40, 0x81, 0x00}, 12},
        {0x80050120u, {0x67, 0x82, 0x85, 0x82, 0x00}, 6},                   // cut two bytes at a time
        {0x80050140u, {0x60, 0x82, 0x10, 0xFC, 0x30, 0xFC, 0xFF, 0xFF}, 8}, // CR, form feed, ffff end
        {0x80050160u, {0x60, 0x82}, 4},                                     // kind none: no fill, no end
        {0x80050180u, {0x60, 0x82, 0x61, 0x82, 0x00}, 6},                   // an odd source length
        {0x80050200u, {0xFF, 0xFF}, 2},
    };
    for (const auto &w : written) {
        std::copy(w.bytes.begin(), w.bytes.end(), want_ram.begin() + (w.addr & 0x1FFFFF));
        const u32 at = (w.addr & 0x1FFFFF) - kImage;
        std::copy(want_ram.begin() + (w.addr & 0x1FFFFF), want_ram.begin() + (w.addr & 0x1FFFFF) + w.blessed,
                  want_image.begin() + at);
    }
    call();
    EXPECT_EQ(std::memcmp(want_ram.data(), memory_get_ram_ptr(), PSX_RAM_MAX), 0)
        << "RAM beyond the places changed";
    EXPECT_EQ(image, want_image) << "blessed spans";
    // pending: the label of width 1, the one whose source differs and the one past the RAM end; the
    // message whose source differs and the one whose end lies past the RAM's (the one-byte message
    // is patched with nothing written); the separator over other bytes and the one in a mirror
    EXPECT_EQ(d::g_glyph_pending, 3);
    EXPECT_EQ(d::g_msg_inplace_pending, 2);
    EXPECT_EQ(d::g_msg_sep_pending, 2);
    EXPECT_TRUE(d::g_msg_inplace[6].patched);
}

TEST_F(Patches, PassesRunOnTheFirstCallAndEvery512th) {
    call();
    poke(0x80050030u, {0x83, 0x41});
    poke(0x80050210u, {0x40, 0x81});
    for (int n = 1; n < 512; ++n)
        call();
    EXPECT_EQ(peek(0x80050030u, 2), (std::vector<u8>{0x83, 0x41})) << "not before the 512th call";
    EXPECT_EQ(d::g_glyph_pending, 3);
    call();
    EXPECT_EQ(peek(0x80050030u, 2), (std::vector<u8>{0x60, 0x82}));
    EXPECT_EQ(peek(0x80050210u, 2), (std::vector<u8>{0xFF, 0xFF}));
    EXPECT_EQ(d::g_glyph_pending, 2);
    EXPECT_EQ(d::g_msg_sep_pending, 1);
    // a patched place is left alone when its source comes back
    poke(0x80050010u, {0x83, 0x41, 0x00, 0x00});
    for (int n = 0; n < 512; ++n)
        call();
    EXPECT_EQ(peek(0x80050010u, 4), (std::vector<u8>{0x83, 0x41, 0x00, 0x00}));
}

TEST_F(Patches, NothingIsPatchedWhileTheLanguageAppliesNothing) {
    text_xlate_set_language("off");
    const std::vector<u8> before(memory_get_ram_ptr(), memory_get_ram_ptr() + PSX_RAM_MAX);
    call();
    EXPECT_EQ(std::memcmp(before.data(), memory_get_ram_ptr(), PSX_RAM_MAX), 0);
    EXPECT_EQ(d::g_calls.load(), 0u);
}

} // namespace
