// Starting a program through the platform layer: the arguments arrive exactly as given (no shell
// sees them), the environment changes apply, exit codes come back; and the trust test on files.
#include <gtest/gtest.h>

#include "host/host_test_util.h"

#include <fstream>
#include <sstream>

#include <sys/stat.h>

#include "platform.h"

namespace fs = std::filesystem;
namespace plat = Velkaroth::platform;

namespace {

TEST(Process, ArgumentsArriveUnchangedAndTheExitCodeReturns) {
    HostTempDir t;
    const std::vector<std::string> argv{HOST_TEST_ECHO, "a b", "\"quoted\"", "trailing\\", "$(touch pwned)", "; rm -rf x", ""};
    plat::ProcessOptions o;
    o.cwd = t.path;
    // An entry with an equals sign sets a variable for the child, a bare name such as HOME removes
    // it; FIXTURE_EXIT=7 is the code wait_process must hand back.
    o.env = {"FIXTURE_ARGS_OUT=" + (t.path / "args.txt").string(), "FIXTURE_EXIT=7", "HOME"};
    std::string err;
    const int64_t pid = plat::spawn_process(argv, o, err);
    ASSERT_GT(pid, 0) << err;
    EXPECT_EQ(plat::wait_process(pid), 7);
    // The program's own path is not echoed, and each argument ends in a newline, so "a b" split at
    // its space would show as two lines.
    EXPECT_EQ(host_slurp(t.path / "args.txt"), "a b\n\"quoted\"\ntrailing\\\n$(touch pwned)\n; rm -rf x\n\n");
    // The child runs in the temporary folder, so a shell expanding $(touch pwned) would have left
    // the file here.
    EXPECT_FALSE(fs::exists(t.path / "pwned"));
}

TEST(Process, OutputFilesAndAMissingProgram) {
    HostTempDir t;
    plat::ProcessOptions o;
    o.stdout_file = t.path / "out.txt";
    o.env = {"FIXTURE_ARGS_OUT"}; // removed: the program writes to standard output
    std::string err;
    const int64_t pid = plat::spawn_process({HOST_TEST_ECHO, "line"}, o, err);
    ASSERT_GT(pid, 0) << err;
    // Waiting comes before reading out.txt, as the line is only sure to be there once the child
    // has ended.
    EXPECT_EQ(plat::wait_process(pid), 0);
    EXPECT_EQ(host_slurp(o.stdout_file), "line\n");
    EXPECT_EQ(plat::spawn_process({(t.path / "none").string()}, {}, err), -1);
    EXPECT_NE(err.find("cannot start " + (t.path / "none").string()), std::string::npos) << err;
    // An empty argument list has no program to start and gives -1 as well, and wait_process
    // answers that -1 with -1.
    EXPECT_EQ(plat::spawn_process({}, {}, err), -1);
    EXPECT_EQ(plat::wait_process(-1), -1);
}

TEST(Process, PrivatePathsAreOursAndWritableOnlyByUs) {
    HostTempDir t;
    const fs::path f = t.path / "f";
    std::ofstream(f) << "x";
    const struct {
        mode_t mode;
        bool ok;
        const char *why;
    } cases[] = {{0644, true, ""}, {0600, true, ""}, {0664, false, "writable by its group"}, {0646, false, "writable by others"}};
    // chmod sets the mode exactly, whatever umask the file was created under.
    for (const auto &c : cases) {
        ::chmod(f.c_str(), c.mode);
        std::string why;
        // A failure prints the mode in decimal: 0664 appears as 436.
        EXPECT_EQ(plat::path_is_private(f, why), c.ok) << c.mode;
        EXPECT_NE(why.find(c.why), std::string::npos) << why;
    }
    std::string why;
    EXPECT_FALSE(plat::path_is_private(t.path / "missing", why));
}

} // namespace
