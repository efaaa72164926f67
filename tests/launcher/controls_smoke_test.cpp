// launcher_smoke as a user runs it over a fresh state folder: a key captured for Cross on the
// controller page rewrites only that line of keybinds.ini, and the game's own reader then sees it.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <SDL2/SDL.h>

#include "input.h"
#include "launcher/smoke_run.h"

namespace fs = std::filesystem;

namespace {

using smoke::slurp;
using smoke::texts_of;

// Runs the tool over the state folder; its output lands beside it.
smoke::Run run_smoke(const fs::path &state, const std::string &script, const std::string &extra = "") {
    return smoke::run(state.parent_path(), script, extra + " --state '" + state.string() + "'");
}

class LauncherControllerSmoke : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string tmpl = ::testing::TempDir() + "launcher_controls.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
        fs::create_directory(dir_ / "state");
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path dir_;
};

TEST_F(LauncherControllerSmoke, ACapturedKeyRewritesOnlyCrossAndTheGameReadsIt) {
    const fs::path state = dir_ / "state";
    // The first run writes the stock file; the second captures Space for Cross (button 6).
    ASSERT_EQ(run_smoke(state, "quit").status, 0);
    const std::string before = slurp(state / "keybinds.ini");
    ASSERT_NE(before.find("\ncross"), std::string::npos);
    const smoke::Run r = run_smoke(state, "player:0;capbtn:6;key:space;wait:1;quit");
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("{\"exit\":2,", 0), 0u) << r.out;
    const std::string after = slurp(state / "keybinds.ini");

    // Only player 1's cross line changed, and only its value.
    std::istringstream a(before), b(after);
    std::string la, lb;
    int changed = 0;
    while (std::getline(a, la) && std::getline(b, lb)) {
        if (la == lb) continue;
        ++changed;
        EXPECT_EQ(la.rfind("cross", 0), 0u) << la;
        EXPECT_NE(lb.find("Space"), std::string::npos) << lb;
    }
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(std::count(before.begin(), before.end(), '\n'), std::count(after.begin(), after.end(), '\n'));

    psx_keybinds_reset_all_for_test();
    ASSERT_EQ(psx_keybinds_init((state.string() + "/").c_str()), 1);
    int cross = -1;
    for (int i = 0; i < 24; ++i)
        if (!std::strcmp(psx_keybinds_button_name(i), "cross")) cross = i;
    ASSERT_GE(cross, 0);
    EXPECT_EQ(psx_keybinds_get_button(1, cross), SDL_SCANCODE_SPACE);
    psx_keybinds_reset_all_for_test();
}

TEST_F(LauncherControllerSmoke, AClickedKeySlotWaitsThenShowsThePressedKey) {
    const fs::path state = dir_ / "state";
    const smoke::Run r =
        run_smoke(state, "view:controller;wait:3;clickid:key_slot_6_0;wait:3;key:f10;wait:3;quit", "--probe");
    ASSERT_EQ(r.status, 0);
    const std::vector<std::string> want = {"X", "[ press... ]", "F10"};
    EXPECT_EQ(texts_of(r.err, "key_slot_6_0"), want);
    EXPECT_NE(slurp(state / "keybinds.ini").find("\ncross     = F10"), std::string::npos);
}

} // namespace
