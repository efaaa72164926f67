// Which file is mounted for the one a user chose, and the notice that says so.
#include <sys/stat.h>

#include "disc_fixture.h"

namespace disctest {
namespace {

using VelkarothV4::DiscPathResolution;
using VelkarothV4::resolve_disc_path;

// Puts two raw track files of four sectors in the scratch folder before each test. A test then
// writes the sheet it needs, and the outcome depends on which of the files that sheet names.
class DiscPathTest : public DiscTest {
  protected:
    void SetUp() override {
        // The base call resets the mods; this override would otherwise hide it.
        DiscTest::SetUp();
        write_sectors(tmp("game.bin"), 4, 2352);
        write_sectors(tmp("track2.bin"), 4, 2352);
    }
    static constexpr const char *kTwoTracks =
        "FILE \"game.bin\" BINARY\n TRACK 01 MODE2/2352\n  INDEX 01 00:00:00\n"
        "FILE \"track2.bin\" BINARY\n TRACK 02 AUDIO\n  INDEX 01 00:00:00\n";
};

TEST_F(DiscPathTest, UsableSheetIsMountedAsItIs) {
    // The data track is listed second, so data_path has to follow the track type and not simply
    // take the first FILE.
    write_text(tmp("game.cue"), "FILE \"track2.bin\" BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n"
                                "FILE \"game.bin\" BINARY\nTRACK 02 MODE2/2352\nINDEX 01 00:00:00\n");
    const DiscPathResolution r = resolve_disc_path(tmp("game.cue"));
    EXPECT_EQ(r.mount_path, tmp("game.cue"));
    EXPECT_EQ(r.data_path, tmp("game.bin"));
    EXPECT_TRUE(r.via_cue);
    EXPECT_FALSE(r.owning_cue || r.cue_fallback);
    // No notice is due, because the file mounted is the one that was chosen.
    EXPECT_EQ(r.message, "");
}

TEST_F(DiscPathTest, BareImageIsMountedThroughTheSheetThatNamesIt) {
    write_text(tmp("game.cue"), kTwoTracks);
    const DiscPathResolution r = resolve_disc_path(tmp("game.bin"));
    EXPECT_EQ(r.requested_path, tmp("game.bin"));
    EXPECT_EQ(r.mount_path, tmp("game.cue"));
    EXPECT_EQ(r.data_path, tmp("game.bin"));
    EXPECT_TRUE(r.via_cue && r.owning_cue);
    EXPECT_EQ(r.message,
              "Mounting \"game.cue\" instead of \"game.bin\" so the disc's 2 tracks (including CD audio) "
              "are available.");

    // A sheet of another name is found by the folder walk; one track needs no notice.
    fs::remove(tmp("game.cue"));
    write_text(tmp("Other.CUE"), "FILE \"game.bin\" BINARY\n TRACK 01 MODE2/2352\n  INDEX 01 00:00:00\n");
    const DiscPathResolution o = resolve_disc_path(tmp("game.bin"));
    EXPECT_EQ(o.mount_path, tmp("Other.CUE"));
    EXPECT_TRUE(o.owning_cue);
    EXPECT_EQ(o.message, "");
}

TEST_F(DiscPathTest, BareImageWithoutOwnerStaysAsItIs) {
    // This sheet shares the stem of game.bin but names only track2.bin, so a matching name alone
    // must not make it the owner. The other two names do not exist on disk and still come back
    // unchanged, without an error.
    write_text(tmp("game.cue"), "FILE \"track2.bin\" BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n");
    for (const char *name : {"game.bin", "disc.chd", "notes.txt"}) {
        const DiscPathResolution r = resolve_disc_path(tmp(name));
        EXPECT_EQ(r.mount_path, tmp(name)) << name;
        EXPECT_EQ(r.data_path, tmp(name)) << name;
        EXPECT_FALSE(r.via_cue || r.owning_cue || r.cue_fallback) << name;
        EXPECT_EQ(r.message, "") << name;
    }
    // An empty choice stays empty and is not turned into the current folder, unlike the relative
    // path in the next test.
    EXPECT_EQ(resolve_disc_path("").mount_path, fs::path());
}

TEST_F(DiscPathTest, RelativeChoiceBecomesAbsolute) {
    testsupport::ScopedChdir cd(dir_.path());
    // Both sides are resolved while the folder is current. Comparing with tmp() could fail where
    // the temporary path contains a symbolic link, since the current folder may then be spelled
    // differently.
    EXPECT_EQ(resolve_disc_path("game.bin").requested_path, fs::absolute("game.bin"));
}

// A broken sheet beside its image falls back to the image, with the notice naming both.
TEST_F(DiscPathTest, BrokenSheetFallsBackToAnImageBesideIt) {
    // In the second row game.bin exists and is named by the sheet, but as WAVE, so the image with
    // the sheet's own stem is taken instead. In the first row missing.bin is passed over for the
    // next named file that exists.
    const struct {
        const char *sheet;
        const char *beside; // an image created beside the sheet, or null
        const char *fallback;
    } cases[] = {
        {"FILE \"missing.bin\" BINARY\nFILE \"track2.bin\" BINARY\n", nullptr,
         "track2.bin"},                                           // a file it names
        {"FILE \"game.bin\" WAVE\n", "broken.bin", "broken.bin"}, // the sheet's name with .bin
        {"FILE \"x.mp3\" MP3\n", "broken.IMG", "broken.IMG"},     // found by stem in the folder
    };
    for (const auto &c : cases) {
        write_text(tmp("broken.cue"), c.sheet);
        if (c.beside) write_sectors(tmp(c.beside), 1, 2048);
        const DiscPathResolution r = resolve_disc_path(tmp("broken.cue"));
        EXPECT_TRUE(r.cue_fallback) << c.sheet;
        EXPECT_FALSE(r.via_cue) << c.sheet;
        EXPECT_EQ(r.mount_path, tmp(c.fallback)) << c.sheet;
        EXPECT_EQ(r.data_path, tmp(c.fallback)) << c.sheet;
        EXPECT_EQ(r.message,
                  std::string("The cue sheet \"broken.cue\" does not resolve to a usable BINARY payload; "
                              "falling back to \"") +
                      c.fallback + "\". CD audio tracks described by the cue will not be available.")
            << c.sheet;
        // Without this, broken.bin from the second row would still be there in the third and be
        // chosen before broken.IMG is looked for.
        if (c.beside) fs::remove(tmp(c.beside));
    }
}

TEST_F(DiscPathTest, UnusableSheetWithoutFallbackSaysWhy) {
    ASSERT_EQ(::mkfifo(tmp("pipe.cue").c_str(), 0600), 0);
    // It is both named by a sheet and shares the stem of lone.cue, so it would be picked twice
    // over if existence were enough. The third row even lists it among the files that are not
    // there.
    ASSERT_EQ(::mkfifo(tmp("lone.bin").c_str(), 0600), 0); // never a fallback either
    // The rows give one reason each. A non-BINARY payload is reported ahead of missing files, as
    // a.wav does not exist either. Missing files are listed in sheet order, and the unquoted
    // lone.bin is read like the quoted names.
    const struct {
        const char *name;
        const char *sheet; // null: the sheet is the FIFO
        const char *message;
    } cases[] = {
        {"pipe.cue", nullptr, "The cue sheet \"pipe.cue\" could not be read."},
        {"lone.cue", "FILE \"a.wav\" WAVE\nFILE \"lone.bin\" BINARY\n",
         "The cue sheet \"lone.cue\" references a non-BINARY track payload (WAVE/MP3), which has no fixed "
         "sector "
         "geometry and cannot be mounted."},
        {"lone.cue", "FILE \"Disc 1.bin\" BINARY\nFILE lone.bin BINARY\nFILE \"c d.bin\" BINARY\n",
         "The cue sheet \"lone.cue\" references files that are not next to it: \"Disc 1.bin\", \"lone.bin\", "
         "\"c d.bin\"."},
        {"lone.cue", "REM nothing here\n", "The cue sheet \"lone.cue\" names no FILE."},
    };
    for (const auto &c : cases) {
        // The FIFO row must skip the write, because opening a FIFO for writing blocks while nobody
        // reads it.
        if (c.sheet) write_text(tmp(c.name), c.sheet);
        const DiscPathResolution r = resolve_disc_path(tmp(c.name));
        EXPECT_EQ(r.message, c.message);
        // The chosen sheet stays as the mount path even though it is unusable, so callers have to
        // look at the message and flags, not at whether the path is empty.
        EXPECT_EQ(r.mount_path, tmp(c.name));
        EXPECT_FALSE(r.via_cue || r.cue_fallback || r.owning_cue);
    }
}

} // namespace
} // namespace disctest
