// The field-of-view loader: accepted values, the fallbacks to 1.0 and the message each one prints,
// and the files that the configuration readers refuse, which it must refuse as well.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <sys/stat.h>

#include "gte.h"
#include "gte_config.h"
#include "support/temp_dir.h"

namespace {

// Replays a table of settings texts through the loader and checks both the returned scale and what
// reaches stderr. A null reason demands silence, a non-empty one demands the exact message, and an
// empty one fixes just the start and end, because the parser or file error in between is not
// pinned down. An absent key is silent, while a present but unusable value is reported.
TEST(GteFovConfig, LoadsTheScaleOrFallsBackWithAReason) {
    const std::string prefix = "velkaroth: [video] fov_scale ignored (";
    const std::string suffix = "); using 1.0 (faithful)\n";
    const struct {
        const char *toml; // nullptr: no file at all
        double want;
        const char *reason; // nullptr: no message; "" any reason
    } cases[] = {
        {"[video]\nfov_scale = 8\n", 8.0, nullptr},
        {"[video]\nfov_scale = 1.25\n", 1.25, nullptr},
        {"[video]\nfov_scale = 2\n", 2.0, nullptr},
        {"[video]\nfov_scale = 0.001\n", 0.001, nullptr},
        {"[video]\nfov_scale = 8.5\n", 1.0, "must be > 0 and <= 8"},
        {"[video]\nfov_scale = 0\n", 1.0, "must be > 0 and <= 8"},
        {"[video]\nfov_scale = -1\n", 1.0, "must be > 0 and <= 8"},
        {"[video]\nfov_scale = nan\n", 1.0, "must be > 0 and <= 8"},
        {"[video]\nfov_scale = inf\n", 1.0, "must be > 0 and <= 8"},
        {"[video]\nfov_scale = \"wide\"\n", 1.0, "must be a number"},
        {"[video]\nfov_scale = true\n", 1.0, "must be a number"},
        {"[video]\nwidth = 3\n", 1.0, nullptr},
        {"[audio]\nfov_scale = 3\n", 1.0, nullptr},
        {"video = 3\n", 1.0, nullptr},
        {"", 1.0, nullptr},
        {"[video\nfov_scale = 2\n", 1.0, ""},
        {nullptr, 1.0, ""},
    };
    testsupport::TempDir dir;
    int n = 0;
    for (const auto &tc : cases) {
        const auto path = dir.path() / ("settings" + std::to_string(n++) + ".toml");
        // The temporary stream closes at the end of this statement, so the text is on disk before
        // the loader opens the path. With a null text nothing is created and the path stays
        // missing.
        if (tc.toml) std::ofstream(path) << tc.toml;
        // The capture encloses just the loader call. It has to be collected before the next round,
        // since gtest allows one stderr capture at a time.
        testing::internal::CaptureStderr();
        const double got = psx_projection_scale_load_config(path);
        const std::string err = testing::internal::GetCapturedStderr();
        const char *what = tc.toml ? tc.toml : "(missing file)";
        EXPECT_DOUBLE_EQ(got, tc.want) << what;
        if (!tc.reason) {
            EXPECT_EQ(err, "") << what;
        } else if (*tc.reason) {
            EXPECT_EQ(err, prefix + tc.reason + suffix) << what;
        } else {
            EXPECT_EQ(err.rfind(prefix, 0), 0u) << what << ": " << err;
            EXPECT_GE(err.size(), suffix.size());
            EXPECT_EQ(err.substr(err.size() - suffix.size()), suffix) << what;
        }
    }
}

TEST(GteFovConfig, RefusesWhatTheConfigurationReadersRefuse) {
    testsupport::TempDir dir;
    // Binary mode keeps the bytes exactly as given, and the file is closed before its path is
    // returned.
    const auto file = [&](const char *name, const std::string &text) {
        const auto path = dir.path() / name;
        std::ofstream(path, std::ios::binary) << text;
        return path;
    };
    const auto repeat = [](const char *text) {
        std::string out;
        for (int i = 0; i < 100000; ++i)
            out += text;
        return out;
    };
    const auto fifo = dir.path() / "fifo.toml";
    // An assertion, because without the FIFO the last case would merely test a missing path. No
    // writer ever opens it, so a loader that did a plain blocking open before checking the file
    // type would hang here instead of failing.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    // The files are written while this table is initialised. The first literal is split after \x9c
    // because the following "28" are hex digits too and would be taken into the escape.
    const struct {
        const char *name;
        std::filesystem::path path;
        const char *reason; // part of the message
    } cases[] = {
        // The TOML library reads past its buffer on this one.
        {"bytes that are not UTF-8 in a literal string",
         file("utf8.toml", "c08k ='''ars[e_mt\x9c"
                           "28k ='''ars[e_mt"),
         "not valid UTF-8"},
        // The library recurses once per level, deep enough to overflow the stack. One bracket a
        // line, so that no line is long.
        {"100000 nested arrays", file("deep.toml", "[video]\nfov_scale = " + repeat("[\n") + repeat("]\n")),
         "nested deeper than 64"},
        {"a line past the limit", file("long.toml", "[video]\nfov_scale = 2 #" + std::string(40000, 'x')),
         "bytes long, more than the limit"},
        {"a FIFO", fifo, "not a regular file"},
    };
    for (const auto &c : cases) {
        testing::internal::CaptureStderr();
        EXPECT_DOUBLE_EQ(psx_projection_scale_load_config(c.path), 1.0) << c.name;
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err.rfind("velkaroth: [video] fov_scale ignored (", 0), 0u) << c.name << ": " << err;
        // Matching a fragment leaves the rest of the wording, such as a measured length, free to
        // change.
        EXPECT_NE(err.find(c.reason), std::string::npos) << c.name << ": " << err;
    }
}

} // namespace
