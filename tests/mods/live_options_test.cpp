// Live options as the in-game menu changes them: taken only by a feature whose plugin takes
// option changes, undone when no plugin applied it, read back first by the plugins, dropped by the
// next plan; and a feature switched for the next session before any disc was measured.
#include "runtime_fixture.h"

#include <fstream>

#include "textures.h"

namespace {

using namespace VelkarothV4;
using modrt::SessionTest;
namespace fs = std::filesystem;

int g_apply = 1;
std::vector<std::string> g_seen;

class LiveOptions : public SessionTest {
  protected:
    void SetUp() override {
        SessionTest::SetUp();
        psx_mod_register_option_changed_plugin("live.a", [](const char *option, const char *value) {
            char mine[32];
            psx_mod_current_option_value(option, mine, sizeof mine);
            g_seen.push_back(std::string(option) + "=" + value + " reads " + mine);
            return g_apply;
        });
        mod_register_activation_plugin("live.none", [] {});
        g_seen.clear();
        g_apply = 1;
        ASSERT_TRUE(init()) << error_;
        ModResolution r = plan();
        r.plugins = {{"live.a", "pkg", "f"}, {"live.none", "pkg", "g"}};
        ASSERT_TRUE(install(std::move(r))) << error_;
    }
    static std::string value(const char *feature = "f") {
        char out[32];
        return psx_mod_option_value("pkg", feature, "speed", out, sizeof out) ? out : "(none)";
    }
};

TEST_F(LiveOptions, ChangesAreTakenAppliedOrUndone) {
    EXPECT_EQ(psx_mod_option_live_capable("pkg", "f"), 1);
    EXPECT_EQ(psx_mod_option_live_capable("pkg", "g"), 0);
    EXPECT_EQ(psx_mod_set_option_live("pkg", "g", "speed", "2"), 0);
    EXPECT_EQ(value("g"), "(none)");

    EXPECT_EQ(psx_mod_set_option_live("pkg", "f", "speed", "2"), 1);
    EXPECT_EQ(psx_mod_set_option_live("pkg", "f", "speed", "3"), 1);
    EXPECT_EQ(value(), "3");
    // The plugin reads the new value while it applies it.
    EXPECT_EQ(g_seen, (std::vector<std::string>{"speed=2 reads 2", "speed=3 reads 3"}));

    g_apply = 0;
    EXPECT_EQ(psx_mod_set_option_live("pkg", "f", "speed", "4"), 0);
    EXPECT_EQ(value(), "3");
    EXPECT_EQ(psx_mod_set_option_live("pkg", "f", "other", "4"), 0);
    char out[8];
    EXPECT_EQ(psx_mod_option_value("pkg", "f", "other", out, sizeof out), 0);

    ASSERT_TRUE(install(plan('b'))) << error_;
    ModResolution r = plan('c');
    r.plugins = {{"live.a", "pkg", "f"}};
    ASSERT_TRUE(install(std::move(r))) << error_;
    EXPECT_EQ(value(), "(none)");
}

// A first change no plugin applied leaves no live value behind: the plan's (here none) shows.
TEST_F(LiveOptions, ARefusedFirstChangeLeavesNoLiveValue) {
    g_apply = 0;
    EXPECT_EQ(psx_mod_set_option_live("pkg", "f", "speed", "9"), 0);
    g_apply = 1;
    EXPECT_EQ(g_seen, (std::vector<std::string>{"speed=9 reads 9"}));
    EXPECT_EQ(value(), "(none)");
}

// A value needs room for its NUL; a value that does not fit leaves the destination empty.
TEST_F(LiveOptions, AValueFitsWithItsNulOrNotAtAll) {
    ASSERT_EQ(psx_mod_set_option_live("pkg", "f", "speed", "1234"), 1);
    char out[5] = "xxxx";
    EXPECT_EQ(psx_mod_option_value("pkg", "f", "speed", out, 4), 0);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(psx_mod_option_value("pkg", "f", "speed", out, 5), 1);
    EXPECT_STREQ(out, "1234");
    EXPECT_EQ(psx_mod_current_option_value("speed", out, sizeof out), 0); // no plugin runs
}

// A plugin finds the resources of its own feature only, whole or not at all.
TEST_F(LiveOptions, APluginReadsItsOwnResourcePaths) {
    ModResolution r = plan('d');
    r.plugins = {{"live.a", "pkg", "f"}, {"live.none", "pkg", "g"}};
    r.resources.push_back({"pkg", "g", "pack", "/packs/other", "folder", "", nullptr});
    r.resources.push_back({"pkg", "f", "pack", "/packs/mine", "folder", "", nullptr});
    ASSERT_TRUE(install(std::move(r))) << error_;
    char out[16];
    EXPECT_EQ(psx_mod_current_resource_path("pack", out, sizeof out), 0); // no plugin runs
    PluginCallScope scope(&state().plan.plugins[0], nullptr);
    ASSERT_EQ(psx_mod_current_resource_path("pack", out, sizeof out), 1);
    EXPECT_STREQ(out, "/packs/mine");
    EXPECT_EQ(psx_mod_current_resource_path("pack", out, 11), 0);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(psx_mod_current_resource_path("icon", out, sizeof out), 0);
}

// Switching a feature before any disc was measured is kept in the catalogue and leaves an empty
// resolution for the launcher; an unknown feature is refused with the catalogue's reason.
TEST(LiveOptionsCatalogue, EnablingBeforeADiscWasMeasured) {
    testsupport::TempDir tmp;
    const fs::path root = tmp.path() / "mods", pkg = root / "installed" / "sw.pkg" / "1.0.0";
    fs::create_directories(pkg);
    std::ofstream(pkg / "manifest.toml")
        << "format_version = 11\nid = \"sw.pkg\"\nversion = \"1.0.0\"\nname = \"S\"\n\n"
           "[[target]]\ngame_id = \"*\"\n\n[[feature]]\nid = \"f\"\nname = \"F\"\n";
    std::string error;
    ASSERT_TRUE(mod_runtime_initialize(root, "TEST-00001", 0x80010000u, {}, &error)) << error;
    state().last_resolution.ok = true;
    EXPECT_EQ(psx_mod_feature_enable("sw.pkg", "f", 1), 1) << state().last_error;
    EXPECT_FALSE(state().last_resolution.ok);
    EXPECT_TRUE(state().manager.feature_enabled("sw.pkg", "f"));
    EXPECT_EQ(psx_mod_feature_enable("sw.pkg", "nope", 1), 0);
    EXPECT_FALSE(state().last_error.empty());
    mod_runtime_initialize(tmp.path() / "none", "", 0, {}, &error);
}

// Switching texture replacements on checks the feature's pack first: a folder that is no pack
// is refused with the check's own verdict and the option keeps its value; switching them off
// needs no pack.
TEST(LiveOptionsCatalogue, ReplacementsOnNeedAPackThatPassesTheCheck) {
    testsupport::TempDir tmp;
    const fs::path root = tmp.path() / "mods", pkg = root / "installed" / "tex.pkg" / "1.0.0";
    fs::create_directories(pkg / "pack");
    std::ofstream(pkg / "manifest.toml")
        << "format_version = 11\nid = \"tex.pkg\"\nversion = \"1.0.0\"\nname = \"T\"\n\n"
           "[[target]]\ngame_id = \"*\"\n\n[[feature]]\nid = \"f\"\nname = \"F\"\n\n"
           "[[option]]\nfeature = \"f\"\nid = \"replacements\"\nlabel = \"R\"\ntype = \"boolean\"\n"
           "default = \"false\"\n\n"
           "[[resource]]\nfeature = \"f\"\nid = \"pack\"\nlabel = \"Pack\"\nformat = \"folder\"\n"
           "default = \"pack\"\ntexture_game_id = \"TEST-00001\"\n";
    std::string error;
    ASSERT_TRUE(mod_runtime_initialize(root, "TEST-00001", 0x80010000u, {}, &error)) << error;
    char found[4096], verdict[1024] = "";
    ASSERT_EQ(gpu_hd_textures_validate_install((pkg / "pack").c_str(), "TEST-00001", found, sizeof found,
                                               verdict, sizeof verdict),
              0);
    ASSERT_STRNE(verdict, "");
    EXPECT_EQ(psx_mod_feature_set_option("tex.pkg", "f", "replacements", "true"), 0);
    EXPECT_EQ(state().last_error, verdict);
    EXPECT_EQ(state().manager.feature_option_value("tex.pkg", "f", "replacements"), "false");
    EXPECT_EQ(psx_mod_feature_set_option("tex.pkg", "f", "replacements", "false"), 1) << state().last_error;
    mod_runtime_initialize(tmp.path() / "none", "", 0, {}, &error);
}

} // namespace
