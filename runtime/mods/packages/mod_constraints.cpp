// Option values and constraints: which texts an option can take, the [[constraint]] table, the
// test of an ordered constraint over a set of option values, and every constraint evaluated
// against a user's selection.
#include <algorithm>

#include "mod_packages_internal.h"

namespace VelkarothV4 {

// Matching is on exact text, with no trimming or case folding: "true" passes as a boolean while
// "True" and "1" do not. A choice must equal the value of one of its declared choices.
bool valid_option_value(const ModOption &option, std::string_view text) {
    switch (option.type) {
    case ModOptionType::boolean:
        return text == "true" || text == "false";
    case ModOptionType::choice:
        return std::any_of(option.choices.begin(), option.choices.end(),
                           [&](const ModChoice &c) { return c.value == text; });
    case ModOptionType::integer: {
        int64_t v = 0;
        // Range and step are tested before the remainder below, which relies on v >= min and on a
        // non-zero divisor. Values count from min, not from zero: with min 10, max 22 and step 5,
        // "20" passes because (20 - 10) % 5 is 0, while "22" leaves 2 and is refused although it
        // equals max.
        if (!parse_canonical_int64(text, v) || v < option.min || v > option.max || option.step <= 0)
            return false;
        // Unsigned, since v >= min: INT64_MAX - INT64_MIN does not fit a signed difference.
        return (uint64_t(v) - uint64_t(option.min)) % uint64_t(option.step) == 0;
    }
    }
    // Reached only by a type outside the cases above, which accepts no value.
    return false;
}

// Values come through value_of, so one test serves both the manifest's defaults and a user's
// selection. Other constraint kinds return false at once and leave reason untouched. reason may be
// null.
bool constraint_satisfied(const ModPackage &package, const ModConstraint &constraint,
                          const std::function<std::string(const std::string &)> &value_of,
                          std::string *reason) {
    if (constraint.kind != ModConstraintKind::ordered_integer) return false;
    // Falls back to the id, so a refusal can still name an option that the lookup does not find.
    const auto label = [&](const std::string &id) {
        const ModOption *o = find_option(package, constraint.feature, id);
        return o ? o->label : id;
    };
    const auto refuse = [&](std::string why) {
        if (reason) *reason = std::move(why);
        return false;
    };
    // Comparing neighbours is enough because the order is transitive, and equal neighbours pass
    // either direction. Under nondecreasing, 1, 3, 3 holds, while 1, 4, 2 stops at the second pair
    // since 4 > 2, and the message names those two options. A list shorter than two has no pair
    // and passes.
    for (size_t i = 1; i < constraint.options.size(); ++i) {
        const std::string &prev = constraint.options[i - 1], &next = constraint.options[i];
        int64_t a = 0, b = 0;
        if (!parse_canonical_int64(value_of(prev), a) || !parse_canonical_int64(value_of(next), b))
            return refuse("constraint references a non-integer value");
        if (constraint.direction == ModOrderDirection::nondecreasing && a > b)
            return refuse(label(prev) + " must be less than or equal to " + label(next));
        if (constraint.direction == ModOrderDirection::nonincreasing && a < b)
            return refuse(label(prev) + " must be greater than or equal to " + label(next));
    }
    return true;
}

namespace mod_manifest {

// Features and options must already be in pkg, since every reference is looked up there. The
// checks count on fail not returning: several lines after one use the pointer it has just tested.
void Reader::constraints() {
    const toml::value *constraints = member(root, "constraint");
    if (!constraints) return;
    // Tested only once the table is found, so a manifest of an earlier format without constraints
    // still loads.
    gate(3, "constraints require format_version 3");
    for (const toml::value &entry : constraints->as_array()) {
        ModConstraint c;
        c.feature = required<std::string>(entry, "feature");
        const std::string kind = required<std::string>(entry, "kind");
        if (!find_feature(pkg, c.feature)) fail("constraint references unknown feature");
        if (kind == "ordered_integer") {
            c.kind = ModConstraintKind::ordered_integer;
            const std::string direction = required<std::string>(entry, "direction");
            c.options = required<std::vector<std::string>>(entry, "options");
            if (direction == "nondecreasing")
                c.direction = ModOrderDirection::nondecreasing;
            else if (direction == "nonincreasing")
                c.direction = ModOrderDirection::nonincreasing;
            else
                fail("ordered_integer direction must be nondecreasing or nonincreasing");
            if (c.options.size() < 2) fail("ordered_integer requires at least two options");
            for (size_t i = 0; i < c.options.size(); ++i) {
                const ModOption *o = find_option(pkg, c.feature, c.options[i]);
                if (!o || o->type != ModOptionType::integer)
                    fail("ordered_integer must reference same-feature integer options");
                // Searches only the entries before i: for a, b, a the third finds the first and
                // fails.
                if (std::find(c.options.begin(), c.options.begin() + ptrdiff_t(i), c.options[i]) !=
                    c.options.begin() + ptrdiff_t(i))
                    fail("ordered_integer contains a duplicate option");
            }
            std::string reason;
            // Uses the lookup without a null test, which holds only because the loop above has
            // already found every listed option. Keep that loop first.
            const auto default_of = [&](const std::string &id) {
                return find_option(pkg, c.feature, id)->default_value;
            };
            // The defaults must meet the constraint themselves, or a selection that changes
            // nothing would already break it.
            if (!constraint_satisfied(pkg, c, default_of, &reason))
                fail("constraint defaults are invalid: " + reason);
        } else if (kind == "requires_feature") {
            c.kind = ModConstraintKind::requires_feature;
            gate(4, "requires_feature constraints require format_version 4");
            c.requires_feature = required<std::string>(entry, "requires_feature");
            if (!find_feature(pkg, c.requires_feature)) fail("requires_feature references unknown feature");
            c.requires_option = lenient_string(entry, "requires_option", "");
            c.requires_value = lenient_string(entry, "requires_value", "");
            if (c.requires_option.empty() != c.requires_value.empty())
                fail("requires_feature option constraint requires both requires_option and requires_value");
            // The option belongs to the required feature, not to the one that owns the constraint.
            // Its value must be one the option can take, otherwise no selection could meet the
            // constraint while the owner is on.
            if (!c.requires_option.empty()) {
                const ModOption *o = find_option(pkg, c.requires_feature, c.requires_option);
                if (!o) fail("requires_feature references unknown option");
                if (!valid_option_value(*o, c.requires_value))
                    fail("requires_feature references invalid option value");
            }
        } else {
            fail("unknown constraint kind");
        }
        pkg.constraints.push_back(std::move(c));
    }
}

} // namespace mod_manifest

// A legacy feature has no switch of its own and follows the whole package's.
bool mod_feature_on(const ModPackage &package, const ModSelection &selection, const ModFeature &feature) {
    if (feature.legacy) return selection.enabled;
    const ModFeatureSelection *chosen = find_feature_selection(package, selection, feature.id);
    // An entry may exist without deciding on or off: with enabled_set false, a feature that
    // defaults to on stays on whatever enabled holds.
    return chosen && chosen->enabled_set ? chosen->enabled : feature.default_enabled;
}

// Null for an unknown or legacy feature, even if the selection holds an entry under that id. The
// pointer refers into selection, so it must not outlive that entry.
const ModFeatureSelection *find_feature_selection(const ModPackage &package, const ModSelection &selection,
                                                  std::string_view feature_id) {
    const ModFeature *f = find_feature(package, feature_id);
    if (!f || f->legacy) return nullptr;
    const auto it = selection.features.find(std::string(feature_id));
    return it == selection.features.end() ? nullptr : &it->second;
}

bool runtime_constraint_satisfied(const ModPackage &package, const ModSelection &selection,
                                  const ModConstraint &constraint, std::string *reason) {
    const ModFeature *owner = find_feature(package, constraint.feature);
    // A constraint binds only while its own feature is on; otherwise it counts as met.
    if (!owner || !mod_feature_on(package, selection, *owner)) return true;
    switch (constraint.kind) {
    case ModConstraintKind::ordered_integer: {
        const auto value_of = [&](const std::string &id) {
            return prospective_option_value(package, selection, constraint.feature, id, nullptr, nullptr,
                                            nullptr);
        };
        return constraint_satisfied(package, constraint, value_of, reason);
    }
    case ModConstraintKind::requires_feature: {
        const ModFeature *needed = find_feature(package, constraint.requires_feature);
        const std::string name = needed && !needed->name.empty() ? needed->name : constraint.requires_feature;
        if (needed && mod_feature_on(package, selection, *needed)) {
            // Without an option named, having the feature on is enough.
            if (constraint.requires_option.empty()) return true;
            const std::string value = effective_option_value(package, selection, constraint.requires_feature,
                                                             constraint.requires_option);
            if (value == constraint.requires_value) return true;
            const ModOption *o =
                find_option(package, constraint.requires_feature, constraint.requires_option);
            const std::string label = o && !o->label.empty() ? o->label : constraint.requires_option;
            if (reason) *reason = "requires " + name + " " + label + " = " + constraint.requires_value;
            return false;
        }
        if (reason) *reason = "requires " + name + " to be enabled";
        return false;
    }
    }
    if (reason) *reason = "unsupported constraint kind";
    return false;
}

// The override applies only when all three pointers are set and both ids match, which lets a
// caller test a change before storing it. With "7" proposed for one option, that option reads "7"
// and its siblings keep their effective values. The proposed text is returned unchecked.
std::string prospective_option_value(const ModPackage &package, const ModSelection &selection,
                                     std::string_view feature_id, std::string_view option_id,
                                     const std::string *prospective_feature,
                                     const std::string *prospective_option,
                                     const std::string *prospective_value) {
    if (prospective_feature && prospective_option && prospective_value &&
        *prospective_feature == feature_id && *prospective_option == option_id)
        return *prospective_value;
    return effective_option_value(package, selection, feature_id, option_id);
}

} // namespace VelkarothV4
