// The fixture manifests read into the packages written out here by hand, field by field.
#include <gtest/gtest.h>

#include "mod_packages.h"
#include "mod_test_support.h"

using namespace VelkarothV4;

namespace {

// Each test parses one manifest from the fixture folder through read_fixture and compares the
// resulting ModPackage with values written here, so a change in how a key is read, defaulted or
// ordered fails on the field concerned. The three fixtures are a format 7 package, a format 1
// package whose contents gather under one feature, and a format 11 package that fills many more
// tables. Vector sizes are checked with ASSERT, which leaves the test before a missing element
// could be indexed, while plain values use EXPECT so that one run reports every difference. The
// tests keep no state between them and can run in any order.
const std::filesystem::path kFixtures = PSX_MOD_FIXTURES;
// Three different digests, so a field filled from the wrong key cannot match by accident. They are
// compared as text, which makes the case of the digits part of the expectation.
const std::string kEmpty = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
const std::string kPayload = "7f2a245342744eb7f2e53d8372b77e30df4edfc0094bea650c4e4baf901ea71d";
const std::string kDonor = "9395d5a0333abe9a54d9570bf8a2df6074832f101d430412932528dcfcf627e2";

// A failed read is recorded with EXPECT because ASSERT returns without a value and so cannot be
// used in a function that returns one. The caller therefore goes on with whatever p holds, and its
// first ASSERT on a size is what stops a test whose package came back empty.
ModPackage read_fixture(const char *name) {
    ModPackage p;
    std::string error;
    EXPECT_TRUE(ModPackageManager::read_manifest(kFixtures / name, p, &error)) << error;
    return p;
}

using Bytes = std::vector<uint8_t>;

} // namespace

