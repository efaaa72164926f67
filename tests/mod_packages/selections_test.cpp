// Selections over packages installed on disk: version requirements, package and feature
// switches with their requirements and constraints, version removal with its guards, effective
// selections across packages, the plan records, and resource paths.
#include <gtest/gtest.h>

#include "mod_packages_internal.h"
#include "mod_test_support.h"

using namespace VelkarothV4;
namespace fs = std::filesystem;

namespace {

// A needs B with m = 2; C needs A; X and Y need each other; D keeps lo <= hi.
const char *kFeatures = R"(
[[feature]]
id = "a"
name = "Alpha"

[[feature]]
id = "b"
name = "Beta"

[[feature]]
id = "c"
name = "Gamma"

[[feature]]
id = "d"
name = "Delta"
default_enabled = true

[[feature]]
id = "x"
name = "X"

[[feature]]
id = "y"
name = "Y"

[[option]]
feature = "b"
id = "m"
label = "Mode"
type = "integer"
min = 0
max = 5
default = 0

[[option]]
feature = "d"
id = "lo"
label = "Low"
type = "integer"
min = 0
max = 9
default = 1

[[option]]
feature = "d"
id = "hi"
label = "High"
type = "integer"
min = 0
max = 9
default = 2

[[constraint]]
feature = "a"
kind = "requires_feature"
requires_feature = "b"
requires_option = "m"
requires_value = "2"

[[constraint]]
feature = "c"
kind = "requires_feature"
requires_feature = "a"

[[constraint]]
feature = "x"
kind = "requires_feature"
requires_feature = "y"

[[constraint]]
feature = "y"
kind = "requires_feature"
requires_feature = "x"

[[constraint]]
feature = "d"
kind = "ordered_integer"
direction = "nondecreasing"
options = ["lo", "hi"]
)";

// There is no feature table, so the option belongs to the package itself. The tests below also
// reach it under the feature id "legacy", for reading but not through the feature setters.
const char *kLegacy = R"(
[[option]]
id = "level"
label = "Level"
type = "integer"
min = 0
max = 3
default = 1
)";

// A feature f (on by default unless told) that needs feature g of another package.
std::string requiring(const std::string &package, const std::string &feature,
                      const std::string &version = "*", bool on = true, const std::string &when = "") {
    // The boolean option k, "true" by default, gives tests something to hang a requirement's
    // conditions on. The text in when goes in last, so it lands inside the requirement table.
    return "[[feature]]\nid = \"f\"\nname = \"F\"\ndefault_enabled = " + std::string(on ? "true" : "false") +
           "\n\n[[option]]\nfeature = \"f\"\nid = \"k\"\nlabel = \"K\"\ntype = \"boolean\"\ndefault = "
           "\"true\"\n\n"
           "[[requirement]]\nfeature = \"f\"\npackage = \"" +
           package + "\"\nrequires_feature = \"" + feature + "\"\nversion = \"" + version + "\"\n" + when;
}

// The feature is off unless asked for, so a test can tell a feature that a requirement switched on
// from one that was on anyway.
std::string one_feature(const std::string &id, bool on = false) {
    return "[[feature]]\nid = \"" + id + "\"\nname = \"" + id +
           "\"\ndefault_enabled = " + (on ? "true" : "false") + "\n";
}

// Each test gets its own mods root. The folder is declared before the manager because members are
// built in that order and the manager takes the folder's path. Writing a package changes the disk
// alone; the manager knows of it after the next scan.
struct Mods {
    testsupport::TempDir tmp;
    ModPackageManager m{tmp.path()};
    void put(const std::string &id, const std::string &version, const std::string &body,
             const std::string &where = "installed", const std::string &top = "") {
        modtest::put_package(tmp.path(), where, id, version, body, top);
    }
    // A scan that succeeds but leaves a message also fails here, so a mistake in a test manifest
    // is not taken for a missing package. The fatal checks return from this helper, not from the
    // calling test.
    void scan() {
        std::string error;
        ASSERT_TRUE(m.scan(&error)) << error;
        ASSERT_TRUE(m.scan_messages.empty()) << m.scan_messages[0];
    }
    // The index operators create missing entries, so calling this changes the selections. Tests
    // that check for the absence of an entry use contains instead.
    const ModFeatureSelection &fs(const std::string &p, const std::string &f) {
        return m.selections[p].features[f];
    }
};

} // namespace

// A caret asks for the same major and a version not below the given one, so 0.3.0 meets ^0.2.0.
// The two-character operators must be recognised before the one-character ones, else ">=2.0.0"
// would be read as ">" with "=2.0.0" behind it. A space after the operator is not skipped, and a
// bare "1.0" does not match 1.0.0.
TEST(SelectionVersions, RequirementsFollowTheirRuleOrder) {
    const struct {
        const char *version, *requirement;
        bool holds;
    } rows[] = {
        {"1.4.2", "^1.2.0", true},    {"2.0.0", "^1.2.0", false},  {"1.1.0", "^1.2.0", false},
        {"0.3.0", "^0.2.0", true},    {"1.0.0", "^x", false},      {"1.0.0", "*", true},
        {"1.0.0", "", true},          {"1.0.0", "1.0", false},     {"1.0.0", "1.0.0", true},
        {"2.0.0", ">=2.0.0", true},   {"1.9.9", ">=2.0.0", false}, {"2.0.0", "<=2.0.0", true},
        {"2.0.1", "<=2.0.0", false},  {"2.0.0", ">2.0.0", false},  {"2.0.1", ">2.0.0", true},
        {"1.0.0-rc", "<1.0.0", true}, {"1.0.0", "<1.0.0", false},  {"1.0.0", "<= 2.0.0", false},
        {"1.10.0", ">1.9.0", true},
    };
    for (const auto &r : rows)
        EXPECT_EQ(version_satisfies(r.version, r.requirement), r.holds) << r.version << " " << r.requirement;
}

