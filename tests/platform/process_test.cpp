// The children this program starts: an explicit environment that leaves ours alone, standard
// input from /dev/null, none of our descriptors, output on one pipe, a lower priority, and a
// process group that ends whole, grandchildren included.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "platform.h"
#include "support/temp_dir.h"

namespace {

namespace plat = Velkaroth::platform;

// Everything the child prints, read from its pipe to the end; its exit code in code.
std::string run_captured(const std::vector<std::string> &argv, plat::ProcessOptions o, int &code) {
    o.capture_output = true;
    std::string err, text;
    int fd = -1;
    const int64_t pid = plat::spawn_process(argv, o, err, &fd);
    EXPECT_GT(pid, 0) << err;
    if (pid <= 0) return {};
    char buf[4096];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) != 0;)
        if (n > 0)
            text.append(buf, static_cast<size_t>(n));
        else if (errno != EINTR)
            break;
    ::close(fd);
    code = plat::wait_process(pid);
    return text;
}

TEST(platform_process, TheChildGetsItsOwnEnvironmentAndNothingOfOursButItsOutput) {
    testsupport::TempDir t;
    setenv("PSX_PROCESS_TEST_KEPT", "ours", 1);
    const int leaked = ::open("/dev/null", O_RDONLY); // not close-on-exec
    ASSERT_GE(leaked, 3);
    plat::ProcessOptions o;
    o.cwd = t.path();
    o.env = {"PSX_PROCESS_TEST_SET=child value", "PSX_PROCESS_TEST_KEPT"};
    int code = -1;
    const std::string out = run_captured(
        {"/bin/sh", "-c",
         "echo \"set=$PSX_PROCESS_TEST_SET kept=${PSX_PROCESS_TEST_KEPT-unset}\"; readlink /proc/$$/fd/0; "
         "ls /proc/$$/fd; echo to-stderr >&2; exit 3"},
        o, code);
    ::close(leaked);
    EXPECT_EQ(code, 3);
    EXPECT_NE(out.find("set=child value kept=unset\n/dev/null\n"), std::string::npos) << out;
    EXPECT_NE(out.find("to-stderr\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("\n" + std::to_string(leaked) + "\n"), std::string::npos) << out;
    EXPECT_STREQ(std::getenv("PSX_PROCESS_TEST_KEPT"), "ours");
    EXPECT_EQ(std::getenv("PSX_PROCESS_TEST_SET"), nullptr);
    unsetenv("PSX_PROCESS_TEST_KEPT");
}

TEST(platform_process, AQuotedPathWithACommandInItIsOneArgument) {
    testsupport::TempDir t;
    plat::ProcessOptions o;
    o.cwd = t.path();
    int code = -1;
    const std::string arg = "a \"b\" $(touch x)";
    EXPECT_EQ(run_captured({"printf", "[%s]", arg}, o, code), "[" + arg + "]");
    EXPECT_EQ(code, 0);
    EXPECT_FALSE(std::filesystem::exists(t.path() / "x"));
}

// A program meant to outlive us: a session of its own, and both of its outputs in one file, in
// the order it wrote them.
TEST(platform_process, ASessionOfItsOwnAndOneFileForBothOutputs) {
    testsupport::TempDir t;
    plat::ProcessOptions o;
    o.new_session = true;
    o.stdout_file = o.stderr_file = t.path() / "log.txt";
    std::string err;
    const int64_t pid = plat::spawn_process(
        {"/bin/sh", "-c", "echo one; echo two >&2; echo three; ps -o sid= -p $$ | tr -d ' ' >&2"}, o, err);
    ASSERT_GT(pid, 0) << err;
    EXPECT_EQ(plat::wait_process(pid), 0);
    std::string text;
    if (FILE *f = std::fopen((t.path() / "log.txt").c_str(), "r")) {
        char buf[256];
        for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;)
            text.append(buf, n);
        std::fclose(f);
    }
    EXPECT_EQ(text, "one\ntwo\nthree\n" + std::to_string(pid) + "\n");
}

TEST(platform_process, ANiceChildRunsTenStepsBelowUs) {
    plat::ProcessOptions o;
    o.nice = true;
    int code = -1;
    errno = 0;
    const int ours = ::getpriority(PRIO_PROCESS, 0);
    // Field 19 of stat, read once the priority has been set.
    const std::string out =
        run_captured({"/bin/sh", "-c", "sleep 0.3; cut -d' ' -f19 /proc/$$/stat"}, o, code);
    EXPECT_EQ(out, std::to_string(ours + 10 > 19 ? 19 : ours + 10) + "\n");
}

TEST(platform_process, AChildPastItsLimitEndsWithItsGroup) {
    plat::ProcessOptions o;
    o.own_group = true;
    std::string err;
    const int64_t pid = plat::spawn_process({"/bin/sh", "-c", "sleep 3600 & sleep 3600"}, o, err);
    ASSERT_GT(pid, 0) << err;
    int status = 0;
    EXPECT_FALSE(plat::wait_process_for(pid, 200, &status));
    EXPECT_EQ(::kill(-static_cast<pid_t>(pid), 0), 0) << "the group runs";
    plat::kill_process_group(pid);
    // The grandchild, ended with the group, is left to the system's reaper, which may take a
    // moment to collect it; one left running would keep the group alive for an hour.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int rc = 0;
    while ((rc = ::kill(-static_cast<pid_t>(pid), 0)) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(errno, ESRCH) << "a member of the group still runs";
}

} // namespace
