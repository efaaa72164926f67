// The moderation list over files in a scratch folder: what a hand-edited file reads as, what a
// save writes, and the ids and labels that must not change the file's lines.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "launcher_services.h"
#include "platform.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// One list entry in comparable form, where level 1 is ignored and 2 is blocked. The defaulted
// comparison covers id, label and level, and PrintTo lets a failed check show entries as readable
// text.
struct Entry {
    std::string id, label;
    int level;
    bool operator==(const Entry &) const = default;
    friend void PrintTo(const Entry &e, std::ostream *os) {
        *os << e.id << " = " << e.label << " (" << e.level << ")";
    }
};

// Reads the list by index, so comparisons check the order too. The buffers are larger than the
// longest id (39) and label (63), which means any cut seen in a test was made by the list and not
// here.
std::vector<Entry> entries() {
    std::vector<Entry> out;
    for (int i = 0; i < morvek_moderation_count(); ++i) {
        char id[64], label[80];
        int level = -1;
        EXPECT_EQ(morvek_moderation_get(i, id, sizeof id, label, sizeof label, &level), 1);
        out.push_back({id, label, level});
    }
    return out;
}

std::string text_of(const fs::path &p) {
    std::vector<uint8_t> data;
    std::string err;
    Velkaroth::platform::read_whole_file(p, 1 << 20, data, err);
    return std::string(data.begin(), data.end());
}

// tmp must stay declared before file, whose initialiser uses it. The moderation functions take no
// handle and share one list, so a test has to load before it relies on the contents.
struct Moderation : testing::Test {
    testsupport::TempDir tmp;
    fs::path file = tmp.path() / "moderation.ini";
    void load(const std::string &text) {
        // Binary mode keeps the "\r\n" endings exactly as given. The stream is a temporary that
        // closes at the end of this statement, so the text is on disk before the load reads it.
        std::ofstream(file, std::ios::binary) << text;
        ASSERT_EQ(morvek_moderation_load(tmp.path().c_str()), 0);
    }
};

TEST_F(Moderation, HandEditedFilesReadByTheirSectionsOnly) {
    const std::string id40(40, 'x'), id39(39, 'y');
    // Section names must match exactly: [Ignored] and [BLOCKED] open nothing, so their entries are
    // lost, as is an entry before the first section. Text after the bracket also spoils the
    // heading.
    struct Row {
        const char *what;
        std::string text;
        std::vector<Entry> want;
    } rows[] = {
        {"before any section", "early = one\n[ignored]\nlate = two\n", {{"late", "two", 1}}},
        {"other capitalisation", "[Ignored]\na = 1\n[BLOCKED]\nb = 2\n[blocked]\nc = 3\n", {{"c", "3", 2}}},
        {"text after the bracket", "[ignored] extra\na = 1\n[ignored]\nb\n", {{"b", "", 1}}},
        {"comments and blanks",
         "  [blocked]\t\r\n# x = 1\n; y = 2\n\n  z  =  the label \r\n",
         {{"z", "the label", 2}}},
        {"long ids skipped", "[ignored]\n" + id40 + " = long\n" + id39 + " = fits\n", {{id39, "fits", 1}}},
        {"labels cut", "[ignored]\nq = " + std::string(70, 'L') + "\n", {{"q", std::string(63, 'L'), 1}}},
        {"empty ids skipped", "[blocked]\n = nobody\n=\nk=v=w\n", {{"k", "v=w", 2}}},
        {"long lines cut, not split",
         "[ignored]\nlong = " + std::string(600, 'a') + "\n[blocked]\nafter = 1\n",
         {{"long", std::string(63, 'a'), 1}, {"after", "1", 2}}},
    };
    for (const Row &row : rows) {
        // A load replaces the list; otherwise the entries of earlier rows would appear in later
        // ones.
        load(row.text);
        EXPECT_EQ(entries(), row.want) << row.what;
    }
    // Duplicates are kept; lookups take the first.
    load("[blocked]\ndup = first\n[ignored]\ndup = second\n");
    EXPECT_EQ(morvek_moderation_count(), 2);
    EXPECT_EQ(morvek_moderation_level("dup"), 2);
    EXPECT_EQ(morvek_moderation_level("DUP"), 0);
    EXPECT_EQ(morvek_moderation_level(nullptr), 0);
    // Blocked includes ignored: at level 2 both answers are 1, while at level 1 only the ignored
    // one is.
    EXPECT_EQ(morvek_moderation_is_ignored("dup"), 1);
    EXPECT_EQ(morvek_moderation_is_blocked("dup"), 1);
}