// One feature with two options, two patches and a plugin. The two patches are chosen to differ:
// one takes its bytes from an option and has no condition, the other has literal bytes and a
// condition.
TEST(ManifestFixtures, DemoWide) {
    const ModPackage p = read_fixture("demo_wide.toml");
    EXPECT_EQ(p.format_version, 7);
    EXPECT_EQ(p.id, "demo.wide");
    EXPECT_EQ(p.version, "1.2.0");
    EXPECT_EQ(p.name, "Demo wide");
    EXPECT_EQ(p.resolver, "declarative");
    EXPECT_EQ(p.save_compatibility, "shared");
    EXPECT_EQ(p.channel, ModChannel::stable);
    // The folder is the directory that holds the manifest, not the path of the manifest itself;
    // paths named inside a manifest are joined to it, as the legacy test shows with its patch
    // file.
    EXPECT_EQ(p.folder, kFixtures);
    ASSERT_EQ(p.targets.size(), 1u);
    EXPECT_EQ(p.targets[0].game_id, "TEST-00001");
    EXPECT_EQ(p.targets[0].disc_sha256, "");

    ASSERT_EQ(p.features.size(), 1u);
    const ModFeature &f = p.features[0];
    EXPECT_EQ(f.id, "wide");
    EXPECT_EQ(f.name, "Wide view");
    EXPECT_EQ(f.group, "General");
    EXPECT_TRUE(f.default_enabled);
    // The flags are joined into one check, so a failure says that at least one of the five was set
    // but not which.
    EXPECT_FALSE(f.legacy || f.hidden || f.quick || f.host_only || f.vsync_off);

    ASSERT_EQ(p.options.size(), 2u);
    const ModOption &fov = p.options[0], &hud = p.options[1];
    EXPECT_EQ(fov.feature, "wide");
    EXPECT_EQ(fov.id, "fov");
    EXPECT_EQ(fov.label, "FOV");
    EXPECT_EQ(fov.type, ModOptionType::integer);
    EXPECT_EQ(fov.min, 0);
    EXPECT_EQ(fov.max, 100);
    EXPECT_EQ(fov.step, 5);
    // Defaults are held as text whatever the option's type: the integer 50 is "50", and a
    // boolean's default in the other fixtures is "true" or "false". 50 also lies on the option's
    // grid, ten steps of 5 above the minimum 0.
    EXPECT_EQ(fov.default_value, "50");
    EXPECT_EQ(fov.group, "General");
    EXPECT_EQ(hud.type, ModOptionType::choice);
    EXPECT_EQ(hud.default_value, "left");
    ASSERT_EQ(hud.choices.size(), 2u);
    // A choice keeps its value apart from its label. Conditions name the value, so the second
    // patch below is tied to "centre", and changing the label's spelling would not affect it.
    EXPECT_EQ(hud.choices[1].value, "centre");
    EXPECT_EQ(hud.choices[1].label, "Centre");

    ASSERT_EQ(p.patches.size(), 2u);
    const ModPatch &lui = p.patches[0], &disc = p.patches[1];
    EXPECT_EQ(lui.feature, "wide");
    EXPECT_EQ(lui.target, ModPatchTarget::main_exe);
    EXPECT_EQ(lui.address, 0x80010000u);
    EXPECT_EQ(lui.expected, (Bytes{0x00, 0x00, 0x04, 0x3C, 0x00, 0x00, 0x84, 0x34}));
    // The new bytes come from option fov, so the literal replacement stays empty. Code that
    // handles a patch has to look at replace_from_option before it takes an empty replace to mean
    // that there is nothing to write.
    EXPECT_TRUE(lui.replace.empty());
    EXPECT_EQ(lui.replace_from_option, "fov");
    EXPECT_EQ(lui.encoding, ModValueEncoding::mips_lui_ori_u32);
    EXPECT_EQ(lui.replace_from_offset, 0);
    EXPECT_EQ(lui.addend, 0);
    EXPECT_TRUE(lui.omit_when_default);
    EXPECT_TRUE(lui.conditions.empty());
    EXPECT_EQ(lui.when_option, "");
    EXPECT_EQ(lui.order, 0);
    EXPECT_EQ(disc.target, ModPatchTarget::disc_user);
    EXPECT_EQ(disc.address, 0x9300u);
    EXPECT_EQ(disc.expected, (Bytes{0x01, 0x02}));
    EXPECT_EQ(disc.replace, (Bytes{0x03, 0x04}));
    // A condition on one option is held twice, once in conditions and once as the pair when_option
    // and when_value, and the two must agree.
    EXPECT_EQ(disc.conditions, (ModConditions{{"hud", "centre"}}));
    EXPECT_EQ(disc.when_option, "hud");
    EXPECT_EQ(disc.when_value, "centre");
    EXPECT_FALSE(disc.has_when_integer);
    // In this fixture the orders equal the positions, 0 and 1. The format 11 fixture has orders of
    // -3, 4 and 9, so an order may be negative and must not be used as an index.
    EXPECT_EQ(disc.order, 1);

    ASSERT_EQ(p.plugins.size(), 1u);
    EXPECT_EQ(p.plugins[0].feature, "wide");
    EXPECT_EQ(p.plugins[0].id, "demo.plugin");
    EXPECT_TRUE(p.plugins[0].netplay_local_view);
    EXPECT_FALSE(p.plugins[0].netplay_input || p.plugins[0].netplay_host_output ||
                 p.plugins[0].netplay_host_only);
    EXPECT_EQ(p.plugins[0].order, 0);
    // Tables that this fixture does not fill must come out empty. Each of them is filled in one of
    // the other two fixtures, so this is where an entry made up for an absent table would show.
    EXPECT_TRUE(p.overlays.empty() && p.resources.empty() && p.constraints.empty() &&
                p.derived_discs.empty() && p.feature_requirements.empty() && p.dependencies.empty() &&
                p.conflicts.empty());
}

