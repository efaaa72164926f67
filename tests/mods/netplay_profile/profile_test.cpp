// A title's network-play profile, in a process of its own: a registration cannot be undone. The
// refusals first, then one profile registered and every answer and identity, the identities
// against Python's FNV-1a and SHA-256.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mod_test_support.h"
#include "mods.h"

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
}

} // namespace
