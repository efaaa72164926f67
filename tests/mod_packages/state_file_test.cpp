// state.toml: the writer's exact bytes, the reader's table of types and messages, Python's tomllib
// reading everything the writer makes (random selections full of quotes, escapes and control
// bytes), save after load giving the same bytes, failing steps that leave the old file, and a
// damaged file set aside before it could be overwritten.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include <sys/stat.h>

#include "mod_packages_internal.h"
#include "mod_test_support.h"

using namespace VelkarothV4;
namespace fs = std::filesystem;
using Velkaroth::platform::FileStep;

namespace {

// An options-only manifest. The expectations below treat such a package as legacy: its state sits
// in `[[package]]` as `enabled` and `[package.values]`, with no `[[feature]]` entry.
const char *kLegacyBody = R"(
[[option]]
id = "level"
label = "Level"
type = "integer"
min = 0
max = 3
default = 1
)";

// Both flags matter later. The `default_enabled` of "a" is what gets written when no choice was
// made, and the `quick` of "b" is what `quick_visible` falls back to once a failed change has been
// taken back.
const char *kFeatureBody = R"(
[[feature]]
id = "a"
name = "A"
default_enabled = true

[[feature]]
id = "b"
name = "B"
quick = true
)";

// Goes through raw bytes, so the comparisons also cover control characters and line ends exactly
// as they are on disk.
std::string text_of(const fs::path &path) {
    const std::vector<uint8_t> b = modtest::read_bytes(path);
    return {b.begin(), b.end()};
}

// `tmp` must stay declared before `m`, because `m` is built from its path and members are
// initialised in declaration order. The packages have to be on disk before `scan`, which is how
// the manager learns which one is legacy and what each feature defaults to. The check is an EXPECT
// because ASSERT macros return from the function and cannot be used in a constructor.
struct StateRoot {
    testsupport::TempDir tmp;
    ModPackageManager m{tmp.path()};
    StateRoot() {
        modtest::put_package(tmp.path(), "installed", "leg.pkg", "1.0.0", kLegacyBody);
        modtest::put_package(tmp.path(), "installed", "feat.pkg", "1.0.0", kFeatureBody);
        EXPECT_TRUE(m.scan(nullptr));
    }
    fs::path file() const { return tmp.path() / "state.toml"; }
};

const char *kExpected = R"(format_version = 2

[quick_mods]
"feat.pkg/a" = true
"x y/\"z\"" = false

[sources]
"donor.src" = "/d/é \\ \"q\".bin"

[[package]]
id = "feat.pkg"

[[package]]
id = "gone.pkg"
version = "2.0.0"

[[package]]
id = "leg.pkg"
version = "1.0.0"
enabled = true
[package.values]
level = "2"
"with space" = "a\\b"

[[feature]]
package_id = "feat.pkg"
id = "a"
enabled = true

[[feature]]
package_id = "feat.pkg"
id = "b"
enabled = true
[feature.values]
m = "3"
"odd.key" = "v"
[feature.resources]
pack = "/p/tab	here\nnl\r\u0001\u001F\u007F"

[[feature]]
package_id = "gone.pkg"
id = "x"
enabled = false
)";

