// The snapshot: a decode interrupted in the middle of its parameters restores and finishes with
// the same output, waiting output survives, the colour-decode age carries over, and a snapshot
// that breaks a size or consistency rule is refused without touching the decoder.
#include <vector>

#include "mdec_test_support.h"

namespace {

using namespace mdectest;

// Moves decoder state through a byte vector: a test drives the decoder into some state, takes the
// bytes, resets or edits, reads them back and compares what the decoder then does. The bytes are a
// 340-byte header followed by the halfwords collected so far or by the decoded output. The decoder
// is global, so the order of sends, reads and snapshots within a test decides what is captured.
// Edited snapshots are made by overwriting header fields at fixed offsets.
std::vector<u8> snapshot() {
    std::vector<u8> s(mdec_snapshot_bytes());
    mdec_snapshot_write(s.data());
    return s;
}

// Writes the low byte first, so 131070 (0x1FFFE) becomes FE FF 01 00. The vector has to reach at
// least to at + 4, as nothing is resized here.
void put32(std::vector<u8> &s, size_t at, u32 v) {
    for (int i = 0; i < 4; ++i)
        s[at + i] = static_cast<u8>(v >> (8 * i));
}

// The extra AC halfword makes 13 + 12 = 25 halfwords, so words_of adds an end code and returns 13
// words. The second macroblock therefore starts in the upper half of a word.
std::vector<u32> two_macroblocks() {
    std::vector<u16> h = with_ac(dc_macroblock(90, -40, 60), 1, 0x1C25);
    for (u16 v : dc_macroblock(-70, 20, -10))
        h.push_back(v);
    return words_of(h);
}

TEST_F(MdecTest, SnapshotMidParameterRestoresAndFinishes) {
    usual_tables(2, 5);
    const std::vector<u32> w = two_macroblocks();
    send(decode_command(3, true, true, static_cast<u32>(w.size())));
    // Ten halfwords end right after the DC word of the third Y block, so the cut falls inside a
    // block as well as inside a macroblock.
    send_words(w.data(), 5);
    const std::vector<u8> mid = snapshot();
    EXPECT_EQ(mid.size(), 340u + 2 * 10);
    send_words(w.data() + 5, w.size() - 5);
    // Two 15-bit macroblocks of 16 x 16 pixels at 2 bytes each give 1024 bytes, or 256 words.
    std::vector<u32> want(g_mdec.output_length / 4);
    mdec_dma_read_words(want.data(), static_cast<u32>(want.size()));
    ASSERT_EQ(want.size(), 2u * 128);

    mdec_init(); // tables and the collected words gone
    ASSERT_EQ(mdec_snapshot_read(mid.data(), static_cast<u32>(mid.size())), 1);
    // Writing the state out again has to give the same bytes, which also covers fields that the
    // output would not reveal.
    EXPECT_EQ(snapshot(), mid);
    // 13 words less the 5 sent leaves 8, so the field reads 7.
    EXPECT_EQ(status() & 0xFFFFu, (w.size() - 5) - 1) << "words still to come, minus one";
    send_words(w.data() + 5, w.size() - 5);
    std::vector<u32> got(want.size());
    EXPECT_EQ(mdec_dma_read_words(got.data(), static_cast<u32>(got.size())), got.size());
    EXPECT_EQ(got, want);
}

TEST_F(MdecTest, SnapshotKeepsWaitingOutputAndTheColourAge) {
    usual_tables();
    psx_cycle_count = 5000;
    send(decode_command(2, false, false, 6));
    send_words(words_of(dc_macroblock(10, 20, 30)).data(), 6);
    // Takes 100 of the 192 output words through the port, leaving the read position in the middle
    // and 92 words waiting.
    for (int i = 0; i < 100; ++i)
        mdec_read(kData);
    std::vector<u32> rest(92);
    psx_cycle_count = 9000;
    // Taken before the DMA read below, which would use up the waiting words. All 768 output bytes
    // are stored, including the 400 already read.
    const std::vector<u8> s = snapshot();
    EXPECT_EQ(s.size(), 340u + 768);
    mdec_dma_read_words(rest.data(), 92);

    mdec_init();
    psx_cycle_count = 100000;
    ASSERT_EQ(mdec_snapshot_read(s.data(), static_cast<u32>(s.size())), 1);
    // The age is 9000 - 5000 = 4000 and stays so although the counter now stands at 100000: what
    // survives is the distance, not the cycle of the decode.
    EXPECT_EQ(mdec_color_age_cycles(), 4000);
    std::vector<u32> again(92);
    EXPECT_EQ(mdec_dma_read_words(again.data(), 92), 92u);
    EXPECT_EQ(again, rest);
    EXPECT_EQ(mdec_dma_read_ready(), 0);
}

TEST_F(MdecTest, SnapshotAgeMeansNoneWhenItCannotBeOne) {
    usual_tables();
    psx_cycle_count = 5000;
    decode(2, false, false, words_of(dc_macroblock(0, 0, 0)));
    psx_cycle_count = 6000;
    // The cycle count stays at 6000 for every case, which is why an age of 6001 is impossible. One
    // buffer serves them all because each case overwrites the version and both halves of the age.
    std::vector<u8> s = snapshot();
    struct Case {
        const char *what;
        u32 version;
        i64 age, want;
    } cases[] = {
        {"version 2 keeps an age", 2, 1000, 1000},
        {"-1 is none", 2, -1, -1},
        {"an age beyond the cycle count is none", 2, 6001, -1},
        {"any other negative age is none", 2, INT64_MIN, -1},
        {"version 1: 1000 is none", 1, 1000, -1},
        {"version 1: other ages stand", 1, 999, 999},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        put32(s, 0, c.version);
        put32(s, 332, static_cast<u32>(c.age));
        // The high half is taken from the unsigned value, so -1 is stored as 0xFFFFFFFF in both
        // halves.
        put32(s, 336, static_cast<u32>(static_cast<u64>(c.age) >> 32));
        ASSERT_EQ(mdec_snapshot_read(s.data(), static_cast<u32>(s.size())), 1);
        EXPECT_EQ(mdec_color_age_cycles(), c.want);
    }
}

// Header offsets: 8 expected, 48 read position, 62 depth, 64 busy, 324 received, 328 output length.
TEST_F(MdecTest, SnapshotBreakingARuleIsRefusedAndChangesNothing) {
    usual_tables();
    send(decode_command(2, false, false, 30));
    send_words(words_of(dc_macroblock(1, 2, 3)).data(), 4); // busy, 8 of 60 halfwords
    const std::vector<u8> good = snapshot();
    ASSERT_EQ(good.size(), 340u + 16);
    // Each edit breaks a rule by a small margin where it can: a command asks for at most 65535
    // words, or 131070 halfwords, so 131071 is one too many. The count 0x80000000 doubled is 0 in
    // 32 bits, so a byte length computed that way would look short enough.
    struct Case {
        const char *what;
        void (*edit)(std::vector<u8> &);
    } cases[] = {
        {"version 3", [](std::vector<u8> &s) { put32(s, 0, 3); }},
        {"version 0", [](std::vector<u8> &s) { put32(s, 0, 0); }},
        {"shorter than the header", [](std::vector<u8> &s) { s.resize(339); }},
        {"shorter than its halfwords", [](std::vector<u8> &s) { s.resize(s.size() - 1); }},
        {"more halfwords than expected", [](std::vector<u8> &s) { put32(s, 8, 6); }},
        {"busy with every halfword in", [](std::vector<u8> &s) { put32(s, 8, 8); }},
        {"more expected than a command can ask", [](std::vector<u8> &s) { put32(s, 8, 131071); }},
        {"idle with halfwords", [](std::vector<u8> &s) { s[64] = 0; }},
        {"depth 4", [](std::vector<u8> &s) { s[62] = 4; }},
        {"read position past the output", [](std::vector<u8> &s) { put32(s, 48, 4); }},
        {"output longer than the data", [](std::vector<u8> &s) { put32(s, 328, 4); }},
        {"output beyond 8 MiB", [](std::vector<u8> &s) { put32(s, 328, 0x800004); }},
        {"halfword count that wraps the length check",
         [](std::vector<u8> &s) { put32(s, 324, 0x80000000u); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh copy for each case keeps earlier edits from causing the refusal.
        std::vector<u8> bad = good;
        c.edit(bad);
        EXPECT_EQ(mdec_snapshot_validate(bad.data(), static_cast<u32>(bad.size())), 0);
        EXPECT_EQ(mdec_snapshot_read(bad.data(), static_cast<u32>(bad.size())), 0);
        // The decoder is still busy with 8 halfwords here, so a snapshot applied in part before
        // being refused would show as a difference.
        EXPECT_EQ(snapshot(), good) << "the decoder is as it was";
    }
    EXPECT_EQ(mdec_snapshot_validate(nullptr, 340), 0);
    // The unedited bytes pass, so the refusals above come from the edits.
    EXPECT_EQ(mdec_snapshot_validate(good.data(), static_cast<u32>(good.size())), 1);
}

// The parameter buffer is sized for what the command expects, not for what has arrived: a
// restored decode that collects its remaining 131,069 halfwords stays inside it.
TEST_F(MdecTest, SnapshotWithFewHalfwordsOfALargeCommandCollectsTheRest) {
    usual_tables();
    send(decode_command(2, false, false, 1));
    std::vector<u8> s = snapshot();
    // The command word and the expected count are changed together: 0xFFFF words are 131070
    // halfwords.
    put32(s, 4, decode_command(2, false, false, 0xFFFF));
    put32(s, 8, 131070);
    mdec_init();
    ASSERT_EQ(mdec_snapshot_read(s.data(), static_cast<u32>(s.size())), 1); // with the usual tables
    const std::vector<u32> mb = words_of(dc_macroblock(5, 5, 5));
    // Each filler word holds two end codes, which count as padding between blocks, so only the
    // macroblock copied to the front is decoded.
    std::vector<u32> words(0xFFFF, 0xFE00FE00u);
    std::copy(mb.begin(), mb.end(), words.begin());
    EXPECT_EQ(mdec_dma_write_words(words.data(), 0xFFFF), 0xFFFFu);
    EXPECT_EQ(g_mdec.busy, 0);
    EXPECT_EQ(g_mdec.macroblocks, 1u);
}

} // namespace