TEST(SelectionPackages, LegacySwitchesVersionsAndOptions) {
    Mods s;
    s.put("leg.pkg", "1.0.0", kLegacy);
    s.put("leg.pkg", "2.0.0", kLegacy);
    s.put("feat.pkg", "1.0.0", kFeatures);
    s.scan();
    std::string error;
    EXPECT_FALSE(s.m.set_enabled("none.pkg", true, &error));
    EXPECT_EQ(error, "package is not installed");
    EXPECT_FALSE(s.m.set_enabled("feat.pkg", true, &error));
    EXPECT_EQ(error, "feature-style packages must be enabled per feature");
    // A refused switch must not leave an entry behind. The index operator would create one and
    // hide the difference.
    EXPECT_FALSE(s.m.selections.contains("feat.pkg"));
    EXPECT_FALSE(s.m.set_option("feat.pkg", "m", "1", &error));
    EXPECT_EQ(error, "feature-style package options must name a feature");

    ASSERT_TRUE(s.m.set_enabled("leg.pkg", true, &error));
    ASSERT_TRUE(s.m.set_option("leg.pkg", "level", "3", &error));
    // This entry is written straight into the selections to show that changing the version carries
    // over everything else: the switch, the option values and the feature entries.
    s.m.selections["leg.pkg"].features["legacy"].enabled = true; // kept by select_version
    ASSERT_TRUE(s.m.select_version("leg.pkg", "1.0.0", &error));
    // A reference into the map, so the later check on "level" reads the current state after the
    // refused calls, not a copy from before them.
    const ModSelection &sel = s.m.selections["leg.pkg"];
    EXPECT_TRUE(sel.enabled);
    EXPECT_EQ(sel.version, "1.0.0");
    EXPECT_EQ(sel.values.at("level"), "3");
    EXPECT_EQ(sel.features.size(), 1u);
    EXPECT_TRUE(s.m.feature_enabled("leg.pkg", "legacy"));
    // The value was stored for the whole package by set_option; asking under the feature id
    // "legacy" must find the same one.
    EXPECT_EQ(s.m.feature_option_value("leg.pkg", "legacy", "level"), "3");

    // With bounds 0 to 3, "4" is out of range. "01" is in range by value but is not the canonical
    // spelling.
    const struct {
        const char *option, *value, *message;
    } refused[] = {{"level", "4", "invalid option value"},
                   {"level", "01", "invalid option value"},
                   {"nope", "1", "unknown package option"}};
    for (const auto &r : refused) {
        EXPECT_FALSE(s.m.set_option("leg.pkg", r.option, r.value, &error));
        EXPECT_EQ(error, r.message);
    }
    EXPECT_EQ(sel.values.at("level"), "3");
    EXPECT_FALSE(s.m.select_version("leg.pkg", "3.0.0", &error));
    EXPECT_EQ(error, "package version is not installed");

    // With a selected version that is not in the catalog there is no package to check against, so
    // even switching off is refused.
    s.m.selections["leg.pkg"].version = "9.0.0"; // a removed version
    EXPECT_FALSE(s.m.set_enabled("leg.pkg", false, &error));
    EXPECT_EQ(error, "package/version is not installed");
    EXPECT_FALSE(s.m.set_option("leg.pkg", "level", "2", &error));
    EXPECT_EQ(error, "package/version is not installed");
}

TEST(SelectionFeatures, RequirementsApplyForwardsAndCascadeBackwards) {
    Mods s;
    s.put("feat.pkg", "1.0.0", kFeatures);
    s.scan();
    std::string error;
    // Switching on C follows the constraints: C needs A, and A needs B with m = 2. All three end
    // up on and marked as chosen, so later defaults no longer decide for them.
    ASSERT_TRUE(s.m.set_feature_enabled("feat.pkg", "c", true, &error)) << error;
    for (const char *f : {"a", "b", "c"}) {
        EXPECT_TRUE(s.m.feature_enabled("feat.pkg", f)) << f;
        EXPECT_TRUE(s.fs("feat.pkg", f).enabled_set) << f;
    }
    // The default of m is 0. The "2" was written by the requirement of A, and it is stored in the
    // entry of B like a value the user had set.
    EXPECT_EQ(s.fs("feat.pkg", "b").values.at("m"), "2");
    EXPECT_EQ(s.m.feature_option_value("feat.pkg", "b", "m"), "2");

    // B off: A loses what it needs, and C what it needs in turn.
    ASSERT_TRUE(s.m.set_feature_enabled("feat.pkg", "b", false, &error)) << error;
    // The features that were switched off along with B keep enabled_set: being off is now a
    // recorded choice, not a return to the default.
    for (const char *f : {"a", "b", "c"}) {
        EXPECT_FALSE(s.m.feature_enabled("feat.pkg", f)) << f;
        EXPECT_TRUE(s.fs("feat.pkg", f).enabled_set) << f;
    }

    // Another value of the option A needs switches A and C off too.
    ASSERT_TRUE(s.m.set_feature_enabled("feat.pkg", "c", true, &error));
    // The change of the option wins over the features that depend on it. B stays on with m = 3; A
    // needed 2 and goes off, and C follows because it needs A.
    ASSERT_TRUE(s.m.set_feature_option("feat.pkg", "b", "m", "3", &error)) << error;
    EXPECT_TRUE(s.m.feature_enabled("feat.pkg", "b"));
    EXPECT_FALSE(s.m.feature_enabled("feat.pkg", "a"));
    EXPECT_FALSE(s.m.feature_enabled("feat.pkg", "c"));

    // Mutual requirements end and leave both on.
    ASSERT_TRUE(s.m.set_feature_enabled("feat.pkg", "x", true, &error));
    EXPECT_TRUE(s.m.feature_enabled("feat.pkg", "y"));
    EXPECT_TRUE(s.m.feature_enabled("feat.pkg", "x"));
}

