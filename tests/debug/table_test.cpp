// The command table against the list of its 373 names written out beside this test
// (command_names.txt, with each name's family): the same names in the same order, and every one
// answering over the server with one JSON value that echoes its id (synth_recurse with nothing).
// No command answers "not built yet": every family is built, as the count shows.
#include "debug_harness.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "debug_internal.h"
#include "debug_recorders.h"

namespace {

using namespace debug_test;

struct Listed {
    std::string name, family;
};

std::vector<Listed> listed_commands() {
    const char *src = std::getenv("PSX_TEST_SOURCE_DIR");
    std::ifstream f(std::string(src ? src : ".") + "/tests/debug/command_names.txt");
    std::vector<Listed> out;
    for (std::string line; std::getline(f, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream cols(line);
        Listed l;
        cols >> l.name >> l.family;
        out.push_back(l);
    }
    return out;
}

TEST(DebugTable, HoldsTheListedNamesInTheirOrder) {
    const std::vector<Listed> listed = listed_commands();
    ASSERT_EQ(listed.size(), 373u);
    size_t n = 0;
    for (; s_commands[n].name; ++n) {
        ASSERT_LT(n, listed.size());
        EXPECT_EQ(s_commands[n].name, listed[n].name) << "entry " << n;
        EXPECT_NE(s_commands[n].handler, nullptr) << listed[n].name;
        EXPECT_EQ(debug_command_find(listed[n].name.c_str()), s_commands[n].handler);
    }
    EXPECT_EQ(n, 373u);
    // The shared and renamed handlers.
    EXPECT_EQ(debug_command_find("dump_ram"), &handle_read_ram);
    EXPECT_EQ(debug_command_find("wtrace_arm"), &handle_wtrace_add);
    EXPECT_EQ(debug_command_find("wtrace_disarm"), &handle_wtrace_del);
    EXPECT_EQ(debug_command_find("wtrace_reset"), &handle_wtrace_clear);
    EXPECT_EQ(debug_command_find("screenshot"), &handle_present_screenshot);
    EXPECT_EQ(debug_command_find("wtrace_boot_reset"), &handle_wtrace_boot_clear);
    EXPECT_EQ(debug_command_find("Frame"), nullptr);
}

class DebugTableServed : public ServerTest {};

TEST_F(DebugTableServed, EveryNameAnswersOneJsonValueWithItsId) {
    debug_display_commands_install(); // as the program's start-up does
    // Files the commands write by their default names go to a scratch state folder.
    const std::filesystem::path state =
        std::filesystem::temp_directory_path() / ("dbg_table_" + std::to_string(::getpid()));
    std::filesystem::create_directories(state);
    debug_server_set_state_dir(state.c_str());
    const std::vector<Listed> listed = listed_commands();
    ASSERT_EQ(listed.size(), 373u);
    int not_built = 0, answered = 0;
    for (size_t i = 0; i < listed.size(); ++i) {
        const Listed &c = listed[i];
        const int id = 100 + static_cast<int>(i);
        const std::string reply = ask("{\"cmd\":\"" + c.name + "\",\"id\":" + std::to_string(id) + "}");
        if (c.name == "synth_recurse") {
            EXPECT_EQ(reply, "") << "closed without a byte";
            continue;
        }
        if (c.name == "ping") { // the I/O thread's liveness answer, which has no request id
            EXPECT_EQ(reply, "{\"id\":0,\"ok\":true,\"pong\":true,\"io_thread\":true}\n");
            ++answered;
            continue;
        }
        const Json j = Json::parse(reply, nullptr, false);
        ASSERT_FALSE(j.is_discarded()) << c.name << ": " << reply;
        ASSERT_TRUE(j.is_object()) << c.name;
        EXPECT_EQ(j.value("id", -1), id) << c.name << ": " << reply;
        ASSERT_TRUE(j.contains("ok")) << c.name;
        ++answered;
        const bool stands_in = j["ok"] == false && j.value("error", "") == "not built yet";
        not_built += stands_in;
        const bool built = c.family == "run" || c.family == "memory" || c.family == "trace" ||
                           c.family == "bios" || c.family == "watch" || c.family == "dirty" ||
                           c.family == "probe" || c.family == "irq" || c.family == "cdrom" ||
                           c.family == "mdec" || c.family == "spu" || c.family == "sio" ||
                           c.family == "profile" || c.family == "video" ||
                           c.family == "renderer" || c.family == "gpu" || c.family == "screenshot" ||
                           c.family == "overlay" || c.family == "pgxp" ||
                           c.family == "render";
        EXPECT_EQ(stands_in, !built) << c.name << " (" << c.family << ")";
    }
    EXPECT_EQ(answered, 372);
    EXPECT_EQ(not_built, 0) << "commands still standing in";
    debug_server_clear_exit_for_test(); // quit was among them
    debug_server_set_state_dir(nullptr);
    std::filesystem::remove_all(state);
}

} // namespace
