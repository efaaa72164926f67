// The features tab over the mod runtime's own provider, in a process of its own (a session is
// started once): a mods folder of two packages written as installed, its features listed by name,
// and a switch that lands in the provider's selection.
#include <fstream>

#include "mod_fake.h"
#include "mods.h"

namespace {

void put_manifest(const std::filesystem::path &root, const char *id, const char *body) {
    const std::filesystem::path dir = root / "installed" / id / "1.0.0";
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "manifest.toml")
        << "format_version = 11\nid = \"" << id << "\"\nversion = \"1.0.0\"\nname = \"" << id
        << "\"\n\n[[target]]\ngame_id = \"*\"\n\n"
        << body;
}

TEST(mods_real, TheRuntimesProviderListsItsFeaturesAndTakesASwitch) {
    ModPageHarness h;
    const std::filesystem::path root = h.bin + "/mods";
    put_manifest(root, "alpha", "[[feature]]\nid = \"hud\"\nname = \"Clean HUD\"\n");
    put_manifest(root, "gamma", "[[feature]]\nid = \"g\"\nname = \"Gamma Boost\"\ngroup = \"Visual\"\n");
    std::string error;
    ASSERT_TRUE(VelkarothV4::mod_runtime_initialize(root, "TEST-00001", 0x80010000u, {}, &error)) << error;
    const auto *p =
        static_cast<const MorvekLauncherCModProvider *>(VelkarothV4::mod_runtime_launcher_provider());
    ASSERT_NE(p, nullptr);
    h.model.game.mod_provider = p;
    h.page();
    EXPECT_EQ(h.texts("mod_feature_enable_"), (std::vector<std::string>{"Clean HUD", "Gamma Boost"}));
    EXPECT_EQ(h.texts("mod_group_"), (std::vector<std::string>{"General", "Visual"}));

    MorvekLauncherCModFeature f{};
    int gamma = -1;
    for (int i = 0; i < p->feature_count(p->context); ++i)
        if (p->feature_get(p->context, i, &f) && !std::strcmp(f.id, "g")) gamma = i;
    ASSERT_GE(gamma, 0);
    const bool before = f.enabled != 0;
    const std::string id = "mod_feature_enable_" + std::to_string(gamma);
    h.click(id.c_str(), [&] { draw_mods_page(&h.model, h.theme); });
    ASSERT_EQ(p->feature_get(p->context, gamma, &f), 1);
    EXPECT_EQ(f.enabled != 0, !before) << h.model.mods_status;
}

} // namespace
