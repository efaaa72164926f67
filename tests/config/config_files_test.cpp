// What every configuration file goes through on its way in and out: only regular files are read,
// overlong lines are refused before the TOML library sees them, and the two writers refuse a
// protected target and say why a write failed. The failures are made real in ways that hold for
// the superuser too: mode bits, a folder or a FIFO in place of the file, a file-size limit.
#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <set>
#include <sys/resource.h>
#include <sys/stat.h>

#include "config.h"
#include "config_fixture.h"
#include "config_toml.h"

namespace fs = std::filesystem;
using namespace VelkarothV4;
using namespace config_test;

namespace {

// Holds writes to files below a small size for the scope, as a full disk would; the signal the
// limit raises is ignored, so the write fails with EFBIG instead.
class FileSizeLimit {
  public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &old_);
        old_signal_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit lim = old_;
        lim.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &lim);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, old_signal_);
    }
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

  private:
    rlimit old_{};
    void (*old_signal_)(int) = SIG_DFL;
};

std::set<std::string> folder_entries(const fs::path &dir) {
    std::set<std::string> names;
    for (const auto &e : fs::directory_iterator(dir))
        names.insert(e.path().filename().string());
    return names;
}

unsigned mode_of(const fs::path &p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : ~0u;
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
    // The settings writer puts nothing in place of the FIFO or the folder, nor keeps a copy.
    for (const auto &e : {entries[0], entries[2]}) {
        const UserSettings broken = load_user_settings(e.path);
        bool saved = true;
        EXPECT_EQ(stderr_of([&] { saved = save_user_settings(e.path, broken); }),
                  "velkaroth: settings not saved: \"" + e.path.string() + "\" is not a regular file\n")
            << e.name;
        EXPECT_FALSE(saved) << e.name;
    }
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

TEST(ConfigFiles, WritersRefuseProtectedTargetsAndSayWhy) {
    const std::string long_name(4096, 'n'); // both writers' texts outgrow the size limit below
    const struct {
        const char *name;
        std::function<bool(const fs::path &)> write;
        std::string prefix; // of the message; {} is the path given
    } writers[] = {
        {"settings",
         [&](const fs::path &f) {
             UserSettings s;
             s.player_name = {true, long_name};
             return save_user_settings(f, s);
         },
         "velkaroth: settings not saved: "},
        {"controller edit",
         [](const fs::path &f) { return upsert_game_toml_controller_bool(f, "multitap", true); },
         "velkaroth: {} left unchanged: "},
    };
    const std::string before = "[controller]\n# " + long_name + "\nmultitap = false\n";
    const struct {
        const char *name;
        std::function<fs::path(const TempProject &)> make; // the path to write; target.toml is the file
        std::string reason;                                // {} is target.toml's path
    } cases[] = {
        {"read-only mode",
         [&](const TempProject &p) {
             const fs::path f = p.write("target.toml", before);
             fs::permissions(f, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
             return f;
         },
         "\"{}\" is write-protected"},
        {"read-only mode behind a link",
         [&](const TempProject &p) {
             const fs::path f = p.write("target.toml", before);
             fs::permissions(f, fs::perms::owner_read);
             fs::create_symlink("target.toml", p.path("link.toml"));
             return p.path("link.toml");
         },
         "\"{}\" is write-protected"},
        {"a file in place of the folder",
         [&](const TempProject &p) {
             p.write("target.toml", before);
             return p.path("target.toml/settings.toml");
         },
         "cannot create a temporary file for \"{}/settings.toml\": Not a directory"},
    };
    for (const auto &w : writers) {
        for (const auto &c : cases) {
            const std::string what = std::string(w.name) + ", " + c.name;
            TempProject p;
            const fs::path file = c.make(p);
            const fs::path target = p.path("target.toml");
            const bool was_file = fs::is_regular_file(target);
            const unsigned mode = mode_of(target);
            const auto entries = folder_entries(p.root());
            bool ok = true;
            const std::string err = stderr_of([&] { ok = w.write(file); });
            EXPECT_FALSE(ok) << what;
            EXPECT_EQ(err, fmt::format(fmt::runtime(w.prefix), file.string()) +
                               fmt::format(fmt::runtime(c.reason), target.string()) + "\n")
                << what;
            if (was_file) {
                EXPECT_EQ(p.read("target.toml"), before) << what;
            }
            EXPECT_EQ(mode_of(target), mode) << what;
            EXPECT_EQ(folder_entries(p.root()), entries) << what;
        }

        // A write that runs out of room is reported with its reason and leaves the old file and
        // no temporary behind.
        TempProject p;
        const fs::path file = p.write("target.toml", before);
        const auto entries = folder_entries(p.root());
        bool ok = true;
        std::string err;
        {
            const FileSizeLimit full(2048);
            err = stderr_of([&] { ok = w.write(file); });
        }
        EXPECT_FALSE(ok) << w.name;
        EXPECT_EQ(err, fmt::format(fmt::runtime(w.prefix), file.string()) + "cannot write \"" +
                           file.string() + "\": File too large\n")
            << w.name;
        EXPECT_EQ(p.read("target.toml"), before) << w.name;
        EXPECT_EQ(folder_entries(p.root()), entries) << w.name;
    }
}
