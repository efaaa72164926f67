// psx-runtime as a user runs it, with a FIFO where the first memory card belongs: the start-up
// refuses it with the card reader's message and the bundled disc runs to its scripted end with
// that slot empty, under a deadline of the test's own so that a hang fails instead of stalling.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

std::string slurp(const fs::path &p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Waits for pid up to limit; its exit code, or -1 after killing it at the deadline.
int wait_with_deadline(int64_t pid, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int status = 0;
        const pid_t r = ::waitpid(static_cast<pid_t>(pid), &status, WNOHANG);
        if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (r < 0) return -2;
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(static_cast<pid_t>(pid), SIGKILL);
            ::waitpid(static_cast<pid_t>(pid), &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

TEST(MemcardProgram, AFifoCardIsRefusedAndTheRunGoesOnWithTheSlotEmpty) {
    testsupport::TempDir tmp;
    // The program beside its BIOS, as installed; settings and sidecars land in this folder.
    const fs::path exe = tmp.path() / "psx-runtime";
    std::error_code ec;
    fs::create_hard_link(PSX_RUNTIME_EXE, exe, ec);
    if (ec) fs::copy_file(PSX_RUNTIME_EXE, exe);
    fs::create_directories(tmp.path() / "bios");
    fs::create_symlink(PSX_RUNTIME_ROM, tmp.path() / "bios" / "openbios.bin");
    const fs::path cards = tmp.path() / "D";
    fs::create_directory(cards);
    ASSERT_EQ(::mkfifo((cards / "card1.mcd").c_str(), 0644), 0);

    Velkaroth::platform::ProcessOptions o;
    o.cwd = tmp.path();
    o.env = {"PSX_HEADLESS", "PSX_HIDDEN_WINDOW", "PSX_NO_LAUNCHER", "PSX_EXIT_HALT", "PSX_NETPLAY"};
    o.stdout_file = tmp.path() / "stdout.txt";
    o.stderr_file = tmp.path() / "stderr.txt";
    std::string err;
    const int64_t pid = Velkaroth::platform::spawn_process(
        {exe.string(), "--headless", "--disc", DEMO_DISC_DIR "/demo_short_single.cue", "--memcard-dir", cards.string()},
        o, err);
    ASSERT_GT(pid, 0) << err;
    const int code = wait_with_deadline(pid, std::chrono::seconds(120));
    const std::string out = slurp(o.stdout_file), errs = slurp(o.stderr_file);
    ASSERT_NE(code, -1) << "the run did not end within its deadline\n" << errs;
    EXPECT_EQ(code, 0) << out << errs;
    EXPECT_NE(errs.find("velkaroth: memory card 1: cannot read \"" + (cards / "card1.mcd").string() +
                        "\": not a regular file; the slot is left empty and the file untouched\n"),
              std::string::npos)
        << errs;
    EXPECT_NE(errs.find("tty: demo: stopped after 150 frames"), std::string::npos) << errs;
    EXPECT_TRUE(fs::is_fifo(cards / "card1.mcd"));
    EXPECT_EQ(fs::file_size(cards / "card2.mcd", ec), 131072u) << "the other slot has its card";
}

} // namespace