// Fills one manager with a case for each writing rule: a feature-style package, one that is not
// installed, and a legacy one. Several tests compare the result with `kExpected`, so a change here
// needs the matching change there.
void fill_example(ModPackageManager &m) {
    m.quick_mods = {{"feat.pkg/a", true}, {"x y/\"z\"", false}};
    m.shared_sources = {{"donor.src", "/d/é \\ \"q\".bin"}};
    ModSelection &feat = m.selections["feat.pkg"];
    feat.enabled = true;        // not written for a feature-style package
    feat.values = {{"k", "1"}}; // nor this
    feat.features["a"] = {};    // no choice: written with the default
    // The braces fill `enabled`, `enabled_set`, `values` and `resources` by position, so
    // reordering those members would silently change this data. In the path, `tab\there` is "tab",
    // a tab character, then "here".
    feat.features["b"] = {
        true, true, {{"m", "3"}, {"odd.key", "v"}}, {{"pack", "/p/tab\there\nnl\r\x01\x1f\x7f"}}};
    // Nothing by this name is installed, so the writer cannot tell that it is legacy: `enabled`
    // and `values` are left out and just the id, the version and the feature entry reach the file.
    ModSelection &gone = m.selections["gone.pkg"];
    gone.version = "2.0.0";
    gone.enabled = true;
    gone.values = {{"k", "v"}};
    gone.features["x"] = {false, true, {}, {}};
    ModSelection &leg = m.selections["leg.pkg"];
    leg.enabled = true;
    leg.version = "1.0.0";
    leg.values = {{"level", "2"}, {"with space", "a\\b"}};
}

} // namespace

TEST(StateFileWriter, WritesTheLayoutByteForByte) {
    StateRoot s;
    std::string error;
    // With nothing selected the file is the version line alone; empty tables are not written.
    ASSERT_TRUE(s.m.save_state(&error)) << error;
    EXPECT_EQ(text_of(s.file()), "format_version = 2\n");

    fill_example(s.m);
    ASSERT_TRUE(s.m.save_state(&error)) << error;
    EXPECT_EQ(text_of(s.file()), kExpected);
    EXPECT_FALSE(fs::exists(s.tmp.path() / "state.toml.tmp"));

    // Read back, a feature without a choice has one; saving again gives the same bytes.
    ModPackageManager again(s.tmp.path());
    // The scan is needed for the second save to match. Without the catalogue `leg.pkg` would not
    // be known as legacy, and its `enabled` and values would be dropped.
    ASSERT_TRUE(again.scan(nullptr));
    ASSERT_TRUE(again.load_state(&error)) << error;
    // "a" went in with no choice and was written as `true` from the manifest default. Once loaded
    // it counts as an explicit choice, so a later change of that default would no longer affect
    // it.
    EXPECT_TRUE(again.selections["feat.pkg"].features["a"].enabled_set);
    EXPECT_TRUE(again.selections["feat.pkg"].features["a"].enabled);
    EXPECT_EQ(again.selections["feat.pkg"].features["b"].resources["pack"], "/p/tab\there\nnl\r\x01\x1f\x7f");
    EXPECT_EQ(again.shared_sources["donor.src"], "/d/é \\ \"q\".bin");
    EXPECT_EQ(again.selections["leg.pkg"].values["with space"], "a\\b");
    // It was `true` in memory, but the writer left it out for a package that is not installed, so
    // the reader ends up with `false`.
    EXPECT_FALSE(again.selections["gone.pkg"].enabled);
    ASSERT_TRUE(again.save_state(&error));
    EXPECT_EQ(text_of(s.file()), kExpected);

    EXPECT_EQ(quote_toml("a\tb"), "\"a\tb\"");
    // The explicit length is needed: built from the literal alone, the string would stop at the
    // zero byte and be empty.
    EXPECT_EQ(quote_toml(std::string("\0", 1)), "\"\\u0000\"");
}

