// The package manager's catalogue over a mods tree made on disk: bundled and installed copies, the
// version rule, the messages of a scan, the old layout's migration, developer stripping and the
// manager's value semantics.
#include <gtest/gtest.h>

#include <set>

#include <sys/stat.h>
#include <unistd.h>

#include "mod_packages_internal.h"
#include "mod_test_support.h"

using namespace VelkarothV4;
namespace fs = std::filesystem;

namespace {

// Builds a mods tree in a temporary folder, with bundled/, installed/ and the older packages/ as
// needed, runs ModPackageManager::scan over it, and checks the catalogue, the messages and the
// files left on disk. The catalogue maps an id to its versions, and selections decide which
// version is picked from it. Changes to the tree or to the manager's flags show up at the next
// scan, which builds the catalogue anew. The last test leaves scanning behind and covers copying,
// moving and changing the root.
std::set<std::string> as_set(const std::vector<std::string> &v) { return {v.begin(), v.end()}; }

// The option belongs to the developer feature, so removing that feature has to take the option
// with it.
const char *kTwoFeatures = R"(
[[feature]]
id = "main"
name = "Main"
default_enabled = true

[[feature]]
id = "dev"
name = "Dev"
channel = "developer"

[[option]]
feature = "dev"
id = "level"
label = "Level"
type = "integer"
min = 0
max = 3
default = 1
)";

} // namespace

