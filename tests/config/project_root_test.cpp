// Project root discovery: the licence marker next to the file's folder only, the nearest source-tree
// marker upward, the eight-folder limit, and relative input. Deep nesting keeps the walks inside the
// temporary folder.
#include <gtest/gtest.h>

#include "config.h"
#include "config_fixture.h"

namespace fs = std::filesystem;
using namespace VelkarothV4;
using config_test::TempProject;

namespace {

// Nine folders deep, so that no walk from the innermost folders reaches above the fixture.
const char *const kDeep = "a/b/c/d/e/f/g/h/i";

} // namespace

TEST(ProjectRoot, Markers) {
    const struct {
        const char *name;
        std::vector<const char *> entries; // files (a trailing '/' makes a folder)
        const char *file;
        const char *expected; // relative to the fixture root
    } cases[] = {
        {"licence in the file's folder wins over .git above",
         {"a/b/c/d/e/f/g/h/i/licenses/velkaroth-LICENSE", "a/b/c/d/e/f/g/h/.git/"},
         "a/b/c/d/e/f/g/h/i/game.toml",
         "a/b/c/d/e/f/g/h/i"},
        {"licence one folder up is not looked for",
         {"a/b/c/d/e/f/g/h/licenses/velkaroth-LICENSE"},
         "a/b/c/d/e/f/g/h/i/game.toml",
         "a/b/c/d/e/f/g/h/i"},
        {".git two levels up", {"a/b/c/d/e/f/g/.git/"}, "a/b/c/d/e/f/g/h/i/game.toml", "a/b/c/d/e/f/g"},
        {"nearest marker wins",
         {"a/b/c/d/e/f/g/.git/", "a/b/c/d/e/f/g/h/.gitignore"},
         "a/b/c/d/e/f/g/h/i/game.toml",
         "a/b/c/d/e/f/g/h"},
        {"CMakeLists.txt counts",
         {"a/b/c/d/e/f/g/h/CMakeLists.txt"},
         "a/b/c/d/e/f/g/h/i/game.toml",
         "a/b/c/d/e/f/g/h"},
        {".git as a plain file counts",
         {"a/b/c/d/e/f/g/h/i/.git"},
         "a/b/c/d/e/f/g/h/i/game.toml",
         "a/b/c/d/e/f/g/h/i"},
        {"seventh ancestor is searched", {"a/b/.git/"}, "a/b/c/d/e/f/g/h/i/game.toml", "a/b"},
        {"eighth ancestor is not", {"a/.git/"}, "a/b/c/d/e/f/g/h/i/game.toml", "a/b/c/d/e/f/g/h/i"},
        {"nothing found", {}, "a/b/c/d/e/f/g/h/i/game.toml", "a/b/c/d/e/f/g/h/i"},
    };
    for (const auto &c : cases) {
        TempProject p(false);
        fs::create_directories(p.path(kDeep));
        for (const char *e : c.entries) {
            const std::string s = e;
            if (s.back() == '/')
                fs::create_directories(p.path(s));
            else
                p.write(s, "");
        }
        EXPECT_EQ(find_project_root(p.path(c.file)), p.path(c.expected)) << c.name;
    }
}

TEST(ProjectRoot, RelativePathIsTakenAgainstTheWorkingFolder) {
    TempProject p(false);
    fs::create_directories(p.path(kDeep));
    p.write(std::string(kDeep) + "/.gitignore", "");
    const fs::path old = fs::current_path();
    fs::current_path(p.path(kDeep));
    const fs::path root = find_project_root("game.toml");
    fs::current_path(old);
    EXPECT_EQ(root, p.path(kDeep));
    EXPECT_TRUE(root.is_absolute());
}

TEST(ProjectRoot, QueryFailureOtherThanMissingPropagates) {
    // A loop of links cannot be looked through; that is an error, not a missing entry.
    TempProject p(false);
    fs::create_directories(p.path(kDeep));
    fs::create_directory_symlink("licenses", p.path(std::string(kDeep) + "/licenses"));
    EXPECT_THROW(find_project_root(p.path(std::string(kDeep) + "/game.toml")), fs::filesystem_error);
}
