// The BIOS's files on a memory card (guest kcard), generated and interpreted, on a card that holds
// a stale file before the program formats it. The words the program leaves are checked against
// the card's rules by hand, and the card file it leaves is read here by the card format's rules
// (header frame, directory frames with their chain and checksums, data frames), not through the
// BIOS's code.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "sio.h"
#include "support/guest_run.h"
#include "support/guest_variant.h"
#include "support/temp_dir.h"

namespace {

using guest_variant::Way;

constexpr u32 kFail = 0xFFFFFFFFu;
constexpr size_t kFrame = 128;

u32 first4(const char *s) {
    u32 w = 0;
    for (int i = 0; i < 4 && s[i]; ++i) w |= u32(u8(s[i])) << (8 * i);
    return w;
}

// The program's data: byte i is i * 7 + 1.
u8 pattern(size_t i) { return u8(i * 7 + 1); }

u32 sum(size_t from, size_t n) {
    u32 s = 0;
    for (size_t i = from; i < from + n; ++i) s = s * 31u + pattern(i);
    return s;
}

std::vector<u32> expected_words() {
    std::vector<u32> w = {1, 1, 1};
    w.insert(w.end(), {2, 256, 8192, 128, kFail, 0x16, 2});         // create, write both blocks
    w.insert(w.end(), {kFail, 0x11, kFail, 0x1C, 2});               // exists, no room, a second file
    w.insert(w.end(), {2, 256, sum(0, 256), 8192, 128, sum(128, 128), 16256, 128, kFail, 0x16, kFail, 0x16});
    w.insert(w.end(), {2, first4("KCAR"), 16384, 1, 0x50, first4("OTHE"), 8192, 3, 0x50});
    w.insert(w.end(), {1, 0, 0x02, 0, 0x11, 0, 0x12, kFail, 0x02, 1, 0, 0x02});
    w.insert(w.end(), {1, first4("RENA"), 16384, 1, 0x50});
    w.insert(w.end(), {kFail, 0x10, kFail, 0x06, 0, 0x13});
    // the lower-level calls: bit i of the word is F0000011h with spec i of {4, 100h, 2000h,
    // 8000h} ready, bit 4 + i the same for F4000001h
    w.insert(w.end(), {1, 0x10, 1, 0x20, 1, 0x10});                 // info, info without a card, load
    w.insert(w.end(), {1, 1, 0x01, first4("MC"), 1, 0x01});         // read the header; write a frame
    w.insert(w.end(), {1, 0x11, 0x02, 0, 0, 0});                    // read without a card; bad calls
    w.push_back(1);
    return w;
}

std::vector<u8> read_file(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

bool checksum_ok(const u8 *frame) {
    u8 x = 0;
    for (size_t i = 0; i < kFrame - 1; ++i) x ^= frame[i];
    return x == frame[kFrame - 1];
}

CPUState g_ctx;

class Cards : public guest_variant::Fixture {};

TEST_P(Cards, FilesAreCreatedWrittenListedRenamedAndDeleted) {
    testsupport::TempDir dir;
    const std::string card = (dir.path() / "card.mcd").string();
    ASSERT_EQ(memcard_format_file(card.c_str()), 0);
    {
        // a stale file in directory frame 5, which the program's format must clear
        std::vector<u8> img = read_file(card);
        ASSERT_EQ(img.size(), 131072u);
        u8 *e = &img[5 * kFrame];
        e[0] = 0x51;
        e[4 + 1] = 0x20;
        for (size_t i = 0; i < 5; ++i) e[0x0A + i] = u8("STALE"[i]);
        e[kFrame - 1] = 0;
        for (size_t i = 0; i < kFrame - 1; ++i) e[kFrame - 1] ^= e[i];
        std::ofstream(card, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char *>(img.data()),
                                                                      std::streamsize(img.size()));
    }
    guest_variant::InterpreterWatch watch(GetParam());
    const guest_run::Run r = guest_run::run(&g_ctx, DEVICE_ROM, DEVICE_EXE, [&] {
        sio_init();
        const PsxMemcardSlotPath slots[2] = {{card.c_str(), 1}, {nullptr, 0}};
        memcard_init_slots(nullptr, slots);
    });
    memcard_flush_all();
    ASSERT_EQ(r.exited, 1) << r.tty;
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.words(), expected_words()) << r.tty;

    const std::vector<u8> img = read_file(card);
    ASSERT_EQ(img.size(), 131072u);
    EXPECT_EQ(img[0], 'M');
    EXPECT_EQ(img[1], 'C');
    for (size_t f = 0; f < 16; ++f) EXPECT_TRUE(checksum_ok(&img[f * kFrame])) << "frame " << f;
    struct Entry {
        u8 state;
        u32 size;
        u16 next;
        const char *name;
    };
    const Entry want[15] = {{0x51, 16384, 1, "BESLES-00000RENAMED"}, {0x53, 0, 0xFFFF, ""},
                            {0xA1, 8192, 0xFFFF, "BESLES-00000OTHER"}};
    for (size_t b = 0; b < 15; ++b) {
        SCOPED_TRACE(b);
        const u8 *e = &img[(1 + b) * kFrame];
        const Entry &w = b < 3 ? want[b] : Entry{0xA0, 0, 0xFFFF, ""};
        EXPECT_EQ(e[0], w.state);
        EXPECT_EQ(u32(e[4] | e[5] << 8 | e[6] << 16 | e[7] << 24), w.size);
        EXPECT_EQ(u16(e[8] | e[9] << 8), w.next);
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(e + 0x0A)), w.name);
    }
    // block 1 frame 0 and 1 hold the first write, block 2 frame 0 the second
    for (size_t i = 0; i < 256; ++i) EXPECT_EQ(img[64 * kFrame + i], pattern(i)) << i;
    for (size_t i = 0; i < 128; ++i) EXPECT_EQ(img[128 * kFrame + i], pattern(128 + i)) << i;
}

INSTANTIATE_TEST_SUITE_P(, Cards, ::testing::Values(Way::Generated, Way::Interpreted), guest_variant::name);

} // namespace
