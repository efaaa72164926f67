// The capped whole-file read that archives, overlay payloads and patch files go through: its cap
// judged by size before reading, and files that are not regular refused at once.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

#include "mod_packages_internal.h"
#include "mod_test_support.h"
#include "support/watchdog.h"

using namespace VelkarothV4;

namespace {

// A file of size bytes that takes no disk space.
void sparse_file(const std::filesystem::path &path, uint64_t size) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, off_t(size)), 0);
    ::close(fd);
}

} // namespace

TEST(ModReadFile, CapIsJudgedBySizeBeforeReading) {
    testsupport::TempDir dir;
    const auto big = dir.path() / "big.zip";
    sparse_file(big, kModReadFileLimit + 1);
    std::vector<uint8_t> out = {1, 2, 3};
    std::string error;
    EXPECT_FALSE(read_file(big, out, &error));
    EXPECT_EQ(error, "archive is too large");
    EXPECT_EQ(out, (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(kModReadFileLimit, 268435456u);

    // The same rule with a small cap: exactly the cap passes, one more byte does not.
    const auto at_cap = dir.path() / "at_cap.bin";
    modtest::write_text(at_cap, "0123456789abcdef");
    ASSERT_TRUE(read_file_capped(at_cap, 16, out, &error)) << error;
    EXPECT_EQ(out.size(), 16u);
    EXPECT_EQ(out[15], 'f');
    modtest::write_text(at_cap, "0123456789abcdefg");
    EXPECT_FALSE(read_file_capped(at_cap, 16, out, &error));
    EXPECT_EQ(error, "archive is too large");

    const auto empty = dir.path() / "empty.bin";
    modtest::write_text(empty, "");
    out = {9};
    EXPECT_TRUE(read_file(empty, out, nullptr));
    EXPECT_TRUE(out.empty());
}

TEST(ModReadFile, NonRegularFilesAreNotOpened) {
    testsupport::TempDir dir;
    const auto fifo = dir.path() / "pipe.bin";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    const auto folder = dir.path() / "folder";
    std::filesystem::create_directory(folder);
    const auto dangling = dir.path() / "dangling.bin";
    std::filesystem::create_symlink(dir.path() / "nowhere", dangling);
    const auto missing = dir.path() / "missing.bin";

    testsupport::Watchdog watchdog("reading a FIFO, a folder and a dangling link", std::chrono::seconds(20));
    for (const auto &path : {fifo, folder, dangling, missing, std::filesystem::path("/dev/zero")}) {
        std::vector<uint8_t> out;
        std::string error;
        EXPECT_FALSE(read_file(path, out, &error)) << path;
        EXPECT_EQ(error, "cannot open " + path.string());
    }
}

// Memory of this process as a file: it opens, and reading its first bytes (unmapped) fails.
TEST(ModReadFile, ReadFailureNamesThePath) {
    std::vector<uint8_t> out;
    std::string error;
    EXPECT_FALSE(read_file("/proc/self/mem", out, &error));
    EXPECT_EQ(error, "cannot read /proc/self/mem");
}

TEST(ModReadFile, LinksAreFollowed) {
    testsupport::TempDir dir;
    modtest::write_text(dir.path() / "real.bin", "abc");
    std::filesystem::create_symlink(dir.path() / "real.bin", dir.path() / "link.bin");
    std::vector<uint8_t> out;
    ASSERT_TRUE(read_file(dir.path() / "link.bin", out, nullptr));
    EXPECT_EQ(out, (std::vector<uint8_t>{'a', 'b', 'c'}));
}
