// The call hook over the runtime's own guest memory (2 and 8 MiB) and a CPU context: which
// arguments are taken as text, capture of unseen Japanese texts, the rewritten bytes and where they
// go, and every place a rewrite is refused, with guest RAM checked whole after each call.
#include "xlate_test_support.h"

#include "core/switch_rows.h"

namespace {

using namespace xlt;

constexpr u32 kText = 0x80100001u; // the byte before is 0: a string starts here
constexpr u32 kStack = 0x801FFF00u;
constexpr u32 kSlot0 = kStack - 2304; // a0's slot; a1's lies 520 bytes below, and so on

std::string rep(const char *hex2, int n) {
    std::string s;
    for (int i = 0; i < n; ++i)
        s += hex2;
    return s;
}

// "ABC", "AB", あい, 511 and 512 letters, a bell among letters, あいう.
const std::string kTables = R"(
[[entry]]
src_hex = "414243"
en = "Hi"
[[entry]]
src_hex = "4142"
en = "No"
[[entry]]
src_hex = "82a082a2"
en = "A\nB"
[[entry]]
src_hex = "41420743"
en = "Bell"
[[entry]]
src_hex = "82a082a282a4"
en = "Ok"
[[entry]]
src_hex = ")" + rep("41", 511) +
                            R"("
en = "Long"
[[entry]]
src_hex = ")" + rep("41", 512) +
                            R"("
en = "Too long"
)";

std::vector<u8> ram_copy() {
    const u8 *r = memory_get_ram_ptr();
    return {r, r + PSX_RAM_MAX};
}

class Hook : public Fixture {
  protected:
    CPUState ctx{};
    Game g;

    void arm(const std::string &tables = kTables) {
        g.table("a.toml", tables);
        g.init();
    }
    void call(u32 sp, std::initializer_list<u32> args, u32 pc = 0x80012340u) {
        ctx.gpr[29] = sp;
        ctx.gpr[31] = 0x80011110u;
        int r = 4;
        for (const u32 a : args)
            ctx.gpr[r++] = a;
        text_xlate_on_dispatch(&ctx, pc);
    }
    const d::CapturedText *captured(const std::vector<u8> &text) {
        const auto it = d::g_inv.find(d::fnv1a(text.data(), text.size()));
        return it == d::g_inv.end() ? nullptr : &it->second;
    }
    // RAM as before, apart from the bytes written at addr.
    void expect_ram(std::vector<u8> before, u32 addr, const std::vector<u8> &written) {
        std::copy(written.begin(), written.end(), before.begin() + (addr & g_psx_ram_mask));
        EXPECT_EQ(std::memcmp(before.data(), memory_get_ram_ptr(), PSX_RAM_MAX), 0)
            << "guest RAM changed elsewhere";
    }
};

TEST_F(Hook, IdleCostsNothingAndChangesNothing) {
    poke(kText, bytes("ABC"));
    call(kStack, {kText});
    EXPECT_EQ(d::g_calls.load(), 0u);
    EXPECT_EQ(ctx.gpr[4], kText);
}