TEST(SelectionFeatures, RefusedChangesLeaveTheSelectionAsItWas) {
    Mods s;
    s.put("feat.pkg", "1.0.0", kFeatures);
    s.put("leg.pkg", "1.0.0", kLegacy);
    s.scan();
    std::string error;
    ASSERT_TRUE(s.m.set_feature_option("feat.pkg", "d", "hi", "5", &error));
    // This has to be a copy: a reference would follow the refused change and the comparison below
    // would prove nothing.
    const ModSelection before = s.m.selections["feat.pkg"];
    EXPECT_FALSE(s.fs("feat.pkg", "d").enabled_set); // made by an option: the default still decides

    // D is on by default, so its ordering is in force although nobody switched it on. With hi at
    // 5, a lo of 6 is refused, and the stored values must equal those from before the call.
    EXPECT_FALSE(s.m.set_feature_option("feat.pkg", "d", "lo", "6", &error));
    EXPECT_EQ(error, "feat.pkg/d: Low must be less than or equal to High");
    EXPECT_EQ(s.m.selections["feat.pkg"].features.at("d").values, before.features.at("d").values);
    ASSERT_TRUE(s.m.set_feature_option("feat.pkg", "d", "lo", "5", &error)); // equal values hold

    const struct {
        const char *feature, *option, *value, *message;
    } rows[] = {{"d", "lo", "10", "invalid feature option value"},
                {"d", "nope", "1", "unknown feature option"},
                {"nope", "lo", "1", "unknown feature option"}};
    for (const auto &r : rows) {
        EXPECT_FALSE(s.m.set_feature_option("feat.pkg", r.feature, r.option, r.value, &error));
        EXPECT_EQ(error, r.message);
    }
    // The legacy feature can be read by its id but not set by it: its switch and options go
    // through the package-wide calls, and here it counts as unknown.
    EXPECT_FALSE(s.m.set_feature_enabled("leg.pkg", "legacy", true, &error));
    EXPECT_EQ(error, "unknown package feature");
    EXPECT_FALSE(s.m.set_feature_option("leg.pkg", "legacy", "level", "2", &error));
    EXPECT_EQ(error, "unknown feature option");

    // A requirement on a feature that is not there (the legacy one, or one taken away) is refused
    // whole; only the empty default entry stays.
    for (const char *bad : {"legacy", "gone"}) {
        // The first constraint is the one by which A needs B. The loaded catalog is edited, not
        // the manifest, and the selection is erased so that whatever is found afterwards was made
        // by this call.
        s.m.catalog["feat.pkg"]["1.0.0"].constraints[0].requires_feature = bad;
        s.m.selections.erase("feat.pkg");
        EXPECT_FALSE(s.m.set_feature_enabled("feat.pkg", "a", true, &error));
        EXPECT_EQ(error, "a: has an invalid feature requirement");
        ASSERT_TRUE(s.m.selections.contains("feat.pkg"));
        EXPECT_TRUE(s.m.selections["feat.pkg"].features.empty());
    }
    // The stored hi of 5 went with the erased selection, so the manifest default of 2 answers
    // again.
    EXPECT_EQ(s.m.feature_option_value("feat.pkg", "d", "hi"), "2");
    EXPECT_EQ(s.m.feature_option_value("feat.pkg", "d", "nope"), "");
    EXPECT_EQ(s.m.feature_option_value("none.pkg", "d", "hi"), "");
    const ModPackage &p = *s.m.selected_package("feat.pkg");
    // Conditions are judged against the effective values, so an empty selection means the defaults
    // lo = 1 and hi = 2. No conditions at all count as met, and one that differs is enough to fail
    // the set.
    EXPECT_TRUE(conditions_match(p, ModSelection(), "d", {}));
    EXPECT_TRUE(conditions_match(p, ModSelection(), "d", {{"lo", "1"}, {"hi", "2"}}));
    EXPECT_FALSE(conditions_match(p, ModSelection(), "d", {{"lo", "1"}, {"hi", "3"}}));
}

