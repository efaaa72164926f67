// Resource preparation with fake preparers: which packages and features are prepared, what a
// preparer is handed, the outputs it may return, every failure with its message, cancelling, and
// selections left byte for byte as they were by every run that fails.
#include <sstream>

#include "mods.h"
#include "resolve_support.h"

using namespace VelkarothV4;
using namespace modtest;
namespace fs = std::filesystem;

namespace {

// The registry keeps preparers for the whole run, so the fakes are registered once and each test
// sets what they do.
ModMediaPrepareFn g_primary, g_alternate;

// Registration happens on the first call only, through the function's static. The registered
// lambdas look up g_primary and g_alternate each time they run, so a test changes the behaviour by
// assigning those two and never registers again.
void register_fakes() {
    static const bool once = [] {
        const auto primary = [](const ModPrepareContext &c, std::map<std::string, fs::path> &o,
                                std::string &m) { return g_primary(c, o, m); };
        const auto alternate = [](const ModPrepareContext &c, std::map<std::string, fs::path> &o,
                                  std::string &m) { return g_alternate(c, o, m); };
        // The second name gets an empty alternate, which the failure table needs for its row about
        // a missing one.
        return mod_register_media_preparer("test.prep", primary, alternate) &&
               mod_register_media_preparer("test.prep.primary", primary, {});
    }();
    ASSERT_TRUE(once);
}

// Has the form of a digest but belongs to no file here. Preparation takes outputs on their
// declaration: the tests return paths such as main.bin without ever writing them, and the run
// still succeeds.
const std::string kSha = std::string(64, 'a');

// Feature f (on) and g (off), each with inputs and outputs of every kind.
std::string preparing_body() {
    std::string body = "[[feature]]\nid = \"f\"\nname = \"Front\"\ndefault_enabled = true\n\n"
                       "[[feature]]\nid = \"g\"\nname = \"Gate\"\n\n";
    const auto resource = [](const std::string &feature, const std::string &id, const std::string &label,
                             const std::string &extra) {
        return "[[resource]]\nfeature = \"" + feature + "\"\nid = \"" + id + "\"\nlabel = \"" + label +
               "\"\n" + extra + "\n";
    };
    // A resource needs a size and a digest to be accepted as a preparer's output. "main" and
    // "side" have them; "plain" does not, and returning it is one of the failures tested.
    const std::string verified = "size = 16\nsha256 = \"" + kSha + "\"\n";
    body += resource("f", "src", "Source disc", "input_only = true\nrequired = true\n");
    body += resource("f", "extra", "Extra input", "input_only = true\n");
    body += resource("f", "main", "Main output", verified + "required = true\n");
    body += resource("f", "side", "Side output", verified);
    body += resource("f", "plain", "Plain output", "");
    // Belongs to g, which is off: its required output is not asked for while f is prepared, and a
    // preparer working for f may not return it.
    body += resource("g", "other", "Other output", verified + "required = true\n");
    return body;
}

// Turns the selections into text so that two states can be compared and a difference read in the
// failure message. The std::map gives its packages in sorted order, so equal states give equal
// text. A field added to the selections has to be written here too, or a failed run could change
// it unnoticed.
std::string dump(const std::map<std::string, ModSelection> &selections) {
    std::ostringstream out;
    for (const auto &[id, s] : selections) {
        out << id << " " << s.enabled << " " << s.version << "\n";
        for (const auto &[k, v] : s.values)
            out << " v " << k << "=" << v << "\n";
        for (const auto &[fid, f] : s.features) {
            out << " f " << fid << " " << f.enabled << f.enabled_set << "\n";
            for (const auto &[k, v] : f.values)
                out << "  v " << k << "=" << v << "\n";
            for (const auto &[k, v] : f.resources)
                out << "  r " << k << "=" << v << "\n";
        }
    }
    return out.str();
}

class Prepare : public ::testing::Test {
  protected:
    // Clears both fakes, so a test that forgets to set one cannot run its predecessor's.
    void SetUp() override {
        register_fakes();
        g_primary = g_alternate = {};
    }
    // The fakes may capture a test's locals by reference, and those are gone once the test body
    // ends; dropping the fakes here keeps them from being called later.
    void TearDown() override { g_primary = g_alternate = {}; }

    // prep.pkg, preparing with preparer for targets, its source input chosen.
    void install(const std::string &preparer = "test.prep", const std::string &targets = kStarTarget) {
        t.put("prep.pkg", "1.0.0", preparing_body(), "prepare = \"" + preparer + "\"", targets);
        t.scan();
        write_text(t.tmp.path() / "source.bin", "src");
        std::string error;
        // A failing ASSERT leaves only this helper, not the test that called it, so the test goes
        // on without a source path and fails at its own checks.
        ASSERT_TRUE(
            t.m.set_feature_resource_path("prep.pkg", "f", "src", t.tmp.path() / "source.bin", &error))
            << error;
    }