TEST(CatalogScan, BuildsTheCatalogueAndReportsEachBadVersion) {
    testsupport::TempDir tmp;
    const fs::path root = tmp.path();
    // The same version in both places: one catalogue entry results, and the installed copy wins.
    modtest::put_package(root, "bundled", "same.pkg", "1.0.0");
    modtest::put_package(root, "installed", "same.pkg", "1.0.0");
    modtest::put_package(root, "bundled", "base.pkg", "1.0.0");
    modtest::put_package(root, "installed", "base.pkg", "2.0.0");
    modtest::put_package(root, "installed", "two.pkg", "1.10.0");
    modtest::put_package(root, "installed", "two.pkg", "1.2.0");
    // The folder says 9.9.9 and the manifest 1.0.0, so the package is reported and left out under
    // either version.
    modtest::write_text(root / "installed/named.pkg/9.9.9/manifest.toml",
                        modtest::manifest_text("named.pkg", "1.0.0"));
    modtest::write_text(root / "installed/bad.pkg/1.0.0/manifest.toml", "format_version = 99\n");
    fs::create_directories(root / "installed/empty.pkg/1.0.0"); // no manifest: skipped silently
    modtest::write_text(root / "installed/stray.txt", "not a package");
    // The old layout: a version that also ships is dropped, another one moves to installed/.
    modtest::put_package(root, "packages", "base.pkg", "1.0.0");
    modtest::put_package(root, "packages", "old.pkg", "0.5.0");

    ModPackageManager m(root);
    std::string error;
    ASSERT_TRUE(m.scan(&error)) << error;

    // Flattened to id@version in a set, so one comparison finds missing and surplus entries alike.
    std::set<std::string> keys;
    for (const auto &[id, versions] : m.catalog)
        for (const auto &[version, package] : versions)
            keys.insert(id + "@" + version);
    EXPECT_EQ(keys, (std::set<std::string>{"base.pkg@1.0.0", "base.pkg@2.0.0", "old.pkg@0.5.0",
                                           "same.pkg@1.0.0", "two.pkg@1.10.0", "two.pkg@1.2.0"}));
    // Indexing the catalogue with [] adds an empty entry when the key is absent, so the key
    // comparison has to come before these lookups.
    const ModPackage &same = m.catalog["same.pkg"]["1.0.0"];
    EXPECT_EQ(same.origin, ModPackageOrigin::installed);
    EXPECT_TRUE(same.shadows_bundled);
    EXPECT_EQ(same.folder, root / "installed/same.pkg/1.0.0");
    EXPECT_EQ(m.catalog["base.pkg"]["1.0.0"].origin, ModPackageOrigin::bundled);
    EXPECT_FALSE(m.catalog["base.pkg"]["1.0.0"].shadows_bundled);
    // The flag goes by id, not by version: installed 2.0.0 shadows bundled 1.0.0, while two.pkg
    // has no bundled copy and shadows nothing.
    EXPECT_TRUE(m.catalog["base.pkg"]["2.0.0"].shadows_bundled);
    EXPECT_FALSE(m.catalog["two.pkg"]["1.2.0"].shadows_bundled);

    // Exactly two: the empty folder, the stray file and the dropped duplicate from the old layout
    // add no message.
    ASSERT_EQ(m.scan_messages.size(), 2u);
    std::set<std::string> messages = as_set(m.scan_messages);
    EXPECT_TRUE(messages.contains((root / "installed/named.pkg/9.9.9/manifest.toml").string() +
                                  ": package path does not match manifest id/version"));
    const std::string bad = (root / "installed/bad.pkg/1.0.0/manifest.toml").string() + ": ";
    // Only the path prefix is compared, which leaves the wording of the manifest error free to
    // change.
    EXPECT_TRUE(std::any_of(messages.begin(), messages.end(),
                            [&](const std::string &s) { return s.starts_with(bad); }));

    EXPECT_FALSE(fs::exists(root / "packages"));
    EXPECT_TRUE(fs::exists(root / "installed/old.pkg/0.5.0/manifest.toml"));
    // Version 1.0.0 of base.pkg already ships in bundled/, so the migration discards the old copy
    // instead of installing it.
    EXPECT_FALSE(fs::exists(root / "installed/base.pkg/1.0.0"));

    // The version rule: highest by version order, a named one or nothing.
    ASSERT_NE(m.selected_package("two.pkg"), nullptr);
    // As text "1.10.0" sorts before "1.2.0"; the numeric comparison 10 > 2 makes it the highest.
    EXPECT_EQ(m.selected_package("two.pkg")->version, "1.10.0");
    m.selections["two.pkg"].version = "1.2.0";
    EXPECT_EQ(m.selected_package("two.pkg")->version, "1.2.0");
    // A named version that does not exist gives null; there is no fallback to 1.10.0.
    m.selections["two.pkg"].version = "3.0.0";
    EXPECT_EQ(m.selected_package("two.pkg"), nullptr);
    EXPECT_EQ(m.selected_feature("same.pkg", "legacy")->name, "same.pkg");
    EXPECT_EQ(m.selected_feature("same.pkg", "other"), nullptr);

    // A selection without a package stays and is reported.
    m.selections["gone.pkg"].enabled = true;
    // two.pkg still names the absent version 3.0.0 but is not listed, as the catalogue does hold
    // that id.
    EXPECT_EQ(m.dormant_selections(), std::vector<std::string>{"gone.pkg"});
}

TEST(CatalogScan, VersionTiesGoToTheFirstInByteOrder) {
    ModCatalog catalog;
    // "1.0.0." is the same version as "1.0.0" (one trailing dot is tolerated).
    for (const char *v : {"1.0.0.", "0.9.0", "1.0.0"}) {
        catalog["p"][v].id = "p";
        catalog["p"][v].version = v;
    }
    // Without a real tie the lookup below would prove nothing about how ties are settled.
    ASSERT_EQ(compare_semver("1.0.0.", "1.0.0"), 0);
    const ModPackage *chosen = find_selected(catalog, "p", ModSelection());
    ASSERT_NE(chosen, nullptr);
    // "1.0.0" is a prefix of "1.0.0." and so comes first in byte order, although it was added
    // last.
    EXPECT_EQ(chosen->version, "1.0.0");
    EXPECT_EQ(find_selected(catalog, "q", ModSelection()), nullptr);
}

