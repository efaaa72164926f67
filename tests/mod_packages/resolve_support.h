// Shared by the resolution tests: a mods tree in a temporary folder with its manager, manifests
// with chosen targets, and a one-line-per-item description of a plan.
#ifndef PSX_TESTS_MOD_RESOLVE_SUPPORT_H
#define PSX_TESTS_MOD_RESOLVE_SUPPORT_H

#include <gtest/gtest.h>

#include <cstdio>

#include "mod_packages_internal.h"
#include "mod_test_support.h"

namespace modtest {

// The target that Tree::put uses when the caller names none.
inline const std::string kStarTarget = "[[target]]\ngame_id = \"*\"\n";

// A target of game TEST-00001 on the disc with this digest (overlays need an exact disc).
inline std::string disc_target(const std::string &disc_sha256) {
    // Ends with a newline and opens its own table, so several targets can be joined into one
    // string.
    return "[[target]]\ngame_id = \"TEST-00001\"\ndisc_sha256 = \"" + disc_sha256 + "\"\n";
}

// A feature-style or legacy manifest of format 11 with the given targets.
inline std::string manifest_with(const std::string &id, const std::string &version, const std::string &body,
                                 const std::string &top, const std::string &targets) {
    // The order matters in TOML: a key belongs to the last table header above it. Top-level keys
    // in top must therefore come before the first [[target]], and the tables in body come last.
    // Values are pasted in without escaping, so an id or version must not contain quotes or
    // backslashes.
    return "format_version = 11\nid = \"" + id + "\"\nversion = \"" + version + "\"\nname = \"" + id +
           "\"\n" + top + "\n" + targets + "\n" + body;
}

// Members are built in the order they are declared, and m takes its root from tmp, so tmp must
// stay first. They are destroyed in reverse, which keeps the folder in place for as long as the
// manager lives.
struct Tree {
    testsupport::TempDir tmp;
    VelkarothV4::ModPackageManager m{tmp.path()};

    std::filesystem::path folder(const std::string &id, const std::string &version) const {
        return tmp.path() / "installed" / id / version;
    }
    // Writes only the manifest and returns its folder, so that a test can add payload files beside
    // it. The manager is not told: call scan() once the packages are in place.
    std::filesystem::path put(const std::string &id, const std::string &version, const std::string &body,
                              const std::string &top = "", const std::string &targets = kStarTarget) {
        const std::filesystem::path dir = folder(id, version);
        write_text(dir / "manifest.toml", manifest_with(id, version, body, top, targets));
        return dir;
    }
    // A message left by the scan fails the test even when the scan itself succeeds. The ASSERT
    // returns from this function only, so the calling test carries on after a failed scan.
    void scan() {
        std::string error;
        ASSERT_TRUE(m.scan(&error)) << error;
        for (const std::string &message : m.scan_messages)
            ADD_FAILURE() << message;
    }
};

// Lower case, with no prefix and no padding: 0x80010000 gives "80010000" and 0 gives "0". The
// longest result is 16 digits and the terminator, which fits the buffer.
inline std::string hex64(uint64_t v) {
    char text[24];
    std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(v));
    return text;
}

inline const char *target_text(VelkarothV4::ModPatchTarget t) {
    return t == VelkarothV4::ModPatchTarget::main_exe   ? "main_exe"
           : t == VelkarothV4::ModPatchTarget::disc_raw ? "disc_raw"
                                                        : "disc_user";
}

// Every content item of a plan, one line each, with root replaced by "$".
inline std::vector<std::string> describe(const VelkarothV4::ModResolution &plan,
                                         const std::filesystem::path &root) {
    using VelkarothV4::hex_bytes;
    // Items come out grouped by kind, and within a kind in the plan's own order, so comparing with
    // an expected list checks order as well as content.
    std::vector<std::string> out;
    for (const VelkarothV4::ModPackage *p : plan.packages)
        out.push_back("package " + p->id + "@" + p->version);
    for (const auto &w : plan.writes) {
        // A plain write reads "write main_exe@80010000 0102>0304 a/f", with the guard before the
        // ">". A sparse one lists its fields after it as "[2]03", the offset in hex and then the
        // bytes. When fields are present, bytes is not shown.
        std::string line = std::string("write ") + target_text(w.target) + "@" + hex64(w.address) + " " +
                           hex_bytes(w.guard) + ">";
        if (w.fields.empty())
            line += hex_bytes(w.bytes);
        else
            for (const auto &f : w.fields)
                line += "[" + hex64(f.offset) + "]" + hex_bytes(f.bytes);
        out.push_back(line + " " + w.package + "/" + w.feature);
    }
    for (const auto &o : plan.overlays)
        out.push_back(std::string("overlay ") + target_text(o.target) + "@" + hex64(o.offset) + " " +
                      hex_bytes(o.payload) + " " + o.package + "/" + o.feature);
    for (const auto &d : plan.derived_discs)
        out.push_back("derived " + d.kind + " " + std::to_string(d.output_size) + " " + d.package);
    for (const auto &p : plan.plugins)
        out.push_back("plugin " + p.id + " " + p.package + "/" + p.feature +
                      (p.netplay_host_only ? " host_only" : ""));
    for (const auto &r : plan.resources) {
        std::string path = r.path.string();
        // With root "/tmp/x", the path "/tmp/x/installed/m" becomes "$/installed/m", which keeps
        // expected texts free of the temporary folder's name. An empty root is a prefix of any
        // path, so "$" is then simply put in front.
        if (path.starts_with(root.string())) path = "$" + path.substr(root.string().size());
        out.push_back("resource " + r.package + "/" + r.feature + ":" + r.id + " " + path +
                      (r.data ? " data=" + hex_bytes(*r.data) : ""));
    }
    return out;
}

// The refused side comes before the other side, as in "message | range | b/g | a/f".
inline std::vector<std::string> describe_diagnostics(const VelkarothV4::ModResolution &plan) {
    std::vector<std::string> out;
    for (const auto &d : plan.diagnostics)
        out.push_back(d.message + " | " + d.resource + " | " + d.package + "/" + d.feature + " | " +
                      d.other_package + "/" + d.other_feature);
    return out;
}

// Reads from the feature that was turned on to the one that required it.
inline std::vector<std::string> describe_implicit(const VelkarothV4::ModResolution &plan) {
    std::vector<std::string> out;
    for (const auto &i : plan.implicit_features)
        out.push_back(i.package + "/" + i.feature + " <- " + i.required_by_package + "/" +
                      i.required_by_feature);
    return out;
}

// Gives tests the digest text to put in a sha256 key or field.
inline std::string sha_of(const std::string &bytes) { return VelkarothV4::fingerprint_text(bytes); }

} // namespace modtest

#endif
