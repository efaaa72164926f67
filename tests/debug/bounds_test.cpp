// Every number and address member of every command (numeric_members.txt) given the extreme values
// a client can send: each alone and all of a command's members at once. Each request is run as the
// safe point runs it and must answer one JSON value; under the sanitizer build no handler may
// overflow, index outside its buffers or ask for an absurd allocation on the way.
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include "cdrom.h"
#include "core/dma.h"
#include "core/interrupts.h"
#include "core/timers.h"
#include "debug_internal.h"
#include "debug_recorders.h"
#include "gpu.h"
#include "mdec.h"
#include "sio.h"
#include "spu.h"

namespace {

struct Listed {
    std::string command;
    std::vector<std::string> members;
};

std::vector<Listed> listed_members() {
    const char *src = std::getenv("PSX_TEST_SOURCE_DIR");
    std::ifstream f(std::string(src ? src : ".") + "/tests/debug/numeric_members.txt");
    std::vector<Listed> out;
    for (std::string line; std::getline(f, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream cols(line);
        Listed l;
        cols >> l.command;
        for (std::string m; cols >> m;)
            l.members.push_back(m);
        out.push_back(l);
    }
    return out;
}

// The reply of one request line, run as the safe point runs it.
std::string run(const std::string &line) {
    debug_server_run_line_for_test(line.c_str());
    size_t len = 0;
    const char *text = debug_reply_text(&len);
    return std::string(text ? text : "", len);
}

class DebugBounds : public ::testing::Test {
  protected:
    void SetUp() override {
        static const bool once = [] {
            gpu_init();
            spu_init();
            sio_init();
            mdec_init();
            dma_init();
            timers_init();
            interrupts_init();
            cdrom_init(nullptr);
            debug_display_commands_install(); // as the program's start-up does
            return true;
        }();
        (void)once;
        dir_ = std::filesystem::temp_directory_path() / ("dbg_bounds_" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
        debug_server_set_state_dir(dir_.c_str());
    }
    void TearDown() override {
        debug_server_set_state_dir(nullptr);
        debug_server_clear_exit_for_test(); // quit is among the commands
        std::filesystem::remove_all(dir_);
    }
    std::filesystem::path dir_;
};

TEST_F(DebugBounds, EveryCommandIsListed) {
    const std::vector<Listed> listed = listed_members();
    ASSERT_EQ(listed.size(), 373u);
    for (size_t n = 0; s_commands[n].name; ++n)
        EXPECT_EQ(listed[n].command, s_commands[n].name) << "entry " << n;
}

TEST_F(DebugBounds, ExtremeNumbersAreAnsweredAsJson) {
    static const char *const kValues[] = {"-2147483648", "-1", "2147483647", "1099511627776"};
    for (const Listed &c : listed_members()) {
        if (c.members.empty()) continue;
        for (const char *v : kValues) {
            std::vector<std::string> lines;
            std::string all = "{\"id\":7,\"cmd\":\"" + c.command + "\"";
            for (const std::string &m : c.members) {
                lines.push_back("{\"id\":7,\"cmd\":\"" + c.command + "\",\"" + m + "\":" + v + "}");
                all += ",\"" + m + "\":" + v;
            }
            lines.push_back(all + "}");
            for (const std::string &line : lines) {
                const std::string reply = run(line);
                if (reply.empty()) continue; // synth_recurse, quit's follow-up
                EXPECT_TRUE(nlohmann::json::accept(reply)) << line << "\n-> " << reply.substr(0, 400);
            }
        }
    }
}

// The rows a request names are those the machine has: a band of VRAM starts on one of its 512
// rows, and the reply says which.
TEST_F(DebugBounds, ABandOfVramStartsOnARowVramHas) {
    struct Case {
        const char *y;
        int row;
    } const cases[] = {
        {"2147483647", 511}, {"-2147483648", 0}, {"-1", 0}, {"1099511627776", 511}, {"300", 300}};
    for (const Case &c : cases) {
        const nlohmann::json j =
            nlohmann::json::parse(run(std::string("{\"id\":1,\"cmd\":\"dump_buffer\",\"y\":") + c.y + "}"));
        EXPECT_EQ(j.value("ok", false), true) << c.y << ": " << j.dump();
        EXPECT_EQ(j.value("y", -1), c.row) << c.y;
    }
}

} // namespace