TEST(CatalogScan, ListingFailuresEndTheScanWithTheirMessage) {
    testsupport::TempDir tmp;
    const fs::path root = tmp.path();
    // A plain file named bundled makes the directory listing fail, while a bundled/ that does not
    // exist is accepted, as the second scan shows.
    modtest::write_text(root / "bundled", "a file where a folder belongs");
    modtest::put_package(root, "installed", "kept.pkg", "1.0.0");
    ModPackageManager m(root);
    std::string error;
    EXPECT_FALSE(m.scan(&error));
    EXPECT_EQ(error, "cannot scan packages: Not a directory");
    EXPECT_TRUE(m.catalog.empty()); // installed/ is not read after bundled/ failed

    fs::remove(root / "bundled");
    modtest::write_text(root / "installed/file.pkg", "x"); // a file among id folders is skipped
    // The same manager recovers from the failed scan and now finds kept.pkg alone.
    EXPECT_TRUE(m.scan(&error));
    EXPECT_EQ(m.catalog.size(), 1u);
}

TEST(CatalogScan, AFailedMigrationKeepsTheOldLayoutWithOneMessage) {
    testsupport::TempDir tmp;
    const fs::path root = tmp.path();
    modtest::put_package(root, "packages", "a.pkg", "1.0.0");
    modtest::put_package(root, "packages", "b.pkg", "1.0.0");
    // A file where the installed/ folder belongs blocks both moves, and the single message counts
    // the two versions together.
    modtest::write_text(root / "installed", "in the way");
    ModPackageManager m(root);
    std::string error;
    EXPECT_FALSE(m.scan(&error));
    ASSERT_EQ(m.scan_messages.size(), 1u);
    EXPECT_EQ(m.scan_messages[0], (root / "packages").string() +
                                      ": could not migrate 2 package version(s) to " +
                                      (root / "installed").string() + "; the old catalog was left in place");
    EXPECT_TRUE(fs::exists(root / "packages/a.pkg/1.0.0/manifest.toml"));
}

TEST(CatalogScan, AMigrationAcrossFileSystemsCopiesLinksAsLinks) {
    testsupport::TempDir tmp;
    const fs::path root = tmp.path();
    // mkdtemp writes the final name over the X characters, so this has to be a writable array. On
    // Linux /dev/shm is normally a memory file system of its own, and a plain rename into it from
    // another one fails.
    char shm[] = "/dev/shm/psx-mods-XXXXXX";
    ASSERT_NE(::mkdtemp(shm), nullptr);
    const fs::path elsewhere = shm;
    // The destructor also runs when an ASSERT leaves the test early. It passes an error_code so
    // that a failed removal does not throw out of a destructor.
    struct Gone {
        fs::path p;
        ~Gone() {
            std::error_code ec;
            fs::remove_all(p, ec);
        }
    } gone{elsewhere};
    fs::create_directories(root / "installed");
    // The id folder in installed/ is a link to the other file system, so the migration target lies
    // there although its path is under root.
    fs::create_directory_symlink(elsewhere, root / "installed/link.pkg");
    const fs::path old = modtest::put_package(root, "packages", "link.pkg", "1.0.0");
    fs::create_symlink("manifest.toml", old / "alias.toml");

    ModPackageManager m(root);
    std::string error;
    EXPECT_TRUE(m.scan(&error)) << error;
    EXPECT_TRUE(m.scan_messages.empty());
    EXPECT_TRUE(fs::is_symlink(elsewhere / "1.0.0/alias.toml"));
    // The relative target has to arrive unchanged; a copy that followed the link would leave a
    // regular file here instead.
    EXPECT_EQ(fs::read_symlink(elsewhere / "1.0.0/alias.toml"), "manifest.toml");
    EXPECT_FALSE(fs::exists(root / "packages"));
    EXPECT_EQ(m.catalog.count("link.pkg"), 1u);
}