TEST(StateFileReader, EachRuleAndMessage) {
    StateRoot s;
    // Each row holds one problem, so the message identifies the rule that refused it. Rows marked
    // "*" are checked only for failure and the path prefix, which keeps the test independent of
    // the library's wording.
    const struct {
        const char *text;
        const char *message; // after "<path>: "; "*" for the TOML library's own text
    } rows[] = {
        {"format_version = 3\n", "unsupported state format_version"},
        {"format_version = 0\n", "unsupported state format_version"},
        {"[sources]\n", "*"}, // no format_version
        {"format_version = \"2\"\n", "*"},
        {"format_version = 2\nquick_mods = 1\n", "*"},
        {"format_version = 2\n[sources]\nBad = \"x\"\n", "invalid shared source binding"},
        {"format_version = 2\n[sources]\nok = 1\n", "invalid shared source binding"},
        {"format_version = 2\npackage = 1\n", "*"},
        {"format_version = 2\n[[package]]\nid = \"Bad\"\n", "invalid state package id"},
        {"format_version = 2\n[[package]]\nversion = \"1\"\n", "*"},
        {"format_version = 2\n[[package]]\nid = \"a\"\nenabled = \"yes\"\n", "*"},
        {"format_version = 2\n[[package]]\nid = \"a\"\n[package.values]\nx = 1.5\n",
         "state option values must be scalar"},
        {"format_version = 2\n[[package]]\nid = \"a\"\n[package.values]\nx = [1]\n",
         "state option values must be scalar"},
        {"format_version = 2\n[[package]]\nid = \"a\"\n[package.values]\nx = 1979-05-27\n",
         "state option values must be scalar"},
        {"format_version = 2\n[[feature]]\npackage_id = \"a\"\nid = \"B\"\nenabled = true\n",
         "invalid state feature identity"},
        {"format_version = 2\n[[feature]]\npackage_id = \"a\"\nid = \"b\"\n", "*"},
        {"format_version = 2\n[[feature]]\npackage_id = \"a\"\nid = \"b\"\nenabled = "
         "true\n[feature.values]\nx = 0.5\n",
         "state feature option values must be scalar"},
        {"format_version = 2\n[[feature]]\npackage_id = \"a\"\nid = \"b\"\nenabled = true\n"
         "[feature.resources]\n\"B\" = 1\n",
         "invalid state feature resource id"},
        {"format_version = 2\n[[feature]]\npackage_id = \"a\"\nid = \"b\"\nenabled = "
         "true\n[feature.resources]\nr = 1\n",
         "state feature resource paths must be strings"},
        {"format_version = 2\n[[package]\n", "*"},
    };
    std::string error;
    for (const auto &r : rows) {
        modtest::write_text(s.file(), r.text);
        EXPECT_FALSE(s.m.load_state(&error)) << r.text;
        const std::string prefix = s.file().string() + ": ";
        // An ASSERT, because the `substr` below relies on the prefix being there.
        ASSERT_TRUE(error.starts_with(prefix)) << error;
        if (std::string(r.message) != "*") {
            EXPECT_EQ(error.substr(prefix.size()), r.message) << r.text;
        }
    }

    // What was read before the problem stays.
    modtest::write_text(s.file(),
                        "format_version = 2\n[quick_mods]\n\"a/b\" = true\n[[package]]\nid = \"a.pkg\"\n"
                        "[[package]]\nid = \"BAD\"\n");
    // "a.pkg" comes before the bad id and is kept, as is the quick-list entry. Loading is
    // therefore not all or nothing: after a failure the manager holds whatever was read up to that
    // point.
    EXPECT_FALSE(s.m.load_state(&error));
    EXPECT_TRUE(s.m.selections.contains("a.pkg"));
    EXPECT_TRUE(s.m.quick_mods.at("a/b"));

    // Scalars as text; format 1 ignores features; a string among the quick-list entries is skipped.
    modtest::write_text(s.file(), "format_version = 1\n[quick_mods]\n\"a/b\" = \"yes\"\n\"c/d\" = false\n"
                                  "[[package]]\nid = \"a\"\nenabled = true\nversion = \"1.0.0\"\n"
                                  "[package.values]\nn = 7\nt = true\n\"x.y\" = \"s\"\n"
                                  "[[package]]\nid = \"a\"\nversion = \"2.0.0\"\n"
                                  "[[feature]]\npackage_id = \"BAD\"\n");
    // Success is the proof that format 1 skips features, since "BAD" as a package id is refused in
    // format 2. The exact match on `quick_mods` also shows that a load starts afresh: "a/b" was
    // `true` after the previous load and is gone now.
    ASSERT_TRUE(s.m.load_state(&error)) << error;
    EXPECT_EQ(s.m.quick_mods, (std::map<std::string, bool>{{"c/d", false}}));
    EXPECT_EQ(s.m.selections.at("a").version, "2.0.0"); // a later element replaces the earlier
    // The second element replaces the whole selection and is not merged into it, so n, t and x.y
    // from the first one do not survive.
    EXPECT_TRUE(s.m.selections.at("a").values.empty());
    modtest::write_text(s.file(),
                        "format_version = 2\n[[package]]\nid = \"a\"\n[package.values]\nn = 7\nt = true\n"
                        "\"x.y\" = \"s\"\n[[feature]]\npackage_id = \"new\"\nid = \"f\"\nenabled = false\n"
                        "[feature.resources]\nr = \"/p\"\n");
    ASSERT_TRUE(s.m.load_state(&error)) << error;
    // The integer 7 becomes "7" and the boolean becomes "true". The quoted key "x.y" stays one
    // key.
    EXPECT_EQ(s.m.selections.at("a").values,
              (std::map<std::string, std::string>{{"n", "7"}, {"t", "true"}, {"x.y", "s"}}));
    const ModFeatureSelection &f = s.m.selections.at("new").features.at("f");
    EXPECT_TRUE(f.enabled_set);
    EXPECT_FALSE(f.enabled);
    EXPECT_EQ(f.resources.at("r"), "/p");
    // "new" has no `[[package]]` element. The feature alone creates its selection, and the
    // package's own flag keeps its default of `false`.
    EXPECT_FALSE(s.m.selections.at("new").enabled);

    // Missing: empty selections. Oversized: refused by size. A FIFO: refused, never waited on.
    s.m.generated_resource_defaults[{"a", "b", "c"}] = "/g";
    fs::remove(s.file());
    EXPECT_TRUE(s.m.load_state(&error));
    EXPECT_TRUE(s.m.selections.empty());
    EXPECT_EQ(s.m.generated_resource_defaults.size(), 1u);
    // The filler is one long comment, so the text is valid TOML and size is the only reason to
    // refuse it: 4,194,304 bytes of "x" plus 21 for the rest.
    modtest::write_text(s.file(), "format_version = 2\n#" + std::string(4u << 20, 'x') + "\n");
    EXPECT_FALSE(s.m.load_state(&error));
    EXPECT_NE(error.find("more than the limit"), std::string::npos) << error;
    fs::remove(s.file());
    // An ordinary blocking open of a FIFO for reading waits until a writer appears, and none ever
    // does here. The reader has to notice the file type without getting stuck on the open.
    ASSERT_EQ(::mkfifo(s.file().c_str(), 0600), 0);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(s.m.load_state(&error));
    EXPECT_EQ(error, s.file().string() + ": not a regular file");
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
}

