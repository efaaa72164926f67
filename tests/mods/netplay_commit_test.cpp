// The network-play commits with lobby records injected: which features a session keeps, the
// host's offer applied or refused with the catalogue put back exactly, the direct commit's held
// catalogue, and the own-view commit's lines.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "netplay.h"
#include "runtime_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace VelkarothV4;

std::string feature(const std::string &id, const std::string &plugin = "", const std::string &role = "") {
    std::string text = "[[feature]]\nid = \"" + id + "\"\nname = \"" + id + "\"\n\n";
    if (!plugin.empty())
        text += "[[plugin]]\nfeature = \"" + id + "\"\nid = \"" + plugin + "\"\n" +
                (role.empty() ? "" : "netplay = \"" + role + "\"\n") + "\n";
    return text;
}

class NetplayCommits : public modrt::SessionTest {
  protected:
    void SetUp() override {
        SessionTest::SetUp();
        for (const char *id : {"np.cam", "np.host", "np.plain"})
            mod_register_vblank_plugin(id, [] {}); // refused when an earlier test made them: the same
        // view: a local-view camera and a host-only helper; shared: two plain features.
        modtest::put_package(root_, "installed", "view", "1.0.0",
                             feature("cam", "np.cam", "local_view") +
                                 feature("host", "np.host", "host_only"));
        modtest::put_package(
            root_, "installed", "shared", "1.0.0",
            feature("a", "np.plain") + feature("b") +
                "[[option]]\nfeature = \"a\"\nid = \"n\"\nlabel = \"N\"\ntype = \"integer\"\n"
                "min = 0\nmax = 9\ndefault = 1\n");
        ASSERT_TRUE(init()) << error_;
        for (const auto &[p, f] : {std::pair{"view", "cam"}, {"view", "host"}})
            ASSERT_TRUE(state().manager.set_feature_enabled(p, f, true, &error_)) << error_;
        ASSERT_TRUE(state().manager.save_state(&error_)) << error_;
        state_before_ = modtest::read_bytes(root_ / "state.toml");
        psx_lobby_set_match_caps_for_test(&caps_);
    }
    void TearDown() override {
        psx_lobby_set_match_caps_for_test(nullptr);
        mod_runtime_set_netplay_content_negotiation(false);
        mod_runtime_end_netplay();
        mod_runtime_set_netplay_plan_for_test(false); // initialisation leaves the flag as it was
        SessionTest::TearDown();
    }
    void offer(int i, const char *id, const char *version, const char *features) {
        std::strcpy(caps_.packages[i].id, id);
        std::strcpy(caps_.packages[i].version, version);
        std::strcpy(caps_.packages[i].features, features);
        caps_.package_count = std::max(caps_.package_count, i + 1);
    }
    // Every feature's state and option, as the provider's pages would show them.
    std::string catalogue() {
        std::string out;
        for (const char *p : {"view", "shared"})
            for (const char *f : {"cam", "host", "a", "b"})
                if (state().manager.selected_feature(p, f))
                    out += std::string(p) + "/" + f + "=" +
                           (state().manager.feature_enabled(p, f) ? "1" : "0") + " ";
        return out + "n=" + state().manager.feature_option_value("shared", "a", "n");
    }
    // The portable fingerprint of the selections with view/cam off, shared/a and shared/b on, n = 4.
    std::string agreed_fingerprint() {
        const ModPackageManager kept = state().manager;
        state().manager.set_feature_enabled("view", "cam", false, nullptr);
        state().manager.set_feature_enabled("shared", "a", true, nullptr);
        state().manager.set_feature_enabled("shared", "b", true, nullptr);
        state().manager.set_feature_option("shared", "a", "n", "4", nullptr);
        const std::string fp = mod_runtime_plan_fingerprint_portable();
        state().manager = kept;
        return fp;
    }

    PsxLobbyMatchCaps caps_{};
    std::vector<uint8_t> state_before_;
};

TEST_F(NetplayCommits, ViewFeaturesAreThoseWhosePluginsAllHaveARoleAndWriteNothing) {
    ModResolution plan;
    const auto plugin = [](const char *package, const char *feature, bool role) {
        ModResolution::Plugin p;
        p.id = std::string(package) + "." + feature;
        p.package = package;
        p.feature = feature;
        p.netplay_local_view = role;
        return p;
    };
    plan.plugins = {plugin("a", "view", true),   plugin("a", "mixed", true), plugin("a", "mixed", false),
                    plugin("a", "writes", true), plugin("b", "view", true),  plugin("c", "overlay", true),
                    plugin("a", "zz", true)};
    ModResolution::Write w;
    w.package = "a";
    w.feature = "writes";
    plan.writes = {w};
    ModResolution::Overlay o;
    o.package = "c";
    o.feature = "overlay";
    plan.overlays = {o};
    ModResolution::DerivedDisc d;
    d.package = "b";
    plan.derived_discs = {d};
    EXPECT_EQ(mod_runtime_netplay_view_features(plan), (std::vector<std::string>{"a/view", "a/zz"}));
}

