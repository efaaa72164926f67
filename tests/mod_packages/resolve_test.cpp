// Resolution over mods trees on disk: the demo fixture's writes and plugin with fingerprints
// hashed by Python's hashlib from texts written here by hand, a table of scenarios over the
// package checks and the contributions of packages, what leaves the fingerprint unchanged and
// what changes it, and the three parts together from an installed archive to the fingerprint of
// a fresh manager.
#include <functional>

#include "mods.h"
#include "resolve_support.h"

using namespace VelkarothV4;
using namespace modtest;
namespace fs = std::filesystem;

namespace {

// Digests of fixed texts, from hashlib.
const std::string kDisc = "6bf99799d0ef91be6c25a22943f74caaf655814b216ee8cb52ef61223d4f2d06"; // "disc"
// Digest of the four bytes "ABCD". Rows that write this text to one.bin put the digest in the
// overlay's sha256 line, and the fingerprint text repeats the digest where the plan itself carries
// the bytes 41424344.
const std::string kShaABCD = "e12e115acf4552b2568b55e93cbd39394c4ef81c82447fafc997882a02d23677";
// Digest of "WXYZ", the second overlay payload. It differs from "ABCD" so that a row with both
// files shows which of them reached the plan.
const std::string kShaWXYZ = "21e32f5321cad49ab4cf78ba5ed231e0f36d0c78d34108fda1be939f33fba149";
const std::string kShaDonor =
    "fdeab9acf3710362bd2658cdc9a29e8f9c757fcf9811603a8c447cd1d9151108"; // bytes 0..63
const std::string kShaSlice =
    "e0e6e3c1c64422cc76229d0c35ba817a281f8fc4014faa3e9152428a08a73ab3";                         // bytes 8..11
const std::string kShaVcd = "807e7c542324d83c0bbf1a1e99c2fe68715b4246b3d8c641dabd5bbf7cf5f036"; // "VCD"
// Used for expected_sha256 and output_sha256. Resolution gets a digest of the disc and not its
// bytes, so these values are just carried from the manifest into the fingerprint text.
const std::string kShaEmpty = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// The text in extra follows default_enabled directly, so bare key lines passed there still belong
// to this [[feature]] table. The closing blank line lets callers append the next table with a
// plain +.
std::string feature(const std::string &id, bool on = true, const std::string &extra = "") {
    return "[[feature]]\nid = \"" + id + "\"\nname = \"" + id +
           "\"\ndefault_enabled = " + (on ? "true" : "false") + "\n" + extra + "\n";
}

// The address is pasted without quotes and must therefore be a TOML integer such as 0x80001000,
// while expected and replace are quoted hex strings such as "00" and "01".
std::string plain_patch(const std::string &feature_id, const std::string &address,
                        const std::string &expected, const std::string &replace,
                        const std::string &extra = "") {
    return "[[patch]]\nfeature = \"" + feature_id + "\"\ntarget = \"main_exe\"\naddress = " + address +
           "\nexpected = \"" + expected + "\"\nreplace = \"" + replace + "\"\n" + extra + "\n";
}

// Keys such as order and netplay come in through extra. Without them the manifest's defaults
// apply, which several rows rely on.
std::string plugin(const std::string &feature_id, const std::string &id, const std::string &extra = "") {
    return "[[plugin]]\nfeature = \"" + feature_id + "\"\nid = \"" + id + "\"\n" + extra + "\n";
}

// A dependency names a package and carries no feature key, so it belongs to the package as a
// whole. The default "*" accepts the 1.0.0 packages that the rows install; ">=2.0.0" turns them
// down.
std::string dependency(const std::string &id, const std::string &version = "*") {
    return "[[dependency]]\nid = \"" + id + "\"\nversion = \"" + version + "\"\n";
}

// Each byte equals its own position, so a slice can be checked by eye: offset 8 and size 4 must
// give 08 09 0a 0b.
std::string donor_bytes() {
    std::string b;
    // The count has to stay at 64. The manifest's size line, kShaDonor and the long hex list in
    // the resource row all depend on it.
    for (int i = 0; i < 64; ++i)
        b += char(i);
    return b;
}

// A verified 64-byte file resource "donor" of feature f, and an overlay of its bytes 8..11.
std::string donor_and_slice(const std::string &extra_overlay = "") {
    // Two digests are involved: the resource's sha256 covers the whole 64-byte file, the overlay's
    // sha256 covers just the four bytes cut from it. extra_overlay comes after the overlay's last
    // key, so a line such as "order = 5" belongs to the overlay and not to the resource.
    return "[[resource]]\nfeature = \"f\"\nid = \"donor\"\nlabel = \"Donor\"\nsize = 64\nsha256 = \"" +
           kShaDonor +
           "\"\n\n[[overlay]]\nfeature = \"f\"\ntarget = \"disc_user\"\noffset = 0x100\nresource = "
           "\"donor\"\n"
           "resource_offset = 8\nsize = 4\nsha256 = \"" +
           kShaSlice + "\"\nexpected_sha256 = \"" + kShaEmpty + "\"\n" + extra_overlay + "\n";
}

// The overlay is tied to feature "f" and to disc_user. Like an address, the offset is an unquoted
// TOML integer; the plan and the fingerprint text print it in hex without the prefix, so 0x200
// appears as 200.
std::string file_overlay(const std::string &file, const std::string &sha, const std::string &offset,
                         const std::string &extra = "") {
    return "[[overlay]]\nfeature = \"f\"\ntarget = \"disc_user\"\noffset = " + offset + "\nfile = \"" + file +
           "\"\nsha256 = \"" + sha + "\"\n" + extra + "\n";
}

// Writes straight into the selections and skips set_feature_option, so a row can plant a value
// such as "maybe" for a boolean and leave the judgement to resolve. Entries for the package and
// the feature are created on the way if they are absent.
void set_value(Tree &t, const std::string &package, const std::string &feature_id, const std::string &option,
               const std::string &value) {
    // Other fields of a newly created entry keep their defaults, so no version is pinned by this.
    t.m.selections[package].features[feature_id].values[option] = value;
}

// Plugins and built-in resolvers are registered through free functions, outside any manager, and
// would otherwise carry over from one test to the next. The fixture empties both registries around
// each test, so a test must register what its manifests name.
class Resolve : public ::testing::Test {
  protected:
    // Clearing before the test as well as after it covers registrations made outside this fixture.
    void SetUp() override {
        mod_clear_plugins_for_tests();
        mod_clear_builtin_resolvers_for_tests();
    }
    // Cleaning up is the same work as setting up. It matters for ScenarioTable, whose resolver
    // holds references to local variables of the test body and must be gone before another test
    // resolves.
    void TearDown() override { SetUp(); }
    // Holds the files of the Python helpers and the mods folders that tests build by hand. Each
    // Tree has its own directory, so the two do not mix.
    testsupport::TempDir scratch;
};

/* The demo fixture ---------------------------------------------------------------------------- */

TEST_F(Resolve, DemoFixtureWritesPluginAndHashlibFingerprints) {
    // Resolves one package four times while its options change, collecting each plan with the text
    // its fingerprint should be hashed from. The two vectors run in parallel: a plan pushed
    // without its text would shift all later comparisons.
    Tree t;
    // The fixture manifest has to lie in the folder for its id and version before the scan, which
    // is what finds it.
    fs::create_directories(t.folder("demo.wide", "1.2.0"));
    fs::copy_file(fs::path(PSX_MOD_FIXTURES) / "demo_wide.toml",
                  t.folder("demo.wide", "1.2.0") / "manifest.toml");
    t.scan();
    // The manifest names this plugin, and resolve fails when it is not registered, as the end of
    // the test shows.
    ASSERT_TRUE(mod_register_function_override_marker("demo.plugin"));

    std::vector<ModResolution> plans;
    std::vector<std::string> texts;
    // First plan, with the defaults: fov is 50 and hud is left, which gives no write, just the
    // plugin. The option values still appear in the fingerprint text.
    plans.push_back(t.m.resolve("TEST-00001", "", "", false));
    texts.push_back("source_disc=\ndemo.wide@1.2.0\nfeature:wide=enabled\nfeature:wide:fov=50\n"
                    "feature:wide:hud=left\nplugin:demo.plugin:demo.wide:wide\n");
    EXPECT_EQ(describe(plans.back(), t.tmp.path()),
              (std::vector<std::string>{"package demo.wide@1.2.0", "plugin demo.plugin demo.wide/wide"}));

    std::string error;
    // Raising fov to 60 brings in the main_exe write. 60 is 0x3c, the fifth byte of the
    // replacement: 0000043c00008434 becomes 0000043c3c008434, with the other seven bytes as
    // before.
    ASSERT_TRUE(t.m.set_feature_option("demo.wide", "wide", "fov", "60", &error)) << error;
    plans.push_back(t.m.resolve("TEST-00001", "", "", false));
    texts.push_back("source_disc=\n"
                    "demo.wide@1.2.0\n"
                    "feature:wide=enabled\n"
                    "feature:wide:fov=60\n"
                    "feature:wide:hud=left\n"
                    "main_exe@80010000:0000043c00008434>0000043c3c008434:demo.wide:wide\n"
                    "plugin:demo.plugin:demo.wide:wide\n");
    EXPECT_EQ(
        describe(plans.back(), t.tmp.path()),
        (std::vector<std::string>{"package demo.wide@1.2.0",
                                  "write main_exe@80010000 0000043c00008434>0000043c3c008434 demo.wide/wide",
                                  "plugin demo.plugin demo.wide/wide"}));

    ASSERT_TRUE(t.m.set_feature_option("demo.wide", "wide", "hud", "centre", &error)) << error;
    // The disc digest is passed from here on and fills the source_disc line, which was blank in
    // the earlier texts. With hud at centre a disc_user write joins the plan, placed after the
    // main_exe write and before the plugin.
    plans.push_back(t.m.resolve("TEST-00001", "", kDisc, false));
    texts.push_back("source_disc=" + kDisc +
                    "\ndemo.wide@1.2.0\nfeature:wide=enabled\nfeature:wide:fov=60\nfeature:wide:hud=centre\n"
                    "main_exe@80010000:0000043c00008434>0000043c3c008434:demo.wide:wide\n"
                    "disc_user@9300:0102>0304:demo.wide:wide\n"
                    "plugin:demo.plugin:demo.wide:wide\n");
    EXPECT_EQ(describe(plans.back(), t.tmp.path()),
              (std::vector<std::string>{
                  "package demo.wide@1.2.0",
                  "write main_exe@80010000 0000043c00008434>0000043c3c008434 demo.wide/wide",
                  "write disc_user@9300 0102>0304 demo.wide/wide", "plugin demo.plugin demo.wide/wide"}));

    // Nothing installed: the text is the disc line alone.
    ModPackageManager empty(scratch.path() / "none");
    // The folder "none" is neither created nor scanned here. A manager without packages still
    // resolves successfully and has a fingerprint of its own.
    plans.push_back(empty.resolve("TEST-00001", "", "", false));
    texts.push_back("source_disc=\n");

    // Python hashes the handwritten texts, so an error in the program's own text building or
    // hashing cannot cancel itself out in the expected value.
    const std::vector<std::string> digests = hashlib_sha256(texts, scratch.path());
    // Must be fatal: the next checks call back() and index digests with the positions of plans.
    ASSERT_EQ(digests.size(), texts.size());
    // Pins the helper itself with a literal digest of "source_disc=\n". If the Python side altered
    // the line end, for example, this check would fail apart from the comparisons below.
    EXPECT_EQ(digests.back(), "21030b12b8aebc0d759d56d37deff28f08b576762138d3cd6e28de73cd65c87b");
    for (size_t i = 0; i < plans.size(); ++i) {
        // The message looks at errors before taking its first entry, because a failing plan with
        // an empty list would otherwise be indexed out of range.
        EXPECT_TRUE(plans[i].ok) << i << ": " << (plans[i].errors.empty() ? "" : plans[i].errors[0]);
        EXPECT_EQ(plans[i].fingerprint, digests[i]) << texts[i];
    }
    // A plan keeps the selections it was made from. The manager went on to hud=centre afterwards,
    // yet the second plan still answers with its own fov of 60.
    EXPECT_EQ(plans[1].selections.at("demo.wide").features.at("wide").values.at("fov"), "60");

    // Without the plugin compiled in, the plan fails and carries nothing.
    mod_clear_plugins_for_tests();
    // Same manager and same selections as the third plan, apart from the disc argument, so the
    // failure comes from the emptied registry alone.
    const ModResolution missing = t.m.resolve("TEST-00001", "", "", false);
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(missing.errors,
              std::vector<std::string>{"demo.wide/wide: trusted plugin is unavailable: demo.plugin"});
    // A failed plan must not be usable in part: the fov write that was valid a moment ago is gone
    // too, and so is the package list.
    EXPECT_TRUE(missing.writes.empty() && missing.plugins.empty() && missing.packages.empty() &&
                missing.fingerprint.empty() && missing.selections.empty());
}

/* Scenarios ------------------------------------------------------------------------------------ */

struct Scenario {
    // Shown through SCOPED_TRACE, so a failed check names its row. The rows use designated
    // initializers, which C++ requires in declaration order; moving a field here breaks the rows
    // that set it.
    const char *name = "";
    std::function<void(Tree &)> build = {};  // packages and files, before the scan
    std::function<void(Tree &)> select = {}; // selections and edits, after it
    // Default game id handed to resolve. Rows that give no target of their own work with it or
    // with any other id, as the first row shows with SLUS-99999.
    std::string game = "TEST-00001";
    // Digest of the executable passed to resolve. It takes part in target matching and does not
    // appear in the fingerprint text.
    std::string exe = {};
    // Digest of the disc passed to resolve. It takes part in target matching and also becomes the
    // source_disc line of the fingerprint text.
    std::string disc = {};
    // When true, packages with a prepare line are resolved without what their preparation would
    // have to make.
    bool skip_prepared = false;
    bool ok = true;
    // The lines of describe, in plan order: packages, writes, overlays, derived disc, plugins and
    // resources as far as the row has them. Rows that fail leave this empty, which checks that a
    // failed plan carries none of them.
    std::vector<std::string> items = {};
    // Complete and in order. Resolve goes on after a first error, so a row lists all that it
    // should report.
    std::vector<std::string> errors = {};
    // One line per collision: the message, the place, then the feature that collided and the one
    // that was there first, separated by bars.
    std::vector<std::string> diagnostics = {};
    // Features switched on because another one requires them, as "b/g <- a/f": a/f needs b/g.
    // Unlike the items, this list is still filled when the plan fails.
    std::vector<std::string> implicit = {};
    std::string text = {}; // the fingerprint text when ok, "$" for the mods root
};

// Stands in for an empty select step. The loop calls select without a test, and calling a
// std::function that holds nothing throws.
void nothing(Tree &) {}

// Rows are independent, since the loop gives each one a Tree of its own. Those with ok = true also
// need a text, and adding a row with "builtin:test.emit" affects the checks on that resolver after
// the loop.
std::vector<Scenario> scenarios() {
    std::vector<Scenario> rows;

    // The package has the default target of put. The game id and both digests are made up and
    // still match; "ee" for the executable leaves no trace in the text, "dd" for the disc does.
    rows.push_back(
        {.name = "a star target matches every game and image",
         .build =
             [](Tree &t) { t.put("a", "1.0.0", feature("f") + plain_patch("f", "0x80001000", "00", "01")); },
         .select = nothing,
         .game = "SLUS-99999",
         .exe = "ee",
         .disc = "dd",
         .items = {"package a@1.0.0", "write main_exe@80001000 00>01 a/f"},
         .text = "source_disc=dd\na@1.0.0\nfeature:f=enabled\nmain_exe@80001000:00>01:a:f\n"});

    // The patch guards two bytes but owns just one of them. With n at its default 5 and encoding
    // u8 at offset 1, the write is 0000>[1]05, and the text says guard=0000 and owned=1=05. An
    // overlay contributes its digest and an empty place where no expected_sha256 is given, hence
    // the two colons in a row.
    rows.push_back(
        {.name = "a sparse write, a raw-disc write and a raw-disc overlay",
         .build =
             [](Tree &t) {
                 const fs::path dir =
                     t.put("a", "1.0.0",
                           feature("f") +
                               "[[option]]\nfeature = \"f\"\nid = \"n\"\nlabel = \"N\"\ntype = "
                               "\"integer\"\nmin = 0\n"
                               "max = 255\ndefault = 5\n\n"
                               "[[patch]]\nfeature = \"f\"\ntarget = \"main_exe\"\naddress = 0x80001000\n"
                               "expected = \"00 00\"\nfields = [{ offset = 1, option = \"n\", encoding = "
                               "\"u8\" }]\n\n"
                               "[[patch]]\nfeature = \"f\"\ntarget = \"disc_raw\"\noffset = 0x930\nexpected "
                               "= \"aa\"\n"
                               "replace = \"bb\"\n\n"
                               "[[overlay]]\nfeature = \"f\"\ntarget = \"disc_raw\"\noffset = 0x20\nfile = "
                               "\"one.bin\"\n"
                               "sha256 = \"" +
                               kShaABCD + "\"\n",
                           "", disc_target(kDisc));
                 // put returns the package folder, so payload files can be placed next to the
                 // manifest before the scan reads it.
                 write_text(dir / "one.bin", "ABCD");
             },
         .select = nothing,
         .disc = kDisc,
         .items = {"package a@1.0.0", "write main_exe@80001000 0000>[1]05 a/f",
                   "write disc_raw@930 aa>bb a/f", "overlay disc_raw@20 41424344 a/f"},
         .text = "source_disc=" + kDisc +
                 "\na@1.0.0\nfeature:f=enabled\nfeature:f:n=5\n"
                 "sparse_main_exe@80001000:guard=0000:owned=1=05,:a:f\ndisc_raw@930:aa>bb:a:f\n"
                 "disc_raw_overlay@20:" +
                 kShaABCD + "::a:f\n"});

    // Both packages accept any game. Package a asks for executable "aa" and is given "ee"; package
    // b asks for disc "dd" and gets it, so a alone is reported.
    rows.push_back(
        {.name = "a digest that differs does not match, even under a star",
         .build =
             [](Tree &t) {
                 t.put("a", "1.0.0", feature("f"), "", "[[target]]\ngame_id = \"*\"\nexe_sha256 = \"aa\"\n");
                 t.put("b", "1.0.0", feature("f"), "", "[[target]]\ngame_id = \"*\"\ndisc_sha256 = \"dd\"\n");
             },
         .select = nothing,
         .exe = "ee",
         .disc = "dd",
         .ok = false,
         .errors = {"package does not target this game/image: a"}});

    // A pinned version is binding. Resolve does not fall back to the installed 1.0.0 but reports
    // the package.
    rows.push_back({.name = "a selected version that is not installed",
                    .build = [](Tree &t) { t.put("a", "1.0.0", feature("f")); },
                    .select = [](Tree &t) { t.m.selections["a"].version = "9.9.9"; },
                    .ok = false,
                    .errors = {"selected package/version is not installed: a"}});

    // With 1.0.0 and 2.0.0 of a installed the write ends in 02, from the newer one. Packages b and
    // c target another game, but neither is active: b's feature is off by default and c, whose
    // option names no feature, has not been enabled. So no target error is raised and the text has
    // no line for them.
    rows.push_back(
        {.name = "no selection takes the newest version; switched-off and legacy packages stay silent",
         .build =
             [](Tree &t) {
                 t.put("a", "1.0.0", feature("f") + plain_patch("f", "0x80001000", "00", "01"));
                 t.put("a", "2.0.0", feature("f") + plain_patch("f", "0x80001000", "00", "02"));
                 t.put("b", "1.0.0", feature("f", false), "", "[[target]]\ngame_id = \"OTHER-1\"\n");
                 t.put("c", "1.0.0", "[[option]]\nid = \"x\"\nlabel = \"X\"\ntype = \"boolean\"\n", "",
                       "[[target]]\ngame_id = \"OTHER-1\"\n");
             },
         .select = nothing,
         .items = {"package a@2.0.0", "write main_exe@80001000 00>02 a/f"},
         .text = "source_disc=\na@2.0.0\nfeature:f=enabled\nmain_exe@80001000:00>02:a:f\n"});

    // Package a lists c before b, and the plan still has b first. Sorting makes the order, and
    // with it the fingerprint, independent of how the manifest is written; a itself comes last
    // because what it depends on must precede it.
    rows.push_back({.name = "dependencies come first, sorted by id",
                    .build =
                        [](Tree &t) {
                            t.put("a", "1.0.0", feature("f") + dependency("c") + dependency("b"));
                            t.put("b", "1.0.0", feature("f"));
                            t.put("c", "1.0.0", feature("f"));
                        },
                    .select = nothing,
                    .items = {"package b@1.0.0", "package c@1.0.0", "package a@1.0.0"},
                    .text = "source_disc=\nb@1.0.0\nfeature:f=enabled\nc@1.0.0\nfeature:f=enabled\n"
                            "a@1.0.0\nfeature:f=enabled\n"});

    // The walk goes from a to b and back to a, which is where it stops. Starting again from b must
    // not add a second message.
    rows.push_back({.name = "a cycle is reported once, at the package the walk met again",
                    .build =
                        [](Tree &t) {
                            t.put("a", "1.0.0", feature("f") + dependency("b"));
                            t.put("b", "1.0.0", feature("f") + dependency("a"));
                        },
                    .select = nothing,
                    .ok = false,
                    .errors = {"dependency cycle includes a"}});

    // Two different failures: b is active but 1.0.0 does not satisfy >=2.0.0, while c is installed
    // with its sole feature off and so counts as not enabled. Here the errors follow the sorted
    // ids.
    rows.push_back({.name = "an inactive dependency and an unmet version",
                    .build =
                        [](Tree &t) {
                            t.put("a", "1.0.0", feature("f") + dependency("b", ">=2.0.0") + dependency("c"));
                            t.put("b", "1.0.0", feature("f"));
                            t.put("c", "1.0.0", feature("f", false));
                        },
                    .select = nothing,
                    .ok = false,
                    .errors = {"a requires b >=2.0.0", "a requires enabled package c"}});

    // The list is taken entry by entry: b appears twice and is reported twice, z is not installed
    // and gives nothing, and a matches itself because it is active.
    rows.push_back({.name = "conflicts, once per entry, itself included",
                    .build =
                        [](Tree &t) {
                            t.put("a", "1.0.0", feature("f"), "conflicts = [\"b\", \"z\", \"b\", \"a\"]");
                            t.put("b", "1.0.0", feature("f"));
                        },
                    .select = nothing,
                    .ok = false,
                    .errors = {"a conflicts with b", "a conflicts with b", "a conflicts with a"}});

    // lo = 5 and hi = 1 break the nondecreasing constraint, and st = 3 misses the steps 0, 2, 4,
    // 6, 8. The constraint is reported first and uses the labels, the invalid value uses the id.
    // "maybe" for g's boolean stays unmentioned because g is off.
    rows.push_back(
        {.name = "a failing constraint and an invalid value; a disabled feature's value is not judged",
         .build =
             [](Tree &t) {
                 t.put("a", "1.0.0",
                       feature("f") + feature("g", false) +
                           "[[option]]\nfeature = \"f\"\nid = \"lo\"\nlabel = \"Low\"\ntype = "
                           "\"integer\"\nmin = 0\n"
                           "max = 9\ndefault = 1\n\n"
                           "[[option]]\nfeature = \"f\"\nid = \"hi\"\nlabel = \"High\"\ntype = "
                           "\"integer\"\nmin = 0\n"
                           "max = 9\ndefault = 2\n\n"
                           "[[option]]\nfeature = \"f\"\nid = \"st\"\nlabel = \"Step\"\ntype = "
                           "\"integer\"\nmin = 0\n"
                           "max = 9\nstep = 2\ndefault = 2\n\n"
                           "[[option]]\nfeature = \"g\"\nid = \"mode\"\nlabel = \"Mode\"\ntype = "
                           "\"boolean\"\n\n"
                           "[[constraint]]\nfeature = \"f\"\nkind = \"ordered_integer\"\n"
                           "direction = \"nondecreasing\"\noptions = [\"lo\", "
                           "\"hi\"]\n");
             },
         .select =
             [](Tree &t) {
                 // These go through set_value and not through the manager's setter, so that it is
                 // resolve that meets the bad values.
                 set_value(t, "a", "f", "lo", "5");
                 set_value(t, "a", "f", "hi", "1");
                 set_value(t, "a", "f", "st", "3");
                 set_value(t, "a", "g", "mode", "maybe");
             },
         .ok = false,
         .errors = {"a/f: Low must be less than or equal to High", "a/f: invalid value for st"}});

    // Package a names a registered resolver and b one that is not. The plan fails on b alone, and
    // a's resolver must not have run either: the check on seen_active after the loop leaves no
    // room for a call from this row.
    rows.push_back({.name = "a registered built-in resolver writes; a missing one is reported",
                    .build =
                        [](Tree &t) {
                            t.put("a", "1.0.0", feature("f"), "resolver = \"builtin:test.emit\"");
                            t.put("b", "1.0.0", feature("f"), "resolver = \"builtin:test.missing\"");
                        },
                    .select = nothing,
                    .ok = false,
                    .errors = {"b: built-in resolver is unavailable: test.missing"}});

    // The write shows up as a/custom: the resolver names the owner itself, and "custom" is not a
    // feature of the manifest. Indexing the selections is enough to create an entry for a, which
    // the resolver then finds in its context.
    rows.push_back(
        {.name = "a built-in resolver's writes and its view of the plan",
         .build = [](Tree &t) { t.put("a", "1.0.0", feature("f"), "resolver = \"builtin:test.emit\""); },
         .select = [](Tree &t) { t.m.selections["a"]; }, // an entry the resolver sees,
         .items = {"package a@1.0.0", "write main_exe@80002000 0000>1234 a/custom"},
         .text = "source_disc=\na@1.0.0\nfeature:f=enabled\nmain_exe@80002000:0000>1234:a:custom\n"});

    // Returning false without a message gets a general error, an exception adds its what() text.
    // The second resolver has already added a write when it throws, and the empty items of this
    // row show that the write does not survive.
    rows.push_back({.name = "a resolver that fails quietly, and one that throws",
                    .build =
                        [](Tree &t) {
                            t.put("a", "1.0.0", feature("f"), "resolver = \"builtin:test.false\"");
                            t.put("b", "1.0.0", feature("f"), "resolver = \"builtin:test.throw\"");
                        },
                    .select = nothing,
                    .ok = false,
                    .errors = {"a: built-in resolver failed", "b: built-in resolver failed: boom"}});

    // The files are right when scanned and changed afterwards. "ABCE" keeps the length and differs
    // in content, "ABC" is one byte short; both give the same message, once per overlay.
    rows.push_back({.name = "file overlays edited and truncated after installation",
                    .build =
                        [](Tree &t) {
                            const fs::path dir = t.put("a", "1.0.0",
                                                       feature("f") + file_overlay("one.bin", kShaABCD, "0") +
                                                           file_overlay("two.bin", kShaABCD, "0x10"),
                                                       "", disc_target(kDisc));
                            write_text(dir / "one.bin", "ABCD");
                            write_text(dir / "two.bin", "ABCD");
                        },
                    .select =
                        [](Tree &t) {
                            write_text(t.folder("a", "1.0.0") / "one.bin", "ABCE");
                            write_text(t.folder("a", "1.0.0") / "two.bin", "ABC");
                        },
                    .disc = kDisc,
                    .ok = false,
                    .errors = {"a/f: overlay payload changed after installation",
                               "a/f: overlay payload changed after installation"}});

    // The donor is chosen while it is still correct, so the setter accepts it. The later edit is
    // then met twice, by the overlay that reads from the resource and by the resource itself,
    // which is why two messages differ by the extra "donor:".
    rows.push_back(
        {.name = "a verified medium edited after installation fails its overlay and its resource",
         .build =
             [](Tree &t) {
                 const fs::path dir =
                     t.put("a", "1.0.0", feature("f") + donor_and_slice(), "", disc_target(kDisc));
                 write_text(dir / "donor.bin", donor_bytes());
             },
         .select =
             [](Tree &t) {
                 std::string error;
                 const fs::path donor = t.folder("a", "1.0.0") / "donor.bin";
                 // An ASSERT inside this lambda leaves the lambda and not the test. The row then
                 // goes on to resolve and fails on its other checks as well.
                 ASSERT_TRUE(t.m.set_feature_resource_path("a", "f", "donor", donor, &error)) << error;
                 std::string edited = donor_bytes();
                 // Byte 63 lies outside the slice 8..11, so the overlay's own four bytes are
                 // unchanged. It fails all the same because the whole medium is verified, and
                 // since the size is still 64, it is the digest that differs.
                 edited[63] = 'x';
                 write_text(donor, edited);
             },
         .disc = kDisc,
         .ok = false,
         .errors = {"a/f: donor SHA-256 does not match", "a/f: donor: donor SHA-256 does not match"}});

    // The file overlay has order 1 and precedes the donor's with order 5, though it is declared
    // later. A resource with a digest enters the text as file:64:digest without its path, so its
    // location does not matter; notes has no digest and is recorded by path. The spare resource is
    // neither selected nor required and is left out without an error.
    rows.push_back(
        {.name = "overlays from a file and from a verified medium, and resources verified and by path",
         .build =
             [](Tree &t) {
                 const fs::path dir =
                     t.put("a", "1.0.0",
                           feature("f") + donor_and_slice("order = 5") +
                               file_overlay("one.bin", kShaABCD, "0x200", "order = 1") +
                               "[[resource]]\nfeature = \"f\"\nid = \"notes\"\nlabel = \"Notes\"\n\n"
                               "[[resource]]\nfeature = \"f\"\nid = \"spare\"\nlabel = \"Spare\"\n",
                           "", disc_target(kDisc));
                 write_text(dir / "one.bin", "ABCD");
                 write_text(dir / "donor.bin", donor_bytes());
                 write_text(dir / "notes.txt", "n");
             },
         .select =
             [](Tree &t) {
                 std::string error;
                 ASSERT_TRUE(t.m.set_feature_resource_path("a", "f", "donor",
                                                           t.folder("a", "1.0.0") / "donor.bin", &error))
                     << error;
                 ASSERT_TRUE(t.m.set_feature_resource_path("a", "f", "notes",
                                                           t.folder("a", "1.0.0") / "notes.txt", &error))
                     << error;
             },
         .disc = kDisc,
         .items = {"package a@1.0.0", "overlay disc_user@200 41424344 a/f",
                   "overlay disc_user@100 08090a0b a/f",
                   "resource a/f:donor $/installed/a/1.0.0/donor.bin data=" +
                       hex_bytes(std::vector<uint8_t>({0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12,
                                                       13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25,
                                                       26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38,
                                                       39, 40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51,
                                                       52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63})),
                   "resource a/f:notes $/installed/a/1.0.0/notes.txt"},
         .text = "source_disc=" + kDisc + "\na@1.0.0\nfeature:f=enabled\ndisc_user_overlay@200:" + kShaABCD +
                 "::a:f\ndisc_user_overlay@100:" + kShaSlice + ":" + kShaEmpty +
                 ":a:f\nresource:a:f:donor=file:64:" + kShaDonor +
                 "\nresource:a:f:notes=$/installed/a/1.0.0/notes.txt\n"});

    // A package that is not active counts as having its feature off. So enabled = false holds for
    // ghost and the overlay at 0 stays, enabled = true does not and the one at 10 is dropped. The
    // overlay at 20 stays because b/g is on.
    rows.push_back(
        {.name = "when_feature naming a package that is not active",
         .build =
             [](Tree &t) {
                 const fs::path dir = t.put(
                     "a", "1.0.0",
                     feature("f") +
                         file_overlay(
                             "one.bin", kShaABCD, "0",
                             "when_feature = { package = \"ghost\", feature = \"x\", enabled = false }") +
                         file_overlay(
                             "two.bin", kShaWXYZ, "0x10",
                             "when_feature = { package = \"ghost\", feature = \"x\", enabled = true }") +
                         file_overlay("two.bin", kShaWXYZ, "0x20",
                                      "when_feature = { package = \"b\", feature = \"g\", enabled = true }"),
                     "", disc_target(kDisc));
                 write_text(dir / "one.bin", "ABCD");
                 write_text(dir / "two.bin", "WXYZ");
                 t.put("b", "1.0.0", feature("g"));
             },
         .select = nothing,
         .disc = kDisc,
         .items = {"package a@1.0.0", "package b@1.0.0", "overlay disc_user@0 41424344 a/f",
                   "overlay disc_user@20 5758595a a/f"},
         .text = "source_disc=" + kDisc + "\na@1.0.0\nfeature:f=enabled\nb@1.0.0\nfeature:g=enabled\n" +
                 "disc_user_overlay@0:" + kShaABCD + "::a:f\ndisc_user_overlay@20:" + kShaWXYZ + "::a:f\n"});

    // Shared by the next two rows: a package with a prepare step, one overlay that needs the donor
    // medium, one that comes from a file of the package, and a required resource "out" that
    // nothing in the row creates.
    const auto preparing = [](Tree &t) {
        const fs::path dir =
            t.put("a", "1.0.0",
                  feature("f") + donor_and_slice() + file_overlay("one.bin", kShaABCD, "0x200") +
                      "[[resource]]\nfeature = \"f\"\nid = \"out\"\nlabel = \"Output\"\nrequired = true\n",
                  "prepare = \"test.prep\"", disc_target(kDisc));
        write_text(dir / "one.bin", "ABCD");
    };
    // The overlay at 200 stays because its payload ships with the package. The donor overlay is
    // left out, and the required resource "out" is not reported as missing.
    rows.push_back({.name = "skip_prepared keeps a preparing package's file overlays only",
                    .build = preparing,
                    .select = nothing,
                    .disc = kDisc,
                    .skip_prepared = true,
                    .items = {"package a@1.0.0", "overlay disc_user@200 41424344 a/f"},
                    .text = "source_disc=" + kDisc +
                            "\na@1.0.0\nfeature:f=enabled\ndisc_user_overlay@200:" + kShaABCD + "::a:f\n"});
    // The same package without the flag. The donor is pointed at one.bin, whose 4 bytes cannot be
    // the 64 of the manifest, so the size is reported and not the digest. As before, overlay and
    // resource each report it, and now "out" is missed too.
    rows.push_back(
        {.name = "without skip_prepared its unmade outputs are missing",
         .build = preparing,
         .select =
             [](Tree &t) {
                 // Assigned directly and not through set_feature_resource_path, so that the
                 // unsuitable file reaches resolve.
                 t.m.selections["a"].features["f"].resources["donor"] =
                     (t.folder("a", "1.0.0") / "one.bin").string();
             },
         .disc = kDisc,
         .ok = false,
         .errors = {"a/f: donor file size does not match", "a/f: donor: donor file size does not match",
                    "a/f: required resource not selected: out"}});

    // Returns a build step for a legacy package, one whose option names no feature. It has two
    // derived discs: the first is active while fix is true, which is the default, and second_when
    // decides about the second.
    const auto legacy = [](const std::string &second_when) {
        // Captured by value, because the returned function runs long after the argument of this
        // call is gone.
        return [second_when](Tree &t) {
            // Both derived discs share these lines, so the condition is the sole difference
            // between them.
            const std::string disc = "patch = \"p.vcdiff\"\npatch_sha256 = \"" + kShaVcd +
                                     "\"\noutput_size = 1234\noutput_sha256 = \"" + kShaEmpty + "\"\n";
            const fs::path dir =
                t.put("old", "1.0.0",
                      "[[option]]\nid = \"fix\"\nlabel = \"Fix\"\ntype = \"boolean\"\ndefault = \"true\"\n\n"
                      "[[derived_disc]]\n" +
                          disc + "when_option = \"fix\"\nwhen_value = \"true\"\n\n[[derived_disc]]\n" + disc +
                          second_when + "\n");
            write_text(dir / "p.vcdiff", "VCD");
        };
    };
    // The second disc wants fix = false and drops out, leaving one. A legacy package has to be
    // enabled explicitly, and the text lists its options under the feature name "legacy".
    rows.push_back({.name = "the derived disc of an enabled legacy package",
                    .build = legacy("when_option = \"fix\"\nwhen_value = \"false\""),
                    .select = [](Tree &t) { t.m.selections["old"].enabled = true; },
                    .items = {"package old@1.0.0", "derived vcdiff 1234 old"},
                    .text = "source_disc=\nold@1.0.0\nfeature:legacy=enabled\nfeature:legacy:fix="
                            "true\nderived_disc:vcdiff:" +
                            kShaVcd + ":1234:" + kShaEmpty + ":old\n"});
    // An empty condition makes the second disc unconditional, so both are active. One plan can
    // have a single derived disc; the message names the package once for each provider, hence
    // "old, old".
    rows.push_back({.name = "two derived discs of one legacy package",
                    .build = legacy(""),
                    .select = [](Tree &t) { t.m.selections["old"].enabled = true; },
                    .ok = false,
                    .errors = {"more than one derived-disc provider is active: old, old"}});

    // The doubled backslash reaches the manifest as a TOML escape, so the value holds a real line
    // feed. The fingerprint text is built from lines: this value would add a line
    // "feature:f=disabled" that looks like the state of a feature. Resolve therefore refuses the
    // plan instead of hashing an ambiguous text.
    rows.push_back({.name = "a choice value holding a line feed",
                    .build =
                        [](Tree &t) {
                            t.put(
                                "a", "1.0.0",
                                feature("f") +
                                    "[[option]]\nfeature = \"f\"\nid = \"hud\"\nlabel = \"HUD\"\n"
                                    "type = \"choice\"\ndefault = \"left\\nfeature:f=disabled\"\n"
                                    "choice = [{ value = \"left\\nfeature:f=disabled\", label = \"L\" }]\n");
                        },
                    .select = nothing,
                    .ok = false,
                    .errors = {"plan fingerprint field holds a line break: a/hud"}});

    // Feature g is off by default and gets switched on because a/f requires it. Its plugin then
    // meets the same id already owned by a/f. Since b lists the plugin twice, the collision is
    // reported twice, in the errors and in the diagnostics.
    rows.push_back(
        {.name = "an implicit feature and a plugin with two owners",
         .build =
             [](Tree &t) {
                 t.put("a", "1.0.0",
                       feature("f") + plugin("f", "shared.p") +
                           "[[requirement]]\nfeature = \"f\"\npackage = \"b\"\nrequires_feature = \"g\"\n");
                 t.put("b", "1.0.0", feature("g", false) + plugin("g", "shared.p") + plugin("g", "shared.p"));
             },
         .select = nothing,
         .ok = false,
         .errors = {"b/g collides at plugin:shared.p with a/f", "b/g collides at plugin:shared.p with a/f"},
         .diagnostics = {"b/g collides at plugin:shared.p with a/f | plugin:shared.p | b/g | a/f",
                         "b/g collides at plugin:shared.p with a/f | plugin:shared.p | b/g | a/f"},
         .implicit = {"b/g <- a/f"}});

    // Repeating a plugin within one feature is no collision; the repeats merge into one entry.
    // p.one has order 0 and comes before shared.p with order 10, although the manifest starts with
    // shared.p. A plugin marked netplay = "input" stays in the fingerprint text.
    rows.push_back(
        {.name = "the same plugin twice from one feature, and plugins in their order",
         .build =
             [](Tree &t) {
                 t.put("a", "1.0.0",
                       feature("f") + plugin("f", "shared.p", "order = 10") +
                           plugin("f", "p.one", "order = 0\nnetplay = \"input\"") +
                           plugin("f", "shared.p", "order = 10"));
             },
         .select = nothing,
         .items = {"package a@1.0.0", "plugin p.one a/f", "plugin shared.p a/f"},
         .text = "source_disc=\na@1.0.0\nfeature:f=enabled\nplugin:p.one:a:f\nplugin:shared.p:a:f\n"});
    return rows;
}

// Puts the real mods root into the expected text. Resources recorded by path enter the fingerprint
// with their full path, and that path differs from run to run.
std::string replace_root(std::string text, const fs::path &root) {
    // The search resumes behind the inserted root. A root that itself contains '$' would otherwise
    // be replaced again and again without an end.
    for (size_t at = text.find('$'); at != std::string::npos; at = text.find('$', at + root.string().size()))
        text.replace(at, 1, root.string());
    return text;
}

// Runs the rows one after another and collects the texts of the successful ones, so that Python is
// started once for the whole table.
TEST_F(Resolve, ScenarioTable) {
    // Both plugins must be known beforehand, or the rows on owners and order would fail with an
    // unavailable plugin instead.
    ASSERT_TRUE(mod_register_function_override_marker("shared.p"));
    ASSERT_TRUE(mod_register_function_override_marker("p.one"));
    // Filled by the resolver across all rows and not reset between them, so it also counts how
    // often the resolver ran.
    std::vector<std::string> seen_active;
    // Compared with nullptr after the loop and not followed: by then the Tree of the row that set
    // it has been destroyed.
    const ModSelection *seen_selections = nullptr;
    // The resolver records what it is shown and adds one write. It captures local variables by
    // reference, which holds as long as no resolve happens after this test body and before
    // TearDown.
    ASSERT_TRUE(mod_register_builtin_resolver(
        "test.emit",
        [&](const ModPackage &package, const ModSelection &, const ModBuiltinResolverContext &context,
            std::vector<ModResolution::Write> &writes, std::vector<std::string> &) {
            for (const auto &[id, p] : *context.active_packages)
                seen_active.push_back(id + "@" + p->version);
            // Looks the package up with contains first, because at throws for a package without an
            // entry. A null result is what the check after the loop would catch.
            seen_selections = context.selections && context.selections->contains(package.id)
                                  ? &context.selections->at(package.id)
                                  : nullptr;
            // Two bytes at 0x80002000, expected 00 00 and replaced by 12 34. The last member takes
            // the place of the feature name and turns up as a/custom.
            writes.push_back(
                {ModPatchTarget::main_exe, 0x80002000, {0, 0}, {0x12, 0x34}, {}, package.id, "custom"});
            return true;
        }));
    ASSERT_TRUE(mod_register_builtin_resolver("test.false",
                                              [](auto &, auto &, auto &, auto &, auto &) { return false; }));
    ASSERT_TRUE(
        mod_register_builtin_resolver("test.throw", [](auto &, auto &, auto &, auto &writes, auto &) -> bool {
            // Added before the throw on purpose, so that there is a partial result for resolve to
            // discard.
            writes.push_back({ModPatchTarget::main_exe, 0x80003000, {0}, {1}, {}, "b", "half"});
            throw std::runtime_error("boom");
        }));

    std::vector<std::string> texts;
    std::vector<std::string> fingerprints;
    for (const Scenario &row : scenarios()) {
        SCOPED_TRACE(row.name);
        // A new tree per row, so packages and selections of one row cannot leak into the next.
        Tree t;
        // The order is fixed: build writes the files that scan reads, and select needs the scanned
        // packages for its setters. Edits made in select therefore count as changes after
        // installation.
        row.build(t);
        t.scan();
        row.select(t);
        // Copied after select, so the count compared below includes the entries the row made
        // itself. An entry that resolve added for a package without one would raise it.
        const ModPackageManager before = t.m;
        const ModResolution plan = t.m.resolve(row.game, row.exe, row.disc, row.skip_prepared);
        EXPECT_EQ(plan.ok, row.ok);
        EXPECT_EQ(plan.errors, row.errors);
        EXPECT_EQ(describe(plan, t.tmp.path()), row.items);
        EXPECT_EQ(describe_diagnostics(plan), row.diagnostics);
        EXPECT_EQ(describe_implicit(plan), row.implicit);
        EXPECT_EQ(t.m.selections.size(), before.selections.size()); // resolve changes nothing
        // Rows that fail add neither text nor fingerprint. The two vectors match each other by
        // index, but not the rows, which is why a mismatch below prints the text.
        if (row.ok) {
            texts.push_back(replace_root(row.text, t.tmp.path()));
            fingerprints.push_back(plan.fingerprint);
        } else {
            // A failed plan has no fingerprint that could be compared by mistake, and keeps
            // neither selections nor storage paths.
            EXPECT_TRUE(plan.fingerprint.empty() && plan.selections.empty() && plan.package_storage.empty());
        }
    }
    // A single entry means a single call over the whole table, made by the row with package a
    // alone. A second call, from the row with the missing resolver for instance, would have added
    // more.
    EXPECT_EQ(seen_active, (std::vector<std::string>{"a@1.0.0"}));
    EXPECT_NE(seen_selections, nullptr);

    const std::vector<std::string> digests = hashlib_sha256(texts, scratch.path());
    // Fatal, since the loop below indexes both vectors with the same position.
    ASSERT_EQ(digests.size(), texts.size());
    for (size_t i = 0; i < texts.size(); ++i)
        EXPECT_EQ(fingerprints[i], digests[i]) << texts[i];
}

/* The fingerprint --------------------------------------------------------------------------- */

TEST_F(Resolve, FingerprintIgnoresHostOnlyFeaturesAndFollowsDisabledOptions) {
    // Feature f has a local_view plugin, g is off and has an option, and tools has an option and a
    // host_only plugin. The test changes tools and g in turn and watches whether the fingerprint
    // follows.
    ASSERT_TRUE(mod_register_function_override_marker("host.stats"));
    ASSERT_TRUE(mod_register_function_override_marker("view.p"));
    Tree t;
    t.put("a", "1.0.0",
          feature("f") + feature("g", false) + feature("tools") +
              "[[option]]\nfeature = \"g\"\nid = \"level\"\nlabel = \"Level\"\ntype = \"integer\"\nmin = "
              "0\nmax = 9\n"
              "default = 1\n\n"
              "[[option]]\nfeature = \"tools\"\nid = \"rate\"\nlabel = \"Rate\"\ntype = \"integer\"\nmin = "
              "0\nmax = 9\n"
              "default = 1\n\n" +
              plugin("f", "view.p", "netplay = \"local_view\"") +
              plugin("tools", "host.stats", "netplay = \"host_only\""));
    t.scan();
    const ModResolution base = t.m.resolve("TEST-00001", "", "", false);
    // The message is evaluated just when the assertion fails. A successful plan has no first error
    // to read.
    ASSERT_TRUE(base.ok) << base.errors[0];
    EXPECT_EQ(describe(base, t.tmp.path()),
              (std::vector<std::string>{"package a@1.0.0", "plugin view.p a/f",
                                        "plugin host.stats a/tools host_only"}));
    // Written without any trace of tools: no feature line, no rate and no plugin, although the
    // plan does contain host.stats. The local_view plugin stays in, and the disabled g is listed
    // together with its level.
    const std::string text =
        "source_disc=\na@1.0.0\nfeature:f=enabled\nfeature:g=disabled\nfeature:g:level=1\n"
        "plugin:view.p:a:f\n";
    const std::vector<std::string> digests = hashlib_sha256({text}, scratch.path());
    ASSERT_EQ(digests.size(), 1u);
    EXPECT_EQ(base.fingerprint, digests[0]);

    std::string error;
    // Changing an option of the host-only feature leaves the fingerprint alone, and so does
    // switching the feature off below, even though the plan then has one plugin less.
    ASSERT_TRUE(t.m.set_feature_option("a", "tools", "rate", "7", &error)) << error;
    EXPECT_EQ(t.m.resolve("TEST-00001", "", "", false).fingerprint, base.fingerprint);
    ASSERT_TRUE(t.m.set_feature_enabled("a", "tools", false, &error)) << error;
    const ModResolution no_tools = t.m.resolve("TEST-00001", "", "", false);
    EXPECT_EQ(no_tools.plugins.size(), 1u);
    EXPECT_EQ(no_tools.fingerprint, base.fingerprint);

    // Feature g is still off, so nothing in the plan acts on level. The text lists it nonetheless,
    // and going from 1 to 2 gives another fingerprint.
    ASSERT_TRUE(t.m.set_feature_option("a", "g", "level", "2", &error)) << error;
    EXPECT_NE(t.m.resolve("TEST-00001", "", "", false).fingerprint, base.fingerprint);
}

/* The three parts together ------------------------------------------------------------------ */

TEST_F(Resolve, EndToEndFromAnInstalledArchiveToAFreshManagersFingerprint) {
    // A package folder archived by zipforge.py, installed, configured and saved; a second
    // manager reading the same folder resolves to the same plan.
    const fs::path src = scratch.path() / "src";
    write_text(src / "manifest.toml",
               manifest_with(
                   "e2e.pkg", "1.0.0",
                   feature("f") +
                       "[[option]]\nfeature = \"f\"\nid = \"n\"\nlabel = \"N\"\ntype = \"integer\"\nmin = 0\n"
                       "max = 255\ndefault = 0\n\n"
                       "[[patch]]\nfeature = \"f\"\ntarget = \"main_exe\"\naddress = 0x80004000\n"
                       "expected = \"00 11\"\nreplace_from = { option = \"n\", encoding = \"u8\" }\n",
                   "", kStarTarget));
    const fs::path archive = scratch.path() / "e2e.zip";
    std::string out;
    // The exit status must be 0. Otherwise there is no archive to install, and the script's output
    // in out is printed as the reason.
    ASSERT_EQ(run_python({std::string(PSX_MOD_TEST_DIR) + "/zipforge.py", "--tree", src.string(),
                          archive.string(), "deflated"},
                         out, scratch.path()),
              0)
        << out;

    const fs::path mods = scratch.path() / "mods";
    // The folder mods has not been made by the test at this point; scanning it must succeed
    // anyway, as on a first start.
    ModPackageManager first(mods);
    std::string error, id, version;
    ASSERT_TRUE(first.scan(&error)) << error;
    ASSERT_TRUE(first.install_archive(archive, &id, &version, &error)) << error;
    // 42 is 0x2a. With encoding u8 it fills one byte, so the expected 00 11 turns into 2a 11 and
    // the second byte stays as it was.
    ASSERT_TRUE(first.set_feature_option("e2e.pkg", "f", "n", "42", &error)) << error;
    // Has to come before the second manager loads, since the saved state is how the value 42 gets
    // there. The manifest's default is 0 and would give another text.
    ASSERT_TRUE(first.save_state(&error)) << error;
    const ModResolution a = first.resolve("TEST-00001", "", "", false);
    ASSERT_TRUE(a.ok) << a.errors[0];
    EXPECT_EQ(describe(a, mods), (std::vector<std::string>{"package e2e.pkg@1.0.0",
                                                           "write main_exe@80004000 0011>2a11 e2e.pkg/f"}));

    // Shares nothing with the first manager but the folder. It scans for the installed package and
    // then loads the saved choices.
    ModPackageManager second(mods);
    ASSERT_TRUE(second.scan(&error)) << error;
    ASSERT_TRUE(second.load_state(&error)) << error;
    const ModResolution b = second.resolve("TEST-00001", "", "", false);
    ASSERT_TRUE(b.ok) << b.errors[0];
    // Equal fingerprints show that both managers agree. The comparison with Python's digest below
    // is still needed, as the two could agree on a wrong text.
    EXPECT_EQ(b.fingerprint, a.fingerprint);
    const std::vector<std::string> digests =
        hashlib_sha256({"source_disc=\ne2e.pkg@1.0.0\nfeature:f=enabled\nfeature:f:n=42\nmain_exe@80004000:"
                        "0011>2a11:e2e.pkg:f\n"},
                       scratch.path());
    ASSERT_EQ(digests.size(), 1u);
    EXPECT_EQ(b.fingerprint, digests[0]);
}

} // namespace