namespace {

// Makes any text fit in one space-separated field of one line, whatever quotes, spaces or newlines
// it holds. Empty text becomes "-", which keeps the field count fixed and cannot be mistaken for a
// real dash, as that is "2d". The loop variable is unsigned so that bytes from 0x80 up do not give
// a negative index: "é" becomes "c3a9".
std::string hex(std::string_view text) {
    static const char *digits = "0123456789abcdef";
    std::string out;
    for (const unsigned char c : text) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out.empty() ? "-" : out;
}

// The facts the oracle prints, as the writer must have put them.
std::vector<std::string> expected_facts(const ModPackageManager &m) {
    std::vector<std::string> lines;
    for (const auto &[k, v] : m.quick_mods)
        lines.push_back("Q " + hex(k) + (v ? " true" : " false"));
    for (const auto &[k, v] : m.shared_sources)
        lines.push_back("S " + hex(k) + " " + hex(v.native()));
    for (const auto &[id, sel] : m.selections) {
        const ModPackage *p = m.selected_package(id);
        // Mirrors the writer's rule: package-level `enabled` and values count only when the
        // selected package is found and consists of a single legacy feature. Otherwise the flag
        // prints as "-" and no PV lines follow.
        const bool legacy = p && p->features.size() == 1 && p->features[0].legacy;
        lines.push_back("P " + hex(id) + " " + hex(sel.version) + " " +
                        (legacy ? (sel.enabled ? "true" : "false") : "-"));
        if (legacy)
            for (const auto &[k, v] : sel.values)
                lines.push_back("PV " + hex(id) + " " + hex(k) + " " + hex(v));
        for (const auto &[fid, f] : sel.features) {
            const ModFeature *feature = p ? find_feature(*p, fid) : nullptr;
            // The condition groups as `(enabled_set || !feature) ? ... : ...`, so `feature` is
            // dereferenced only when it was found. An explicit choice or an unknown feature uses
            // the stored flag; a known feature without a choice uses the manifest default.
            const bool on = f.enabled_set || !feature ? f.enabled : feature->default_enabled;
            lines.push_back("F " + hex(id) + " " + hex(fid) + (on ? " true" : " false"));
            for (const auto &[k, v] : f.values)
                lines.push_back("FV " + hex(id) + " " + hex(fid) + " " + hex(k) + " " + hex(v));
            for (const auto &[k, v] : f.resources)
                lines.push_back("FR " + hex(id) + " " + hex(fid) + " " + hex(k) + " " + hex(v));
        }
    }
    // The lists are later compared element by element, so the oracle's lines must come in this
    // same order within each file.
    std::sort(lines.begin(), lines.end());
    return lines;
}

// Seeded input for the round trip, so a failing seed can be run again. The standard does not fix
// the algorithm of `uniform_int_distribution`, so another standard library may turn the same seed
// into different data.
struct Random {
    std::mt19937 rng;
    // Gives 0 to n - 1. `n` must be at least 1, because for 0 the unsigned subtraction wraps round
    // to the largest value.
    size_t below(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); }
    std::string text(size_t max_parts) {
        static const char *parts[] = {"a",    "Z",       "0",  "-",  "_",    ".",    " ",    "\"",
                                      "\\",   "\t",      "\n", "\r", "\x01", "\x1f", "\x7f", "é",
                                      "日本", "\\u0041", "'",  "#",  "=",    "[",    "]"};
        std::string out;
        for (size_t n = below(max_parts + 1); n > 0; --n)
            out += parts[below(std::size(parts))];
        return out;
    }
    std::string key() {
        std::string k = text(6);
        return k.empty() ? "k" : k;
    }
    // A small pool mixing installed and unknown names. All are accepted as ids by the reader, and
    // repeats are common, so several draws often land in the same selection.
    std::string id() {
        static const char *ids[] = {"leg.pkg", "feat.pkg", "gone.pkg", "a", "b-c", "x_y", "m.n"};
        return ids[below(std::size(ids))];
    }
};

} // namespace

