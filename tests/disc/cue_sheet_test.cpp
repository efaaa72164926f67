// Cue sheet parsing: FILE entries and their resolution, track entries with index, gap and sector
// size, and the lines that must be left alone.
#include <algorithm>

#include <sys/stat.h>

#include "disc_fixture.h"

namespace disctest {
namespace {

using VelkarothV4::CueSheet;
using VelkarothV4::CueTrackRef;
using VelkarothV4::parse_cue_sheet;

class CueSheetTest : public DiscTest {
  protected:
    CueSheet parse(const std::string &text) {
        write_text(tmp("disc.cue"), text);
        return parse_cue_sheet(tmp("disc.cue"));
    }
};

void expect_track(const CueTrackRef &got, const CueTrackRef &want) {
    EXPECT_EQ(got.number, want.number);
    EXPECT_EQ(got.audio, want.audio);
    EXPECT_EQ(got.file_index, want.file_index);
    EXPECT_EQ(got.index1, want.index1);
    EXPECT_EQ(got.index0, want.index0);
    EXPECT_EQ(got.has_index0, want.has_index0);
    EXPECT_EQ(got.pregap, want.pregap);
    EXPECT_EQ(got.postgap, want.postgap);
    EXPECT_EQ(got.sector_size, want.sector_size);
}

TEST_F(CueSheetTest, TwoFilesWithIndex00) {
    write_sectors(tmp("a.bin"), 1, 2352);
    const CueSheet s =
        parse("FILE a.bin BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
              "FILE b.bin BINARY\n  TRACK 02 AUDIO\n    INDEX 00 00:00:00\n    INDEX 01 00:02:00\n");
    ASSERT_TRUE(s.opened);
    ASSERT_EQ(s.files.size(), 2u);
    EXPECT_EQ(s.files[0].name, "a.bin");
    EXPECT_EQ(s.files[0].path, tmp("a.bin"));
    EXPECT_TRUE(s.files[0].is_binary && s.files[0].exists);
    EXPECT_FALSE(s.files[1].exists);
    EXPECT_FALSE(s.usable());
    ASSERT_EQ(s.tracks.size(), 2u);
    expect_track(s.tracks[0], {1, false, 0, 0, 0, false, 0, 0, 2352});
    expect_track(s.tracks[1], {2, true, 1, 150, 0, true, 0, 0, 2352});
}

TEST_F(CueSheetTest, KeywordsInAnyCaseNamesAsWritten) {
    write_sectors(tmp("My Game.BIN"), 1, 2352);
    const CueSheet s =
        parse("\t file \"My Game.BIN\" binary\r\n\t\ttrack 1 mode2/2352\r\n"
              "   index 1 00:00:00\r\nFILE game.bin WAVE\r\n  TRACK 02 AUDIO\r\n  INDEX 01 01:02:03\r\n");
    ASSERT_EQ(s.files.size(), 2u);
    EXPECT_EQ(s.files[0].name, "My Game.BIN");
    EXPECT_TRUE(s.files[0].is_binary && s.files[0].exists);
    EXPECT_EQ(s.files[1].name, "game.bin");
    EXPECT_FALSE(s.files[1].is_binary);
    EXPECT_TRUE(s.has_non_binary_file());
    ASSERT_EQ(s.tracks.size(), 2u);
    EXPECT_EQ(s.tracks[1].index1, 1u * 4500 + 2 * 75 + 3);
    EXPECT_EQ(s.tracks[1].file_index, 1u);
}

// A name is quoted only when it begins with the quote: an unquoted name ends at its first blank,
// and a quote later on the line does not take the name from there.
TEST_F(CueSheetTest, AQuoteAfterAnUnquotedNameIsNotTheName) {
    const CueSheet s = parse("FILE plain.bin BINARY \"comment\"\nFILE a\"b.bin BINARY\n");
    ASSERT_EQ(s.files.size(), 2u);
    EXPECT_EQ(s.files[0].name, "plain.bin");
    EXPECT_EQ(s.files[0].is_binary, true);
    EXPECT_EQ(s.files[1].name, "a\"b.bin");
}

// Only a line whose first word is FILE names a file: comments and titles that contain the word
// neither add an entry nor reset the track being read.
TEST_F(CueSheetTest, FileWordInsideOtherLinesIsNotAFileLine) {
    const CueSheet s = parse("FILE a.bin BINARY\nTRACK 01 MODE2/2352\nREM FILE other.bin BINARY\n"
                             "TITLE \"PROFILE\"\nPERFORMER \"file\"\nINDEX 01 00:00:00\n");
    ASSERT_EQ(s.files.size(), 1u);
    EXPECT_EQ(s.files[0].name, "a.bin");
    ASSERT_EQ(s.tracks.size(), 1u);
    EXPECT_EQ(s.tracks[0].number, 1);
}

TEST_F(CueSheetTest, GapsApplyOnlyWhereTheyBelong) {
    const CueSheet s = parse("FILE a.bin BINARY\n"
                             "PREGAP 00:01:00\n" // no track yet: no effect
                             "TRACK 01 MODE2/2352\nINDEX 01 00:00:00\n"
                             "PREGAP 00:03:00\n"  // after INDEX 01: no effect
                             "POSTGAP 00:00:10\n" // belongs to track 1
                             "TRACK 02 AUDIO\nPREGAP 00:02:00\nINDEX 01 00:10:00\n"
                             "TRACK 03 AUDIO\nPOSTGAP 00:00:05\n" // a TRACK came after: no effect
                             "INDEX 01 00:20:00\n"
                             "FILE b.bin BINARY\nPOSTGAP 00:00:07\n"); // after a FILE: no effect
    ASSERT_EQ(s.tracks.size(), 3u);
    expect_track(s.tracks[0], {1, false, 0, 0, 0, false, 0, 10, 2352});
    expect_track(s.tracks[1], {2, true, 0, 750, 0, false, 150, 0, 2352});
    expect_track(s.tracks[2], {3, true, 0, 1500, 0, false, 0, 0, 2352});
}

TEST_F(CueSheetTest, SectorSizeFromTheMode) {
    const struct {
        const char *mode;
        uint32_t size;
        bool audio;
    } cases[] = {{"MODE2/2352", 2352, false}, {"MODE1/2048", 2048, false}, {"MODE2/2336", 2336, false},
                 {"CDI/2352", 2352, false},   {"MODE1/1234", 0, false},    {"CDG", 0, false},
                 {"AUDIO", 2352, true},       {"mode1/2048", 2048, false}};
    for (const auto &c : cases) {
        const CueSheet s =
            parse(std::string("FILE a.bin BINARY\nTRACK 01 ") + c.mode + "\nINDEX 01 00:00:00\n");
        ASSERT_EQ(s.tracks.size(), 1u) << c.mode;
        EXPECT_EQ(s.tracks[0].sector_size, c.size) << c.mode;
        EXPECT_EQ(s.tracks[0].audio, c.audio) << c.mode;
    }
}

TEST_F(CueSheetTest, LinesThatDoNotParseAreSkipped) {
    const CueSheet s = parse("INDEX 01 00:00:00\n"                                  // no FILE yet
                             "FILE \"unterminated BINARY\nFILE \"\" BINARY\nFILE\n" // ignored FILE lines
                             "FILE a.bin BINARY\nTRACK 01\n"            // no mode: not a TRACK line
                             "INDEX 01 00:00:00\n"                      // so no track is current
                             "TRACK 02 MODE2/2352\nINDEX 01 -1:00:00\n" // negative time
                             "INDEX 01 99999999999:00:00\nINDEX 02 00:00:05\nINDEX 01 00:00:09\n");
    ASSERT_EQ(s.files.size(), 1u);
    ASSERT_EQ(s.tracks.size(), 1u);
    EXPECT_EQ(s.tracks[0].number, 2);
    EXPECT_EQ(s.tracks[0].index1, 9u);
}

TEST_F(CueSheetTest, NamesResolveWithBackslashesAndAnyCase) {
    fs::create_directories(tmp("sub"));
    write_sectors(tmp("sub/Game.bin"), 1, 2352);
    write_sectors(tmp("other.bin"), 1, 2352);
    const CueSheet s =
        parse("FILE \"sub\\game.BIN\" BINARY\nFILE \"" + tmp("other.bin").string() + "\" BINARY\n");
    ASSERT_EQ(s.files.size(), 2u);
    EXPECT_EQ(s.files[0].path, tmp("sub/Game.bin"));
    EXPECT_TRUE(s.files[0].exists);
    EXPECT_EQ(s.files[1].path, tmp("other.bin"));
    EXPECT_TRUE(s.usable());
    EXPECT_EQ(VelkarothV4::resolve_cue_relative_file(dir_.path(), "nowhere/x.bin"), tmp("nowhere/x.bin"));
}

// A FIFO would block whoever opens it: it neither counts as an existing track file nor is read as
// a sheet.
TEST_F(CueSheetTest, FifosAreNeverOpened) {
    ASSERT_EQ(::mkfifo(tmp("pipe.bin").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo(tmp("pipe.cue").c_str(), 0600), 0);
    fs::create_directories(tmp("folder.bin"));
    const CueSheet s = parse("FILE pipe.bin BINARY\nFILE folder.bin BINARY\n");
    ASSERT_EQ(s.files.size(), 2u);
    EXPECT_FALSE(s.files[0].exists);
    EXPECT_FALSE(s.files[1].exists);
    EXPECT_FALSE(parse_cue_sheet(tmp("pipe.cue")).opened);
    EXPECT_FALSE(parse_cue_sheet(tmp("missing.cue")).opened);
}

TEST_F(CueSheetTest, DataFileIsTheFirstDataTrack) {
    const CueSheet s = parse("FILE a.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n"
                             "FILE b.bin BINARY\nTRACK 02 MODE2/2352\nINDEX 01 00:00:00\n");
    EXPECT_EQ(s.data_file_index(), 1u);
    EXPECT_EQ(parse("FILE a.bin BINARY\n").data_file_index(), 0u);
    EXPECT_TRUE(VelkarothV4::path_has_extension_ci("x/Disc.CuE", ".cue"));
    EXPECT_FALSE(VelkarothV4::path_has_extension_ci("x/disc.cue2", ".cue"));
    EXPECT_FALSE(VelkarothV4::path_has_extension_ci("x/cue", ".cue"));
}

// A sheet is read whole, so one larger than any real sheet (1 MiB) or with a line longer than
// 8 KiB is refused before it is parsed, by the parser and the reader alike, with a line naming it.
TEST_F(CueSheetTest, SheetsAndLinesLargerThanAnyRealOneAreRefused) {
    write_sectors(tmp("a.bin"), 20, 2352);
    const std::string good = "FILE a.bin BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n";
    const auto sheet_of = [&](size_t total) { // good, then lines that are no keyword up to total bytes
        std::string t = good;
        while (t.size() < total) {
            const size_t n = std::min<size_t>(100, total - t.size());
            t += std::string(n - 1, 'R') + "\n";
        }
        return t;
    };
    const struct {
        const char *name;
        std::string text;
        bool read;
    } cases[] = {
        {"1 MiB", sheet_of(1u << 20), true},
        {"1 MiB and a byte", sheet_of((1u << 20) + 1), false},
        {"a line of 8 KiB", good + std::string(8192, 'R') + "\n", true},
        {"a line of 8 KiB and a byte", good + std::string(8193, 'R') + "\n", false},
        {"a last line of 8 KiB and a byte without its LF", good + std::string(8193, 'R'), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path p = tmp("big.cue");
        write_text(p, c.text);
        const CueSheet s = parse_cue_sheet(p);
        EXPECT_EQ(s.opened, c.read);
        EXPECT_EQ(s.tracks.size(), c.read ? 1u : 0u);
        PS1::ISOReader r;
        EXPECT_EQ(r.Open(p.string()), c.read);
        if (c.read) continue;
        EXPECT_NE(s.error.find(p.string()), std::string::npos) << s.error;
        EXPECT_EQ(s.error.find('\n'), std::string::npos) << s.error;
        EXPECT_EQ(r.GetError(), s.error);
        EXPECT_EQ(VelkarothV4::resolve_disc_path(p).message, s.error);
    }
}

// A 4 GiB sparse sheet costs nothing to make and, refused by its size, nothing to refuse.
TEST_F(CueSheetTest, ASparseSheetOfFourGigabytesIsRefusedWithoutReadingIt) {
    const std::string good = "FILE a.bin BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n";
    write_sectors(tmp("a.bin"), 20, 2352);
    const fs::path p = tmp("sparse.cue");
    write_sparse(p, std::vector<uint8_t>(good.begin(), good.end()), 4ull << 30);
    const ChildRun run = run_in_child([&] {
        const CueSheet s = parse_cue_sheet(p);
        PS1::ISOReader r;
        return !s.opened && s.error.find(p.string()) != std::string::npos && !r.Open(p.string()) &&
               r.GetError() == s.error;
    });
    ASSERT_TRUE(run.finished) << "ended within the watchdog";
    EXPECT_TRUE(run.passed);
    EXPECT_LT(run.peak_growth_bytes, 64u << 20);
}

} // namespace
} // namespace disctest