TEST(SelectionConstraints, RuntimeEvaluationFollowsTheOnRule) {
    Mods s;
    s.put("feat.pkg", "1.0.0", kFeatures);
    s.scan();
    // Index 5 is the feature y. Clearing its name makes the reason further down fall back on the
    // id.
    s.m.catalog["feat.pkg"]["1.0.0"].features[5].name = ""; // as a caller's copy may hold it
    const ModPackage &p = *s.m.selected_package("feat.pkg");
    ModSelection sel;
    std::string reason;
    // A needs B with m = 2; A off: holds whatever B is.
    EXPECT_TRUE(runtime_constraint_satisfied(p, sel, p.constraints[0], &reason));
    // Once A is on, its constraint is in force. B has no entry yet and is off by default, so the
    // switch is reported before the option is looked at.
    sel.features["a"] = {true, true, {}, {}};
    EXPECT_FALSE(runtime_constraint_satisfied(p, sel, p.constraints[0], &reason));
    EXPECT_EQ(reason, "requires Beta to be enabled");
    // B is on now, but m is 1 where 2 is needed, so the reason names the option and the value
    // wanted.
    sel.features["b"] = {true, true, {{"m", "1"}}, {}};
    EXPECT_FALSE(runtime_constraint_satisfied(p, sel, p.constraints[0], &reason));
    EXPECT_EQ(reason, "requires Beta Mode = 2");
    sel.features["b"].values["m"] = "2";
    EXPECT_TRUE(runtime_constraint_satisfied(p, sel, p.constraints[0], &reason));
    // A feature without a name is named by its id.
    sel.features["x"] = {true, true, {}, {}};
    EXPECT_FALSE(runtime_constraint_satisfied(p, sel, p.constraints[2], &reason));
    EXPECT_EQ(reason, "requires y to be enabled");
    // An entry that holds no choice follows the default.
    sel.features["d"] = {false, false, {{"lo", "7"}}, {}};
    EXPECT_FALSE(runtime_constraint_satisfied(p, sel, p.constraints[4], &reason));
    EXPECT_EQ(reason, "Low must be less than or equal to High");
    // The same entry now counts as a choice, and that choice is off. The values are as wrong as
    // before, but the constraint of a feature that is off holds.
    sel.features["d"].enabled_set = true;
    EXPECT_TRUE(runtime_constraint_satisfied(p, sel, p.constraints[4], &reason));

    const std::string f = "d", o = "hi", v = "8";
    sel.features["d"].enabled = true;
    // The three pointers describe a change that has not been made yet. It replaces the value where
    // feature and option both match: hi answers 8, while lo keeps its stored 7. Without a feature
    // pointer the change is ignored and hi gives its default, 2.
    EXPECT_EQ(prospective_option_value(p, sel, "d", "hi", &f, &o, &v), "8");
    EXPECT_EQ(prospective_option_value(p, sel, "d", "lo", &f, &o, &v), "7");
    EXPECT_EQ(prospective_option_value(p, sel, "d", "hi", nullptr, &o, &v), "2");
    // A feature without an entry gives a null pointer; the lookup does not create one.
    EXPECT_EQ(find_feature_selection(p, sel, "zz"), nullptr);
    EXPECT_NE(find_feature_selection(p, sel, "d"), nullptr);
}

// The guards run against one shared setup, and the order of the steps matters: each switch below
// clears one guard so that the next one is the one that answers.
TEST(SelectionRemoval, EveryGuardAndTheMoveAside) {
    Mods s;
    s.put("leg.pkg", "1.0.0", kLegacy);
    s.put("leg.pkg", "2.0.0", kLegacy);
    s.put("ship.pkg", "1.0.0", kLegacy, "bundled");
    s.put("dep.pkg", "1.0.0", "[[dependency]]\nid = \"leg.pkg\"\nversion = \">=2.0.0\"\n");
    s.put("base.pkg", "1.0.0", one_feature("g"));
    s.put("user.pkg", "1.0.0", requiring("base.pkg", "g"));
    s.scan();
    std::string error;
    // A null message means the removal must succeed. Otherwise the exact text is compared, because
    // it tells which guard refused.
    const auto removes = [&](const char *id, const char *version, const char *message) {
        const bool ok = s.m.remove_version(id, version, &error);
        if (!message) {
            EXPECT_TRUE(ok) << id << " " << version << ": " << error;
        } else {
            EXPECT_FALSE(ok) << id << " " << version;
            EXPECT_EQ(error, message);
        }
    };
    removes("leg.pkg", "3.0.0", "package version is not installed");
    removes("ship.pkg", "1.0.0", "cannot remove a bundled package; it ships with the game");
    // Nobody switched on g. It is needed by f of user.pkg, which is on by default, and that is
    // enough to hold the version.
    removes("base.pkg", "1.0.0", "cannot remove a version required by user.pkg/f");

    ASSERT_TRUE(s.m.set_enabled("leg.pkg", true, &error));
    removes("leg.pkg", "2.0.0", "cannot remove an active package version");
    ASSERT_TRUE(s.m.set_enabled("leg.pkg", false, &error));
    ASSERT_TRUE(s.m.set_enabled("dep.pkg", true, &error));
    // leg.pkg is off by now, but the enabled dep.pkg depends on it with >=2.0.0, and 2.0.0 is the
    // installed version that meets this.
    removes("leg.pkg", "2.0.0", "cannot remove a version required by dep.pkg");
    removes("leg.pkg", "1.0.0", nullptr); // the dependent wants >=2.0.0
    EXPECT_FALSE(fs::exists(s.tmp.path() / "installed/leg.pkg/1.0.0"));
    EXPECT_FALSE(s.m.catalog["leg.pkg"].contains("1.0.0"));

    // A rename that cannot happen changes nothing.
    ASSERT_TRUE(s.m.set_enabled("dep.pkg", false, &error));
    // A plain file at the place of the staging folder makes the move fail. dep.pkg was switched
    // off first, since its guard would otherwise refuse before any move is tried.
    fs::remove_all(s.tmp.path() / ".staging");
    modtest::write_text(s.tmp.path() / ".staging", "in the way");
    EXPECT_FALSE(s.m.remove_version("leg.pkg", "2.0.0", &error));
    // Just the start is compared; the rest of the message is not fixed by this test.
    EXPECT_TRUE(error.starts_with("cannot remove package version: ")) << error;
    // The folder and the catalog entry must both survive a failed move, so that disk and memory
    // still agree and the removal can be tried again.
    EXPECT_TRUE(fs::exists(s.tmp.path() / "installed/leg.pkg/2.0.0/manifest.toml"));
    EXPECT_TRUE(s.m.catalog["leg.pkg"].contains("2.0.0"));
    fs::remove(s.tmp.path() / ".staging");

    // The last version gone takes the id with it; the selection stays, dormant.
    removes("leg.pkg", "2.0.0", nullptr);
    EXPECT_FALSE(s.m.catalog.contains("leg.pkg"));
    EXPECT_TRUE(s.m.selections.contains("leg.pkg"));
    EXPECT_EQ(s.m.dormant_selections(), std::vector<std::string>{"leg.pkg"});
    EXPECT_TRUE(fs::is_empty(s.tmp.path() / ".staging")); // the moved folders are deleted
    // A second manager reads the same root anew, which shows that the version is gone from the
    // disk and not just from the first manager's memory.
    ModPackageManager fresh(s.tmp.path());
    ASSERT_TRUE(fresh.scan(nullptr));
    EXPECT_FALSE(fresh.catalog.contains("leg.pkg"));
}