TEST(StateFileRoundTrip, PythonReadsEveryFileAndSaveAfterLoadIsStable) {
    StateRoot s;
    std::vector<std::string> names;
    std::vector<std::vector<std::string>> facts;
    for (uint32_t seed = 1; seed <= 40; ++seed) {
        Random r{std::mt19937(seed)};
        // A fresh copy per seed: it keeps the scanned catalogue, and as `s.m` is never changed in
        // this loop, nothing carries over from the seed before.
        ModPackageManager m = s.m;
        for (size_t n = r.below(4); n > 0; --n)
            m.quick_mods[r.key()] = r.below(2) != 0;
        for (size_t n = r.below(3); n > 0; --n)
            m.shared_sources[r.id()] = r.text(8);
        for (size_t n = r.below(5); n > 0; --n) {
            ModSelection &sel = m.selections[r.id()];
            sel.enabled = r.below(2) != 0;
            if (r.below(2)) sel.version = r.text(4);
            for (size_t v = r.below(3); v > 0; --v)
                sel.values[r.key()] = r.text(8);
            for (size_t f = r.below(3); f > 0; --f) {
                // Half of the draws take "a", the feature `feat.pkg` has, so that the manifest
                // default comes into play when `enabled_set` is false. The reference hides the
                // namespace alias `fs` until the end of this block.
                ModFeatureSelection &fs = sel.features[r.below(2) ? "a" : r.id()];
                fs.enabled = r.below(2) != 0;
                fs.enabled_set = r.below(2) != 0;
                for (size_t v = r.below(3); v > 0; --v)
                    fs.values[r.key()] = r.text(8);
                for (size_t v = r.below(3); v > 0; --v)
                    fs.resources[r.id()] = r.text(8);
            }
        }
        // Versions name nothing installed unless they are empty, so package values show only there.
        for (auto &[id, sel] : m.selections)
            if (id == "leg.pkg") sel.version.clear();
        std::string error;
        ASSERT_TRUE(m.save_state(&error)) << error;
        const std::string first = text_of(s.file());
        // The next seed overwrites state.toml, so each file is kept under its own name. That lets
        // a single Python run at the end read all 40.
        const fs::path copy = s.tmp.path() / ("state-" + std::to_string(seed) + ".toml");
        fs::copy_file(s.file(), copy, fs::copy_options::overwrite_existing);
        names.push_back(copy.string());
        // Taken from the manager in memory and not from a load, so a mistake shared by the writer
        // and the reader would still show up against Python's reading.
        facts.push_back(expected_facts(m));

        ModPackageManager back(s.tmp.path());
        // Stands in for a scan. The save below needs the catalogue to tell legacy packages from
        // the others.
        back.catalog = m.catalog;
        ASSERT_TRUE(back.load_state(&error)) << seed << ": " << error << "\n" << first;
        ASSERT_TRUE(back.save_state(&error)) << error;
        EXPECT_EQ(text_of(s.file()), first) << seed;
    }

    std::vector<std::string> args = {std::string(PSX_MOD_TEST_DIR) + "/state_oracle.py"};
    args.insert(args.end(), names.begin(), names.end());
    std::string out;
    ASSERT_EQ(modtest::run_python(args, out, s.tmp.path()), 0) << out;
    std::istringstream in(out);
    std::string line;
    std::vector<std::vector<std::string>> seen;
    while (std::getline(in, line)) {
        // A line starting with "= " opens the next file's section, and the lines after it are that
        // file's facts. Sections are matched to seeds by position, so the oracle must handle the
        // files in argument order.
        if (line.starts_with("= "))
            seen.emplace_back();
        else if (!seen.empty())
            seen.back().push_back(line);
    }
    // Has to stop the test on a mismatch, since the loop below indexes `seen` by the size of
    // `facts`.
    ASSERT_EQ(seen.size(), facts.size());
    for (size_t i = 0; i < facts.size(); ++i)
        EXPECT_EQ(seen[i], facts[i]) << names[i];
}