TEST_F(NetplayCommits, AMalformedOrIncompleteOfferChangesNothing) {
    caps_.valid = 1;
    offer(0, "shared", "1.0.0", "a");
    const std::string before = catalogue();
    struct Case {
        const char *name;
        void (*edit)(PsxLobbyMatchCaps &);
        const char *error;
    };
    const Case cases[] = {
        {"13 packages", [](PsxLobbyMatchCaps &c) { c.package_count = 13; },
         "Netplay host offer is malformed."},
        {"an unterminated id", [](PsxLobbyMatchCaps &c) { std::memset(c.packages[0].id, 'x', 96); },
         "Netplay host offer is malformed."},
        {"an unterminated fingerprint", [](PsxLobbyMatchCaps &c) { std::memset(c.fingerprint, 'f', 72); },
         "Netplay host offer is malformed."},
        {"no fingerprint", [](PsxLobbyMatchCaps &) {}, "Netplay mod plan is missing its fingerprint."},
        {"a package not installed",
         [](PsxLobbyMatchCaps &c) {
             std::strcpy(c.fingerprint, std::string(64, 'e').c_str());
             std::strcpy(c.packages[1].id, "gone");
             c.package_count = 2;
         },
         "gone is not installed"},
        {"an unknown feature",
         [](PsxLobbyMatchCaps &c) {
             std::strcpy(c.fingerprint, std::string(64, 'e').c_str());
             std::strcpy(c.packages[0].features, "a,zz=n~2");
         },
         "shared: unknown netplay feature zz"},
        {"a bad option",
         [](PsxLobbyMatchCaps &c) {
             std::strcpy(c.fingerprint, std::string(64, 'e').c_str());
             std::strcpy(c.packages[0].features, "a=n~12");
         },
         nullptr},
        {"another plan here",
         [](PsxLobbyMatchCaps &c) { std::strcpy(c.fingerprint, std::string(64, 'e').c_str()); },
         "this machine resolves the session's mods differently from the host (host eeeeeeeeeeeeeeee, here "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PsxLobbyMatchCaps saved = caps_;
        c.edit(caps_);
        std::string error;
        EXPECT_FALSE(mod_runtime_commit_for_netplay(modrt::kDonorCue.string(), &error));
        if (c.error)
            EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
        else
            EXPECT_FALSE(error.empty());
        EXPECT_EQ(catalogue(), before);
        EXPECT_EQ(modtest::read_bytes(root_ / "state.toml"), state_before_);
        EXPECT_TRUE(session_plan_fp().empty());
        EXPECT_FALSE(offline_manager_before_netplay().has_value());
        caps_ = saved;
    }
}

TEST_F(NetplayCommits, TheHostsOfferIsAppliedAndHeldCatalogueComesBackAtTheEnd) {
    ASSERT_TRUE(commit(modrt::kDonorCue)) << error_; // the disc measured, as the host's was
    state_before_ = modtest::read_bytes(root_ / "state.toml");
    const std::string before = catalogue();
    const std::string fp = agreed_fingerprint();
    ASSERT_EQ(fp.size(), 64u);
    caps_.valid = 1;
    std::strcpy(caps_.fingerprint, fp.c_str());
    // An empty list wants every feature; host-only features are never switched, even when named.
    offer(0, "shared", "", "a=n~4,b");
    offer(1, "view", "1.0.0", "cam");
    ASSERT_FALSE(
        mod_runtime_commit_for_netplay(modrt::kDonorCue.string(), &error_)); // view is offered: cam stays
    caps_.package_count = 1;
    ASSERT_TRUE(mod_runtime_commit_for_netplay(modrt::kDonorCue.string(), &error_)) << error_;
    EXPECT_EQ(catalogue(), "view/cam=0 view/host=1 shared/a=1 shared/b=1 n=4");
    EXPECT_EQ(session_plan_fp(), fp);
    EXPECT_FALSE(mod_runtime_netplay_view_active()); // a negotiated plan is not a view plan
    EXPECT_EQ(modtest::read_bytes(root_ / "state.toml"), state_before_);
    mod_runtime_end_netplay();
    EXPECT_EQ(catalogue(), before);
    EXPECT_TRUE(session_plan_fp().empty());
    EXPECT_FALSE(state().plan.ok);
}

TEST_F(NetplayCommits, AnEmptyOfferKeepsOnlyHostOnlyViewFeatures) {
    caps_.valid = 1;
    session_plan_fp() = "stale";
    testing::internal::CaptureStdout();
    ASSERT_TRUE(mod_runtime_commit_for_netplay(modrt::kDonorCue.string(), &error_)) << error_;
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("velkaroth: netplay keeps view/host for this player's own view only\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("view/cam"), std::string::npos) << out;
    EXPECT_TRUE(session_plan_fp().empty());
    EXPECT_TRUE(mod_runtime_netplay_view_active());
    EXPECT_TRUE(mod_runtime_feature_host_only("view", "host"));
    EXPECT_FALSE(mod_runtime_feature_host_only("view", "cam"));
}

TEST_F(NetplayCommits, TheViewCommitKeepsOwnViewFeaturesAndTheDirectCommitHoldsTheFirstCatalogue) {
    testing::internal::CaptureStdout();
    ASSERT_TRUE(mod_runtime_commit_netplay_view(modrt::kDonorCue.string(), &error_));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("velkaroth: netplay keeps view/cam for this player's own view only\n"),
              std::string::npos)
        << out;
    EXPECT_TRUE(mod_runtime_netplay_view_active());
    EXPECT_FALSE(mod_runtime_netplay_input_active());
    ASSERT_EQ(state().plan.plugins.size(), 2u);

    const std::string first = catalogue();
    ASSERT_TRUE(mod_runtime_commit_for_direct_netplay(modrt::kDonorCue.string(), &error_)) << error_;
    EXPECT_EQ(session_plan_fp().size(), 64u);
    ASSERT_TRUE(state().manager.set_feature_enabled("shared", "b", true, &error_));
    ASSERT_TRUE(mod_runtime_commit_for_direct_netplay(modrt::kDonorCue.string(), &error_)) << error_;
    mod_runtime_end_netplay();
    EXPECT_EQ(catalogue(), first);
}

} // namespace
