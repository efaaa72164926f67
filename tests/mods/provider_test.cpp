// The launcher's mod provider through its table: records filled from a fixture catalogue, edits
// resolved again, their refusals, and the two commits.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "launcher.h"
#include "runtime_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace VelkarothV4;

// The provider comes as an untyped pointer. A reference is returned, not a copy, so flags changed
// later by a setting can be read through it.
const MorvekLauncherCModProvider &table() {
    return *static_cast<const MorvekLauncherCModProvider *>(mod_runtime_launcher_provider());
}

// The extra text lands inside the feature's own table, before the blank line, so it must hold keys
// of that feature and no new table header unless the feature is complete.
std::string feature(const std::string &id, const std::string &extra = "") {
    return "[[feature]]\nid = \"" + id + "\"\nname = \"" + id + "\"\n" + extra + "\n";
}

// Each test starts with two installed packages and a started session. Tests may write to state()
// directly to reach a condition that the table's own calls would not give them.
class Provider : public modrt::SessionTest {
  protected:
    // alpha: three features, 11 author links, a 150-character name, a lock option disabling
    // another; beta: two features, a hidden and two visible resources.
    void SetUp() override {
        SessionTest::SetUp();
        std::string links;
        // Eleven links are more than the eight a record holds, so the cut is exercised. They carry
        // no feature key, yet the test also expects them on a feature's record.
        for (int i = 0; i < 11; ++i)
            links += "[[author_link]]\nname = \"l" + std::to_string(i) + "\"\nurl = \"https://x/" +
                     std::to_string(i) + "\"\n";
        // Written before alpha but expected after it, so the listed order cannot come from the
        // order of creation.
        modtest::put_package(
            root_, "installed", "beta", "1.0.0",
            feature("b1") + feature("b2") +
                "[[resource]]\nfeature = \"b2\"\nid = \"secret\"\nlabel = \"S\"\nhidden = true\n\n"
                "[[resource]]\nfeature = \"b2\"\nid = \"dir\"\nlabel = \"D\"\nformat = \"folder\"\n\n"
                "[[resource]]\nfeature = \"b2\"\nid = \"pack\"\nlabel = \"P\"\nformat = \"folder\"\n"
                "texture_game_id = \"TEST-00001\"\n\n"
                "[[option]]\nfeature = \"b2\"\nid = \"replacements\"\nlabel = \"R\"\n"
                "type = \"boolean\"\ndefault = false\n");
        // The lock option defaults to true, so speed starts out disabled. Its range of 0 to 9 in
        // steps of 3 gives the step and the default value "3" that the option record is compared
        // with.
        modtest::put_package(
            root_, "installed", "alpha", "1.0.0",
            feature("a1") + feature("a2", "vsync = \"off\"") + feature("a3") + links +
                "[[option]]\nfeature = \"a1\"\nid = \"lock\"\nlabel = \"Lock\"\n"
                "type = \"boolean\"\ndefault = true\n\n"
                "[[option]]\nfeature = \"a1\"\nid = \"speed\"\nlabel = \"Speed\"\n"
                "type = \"integer\"\nmin = 0\nmax = 9\nstep = 3\ndefault = 3\ndisabled_by = \"lock\"\n",
            "author = \"Ann\"\n");
        // The name key is the manifest's own: replace it with the long one.
        const fs::path manifest = root_ / "installed" / "alpha" / "1.0.0" / "manifest.toml";
        const std::vector<uint8_t> bytes = modtest::read_bytes(manifest);
        std::string text(bytes.begin(), bytes.end());
        // The count 14 is the length of the text name = "alpha", quotes included. The features are
        // named a1 to a3, so they cannot match. If the helper wrote the key differently, find
        // would give npos and replace would throw, which fails the test instead of leaving the
        // short name in place.
        text.replace(text.find("name = \"alpha\""), 14, "name = \"" + std::string(150, 'n') + "\"");
        modtest::write_text(manifest, text);
        // The packages must be on disk before this, since the tests read the catalogue without
        // asking for another scan.
        ASSERT_TRUE(init()) << error_;
    }
    // Bound when the fixture is constructed, which is before SetUp starts the session, so the
    // provider must hand out its table that early.
    const MorvekLauncherCModProvider &t = table();
};

