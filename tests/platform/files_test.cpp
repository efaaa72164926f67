// The file helpers: capped whole-file reads and durable replacement, including what is left on
// disk when a step fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "platform.h"

namespace fs = std::filesystem;
using Velkaroth::platform::read_whole_file;
using Velkaroth::platform::write_file_durable;

namespace {

class Files : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string tmpl = ::testing::TempDir() + "files_test.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path put(const char *name, const std::string &text) {
        const auto path = dir_ / name;
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    static std::string slurp(const fs::path &p) {
        std::string s;
        if (FILE *f = std::fopen(p.c_str(), "rb")) {
            char buf[256];
            for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;)
                s.append(buf, n);
            std::fclose(f);
        }
        return s;
    }
    std::vector<std::string> names() const {
        std::vector<std::string> v;
        for (const auto &e : fs::directory_iterator(dir_))
            v.push_back(e.path().filename().string());
        std::sort(v.begin(), v.end());
        return v;
    }
    static unsigned mode_of(const fs::path &p) {
        struct stat st {};
        EXPECT_EQ(::stat(p.c_str(), &st), 0);
        return st.st_mode & 07777;
    }

    fs::path dir_;
};

TEST_F(Files, ReadHonoursTheCap) {
    const auto path = put("data.bin", std::string("abc\0def", 7));
    const struct {
        uint64_t cap;
        bool ok;
    } cases[] = {{7, true}, {1 << 20, true}, {6, false}, {0, false}};
    for (const auto &c : cases) {
        std::vector<uint8_t> out{9};
        std::string err;
        EXPECT_EQ(read_whole_file(path, c.cap, out, err), c.ok) << c.cap;
        if (c.ok) {
            EXPECT_EQ(std::string(out.begin(), out.end()), std::string("abc\0def", 7));
        } else {
            EXPECT_EQ(out, std::vector<uint8_t>{9}) << "out untouched on failure";
            EXPECT_EQ(err, "\"" + path.string() + "\" is 7 bytes, more than the limit of " +
                               std::to_string(c.cap));
        }
    }
}

// Files whose size is not known up front are held to the cap while reading.
TEST_F(Files, ReadCapsFilesWithoutASize) {
    if (!fs::exists("/proc/self/maps")) GTEST_SKIP() << "no /proc";
    std::vector<uint8_t> out;
    std::string err;
    EXPECT_FALSE(read_whole_file("/proc/self/maps", 16, out, err));
    EXPECT_NE(err.find("more than the limit of 16"), std::string::npos) << err;
    EXPECT_TRUE(out.empty());
}

TEST_F(Files, ReadFailuresNameThePath) {
    const struct {
        fs::path path;
        std::string prefix;
    } cases[] = {
        {dir_ / "missing", "cannot open \"" + (dir_ / "missing").string() + "\": "},
        {dir_, "cannot read \"" + dir_.string() + "\": "},
    };
    for (const auto &c : cases) {
        std::vector<uint8_t> out;
        std::string err;
        EXPECT_FALSE(read_whole_file(c.path, 1 << 20, out, err));
        EXPECT_EQ(err.rfind(c.prefix, 0), 0u) << err;
    }
}

TEST_F(Files, DurableWriteReplacesAndKeepsMode) {
    const auto path = dir_ / "settings.toml";
    std::string err;
    ASSERT_TRUE(write_file_durable(path, std::string_view("first version, longer\n"), err)) << err;
    EXPECT_EQ(slurp(path), "first version, longer\n");

    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    const std::vector<uint8_t> bytes{'n', 'e', 'w', 0, '\n'};
    ASSERT_TRUE(write_file_durable(path, bytes, err)) << err;
    EXPECT_EQ(slurp(path), std::string("new\0\n", 5));
    EXPECT_EQ(mode_of(path), 0640u);
    EXPECT_EQ(names(), std::vector<std::string>{"settings.toml"}) << "no temporary left behind";
}

TEST_F(Files, DurableWriteNewFileFollowsUmask) {
    const mode_t mask = ::umask(022);
    std::string err;
    const auto path = dir_ / "new.bin";
    const bool ok = write_file_durable(path, std::string_view(""), err);
    ::umask(mask);
    ASSERT_TRUE(ok) << err;
    EXPECT_EQ(fs::file_size(path), 0u);
    EXPECT_EQ(mode_of(path), 0644u);
}

// A failed replace leaves the folder as it was: no target, no temporary.
TEST_F(Files, DurableWriteFailuresLeaveNothingBehind) {
    fs::create_directory(dir_ / "folder");
    const struct {
        fs::path path;
        std::string prefix;
    } cases[] = {
        {dir_ / "absent" / "x.bin",
         "cannot create a temporary file for \"" + (dir_ / "absent" / "x.bin").string() + "\": "},
        {dir_ / "folder", "cannot replace \"" + (dir_ / "folder").string() + "\": "},
    };
    for (const auto &c : cases) {
        std::string err;
        EXPECT_FALSE(write_file_durable(c.path, std::string_view("data"), err));
        EXPECT_EQ(err.rfind(c.prefix, 0), 0u) << err;
        EXPECT_EQ(names(), std::vector<std::string>{"folder"});
    }
    EXPECT_TRUE(fs::is_empty(dir_ / "folder"));
}

} // namespace