// A package without a feature table still gets one feature, with the id "legacy", and its option
// and patch are attached to that id. Later code can then treat old and new packages alike, going
// from feature to contents.
TEST(ManifestFixtures, LegacyFormatOne) {
    const ModPackage p = read_fixture("legacy_v1.toml");
    EXPECT_EQ(p.format_version, 1);
    EXPECT_EQ(p.id, "old.mod");
    EXPECT_EQ(p.version, "0.9.1");
    ASSERT_EQ(p.targets.size(), 1u);
    EXPECT_EQ(p.targets[0].game_id, "*");
    ASSERT_EQ(p.dependencies.size(), 2u);
    EXPECT_EQ(p.dependencies[0].id, "base.lib");
    // Version requirements are kept as text and not reduced to a number: "*" and ">=1.0.0" here,
    // "^1.2" in the format 11 fixture.
    EXPECT_EQ(p.dependencies[0].version, "*");
    EXPECT_EQ(p.dependencies[1].version, ">=1.0.0");
    // Repeated conflict ids are not folded: the two equal entries stay two, so code that walks the
    // list must tolerate duplicates.
    EXPECT_EQ(p.conflicts, (std::vector<std::string>{"other.mod", "other.mod"}));

    ASSERT_EQ(p.features.size(), 1u);
    const ModFeature &f = p.features[0];
    EXPECT_EQ(f.id, "legacy");
    EXPECT_EQ(f.name, "Old mod");
    EXPECT_EQ(f.author, "Someone");
    EXPECT_EQ(f.description, "Works on every game");
    EXPECT_EQ(f.group, "General");
    EXPECT_TRUE(f.legacy);
    // The feature supplied for an old package is marked legacy but is not enabled by default.
    EXPECT_FALSE(f.default_enabled || f.hidden || f.quick || f.host_only || f.vsync_off);

    ASSERT_EQ(p.options.size(), 1u);
    EXPECT_EQ(p.options[0].feature, "legacy");
    EXPECT_EQ(p.options[0].type, ModOptionType::boolean);
    EXPECT_EQ(p.options[0].default_value, "true");

    ASSERT_EQ(p.patches.size(), 1u);
    EXPECT_EQ(p.patches[0].feature, "legacy");
    EXPECT_EQ(p.patches[0].target, ModPatchTarget::disc_raw);
    EXPECT_EQ(p.patches[0].address, 4704u);
    EXPECT_EQ(p.patches[0].expected, (Bytes{0xAA, 0xBB}));
    EXPECT_EQ(p.patches[0].replace, (Bytes{0xCC, 0xDD}));
    EXPECT_EQ(p.patches[0].when_option, "enabled_fix");

    ASSERT_EQ(p.derived_discs.size(), 1u);
    const ModDerivedDisc &d = p.derived_discs[0];
    EXPECT_EQ(d.kind, "vcdiff");
    // The patch file's path is already joined to the package's folder, so it can be opened
    // whatever the working directory is.
    EXPECT_EQ(d.patch_path, kFixtures / "legacy_v1.vcdiff");
    EXPECT_EQ(d.patch_sha256, kPayload);
    EXPECT_EQ(d.output_size, 1234u);
    EXPECT_EQ(d.output_sha256, kEmpty);
    // A boolean option is matched by the text "true", in the same form as the option's
    // default_value.
    EXPECT_EQ(d.conditions, (ModConditions{{"enabled_fix", "true"}}));
    EXPECT_EQ(d.when_option, "enabled_fix");
    EXPECT_EQ(d.when_value, "true");
}