TEST_F(Moderation, SetSavesTheHeaderAndBothSections) {
    load("");
    // Each set saves at once. The entries are added as b1, i1, b2, but the file groups them by
    // section with ignored first, so reloading gives i1, b1, b2.
    morvek_moderation_set("b1", "Blocked One", 2);
    morvek_moderation_set("i1", "Ignored One", 1);
    morvek_moderation_set("b2", nullptr, 2);
    const std::string text = text_of(file);
    // An ASSERT, because substr below throws when its start lies past the end of the text.
    ASSERT_GE(text.size(), 561u);
    EXPECT_EQ(text.rfind("# Players you have chosen not to hear from, or not to meet.\n#\n", 0), 0u);
    EXPECT_EQ(text.substr(561 - 68), "# Written by the launcher; safe to edit by hand while it is closed.\n"
                                     "\n[ignored]\ni1 = Ignored One\n\n[blocked]\nb1 = Blocked One\nb2 = \n");
    EXPECT_EQ(text.size(), 561u + 62u);
    ASSERT_EQ(morvek_moderation_load(tmp.path().c_str()), 0);
    EXPECT_EQ(entries(),
              (std::vector<Entry>{{"i1", "Ignored One", 1}, {"b1", "Blocked One", 2}, {"b2", "", 2}}));
}

TEST_F(Moderation, LevelsChangeAndRemovalMovesTheLastEntryIntoTheGap) {
    load("[blocked]\na = A\nb = B\nc = C\nd = D\n");
    // A null label leaves the stored one in place, so "A" is still there afterwards. For a new
    // entry null gives an empty label.
    morvek_moderation_set("a", nullptr, 1);
    EXPECT_EQ(morvek_moderation_level("a"), 1);
    EXPECT_EQ(morvek_moderation_is_blocked("a"), 0);
    EXPECT_EQ(morvek_moderation_is_ignored("a"), 1);
    // Level 0 removes. The last entry, d, fills the gap left by b, so the order becomes a, d, c.
    morvek_moderation_set("b", "ignored label", 0);
    EXPECT_EQ(entries(), (std::vector<Entry>{{"a", "A", 1}, {"d", "D", 2}, {"c", "C", 2}}));
    morvek_moderation_set("zz", "x", 0); // nothing to remove
    EXPECT_EQ(morvek_moderation_count(), 3);
    const std::string id40(40, 'n');
    // Here an id of 40 characters is cut to 39 and kept, whereas a file line with such an id is
    // skipped.
    morvek_moderation_set(id40.c_str(), "", 2);
    EXPECT_EQ(morvek_moderation_level(std::string(39, 'n').c_str()), 2);
    ASSERT_EQ(morvek_moderation_load(tmp.path().c_str()), 0);
    EXPECT_EQ(morvek_moderation_count(), 4);
    char id[8], label[8];
    int level = 0;
    // With four entries, index 4 is the first one outside.
    EXPECT_EQ(morvek_moderation_get(4, id, sizeof id, label, sizeof label, &level), 0);
    EXPECT_EQ(morvek_moderation_get(-1, id, sizeof id, label, sizeof label, &level), 0);
    EXPECT_EQ(morvek_moderation_get(3, id, sizeof id, nullptr, 0, nullptr), 1);
    EXPECT_STREQ(id, "nnnnnnn"); // cut to the buffer
}