namespace {

// The step to fail, as an integer; -1 lets every step through. The hook returns an errno value,
// and its EIO is where "Input/output error" in the rename message comes from.
int s_fail_step = -1;
int fail_step_hook(FileStep step, const fs::path &) { return int(step) == s_fail_step ? EIO : 0; }

// Removes the hook even when an ASSERT leaves the test early; otherwise it would stay installed
// for the tests that run after this one.
struct HookReset {
    ~HookReset() { Velkaroth::platform::set_file_fault_hook(nullptr); }
};

} // namespace

TEST(StateFileFaults, AFailingStepLeavesTheOldFile) {
    StateRoot s;
    HookReset reset;
    fill_example(s.m);
    std::string error;
    ASSERT_TRUE(s.m.save_state(&error));
    const std::string before = text_of(s.file());
    const std::string tmp = (s.tmp.path() / "state.toml.tmp").string();
    const struct {
        FileStep step;
        std::string message;
    } rows[] = {{FileStep::create, "cannot write " + tmp},
                {FileStep::write, "cannot finish " + tmp},
                {FileStep::sync, "cannot finish " + tmp},
                {FileStep::close, "cannot finish " + tmp},
                {FileStep::rename, "cannot publish state: Input/output error"}};
    // Without a change the save would find the file already up to date and write nothing, so none
    // of the failing steps would be reached.
    s.m.selections["leg.pkg"].enabled = false;
    Velkaroth::platform::set_file_fault_hook(fail_step_hook);
    for (const auto &r : rows) {
        s_fail_step = int(r.step);
        EXPECT_FALSE(s.m.save_state(&error));
        EXPECT_EQ(error, r.message);
        // The new content goes to the temporary file and replaces the old one only by the rename,
        // so a failure at any step leaves the old bytes in place. The temporary must be gone as
        // well.
        EXPECT_EQ(text_of(s.file()), before) << int(r.step);
        EXPECT_FALSE(fs::exists(tmp)) << int(r.step);
    }
    // The quick-list switch saves itself and takes its change back when that fails.
    EXPECT_FALSE(s.m.set_quick_visible("feat.pkg", "b", false, &error));
    // There was no entry before the call, so taking the change back means removing the key, not
    // storing some value under it.
    EXPECT_FALSE(s.m.quick_mods.contains("feat.pkg/b"));
    EXPECT_TRUE(s.m.quick_visible("feat.pkg", "b")); // the manifest's own flag
    s_fail_step = -1;
    ASSERT_TRUE(s.m.set_quick_visible("feat.pkg", "b", false, &error)) << error;
    EXPECT_FALSE(s.m.quick_visible("feat.pkg", "b"));
    EXPECT_NE(text_of(s.file()).find("\"feat.pkg/b\" = false"), std::string::npos);
    EXPECT_FALSE(s.m.set_quick_visible("feat.pkg", "zz", true, &error));
    EXPECT_EQ(error, "unknown feature: feat.pkg/zz");

    // A stale temporary of a killed save does not block the next one.
    modtest::write_text(tmp, "left by a killed run");
    EXPECT_TRUE(s.m.save_state(&error)) << error;

    // Text a TOML file cannot hold is refused before anything is written.
    const std::string good = text_of(s.file());
    // The byte 0xFF never occurs in UTF-8. The message names the table and key, so the user can
    // find the entry.
    s.m.shared_sources["donor.src"] = std::string("/x/\xff.bin");
    EXPECT_FALSE(s.m.save_state(&error));
    EXPECT_EQ(error, "cannot save state: sources.donor.src");
    s.m.shared_sources.clear();
    // 0xC3 starts a two-byte character whose second byte is missing. The sources were cleared
    // first, so this value is the one reported.
    s.m.selections["feat.pkg"].features["b"].values["m"] = "\xc3";
    EXPECT_FALSE(s.m.save_state(&error));
    EXPECT_EQ(error, "cannot save state: feature.feat.pkg/b.values.m");
    EXPECT_EQ(text_of(s.file()), good);

    modtest::write_text(s.tmp.path() / "file", "x");
    // A regular file sits where a parent directory is needed, so the mods directory cannot be
    // created.
    ModPackageManager elsewhere(s.tmp.path() / "file/mods");
    EXPECT_FALSE(elsewhere.save_state(&error));
    EXPECT_TRUE(error.starts_with("cannot create mods directory: ")) << error;
}

