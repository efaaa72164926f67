// The model built from the host's own game record on the bundled demo disc: the PlayStation
// profile, the disc identity the host's check gives, and the gates of Play and mods.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "launcher_model.h"

namespace fs = std::filesystem;

namespace {

// Owns a heap-allocated model for the length of one test. The arrow reads its fields, and get()
// hands the raw pointer to the launcher functions without giving up ownership.
struct Model {
    std::unique_ptr<LauncherModel> m = std::make_unique<LauncherModel>();
    LauncherModel *operator->() { return m.get(); }
    LauncherModel *get() { return m.get(); }
};

TEST(BundledDisc, TheHostsRecordIdentifiesItAsAPlayableDisc) {
    const std::string cue = std::string(DEMO_DISC_DIR) + "/demo_short_single.cue";
    ASSERT_TRUE(fs::exists(cue)) << cue;
    MorvekLauncherCGameInfo info{};
    ae_fill_psx_launcher_game_info(&info, "Demo", nullptr, 1, 0, 0, 0, 1, nullptr, 0);
    Model m;
    launcher_model_init(m.get(), nullptr, &info, cue.c_str());
    EXPECT_EQ(m->profile, &kSystemProfilePsx);
    // Runs the disc check directly on the same cue sheet and compares the results, so the test
    // needs no serial written into it. The verdict must also be at least 1, as two equal failures
    // would otherwise pass.
    MorvekLauncherCDiscVerify direct{};
    ASSERT_EQ(ae_disc_verify(cue.c_str(), &direct), 1);
    EXPECT_STREQ(m->disc.serial, direct.serial);
    EXPECT_EQ(m->disc.verdict, direct.verdict);
    EXPECT_GE(m->disc.verdict, 1);
    EXPECT_NE(std::string(m->rom_size_text), "--");
    EXPECT_EQ(launcher_model_can_launch(m.get()), 1);
}

// Play is first shown to be allowed with the disc in place, so the zeros further down come from
// removing it.
TEST(BundledDisc, GatesOfPlayAndMods) {
    const std::string cue = std::string(DEMO_DISC_DIR) + "/demo_short_single.cue";
    ASSERT_TRUE(fs::exists(cue)) << cue;
    MorvekLauncherCGameInfo info{};
    ae_fill_psx_launcher_game_info(&info, "Demo", nullptr, 1, 0, 0, 0, 1, nullptr, 0);
    Model m;
    launcher_model_init(m.get(), nullptr, &info, cue.c_str());
    EXPECT_EQ(m->profile, &kSystemProfilePsx);
    EXPECT_GE(m->disc.verdict, 1);
    EXPECT_EQ(launcher_model_can_launch(m.get()), 1);
    // A null path takes the disc away, which must close Play, mods and the netplay disc check
    // together.
    launcher_model_set_rom(m.get(), nullptr);
    EXPECT_EQ(launcher_model_can_launch(m.get()), 0);
    EXPECT_EQ(launcher_model_can_open_mods(m.get()), 0);
    EXPECT_EQ(launcher_model_netplay_disc_ok(m.get()), 0);
    // A null model is answered with 0 and not dereferenced.
    EXPECT_EQ(launcher_model_can_launch(nullptr), 0);
}

} // namespace
