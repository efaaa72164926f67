// The signal-safe durable write: the file in place with its bytes and no temporary left, an
// existing file replaced whole, a write that cannot happen leaving the old file, and the write
// made from inside a signal handler. Also the process counters the frame stamps read.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

std::string read_text(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    std::string out;
    char c;
    while (in.get(c))
        out += c;
    return out;
}

size_t entries(const fs::path &dir) {
    size_t n = 0;
    for (const auto &e : fs::directory_iterator(dir)) {
        (void)e;
        ++n;
    }
    return n;
}

TEST(SignalSafeFile, WritesReplacesAndLeavesNoTemporary) {
    testsupport::TempDir dir;
    const fs::path target = dir.path() / "report.json";
    const std::string first = "{\"a\":1}\n";
    ASSERT_EQ(psx_signal_safe_write_file(target.c_str(), first.data(), first.size()), 1);
    EXPECT_EQ(read_text(target), first);
    const std::string second = "{}\n";
    ASSERT_EQ(psx_signal_safe_write_file(target.c_str(), second.data(), second.size()), 1);
    EXPECT_EQ(read_text(target), second) << "replaced whole, not overwritten in place";
    EXPECT_EQ(entries(dir.path()), 1u) << "no temporary beside it";
    ASSERT_EQ(psx_signal_safe_write_file(target.c_str(), "", 0), 1);
    EXPECT_EQ(fs::file_size(target), 0u);
}

TEST(SignalSafeFile, AWriteThatCannotHappenLeavesTheOldFile) {
    testsupport::TempDir dir;
    EXPECT_EQ(psx_signal_safe_write_file((dir.path() / "missing" / "f").c_str(), "x", 1), 0);
    EXPECT_EQ(psx_signal_safe_write_file("", "x", 1), 0);
    EXPECT_EQ(psx_signal_safe_write_file(nullptr, "x", 1), 0);
    // A target that is a folder: the rename fails, the temporary goes again.
    fs::create_directory(dir.path() / "d");
    fs::create_directory(dir.path() / "d" / "inner");
    EXPECT_EQ(psx_signal_safe_write_file((dir.path() / "d").c_str(), "x", 1), 0);
    EXPECT_EQ(entries(dir.path()), 1u);
    const std::string long_name(5000, 'n');
    EXPECT_EQ(psx_signal_safe_write_file((dir.path() / long_name).c_str(), "x", 1), 0)
        << "names past the buffers";
}

std::string s_handler_target;
volatile sig_atomic_t s_handler_result = -1;
void on_usr1(int) {
    static const char text[] = "written in the handler\n";
    s_handler_result = psx_signal_safe_write_file(s_handler_target.c_str(), text, sizeof text - 1);
}

TEST(SignalSafeFile, WorksFromASignalHandler) {
    testsupport::TempDir dir;
    s_handler_target = (dir.path() / "h.txt").string();
    struct sigaction sa {
    }, old{};
    sa.sa_handler = on_usr1;
    sigemptyset(&sa.sa_mask);
    ASSERT_EQ(sigaction(SIGUSR1, &sa, &old), 0);
    std::raise(SIGUSR1);
    sigaction(SIGUSR1, &old, nullptr);
    EXPECT_EQ(s_handler_result, 1);
    EXPECT_EQ(read_text(s_handler_target), "written in the handler\n");
}

TEST(ProcessCounters, PageFaultsAndBytesReadGrowWithWork) {
    u64 faults0 = 0, read0 = 0;
    ASSERT_EQ(psx_process_page_faults(&faults0), 1);
    ASSERT_EQ(psx_process_read_bytes(&read0), 1);
    // Touching fresh pages faults them in; reading a file counts its bytes.
    std::vector<char> block(8 << 20);
    for (size_t i = 0; i < block.size(); i += 4096)
        block[i] = 1;
    testsupport::TempDir dir;
    const fs::path f = dir.path() / "r.bin";
    std::ofstream(f, std::ios::binary) << std::string(64 * 1024, 'r');
    EXPECT_EQ(read_text(f).size(), 64u * 1024);
    u64 faults1 = 0, read1 = 0;
    ASSERT_EQ(psx_process_page_faults(&faults1), 1);
    ASSERT_EQ(psx_process_read_bytes(&read1), 1);
    EXPECT_GE(faults1 - faults0, 1000u) << "8 MiB of fresh pages";
    EXPECT_GE(read1 - read0, 64u * 1024);
    EXPECT_EQ(psx_process_page_faults(nullptr), 0);
}

} // namespace
