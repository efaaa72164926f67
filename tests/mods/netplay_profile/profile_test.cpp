// A title's network-play profile, in a process of its own: a registration cannot be undone. The
// refusals first, then one profile registered and every answer and identity, the identities
// against Python's FNV-1a and SHA-256.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "core/hash.h"
#include "mod_runtime_internal.h"
#include "mod_test_support.h"
#include "netplay.h"

namespace {

int g_digest_calls = 0;
u32 title_digest() {
    ++g_digest_calls;
    return 0xC0FFEEu;
}

ZIDUraNetplayProfile valid() {
    ZIDUraNetplayProfile p{};
    p.sim_plugin = "title.sim";
    p.version = "1.2";
    p.aspect_mask = 6;
    p.renderer_plugin = "title.wide";
    p.state_digest = title_digest;
    p.requires_texture_banks = 1;
    p.rollback_supported = 1;
    p.settings_package = "title.settings";
    p.settings_feature = "netplay";
    p.renderer_option = "renderer";
    p.renderer_option_value = "wide";
    return p;
}

std::string sha256_hex(const std::string &text) {
    u8 d[32];
    psx_sha256_compute(reinterpret_cast<const u8 *>(text.data()), text.size(), d);
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (u8 b : d)
        out += {kHex[b >> 4], kHex[b & 15]};
    return out;
}

// The commit under the registered profile (aspect 2, so its renderer plugin is always pulled in):
// the user's settings without an offer, the host's on the defaults with one, and every refusal.
void check_profile_commits(const std::string &version) {
    using namespace VelkarothV4;
    testsupport::TempDir tmp;
    const auto root = tmp.path() / "mods";
    modtest::put_package(
        root, "installed", "title.settings", "1.0.0",
        "[[feature]]\nid = \"netplay\"\nname = \"N\"\n\n"
        "[[option]]\nfeature = \"netplay\"\nid = \"speed\"\nlabel = \"S\"\ntype = \"integer\"\n"
        "min = 0\nmax = 9\ndefault = 2\n\n"
        "[[option]]\nfeature = \"netplay\"\nid = \"renderer\"\nlabel = \"R\"\ntype = \"choice\"\n"
        "default = \"plain\"\nchoice = [{ value = \"plain\", label = \"P\" }, { value = \"wide\", label = "
        "\"W\" }]\n");
    std::string error;
    EXPECT_FALSE(mod_runtime_commit_netplay("disc.cue", &error)); // before initialisation
    EXPECT_EQ(error, "Title netplay simulation plugin is not registered");
    ASSERT_TRUE(mod_runtime_initialize(root, "TEST-00001", 0x80010000u, {}, &error)) << error;
    EXPECT_FALSE(mod_runtime_commit_netplay("disc.cue", &error));
    EXPECT_EQ(error, "Title netplay simulation plugin is not registered");
    mod_register_vblank_plugin("title.sim", [] {});
    EXPECT_FALSE(mod_runtime_commit_netplay("disc.cue", &error));
    EXPECT_EQ(error, "Title netplay renderer plugin is not registered");
    mod_register_vblank_plugin("title.wide", [] {});
    ASSERT_TRUE(state().manager.set_feature_option("title.settings", "netplay", "speed", "5", &error))
        << error;
    const auto user = state().manager.selections;

    // No offer: the user's values, and the user's selections left alone.
    testing::internal::CaptureStdout();
    ASSERT_TRUE(mod_runtime_commit_netplay("disc.cue", &error)) << error;
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "velkaroth: mods cleared for netplay (vanilla session)\nvelkaroth: title netplay profile " +
                  version + " (title.sim)\n");
    const ModResolution &plan = state().plan;
    ASSERT_EQ(plan.plugins.size(), 2u);
    EXPECT_EQ(plan.plugins[0].id, "title.sim");
    EXPECT_EQ(plan.plugins[0].package, "title.settings");
    EXPECT_EQ(plan.plugins[1].id, "title.wide"); // the aspect asks for it
    EXPECT_EQ(plan.plugins[1].package, "");
    const auto &values = plan.selections.at("title.settings").features.at("netplay").values;
    EXPECT_EQ(values, (std::map<std::string, std::string>{{"renderer", "plain"}, {"speed", "5"}}));
    char identity[65];
    ASSERT_EQ(psx_mod_netplay_content_identity("", identity), 1);
    EXPECT_EQ(plan.fingerprint, identity);
    EXPECT_EQ(psx_mod_netplay_is_active(), 1);
    EXPECT_EQ(state().manager.selections.at("title.settings").features.count("netplay") ? 1 : 0,
              user.at("title.settings").features.count("netplay") ? 1 : 0);
    EXPECT_FALSE(state().manager.feature_enabled("title.settings", "netplay"));
    std::string fp;
    static PsxLobbyMatchCaps caps{};
    caps.valid = 1;
    caps.package_count = 1;
    std::strcpy(caps.packages[0].id, "title.settings");
    std::strcpy(caps.packages[0].version, "1.0.0");
    std::strcpy(caps.packages[0].features, "netplay=speed~5");
    ASSERT_TRUE(mod_runtime_netplay_settings_fingerprint(caps, fp, &error)) << error;
    EXPECT_EQ(
        fp, sha256_hex("velkaroth.np-settings.1\ntitle.settings\n1.0.0\nnetplay\nrenderer=plain\nspeed=5\n"));