TEST_F(Provider, ListsPackagesFeaturesAndOptionsIntoClearedRecords) {
    EXPECT_EQ(t.package_count(nullptr), 2);
    MorvekLauncherCModPackage p;
    // The record is filled with a nonzero byte first; a field the provider forgot to clear, such
    // as the notice alpha does not have, would then read as 0x55.
    std::memset(&p, 0x55, sizeof p);
    ASSERT_EQ(t.package_get(nullptr, 0, &p), 1);
    EXPECT_STREQ(p.id, "alpha"); // byte order of ids
    // The 150 characters are cut to 127, with a terminating zero after them.
    EXPECT_EQ(std::string(p.name), std::string(127, 'n'));
    EXPECT_EQ(p.author_link_count, 8);
    // Index 7 is the last slot, so the first eight links are kept in manifest order and l8 to l10
    // are dropped.
    EXPECT_STREQ(p.author_links[7].name, "l7");
    EXPECT_STREQ(p.author_links[7].url, "https://x/7");
    EXPECT_EQ(p.notice[0], 0); // cleared before filling
    EXPECT_EQ(p.notice_flag, 0);
    EXPECT_EQ(p.option_count, 2);
    EXPECT_EQ(p.removable, 1);
    // Two packages make index 2 the first one past the end. A negative index and a null record are
    // refused with 0 as well.
    EXPECT_EQ(t.package_get(nullptr, 2, &p), 0);
    EXPECT_EQ(t.package_get(nullptr, -1, &p), 0);
    EXPECT_EQ(t.package_get(nullptr, 0, nullptr), 0);

    EXPECT_EQ(t.feature_count(nullptr), 5);
    MorvekLauncherCModFeature f;
    // Alpha's three features take 0 to 2 and beta's two take 3 and 4, so the last index is b2.
    ASSERT_EQ(t.feature_get(nullptr, 4, &f), 1);
    EXPECT_STREQ(f.package_id, "beta");
    EXPECT_STREQ(f.id, "b2");
    EXPECT_EQ(t.feature_get(nullptr, 5, &f), 0);
    ASSERT_EQ(t.feature_get(nullptr, 1, &f), 1);
    EXPECT_STREQ(f.id, "a2");
    EXPECT_STREQ(f.author, "Ann"); // the package's when the feature names none
    EXPECT_EQ(f.vsync_off, 1);
    EXPECT_EQ(f.author_link_count, 8);

    MorvekLauncherCModOption o;
    ASSERT_EQ(t.feature_option_get(nullptr, "alpha", "a1", 1, &o), 1);
    EXPECT_STREQ(o.id, "speed");
    EXPECT_EQ(o.type, 2);
    EXPECT_EQ(o.step, 3);
    EXPECT_STREQ(o.value, "3");
    EXPECT_EQ(t.feature_option_get(nullptr, "alpha", "a1", 2, &o), 0);
    EXPECT_EQ(t.feature_option_get(nullptr, nullptr, "a1", 0, &o), 0);

    // "disabled" follows an exact "true" of the disabling option.
    const struct {
        const char *lock;
        int disabled;
    } cases[] = {{"true", 1}, {"True", 0}, {"false", 0}};
    for (const auto &c : cases) {
        // Written straight into the selections, without feature_set_option, so that a spelling
        // like "True" can be stored. Both getters must work out the disabled flag anew at each
        // read, since no edit is made in between.
        state().manager.selections["alpha"].features["a1"].values["lock"] = c.lock;
        ASSERT_EQ(t.feature_option_get(nullptr, "alpha", "a1", 1, &o), 1);
        EXPECT_EQ(o.disabled, c.disabled) << c.lock;
        ASSERT_EQ(t.option_get(nullptr, "alpha", 1, &o), 1);
        EXPECT_EQ(o.disabled, c.disabled) << c.lock;
    }

    MorvekLauncherCModVersion v;
    EXPECT_EQ(t.version_count(nullptr, "alpha"), 1);
    ASSERT_EQ(t.version_get(nullptr, "alpha", 0, &v), 1);
    EXPECT_STREQ(v.version, "1.0.0");
    EXPECT_EQ(v.selected, 1);
    EXPECT_EQ(t.version_get(nullptr, "alpha", 1, &v), 0);
    EXPECT_EQ(t.version_count(nullptr, "gamma"), 0);
}