// One text at a0, its terminator included; want: the bytes a0 then points at, or nothing.
TEST_F(Hook, ArgumentsTakenAsTextAndWhatTheyBecome) {
    const std::vector<u8> hi{0x82, 0x67, 0x82, 0x89, 0x00};
    const struct {
        const char *what;
        std::vector<u8> text;
        std::vector<u8> want;
        const char *env = nullptr; // a switch set to "1" before the first call
    } rows[] = {
        {"three letters", bytes("ABC") + std::vector<u8>{0}, hi},
        {"two letters", bytes("AB") + std::vector<u8>{0}, {}},
        {"two double-byte characters, zero end",
         {0x82, 0xA0, 0x82, 0xA2, 0x00},
         {0x82, 0x60, 0x82, 0x61, 0x00}},
        {"FF FF end: line break FE FF",
         {0x82, 0xA0, 0x82, 0xA2, 0xFF, 0xFF},
         {0x82, 0x60, 0xFE, 0xFF, 0x82, 0x61, 0xFF, 0xFF}},
        {"511 letters and a zero",
         std::vector<u8>(511, 'A') + std::vector<u8>{0},
         {0x82, 0x6B, 0x82, 0x8F, 0x82, 0x8E, 0x82, 0x87, 0x00}},
        {"512 letters: no end within the scan", std::vector<u8>(512, 'A') + std::vector<u8>{0}, {}},
        {"first byte not text", std::vector<u8>{0x07} + bytes("ABC") + std::vector<u8>{0}, {}},
        {"low byte first", bytes("ABC") + std::vector<u8>{0}, {0x67, 0x82, 0x89, 0x82, 0x00}, "PSX_XLATE_LE"},
        {"a bell among letters", {'A', 'B', 0x07, 'C', 0x00}, {}},
        {"a bell, allowed",
         {'A', 'B', 0x07, 'C', 0x00},
         {0x82, 0x61, 0x82, 0x85, 0x82, 0x8C, 0x82, 0x8C, 0x00},
         "PSX_XLATE_ALLOW_NUL"},
        {"a bell in an FF FF text",
         {'A', 'B', 0x07, 'C', 0xFF, 0xFF},
         {0x82, 0x61, 0x82, 0x85, 0x82, 0x8C, 0x82, 0x8C, 0xFF, 0xFF}},
    };
    for (const bool big : {false, true}) {
        for (const auto &r : rows) {
            SCOPED_TRACE(std::string(r.what) + (big ? ", 8 MiB" : ", 2 MiB"));
            reset_all();
            set_ram_8mb(big);
            if (r.env) ::setenv(r.env, "1", 1);
            arm();
            poke(kText, r.text);
            const std::vector<u8> before = ram_copy();
            call(kStack, {kText});
            if (r.want.empty()) {
                EXPECT_EQ(ctx.gpr[4], kText);
                EXPECT_EQ(std::memcmp(before.data(), memory_get_ram_ptr(), PSX_RAM_MAX), 0);
                continue;
            }
            EXPECT_EQ(ctx.gpr[4], kSlot0);
            EXPECT_EQ(peek(kSlot0, r.want.size()), r.want);
            expect_ram(before, kSlot0, r.want);
            EXPECT_EQ(d::g_hits.load(), 1u);
        }
    }
}

// Two arguments of one call each get their own slot; a2 and a3 that are no text stay.
TEST_F(Hook, TwoRewrittenArgumentsKeepTheirOwnTexts) {
    arm();
    poke(kText, bytes("ABC"));
    poke(kText + 0x100, {0x82, 0xA0, 0x82, 0xA2, 0x00});
    call(kStack, {kText, kText + 0x100, 0x12345678u, kText + 0x200});
    EXPECT_EQ(ctx.gpr[4], kSlot0);
    EXPECT_EQ(ctx.gpr[5], kSlot0 - 520);
    EXPECT_EQ(ctx.gpr[6], 0x12345678u);
    EXPECT_EQ(ctx.gpr[7], kText + 0x200);
    EXPECT_EQ(peek(kSlot0, 5), (std::vector<u8>{0x82, 0x67, 0x82, 0x89, 0x00}));
    EXPECT_EQ(peek(kSlot0 - 520, 5), (std::vector<u8>{0x82, 0x60, 0x82, 0x61, 0x00}));
    EXPECT_EQ(d::g_scratch_pos.load(), 2u);
    EXPECT_EQ(d::g_scratch_ring[0], kSlot0);
    EXPECT_EQ(d::g_scratch_ring[1], kSlot0 - 520);
}

