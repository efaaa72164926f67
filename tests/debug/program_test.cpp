// psx-runtime with a --debug-port value that is no port: the value is refused with its line, no
// server starts (nothing listens, no LISTENING line), and the short demo disc runs to its end.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <stdlib.h>

#include "platform.h"

namespace fs = std::filesystem;

namespace {

std::string slurp(const fs::path &p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

struct Outcome {
    int code = -1;
    std::string out, err;
};

// The program in a folder of its own (its BIOS beside it, as start-up looks for it), run headless
// on the short demo disc.
Outcome run_with_port(const std::string &port) {
    char tmpl[] = "/tmp/psx_debug_program_XXXXXX";
    const fs::path dir = mkdtemp(tmpl);
    std::error_code ec;
    fs::create_hard_link(PSX_RUNTIME_EXE, dir / "psx-runtime", ec);
    if (ec) fs::copy_file(PSX_RUNTIME_EXE, dir / "psx-runtime");
    fs::create_directories(dir / "bios");
    fs::create_symlink(fs::path(PSX_RUNTIME_EXE).parent_path() / "bios" / "openbios.bin",
                       dir / "bios" / "openbios.bin");
    Velkaroth::platform::ProcessOptions o;
    o.cwd = dir;
    o.env = {"PSX_HEADLESS", "PSX_NO_LAUNCHER", "PSX_EXIT_HALT", "PSX_NETPLAY"};
    o.stdout_file = dir / "stdout.txt";
    o.stderr_file = dir / "stderr.txt";
    std::string err;
    const std::vector<std::string> argv = {(dir / "psx-runtime").string(),         "--headless",   "--disc",
                                           DEMO_DISC_DIR "/demo_short_single.cue", "--debug-port", port};
    const int64_t pid = Velkaroth::platform::spawn_process(argv, o, err);
    EXPECT_GT(pid, 0) << err;
    Outcome r;
    r.code = Velkaroth::platform::wait_process(pid);
    r.out = slurp(o.stdout_file);
    r.err = slurp(o.stderr_file);
    fs::remove_all(dir, ec);
    return r;
}

TEST(DebugPortValues, AValueThatIsNoPortStartsNoServer) {
    for (const char *value : {"70000", "abc"}) {
        const Outcome r = run_with_port(value);
        EXPECT_EQ(r.code, 0) << value << "\n" << r.err;
        EXPECT_NE(r.err.find(std::string("velkaroth: --debug-port '") + value + "'"), std::string::npos)
            << value << ": " << r.err;
        EXPECT_EQ(r.out.find("debug server"), std::string::npos) << value << ": " << r.out;
        EXPECT_NE(r.out.find("velkaroth runtime: execution completed"), std::string::npos) << value;
    }
}

} // namespace
