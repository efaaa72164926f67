// The IPS, IPS32 and BPS decoders against the patches make_patches.py encodes from the formats'
// descriptions (with the outputs it computes itself), and their refusals of hostile numbers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "launcher_services.h"
#include "patch_fixtures.h"

namespace {

// The 20 digest bytes become 40 hex digits, and the 41st char holds the terminator that the
// conversion to std::string relies on.
std::string sha1_hex(const uint8_t *data, size_t size) {
    uint8_t digest[20];
    char text[41];
    morvekui_sha1_compute(data, size, digest);
    morvekui_sha1_hex(digest, text);
    return text;
}

// Returns a reference into the manifest. An unknown name is recorded as a test failure and yields
// an empty static case, so the reference stays valid and the caller can carry on.
const patch_fixtures::Case &find_case(const std::string &name) {
    for (const auto &c : patch_fixtures::manifest().cases)
        if (c.name == name) return c;
    ADD_FAILURE() << "no fixture case " << name;
    static patch_fixtures::Case none;
    return none;
}

// The output of a fixture case that must apply.
std::vector<uint8_t> applied(const std::string &name) {
    const auto &c = find_case(name);
    const auto source = patch_fixtures::read(c.source), patch = patch_fixtures::read(c.patch);
    uint8_t *out = nullptr;
    size_t size = 0;
    EXPECT_TRUE(rom_patch_apply(source.data(), source.size(), patch.data(), patch.size(), &out, &size))
        << name;
    // If the call failed, out is still null and the length is forced to 0, so the vector is built
    // from an empty range.
    std::vector<uint8_t> v(out, out + (out ? size : 0));
    // The decoder hands the buffer over to its caller, who must release it with free.
    std::free(out);
    return v;
}

TEST(RomPatch, EveryFixtureAppliesOrIsRefusedAsTheFormatsSay) {
    const auto &cases = patch_fixtures::manifest().cases;
    // Without this floor an empty or partly read manifest would let the loop below pass having
    // checked little or nothing.
    ASSERT_GE(cases.size(), 30u) << "fixtures missing from " << patch_fixtures::dir();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto source = patch_fixtures::read(c.source), patch = patch_fixtures::read(c.patch);
        ASSERT_FALSE(patch.empty());
        // Both outputs start with recognisable non-default values, so a refusal that cleared or
        // overwrote them would show. Starting from null and 0 would hide that.
        uint8_t sentinel = 0;
        uint8_t *out = &sentinel;
        size_t size = 12345;
        // An empty source is passed as null with size 0, which the decoder has to accept. Null
        // with a non-zero size is a different matter and is refused in the last test.
        const bool ok = rom_patch_apply(source.empty() ? nullptr : source.data(), source.size(), patch.data(),
                                        patch.size(), &out, &size);
        // A fatal assertion, because the lines below read through out, which on a refusal still
        // points at the one-byte sentinel.
        ASSERT_EQ(ok, c.ok);
        if (!ok) {
            EXPECT_EQ(out, &sentinel);
            EXPECT_EQ(size, 12345u);
            continue;
        }
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(size, c.size);
        EXPECT_EQ(sha1_hex(out, size), c.sha1);
        char crc[9];
        // Eight digits and a terminator fill the nine chars. The zero padding matters, since a
        // checksum with a leading zero would otherwise come out shorter than the manifest's text.
        std::snprintf(crc, sizeof crc, "%08x", morvekui_crc32_compute(out, size));
        EXPECT_EQ(crc, c.crc32);
        std::free(out);
    }
}