// Every launch saves the state; one that changed nothing writes nothing, so another instance
// saving through the same temporary name cannot refuse it.
TEST(StateFileWriter, AnUnchangedStateIsNotWrittenAgain) {
    StateRoot s;
    fill_example(s.m);
    std::string error;
    ASSERT_TRUE(s.m.save_state(&error)) << error;
    const fs::path tmp = s.tmp.path() / "state.toml.tmp";
    fs::create_directory(tmp); // another instance's save in progress, as far as creating goes
    EXPECT_TRUE(s.m.save_state(&error)) << error;
    EXPECT_EQ(text_of(s.file()), kExpected);
    // A real change forces a write, which then fails on the directory holding the temporary name.
    // This shows that the save before it succeeded by not writing at all.
    s.m.selections["leg.pkg"].enabled = false;
    EXPECT_FALSE(s.m.save_state(&error));
    EXPECT_EQ(error, "cannot write " + tmp.string());
    fs::remove(tmp);
    EXPECT_TRUE(s.m.save_state(&error)) << error;
    EXPECT_NE(text_of(s.file()), kExpected);
}

// Two instances launching at once both save the same state through the one temporary name.
TEST(StateFileWriter, TwoSavesOfTheSameStateAtOnceBothSucceed) {
    StateRoot s;
    fill_example(s.m);
    // Each thread has its own manager with its own scan, so the two share nothing but the
    // directory.
    ModPackageManager other(s.tmp.path());
    ASSERT_TRUE(other.scan(nullptr));
    fill_example(other);
    for (int round = 0; round < 40; ++round) {
        // With the file still there both saves would find it unchanged and write nothing; removing
        // it makes every round a real race.
        fs::remove(s.file());
        std::string e1, e2;
        bool ok1 = false, ok2 = false;
        std::thread a([&] { ok1 = s.m.save_state(&e1); });
        std::thread b([&] { ok2 = other.save_state(&e2); });
        a.join();
        b.join();
        // Each thread sets its own flag and message, and they are read only after both joins.
        ASSERT_TRUE(ok1) << "round " << round << ": " << e1;
        ASSERT_TRUE(ok2) << "round " << round << ": " << e2;
        ASSERT_EQ(text_of(s.file()), kExpected) << "round " << round;
    }
}

