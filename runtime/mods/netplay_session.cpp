// The mod side of network play: the vanilla session every peer can run, and the checks a plan
// must pass before it may be installed for a session played with others (every resource carries
// verified bytes, and this machine resolves the fingerprint the session agreed on).
#include <cstdio>
#include <cstring>
#include <map>

#include "mod_runtime_internal.h"
#include "netplay.h"

namespace fs = std::filesystem;

namespace VelkarothV4 {
namespace {

// A text of a network record, read inside its field; false when it fills the field unterminated.
template <size_t N> bool field_text(const char (&field)[N], std::string &out) {
    // The search stays inside the N bytes of the field, so a sender that left out the terminator
    // cannot make the read run into the next field. An empty text is valid and gives an empty
    // string.
    const void *end = std::memchr(field, '\0', N);
    if (!end) return false;
    out.assign(field, static_cast<const char *>(end));
    return true;
}

// One package the host offers. The features text is a comma-separated list whose tokens carry a
// feature name and, where given, its options; it stays unparsed here and is split when the offer
// is applied.
struct Offer {
    std::string id, version, features;
};

// The host's offer, or false for a record whose count or texts do not hold together.
bool read_offer(const PsxLobbyMatchCaps &caps, std::string &fingerprint, std::vector<Offer> &offers) {
    // The count is checked before it bounds the loop below, so 0 to 12 are the accepted values and
    // a negative count is refused rather than read as an empty offer. Zero packages is valid and
    // means that the host plays without shared mods.
    if (caps.package_count < 0 || caps.package_count > 12 || !field_text(caps.fingerprint, fingerprint))
        return false;
    for (int i = 0; i < caps.package_count; ++i) {
        Offer o;
        if (!field_text(caps.packages[i].id, o.id) || !field_text(caps.packages[i].version, o.version) ||
            !field_text(caps.packages[i].features, o.features))
            return false;
        // On a false return the offers read before the bad record are still in the vector, so a
        // caller must drop the result and not use it in part.
        offers.push_back(std::move(o));
    }
    return true;
}

bool package_has_enabled_feature(const RuntimeMods &s, const ModPackage &p) {
    for (const ModFeature &f : p.features)
        if (s.manager.feature_enabled(p.id, f.id)) return true;
    return false;
}

// A package with a single legacy feature has no parts to choose from, so the code below switches
// it through set_enabled instead of feature by feature.
bool whole_package(const ModPackage &p) { return p.features.size() == 1 && p.features[0].legacy; }

// The result points into the vector and holds only while that vector is unchanged. If an id is
// offered twice, the first entry wins; null means that the host did not offer the package.
const Offer *offer_for(const std::vector<Offer> &offers, const std::string &id) {
    for (const Offer &o : offers)
        if (o.id == id) return &o;
    return nullptr;
}

// Every failure of a negotiated commit puts the catalogue and the agreed fingerprint back.
struct Snapshot {
    ModPackageManager manager;
    std::string fingerprint;
    // Copies the saved values back and returns what fail returns, so a caller can undo its changes
    // and report the reason in one return statement. It must be taken before the first change to
    // the manager or the fingerprint.
    bool restore(std::string *error, std::string text) {
        RuntimeMods &s = state();
        s.manager = manager;
        session_plan_fp() = fingerprint;
        return fail(error, std::move(text));
    }
};

// Keeps the player's own catalogue for mod_runtime_end_netplay. Only the first snapshot is held:
// at a second commit before the session ends, the manager already carries the host's choices, and
// storing that would lose the player's selections.
void hold_offline(const Snapshot &snap) {
    if (!offline_manager_before_netplay()) offline_manager_before_netplay() = snap.manager;
}

} // namespace

// Plugin sessions and the netplay flags are reset even when the mod runtime was never initialized;
// the plan state is touched only when it was. The manager's selections are left alone, so the
// player's choices outlive the vanilla session.
bool mod_runtime_clear_for_netplay(std::string *error) {
    mod_reset_plugin_sessions();
    psx_mod_netplay_set_active(0);
    psx_mod_netplay_set_options_identity("");
    RuntimeMods &s = state();
    if (s.initialized) {
        drop_plan_state(s);
        // The vanilla session counts as an installed plan, one with nothing in it.
        s.plan_installed = true;
        s.effective_disc_path.clear();
        s.boot_patches_applied = s.disc_patches_enabled = s.disc_plan_rejected = s.netplay_plan = false;
        sync_boot_patch_pending();
        s.last_error.clear();
        disarm_function_overrides();
        std::printf("velkaroth: mods cleared for netplay (vanilla session)\n");
        std::fflush(stdout);
    }
    if (error) error->clear();
    return true;
}

// A feature qualifies only if everything the plan takes from it is harmless to the shared
// simulation: plugins marked as view, input, host output or host only, and no writes, overlays or
// derived discs. The result comes out in key order because it is gathered in a sorted map.
std::vector<std::string> mod_runtime_netplay_view_features(const ModResolution &plan) {
    std::map<std::string, bool> keys;
    const auto note = [&](const std::string &key, bool view) {
        const auto [it, added] = keys.emplace(key, view);
        // One shared effect outweighs any number of local ones. A feature with a view plugin
        // enters as true, and a write by the same feature then turns it to false for good.
        if (!added) it->second = it->second && view;
    };
    for (const ModResolution::Plugin &p : plan.plugins)
        note(p.package + "/" + p.feature,
             p.netplay_local_view || p.netplay_input || p.netplay_host_output || p.netplay_host_only);
    for (const auto &w : plan.writes)
        note(w.package + "/" + w.feature, false);
    for (const auto &o : plan.overlays)
        note(o.package + "/" + o.feature, false);
    for (const auto &d : plan.derived_discs)
        note(d.package + "/*", false);
    std::vector<std::string> out;
    for (const auto &[key, view] : keys)
        if (view && !keys.count(key.substr(0, key.find('/')) + "/*")) out.push_back(key);
    return out;
}

// Reads the flag from the version currently selected, so the answer can change with the selection.
// An unknown package or feature gives false.
bool mod_runtime_feature_host_only(const std::string &package, const std::string &feature) {
    const RuntimeMods &s = state();
    if (!s.initialized) return false;
    const ModFeature *f = s.manager.selected_feature(package, feature);
    return f && f->host_only;
}

bool mod_runtime_netplay_input_active() {
    const RuntimeMods &s = state();
    if (!s.netplay_plan || !s.plan.ok) return false;
    for (const ModResolution::Plugin &p : s.plan.plugins)
        if (p.netplay_input) return true;
    return false;
}

// Needs a resolved netplay plan with at least one plugin; a cleared vanilla session gives false
// because netplay_plan is reset there.
bool mod_runtime_netplay_view_active() {
    const RuntimeMods &s = state();
    return s.plan.ok && s.netplay_plan && !s.plan.plugins.empty();
}

void commit_netplay_own_features(const std::string &disc, std::string *error, bool host_only) {
    std::string local;
    // Clearing comes first so that every early return below leaves a plain vanilla session behind.
    // Its own error text goes to a local string, since having no view mods is not a failure.
    mod_runtime_clear_for_netplay(&local);
    RuntimeMods &s = state();
    if (!s.initialized) return;
    // The digest is kept per path and measured again only when another disc is named. If hashing
    // fails it becomes empty instead of keeping the value of the previous disc.
    if (fs::path(disc) != s.measured_disc_path) {
        std::string digest;
        if (!sha256_file(disc, digest, nullptr)) digest.clear();
        s.measured_disc_path = disc;
        s.disc_sha256 = digest;
    }
    // The first resolution uses the player's full selection and serves only to learn which
    // features are local; it is not installed.
    const ModResolution full = s.manager.resolve(s.game_id, s.image_sha256, s.disc_sha256, false);
    if (!full.ok) return;
    std::vector<std::string> keys = mod_runtime_netplay_view_features(full);
    if (host_only)
        std::erase_if(keys, [](const std::string &key) {
            // The key "pack/hud" splits at 4 into "pack" and "hud". Keys made by
            // mod_runtime_netplay_view_features contain a slash, so the split has both parts.
            const size_t slash = key.find('/');
            return !mod_runtime_feature_host_only(key.substr(0, slash), key.substr(slash + 1));
        });
    if (keys.empty()) return;
    std::map<std::string, ModSelection> filtered = s.manager.selections;
    for (const auto &[id, versions] : s.manager.catalog) {
        const ModPackage *p = s.manager.selected_package(id);
        if (!p) continue;
        for (const ModFeature &f : p->features) {
            if (f.legacy) continue;
            ModFeatureSelection &sel = filtered[id].features[f.id];
            // A kept feature retains the player's own setting. The others are switched off
            // explicitly, because an entry without enabled_set would not count as a choice and the
            // feature's default could apply.
            if (std::find(keys.begin(), keys.end(), id + "/" + f.id) != keys.end()) continue;
            sel.enabled = false;
            sel.enabled_set = true;
        }
    }
    // The filtered selections are lent to the manager just for this one resolution and the
    // player's are put back before installing, so neither outcome of the install alters the saved
    // choices.
    std::map<std::string, ModSelection> users = std::move(s.manager.selections);
    s.manager.selections = std::move(filtered);
    ModResolution view = s.manager.resolve(s.game_id, s.image_sha256, s.disc_sha256, false);
    s.manager.selections = std::move(users);
    std::string why;
    if (install_plan(std::move(view), false, false, &why)) {
        // Set after the install succeeds, since the clear above left it false. The input and view
        // queries depend on it.
        s.netplay_plan = true;
        for (const std::string &key : keys)
            std::printf("velkaroth: netplay keeps %s for this player's own view only\n", key.c_str());
        std::fflush(stdout);
        if (error) error->clear();
        return;
    }
    std::fprintf(stderr, "velkaroth: netplay own-view mods unavailable (%s)\n", why.c_str());
    // A failed install may have left something behind, so the session is brought back to vanilla.
    mod_runtime_clear_for_netplay(error);
}

bool mod_runtime_commit_netplay_view(const std::string &disc, std::string *error) {
    if (psx_mod_netplay_profile()) return mod_runtime_commit_netplay(disc, error);
    // Losing the own-view mods does not stop the match, so this path reports success whatever the
    // helper managed to install.
    commit_netplay_own_features(disc, error, false);
    return true;
}

bool mod_runtime_commit_for_direct_netplay(const std::string &disc, std::string *error) {
    if (psx_mod_netplay_profile()) return mod_runtime_commit_netplay(disc, error);
    RuntimeMods &s = state();
    if (!s.initialized) {
        session_plan_fp().clear();
        return true;
    }
    // Taken before the fingerprint is cleared, so that a failed commit brings back both the
    // selections and the earlier agreed value.
    Snapshot snap{s.manager, session_plan_fp()};
    // No host has dictated a plan here. An empty fingerprint makes
    // mod_runtime_verify_session_plan_fp pass, and the value computed after the commit becomes the
    // one to agree on.
    session_plan_fp().clear();
    std::string why;
    if (!mod_runtime_commit(disc, &why, false)) return snap.restore(error, why);
    const std::string portable = mod_runtime_plan_fingerprint_portable();
    // A SHA-256 digest in hexadecimal has 64 characters; any other length means there is nothing
    // the peers could compare.
    if (portable.size() != 64)
        return snap.restore(error, "LAN mods did not produce a verified content fingerprint.");
    session_plan_fp() = portable;
    hold_offline(snap);
    return true;
}

bool mod_runtime_commit_for_netplay(const std::string &disc, std::string *error) {
    if (psx_mod_netplay_profile()) return mod_runtime_commit_netplay(disc, error);
    const PsxLobbyMatchCaps *caps = psx_lobby_match_caps();
    // Without a valid lobby record there is no offer to follow, so the match is treated as a
    // direct one.
    if (!caps || !caps->valid) return mod_runtime_commit_for_direct_netplay(disc, error);
    RuntimeMods &s = state();
    std::string host_fp;
    std::vector<Offer> offers;
    // The refusals up to the snapshot need no restore, because neither the manager nor the
    // fingerprint has been changed yet.
    if (!read_offer(*caps, host_fp, offers)) return fail(error, "Netplay host offer is malformed.");
    if (offers.empty()) {
        session_plan_fp().clear();
        // The host shares no mods, so there is nothing to agree on, and the player keeps just the
        // local features that are also marked host only.
        commit_netplay_own_features(disc, error, true);
        return true;
    }
    if (host_fp.empty()) return fail(error, "Netplay mod plan is missing its fingerprint.");
    Snapshot snap{s.manager, session_plan_fp()};
    session_plan_fp() = host_fp;
    if (s.initialized) {
        std::string why;
        for (const Offer &o : offers) {
            // An offer without a version leaves the player's selected version in place. Versions
            // are pinned before any feature is touched, because the feature list depends on the
            // version.
            if (o.id.empty() || o.version.empty()) continue;
            if (!s.manager.select_version(o.id, o.version, &why))
                return snap.restore(error, !why.empty() ? why : o.id + " " + o.version + " is not installed");
        }
        // Switching one feature may move others, so the catalogue is walked again until a pass
        // changes nothing. The limit of 8 passes ends the loop if two settings keep undoing each
        // other.
        for (int pass = 0, changed = 1; changed && pass < 8; ++pass) {
            changed = 0;
            for (const auto &[id, versions] : s.manager.catalog) {
                const ModPackage *p = s.manager.selected_package(id);
                if (!p) continue;
                const Offer *o = offer_for(offers, id);
                if (whole_package(*p)) {
                    if ((o != nullptr) == package_has_enabled_feature(s, *p)) continue;
                    const bool ok = s.manager.set_enabled(id, o != nullptr, &why);
                    // Failing to switch on something the host offers ends the commit. Failing to
                    // switch something off does not, and it does not count as a change either.
                    if (!ok && o) return snap.restore(error, why);
                    changed |= ok;
                    continue;
                }
                for (const ModFeature &f : p->features) {
                    // Host-only features are not part of the agreement and keep this player's
                    // setting.
                    if (f.host_only) continue;
                    const bool want = o && feat_csv_wants(o->features.c_str(), f.id);
                    if (want == s.manager.feature_enabled(id, f.id)) continue;
                    const bool ok = s.manager.set_feature_enabled(id, f.id, want, &why);
                    if (!ok && want) return snap.restore(error, why);
                    changed |= ok;
                }
            }
        }
        // A second, strict walk over the offer: each named package must be present and each named
        // feature known, and the options are applied once the features are settled.
        for (const Offer &o : offers) {
            if (o.id.empty()) continue;
            const ModPackage *p = s.manager.selected_package(o.id);
            if (!p) return snap.restore(error, o.id + " is not installed");
            if (whole_package(*p)) {
                if (!s.manager.set_enabled(o.id, true, &why)) return snap.restore(error, why);
                continue;
            }
            if (!o.features.empty())
                for (std::string_view rest = o.features; !rest.empty();) {
                    // For "hud,music" the comma is at 3, giving "hud" and then the rest "music";
                    // the next search finds no comma, so the whole rest is taken and the loop
                    // ends. A trailing comma leaves an empty rest and adds no token.
                    const size_t comma = rest.find(',');
                    std::string name, options;
                    feat_token_split(std::string(rest.substr(0, comma)), name, options);
                    if (!name.empty() && !find_feature(*p, name))
                        return snap.restore(error, o.id + ": unknown netplay feature " + name);
                    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
                }
            for (const ModFeature &f : p->features) {
                if (f.host_only) continue;
                const bool want = feat_csv_wants(o.features.c_str(), f.id);
                if (!s.manager.set_feature_enabled(o.id, f.id, want, &why) && want)
                    return snap.restore(error, why);
                // Options are applied after the feature is on, and a refused option undoes the
                // whole commit, since peers with different options would not run the same plan.
                if (want && !feat_csv_apply_options(s.manager, o.id, f.id, o.features.c_str(), &why))
                    return snap.restore(error, why);
            }
        }
    }
    std::string why;
    if (!mod_runtime_commit(disc, &why, false)) return snap.restore(error, why);
    // The player's catalogue is held only after success; on failure the snapshot has already put
    // it back.
    hold_offline(snap);
    return true;
}

void mod_runtime_end_netplay() {
    if (psx_mod_netplay_is_active()) mod_runtime_clear_for_netplay(nullptr);
    auto &held = offline_manager_before_netplay();
    if (!held) return;
    // The negotiated plan is dropped before the manager is replaced, so the plan does not stay
    // installed beside selections it was not made from.
    mod_runtime_clear_for_netplay(nullptr);
    RuntimeMods &s = state();
    s.manager = std::move(*held);
    // Emptying the holder lets the next session store a new offline catalogue; without it
    // hold_offline would keep the old one.
    held.reset();
    session_plan_fp().clear();
    s.last_resolution = s.manager.resolve(s.game_id, s.image_sha256, s.disc_sha256, true);
}

bool netplay_resources_verified(const ModResolution &plan, std::string *error) {
    for (const ModResolution::Resource &r : plan.resources) {
        // Both parts are needed: the bytes themselves and a full-length digest. The first resource
        // lacking either is the one reported.
        if (r.data && r.sha256.size() == 64) continue;
        if (error)
            *error = r.package + "/" + r.feature +
                     ": netplay requires a verified size and SHA-256 for resource " + r.id;
        return false;
    }
    return true;
}

bool mod_runtime_verify_session_plan_fp(std::string *error) {
    const std::string &agreed = session_plan_fp();
    // No agreed fingerprint means there is nothing to compare, as in a vanilla session.
    if (agreed.empty()) return true;
    const std::string here = mod_runtime_plan_fingerprint_portable();
    if (!here.empty() && here == agreed) return true;
    if (error) {
        *error = "this machine resolves the session's mods differently from the host";
        // The first 16 characters of each are enough to tell two plans apart in a message. They
        // are left out when this machine could not compute its own.
        if (!here.empty()) *error += " (host " + agreed.substr(0, 16) + ", here " + here.substr(0, 16) + ")";
    }
    return false;
}

} // namespace VelkarothV4
