// The INI key writer: which line a key replaces, where a new one goes, the file's other bytes, and
// files that must not be lost.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "binds_test_util.h"
#include "launcher_binds.h"

namespace {

// launcher_ini_kv_write runs on real files in a temporary folder and whole contents are compared,
// so untouched lines are checked too. The first test walks a table of before and after texts. The
// second takes one file through limits and failures, expecting 0 and the old bytes whenever a
// write is refused.
TEST(IniKvWrite, WhichLineAKeyTakes) {
    const struct {
        const char *name, *before, *section, *key, *value, *after;
    } cases[] = {
        {"live line, case ignored", "[KeyMap]\nreset = F1\nPause = P\n", "keymap", "Reset", "Ctrl+R",
         "[KeyMap]\nReset = Ctrl+R\nPause = P\n"},
        {"commented-out line", "[KeyMap]\n#  Reset = F1\nPause = P\n", "KeyMap", "Reset", "F2",
         "[KeyMap]\nReset = F2\nPause = P\n"},
        {"live line before a commented one", "[A]\n# k = 1\nk=2\n", "A", "k", "3", "[A]\n# k = 1\nk = 3\n"},
        {"Name is not NameCustom", "[Pad]\nNameCustom = 1\n\n[Next]\n", "Pad", "Name", "Mine",
         "[Pad]\nNameCustom = 1\nName = Mine\n\n[Next]\n"},
        {"another section's key is not ours", "[B]\nk = 1\n[A]\n", "A", "k", "2", "[B]\nk = 1\n[A]\nk = 2\n"},
        {"new section after an empty line", "[B]\nk = 1", "A", "k", nullptr, "[B]\nk = 1\n\n[A]\nk = \n"},
        {"new section after a blank last line", "[B]\n\n", "A", "k", "v", "[B]\n\n[A]\nk = v\n"},
        {"CRLF input", "; top\r\n[A]\r\nk = 1\r\nj = 2\r\n", "A", "j", "5", "; top\n[A]\nk = 1\nj = 5\n"},
        {"a missing file", nullptr, "Graphics", "Scale", "2", "[Graphics]\nScale = 2\n"},
    };
    BindsTempDir dir;
    for (const auto &c : cases) {
        const std::string path = dir.file("config.ini");
        // The rows share one path. Without the removal the row for a missing file would find the
        // text of the row before it.
        std::filesystem::remove(path);
        if (c.before) binds_put(path, c.before);
        EXPECT_EQ(launcher_ini_kv_write(path.c_str(), c.section, c.key, c.value), 1) << c.name;
        EXPECT_EQ(binds_slurp(path), c.after) << c.name;
    }
}

TEST(IniKvWrite, LongLinesLineBreaksAndFilesThatMustBeKept) {
    BindsTempDir dir;
    const std::string path = dir.file("config.ini");
    launcher_ini_kv_write(path.c_str(), "A", "k", std::string(1000, 'v').c_str());
    // An overlong value is cut, not refused: "k = " and 763 characters make 767, or 768 with the
    // newline.
    EXPECT_EQ(binds_slurp(path), "[A]\nk = " + std::string(763, 'v') + "\n");
    const std::string text = "[A]\nk = 1\n";
    binds_put(path, text);
    // Written as it stands, this value would start a line of its own and open a section [B].
    EXPECT_EQ(launcher_ini_kv_write(path.c_str(), "A", "k", "1\n[B]"), 0);
    EXPECT_EQ(launcher_ini_kv_write(std::string(1100, 'p').c_str(), "A", "k", "1"), 0);
    {
        BindsRenameFault fault;
        EXPECT_EQ(launcher_ini_kv_write(path.c_str(), "A", "k", "2"), 0);
    }
    EXPECT_EQ(binds_slurp(path), text);
    // 10 bytes more than 1 MiB. The call must give up here, since a rewrite from part of the text
    // would lose the rest.
    const std::string big = text + std::string(1u << 20, ';');
    binds_put(path, big);
    EXPECT_EQ(launcher_ini_kv_write(path.c_str(), "A", "k", "2"), 0);
    EXPECT_EQ(binds_slurp(path), big);
    binds_put(path, text);
    // Root can read a file of mode 0, so the failure can't be produced there.
    if (geteuid() != 0) {
        chmod(path.c_str(), 0);
        EXPECT_EQ(launcher_ini_kv_write(path.c_str(), "A", "k", "2"), 0);
        // The test has to read the file itself, so the mode comes back before the comparison.
        chmod(path.c_str(), 0644);
        EXPECT_EQ(binds_slurp(path), text);
    }
    // 0600 is narrower than the usual mode of a new file, so a replacement that forgot the old
    // mode would show.
    chmod(path.c_str(), 0600);
    ASSERT_EQ(launcher_ini_kv_write(path.c_str(), "A", "k", "2"), 1);
    struct stat st {};
    stat(path.c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0600u); // the user's mode survives the replacement
}

} // namespace
