// A network-play host's feature lists: which features they want and the options they set, read
// byte for byte against a catalogue that checks every value.
#include <gtest/gtest.h>

#include <string>

#include "mod_runtime_internal.h"
#include "mod_test_support.h"

namespace {

using namespace VelkarothV4;

const char *kBody = R"(
[[feature]]
id = "hud"
name = "HUD"

[[option]]
feature = "hud"
id = "scale"
label = "Scale"
type = "choice"
default = "1"
choice = [{ value = "1", label = "1" }, { value = "2", label = "2" }, { value = "3", label = "3" },
          { value = "a~b", label = "ab" }]

[[option]]
feature = "hud"
id = "mode"
label = "Mode"
type = "choice"
default = "plain"
choice = [{ value = "plain", label = "P" }, { value = "x=y", label = "XY" }]
)";

TEST(NetplayFeatureList, TokensSplitAtTheFirstEquals) {
    const struct {
        const char *token, *name, *options;
    } cases[] = {
        {"hud", "hud", ""}, {"hud=", "hud", ""}, {"hud=a=b", "hud", "a=b"}, {"=x", "", "x"}, {"", "", ""}};
    for (const auto &c : cases) {
        std::string name = "?", options = "?";
        feat_token_split(c.token, name, options);
        EXPECT_EQ(name, c.name) << c.token;
        EXPECT_EQ(options, c.options) << c.token;
    }
}

TEST(NetplayFeatureList, WantsNamedFeaturesOnlyAndEveryOneForAnEmptyList) {
    const struct {
        const char *list, *feature;
        bool wanted;
    } cases[] = {
        {"", "hud", true},
        {nullptr, "hud", true},
        {",", "hud", false},
        {"music,hud=scale~2", "hud", true},
        {"music,hud=scale~2", "music", true},
        {"music,hud", "HUD", false},
        {"hud=", "hud", true},
        {"music,", "music", true},
        {"musicbox", "music", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(feat_csv_wants(c.list, c.feature), c.wanted)
            << (c.list ? c.list : "(null)") << " / " << c.feature;
}

TEST(NetplayFeatureList, AppliesTheFirstTokenThatCarriesOptions) {
    testsupport::TempDir tmp;
    modtest::put_package(tmp.path(), "installed", "p", "1.0.0", kBody);
    const struct {
        const char *list;
        bool ok;
        const char *scale, *mode, *error;
    } cases[] = {
        {"hud=", true, "1", "plain", ""},
        {"hud=,hud=scale~2", true, "2", "plain", ""},
        {"hud=scale~2,hud=scale~3", true, "2", "plain", ""},
        {"hud=scale~2+", true, "2", "plain", ""},
        {"hud=scale~a~b", true, "a~b", "plain", ""},
        {"hud=mode~x=y+scale~3", true, "3", "x=y", ""},
        {"music=scale~2", true, "1", "plain", ""},
        {"hud=scale", false, "1", "plain", "p/hud: malformed option in netplay mod plan"},
        {"hud=~2", false, "1", "plain", "p/hud: malformed option in netplay mod plan"},
        {"hud=+scale~2", false, "1", "plain", "p/hud: malformed option in netplay mod plan"},
        {"hud=scale~2++mode~x=y", false, "2", "plain", "p/hud: malformed option in netplay mod plan"},
        {"hud=scale~2+bogus~1", false, "2", "plain", nullptr}, // the manager's own text
        {"hud=scale~", false, "1", "plain", nullptr},
    };
    for (const auto &c : cases) {
        ModPackageManager m(tmp.path());
        std::string error;
        ASSERT_TRUE(m.scan(&error)) << error;
        error = "untouched";
        EXPECT_EQ(feat_csv_apply_options(m, "p", "hud", c.list, &error), c.ok) << c.list;
        EXPECT_EQ(m.feature_option_value("p", "hud", "scale"), c.scale) << c.list;
        EXPECT_EQ(m.feature_option_value("p", "hud", "mode"), c.mode) << c.list;
        if (c.ok)
            EXPECT_EQ(error, "untouched") << c.list;
        else if (c.error)
            EXPECT_EQ(error, c.error) << c.list;
        else
            EXPECT_TRUE(!error.empty() && error != "untouched") << c.list;
    }
    ModPackageManager m(tmp.path());
    ASSERT_TRUE(m.scan(nullptr));
    EXPECT_TRUE(feat_csv_apply_options(m, "p", "hud", nullptr, nullptr));
    EXPECT_FALSE(feat_csv_apply_options(m, "p", "hud", "hud=scale", nullptr)); // no error string
}

} // namespace