    // With an offer: the defaults, then the offered values; the host's fingerprint must be ours.
    psx_lobby_set_match_caps_for_test(&caps);
    std::strcpy(caps.packages[0].features, "netplay=speed~7");
    ASSERT_TRUE(mod_runtime_netplay_settings_fingerprint(caps, fp, &error)) << error;
    EXPECT_EQ(
        fp, sha256_hex("velkaroth.np-settings.1\ntitle.settings\n1.0.0\nnetplay\nrenderer=plain\nspeed=7\n"));
    std::strcpy(caps.fingerprint, std::string(64, 'a').c_str());
    EXPECT_FALSE(mod_runtime_commit_netplay("disc.cue", &error));
    EXPECT_EQ(error, "Title netplay settings fingerprint does not match the host offer");
    EXPECT_FALSE(state().plan.ok); // left vanilla
    EXPECT_EQ(psx_mod_netplay_is_active(), 0);
    std::strcpy(caps.fingerprint, fp.c_str());
    ASSERT_TRUE(mod_runtime_commit_netplay("disc.cue", &error)) << error;
    EXPECT_EQ(state().plan.selections.at("title.settings").features.at("netplay").values.at("speed"), "7");

    const struct {
        const char *name;
        void (*edit)(PsxLobbyMatchCaps &);
        const char *error;
    } refusals[] = {
        {"two packages", [](PsxLobbyMatchCaps &c) { c.package_count = 2; },
         "Title netplay profile accepts only its declared settings package"},
        {"another version", [](PsxLobbyMatchCaps &c) { std::strcpy(c.packages[0].version, "2.0.0"); },
         "Title netplay profile accepts only its declared settings package"},
        {"two tokens", [](PsxLobbyMatchCaps &c) { std::strcpy(c.packages[0].features, "netplay,other"); },
         "Title netplay profile accepts only its declared settings feature"},
        {"a bad value", [](PsxLobbyMatchCaps &c) { std::strcpy(c.packages[0].features, "netplay=speed~12"); },
         nullptr},
    };
    for (const auto &r : refusals) {
        const PsxLobbyMatchCaps saved = caps;
        r.edit(caps);
        EXPECT_FALSE(mod_runtime_commit_netplay("disc.cue", &error)) << r.name;
        if (r.error)
            EXPECT_EQ(error, r.error) << r.name;
        else
            EXPECT_FALSE(error.empty()) << r.name;
        EXPECT_EQ(psx_mod_netplay_is_active(), 0) << r.name;
        caps = saved;
    }
    psx_lobby_set_match_caps_for_test(nullptr);
    mod_runtime_initialize(tmp.path() / "none", "", 0, {}, &error);
}