// ea.pkg needs eb.pkg, which needs ec.pkg; ma.pkg and mb.pkg need each other. Features on by
// default or by choice start the chains, and what they need is switched on in the returned copy
// alone.
TEST(EffectiveSelections, ChainsCyclesAndEveryReason) {
    Mods s;
    s.put("ea.pkg", "1.0.0", requiring("eb.pkg", "g"));
    s.put("eb.pkg", "1.0.0",
          one_feature("g") + "\n[[requirement]]\nfeature = \"g\"\npackage = \"ec.pkg\"\n"
                             "requires_feature = \"h\"\n");
    s.put("ec.pkg", "1.0.0", one_feature("h"));
    s.put("ma.pkg", "1.0.0", requiring("mb.pkg", "f", "*", false));
    s.put("mb.pkg", "1.0.0", requiring("ma.pkg", "f", "*", false));
    s.scan();
    std::string error;
    // Setting a feature does not store anything for other packages: mb.pkg appears further down as
    // an implicit feature, not as a selection.
    ASSERT_TRUE(s.m.set_feature_enabled("ma.pkg", "f", true, &error));
    const auto before = s.m.selections;

    std::vector<ModResolution::ImplicitFeature> implicit;
    std::vector<ModResolution::Diagnostic> diagnostics;
    std::vector<std::string> messages;
    auto e = s.m.effective_selections(&implicit, &diagnostics, &messages);
    // The streamed operand is evaluated only if the check fails, so indexing the empty vector does
    // no harm when it passes.
    EXPECT_TRUE(messages.empty()) << messages[0];
    EXPECT_TRUE(diagnostics.empty());
    ASSERT_EQ(implicit.size(), 3u);
    const auto record = [](const ModResolution::ImplicitFeature &r) {
        return r.package + "/" + r.feature + "<-" + r.required_by_package + "/" + r.required_by_feature;
    };
    // The record for ec.pkg comes after the one for eb.pkg because the requirement of g takes
    // effect once g itself is on. The last record ends the cycle: mb.pkg needs ma.pkg in turn,
    // finds f already on and records nothing.
    EXPECT_EQ(record(implicit[0]), "eb.pkg/g<-ea.pkg/f");
    EXPECT_EQ(record(implicit[1]), "ec.pkg/h<-eb.pkg/g");
    EXPECT_EQ(record(implicit[2]), "mb.pkg/f<-ma.pkg/f");
    EXPECT_TRUE(e["eb.pkg"].features["g"].enabled_set);
    EXPECT_TRUE(e["ec.pkg"].features["h"].enabled);
    EXPECT_EQ(s.m.selections.size(), before.size()); // the manager is untouched
    EXPECT_FALSE(s.m.selections.contains("eb.pkg"));
    EXPECT_TRUE(s.m.feature_implicitly_enabled("eb.pkg", "g"));
    // f of ea.pkg is on by its own default, and being on is not enough: implicit means that a
    // requirement of another feature switched it on.
    EXPECT_FALSE(s.m.feature_implicitly_enabled("ea.pkg", "f"));
    ASSERT_TRUE(s.m.set_feature_enabled("eb.pkg", "g", true, &error));
    EXPECT_FALSE(s.m.feature_implicitly_enabled("eb.pkg", "g")); // the user's own choice
    implicit.clear();
    // The two records left are ec.pkg/h and mb.pkg/f. The null arguments show that each output can
    // be left out.
    s.m.effective_selections(&implicit, nullptr, nullptr);
    EXPECT_EQ(implicit.size(), 2u); // g on by choice records nothing

    // Off, or conditions that do not hold: nothing happens and nothing is reported.
    ASSERT_TRUE(s.m.set_feature_enabled("ea.pkg", "f", false, &error));
    // k is "true" by default, so this condition does not hold and the requirement of ma.pkg is
    // idle although its feature is on.
    s.m.catalog["ma.pkg"]["1.0.0"].feature_requirements[0].conditions = {{"k", "false"}};
    implicit.clear();
    // g of eb.pkg was switched on by choice above and would still pull in ec.pkg/h, so its
    // selection has to go before nothing is expected.
    s.m.selections.erase("eb.pkg");
    s.m.effective_selections(&implicit, &diagnostics, &messages);
    EXPECT_TRUE(implicit.empty());
    EXPECT_TRUE(messages.empty());
}