TEST_F(Provider, ResourcesSkipHiddenOnesAndTellTheirState) {
    // The hidden resource is declared first, so this count and index 0 being "dir" show that
    // indices run over the visible ones only.
    EXPECT_EQ(t.feature_resource_count(nullptr, "beta", "b2"), 2);
    MorvekLauncherCModResource r;
    ASSERT_EQ(t.feature_resource_get(nullptr, "beta", "b2", 0, &r), 1);
    EXPECT_STREQ(r.id, "dir");
    EXPECT_STREQ(r.status, "Not selected");
    EXPECT_EQ(t.feature_resource_get(nullptr, "beta", "b2", 2, &r), 0);

    // A folder that became a file is missing.
    const fs::path chosen = tmp_.path() / "chosen";
    fs::create_directories(chosen);
    ASSERT_EQ(t.feature_resource_set_path(nullptr, "beta", "b2", "dir", chosen.c_str()), 1)
        << t.error(nullptr);
    ASSERT_EQ(t.feature_resource_get(nullptr, "beta", "b2", 0, &r), 1);
    EXPECT_STREQ(r.status, "Selected");
    EXPECT_EQ(r.ready, 1);
    EXPECT_STREQ(r.path, chosen.c_str());
    // The stored path is left alone and only the disk changes. The next read must notice that the
    // path, though it exists again, is no longer a folder.
    fs::remove(chosen);
    modtest::write_text(chosen, "x");
    ASSERT_EQ(t.feature_resource_get(nullptr, "beta", "b2", 0, &r), 1);
    EXPECT_STREQ(r.status, "Selected path is missing");
    EXPECT_EQ(r.ready, 0);

    // A texture pack is checked unless its replacements are off; a refusal keeps the old path.
    const fs::path not_a_pack = tmp_.path() / "empty";
    fs::create_directories(not_a_pack);
    // The option defaults to false, which would let any folder through, so it is switched on to
    // have the pack checked.
    state().manager.selections["beta"].features["b2"].values["replacements"] = "true";
    // A marker text: the refusal must replace it with a reason of its own, not leave it or blank
    // it.
    state().last_error = "before";
    EXPECT_EQ(t.feature_resource_set_path(nullptr, "beta", "b2", "pack", not_a_pack.c_str()), 0);
    EXPECT_STRNE(t.error(nullptr), "before");
    EXPECT_STRNE(t.error(nullptr), "");
    EXPECT_TRUE(state().manager.feature_resource_path("beta", "b2", "pack").empty());
    // With the replacements off, the very folder refused above is accepted, and that success
    // empties the error text.
    ASSERT_EQ(t.feature_set_option(nullptr, "beta", "b2", "replacements", "false"), 1);
    ASSERT_EQ(t.feature_resource_set_path(nullptr, "beta", "b2", "pack", not_a_pack.c_str()), 1);
    EXPECT_EQ(state().manager.feature_resource_path("beta", "b2", "pack"), not_a_pack);
    EXPECT_STREQ(t.error(nullptr), "");
}