TEST(StateFileDamaged, IsSetAsideBeforeTheNextSave) {
    StateRoot s;
    // The first package is valid and the second is not, so the load fails with "a.pkg" already
    // read.
    const std::string damaged =
        "format_version = 2\n[[package]]\nid = \"a.pkg\"\n[[package]]\nid = \"BAD\"\n";
    modtest::write_text(s.file(), damaged);
    // Takes the first backup name, so the damaged file must go to the next free one, `.bad.2`,
    // without overwriting the older backup.
    modtest::write_text(s.tmp.path() / "state.toml.bad", "an older one");
    std::string error;
    EXPECT_FALSE(s.m.load_state(&error));
    EXPECT_EQ(error, s.file().string() + ": invalid state package id");
    // Copied after the failed load and before any save, so it too still remembers that the file
    // was damaged.
    ModPackageManager copy = s.m;

    testing::internal::CaptureStderr();
    ASSERT_TRUE(s.m.save_state(&error)) << error;
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(text_of(s.tmp.path() / "state.toml.bad.2"), damaged);
    EXPECT_EQ(text_of(s.tmp.path() / "state.toml.bad"), "an older one");
    EXPECT_NE(said.find((s.tmp.path() / "state.toml.bad.2").string()), std::string::npos) << said;
    // One newline means exactly one message for the file set aside.
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1);
    // What was read before the damage is kept and goes into the new file.
    EXPECT_NE(text_of(s.file()).find("id = \"a.pkg\""), std::string::npos);

    // A copy taken before that save sets nothing aside: the damaged file is gone already.
    ASSERT_TRUE(copy.save_state(&error));
    EXPECT_FALSE(fs::exists(s.tmp.path() / "state.toml.bad.3"));
    // The first save also ended the matter for this manager; a later one must not move the good
    // file away.
    ASSERT_TRUE(s.m.save_state(&error));
    EXPECT_FALSE(fs::exists(s.tmp.path() / "state.toml.bad.3"));
}