    // Runs preparation with a progress callable that records its reports and answers false to
    // the one named cancel_at.
    bool run(std::string &error, bool alternate = false, const std::string &cancel_at = "") {
        // Each run starts with an empty list, so a test that runs twice sees only the reports of
        // the last run.
        reports.clear();
        return t.m.prepare_resources("TEST-00001", "/discs/game.cue", t.tmp.path() / "imports", &error,
                                     alternate, [&](float fraction, const std::string &message) {
                                         // "half" is the one message sent by a fake preparer, with
                                         // a fraction of its own. The other reports come from the
                                         // manager and carry exactly -1, as it has no measured
                                         // share of the work to give.
                                         if (message != "half") {
                                             EXPECT_EQ(fraction, -1.0f);
                                         }
                                         reports.push_back(message);
                                         // The message is recorded before the answer is given, so
                                         // a cancelled run still lists the report at which it
                                         // stopped.
                                         return message != cancel_at;
                                     });
    }

    Tree t;
    std::vector<std::string> reports;
};

// Four packages, one point: a preparer is looked up only for a package that asks for one, targets
// the running game and has a feature switched on.
TEST_F(Prepare, NothingToPrepareReportsOnlyTheVerification) {
    t.put("plain.pkg", "1.0.0", "[[feature]]\nid = \"f\"\nname = \"F\"\ndefault_enabled = true\n");
    // Off, and for another game: neither preparer is looked up, though neither is registered.
    t.put("off.pkg", "1.0.0", "[[feature]]\nid = \"f\"\nname = \"F\"\n", "prepare = \"test.absent\"");
    t.put("other.pkg", "1.0.0", "[[feature]]\nid = \"f\"\nname = \"F\"\ndefault_enabled = true\n",
          "prepare = \"test.absent\"", "[[target]]\ngame_id = \"OTHER-1\"\n");
    t.scan();
    // Gives the dump something beyond the defaults, so a run that rebuilt or tidied the selections
    // would be noticed.
    t.m.selections["plain.pkg"].features["f"].values["x"] = "kept";
    const std::string before = dump(t.m.selections);
    std::string error = "untouched";
    EXPECT_TRUE(run(error));
    EXPECT_EQ(reports, std::vector<std::string>{"Verifying prepared content"});
    EXPECT_EQ(dump(t.m.selections), before);
    // Success leaves the caller's error text alone, so the return value, not an empty string,
    // tells whether the run worked.
    EXPECT_EQ(error, "untouched");
    // An empty progress callable is allowed.
    EXPECT_TRUE(t.m.prepare_resources("TEST-00001", {}, {}, nullptr, false, {}));

    // Same absent preparer as before, but this package is on and fits the game, so the lookup now
    // takes place and fails.
    t.put("star.pkg", "1.0.0", "[[feature]]\nid = \"f\"\nname = \"F\"\ndefault_enabled = true\n",
          "prepare = \"test.absent\"");
    t.scan();
    EXPECT_FALSE(run(error));
    EXPECT_EQ(error, "star.pkg: media preparer is not installed");
    EXPECT_EQ(dump(t.m.selections), before);
}

// Follows one successful run from the context that the preparer receives to the paths stored in
// the selections, then repeats it with the alternate.
TEST_F(Prepare, APreparerGetsItsFeaturesInputsAndItsOutputsBecomeResourcePaths) {
    // Two targets, with the running game second: the package has to be matched against the whole
    // list and not just its first entry.
    install("test.prep", "[[target]]\ngame_id = \"OTHER-1\"\n\n[[target]]\ngame_id = \"TEST-00001\"\n");
    std::vector<std::string> calls;
    g_primary = [&](const ModPrepareContext &c, std::map<std::string, fs::path> &outputs, std::string &) {
        calls.push_back(c.package->id + "/" + c.feature_id);
        EXPECT_EQ(c.source_path, "/discs/game.cue");
        EXPECT_EQ(c.import_dir, t.tmp.path() / "imports");
        // The program folder is the parent of the manager's root, which is the temporary folder
        // itself.
        EXPECT_EQ(c.program_dir, t.tmp.path().parent_path());
        // Only the input_only resources of this feature are handed over. An optional input without
        // a chosen file is still present, with an empty path, so a preparer must test the path and
        // not the key.
        EXPECT_EQ(c.inputs,
                  (std::map<std::string, fs::path>{{"extra", ""}, {"src", t.tmp.path() / "source.bin"}}));
        // The preparer's progress call reaches the caller's callable and brings back its answer,
        // which is why "half" appears between the two reports of the manager.
        EXPECT_TRUE(c.progress && c.progress(0.5f, "half"));
        outputs["main"] = c.import_dir / "main.bin";
        outputs["side"] = c.import_dir / "side.bin";
        return true;
    };
    std::string error;
    ASSERT_TRUE(run(error)) << error;
    EXPECT_EQ(calls, std::vector<std::string>{"prep.pkg/f"});
    EXPECT_EQ(reports, (std::vector<std::string>{"Preparing Front", "half", "Verifying prepared content"}));
    const auto &resources = t.m.selections.at("prep.pkg").features.at("f").resources;
    EXPECT_EQ(resources.at("main"), (t.tmp.path() / "imports" / "main.bin").string());
    EXPECT_EQ(resources.at("side"), (t.tmp.path() / "imports" / "side.bin").string());
    // Storing the outputs must not disturb the input the user chose, although both kinds of path
    // share this map.
    EXPECT_EQ(resources.at("src"), (t.tmp.path() / "source.bin").string());

    // The alternate runs instead when asked for; a second run replaces the earlier paths.
    g_alternate = [](const ModPrepareContext &c, std::map<std::string, fs::path> &outputs, std::string &) {
        outputs["main"] = c.import_dir / "alt.bin";
        return true;
    };
    ASSERT_TRUE(run(error, true)) << error;
    // Still one call, from the first run: the alternate replaces the primary and does not run in
    // addition to it.
    EXPECT_EQ(calls.size(), 1u);
    EXPECT_EQ(t.m.selections.at("prep.pkg").features.at("f").resources.at("main"),
              (t.tmp.path() / "imports" / "alt.bin").string());
}

TEST_F(Prepare, EveryFailureKeepsTheSelectionsAsTheyWere) {
    using Outputs = std::map<std::string, fs::path>;
    // Makes a fake that succeeds with a fixed set of outputs. The map is captured by value, so
    // each row keeps its own after this call has returned.
    const auto returning = [](Outputs given) {
        return [given](const ModPrepareContext &, Outputs &outputs, std::string &) {
            outputs = given;
            return true;
        };
    };
    const Outputs good = {{"main", "/out/main.bin"}};
    // The rows use designated initialisers, which must follow the order of these members; a member
    // left out takes the default given here. Most of the outputs returned contain a valid "main",
    // so the row fails for the entry it adds and not for a missing required one.
    const struct {
        const char *name;
        ModMediaPrepareFn primary;
        std::string preparer = "test.prep";
        bool alternate = false;
        std::string cancel_at = "";
        bool drop_source = false;
        std::string error;
    } rows[] = {
        {.name = "an undeclared output",
         .primary = returning({{"main", "/m"}, {"nosuch", "/x"}}),
         .error = "preparer returned an undeclared or unverified output"},
        {.name = "an input returned as output",
         .primary = returning({{"main", "/m"}, {"src", "/x"}}),
         .error = "preparer returned an undeclared or unverified output"},
        {.name = "an output without a digest",
         .primary = returning({{"main", "/m"}, {"plain", "/x"}}),
         .error = "preparer returned an undeclared or unverified output"},
        {.name = "another feature's output",
         .primary = returning({{"main", "/m"}, {"other", "/x"}}),
         .error = "preparer returned an undeclared or unverified output"},
        {.name = "a required output omitted",
         .primary = returning({{"side", "/s"}}),
         .error = "prep.pkg: preparer omitted Main output"},
        {.name = "a path that is not UTF-8",
         .primary = returning({{"main", "/out/\xff.bin"}}),
         .error = "preparer returned a path that is not valid UTF-8"},
        {.name = "cancelled before the preparer",
         .primary = returning(good),
         .cancel_at = "Preparing Front",
         .error = "Preparation canceled."},
        {.name = "cancelled at the end",
         .primary = returning(good),
         .cancel_at = "Verifying prepared content",
         .error = "Preparation canceled."},
        {.name = "no alternate registered",
         .primary = returning(good),
         .preparer = "test.prep.primary",
         .alternate = true,
         .error = "prep.pkg: "},
        {.name = "the preparer fails",
         .primary =
             [](const ModPrepareContext &, Outputs &, std::string &m) {
                 m = "no disc in the drive";
                 // A preparer that returns false supplies the reason, and the manager puts the
                 // package id in front of it.
                 return false;
             },
         .error = "prep.pkg: no disc in the drive"},
        {.name = "the preparer throws",
         .primary = [](const ModPrepareContext &, Outputs &, std::string &) -> bool {
             // An exception does not escape from the run: its text becomes the error, here without
             // the package id that a plain failure gets.
             throw std::runtime_error("disc unreadable");
         },
         .error = "disc unreadable"},
        {.name = "a required input without a path",
         .primary = returning(good),
         .drop_source = true,
         .error = "prep.pkg: select Source disc"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        // Each row starts from a new manager and an empty installed folder, so no selection or
        // package from the row before can affect it.
        t.m = ModPackageManager(t.tmp.path());
        fs::remove_all(t.tmp.path() / "installed");
        install(row.preparer);
        // Has to come after install, which sets this very path.
        if (row.drop_source) t.m.selections["prep.pkg"].features["f"].resources.erase("src");
        // An output path from an earlier run, so there is something to lose: a failing run that
        // cleared or replaced outputs early would change the dump.
        t.m.selections["prep.pkg"].features["f"].resources["side"] = "/earlier/side.bin";
        g_primary = row.primary;
        // Taken after the row's own changes, so only what the run does can make the two dumps
        // differ.
        const std::string before = dump(t.m.selections);
        std::string error;
        EXPECT_FALSE(run(error, row.alternate, row.cancel_at));
        EXPECT_EQ(error, row.error);
        // The row cancelled at the end is the strictest: the preparer has already returned good
        // outputs, yet none may be stored, so the paths have to be held back until the last report
        // has been answered.
        EXPECT_EQ(dump(t.m.selections), before);
    }
}

} // namespace