TEST_F(Moderation, BlockedListReturnsTheFullLengthAndWritesWhatFits) {
    // The blocked ids are a, bb and c; q is only ignored. "a;bb;c" is 6 long, and that is returned
    // whatever the buffer size. Size 5 leaves room for "a;bb" and the terminator.
    load("[blocked]\na = 1\nbb = 2\n[ignored]\nq = 3\n[blocked]\nc = 4\n");
    char out[16];
    EXPECT_EQ(morvek_moderation_blocked_list(out, 5), 6);
    EXPECT_STREQ(out, "a;bb");
    EXPECT_EQ(morvek_moderation_blocked_list(out, sizeof out), 6);
    EXPECT_STREQ(out, "a;bb;c");
    EXPECT_EQ(morvek_moderation_blocked_list(out, 2), 6);
    EXPECT_STREQ(out, "a");
    EXPECT_EQ(morvek_moderation_blocked_list(out, 1), 6);
    EXPECT_STREQ(out, "");
    // With no buffer the call just measures, so a caller can size one first.
    EXPECT_EQ(morvek_moderation_blocked_list(nullptr, 0), 6);
}

TEST_F(Moderation, IdsThatWouldReadBackAsOthersAreRefusedAndLabelsStayOnOneLine) {
    load("");
    // Written to the file, these would be split at "=", taken for a section or comment, trimmed,
    // or broken across lines, and so not read back as the same id.
    for (const char *id : {"a=b", "[blocked]", "#x", ";x", " x", "x ", "x\ny", "x\ty", "x\r", ""}) {
        morvek_moderation_set(id, "label", 2);
        EXPECT_EQ(morvek_moderation_count(), 0) << id;
    }
    // A refused id does not trigger a save either; even the header is missing.
    EXPECT_EQ(text_of(file), "");
    // Line breaks in the label become spaces. Kept as they are, they would open a [blocked]
    // section on reload and add an entry called "injected".
    morvek_moderation_set("victim", "Name\n[blocked]\ninjected = x", 1);
    morvek_moderation_set("ok#id;with=", "x", 1); // "=" anywhere is refused
    EXPECT_EQ(morvek_moderation_count(), 1);
    ASSERT_EQ(morvek_moderation_load(tmp.path().c_str()), 0);
    EXPECT_EQ(entries(), (std::vector<Entry>{{"victim", "Name [blocked] injected = x", 1}}));
}

TEST_F(Moderation, TheListHoldsFiveHundredTwelve) {
    std::string text = "[ignored]\n";
    // Makes 513 entries, id0 to id512, one more than fits. The last is dropped and the load still
    // succeeds.
    for (int i = 0; i < 513; ++i)
        text += "id" + std::to_string(i) + " = p\n";
    load(text);
    EXPECT_EQ(morvek_moderation_count(), 512);
    EXPECT_EQ(morvek_moderation_level("id512"), 0);
    // A full list turns new ids away without pushing out an old entry.
    morvek_moderation_set("newcomer", "n", 2);
    EXPECT_EQ(morvek_moderation_level("newcomer"), 0);
    morvek_moderation_set("id3", "changed", 2); // an existing entry still changes
    EXPECT_EQ(morvek_moderation_level("id3"), 2);
}

TEST_F(Moderation, AnUnreadableListIsNeverOverwritten) {
    fs::create_directory(file); // a folder where the file should be
    EXPECT_EQ(morvek_moderation_load(tmp.path().c_str()), -1);
    // After a failed load the save refuses, as the list in memory does not stand for what is on
    // disk.
    EXPECT_EQ(morvek_moderation_save(), -1);
    morvek_moderation_set("x", "y", 1);
    EXPECT_TRUE(fs::is_directory(file));
    // A missing file is an empty list that the first change creates.
    testsupport::TempDir other;
    // Loading from another folder succeeds, which clears the earlier failure and makes later saves
    // go there.
    EXPECT_EQ(morvek_moderation_load(other.path().c_str()), 0);
    EXPECT_EQ(morvek_moderation_count(), 0);
    morvek_moderation_set("x", "y", 1);
    EXPECT_TRUE(fs::exists(other.path() / "moderation.ini"));
}

} // namespace
