// launcher_smoke as this edition's host runs it: no network-play table, so no "NETPLAY" button and
// no network-play page, whatever the script clicks.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {

std::string slurp(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Whether any probe line of the run names the widget id.
bool probed(const std::string &err, const std::string &id) {
    std::istringstream in(err);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("[probe] ", 0) != 0) continue;
        std::istringstream l(line.substr(8));
        long n = 0;
        std::string wid;
        l >> n >> wid;
        if (wid == id) return true;
    }
    return false;
}

TEST(LauncherNetplaySmoke, WithoutATableTheLauncherOffersNoNetworkPlay) {
    std::string tmpl = ::testing::TempDir() + "launcher_netplay.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    const fs::path dir = tmpl;
    const std::string cmd =
        "cd '" + dir.string() +
        "' && env -u TVR_SMOKE_FRAMES TVR_SCRIPT='size:1280x800;wait:3;clickid:netplay;wait:3;"
        "view:settings;wait:2;quit' '" LAUNCHER_SMOKE "' --probe >out.txt 2>err.txt </dev/null";
    const int rc = std::system(cmd.c_str());
    const std::string err = slurp(dir / "err.txt");
    ASSERT_EQ(rc, 0) << err;
    ASSERT_TRUE(probed(err, "nav_settings")) << err; // the frames were probed
    for (const char *id : {"netplay", "lan", "online", "np_host", "nav_player_name", "lobby_none"})
        EXPECT_FALSE(probed(err, id)) << id;
    fs::remove_all(dir);
}

} // namespace