// Beyond the plain reading of keys, this fixture covers values a feature takes from its package,
// equal option ids in two features, negative numbers, several conditions on one entry, and
// overlays backed by a file or by a resource.
TEST(ManifestFixtures, FormatElevenUsesEveryTable) {
    const ModPackage p = read_fixture("full_v11.toml");
    EXPECT_EQ(p.format_version, 11);
    EXPECT_EQ(p.version, "2.0.0-rc.1");
    EXPECT_EQ(p.author, "Modder");
    EXPECT_EQ(p.license, "MIT");
    ASSERT_EQ(p.author_links.size(), 2u);
    EXPECT_EQ(p.author_links[1].name, "Mirror");
    EXPECT_EQ(p.author_links[1].url, "http://mirror.example.org");
    EXPECT_EQ(p.source_url, "https://example.org/full");
    EXPECT_EQ(p.source_name, "Project page");
    EXPECT_EQ(p.save_compatibility, "isolated");
    EXPECT_EQ(p.channel, ModChannel::experimental);
    EXPECT_EQ(p.prepare, "donor.prep");
    EXPECT_EQ(p.conflicts, (std::vector<std::string>{"bad.pkg"}));
    EXPECT_EQ(p.targets[0].exe_sha256, "00112233");
    EXPECT_EQ(p.targets[0].disc_sha256, kEmpty);
    ASSERT_EQ(p.dependencies.size(), 1u);
    EXPECT_EQ(p.dependencies[0].version, "^1.2");

    ASSERT_EQ(p.features.size(), 3u);
    const ModFeature &core = p.features[0], &extra = p.features[1], &host = p.features[2];
    EXPECT_EQ(core.group, "Display");
    EXPECT_EQ(core.author, "Modder");
    EXPECT_EQ(core.description, "The main part");
    EXPECT_TRUE(core.default_enabled && core.quick && core.vsync_off);
    // A feature's own channel wins over the package's: the package is experimental, yet core is
    // developer. The feature extra shows the other case.
    EXPECT_EQ(core.channel, ModChannel::developer);
    EXPECT_FALSE(core.host_only);
    EXPECT_TRUE(extra.hidden);
    EXPECT_EQ(extra.channel, ModChannel::experimental); // the package's
    EXPECT_TRUE(host.host_only);

    ASSERT_EQ(p.options.size(), 7u);
    // A range may start below zero, and the default still lies on its grid: -10 plus four steps of
    // 2 is -2.
    EXPECT_EQ(p.options[0].min, -10);
    EXPECT_EQ(p.options[0].step, 2);
    EXPECT_EQ(p.options[0].default_value, "-2");
    EXPECT_EQ(p.options[1].step, 1);
    EXPECT_EQ(p.options[3].default_value, "false"); // boolean without default
    const ModOption &mode = p.options[4];
    // This is a bare option id. Ids are unique only within a feature, as the two options named
    // "on" show, so it has to be read together with the feature the option belongs to.
    EXPECT_EQ(mode.disabled_by, "on");
    EXPECT_EQ(mode.group, "Look");
    EXPECT_EQ(mode.description, "How it looks");
    EXPECT_EQ(p.options[5].feature, "extra");
    EXPECT_EQ(p.options[5].id, "on"); // the same id as core's, in another feature

    ASSERT_EQ(p.resources.size(), 3u);
    const ModResource &donor = p.resources[0], &disc = p.resources[1], &pack = p.resources[2];
    EXPECT_EQ(donor.format, "file");
    EXPECT_EQ(donor.size, 4096);
    EXPECT_EQ(donor.sha256, kDonor);
    EXPECT_TRUE(donor.required);
    EXPECT_EQ(donor.description, "A file");
    EXPECT_EQ(donor.file_patterns, "*.bin");
    EXPECT_EQ(donor.file_description, "Binary files");
    EXPECT_EQ(disc.format, "psx-disc");
    // 34816 is 17 sectors of 2048 bytes: a disc is measured by the user data of its sectors, not
    // by the length of the container it comes in.
    EXPECT_EQ(disc.size, 34816);
    EXPECT_TRUE(disc.input_only && disc.hidden);
    EXPECT_EQ(disc.shared_source, "donor.disc");
    EXPECT_EQ(pack.format, "folder");
    EXPECT_EQ(pack.texture_game_id, "TEST-00001");
    // The default path is stored as written: the "." component is still there and the package's
    // folder is not put in front, unlike an overlay's path.
    EXPECT_EQ(pack.default_path, "textures/./pack");
    // A folder has no single length or digest to verify, so both stay unset. The media loader
    // refuses the format "folder" for its part.
    EXPECT_EQ(pack.size, 0);
    EXPECT_EQ(pack.sha256, "");

    ASSERT_EQ(p.constraints.size(), 2u);
    // Which fields of a constraint count depends on its kind: this one uses direction and options,
    // the next one the requires_ fields. The options are an ordered list, and nondecreasing over
    // lo and hi means lo <= hi, with equal values allowed.
    EXPECT_EQ(p.constraints[0].kind, ModConstraintKind::ordered_integer);
    EXPECT_EQ(p.constraints[0].direction, ModOrderDirection::nondecreasing);
    EXPECT_EQ(p.constraints[0].options, (std::vector<std::string>{"lo", "hi"}));
    EXPECT_EQ(p.constraints[1].kind, ModConstraintKind::requires_feature);
    EXPECT_EQ(p.constraints[1].requires_feature, "extra");
    EXPECT_EQ(p.constraints[1].requires_option, "on");
    EXPECT_EQ(p.constraints[1].requires_value, "true");

    ASSERT_EQ(p.feature_requirements.size(), 1u);
    // The two feature names live in different packages: feature is this package's own, while
    // requires_feature is looked for in base.lib, at a version that meets the requirement.
    const ModFeatureRequirement &req = p.feature_requirements[0];
    EXPECT_EQ(req.feature, "extra");
    EXPECT_EQ(req.package, "base.lib");
    EXPECT_EQ(req.requires_feature, "textures");
    EXPECT_EQ(req.version, ">=1.0.0");
    EXPECT_EQ(req.conditions, (ModConditions{{"on", "true"}}));

    ASSERT_EQ(p.patches.size(), 3u);
    const ModPatch &from = p.patches[0], &sparse = p.patches[1], &raw = p.patches[2];
    EXPECT_EQ(from.replace_from_option, "hi");
    EXPECT_EQ(from.encoding, ModValueEncoding::u8);
    // An offset of 1 and an addend of 10 differ from each other and from the zeros of the format 7
    // fixture, so swapping the two or dropping either fails here.
    EXPECT_EQ(from.replace_from_offset, 1);
    EXPECT_EQ(from.addend, 10);
    EXPECT_TRUE(from.omit_when_default);
    EXPECT_EQ(from.order, -3);
    // Two conditions apply, but the when_option pair can mirror only one of them. Code that read
    // just that pair would miss the condition on option "on", so conditions is the complete list.
    EXPECT_EQ(from.conditions, (ModConditions{{"mode", "a"}, {"on", "false"}}));
    EXPECT_EQ(from.when_option, "mode"); // the smallest id
    EXPECT_EQ(from.when_value, "a");
    // One patch may change several places, each field with its own offset and its own source: the
    // first takes its value from option scale, the last has two literal bytes.
    ASSERT_EQ(sparse.fields.size(), 3u);
    EXPECT_EQ(sparse.fields[0].option, "scale");
    EXPECT_EQ(sparse.fields[0].encoding, ModValueEncoding::mips_lui_ori_u32);
    EXPECT_EQ(sparse.fields[1].offset, 2);
    EXPECT_EQ(sparse.fields[1].encoding, ModValueEncoding::u16le);
    EXPECT_EQ(sparse.fields[1].addend, 10);
    EXPECT_EQ(sparse.fields[2].offset, 8);
    EXPECT_EQ(sparse.fields[2].replace, (Bytes{0xAB, 0xCD}));
    // A separate flag says that there is an integer predicate, because the value alone cannot:
    // here the test is lo >= 0, and its 0 is a real bound.
    EXPECT_TRUE(sparse.has_when_integer);
    EXPECT_EQ(sparse.when_integer_option, "lo");
    EXPECT_EQ(sparse.when_integer_op, ModIntegerPredicateOp::ge);
    EXPECT_EQ(sparse.when_integer_value, 0);
    EXPECT_EQ(sparse.order, 1);
    EXPECT_EQ(raw.target, ModPatchTarget::disc_raw);
    EXPECT_EQ(raw.address, 2350u);

    ASSERT_EQ(p.overlays.size(), 2u);
    const ModOverlay &file = p.overlays[0], &slice = p.overlays[1];
    EXPECT_EQ(file.target, ModPatchTarget::disc_user);
    EXPECT_EQ(file.offset, 20480u);
    EXPECT_EQ(file.path, kFixtures / "full_v11_payload.bin");
    EXPECT_EQ(file.sha256, kPayload);
    EXPECT_EQ(file.size, 14u); // the payload's length, not the ignored size key
    EXPECT_EQ(file.expected_sha256, "");
    EXPECT_EQ(file.conditions, (ModConditions{{"on", "true"}}));
    EXPECT_TRUE(file.has_when_feature);
    EXPECT_EQ(file.when_feature_package, "other.pkg");
    EXPECT_EQ(file.when_feature_id, "hd");
    EXPECT_FALSE(file.when_feature_enabled);
    EXPECT_EQ(file.order, 0);
    EXPECT_EQ(slice.resource, "donor");
    // The slice ends exactly where the donor does: 96 plus 4000 is 4096, the size declared for
    // that resource. One byte more in either number would run past the end.
    EXPECT_EQ(slice.resource_offset, 96);
    EXPECT_EQ(slice.size, 4000u);
    EXPECT_EQ(slice.expected_sha256, kEmpty);
    // An overlay backed by a resource has no file of its own, so its path is empty; the first
    // overlay is the opposite case.
    EXPECT_TRUE(slice.path.empty());
    EXPECT_FALSE(slice.has_when_feature);
    // Without a feature condition this flag still reads true, so it means something only when
    // has_when_feature is set. The first overlay has both fields the other way round and is tied
    // to the feature hd being off.
    EXPECT_TRUE(slice.when_feature_enabled);
    EXPECT_EQ(slice.order, 9);

    ASSERT_EQ(p.plugins.size(), 3u);
    EXPECT_EQ(p.plugins[0].id, "psx.crt-filter");
    EXPECT_TRUE(p.plugins[0].netplay_input);
    EXPECT_EQ(p.plugins[0].order, 4);
    const ModPlugin &none = p.plugins[1];
    EXPECT_FALSE(none.netplay_input || none.netplay_local_view || none.netplay_host_output ||
                 none.netplay_host_only);
    EXPECT_EQ(none.order, 1);
    EXPECT_EQ(none.conditions, (ModConditions{{"on", "false"}}));
    EXPECT_TRUE(p.plugins[2].netplay_host_only);
    // An integer option is matched in a condition by its text, "2", just as its default is held as
    // text.
    EXPECT_EQ(p.plugins[2].conditions, (ModConditions{{"level", "2"}}));
}