TEST(RomPatch, GrowthZeroesTheGapAndTargetCopiesRepeatEarlierOutput) {
    // The source is 65536 bytes. The patch writes four bytes at 65552, so 16 bytes in between
    // belong to neither and must read as zero, giving 65556 in all.
    const auto grown = applied("ips_grow16");
    ASSERT_EQ(grown.size(), 65536u + 16 + 4);
    EXPECT_TRUE(std::all_of(grown.begin() + 65536, grown.begin() + 65552, [](uint8_t b) { return b == 0; }));
    EXPECT_EQ(std::memcmp(grown.data() + 65552, "TAIL", 4), 0);

    // Output position 10 copies from position 9: one byte, repeated for the whole length.
    const auto repeated = applied("bps_target_copy_repeat");
    // The checked range is positions 9 to 209: the original '9' and the copies made from it. The
    // copy overlaps its own output, so it has to go forward byte by byte; a block move would pick
    // up bytes not yet written.
    ASSERT_EQ(repeated.size(), 220u);
    EXPECT_TRUE(
        std::all_of(repeated.begin() + 9, repeated.begin() + 210, [](uint8_t b) { return b == '9'; }));

    // Offset 16777216 is the first that three bytes cannot hold, so this passes only if all four
    // offset bytes are used. "FAR" occupies the last three bytes of the output.
    const auto far = applied("ips32_above_16m");
    ASSERT_EQ(far.size(), (16u << 20) + 8);
    EXPECT_EQ(std::memcmp(far.data() + (16u << 20) + 5, "FAR", 3), 0);
}

// A global, because the hook is a plain function with no argument for user data. It keeps the
// largest single request, not a total.
size_t s_largest_request;
void *counting_realloc(void *p, size_t n) {
    s_largest_request = std::max(s_largest_request, n);
    return std::realloc(p, n);
}

TEST(RomPatch, OutputsAboveOneGibAreRefusedBeforeAnythingIsAllocated) {
    // A 20-byte IPS32 patch addressing 4 GiB, a BPS patch declaring 1 GiB and a byte, and an
    // IPS32 record ending one byte past 1 GiB.
    const std::vector<uint8_t> past_limit = {'I',  'P',  'S',  '3',  '2',  0x40,
                                             0x00, 0x00, 0x00, 0x00, 0x01, 0x7F};
    const auto near_4g = patch_fixtures::read(find_case("ips32_near_4g").patch);
    const auto huge = patch_fixtures::read(find_case("bps_huge_target").patch);
    const auto rom = patch_fixtures::read("rom.sfc");
    ASSERT_FALSE(near_4g.empty());
    ASSERT_FALSE(huge.empty());
    s_largest_request = 0;
    rom_patch_set_realloc_for_test(counting_realloc);
    uint8_t *out = nullptr;
    size_t size = 0;
    for (const std::vector<uint8_t> *patch : {&near_4g, &huge, &past_limit})
        EXPECT_FALSE(rom_patch_apply(rom.data(), rom.size(), patch->data(), patch->size(), &out, &size));
    // Uninstalled before the results are checked, since the hook would otherwise outlive this test
    // and stay in use for later ones.
    rom_patch_set_realloc_for_test(nullptr);
    // Small working allocations are allowed. A request near the declared size, about a thousand
    // times this 1 MiB bound, would mean memory was asked for before the limit was checked.
    EXPECT_LT(s_largest_request, size_t{1} << 20);
    EXPECT_EQ(out, nullptr);
}