// The packages r1 to r5 each fail in their own way. r6 succeeds and changes the selections, so the
// requirements are gone through again, and the failures must not be reported a second time.
TEST(EffectiveSelections, EachUnmetRequirementIsReportedOnce) {
    Mods s;
    s.put("b.pkg", "1.0.0",
          one_feature("g") + "\n[[feature]]\nid = \"n\"\nname = \"N\"\n\n"
                             "[[constraint]]\nfeature = \"g\"\nkind = \"requires_feature\"\n"
                             "requires_feature = \"n\"\n");
    s.put("r1.pkg", "1.0.0", requiring("none.pkg", "g"));
    s.put("r2.pkg", "1.0.0", requiring("b.pkg", "g", ">=2.0.0"));
    s.put("r3.pkg", "1.0.0", requiring("b.pkg", "zz"));
    s.put("r4.pkg", "1.0.0", requiring("c.pkg", "g"));
    s.put("r5.pkg", "1.0.0", requiring("b.pkg", "g"));
    s.put("c.pkg", "1.0.0", one_feature("g"));
    s.put("r6.pkg", "1.0.0", requiring("ok.pkg", "g")); // met: a second pass follows
    s.put("ok.pkg", "1.0.0", one_feature("g"));
    s.scan();
    // c.pkg is in the catalog, but the version selected for it is not. That has its own message,
    // apart from the one for a package that is not there at all.
    s.m.selections["c.pkg"].version = "9.9.9";
    // The constraint is broken after the scan, in the loaded catalog. The version of b.pkg fits
    // and g exists, so r5 gets as far as switching g on and fails there.
    s.m.catalog["b.pkg"]["1.0.0"].constraints[0].requires_feature = "gone";

    std::vector<ModResolution::Diagnostic> diagnostics;
    std::vector<std::string> messages;
    s.m.effective_selections(nullptr, &diagnostics, &messages);
    const std::vector<std::string> expected = {
        "r1.pkg/f requires none.pkg/g, but package none.pkg is not in this build's mod catalog",
        "r2.pkg/f requires b.pkg/g, but b.pkg 1.0.0 does not satisfy >=2.0.0",
        "r3.pkg/f requires b.pkg/zz, but b.pkg has no feature zz",
        "r4.pkg/f requires c.pkg/g, but the selected version of c.pkg is not installed",
        "r5.pkg/f requires b.pkg/g, but g: has an invalid feature requirement",
    };
    // Comparing the whole vector fixes number, order and wording at once; the messages come in the
    // order of the requiring packages' ids.
    EXPECT_EQ(messages, expected);
    // There is one diagnostic per message, in the same order. The fatal check protects the access
    // to index 2 below.
    ASSERT_EQ(diagnostics.size(), expected.size());
    // This is the record of r3. The key in resource names what was required, and other_feature
    // holds "zz" although b.pkg has no such feature.
    const ModResolution::Diagnostic &d = diagnostics[2];
    EXPECT_EQ(d.message, expected[2]);
    EXPECT_EQ(d.resource, "requirement:b.pkg/zz");
    EXPECT_EQ(d.package, "r3.pkg");
    EXPECT_EQ(d.feature, "f");
    EXPECT_EQ(d.other_package, "b.pkg");
    EXPECT_EQ(d.other_feature, "zz");
}

TEST(EffectivePlan, ByteKeysAndPlansThatOwnTheirPackages) {
    // The key describes one byte as a half-open range in lower-case hex: 0xABCDEF gives
    // 0xabcdef-0xabcdf0. A target value without a name falls back to disc_user.
    EXPECT_EQ(byte_resource(ModPatchTarget::main_exe, 0), "main_exe:0x0-0x1");
    EXPECT_EQ(byte_resource(ModPatchTarget::disc_user, 0x9300), "disc_user:0x9300-0x9301");
    EXPECT_EQ(byte_resource(ModPatchTarget::disc_raw, 0xABCDEF), "disc_raw:0xabcdef-0xabcdf0");
    EXPECT_EQ(byte_resource(static_cast<ModPatchTarget>(7), 0x10), "disc_user:0x10-0x11");

    Mods s;
    s.put("feat.pkg", "1.0.0", kFeatures);
    s.scan();
    ModResolution kept;
    {
        ModResolution plan;
        // The plan holds its own copy of the package in shared storage, and the packages list
        // points into it. Both have to be filled together, since the plain pointers own nothing.
        plan.package_storage.push_back(std::make_shared<const ModPackage>(*s.m.selected_package("feat.pkg")));
        plan.packages.push_back(plan.package_storage.back().get());
        plan.selections["feat.pkg"].features["d"].values["hi"] = "7";
        // Copying the plan shares the stored packages, so the copied plain pointers stay valid
        // once the first plan is gone. Storage that made new packages on copying would leave them
        // dangling.
        kept = plan;
    }
    s.m.catalog.clear(); // a rescan or a removal while the plan is kept
    ASSERT_EQ(kept.packages.size(), 1u);
    EXPECT_EQ(kept.packages[0]->id, "feat.pkg");
    EXPECT_EQ(kept.packages[0]->features.size(), 6u);
    // The catalog was emptied above; scanning again brings back the manifest data that the lookups
    // need.
    s.scan();
    // Given a plan, the lookup reads the plan's selections and finds 7. Without one it reads the
    // manager's, where nothing was stored, and gives the default of 2.
    EXPECT_EQ(s.m.feature_option_value(kept, "feat.pkg", "d", "hi"), "7");
    EXPECT_EQ(s.m.feature_option_value("feat.pkg", "d", "hi"), "2");
}

