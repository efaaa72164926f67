// The confinement helper: which outside paths land inside their folder, and that nothing else is
// created or left behind when a path is refused or a write fails.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "platform.h"

namespace fs = std::filesystem;
using namespace Velkaroth::platform;

namespace {

class Confined : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string tmpl = ::testing::TempDir() + "confined_test.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        root_ = tmpl;
        state_ = root_ / "state";
        outside_ = root_ / "outside";
        fs::create_directories(state_ / "screenshots");
        fs::create_directories(outside_);
        std::ofstream(state_ / "screenshots" / "taken.png") << "old";
        fs::create_symlink(outside_ / "target.png", state_ / "screenshots" / "link.png");
        fs::create_directory_symlink(outside_, state_ / "screenshots" / "linkdir");
    }
    void TearDown() override {
        set_file_fault_hook(nullptr);
        fs::remove_all(root_);
    }
    size_t entries_outside() const { return size_t(std::distance(fs::directory_iterator(outside_), {})); }

    fs::path root_, state_, outside_;
};

TEST_F(Confined, FilesLandInsideTheirFolderAndNothingElseIsWritten) {
    struct Case {
        std::string rel;
        bool ok;
        const char *lands; // path under state_ when ok
    } cases[] = {
        {"a.png", true, "screenshots/a.png"},
        {"sub/dir/b.png", true, "screenshots/sub/dir/b.png"},
        {"./c.png", true, "screenshots/c.png"},
        {"", false, nullptr},
        {"/etc/passwd", false, nullptr},
        {"../escape.png", false, nullptr},
        {"sub/../../escape.png", false, nullptr},
        {std::string(512, 'x'), false, nullptr},
        {"taken.png", false, nullptr},          // an existing file
        {"link.png", false, nullptr},           // a symlink last
        {"linkdir/inside.png", false, nullptr}, // a symlink on the way
        {"folder/", false, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.rel.size() > 40 ? "(long)" : c.rel);
        fs::path out;
        std::string err;
        EXPECT_EQ(confined_create_file(state_, "screenshots", c.rel, out, err), c.ok) << err;
        if (c.ok) {
            EXPECT_EQ(out, state_ / c.lands);
            EXPECT_TRUE(fs::is_regular_file(out));
            EXPECT_EQ(fs::file_size(out), 0u);
        } else {
            EXPECT_FALSE(err.empty());
        }
    }
    EXPECT_EQ(entries_outside(), 0u);
    EXPECT_FALSE(fs::exists(root_ / "escape.png"));
    EXPECT_FALSE(fs::exists(state_ / "screenshots" / "folder"));
    std::ifstream in(state_ / "screenshots" / "taken.png");
    std::string old;
    in >> old;
    EXPECT_EQ(old, "old");
}

TEST_F(Confined, TheFolderIsMadeOnDemandAndAWriteLeavesTheWholeFile) {
    const std::string text = "0123456789";
    const std::span<const uint8_t> data(reinterpret_cast<const uint8_t *>(text.data()), text.size());
    fs::path out;
    std::string err;
    ASSERT_TRUE(confined_write_file(state_, "debug", "dumps/one.bin", data, out, err)) << err;
    EXPECT_EQ(out, state_ / "debug" / "dumps" / "one.bin");
    EXPECT_EQ(fs::file_size(out), text.size());
}

TEST_F(Confined, AFailedWriteLeavesNoFile) {
    set_file_fault_hook([](FileStep step, const fs::path &) { return step == FileStep::write ? EIO : 0; });
    const uint8_t byte = 7;
    fs::path out;
    std::string err;
    EXPECT_FALSE(confined_write_file(state_, "screenshots", "failed.png", {&byte, 1}, out, err));
    EXPECT_FALSE(err.empty());
    EXPECT_FALSE(fs::exists(state_ / "screenshots" / "failed.png"));
    set_file_fault_hook(nullptr);
    for (const auto &e : fs::directory_iterator(state_ / "screenshots"))
        EXPECT_EQ(e.path().filename().string().find("failed"), std::string::npos) << e.path();
}

} // namespace
