// file: URLs of folders: the three prefixes, share paths, percent-encoding and the folder check.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/temp_dir.h"
#include "widgets.h"

namespace fs = std::filesystem;

namespace {

TEST(Urls, PathsBecomeEncodedFileUrls) {
    struct Case {
        const char *path, *url;
    };
    // Two leading slashes of either kind make the first part the server of the URL. A drive letter
    // keeps its colon only when a slash follows, so "C:" and "a:b" are plain names with the colon
    // encoded. Dot segments are resolved, and text beyond ASCII is encoded byte by byte, as in
    // %C3%A9.
    const Case cases[] = {
        {"C:\\Games\\My Game", "file:///C:/Games/My%20Game"},
        {"\\\\server\\share\\mods", "file://server/share/mods"},
        {"//server/share/mods", "file://server/share/mods"},
        {"/home/user", "file:///home/user"},
        {"/home/user/../mods/./a", "file:///home/mods/a"},
        {"/tmp/caf\xC3\xA9", "file:///tmp/caf%C3%A9"},
        {"/a/+#%&", "file:///a/%2B%23%25%26"},
        {"/a/b-c_d.e~f", "file:///a/b-c_d.e~f"},
        {"C:", "file:///C%3A"},
        {"a:b", "file:///a%3Ab"},
        {"mods/x", "file:///mods/x"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(launcher_directory_path_url(c.path), c.url) << c.path;
}

TEST(Urls, OnlyExistingFoldersGiveAUrl) {
    testsupport::TempDir temp;
    const fs::path &dir = temp.path();
    fs::create_directories(dir / "My Mods");
    std::ofstream(dir / "file.txt") << "x";
    struct Case {
        const char *folder;
        bool ok;
        std::string url, error;
    };
    // The table stores pointers into these strings, so they must be named variables that outlive
    // it.
    const std::string mods = (dir / "My Mods").string(), file = (dir / "file.txt").string(),
                      gone = (dir / "gone").string();
    const Case cases[] = {
        {nullptr, false, "", "No folder selected."},
        {"", false, "", "No folder selected."},
        {mods.c_str(), true, "file://" + dir.string() + "/My%20Mods", ""},
        {file.c_str(), false, "", "The selected folder does not exist."},
        {gone.c_str(), false, "", "The selected folder does not exist."},
    };
    for (const Case &c : cases) {
        // Both outputs start with old text, because each call must set both: success empties the
        // error and failure empties the URL.
        std::string url = "stale", error = "stale";
        EXPECT_EQ(launcher_directory_url(c.folder, url, error), c.ok) << (c.folder ? c.folder : "(null)");
        EXPECT_EQ(url, c.url);
        EXPECT_EQ(error, c.error);
    }
}

} // namespace