TEST(ResourcePathChoice, KindsSharedSourcesAndRefusals) {
    Mods s;
    // Three kinds of resource: a folder, one without a format, which is taken as a file, and an
    // input whose path is shared under the id "donor.src".
    const std::string resources = one_feature("t") + R"(
[[resource]]
feature = "t"
id = "pack"
label = "Pack"
format = "folder"

[[resource]]
feature = "t"
id = "file"
label = "File"

[[resource]]
feature = "t"
id = "disc"
label = "Disc"
input_only = true
shared_source = "donor.src"
)";
    s.put("rp.pkg", "1.0.0", resources, "installed", "prepare = \"x.prep\"\n");
    s.put("rq.pkg", "1.0.0", resources, "installed", "prepare = \"x.prep\"\n");
    s.scan();
    const fs::path folder = s.tmp.path() / "chosen";
    const fs::path file = s.tmp.path() / "chosen.bin";
    fs::create_directories(folder);
    modtest::write_text(file, "x");
    // A link to a folder has to pass as a folder, and it is the link's own path that is stored,
    // not the path it leads to.
    fs::create_symlink(folder, s.tmp.path() / "folder.link");

    // The path must exist and be of the kind the resource asks for. The bytes ff and fe occur in
    // no valid UTF-8, so that path is refused for its encoding, not as a missing file.
    const struct {
        const char *feature, *resource;
        fs::path path;
        const char *message;
    } refused[] = {
        {"t", "pack", file, "selected resource path is not a directory"},
        {"t", "pack", s.tmp.path() / "missing", "selected resource path is not a directory"},
        {"t", "file", folder, "selected resource path is not a file"},
        {"t", "file", s.tmp.path() / "missing", "selected resource path is not a file"},
        {"t", "file", "", "resource path is empty"},
        {"t", "nope", file, "unknown feature resource"},
        {"u", "file", file, "unknown feature resource"},
        {"t", "file", fs::path(std::string("/tmp/bad\xff\xfe.bin")),
         "selected resource path is not valid UTF-8"},
    };
    std::string error;
    for (const auto &r : refused) {
        EXPECT_FALSE(s.m.set_feature_resource_path("rp.pkg", r.feature, r.resource, r.path, &error))
            << r.path;
        EXPECT_EQ(error, r.message) << r.path;
    }
    // None of the refused calls may leave an entry behind, not even an empty one for the package.
    EXPECT_TRUE(s.m.selections.empty());

    ASSERT_TRUE(s.m.set_feature_resource_path("rp.pkg", "t", "pack", s.tmp.path() / "folder.link", &error))
        << error;
    EXPECT_EQ(s.fs("rp.pkg", "t").resources.at("pack"), (s.tmp.path() / "folder.link").string());
    // Choosing a path does not switch the feature on or off; its default still decides.
    EXPECT_FALSE(s.fs("rp.pkg", "t").enabled_set);
    EXPECT_EQ(s.m.feature_resource_path("rp.pkg", "t", "pack"), s.tmp.path() / "folder.link");

    // The shared path: found by every resource naming the id, in any package.
    EXPECT_EQ(s.m.feature_resource_path("rq.pkg", "t", "disc"), fs::path());
    // The path is stored in the entry of rp.pkg, yet rq.pkg finds it, because both resources name
    // the same shared id.
    s.m.selections["rp.pkg"].features["t"].resources["disc"] = file.string(); // as a state file may hold it
    EXPECT_EQ(s.m.feature_resource_path("rq.pkg", "t", "disc"), file);
    ASSERT_TRUE(s.m.set_feature_resource_path("rq.pkg", "t", "disc", s.tmp.path() / "chosen.bin", &error));
    // The setter stores a shared path under the shared id and not in the entry of the package it
    // was called for.
    EXPECT_EQ(s.m.shared_sources.at("donor.src"), file);
    EXPECT_FALSE(s.m.selections["rq.pkg"].features["t"].resources.contains("disc"));
    modtest::write_text(s.tmp.path() / "other.bin", "y");
    ASSERT_TRUE(s.m.set_feature_resource_path("rq.pkg", "t", "disc", s.tmp.path() / "other.bin", &error));
    // rp.pkg was given chosen.bin in its own entry above. It must now answer with other.bin, so
    // the latest shared choice wins whichever package it was made through.
    EXPECT_EQ(s.m.feature_resource_path("rp.pkg", "t", "disc"), s.tmp.path() / "other.bin");
}

