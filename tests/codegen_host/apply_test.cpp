// Set-up apply over fixture trees, as start-up calls it before the set-up window, and the relaunch
// after a launcher's result 3.
#include <chrono>
#include <ctime>
#include <thread>

#include "fixture.h"
#include "launcher.h"

namespace {

using Velkaroth::codegen_host::state;

class Apply : public CodegenHostTest {};

TEST_F(Apply, CompleteSourcesInstallTheCallbacksWithoutAskingForSetup) {
    put_file(root_ / ".velkaroth_last_generate", std::to_string(std::time(nullptr)) + "\n");
    const MorvekLauncherCGameInfo info = apply();
    const VelkarothCodegenSetupSlots &s = *psx_game_codegen_setup_slots();
    EXPECT_NE(info.regenerate, nullptr);
    EXPECT_EQ(info.setup_required, 0);
    EXPECT_EQ(s.needs_setup, 0);
    EXPECT_EQ(s.setup_supported, 1);
    EXPECT_EQ(s.generate_offered, 1);
    EXPECT_STREQ(s.generate_label, "Generate BIOS + game C & rebuild");
    EXPECT_NE(s.persist_setup, nullptr);
    EXPECT_NE(s.rebuild_game, nullptr);
    EXPECT_NE(s.toolchain_is_ready, nullptr);
    EXPECT_EQ(s.build_after_generate, 1);
    // No build folder exists yet: the preferred one, unchecked; the rebuild creates it.
    EXPECT_EQ(state().build_dir, (root_ / "build-release").string());
    EXPECT_EQ(state().exe_path, (root_ / "build-release/Zarkhold_Native").string());
    EXPECT_FALSE(fs::exists(root_ / ".velkaroth_last_generate")) << "complete sources clear the stamp";
}

TEST_F(Apply, BuildFolderAndPublishedName) {
    fs::create_directories(root_ / "build-ci");
    put_file(root_ / "build-ci/velkaroth_exe_name-psx-runtime.txt", "psx-runtime \r\n");
    apply();
    EXPECT_EQ(state().build_dir, (root_ / "build-ci").string());
    EXPECT_EQ(state().exe_path, (root_ / "build-ci/psx-runtime").string());
    set_env("ZARKHOLDMORVEK_BUILD_DIR", (dir_ / "elsewhere").string());
    apply();
    EXPECT_EQ(state().build_dir, (dir_ / "elsewhere").string()) << "the variable is taken as it stands";
}

TEST_F(Apply, ForceSetupVariable) {
    const struct {
        const char *value;
        int forced;
    } cases[] = {{"1", 1}, {"yes", 1}, {"0", 0}, {"00", 0}, {"", 0}};
    for (const auto &c : cases) {
        set_env("ZARKHOLDMORVEK_FORCE_SETUP", c.value);
        const MorvekLauncherCGameInfo info = apply();
        EXPECT_EQ(info.setup_required, c.forced) << '"' << c.value << '"';
        EXPECT_EQ(psx_game_codegen_setup_slots()->needs_setup, c.forced) << '"' << c.value << '"';
    }
}

TEST_F(Apply, DiscRosterOnlyFromTwoDiscsAndAtMostEight) {
    struct Case {
        std::string list;
        int count;
    };
    std::string nine;
    for (int i = 1; i <= 9; ++i)
        nine += "\"d" + std::to_string(i) + ".cue\", ";
    const Case cases[] = {
        {"[\"one.cue\"]", 0},
        {"[\"/abs/a.cue\", # the first\n  \"b.cue\"]", 2},
        {"[" + nine + "]", 8},
    };
    for (const Case &c : cases) {
        put_file(root_ / "game.toml",
                 "[other]\ndiscs = [\"x\", \"y\"]\n[game]\nname = \"z\"\ndiscs = " + c.list + "\n");
        const MorvekLauncherCGameInfo info = apply();
        EXPECT_EQ(info.disc_count, c.count) << c.list;
        EXPECT_EQ(psx_game_codegen_setup_slots()->persist_setup_discs != nullptr, c.count > 0) << c.list;
        if (c.count == 0) {
            EXPECT_EQ(info.discs, nullptr);
            continue;
        }
        ASSERT_NE(info.discs, nullptr);
        EXPECT_EQ(info.discs[0].number, 1);
        EXPECT_EQ(info.discs[0].label, nullptr);
        EXPECT_EQ(std::string(info.discs[1].path), (root_ / (c.count == 2 ? "b.cue" : "d2.cue")).string());
    }
    EXPECT_STREQ(apply().discs[7].path, (root_ / "d8.cue").c_str());
}

TEST_F(Apply, LoopBreakerNoteWithinSixHoursOfAGenerate) {
    fs::remove(root_ / "generated/ZKH1.EXE_dispatch.c");
    put_file(root_ / "generated/ZKH2.EXE_dispatch.c", "");
    const auto now = static_cast<long long>(std::time(nullptr));
    for (const long long age : {21600LL, 21601LL}) {
        put_file(root_ / ".velkaroth_last_generate", std::to_string(now - age) + "\n");
        const MorvekLauncherCGameInfo info = apply();
        EXPECT_EQ(info.setup_required, 1);
        const std::string d = psx_game_codegen_setup_slots()->rebuild_description;
        if (age == 21600) {
            EXPECT_EQ(d.rfind("A Generate completed here recently, yet the launcher still cannot find "
                              "generated/ZKH1.EXE_dispatch.c. generated/ contains: ZKH2.EXE_dispatch.c. ",
                              0),
                      0u)
                << d;
            EXPECT_NE(d.find("the project's boot-EXE names disagree."), std::string::npos) << d;
        } else {
            EXPECT_EQ(d, kCodegenConfig.help_helper_rebuild);
        }
    }
}

TEST_F(Apply, OutsideAProjectNothingIsInstalled) {
    fs::remove(root_ / "game.toml");
    MorvekLauncherCGameInfo info = apply();
    EXPECT_EQ(info.regenerate, nullptr);
    EXPECT_EQ(psx_game_codegen_setup_slots()->persist_setup, nullptr);
    EXPECT_EQ(info.setup_required, 0);
    set_env("ZARKHOLDMORVEK_FORCE_SETUP", "1");
    info = apply();
    EXPECT_EQ(info.setup_required, 1) << "forced set-up still asks for set-up";
    EXPECT_EQ(info.regenerate, nullptr);
}

// The relaunch ends the process, so it runs in a death test's child.
class Relaunch : public CodegenHostTest {};

TEST_F(Relaunch, WithoutATargetExitsOne) {
    morvek_launcher_set_relaunch_exe_for_test("");
    EXPECT_EXIT(psx_game_codegen_relaunch_or_exit("d.cue"), ::testing::ExitedWithCode(1),
                "velkaroth-codegen: relaunch requested but no path");
}

TEST_F(Relaunch, StartsTheProductInTheRootAndKeepsTheChoices) {
    const fs::path product = root_ / "build-release/product";
    put_file(product, "#!/bin/sh\nprintf '%s\\n' \"$PWD\" \"$@\" > ran.txt\n", 0755);
    put_file(cwd_ / "bios.cfg", "old\n");
    put_file(root_ / "bios.cfg", "old\n");
    morvek_launcher_set_relaunch_exe_for_test(product.c_str());
    EXPECT_EXIT(
        {
            apply();
            const VelkarothCodegenSetupSlots &s = *psx_game_codegen_setup_slots();
            s.persist_setup(nullptr, nullptr, ""); // the explicit choice of no BIOS
            psx_game_codegen_relaunch_or_exit("/discs/game.cue");
        },
        ::testing::ExitedWithCode(0), "velkaroth-codegen: relaunching");
    morvek_launcher_set_relaunch_exe_for_test("");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!fs::exists(root_ / "ran.txt") && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(read_text(root_ / "ran.txt"), root_.string() + "\n--launcher\n");
    EXPECT_TRUE(fs::exists(root_ / "build-release/morvek_deferred_rebuild.log"));
    for (const fs::path &d : {cwd_, root_, root_ / "build-release"}) {
        EXPECT_EQ(read_text(d / "disc.cfg"), "/discs/game.cue\n") << d;
        EXPECT_FALSE(fs::exists(d / "bios.cfg")) << d;
    }
}

// A rebuild request, then the relaunch: the helper starts in a session of its own, waits for this
// process to end, rebuilds and starts the published product.
TEST_F(Relaunch, TheHelperRebuildsAfterWeExit) {
    put_file(dir_ / "pack/bin/cmake", "#!/bin/sh\nexec /usr/bin/cmake \"$@\"\n", 0755);
    put_file(dir_ / "pack/bin/clang", "#!/bin/sh\nexec /usr/bin/clang \"$@\"\n", 0755);
    put_file(dir_ / "pack/bin/ld.lld", "#!/bin/sh\nexit 0\n", 0755);
    put_file(dir_ / "pack/zelquor-toolchain.json", "{\"version\": \"1.0.14\"}\n");
    set_env("ZELQUOR_TOOLCHAIN_DIR", (dir_ / "pack").string());
    EXPECT_EXIT(
        {
            apply();
            char out[1100] = {};
            char status[1024] = {};
            if (!psx_game_codegen_setup_slots()->rebuild_game("/d.cue", out, sizeof out, status,
                                                              sizeof status, nullptr, nullptr))
                std::_Exit(3);
            morvek_launcher_set_relaunch_exe_for_test(out);
            psx_game_codegen_relaunch_or_exit("/d.cue");
        },
        ::testing::ExitedWithCode(0), "velkaroth-codegen: starting deferred rebuild helper");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!fs::exists(root_ / "product_ran.txt") && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const std::string log = read_text(root_ / "build-release/morvek_deferred_rebuild.log");
    EXPECT_EQ(read_text(root_ / "product_ran.txt"), "--launcher\n") << log;
    EXPECT_NE(log.find("Waiting for Zarkhold to exit..."), std::string::npos) << log;
    EXPECT_NE(log.find("Starting Zarkhold..."), std::string::npos) << log;
}

} // namespace