// Text this hook wrote is never taken again: 516 bytes from each scratch address.
TEST_F(Hook, ScratchTextIsNotTakenAgain) {
    arm();
    const u32 r = 0x80140000u;
    d::g_scratch_ring[7] = r;
    poke(r + 515, bytes("ABC"));
    poke(r + 516 + 8, bytes("ABC"));
    call(kStack, {r + 515, r + 516 + 8});
    EXPECT_EQ(ctx.gpr[4], r + 515);
    EXPECT_EQ(ctx.gpr[5], kSlot0 - 520);

    // and the real path: the translation at a0's slot, passed on to the next call
    ctx = CPUState{};
    poke(kText, bytes("ABC"));
    call(kStack, {kText});
    ASSERT_EQ(ctx.gpr[4], kSlot0);
    ::setenv("PSX_XLATE_CAPTURE", "1", 1);
    g.init();
    call(kStack - 0x1000, {kSlot0});
    EXPECT_EQ(ctx.gpr[4], kSlot0);
    EXPECT_TRUE(d::g_inv.empty());
}

// Where the four slots may not go: the kernel's RAM, past the end of the RAM the console has,
// through a mirror, or onto a stack an exception handler may use.
TEST_F(Hook, SlotsStayInTheConsolesRam) {
    const struct {
        const char *what;
        u32 sp;
        bool big, exception, taken;
    } rows[] = {
        {"a3's slot starts at physical 0x10000", 0x80010F18u, false, false, true},
        {"a3's slot would reach 0x0FFFF", 0x80010F10u, false, false, false},
        {"below the stack floor", 0x80000FF8u, true, false, false},
        {"a0's slot ends just inside the 2 MiB end", 0x802006F8u, false, false, true},
        {"a0's slot would cross the 2 MiB end", 0x80200700u, false, false, false},
        {"the same stack with 8 MiB", 0x80200700u, true, false, true},
        {"a 2 MiB mirror", 0x80300000u, false, false, false},
        {"8 MiB there", 0x80300000u, true, false, true},
        {"past the 8 MiB window", 0x80800800u, true, false, false},
        {"the uncached segment", 0xA01FFF00u, false, false, true},
        {"the top of the address space", 0xFFFFFFF0u, true, false, false},
        {"during an exception", kStack, false, true, false},
    };
    const std::vector<u8> text{0x82, 0xA0, 0x82, 0xA2, 0x82, 0xA4, 0x00}; // あいう
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        reset_all();
        set_ram_8mb(r.big);
        ::setenv("PSX_XLATE_CAPTURE", "1", 1);
        arm();
        poke(kText, text);
        const std::vector<u8> before = ram_copy();
        in_exception = r.exception ? 1 : 0;
        call(r.sp, {kText});
        in_exception = 0;
        const u32 slot = (r.sp & ~7u) - 2304;
        if (r.taken) {
            EXPECT_EQ(ctx.gpr[4], slot);
            expect_ram(before, slot, {0x82, 0x6E, 0x82, 0x8B, 0x00});
        } else {
            EXPECT_EQ(ctx.gpr[4], kText);
            EXPECT_EQ(std::memcmp(before.data(), memory_get_ram_ptr(), PSX_RAM_MAX), 0);
        }
        const d::CapturedText *c = captured({text.begin(), text.end() - 1});
        ASSERT_NE(c, nullptr) << "capture runs wherever the slots are";
        EXPECT_TRUE(c->in_table);
    }
}

