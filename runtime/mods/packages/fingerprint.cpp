// The canonical text of a checked plan, whose SHA-256 two machines compare to know they run the
// same mods on the same disc: the disc digest, the active packages with their feature states and
// option values, then every write, overlay, derived disc, plugin and resource. What only the host
// runs (host-only features and plugins) is left out. The text is line-based and holds free text
// unescaped, so a field with a line break is refused rather than allowed to forge a line.
#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "mod_packages_internal.h"

namespace VelkarothV4 {

namespace {

const char *target_name(ModPatchTarget target) {
    return target == ModPatchTarget::main_exe   ? "main_exe"
           : target == ModPatchTarget::disc_raw ? "disc_raw"
                                                : "disc_user";
}

std::string hex(uint64_t v) {
    char text[24];
    std::snprintf(text, sizeof text, "%" PRIx64, v);
    return text;
}

class Lines {
  public:
    explicit Lines(std::string &text) : text_(text) {}

    // Appends line and its line feed; false, naming owner, when line holds a break of its own.
    bool add(const std::string &line, const std::string &owner) {
        if (line.find_first_of("\r\n") != std::string::npos) {
            if (bad_owner_.empty()) bad_owner_ = owner;
            return false;
        }
        text_ += line;
        text_ += '\n';
        return true;
    }
    const std::string &bad_owner() const { return bad_owner_; }

  private:
    std::string &text_;
    std::string bad_owner_;
};

} // namespace

bool plan_fingerprint_text(const ModResolution &plan, const std::string &disc_sha256,
                           const std::map<std::string, ModSelection> &effective, std::string &text,
                           std::string &error) {
    static const ModSelection none;
    text.clear();
    Lines lines(text);
    lines.add("source_disc=" + disc_sha256, "source_disc");

    for (const ModPackage *package : plan.packages) {
        if (std::none_of(package->features.begin(), package->features.end(),
                         [](const ModFeature &f) { return !f.host_only; }))
            continue;
        const auto chosen = effective.find(package->id);
        const ModSelection &selection = chosen == effective.end() ? none : chosen->second;
        lines.add(package->id + "@" + package->version, package->id);
        for (const ModFeature &feature : package->features) {
            if (feature.host_only) continue;
            const bool on = mod_feature_on(*package, selection, feature);
            lines.add("feature:" + feature.id + "=" + (on ? "enabled" : "disabled"),
                      package->id + "/" + feature.id);
            for (const ModOption &option : package->options) {
                if (option.feature != feature.id) continue;
                lines.add("feature:" + feature.id + ":" + option.id + "=" +
                              effective_option_value(*package, selection, feature.id, option.id),
                          package->id + "/" + option.id);
            }
        }
    }

    for (const ModResolution::Write &w : plan.writes) {
        const std::string owner = w.package + ":" + w.feature;
        std::string line;
        if (w.fields.empty()) {
            line = std::string(target_name(w.target)) + "@" + hex(w.address) + ":" + hex_bytes(w.guard) +
                   ">" + hex_bytes(w.bytes);
        } else {
            line = std::string("sparse_") + target_name(w.target) + "@" + hex(w.address) +
                   ":guard=" + hex_bytes(w.guard) + ":owned=";
            for (const ModResolution::Write::Field &f : w.fields)
                line += hex(f.offset) + "=" + hex_bytes(f.bytes) + ",";
        }
        lines.add(line + ":" + owner, w.package + "/" + w.feature);
    }
    for (const ModResolution::Overlay &o : plan.overlays)
        lines.add(
            std::string(o.target == ModPatchTarget::disc_raw ? "disc_raw_overlay" : "disc_user_overlay") +
                "@" + hex(o.offset) + ":" + o.sha256 + ":" + o.expected_sha256 + ":" + o.package + ":" +
                o.feature,
            o.package + "/" + o.feature);
    for (const ModResolution::DerivedDisc &d : plan.derived_discs)
        lines.add("derived_disc:" + d.kind + ":" + d.patch_sha256 + ":" + std::to_string(d.output_size) +
                      ":" + d.output_sha256 + ":" + d.package,
                  d.package);
    for (const ModResolution::Plugin &p : plan.plugins)
        if (!p.netplay_host_only)
            lines.add("plugin:" + p.id + ":" + p.package + ":" + p.feature, p.package + "/" + p.feature);
    for (const ModResolution::Resource &r : plan.resources) {
        std::string line = "resource:" + r.package + ":" + r.feature + ":" + r.id + "=";
        if (r.data)
            line += r.format + ":" + std::to_string(r.data->size()) + ":" + r.sha256;
        else
            line += mod_manifest::path_utf8(r.path);
        lines.add(line, r.package + "/" + r.feature);
    }

    if (lines.bad_owner().empty()) return true;
    error = lines.bad_owner();
    return false;
}

} // namespace VelkarothV4