TEST(CatalogScan, DeveloperFeaturesAreStrippedWhenTheBuildHasNone) {
    testsupport::TempDir tmp;
    const fs::path root = tmp.path();
    modtest::put_package(root, "installed", "mixed.pkg", "1.0.0", kTwoFeatures);
    modtest::put_package(root, "installed", "devonly.pkg", "1.0.0", R"(
[[feature]]
id = "dev"
name = "Dev"
channel = "developer"
)");
    ModPackageManager m(root);
    ASSERT_TRUE(m.scan(nullptr));
    EXPECT_EQ(m.catalog.size(), 2u);
    EXPECT_EQ(m.catalog["mixed.pkg"]["1.0.0"].features.size(), 2u);

    // The flag takes effect at the next scan; the catalogue already built keeps its developer
    // features.
    m.developer_features_enabled = false;
    ASSERT_TRUE(m.scan(nullptr));
    // devonly.pkg had no other feature, so the whole package disappears, while mixed.pkg stays
    // with one.
    ASSERT_EQ(m.catalog.size(), 1u);
    const ModPackage &mixed = m.catalog["mixed.pkg"]["1.0.0"];
    ASSERT_EQ(mixed.features.size(), 1u);
    EXPECT_EQ(mixed.features[0].id, "main");
    EXPECT_TRUE(mixed.options.empty());

    m.ignored_package_ids = {"mixed.pkg"};
    ASSERT_TRUE(m.scan(nullptr));
    // mixed.pkg is now ignored by id and devonly.pkg is still stripped, because the flag remains
    // off.
    EXPECT_TRUE(m.catalog.empty());
}

TEST(CatalogManager, CopiesAreDeepMovesEmptyTheSourceAndSetRootKeepsTheOverrides) {
    testsupport::TempDir tmp;
    modtest::put_package(tmp.path(), "installed", "a.pkg", "1.0.0");
    ModPackageManager m(tmp.path());
    ASSERT_TRUE(m.scan(nullptr));
    // Gives each container some content, so that one missed by a copy, a move or set_root would
    // show.
    m.selections["a.pkg"].enabled = true;
    m.quick_mods["a.pkg/legacy"] = true;
    m.shared_sources["disc"] = "/x";
    m.generated_resource_defaults[{"a", "b", "c"}] = "/y";
    m.scan_messages = {"note"};
    m.ignored_package_ids = {"z"};

    ModPackageManager copy = m;
    // Changes the copy at two depths, a selection and a package inside the nested map; neither may
    // reach m.
    copy.selections["a.pkg"].enabled = false;
    copy.catalog["a.pkg"]["1.0.0"].name = "changed";
    EXPECT_TRUE(m.selections["a.pkg"].enabled);
    EXPECT_EQ(m.catalog["a.pkg"]["1.0.0"].name, "a.pkg");

    ModPackageManager moved = std::move(copy);
    // The class promises more than the usual valid but unspecified state after a move: each of
    // these containers has to be empty.
    EXPECT_TRUE(copy.catalog.empty());
    EXPECT_TRUE(copy.selections.empty());
    EXPECT_TRUE(copy.quick_mods.empty());
    EXPECT_TRUE(copy.shared_sources.empty());
    EXPECT_TRUE(copy.generated_resource_defaults.empty());
    EXPECT_TRUE(copy.scan_messages.empty());
    EXPECT_EQ(moved.catalog["a.pkg"]["1.0.0"].name, "changed");
    // Move assignment has to meet the same promise, here into an object that was itself moved
    // from.
    copy = std::move(moved);
    EXPECT_TRUE(moved.catalog.empty());
    EXPECT_EQ(copy.catalog.size(), 1u);

    // What belongs to one tree is cleared: catalogue, selections, shared sources and generated
    // defaults. Quick mods, messages and ignored ids stay. The new folder is never created here,
    // so setting a root does not need it to exist.
    m.set_root(tmp.path() / "other");
    EXPECT_EQ(m.root, tmp.path() / "other");
    EXPECT_EQ(m.installed_root(), tmp.path() / "other/installed");
    EXPECT_EQ(m.bundled_root(), tmp.path() / "other/bundled");
    EXPECT_TRUE(m.catalog.empty());
    EXPECT_TRUE(m.selections.empty());
    EXPECT_TRUE(m.shared_sources.empty());
    EXPECT_TRUE(m.generated_resource_defaults.empty());
    EXPECT_EQ(m.quick_mods.size(), 1u);
    EXPECT_EQ(m.scan_messages, std::vector<std::string>{"note"});
    EXPECT_EQ(m.ignored_package_ids, std::vector<std::string>{"z"});
    EXPECT_TRUE(m.developer_features_enabled);
}