TEST_F(Hook, CaptureRecordsJapaneseTextsAtTheStartOfAString) {
    ::setenv("PSX_XLATE_CAPTURE", "1", 1);
    arm();
    const std::vector<u8> aiu{0x82, 0xA0, 0x82, 0xA2, 0x82, 0xA4};
    const struct {
        const char *what;
        std::vector<u8> before, text; // before: the bytes just in front of the text
        bool captured;
    } rows[] = {
        {"after a zero", {0x00}, aiu, true},
        {"after FF FF", {0xFF, 0xFF}, {0x83, 0x41, 0x83, 0x43, 0x83, 0x45}, true},
        {"after a lone FF", {0x41, 0xFF}, {0x83, 0x4B, 0x83, 0x4C, 0x83, 0x4D}, false},
        {"after a printable byte", {'x'}, {0x82, 0xA0, 0x82, 0xA2, 0x82, 0xA4, 0x82, 0xA6}, false},
        {"letters", {0x00}, bytes("ABCDEF"), false},
        {"one kana", {0x00}, {0x82, 0xA0, 0x88, 0x9F, 0x88, 0xA0}, false},
        {"mostly not Japanese", {0x00}, {0x82, 0xA0, 0x82, 0xA2, 0xF0, 0x40, 0xF0, 0x41, 0xF0, 0x42}, false},
        {"half-width after kana", {0x00}, {0x83, 0x41, 0x83, 0x42, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5}, false},
    };
    u32 at = 0x80120010u;
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        poke(at - static_cast<u32>(r.before.size()), r.before);
        poke(at, r.text);
        call(kStack, {at}, 0x80015550u);
        const d::CapturedText *c = captured(r.text);
        EXPECT_EQ(c != nullptr, r.captured);
        if (c) {
            EXPECT_EQ(c->len, r.text.size());
            EXPECT_EQ(c->kept, r.text.size());
            EXPECT_EQ(std::vector<u8>(c->bytes, c->bytes + c->kept), r.text);
            EXPECT_EQ(c->addr, at);
            EXPECT_EQ(c->pc, 0x80015550u);
            EXPECT_EQ(c->ra, 0x80011110u);
            EXPECT_EQ(c->count, 1u);
            EXPECT_EQ(c->term, d::kTermNul);
        }
        at += 0x100;
    }
    // the printable byte before hides the text from capture, not from rewriting
    ASSERT_NE(d::g_table.count(d::fnv1a(aiu.data(), aiu.size())), 0u);
    poke(0x80130000u, {'x'});
    poke(0x80130001u, aiu);
    call(kStack, {0x80130001u});
    EXPECT_EQ(ctx.gpr[4], kSlot0);
    // a text seen again counts and moves; a long one keeps its first 96 bytes
    call(kStack, {0x80120010u}, 0x80016660u);
    const d::CapturedText *c = captured(aiu);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->count, 2u);
    EXPECT_EQ(c->pc, 0x80016660u);
    std::vector<u8> longer;
    for (int i = 0; i < 60; ++i)
        longer.insert(longer.end(), {0x82, static_cast<u8>(0xA0 + i % 40)});
    longer.insert(longer.end(), {0xFF, 0xFF});
    poke(0x80138001u, longer);
    call(kStack, {0x80138001u});
    c = captured({longer.begin(), longer.end() - 2});
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->len, 120u);
    EXPECT_EQ(c->kept, 96u);
    EXPECT_EQ(c->term, d::kTermFfff);
}

TEST_F(Hook, CaptureStopsAtSixtyThousandTexts) {
    ::setenv("PSX_XLATE_CAPTURE", "1", 1);
    g.init();
    // three hiragana each: 83 choices a character
    const auto text = [](u32 i) {
        return std::vector<u8>{
            0x82, static_cast<u8>(0x9F + i % 83),   0x82, static_cast<u8>(0x9F + i / 83 % 83),
            0x82, static_cast<u8>(0x9F + i / 6889), 0x00};
    };
    for (u32 i = 0; i <= 60000; ++i) {
        poke(kText, text(i));
        call(kStack, {kText});
    }
    EXPECT_EQ(d::g_inv.size(), 60000u);
    std::vector<u8> last = text(60000), first = text(0);
    last.pop_back(), first.pop_back();
    EXPECT_EQ(captured(last), nullptr);
    poke(kText, text(0));
    call(kStack, {kText});
    ASSERT_NE(captured(first), nullptr);
    EXPECT_EQ(captured(first)->count, 2u);
}

} // namespace