// One test: the order matters, since the first registration stays for the process.
TEST(NetplayProfile, RegistrationQueriesAndIdentities) {
    // Without a profile.
    char out[65];
    EXPECT_EQ(psx_mod_netplay_profile(), nullptr);
    EXPECT_EQ(psx_mod_netplay_rollback_supported(), 1);
    EXPECT_EQ(psx_mod_netplay_savestates_supported(), 1);
    EXPECT_EQ(psx_mod_netplay_session_id(77), 77u);
    EXPECT_STREQ(psx_mod_netplay_version("fallback"), "fallback");
    EXPECT_EQ(psx_mod_netplay_renderer_allowed(0), 1);
    EXPECT_EQ(psx_mod_netplay_requires_texture_banks(), 0);
    EXPECT_EQ(psx_mod_netplay_set_aspect(0), 0);
    EXPECT_EQ(psx_mod_netplay_set_options_identity(std::string(64, 'A').c_str()), 0);
    EXPECT_EQ(psx_mod_netplay_set_options_identity(""), 1);
    ASSERT_EQ(psx_mod_netplay_content_identity(std::string(64, 'B').c_str(), out), 1);
    EXPECT_EQ(std::string(out), std::string(64, 'b'));
    ASSERT_EQ(psx_mod_netplay_content_identity(nullptr, out), 1);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(psx_mod_netplay_content_identity("abc", out), 0);
    psx_mod_netplay_set_active(1);
    EXPECT_EQ(psx_mod_netplay_is_active(), 0); // nothing to be active with

    // Refused records.
    static const std::string v63(63, 'v'), v64(64, 'v');
    const struct {
        const char *name;
        void (*edit)(ZIDUraNetplayProfile &);
    } refused[] = {
        {"no sim plugin", [](ZIDUraNetplayProfile &p) { p.sim_plugin = ""; }},
        {"a 64-character version", [](ZIDUraNetplayProfile &p) { p.version = v64.c_str(); }},
        {"mask 8", [](ZIDUraNetplayProfile &p) { p.aspect_mask = 8; }},
        {"an empty renderer plugin", [](ZIDUraNetplayProfile &p) { p.renderer_plugin = ""; }},
        {"a settings package alone", [](ZIDUraNetplayProfile &p) { p.settings_feature = nullptr; }},
        {"a renderer option without its value",
         [](ZIDUraNetplayProfile &p) { p.renderer_option_value = nullptr; }},
        {"a renderer option without a settings package",
         [](ZIDUraNetplayProfile &p) { p.settings_package = p.settings_feature = nullptr; }},
    };
    for (const auto &c : refused) {
        ZIDUraNetplayProfile p = valid();
        c.edit(p);
        EXPECT_EQ(psx_mod_register_netplay_profile(&p), 0) << c.name;
    }
    EXPECT_EQ(psx_mod_register_netplay_profile(nullptr), 0);
    EXPECT_EQ(psx_mod_netplay_profile(), nullptr);

    // The profile: a 63-character version, mask 6, so aspect 1 to start with.
    static ZIDUraNetplayProfile profile = valid();
    profile.version = v63.c_str();
    ASSERT_EQ(psx_mod_register_netplay_profile(&profile), 1);
    static ZIDUraNetplayProfile second = valid();
    EXPECT_EQ(psx_mod_register_netplay_profile(&second), 0);
    EXPECT_EQ(psx_mod_register_netplay_profile(&profile), 1);
    EXPECT_EQ(psx_mod_netplay_profile(), &profile);
    EXPECT_EQ(psx_mod_netplay_aspect(), 1);
    EXPECT_EQ(psx_mod_netplay_set_aspect(0), 0); // not in the mask
    EXPECT_EQ(psx_mod_netplay_set_aspect(3), 0);
    EXPECT_EQ(psx_mod_netplay_set_aspect(2), 1);
    EXPECT_EQ(psx_mod_netplay_aspect(), 2);
    EXPECT_STREQ(psx_mod_netplay_version("fallback"), v63.c_str());
    EXPECT_EQ(psx_mod_netplay_renderer_allowed(1), 1);
    EXPECT_EQ(psx_mod_netplay_renderer_allowed(2), 0);
    EXPECT_EQ(psx_mod_netplay_requires_texture_banks(), 1);

    // The state digest is asked only while a session runs under the profile.
    EXPECT_EQ(psx_mod_netplay_has_state_digest(), 0);
    EXPECT_EQ(psx_mod_netplay_state_digest(), 0u);
    EXPECT_EQ(g_digest_calls, 0);
    EXPECT_EQ(psx_mod_netplay_savestates_supported(), 1); // registered, not active
    psx_mod_netplay_set_active(1);
    EXPECT_EQ(psx_mod_netplay_savestates_supported(), 0);
    EXPECT_EQ(psx_mod_netplay_state_digest(), 0xC0FFEEu);
    EXPECT_EQ(g_digest_calls, 1);
    psx_mod_netplay_set_active(0);

    // The options identity is lowered; the identities are Python's.
    const std::string upper = "ABCDEF0123456789" + std::string(48, 'F');
    ASSERT_EQ(psx_mod_netplay_set_options_identity(upper.c_str()), 1);
    EXPECT_EQ(psx_mod_netplay_set_options_identity(std::string(64, 'g').c_str()), 0);
    ASSERT_EQ(psx_mod_netplay_content_identity(std::string(64, 'c').c_str(), out), 1);
    const std::string script = R"PY(
import hashlib, sys
version, options, stored = sys.argv[1], sys.argv[2], sys.argv[3]
h = 0x811C9DC5
for b in version.encode():
    h = ((h ^ b) * 0x01000193) & 0xFFFFFFFF
h = ((h ^ 2) * 0x01000193) & 0xFFFFFFFF
print(77 ^ h)
z = lambda t: t.encode() + b"\0"
d = z("velkaroth.netplay-profile-id.1") + z(options) + z("title.sim") + z(version)
d += bytes([6, 2, 1, 0, 0, 1]) + z("title.wide")
d += z("title.settings") + z("netplay") + z(stored) + z("title.wide") + z("renderer") + z("wide")
print(hashlib.sha256(d).hexdigest())
)PY";
    std::string lowered = upper;
    for (char &c : lowered)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    testsupport::TempDir tmp;
    std::string py;
    ASSERT_EQ(modtest::run_python({"-c", script, v63, std::string(64, 'c'), lowered}, py, tmp.path()), 0)
        << py;
    EXPECT_EQ(py, std::to_string(psx_mod_netplay_session_id(77)) + "\n" + out + "\n");

    check_profile_commits(v63);
}

} // namespace