// Three sources can give a path. The user's own comes first, then the manifest default inside the
// package folder, then a generated default under the mods root, which serves resources without a
// manifest default.
TEST(ResourcePathDefaults, ManifestDefaultsDecideAndGeneratedOnesStayUnderTheRoot) {
    Mods s;
    std::string body = one_feature("t");
    for (const char *r : {"inside", "dotted", "escape", "linked", "missing", "plain"}) {
        body += std::string("\n[[resource]]\nfeature = \"t\"\nid = \"") + r +
                "\"\nlabel = \"R\"\nformat = \"folder\"\n";
        // "inside" and "dotted" reach the same real folder, "escape" is itself a link out of the
        // package, "linked" passes through one, and "missing" names nothing on disk.
        const std::string def = std::string(r) == "inside"    ? "textures/pack"
                                : std::string(r) == "dotted"  ? "textures/./pack"
                                : std::string(r) == "escape"  ? "up"
                                : std::string(r) == "linked"  ? "link/pack"
                                : std::string(r) == "missing" ? "nothere"
                                                              : "";
        // An empty text writes no default line at all, so the resource has no manifest default
        // rather than a blank one.
        if (!def.empty()) body += "default = \"" + def + "\"\n";
    }
    body += "\n[[resource]]\nfeature = \"t\"\nid = \"shared\"\nlabel = \"S\"\ninput_only = true\n"
            "shared_source = \"donor.src\"\n";
    s.put("rp.pkg", "1.0.0", body, "installed", "prepare = \"x.prep\"\n");
    const fs::path pkg = s.tmp.path() / "installed/rp.pkg/1.0.0";
    fs::create_directories(pkg / "textures/pack");
    // The target outside really exists, so "link/pack" leads to a true folder and is refused for
    // where it lies, not because it is missing.
    fs::create_directories(s.tmp.path() / "outside/pack");
    fs::create_directory_symlink("../../../outside", pkg / "link"); // a way out through a link
    // The link text is relative to the version folder: three steps up from installed/rp.pkg/1.0.0
    // is the mods root.
    fs::create_directory_symlink("../../../outside", pkg / "up");
    s.scan();

    std::string error;
    // Absolute and drive forms are invalid outright. Other texts must already be in normal form:
    // "./game" and "a//b" would stay under the root but are still refused, while backslashes are
    // accepted as separators.
    const struct {
        const char *relative;
        const char *message; // null: accepted
    } generated[] = {
        {"texture-packs/game", nullptr},
        {"texture-packs\\game", nullptr},
        {"texture-packs/game/", "generated resource default must stay relative to mods root"},
        {"../game", "generated resource default must stay relative to mods root"},
        {"./game", "generated resource default must stay relative to mods root"},
        {"a//b", "generated resource default must stay relative to mods root"},
        {"/abs", "invalid generated resource default"},
        {"\\abs", "invalid generated resource default"},
        {"C:game", "invalid generated resource default"},
        {"", "invalid generated resource default"},
    };
    for (const auto &g : generated) {
        // Resources with a manifest default accept a generated one too; which of the two is used
        // is decided on reading.
        for (const char *r : {"plain", "inside", "escape", "linked", "missing"}) {
            const bool ok = s.m.set_generated_feature_resource_default("rp.pkg", "t", r, g.relative, &error);
            EXPECT_EQ(ok, g.message == nullptr) << g.relative;
            if (!ok) {
                EXPECT_EQ(error, g.message) << g.relative;
            }
        }
    }
    // The refused texts were tried after the accepted ones, so this also shows that a refusal
    // keeps the earlier default.
    EXPECT_EQ(s.m.generated_resource_default("rp.pkg", "t", "plain"), s.tmp.path() / "texture-packs/game");
    // The text "a" is fine here; it is the resource with a shared source that cannot take a
    // generated default.
    EXPECT_FALSE(s.m.set_generated_feature_resource_default("rp.pkg", "t", "shared", "a", &error));
    EXPECT_EQ(error, "invalid generated resource default");
    EXPECT_FALSE(s.m.set_generated_feature_resource_default("rp.pkg", "t", "nope", "a", &error));

    // No such folder was created, so a generated default is handed out without having to exist
    // yet.
    EXPECT_EQ(s.m.feature_resource_path("rp.pkg", "t", "plain"), s.tmp.path() / "texture-packs/game");
    EXPECT_EQ(s.m.feature_resource_path("rp.pkg", "t", "inside"), pkg / "textures/pack");
    // The path comes back as the manifest wrote it. Paths are compared part by part, so the
    // expected one needs the "." as well.
    EXPECT_EQ(s.m.feature_resource_path("rp.pkg", "t", "dotted"), pkg / "textures/./pack");
    // A manifest default that leads outside or is missing gives no path at all. These three
    // resources have a generated default as well, and it must not step in for the manifest's.
    EXPECT_EQ(s.m.feature_resource_path("rp.pkg", "t", "escape"), fs::path());
    EXPECT_EQ(s.m.feature_resource_path("rp.pkg", "t", "linked"), fs::path());
    EXPECT_EQ(s.m.feature_resource_path("rp.pkg", "t", "missing"), fs::path());
    // The user's own path comes first.
    s.m.selections["rp.pkg"].features["t"].resources["escape"] = "/chosen";
    EXPECT_EQ(s.m.feature_resource_path("rp.pkg", "t", "escape"), "/chosen");
}