TEST_F(Provider, EditsResolveAgainAndRefusalsKeepTheirReason) {
    // A requirement on a package not installed gives a diagnostic once a disc is measured.
    modtest::put_package(root_, "installed", "gamma", "1.0.0",
                         feature("g") + "[[requirement]]\nfeature = \"g\"\npackage = \"delta\"\n"
                                        "requires_feature = \"d\"\n");
    // SetUp has already started a session without gamma, so it is started again to bring the new
    // package into the catalogue.
    ASSERT_TRUE(init()) << error_;
    state().measured_disc_path = modrt::kDonorCue;
    ASSERT_EQ(t.feature_enable(nullptr, "gamma", "g", 1), 1) << t.error(nullptr);
    MorvekLauncherCModFeature f;
    // Gamma sorts after alpha and beta, whose five features take indices 0 to 4.
    ASSERT_EQ(t.feature_get(nullptr, 5, &f), 1);
    ASSERT_STREQ(f.id, "g");
    EXPECT_EQ(f.has_diagnostic, 1);
    EXPECT_NE(std::string(f.diagnostic).find("requires delta/d"), std::string::npos) << f.diagnostic;
    ASSERT_EQ(t.diagnostic_count(nullptr, "gamma", "g"), 1);
    ASSERT_EQ(t.diagnostic_count(nullptr, "delta", "d"), 1); // the other side sees it too
    MorvekLauncherCModDiagnostic d;
    ASSERT_EQ(t.diagnostic_get(nullptr, "gamma", "g", 0, &d), 1);
    EXPECT_EQ(d.severity, 2u);
    EXPECT_STREQ(d.related_package, "delta");
    EXPECT_STREQ(d.related_feature, "d");
    // Seen from delta's side the related names are swapped and point back to gamma/g, the feature
    // that has the requirement.
    ASSERT_EQ(t.diagnostic_get(nullptr, "delta", "d", 0, &d), 1);
    EXPECT_STREQ(d.related_package, "gamma");
    EXPECT_STREQ(d.related_feature, "g");
    EXPECT_EQ(t.diagnostic_get(nullptr, "gamma", "g", 1, &d), 0);
    MorvekLauncherCModPackage p;
    ASSERT_EQ(t.package_get(nullptr, 2, &p), 1);
    EXPECT_EQ(p.enabled, 1);
    EXPECT_EQ(p.removable, 0); // in use

    // A damaged archive's reason stays in the error text until an edit succeeds.
    const fs::path bad = tmp_.path() / "bad.zidura";
    modtest::write_text(bad, "not an archive");
    EXPECT_EQ(t.install(nullptr, bad.c_str()), 0);
    // Copied into a string because the text behind the returned pointer may change with the next
    // calls, and the comparison below needs the old one.
    const std::string reason = t.error(nullptr);
    EXPECT_FALSE(reason.empty());
    EXPECT_EQ(t.package_count(nullptr), 3);
    EXPECT_EQ(t.feature_enable(nullptr, nullptr, "g", 1), 0); // null: refused, text untouched
    EXPECT_EQ(t.error(nullptr), reason);
    EXPECT_EQ(t.feature_enable(nullptr, "Bad Id", "g", 1), 0);
    EXPECT_EQ(t.feature_enable(nullptr, "alpha", "a3", 1), 1);
    EXPECT_STREQ(t.error(nullptr), "");

    // The quick flag is saved by the catalogue and resolves nothing again.
    state().last_error = "kept";
    // Resolving again would have emptied the text as the edit above did, so "kept" surviving shows
    // that this call took the other path.
    ASSERT_EQ(t.feature_set_quick(nullptr, "alpha", "a3", 1), 1);
    EXPECT_STREQ(t.error(nullptr), "kept");
    ASSERT_EQ(t.feature_get(nullptr, 2, &f), 1);
    EXPECT_EQ(f.quick, 1);
}

TEST_F(Provider, TheTableIsOneAndItsFlagsFollowTheSettings) {
    const void *first = mod_runtime_launcher_provider();
    EXPECT_EQ(mod_runtime_launcher_provider(), first);
    EXPECT_NE(table().feature_set_quick, nullptr);
    EXPECT_EQ(table().context, nullptr);
    EXPECT_EQ(table().package_extension, nullptr);
    EXPECT_EQ(table().prepare, nullptr);
    mod_runtime_set_hide_hidden_features(true);
    // No new table is asked for through t here, but table() returns the same object each time, so
    // the flag is seen to change in place.
    EXPECT_EQ(table().hide_hidden, 1u);
    EXPECT_EQ(table().prepare_enabled, 0u);
    mod_runtime_set_hide_hidden_features(false);
    EXPECT_EQ(table().hide_hidden, 0u);
}

TEST_F(Provider, ANetplayCommitWithoutProfileOrNegotiationClearsTheSession) {
    mod_runtime_set_netplay_content_negotiation(false);
    // A plan is installed first, so that there is something for the netplay commit to clear.
    ASSERT_TRUE(install(plan('c'))) << error_;
    state().last_error = "stale";
    testing::internal::CaptureStdout();
    EXPECT_EQ(t.commit_netplay(nullptr, modrt::kDonorCue.c_str()), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "velkaroth: mods cleared for netplay (vanilla session)\n");
    EXPECT_STREQ(t.error(nullptr), "");
    // The cleared session still counts as installed: the plan is no longer ok, but plan_installed
    // stays true.
    EXPECT_FALSE(state().plan.ok);
    EXPECT_TRUE(state().plan_installed);
    EXPECT_EQ(t.package_count(nullptr), 2); // the catalogue stays
}

} // namespace
