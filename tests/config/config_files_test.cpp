// What every configuration file goes through on its way in: only regular files are read, and
// overlong lines are refused before the TOML library sees them.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <sys/stat.h>

#include "config.h"
#include "config_fixture.h"
#include "config_toml.h"

namespace fs = std::filesystem;
using namespace VelkarothV4;
using namespace config_test;

namespace {

std::set<std::string> folder_entries(const fs::path &dir) {
    std::set<std::string> names;
    for (const auto &e : fs::directory_iterator(dir))
        names.insert(e.path().filename().string());
    return names;
}

// Runs write with standard error captured; returns what was written there.
std::string stderr_of(const std::function<void()> &write) {
    testing::internal::CaptureStderr();
    write();
    return testing::internal::GetCapturedStderr();
}

} // namespace

TEST(ConfigFiles, ReadersTakeRegularFilesOnly) {
    TempProject p;
    ASSERT_EQ(::mkfifo(p.path("fifo.toml").c_str(), 0644), 0);
    fs::create_directories(p.path("folder.toml"));
    const struct {
        const char *name;
        fs::path path;
    } entries[] = {
        {"a FIFO", p.path("fifo.toml")}, {"a device", "/dev/zero"}, {"a folder", p.path("folder.toml")}};
    for (const auto &e : entries) {
        const std::string want = "cannot read \"" + e.path.string() + "\": not a regular file";
        EXPECT_EQ(thrown([&] { load_game_config(e.path); }), want) << e.name;
        EXPECT_EQ(thrown([&] { load_bios_config(e.path); }), want) << e.name;
        EXPECT_EQ(thrown([&] { load_game_options(e.path); }), want) << e.name;
        EXPECT_TRUE(load_user_settings(e.path).parse_error) << e.name;
        bool edited = true;
        EXPECT_EQ(stderr_of([&] { edited = upsert_game_toml_controller_bool(e.path, "multitap", true); }),
                  "velkaroth: " + want + "\n")
            << e.name;
        EXPECT_FALSE(edited) << e.name;
    }
    // Nothing was put in place of the FIFO or the folder.
    EXPECT_TRUE(fs::is_fifo(p.path("fifo.toml")));
    EXPECT_TRUE(fs::is_directory(p.path("folder.toml")));
    EXPECT_EQ(folder_entries(p.root()), (std::set<std::string>{"fifo.toml", "folder.toml", "licenses"}));
}

TEST(ConfigFiles, OverlongLinesAreRefusedBeforeParsing) {
    constexpr size_t kLimit = config_detail::kMaxTomlLineBytes;
    // A line of exactly n bytes, of the kind given. (An array line at the limit is left out: it is
    // accepted, but parsing it is the slow case the limit bounds.)
    const auto string_line = [](size_t n) { return "k = \"" + std::string(n - 6, 'x') + "\""; };
    const auto array_line = [](size_t n) {
        std::string line = "k = [";
        while (line.size() + 4 < n)
            line += "1, ";
        return line + std::string(n - 1 - line.size(), ' ') + "]";
    };
    const struct {
        const char *name;
        std::string line;
        bool accepted;
    } cases[] = {
        {"a string at the limit", string_line(kLimit), true},
        {"a string one past it", string_line(kLimit + 1), false},
        {"an array ten times past it", array_line(10 * kLimit), false},
        {"a comment one past it", "#" + std::string(kLimit, 'x'), false},
    };
    TempProject p;
    for (const auto &c : cases) {
        ASSERT_EQ(c.line.size() <= kLimit, c.accepted) << c.name;
        const std::string game = GameToml::minimal().text() + "[extra]\n" + c.line + "\n";
        const std::string path = p.write("game.toml", game).string();
        const std::string got = thrown([&] { load_game_config(path); });
        const size_t line_no = size_t(std::count(game.begin(), game.end(), '\n'));
        EXPECT_EQ(got, c.accepted
                           ? "<no exception>"
                           : fmt::format("TOML syntax error in {0}: [error] {0}: line {1} is {2} bytes "
                                         "long, more than the limit of {3}",
                                         path, line_no, c.line.size(), kLimit))
            << c.name;
        EXPECT_EQ(load_user_settings(p.write("settings.toml", c.line + "\n")).parse_error, !c.accepted)
            << c.name;
    }
}
