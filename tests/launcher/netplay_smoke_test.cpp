// launcher_smoke as this edition's host runs it: no network-play table, so no "NETPLAY" button and
// no network-play page, whatever the script clicks.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "launcher/smoke_run.h"

namespace fs = std::filesystem;

namespace {

using smoke::probed;

TEST(LauncherNetplaySmoke, WithoutATableTheLauncherOffersNoNetworkPlay) {
    const fs::path dir = smoke::temp_dir("launcher_netplay");
    ASSERT_FALSE(dir.empty());
    const smoke::Run r =
        smoke::run(dir, "size:1280x800;wait:3;clickid:netplay;wait:3;view:settings;wait:2;quit", "--probe",
                   "-u TVR_SMOKE_FRAMES");
    const std::string &err = r.err;
    ASSERT_EQ(r.status, 0) << err;
    ASSERT_TRUE(probed(err, "nav_settings")) << err; // the frames were probed
    for (const char *id : {"netplay", "lan", "online", "np_host", "nav_player_name", "lobby_none"})
        EXPECT_FALSE(probed(err, id)) << id;
    fs::remove_all(dir);
}

} // namespace
