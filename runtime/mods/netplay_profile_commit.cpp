// The network-play commit under a title's profile: the session cleared to vanilla, then a plan of
// the profile's own (its simulation plugin, its renderer plugin when the aspect or the settings
// ask for it, and the trusted settings: one feature's option values), worked out on a scratch copy
// of the catalogue so that the user's selections are never touched. Peers compare the settings
// fingerprint and the profile's content identity.
#include <cstdio>
#include <cstring>
#include <string_view>

#include "core/hash.h"
#include "mod_runtime_internal.h"
#include "netplay.h"

namespace VelkarothV4 {
namespace {

// Peers compare digests of the settings text made with this tag: it never changes between builds
// that play together.
constexpr std::string_view kSettingsTextTag = "velkaroth.np-settings.1";
// Stops the build when an edit changes the tag's length.
static_assert(kSettingsTextTag.size() == 23);

bool offer_present(const PsxLobbyMatchCaps *caps) { return caps && caps->valid && caps->package_count != 0; }

// A field's text, cut at its end when the lobby left it unterminated.
template <size_t N> std::string field(const char (&text)[N]) { return std::string(text, strnlen(text, N)); }

// Unlike fail(), leaves last_error alone and writes only the caller's text, if there is one.
bool refuse(std::string *error, const char *text) {
    if (error) *error = text;
    return false;
}

// The trusted settings text: the tag, the package, its version, the feature, then option=value
// lines; each line ends in LF.
std::string netplay_settings_text(const std::string &package, const std::string &version,
                                  const std::string &feature,
                                  const std::map<std::string, std::string> &values) {
    // Package p, version 1.0, feature f and values b=2, a=1 give the tag, p, 1.0, f, a=1 and b=2,
    // each on its own line.
    std::string text =
        std::string(kSettingsTextTag) + "\n" + package + "\n" + version + "\n" + feature + "\n";
    for (const auto &[option, value] : values) // a map: ascending byte order of the ids
        text += option + "=" + value + "\n";
    return text;
}

} // namespace

// Works out the one settings feature on a scratch catalogue, then writes its selection into plan
// and the digest of its settings text into fingerprint. A refusal leaves plan untouched, since the
// selection is stored after the last check.
bool prepare_profile_settings(const ZIDUraNetplayProfile &profile, const PsxLobbyMatchCaps *caps,
                              ModResolution &plan, std::string &fingerprint, std::string *error) {
    RuntimeMods &s = state();
    if (!s.initialized) return refuse(error, "Title netplay settings catalog is not initialized");
    fingerprint.clear();
    // A profile without settings succeeds with an empty fingerprint, which the commit reads as no
    // settings.
    if (!profile.settings_package) return true;
    const std::string package = profile.settings_package, feature = profile.settings_feature;
    const ModPackage *p = s.manager.selected_package(package);
    if (!p || !find_feature(*p, feature))
        return refuse(error, "Title netplay settings feature is not installed");
    // Everything set from here on lands in this copy; s.manager is only read.
    ModPackageManager scratch = s.manager;
    std::string why;
    if (!scratch.set_feature_enabled(package, feature, true, &why)) return fail(error, why);
    const bool offered = offer_present(caps);
    std::string list;
    // The offer must name exactly this package at the installed version, because the version is
    // part of the text that is hashed.
    if (offered) {
        if (caps->package_count != 1 || field(caps->packages[0].id) != package ||
            field(caps->packages[0].version) != p->version)
            return refuse(error, "Title netplay profile accepts only its declared settings package");
        list = field(caps->packages[0].features);
        std::string name, options;
        // Splits the whole list as one token, which holds only because a comma is refused just
        // below. "video=mode~2+hud~1" gives the name "video" and the options "mode~2+hud~1".
        feat_token_split(list, name, options);
        if (list.find(',') != std::string::npos || name != feature)
            return refuse(error, "Title netplay profile accepts only its declared settings feature");
    }
    // With an offer every option starts from its default, so the local user's choices cannot enter
    // the digest and an option the host left out counts as its default. Without an offer the
    // user's own values are used.
    for (const ModOption &o : p->options) {
        if (o.feature != feature) continue;
        const std::string value =
            offered ? o.default_value : s.manager.feature_option_value(package, feature, o.id);
        if (!scratch.set_feature_option(package, feature, o.id, value, &why)) return fail(error, why);
    }
    // Runs after the loop, so that the host's values replace the defaults and not the other way
    // round.
    if (offered && !feat_csv_apply_options(scratch, package, feature, list.c_str(), error)) return false;
    ModSelection selection;
    selection.version = p->version;
    ModFeatureSelection &chosen = selection.features[feature];
    chosen.enabled = chosen.enabled_set = true;
    // Read back from the scratch catalogue, so the plan and the hashed text hold the same values.
    for (const ModOption &o : p->options)
        if (o.feature == feature) chosen.values[o.id] = scratch.feature_option_value(package, feature, o.id);
    const std::string text = netplay_settings_text(package, p->version, feature, chosen.values);
    plan.selections[package] = std::move(selection);
    u8 digest[32];
    psx_sha256_compute(reinterpret_cast<const u8 *>(text.data()), text.size(), digest);
    static const char kHex[] = "0123456789abcdef";
    // Sizes the string before the loop writes by index. Each byte gives two digits, high half
    // first: 0xA3 becomes "a3".
    fingerprint.assign(64, '0');
    for (int i = 0; i < 32; ++i) {
        fingerprint[2 * i] = kHex[digest[i] >> 4];
        fingerprint[2 * i + 1] = kHex[digest[i] & 15];
    }
    return true;
}

bool mod_runtime_netplay_settings_fingerprint(const PsxLobbyMatchCaps &caps, std::string &fingerprint,
                                              std::string *error) {
    fingerprint.clear();
    const ZIDUraNetplayProfile *profile = psx_mod_netplay_profile();
    if (!profile || !profile->settings_package || !caps.valid || caps.package_count != 1)
        return refuse(error, "Title netplay settings offer is missing");
    // Only the fingerprint is wanted; the plan filled in on the way is dropped.
    ModResolution scratch;
    return prepare_profile_settings(*profile, &caps, scratch, fingerprint, error);
}

// Checks everything first and writes the session record only at the end, so a refusal installs no
// plan. The session has already been cleared by then and stays so.
bool mod_runtime_commit_netplay(const std::string &disc, std::string *error) {
    mod_runtime_clear_for_netplay(error);
    const ZIDUraNetplayProfile *profile = psx_mod_netplay_profile();
    // With no profile the cleared session is the whole result.
    if (!profile) return true;
    RuntimeMods &s = state();
    if (!s.initialized || !mod_plugin_registered(profile->sim_plugin))
        return refuse(error, "Title netplay simulation plugin is not registered");
    ModResolution plan;
    std::string settings;
    const PsxLobbyMatchCaps *caps = psx_lobby_match_caps();
    if (!prepare_profile_settings(*profile, caps, plan, settings, error)) return false;
    const bool offered = offer_present(caps);
    // Compared byte for byte, so the offer must carry the digest in lower case.
    if (profile->settings_package && offered && settings != field(caps->fingerprint))
        return refuse(error, "Title netplay settings fingerprint does not match the host offer");
    // Reads the value from the plan just prepared, not from the user's selections. Registration
    // guarantees a settings package and feature whenever renderer_option is set.
    const bool option_matches =
        profile->renderer_option &&
        s.manager.feature_option_value(plan, profile->settings_package, profile->settings_feature,
                                       profile->renderer_option) == profile->renderer_option_value;
    // Either reason is enough: the option has the value the profile names, or the aspect is not 0.
    const bool renderer = profile->renderer_plugin && (option_matches || psx_mod_netplay_aspect() != 0);
    if (renderer && !mod_plugin_registered(profile->renderer_plugin))
        return refuse(error, "Title netplay renderer plugin is not registered");
    if (!profile->settings_package && offered)
        return refuse(error, "Title netplay profile does not accept package mod plans");
    // Must come before the content identity below, which hashes this value. With no settings the
    // empty text clears a digest left by an earlier session.
    if (!psx_mod_netplay_set_options_identity(settings.c_str()))
        return refuse(error, "Title netplay settings identity is invalid");
    plan.ok = true;
    // The version alone identifies a plan without settings; otherwise the content identity
    // replaces it, so different settings give different plan fingerprints.
    plan.fingerprint = profile->version;
    if (!settings.empty()) {
        char identity[65];
        // The options argument is empty because the settings already enter through the identity
        // set above.
        if (!psx_mod_netplay_content_identity("", identity)) return false;
        plan.fingerprint = identity;
    }
    ModResolution::Plugin sim;
    sim.id = profile->sim_plugin;
    // Null becomes the empty text, as a std::string must not be built from a null pointer.
    sim.package = profile->settings_package ? profile->settings_package : "";
    sim.feature = profile->settings_feature ? profile->settings_feature : "";
    // The simulation plugin comes first in the plan and the renderer, if there is one, second.
    plan.plugins.push_back(sim);
    if (renderer) {
        ModResolution::Plugin r;
        r.id = profile->renderer_plugin;
        plan.plugins.push_back(r);
    }
    s.measured_disc_path = disc;
    // The local plan is moved from here on and must not be read again.
    s.plan = std::move(plan);
    s.plan_installed = true;
    // Live values set under an earlier plan must not carry over into this one.
    live_option_values().clear();
    mod_runtime_set_session_plan_fp("");
    // From here the save-state and state-digest answers follow the profile, so it comes after the
    // plan is in place.
    psx_mod_netplay_set_active(1);
    std::printf("velkaroth: title netplay profile %s (%s)\n", profile->version, profile->sim_plugin);
    std::fflush(stdout);
    return true;
}

} // namespace VelkarothV4