// Each byte carries seven bits, lowest group first, and a set top bit ends the number. Every byte
// that does not end it also adds the weight of the next group: 00 80 gives 0 + 128 = 128, and 7F
// 80 gives 127 + 128 = 255.
TEST(RomPatch, BpsNumbersEndInsideTheBodyAndFitInSixtyFourBits) {
    struct Row {
        std::vector<uint8_t> bytes;
        size_t body_end; // 0: the bytes' length
        bool ok;
        uint64_t value;
        size_t end_pos;
    };
    const std::vector<uint8_t> nine_zeros(9, 0x00);
    auto with = [](std::vector<uint8_t> v, std::initializer_list<uint8_t> more) {
        v.insert(v.end(), more);
        return v;
    };
    // With nine 00 bytes the carried weights 128 + 128^2 + ... + 128^9 already make
    // 9295997013522923648. A final 80 adds nothing, while a final 81 adds another 2^63 and passes
    // 64 bits.
    const Row rows[] = {
        {{0x80}, 0, true, 0, 1},
        {{0x81}, 0, true, 1, 1},
        {{0x00, 0x80}, 0, true, 128, 2},
        {{0x7F, 0x80}, 0, true, 255, 2},
        {{0x80, 0xFF}, 0, true, 0, 1},                                   // stops at its end
        {with(nine_zeros, {0x80}), 0, true, 9295997013522923648ull, 10}, // ten bytes, the most
        {with(nine_zeros, {0x81}), 0, false, 0, 0},                      // tenth byte beyond 64 bits
        {with(std::vector<uint8_t>(9, 0x7F), {0x80}), 0, false, 0, 0},   // overflow before the tenth
        {with(nine_zeros, {0x00, 0x80}), 0, false, 0, 0},                // eleven bytes
        {{0x00, 0x80}, 1, false, 0, 0},                                  // runs into the footer
        {{}, 0, false, 0, 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(testing::PrintToString(row.bytes));
        const std::vector<uint8_t> &bytes = row.bytes;
        BpsState st{};
        // A value no row expects, so a refused read that still wrote its result would be noticed.
        uint64_t value = 77;
        // The row with body_end 1 has two bytes in memory but offers only the first, so the byte
        // that would end the number is out of bounds.
        const size_t end = row.body_end ? row.body_end : bytes.size();
        EXPECT_EQ(bps_read_number(bytes.data(), end, &st, &value), row.ok);
        if (row.ok) {
            EXPECT_EQ(value, row.value);
            EXPECT_EQ(st.pos, row.end_pos);
        } else {
            EXPECT_EQ(value, 77u);
            EXPECT_EQ(st.pos, 0u);
        }
    }
}

// The length is passed apart from the text, so "PATCH" with length 4 must be refused although a
// fifth matching byte follows in memory. The null row has length 8, so the pointer must be tested
// before it is read.
TEST(RomPatch, FormatsAreKnownByTheirHeadersAndBadArgumentsRefused) {
    struct Row {
        const char *bytes;
        size_t size;
        int format;
    } rows[] = {{"PATCH", 5, ROM_PATCH_IPS},
                {"IPS32", 5, ROM_PATCH_IPS32},
                {"BPS1", 4, ROM_PATCH_BPS},
                {"PATCH", 4, 0},
                {"IPS3", 4, 0},
                {"BPS", 3, 0},
                {"UPS1", 4, 0},
                {"patch", 5, 0},
                {nullptr, 8, 0}};
    for (const Row &row : rows)
        EXPECT_EQ(ips_detect_format(reinterpret_cast<const uint8_t *>(row.bytes), row.size), row.format)
            << (row.bytes ? row.bytes : "null");

    const auto patch = patch_fixtures::read(find_case("ips_records").patch);
    const auto rom = patch_fixtures::read("rom.sfc");
    uint8_t *out = nullptr;
    size_t size = 0;
    EXPECT_FALSE(rom_patch_apply(rom.data(), rom.size(), patch.data(), patch.size(), nullptr, &size));
    EXPECT_FALSE(rom_patch_apply(rom.data(), rom.size(), patch.data(), patch.size(), &out, nullptr));
    EXPECT_FALSE(rom_patch_apply(nullptr, rom.size(), patch.data(), patch.size(), &out, &size));
    // Seven bytes: the header and only two of the three letters of the end marker.
    EXPECT_FALSE(
        ips_apply(rom.data(), rom.size(), reinterpret_cast<const uint8_t *>("PATCHEO"), 7, &out, &size));
    const auto bps = patch_fixtures::read(find_case("bps_actions").patch);
    // Four header bytes, three numbers of at least one byte and twelve bytes of checksums need 19,
    // so 18 is one short of the smallest possible patch.
    EXPECT_FALSE(bps_apply(rom.data(), rom.size(), bps.data(), 18, &out, &size));
    // Calling a decoder directly skips format detection, so it has to check the header itself.
    EXPECT_FALSE(ips_apply(rom.data(), rom.size(), bps.data(), bps.size(), &out, &size));
    EXPECT_EQ(out, nullptr);
}

} // namespace
