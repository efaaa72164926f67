// A kept plan's packages stay readable whatever becomes of the manager's catalogue: a rescan, an
// installation, a version removed, another root, and a copy of the manager assigned back (under
// the sanitizer build a dangling entry fails the read).
#include "resolve_support.h"

using namespace VelkarothV4;
using namespace modtest;
namespace fs = std::filesystem;

namespace {

// One plan is resolved and copied, then the manager goes through a rescan, an installation, a
// removal, a change of root and an assignment from a copy, and after each step the packages are
// read again through the plan's pointers. The reading goes through strings and a nested vector, so
// it touches memory that a freed package would have given up. The order of the steps matters:
// package a is switched off before its version is removed.
std::string on_feature() { return "[[feature]]\nid = \"f\"\nname = \"F\"\ndefault_enabled = true\n"; }

std::vector<std::string> read_packages(const ModResolution &plan) {
    std::vector<std::string> out;
    for (const ModPackage *p : plan.packages)
        out.push_back(p->id + "@" + p->version + ":" + p->features.at(0).id);
    return out;
}

TEST(PlanLifetime, PackagesOutliveEveryChangeOfTheCatalogue) {
    Tree t;
    t.put("a", "1.0.0", on_feature() + "[[dependency]]\nid = \"b\"\n");
    t.put("b", "1.0.0", on_feature());
    t.scan();
    const ModResolution plan = t.m.resolve("TEST-00001", "", "", false);
    ASSERT_TRUE(plan.ok) << plan.errors[0];
    const ModResolution copy = plan;
    // b comes first because a depends on it: a plan lists a dependency ahead of the package that
    // needs it.
    const std::vector<std::string> expected = {"b@1.0.0:f", "a@1.0.0:f"};
    ASSERT_EQ(read_packages(plan), expected);

    t.scan();
    EXPECT_EQ(read_packages(plan), expected);

    const fs::path src = t.tmp.path() / "src";
    write_text(src / "manifest.toml", manifest_with("c", "1.0.0", on_feature(), "", kStarTarget));
    std::string out, error;
    ASSERT_EQ(run_python({std::string(PSX_MOD_TEST_DIR) + "/zipforge.py", "--tree", src.string(),
                          (t.tmp.path() / "c.zip").string(), "stored"},
                         out, t.tmp.path()),
              0)
        << out;
    ASSERT_TRUE(t.m.install_archive(t.tmp.path() / "c.zip", nullptr, nullptr, &error)) << error;
    EXPECT_EQ(read_packages(plan), expected);

    ASSERT_TRUE(t.m.set_feature_enabled("a", "f", false, &error)) << error;
    ASSERT_TRUE(t.m.remove_version("a", "1.0.0", &error)) << error;
    // Shows that the catalogue has really dropped a, so the next read can succeed only if the plan
    // itself keeps the package alive.
    EXPECT_FALSE(t.m.catalog.contains("a"));
    EXPECT_EQ(read_packages(plan), expected);

    ModPackageManager saved = t.m;
    t.m.set_root(t.tmp.path() / "elsewhere");
    EXPECT_EQ(read_packages(plan), expected);
    t.m = saved;
    // Clearing the copy as well leaves no manager but t.m with the old catalogue.
    saved = ModPackageManager();
    EXPECT_EQ(read_packages(plan), expected);
    EXPECT_EQ(read_packages(copy), expected);
}

} // namespace
