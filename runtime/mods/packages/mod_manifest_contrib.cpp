// The contributions that close a manifest read: disc overlays (with the rule that every target
// then names its exact disc), plugins with their network-play roles, legacy derived discs, and
// the rule that a feature owning a host-only plugin contributes nothing else.
#include <sys/stat.h>

#include <algorithm>

#include "mod_packages_internal.h"

namespace VelkarothV4 {
namespace mod_manifest {

namespace {

// Going through u8string makes the filesystem library decode the bytes as UTF-8. Building the path
// from a plain string would use the platform's native narrow encoding, which can differ on
// Windows.
std::filesystem::path utf8_path(const std::string &text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

} // namespace

// Each overlay takes its payload either from a file in the package, which is read and hashed here,
// or from a slice of a verified resource, for which only the declared numbers and hashes can be
// checked. Needs features(), options() and resources() to have run.
void Reader::overlays() {
    const toml::value *overlays = member(root, "overlay");
    if (!overlays) return;
    if (!feature_style) fail("disc overlays require explicit [[feature]] ownership");
    int64_t index = 0;
    for (const toml::value &entry : overlays->as_array()) {
        ModOverlay o;
        o.feature = required<std::string>(entry, "feature");
        if (!find_feature(pkg, o.feature)) fail("overlay references unknown feature");
        const std::string target = required<std::string>(entry, "target");
        if (target == "disc_raw")
            o.target = ModPatchTarget::disc_raw;
        else if (target == "disc_user")
            o.target = ModPatchTarget::disc_user;
        else
            fail("overlay target must be disc_raw or disc_user");
        // Read as signed so that a negative offset is caught before the conversion would turn it
        // into a huge unsigned one.
        const int64_t offset = required<int64_t>(entry, "offset");
        if (offset < 0) fail("overlay offset is negative");
        o.offset = uint64_t(offset);

        const bool has_file = member(entry, "file") != nullptr,
                   has_resource = member(entry, "resource") != nullptr;
        // Equal flags mean that both keys or neither were given, and either case is refused.
        if (has_file == has_resource) fail("overlay requires exactly one file or resource");
        if (has_resource) {
            gate(10, "resource overlays require format_version 10");
            o.resource = required<std::string>(entry, "resource");
            // The lookup is limited to the overlay's own feature. The size and hash tests accept
            // only a resource that resources() stored as verified, because the slice bounds below
            // depend on its size.
            const ModResource *r = find_resource(pkg, o.feature, o.resource);
            if (!r || r->input_only || r->format != "file" || r->size <= 0 || !is_lower_sha256(r->sha256))
                fail("overlay requires a verified same-feature file resource");
            o.resource_offset = lenient_int(entry, "resource_offset", 0);
            const int64_t size = required<int64_t>(entry, "size");
            // Subtracting instead of adding offset and size avoids overflow, and the test of the
            // offset just before keeps the difference from going negative. For a resource of 1000
            // bytes and an offset of 900, a size of 100 passes and 101 fails. An offset of 1000
            // leaves nothing, so every positive size fails.
            if (o.resource_offset < 0 || size <= 0 || o.resource_offset > r->size ||
                size > r->size - o.resource_offset)
                fail("overlay resource slice is out of bounds");
            o.size = uint64_t(size);
        } else {
            const std::string file = required<std::string>(entry, "file");
            if (!safe_archive_name(file)) fail("overlay file path is unsafe");
            o.path = pkg.folder / utf8_path(file);
        }
        o.sha256 = required<std::string>(entry, "sha256");
        // Optional for a file overlay, but a resource overlay is refused below if this is blank.
        o.expected_sha256 = optional<std::string>(entry, "expected_sha256", "");
        if (!is_lower_sha256(o.sha256) || (!o.expected_sha256.empty() && !is_lower_sha256(o.expected_sha256)))
            fail("overlay hashes must be lowercase SHA-256");
        if (has_resource) {
            if (o.expected_sha256.empty()) fail("resource overlay requires expected_sha256");
        } else {
            // The payload is checked at every read: a package whose file changed is refused now,
            // not when the overlay is applied.
            std::vector<uint8_t> payload;
            std::string error;
            if (!read_file(o.path, payload, &error)) fail(error);
            if (payload.empty()) fail("overlay payload is empty");
            // The digest is compared as text, which works because the manifest hash was already
            // confined to lowercase.
            const std::string digest = fingerprint_text(
                std::string_view(reinterpret_cast<const char *>(payload.data()), payload.size()));
            if (digest != o.sha256) fail("overlay payload checksum failed");
            o.size = payload.size();
        }
        // Without an order key the entry's position counts, starting at 0. An explicit order
        // elsewhere doesn't shift it: the third overlay defaults to 2 even if the second asked for
        // 10.
        o.order = lenient_int(entry, "order", index);
        o.conditions = read_conditions(entry, o.feature, "overlay");
        // Ties the overlay to the state of a feature that may belong to another package, so the
        // ids are checked for form and not looked up. All three keys are mandatory; enabled has no
        // default.
        if (const toml::value *wf = member(entry, "when_feature")) {
            gate(4, "overlay when_feature requires format_version 4");
            check_keys(*wf, {"package", "feature", "enabled"}, "overlay when_feature has unknown field: ");
            o.has_when_feature = true;
            o.when_feature_package = required<std::string>(*wf, "package");
            o.when_feature_id = required<std::string>(*wf, "feature");
            o.when_feature_enabled = required<bool>(*wf, "enabled");
            if (!valid_mod_id(o.when_feature_package) || !valid_mod_id(o.when_feature_id))
                fail("overlay when_feature references an invalid id");
        }
        pkg.overlays.push_back(std::move(o));
        ++index;
    }
    // Tested once the list is complete and against all targets: a single target without a disc
    // hash refuses the package. An empty overlay array asks nothing of the targets.
    if (!pkg.overlays.empty())
        for (const ModTarget &t : pkg.targets)
            if (!is_lower_sha256(t.disc_sha256))
                fail("feature disc overlays require an exact disc_sha256 on every [[target]]");
}

// Reads the plugins after their owners and options are known. They exist only in feature-style
// packages, so no plugin can belong to the "legacy" feature.
void Reader::plugins() {
    const toml::value *plugins = member(root, "plugin");
    if (!plugins) return;
    if (!feature_style) fail("plugins require explicit [[feature]] ownership");
    gate(5, "plugins require format_version 5");
    int64_t index = 0;
    for (const toml::value &entry : plugins->as_array()) {
        ModPlugin p;
        p.feature = required<std::string>(entry, "feature");
        if (!find_feature(pkg, p.feature)) fail("plugin references unknown feature");
        p.id = required<std::string>(entry, "id");
        if (!valid_mod_id(p.id)) fail("invalid plugin id");
        p.order = lenient_int(entry, "order", index);
        // One text selects the role, so a plugin gets at most one of the four flags, and a missing
        // or blank value sets none. Of the roles, only host_only needs a newer format than plugins
        // themselves do.
        const std::string netplay = lenient_string(entry, "netplay", "");
        if (netplay == "input") {
            p.netplay_input = true;
        } else if (netplay == "host_only") {
            gate(11, "plugin netplay = \"host_only\" requires format_version 11");
            p.netplay_host_only = true;
        } else if (netplay == "local_view") {
            p.netplay_local_view = true;
        } else if (netplay == "host_output") {
            p.netplay_host_output = true;
        } else if (!netplay.empty()) {
            fail("plugin netplay must be \"local_view\", \"input\", \"host_output\" or \"host_only\"");
        }
        p.conditions = read_conditions(entry, p.feature, "plugin");
        pkg.plugins.push_back(std::move(p));
        ++index;
    }
}

// The counterpart of the feature-style contributions: accepted only in packages without
// [[feature]] tables.
void Reader::derived_discs() {
    const toml::value *discs = member(root, "derived_disc");
    if (!discs) return;
    if (feature_style)
        fail("derived_disc is a legacy conversion artifact and may not be used by feature-style packages");
    for (const toml::value &entry : discs->as_array()) {
        ModDerivedDisc d;
        d.kind = lenient_string(entry, "kind", "vcdiff");
        const std::string patch = required<std::string>(entry, "patch");
        d.patch_sha256 = required<std::string>(entry, "patch_sha256");
        const int64_t output_size = required<int64_t>(entry, "output_size");
        d.output_sha256 = required<std::string>(entry, "output_sha256");
        if (d.kind != "vcdiff") fail("derived_disc kind must be vcdiff");
        if (!safe_archive_name(patch)) fail("derived_disc patch path is unsafe");
        if (!is_lower_sha256(d.patch_sha256) || !is_lower_sha256(d.output_sha256))
            fail("derived_disc hashes must be lowercase SHA-256");
        if (output_size <= 0) fail("derived_disc output_size must be positive");
        d.output_size = uint64_t(output_size);
        // The owner is fixed because features() gives such a package just this one feature, and
        // options() files its options under the same id.
        d.conditions = read_conditions(entry, "legacy", "derived_disc");
        // Copies the first pair of the map into the two single fields. With several conditions
        // those fields hold just one of them, so the full set has to be taken from conditions.
        if (!d.conditions.empty()) {
            d.when_option = d.conditions.begin()->first;
            d.when_value = d.conditions.begin()->second;
        }
        d.patch_path = pkg.folder / utf8_path(patch);
        struct stat st {};
        // Only the presence of a regular file is tested. stat follows symbolic links, so a link to
        // a file passes and a folder fails. The patch isn't read or hashed at this point.
        if (::stat(d.patch_path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            fail("derived_disc patch asset is missing: " + patch);
        pkg.derived_discs.push_back(std::move(d));
    }
}

// Enforces that a feature with a host_only plugin contributes nothing else, and marks the features
// that qualify. Two host_only plugins in one feature pass, while one host_only and one "input"
// plugin fail. Options aren't among the lists searched, so such a feature may still have them.
void Reader::host_only_rule() {
    if (pkg.plugins.empty()) return;
    for (ModFeature &f : pkg.features) {
        // Generic so that one test serves all the lists; their elements need only a feature field
        // holding the owner's id.
        const auto owned = [&](const auto &list) {
            return std::any_of(list.begin(), list.end(), [&](const auto &e) { return e.feature == f.id; });
        };
        const bool has_host_only =
            std::any_of(pkg.plugins.begin(), pkg.plugins.end(),
                        [&](const ModPlugin &p) { return p.feature == f.id && p.netplay_host_only; });
        if (!has_host_only) continue;
        // Plugins need a test of their own: owned() would also match the host_only plugin that
        // brought the feature here.
        const bool other_plugin =
            std::any_of(pkg.plugins.begin(), pkg.plugins.end(),
                        [&](const ModPlugin &p) { return p.feature == f.id && !p.netplay_host_only; });
        if (other_plugin || owned(pkg.patches) || owned(pkg.overlays) || owned(pkg.resources) ||
            owned(pkg.feature_requirements))
            fail("feature " + f.id +
                 ": a netplay = \"host_only\" plugin's feature may contribute nothing but host_only plugins");
        // Reached only when no other contribution was found, so a set flag means that the rule
        // holds for this feature.
        f.host_only = true;
    }
}

} // namespace mod_manifest
} // namespace VelkarothV4
