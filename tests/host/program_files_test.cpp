// psx-runtime with a FIFO in place of a file it reads beside itself at start-up: the run goes on
// to the demo's first guest line, naming the file it could not read and leaving the FIFO where
// it was; a FIFO for the game description ends the run with its load failure and exit code 1.
// Under an X server of its own (see CMakeLists.txt), windowed with the window hidden. Every
// process started here is ended and reaped on every path.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include "host_child.h"
#include "host_test_util.h"
#include "platform.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char *kFirstGuestLine = "tty: demo: start, 0 frames";

// A folder holding the program and our BIOS image in bios/, with a FIFO named file beside them.
class Install {
  public:
    explicit Install(const char *file) : fifo_(dir() / file) {
        std::error_code ec;
        fs::create_hard_link(PSX_RUNTIME_EXE, exe(), ec);
        if (ec) fs::copy_file(PSX_RUNTIME_EXE, exe());
        fs::create_directories(dir() / "bios");
        fs::create_symlink(PSX_RUNTIME_ROM, dir() / "bios" / "openbios.bin");
        EXPECT_EQ(::mkfifo(fifo_.c_str(), 0600), 0) << fifo_;
    }
    fs::path dir() const { return tmp_.path; }
    fs::path exe() const { return dir() / "psx-runtime"; }
    const fs::path &fifo() const { return fifo_; }
    std::string err() const { return host_slurp(dir() / "stderr.txt"); }
    std::string logs() const {
        return "stdout:\n" + host_slurp(dir() / "stdout.txt") + "\nstderr:\n" + err();
    }

    // Starts the program on the demo disc, windowed with the window hidden.
    Child start() const {
        Velkaroth::platform::ProcessOptions o;
        o.cwd = dir();
        o.env = {"PSX_HEADLESS",  "PSX_HIDDEN_WINDOW", "PSX_NO_LAUNCHER",
                 "PSX_EXIT_HALT", "PSX_NETPLAY",       "SDL_AUDIODRIVER=dummy"};
        o.stdout_file = dir() / "stdout.txt";
        o.stderr_file = dir() / "stderr.txt";
        return Child({exe().string(), "--no-launcher", "--hidden-window", "--disc",
                      DEMO_DISC_DIR "/demo_single.cue", "--memcard-dir", (dir() / "cards").string()},
                     o);
    }

  private:
    HostTempDir tmp_;
    fs::path fifo_;
};

// Long enough for a sanitizer build; a read that waits for a writer never ends.
constexpr auto kWatchdog = std::chrono::seconds(90);

TEST(HostProgramFiles, AFifoInPlaceOfAStartUpFileHoldsNothingUp) {
    // named: the run reads the file on this path and names it when it cannot.
    const struct {
        const char *file;
        bool named;
    } cases[] = {{"config.ini", true},   {"settings.toml", true}, {"input.ini", true},
                 {"keybinds.ini", true}, {"bios.cfg", false},     {"disc.cfg", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        Install in(c.file);
        Child program = in.start();
        ASSERT_TRUE(program.started()) << program.error();
        const auto deadline = Clock::now() + kWatchdog;
        while (program.running() && Clock::now() < deadline &&
               in.err().find(kFirstGuestLine) == std::string::npos)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const bool reached = in.err().find(kFirstGuestLine) != std::string::npos;
        program.end(SIGTERM, std::chrono::seconds(20));
        EXPECT_TRUE(reached) << in.logs();
        if (c.named) EXPECT_NE(in.err().find(in.fifo().string()), std::string::npos) << in.logs();
        EXPECT_TRUE(fs::is_fifo(in.fifo())) << "the file is left where it was";
    }
}

TEST(HostProgramFiles, AFifoInPlaceOfTheGameDescriptionEndsTheRunWithItsLine) {
    Install in("game.toml");
    Child program = in.start();
    ASSERT_TRUE(program.started()) << program.error();
    ASSERT_TRUE(program.wait_until(Clock::now() + kWatchdog)) << in.logs();
    EXPECT_EQ(program.exit_code(), 1) << in.logs();
    const std::string path = in.fifo().string();
    EXPECT_NE(in.err().find("velkaroth: failed to load --game " + path + ": cannot read \"" + path +
                            "\": not a regular file\n"),
              std::string::npos)
        << in.logs();
    EXPECT_TRUE(fs::is_fifo(in.fifo()));
}

} // namespace
